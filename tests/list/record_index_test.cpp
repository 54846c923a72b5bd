// record_index_test.cpp - the list's indexed lookups against plain walks of the list.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "list/record_list.h"
#include "tests/list/record_walks.h"

namespace vestral {
namespace {

// Names that differ only in case, in bytes above 0x7F (never folded), by a prefix, or not at all.
constexpr const char* kNames[] = {"", "a.txt", "A.TXT", "a.tx", "b", "B", "\xe9", "\xc9", "[x"};
constexpr const char* kPrefixes[] = {"", "sub\\", "SUB\\", "sub/", "x>"};
constexpr char kKinds[] = {'+', '=', '-', ';', '[', '\0', ' '};
const std::vector<const char*> kAllNames(std::begin(kNames), std::end(kNames));
// Spread out, as in a list of many sections.
constexpr std::int32_t kSections[] = {0, 1, 7, 99, 100, 500, 998, 999};
constexpr std::int32_t kFewSections[] = {0, 1, 2};
constexpr const char* kTexts[] = {"", "MovraUpdateList]", "MovraUpdateListEnd]",
                                  "MovraUpdateListEnd] x", "001]"};

// Checks the lookups of the names, in the sections and with every prefix, against the walks, and
// the links both ways.
void ExpectSameAsWalks(const RecordList& list, const std::vector<const char*>& names,
                       const std::vector<std::int32_t>& sections) {
  std::size_t forward = 0;
  for (const ListRecord* r = list.Head(); r != nullptr; r = r->next) {
    ASSERT_EQ(r->prev == nullptr, r == list.Head());
    if (r->next != nullptr) {
      ASSERT_EQ(r->next->prev, r);
    }
    ++forward;
  }
  ASSERT_EQ(list.Tail() == nullptr, forward == 0);
  EXPECT_EQ(list.FindHeader(), WalkHeader(list));
  EXPECT_EQ(list.FindFooter(), WalkFooter(list));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(list.FindByName(name), WalkByName(list, name));
    ASSERT_EQ(list.FindListedFile(name), WalkListedFile(list, name));
    for (const std::int32_t section : sections) {
      ASSERT_EQ(list.FindByNameSection(name, section), WalkByNameSection(list, name, section));
      for (const char* prefix : kPrefixes) {
        ASSERT_EQ(list.FindByNamePathSection(name, prefix, section),
                  WalkByNamePathSection(list, name, prefix, section));
      }
    }
  }
}

class RandomLists {
 public:
  RandomLists(unsigned seed, bool spreadSections) : random(seed), spread(spreadSections) {}

  std::unique_ptr<ListRecord> MakeRecord() {
    auto r = std::make_unique<ListRecord>();
    r->kind = Pick(kKinds);
    r->name.Assign(Pick(kNames));
    r->pathPrefix.Assign(Pick(kPrefixes));
    r->text.Assign(Pick(kTexts));
    r->section = AnySection();
    return r;
  }

  // The record at a random place, or nullptr when the list is empty.
  const ListRecord* AnyRecord(const RecordList& list, std::size_t size) {
    if (size == 0) return nullptr;
    std::size_t steps = random() % size;
    const ListRecord* r = list.Head();
    while (steps-- > 0) r = r->next;
    return r;
  }

  // Three crowded sections, or spread ones.
  std::int32_t AnySection() { return spread ? Pick(kSections) : Pick(kFewSections); }

  template <typename T, std::size_t N>
  T Pick(const T (&choices)[N]) {
    return choices[random() % N];
  }

  std::mt19937 random;
  bool spread;
};

TEST(RecordIndexTest, RandomOperationsAnswerAsTheWalks) {
  // Few sections crowd the keys together; many spread them out.
  for (const bool spread : {false, true}) {
    SCOPED_TRACE(spread ? "many sections" : "few sections");
    RandomLists make(7, spread);
    RecordList list;
    std::size_t size = 0;
    for (int step = 0; step < 4000; ++step) {
      const unsigned op = make.random() % 1000;
      if (op < 300) {
        list.Append(make.MakeRecord());
        ++size;
      } else if (op < 380) {
        list.Prepend(make.MakeRecord());
        ++size;
      } else if (op < 600 && size > 0) {
        list.InsertBeforeTail(make.MakeRecord());
        ++size;
      } else if (op < 950 && size > 0) {
        // Anywhere, and often at either end, as the header pass drops lines.
        const unsigned where = make.random() % 4;
        const ListRecord* r = where == 0   ? list.Head()
                              : where == 1 ? list.Tail()
                                           : make.AnyRecord(list, size);
        list.Unlink(r);
        --size;
      } else if (op == 999) {
        list.Clear();
        size = 0;
      } else if (size > 0) {
        const ListRecord* r = make.AnyRecord(list, size);
        list.SetCrc(r, r->crc ^ 1);  // the one field that may change while linked
      }
      // Every key now and then; one name in one section after every other step.
      const bool everyKey = step % 16 == 0;
      const std::vector<const char*> names =
          everyKey ? kAllNames : std::vector<const char*>{make.Pick(kNames)};
      const std::vector<std::int32_t> sections = {make.AnySection()};
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsWalks(list, names, sections)) << "after step " << step;
    }
  }
}

TEST(RecordIndexTest, LongRunsAtEitherEndKeepListOrder) {
  // Thousands of records at one place: new files before the footer, or missing headers at the
  // head. The names repeat, so that the chains are long and their order is what the lookups
  // test; the empty name mixes loose lines with file and deletion records.
  for (const bool beforeFooter : {true, false}) {
    SCOPED_TRACE(beforeFooter ? "before the footer" : "at the head");
    RecordList list;
    auto first = std::make_unique<ListRecord>();
    first->kind = '+';
    first->name.Assign("a.txt");
    list.Append(std::move(first));
    auto footer = std::make_unique<ListRecord>();
    footer->kind = '[';
    footer->text.Assign(kFooterMarker);
    list.Append(std::move(footer));
    constexpr int kCount = 5000;
    for (int i = 0; i < kCount; ++i) {
      auto r = std::make_unique<ListRecord>();
      r->kind = i % 5 == 0 ? ';' : i % 3 == 0 ? '-' : '+';
      if (r->kind != ';') r->name.Assign(kNames[i % 4]);
      r->section = i % 2;
      if (beforeFooter) {
        list.InsertBeforeTail(std::move(r));
      } else {
        list.Prepend(std::move(r));
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsWalks(list, kAllNames, {0, 1}));
    // Taking out every other record leaves the rest in order.
    for (const ListRecord* r = list.Head(); r != nullptr && r->next != nullptr;) {
      const ListRecord* gone = r->next;
      r = gone->next;
      list.Unlink(gone);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsWalks(list, kAllNames, {0, 1}));
  }
}

}  // namespace
}  // namespace vestral
