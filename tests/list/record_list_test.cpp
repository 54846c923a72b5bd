// record_list_test.cpp - linking and lookups of the record list.
#include "list/record_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/compiler.h"
#if VESTRAL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace vestral {
namespace {

// Exercises TextField and the linking and lookups of RecordList on small lists built by hand. Make
// returns an unlinked record that the caller moves into a list; the list hands back a const
// pointer, and the tests compare these pointers, so a lookup must return the very record expected
// and not just an equal one. Forward and Backward turn the links into vectors for comparing order.
// A pointer is not followed again once its record has been unlinked or the list cleared.
std::unique_ptr<ListRecord> Make(char kind, const char* prefix, const char* name,
                                 std::int32_t section, const char* text = "") {
  auto r = std::make_unique<ListRecord>();
  r->kind = kind;
  r->pathPrefix.Assign(prefix);
  r->name.Assign(name);
  r->text.Assign(text);
  r->section = section;
  return r;
}

// The list read both ways, so that broken back links show too.
std::vector<const ListRecord*> Forward(const RecordList& list) {
  std::vector<const ListRecord*> out;
  for (const ListRecord* r = list.Head(); r != nullptr; r = r->next) out.push_back(r);
  return out;
}
std::vector<const ListRecord*> Backward(const RecordList& list) {
  std::vector<const ListRecord*> out;
  // Each record goes in at the front, so the result is in head-to-tail order and can be compared
  // with the same expected vector as Forward's.
  for (const ListRecord* r = list.Tail(); r != nullptr; r = r->prev) out.insert(out.begin(), r);
  return out;
}

// A field holds what it was given, up to its limit, and gives its memory back to be reused.
TEST(TextFieldTest, HoldsUpToItsLimitAndCanBeSetAgain) {
  TextField field;
  EXPECT_STREQ(field.c_str(), "");
  const std::string longest(kTextSize - 1, 'x');
  // The limit is kTextSize - 1 characters; the "yz" beyond it is cut off without an error.
  field.Assign((longest + "yz").c_str());
  EXPECT_EQ(std::string(field), longest);
  // Source and destination overlap, so Assign must not give up or overwrite the old characters
  // before it has taken the new ones.
  field.Assign(field.c_str() + 250);  // from its own characters
  EXPECT_EQ(std::string(field), std::string(kTextSize - 1 - 250, 'x'));
  // The length stops the copy before the end of the string: of "a,b" only "a" is taken.
  field.Assign("a,b", 1);
  EXPECT_STREQ(field, "a");
  field.Assign("");
  EXPECT_STREQ(field, "");
  // Many fields made and freed in turn: slots come back whole, whatever their size.
  std::vector<ListRecord*> records;
  for (std::size_t i = 0; i < 2000; ++i) {
    records.push_back(new ListRecord);
    // The lengths climb from 0 to kTextSize - 1 and then start over, so fields of very different
    // sizes lie side by side.
    records.back()->name.Assign(longest.c_str(), i % kTextSize);
  }
  // Freeing every other record leaves holes between live ones. The next loop fills them with
  // fields of the same lengths but another letter, so that a mix-up of memory shows.
  for (std::size_t i = 0; i < records.size(); i += 2) delete records[i];
  for (std::size_t i = 0; i < records.size(); i += 2) {
    records[i] = new ListRecord;
    records[i]->name.Assign(std::string(i % kTextSize, 'n').c_str());
  }
  // Odd records were never touched after the first loop and must still hold their 'x' characters;
  // even ones must hold 'n'. A slot handed out twice, or one too short, would spoil a letter or a
  // length.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const char expected = i % 2 == 0 ? 'n' : 'x';
    EXPECT_EQ(std::string(records[i]->name), std::string(i % kTextSize, expected)) << i;
    delete records[i];
  }
}

// The pool's slots are not heap allocations of their own: AddressSanitizer learns from the pool
// which of them are handed out, so that a record or text used after it was freed is reported.
TEST(TextFieldTest, AFreedSlotIsOutOfBoundsForAddressSanitizer) {
#if VESTRAL_ADDRESS_SANITIZER
  auto record = std::make_unique<ListRecord>();
  record->name.Assign("a name of some length");
  const char* chars = record->name.c_str();
  const ListRecord* const at = record.get();
  EXPECT_EQ(__asan_region_is_poisoned(const_cast<char*>(chars), 22), nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(const_cast<ListRecord*>(at), sizeof(ListRecord)), nullptr);
  record->name.Clear();
  EXPECT_TRUE(__asan_address_is_poisoned(chars));
  record.reset();
  EXPECT_TRUE(__asan_address_is_poisoned(at));
  // Handed out again, whole.
  auto again = std::make_unique<ListRecord>();
  EXPECT_EQ(__asan_region_is_poisoned(again.get(), sizeof(ListRecord)), nullptr);
#else
  GTEST_SKIP() << "only the AddressSanitizer build is told of the slots";
#endif
}

TEST(RecordListTest, LinkingKeepsBothDirectionsConsistent) {
  RecordList list;
  EXPECT_EQ(list.Head(), nullptr);
  const ListRecord* b = list.Append(Make('+', "", "b", 0));
  EXPECT_EQ(list.Head(), b);
  EXPECT_EQ(list.Tail(), b);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(b->prev, nullptr);

  const ListRecord* a =
      list.InsertBeforeTail(Make('+', "", "a", 0));  // before the only record: the new head
  const ListRecord* d = list.Append(Make('+', "", "d", 0));
  const ListRecord* c =
      list.InsertBeforeTail(Make('+', "", "c", 0));  // before the tail: head and tail stay
  const ListRecord* z = list.Prepend(Make('+', "", "z", 0));
  const std::vector<const ListRecord*> expected = {z, a, b, c, d};
  EXPECT_EQ(Forward(list), expected);
  EXPECT_EQ(Backward(list), expected);

  list.Unlink(z);  // the head
  list.Unlink(d);  // the tail
  list.Unlink(b);  // the middle
  const std::vector<const ListRecord*> rest = {a, c};
  EXPECT_EQ(Forward(list), rest);
  EXPECT_EQ(Backward(list), rest);
  EXPECT_EQ(list.Head()->prev, nullptr);
  EXPECT_EQ(list.Tail()->next, nullptr);

  list.Clear();
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  list.Clear();  // clearing an empty list is fine
  EXPECT_EQ(list.Head(), nullptr);
}

// Lists that hold every record and text there is give them back at once, their memory with
// them; where another record lives, each is freed as Clear frees it, and that one stays whole.
TEST(RecordListTest, ClearTogetherFreesEverySlotAtOnceOrEachRecord) {
  const std::size_t before = RecordSlotsInUse();
  {
    const auto elsewhere = Make('+', "p>", "kept", 0, "text");
    RecordList a;
    RecordList b;
    a.Append(Make('+', "x/", "a", 0));
    a.Unlink(a.Append(Make('-', "", "gone", 0)));
    b.AddExclusion("ex");
    RecordList::ClearTogether({&a, &b});
    EXPECT_EQ(a.Head(), nullptr);
    EXPECT_EQ(b.Head(), nullptr);
    EXPECT_EQ(RecordSlotsInUse(), before + 4);  // the record and its three texts
    EXPECT_STREQ(elsewhere->pathPrefix, "p>");
    EXPECT_STREQ(elsewhere->name, "kept");
    EXPECT_STREQ(elsewhere->text, "text");
  }
  EXPECT_EQ(RecordSlotsInUse(), before);
  if (before != 0) GTEST_SKIP() << "records of another test are still alive";
  RecordList a;
  RecordList b;
  // Enough records for several blocks; a record with a text, one with none.
  for (int i = 0; i < 5000; ++i) {
    a.Append(Make('+', "", ("name" + std::to_string(i)).c_str(), 0, i % 2 != 0 ? "t" : ""));
  }
  a.Unlink(a.Head());
  b.AddExclusion("ex");
  EXPECT_EQ(RecordSlotsInUse(), 4999u + 4999u + 2500u + 2u);
  RecordList::ClearTogether({&a, &b});
  EXPECT_EQ(RecordSlotsInUse(), 0u);
  EXPECT_EQ(a.Head(), nullptr);
  EXPECT_EQ(a.FindListedFile("name7"), nullptr);
  // The pool starts afresh, and the lists link and find anew.
  const ListRecord* again = a.Append(Make('+', "", "again", 0, "t"));
  EXPECT_EQ(a.FindListedFile("AGAIN"), again);
  EXPECT_EQ(RecordSlotsInUse(), 3u);
}

TEST(RecordListTest, UnlinkOfTheOnlyRecordEmptiesTheList) {
  RecordList list;
  const ListRecord* r = list.Prepend(Make('+', "", "only", 0));
  EXPECT_EQ(list.Head(), r);
  EXPECT_EQ(list.Tail(), r);
  list.Unlink(r);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
}

TEST(RecordListTest, EmptyListFindsNothing) {
  // No record was ever linked, so every lookup must cope with an index that has never been filled;
  // const shows that lookups need no change to the list.
  const RecordList list;
  EXPECT_EQ(list.FindByNameSection("a", 0), nullptr);
  EXPECT_EQ(list.FindByNamePathSection("a", "", 0), nullptr);
  EXPECT_EQ(list.FindListedFile("a"), nullptr);
  EXPECT_EQ(list.FindByName("a"), nullptr);
  EXPECT_EQ(list.FindHeader(), nullptr);
  EXPECT_EQ(list.FindFooter(), nullptr);
}

TEST(RecordListTest, LookupsFoldOnlyAsciiLettersAndReturnTheFirstMatch) {
  RecordList list;
  // The deletion record comes first on purpose: lookups that ignore kind and prefix must return
  // it, while FindListedFile has to go on to the next record.
  const ListRecord* deletion = list.Append(Make('-', "", "readme.txt", 1));
  const ListRecord* inSub = list.Append(Make('+', "sub\\", "readme.txt", 1));
  const ListRecord* slashSub = list.Append(Make('+', "sub/", "readme.txt", 1));
  const ListRecord* otherSection = list.Append(Make('=', "sub\\", "readme.txt", 2));
  const ListRecord* accented = list.Append(Make('+', "", "\xe9t\xe9.txt", 2));

  EXPECT_EQ(list.FindByNamePathSection("README.TXT", "Sub\\", 1), inSub);
  // Case is ignored in prefixes too, but '/' and '\' stay different characters, so "SUB/" finds
  // another record than "Sub\".
  EXPECT_EQ(list.FindByNamePathSection("README.TXT", "SUB/", 1), slashSub);
  EXPECT_EQ(list.FindByNamePathSection("README.TXT", "Sub\\", 2), otherSection);
  EXPECT_EQ(list.FindByNamePathSection("README.TXT", "Sub\\", 3), nullptr);
  EXPECT_EQ(list.FindByNameSection("Readme.Txt", 1), deletion);
  EXPECT_EQ(list.FindByName("README.txt"), deletion);
  EXPECT_EQ(list.FindListedFile("README.TXT"), inSub);   // passes over the deletion record
  // 0xE9 and 0xC9 differ by 0x20, just as 'i' and 'I' do, so folding by that bit alone would
  // wrongly make these names equal.
  EXPECT_EQ(list.FindByName("\xc9T\xc9.txt"), nullptr);  // bytes above 0x7F are not folded
  EXPECT_EQ(list.FindByName("\xe9T\xe9.txt"), accented);
  // One character short: the start of a stored name is not a match.
  EXPECT_EQ(list.FindByName("readme.tx"), nullptr);
}

TEST(RecordListTest, HeaderNearestTheHeadAndFooterNearestTheTail) {
  RecordList list;
  // The marker is compared with its case, unlike file names, so this line is no header although it
  // comes first.
  const ListRecord* lowerCase = list.Append(Make('[', "", "", 0, "movraupdatelist]"));
  // The marker only has to begin the text. Its closing bracket is part of it, which keeps
  // "MovraUpdateListEnd]" from passing as a header.
  const ListRecord* header1 = list.Append(Make('[', "", "", 0, "MovraUpdateList] with more"));
  const ListRecord* footer1 = list.Append(Make('[', "", "", 0, "MovraUpdateListEnd]"));
  list.Append(Make('[', "", "", 0, "MovraUpdateList]"));  // a second header
  const ListRecord* footer2 = list.Append(Make('[', "", "", 0, "MovraUpdateListEnd]x"));
  // This comment is nearest the tail, but its kind is ';' and not '[', so the footer search must
  // pass over it to footer2.
  list.Append(Make(';', "", "", 0, "MovraUpdateListEnd]"));  // a comment of the same text
  EXPECT_FALSE(IsHeaderRecord(*lowerCase));
  EXPECT_FALSE(IsFooterRecord(*header1));
  EXPECT_FALSE(IsHeaderRecord(*footer1));
  EXPECT_EQ(list.FindHeader(), header1);
  EXPECT_EQ(list.FindFooter(), footer2);
}

// The second name differs from the first only in case, so three calls leave two records, and the
// one added first keeps its spelling. New names go to the tail.
TEST(RecordListTest, AddExclusionKeepsTheFirstSpelling) {
  RecordList exclusions;
  exclusions.AddExclusion("ReadMe.txt");
  exclusions.AddExclusion("README.TXT");
  exclusions.AddExclusion("notes.txt");
  ASSERT_EQ(Forward(exclusions).size(), 2u);
  EXPECT_STREQ(exclusions.Head()->name, "ReadMe.txt");
  EXPECT_EQ(exclusions.Head()->kind, ' ');
  EXPECT_STREQ(exclusions.Tail()->name, "notes.txt");
}

// Every item comes out once, in the order read, however the count meets the ring's size; once the
// reader has said there is no more, it is not asked again (a scan or a stream past its end).
TEST(LookAheadTest, DeliversEveryItemInOrderAndStopsAskingAtTheEnd) {
  for (const int items : {0, 1, 3, 4, 5, 14}) {
    LookAhead<int, 4> ahead;
    int reads = 0;
    const auto read = [&](int& into) {
      ++reads;
      if (reads > items) return false;
      into = reads;
      return true;
    };
    std::vector<int> delivered;
    while (const int* item = ahead.Next(read)) delivered.push_back(*item);
    EXPECT_EQ(ahead.Next(read), nullptr);
    std::vector<int> expected;
    for (int i = 1; i <= items; ++i) expected.push_back(i);
    EXPECT_EQ(delivered, expected) << items << " items";
    EXPECT_EQ(reads, items + 1) << items << " items";
  }
}

}  // namespace
}  // namespace vestral
