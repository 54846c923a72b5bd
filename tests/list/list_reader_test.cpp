// list_reader_test.cpp - reading the list file: pieces, line numbers, sections, duplicates.
#include <gtest/gtest.h>

#include "tests/support/updater_fixture.h"

namespace vestral::testing {
namespace {

class ListReaderTest : public UpdaterTest {
 protected:
  std::string Read(const std::string& content, bool expectOk = true) {
    dir.Write("movra32.lst", content);
    bool ok = false;
    const std::string out = Printed([&] { ok = updater.ReadListFile(); });
    EXPECT_EQ(ok, expectOk);
    return out;
  }
  std::vector<const ListRecord*> Records() const {
    std::vector<const ListRecord*> out;
    for (const ListRecord* r = updater.records.Head(); r != nullptr; r = r->next) out.push_back(r);
    return out;
  }
};

TEST_F(ListReaderTest, ElevenLineExampleGivesItsRecords) {
  const std::string out = Read(
      "[MovraUpdateList]\r\n; base files\r\n[001]\r\n+engine.dll, 0a1b2c3d\r\n"
      "=Readme.TXT,000000FF  note\r\n-old.exe\r\n-temp/*.tmp,removed\r\n"
      "+bases>daily.vdb,   89ABCDEF\r\n[002]\r\n+engine.dll,0A1B2C3D\r\n"
      "[MovraUpdateListEnd]\r\n");
  EXPECT_EQ(out, "");
  struct Expected {
    char kind;
    const char* pathPrefix;
    const char* name;
    std::uint32_t padCount;
    std::uint32_t crc;
    const char* text;
    std::int32_t section;
  };
  const Expected expected[] = {
      {'[', "", "", 0, 0, "MovraUpdateList]", 0},
      {';', "", "", 0, 0, " base files", 0},
      {'[', "", "", 0, 0, "001]", 1},
      {'+', "", "engine.dll", 1, 0x0a1b2c3d, "", 1},
      {'=', "", "Readme.TXT", 0, 0x000000ff, "  note", 1},
      {'-', "", "old.exe", 0, 0, "", 1},
      {'-', "temp/", "*.tmp", 0, 0, "removed", 1},
      {'+', "bases>", "daily.vdb", 3, 0x89abcdef, "", 1},
      {'[', "", "", 0, 0, "002]", 2},
      {'+', "", "engine.dll", 0, 0x0a1b2c3d, "", 2},
      {'[', "", "", 0, 0, "MovraUpdateListEnd]", 2},
  };
  const auto records = Records();
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(records[i]->kind, expected[i].kind);
    EXPECT_STREQ(records[i]->pathPrefix, expected[i].pathPrefix);
    EXPECT_STREQ(records[i]->name, expected[i].name);
    EXPECT_EQ(records[i]->padCount, expected[i].padCount);
    EXPECT_EQ(records[i]->crc, expected[i].crc);
    EXPECT_STREQ(records[i]->text, expected[i].text);
    EXPECT_EQ(records[i]->section, expected[i].section);
  }
  EXPECT_EQ(updater.lastSection, 2);
}

TEST_F(ListReaderTest, LongLinesAreReadInPiecesOf255) {
  const struct {
    std::size_t length;
    const char* ending;
    std::vector<std::size_t> textLengths;  // of each record: the line after its first character
  } cases[] = {
      // The line end that falls into a piece of its own ends the line: no empty line is made of
      // it, or the list would grow by one on every run. An empty line after it stays one.
      {253, "\r\n", {252}}, {254, "\r\n", {253}},        {255, "\r\n", {254}},
      {255, "\n", {254}},   {254, "\r\n\r\n", {253, 0}}, {300, "\r\n", {254, 44}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    updater.records.Clear();
    Read(std::string(c.length, ';') + c.ending + ";end\r\n");
    const auto records = Records();
    ASSERT_EQ(records.size(), c.textLengths.size() + 1);
    for (std::size_t i = 0; i < c.textLengths.size(); ++i) {
      EXPECT_EQ(std::strlen(records[i]->text), c.textLengths[i]) << i;
    }
    EXPECT_STREQ(records.back()->text, "end");
  }
  // That line end still counts as a line for the numbers in messages.
  updater.records.Clear();
  EXPECT_EQ(
      Read(std::string(255, ';') + "\r\n+bad\r\n", false),
      "ERROR! Invalid filename: line number = 3, listfile = " + dir.Path() + "movra32.lst !\n");
}

TEST_F(ListReaderTest, LineNumbersCountPiecesAndRejectedLines) {
  // The CR-only line ends make one piece of three lines, of which only the first counts.
  const std::string out = Read(std::string(300, ';') + "\r\n;a\r;b\r+x\n+bad\r\n\x1a", false);
  EXPECT_EQ(out, "ERROR! Invalid filename: line number = 4, listfile = " + dir.Path() +
                     "movra32.lst !\n");
  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_STREQ(records[2]->text, "a");
  EXPECT_EQ(records[3]->kind, '\0');  // the Ctrl-Z at the end: an empty last line
}

TEST_F(ListReaderTest, DuplicateRules) {
  const std::string out = Read(
      "+a.txt,00000000\r\n"       // 1
      "+A.TXT,zzzzzzzz\r\n"       // 2 duplicate, reported as such although its CRC is bad
      "+sub\\a.txt,00000000\r\n"  // 3 another prefix
      "+sub/a.txt,00000000\r\n"   // 4 and another
      "-sub/A.txt\r\n"            // 5 a deletion record: any prefix counts
      "-b.txt\r\n"                // 6
      "+x/b.txt,00000000\r\n"     // 7 prefix differs from the deletion record's: fine
      "+B.TXT,00000000\r\n"       // 8 same empty prefix as the deletion record: duplicate
      "+,00000000\r\n"            // 9 empty name: duplicate of the other lines? none yet
      "[001]\r\n"                 // 10
      "+,00000000\r\n"            // 11 empty name after the section line: duplicate
      "-dir/\r\n"                 // 12 likewise
      "+dir/,00000000\r\n"        // 13 a prefix and no name: accepted
      "+a.txt,00000000\r\n",      // 14 another section
      false);
  const std::string list = dir.Path() + "movra32.lst";
  EXPECT_EQ(out,
            "ERROR! Multiple definitions of file A.TXT : section = [000], line number = 2, "
            "listfile = " +
                list +
                " !\n"
                "ERROR! Multiple definitions of file A.txt : section = [000], line number = 5, "
                "listfile = " +
                list +
                " !\n"
                "ERROR! Multiple definitions of file B.TXT : section = [000], line number = 8, "
                "listfile = " +
                list +
                " !\n"
                "ERROR! Multiple definitions of file  : section = [001], line number = 11, "
                "listfile = " +
                list +
                " !\n"
                "ERROR! Multiple definitions of file  : section = [001], line number = 12, "
                "listfile = " +
                list + " !\n");
  EXPECT_EQ(Records().size(), 9u);
}

TEST_F(ListReaderTest, MissingListIsAWarningAndNoRecords) {
  bool ok = false;
  const std::string out = Printed([&] { ok = updater.ReadListFile(); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "WARNING! Listfile " + dir.Path() + "movra32.lst is not found!\n");
  EXPECT_TRUE(updater.warningsIssued);
  EXPECT_EQ(updater.records.Head(), nullptr);
}

TEST_F(ListReaderTest, ListThatIsADirectoryIsNotFound) {
  dir.MakeDirectory("movra32.lst");
  bool ok = false;
  const std::string out = Printed([&] { ok = updater.ReadListFile(); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "WARNING! Listfile " + dir.Path() + "movra32.lst is not found!\n");
}

TEST_F(ListReaderTest, SectionAfterFooterStillSetsLastSection) {
  const std::string out = Read("[MovraUpdateList]\r\n[MovraUpdateListEnd]\r\n[042]\r\n");
  EXPECT_EQ(out, "WARNING! Lines after footer are detected!\n");
  EXPECT_EQ(updater.lastSection, 42);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[MovraUpdateList]", "[MovraUpdateListEnd]"}));
}

TEST_F(ListReaderTest, EmptyListIsFine) {
  EXPECT_EQ(Read(""), "");
  EXPECT_EQ(updater.records.Head(), nullptr);
  EXPECT_EQ(updater.lastSection, 0);
  EXPECT_FALSE(updater.warningsIssued);
}

}  // namespace
}  // namespace vestral::testing
