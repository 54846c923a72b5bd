// list_line_test.cpp - the grammar of one list line and its output form.
#include "list/list_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vestral {
namespace {

// One list line and the record it must parse to. Kind, pathPrefix and name are compared for every
// verdict; padCount, crc and text only for accepted lines, so their zeros and empty strings in the
// rejected rows are filler.
struct ParseCase {
  const char* line;
  LineVerdict verdict;
  char kind;
  const char* pathPrefix;
  const char* name;
  // Blanks between the comma and the CRC, such as 3 for "+bases>daily.vdb,   89ABCDEF". A tab is
  // no blank: it makes the CRC invalid.
  std::uint32_t padCount;
  std::uint32_t crc;
  // What is left after the eighth CRC digit, after a deletion record's comma, or after the first
  // character of other lines: "123456789" leaves "9".
  const char* text;
};

// The prefix runs through the last '/', '\' or '>', so "x>y\z.dat" splits into "x>y\" and "z.dat".
// The first comma ends the name: in "+a,b,12345678" the CRC is sought at "b" and fails, with the
// name "a" already stored. Only '+' and '=' lines need a comma.
const ParseCase kParseCases[] = {
    {"+engine.dll, 0a1b2c3d", LineVerdict::kAccepted, '+', "", "engine.dll", 1, 0x0a1b2c3d, ""},
    {"=Readme.TXT,000000FF  note", LineVerdict::kAccepted, '=', "", "Readme.TXT", 0, 0xff,
     "  note"},
    {"+bases>daily.vdb,   89ABCDEF", LineVerdict::kAccepted, '+', "bases>", "daily.vdb", 3,
     0x89abcdef, ""},
    {"+a/b>c.dat,123456789", LineVerdict::kAccepted, '+', "a/b>", "c.dat", 0, 0x12345678, "9"},
    {"+x>y\\z.dat,00000000", LineVerdict::kAccepted, '+', "x>y\\", "z.dat", 0, 0, ""},
    {"+sub/,00000000", LineVerdict::kAccepted, '+', "sub/", "", 0, 0, ""},
    {"+,00000000", LineVerdict::kAccepted, '+', "", "", 0, 0, ""},
    {"+nocomma 0a1b2c3d", LineVerdict::kInvalidFilename, '+', "", "", 0, 0, ""},
    {"+a,1234567", LineVerdict::kInvalidCrc, '+', "", "a", 0, 0, ""},
    {"+a,\t12345678", LineVerdict::kInvalidCrc, '+', "", "a", 0, 0, ""},
    {"+a,1234567g", LineVerdict::kInvalidCrc, '+', "", "a", 0, 0, ""},
    {"+a,b,12345678", LineVerdict::kInvalidCrc, '+', "", "a", 0, 0, ""},
    {"-old.exe", LineVerdict::kAccepted, '-', "", "old.exe", 0, 0, ""},
    {"- spaced name ", LineVerdict::kAccepted, '-', "", " spaced name ", 0, 0, ""},
    {"-temp/*.tmp,removed,twice", LineVerdict::kAccepted, '-', "temp/", "*.tmp", 0, 0,
     "removed,twice"},
    {"-dir\\", LineVerdict::kAccepted, '-', "dir\\", "", 0, 0, ""},
    {"; comment", LineVerdict::kAccepted, ';', "", "", 0, 0, " comment"},
    {"[007] seven", LineVerdict::kAccepted, '[', "", "", 0, 0, "007] seven"},
    {"", LineVerdict::kAccepted, '\0', "", "", 0, 0, ""},
};

TEST(ListLineTest, ParsesEveryKindOfLine) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.line);
    // A new record for each row, so that no field left by the row before can pass for a result.
    ListRecord r;
    EXPECT_EQ(ParseListLine(c.line, r), c.verdict);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_STREQ(r.pathPrefix, c.pathPrefix);
    EXPECT_STREQ(r.name, c.name);
    if (c.verdict == LineVerdict::kAccepted) {
      EXPECT_EQ(r.padCount, c.padCount);
      EXPECT_EQ(r.crc, c.crc);
      EXPECT_STREQ(r.text, c.text);
    }
  }
}

// The closing bracket must be the fifth character, which rules out "[12]" and "[1234]"; whatever
// follows it is ignored, as in "[999]x".
TEST(ListLineTest, SectionLinesNeedBracketThreeDigitsBracket) {
  const struct {
    const char* line;
    bool isSection;
    std::int32_t number;
  } cases[] = {{"[000]", true, 0},  {"[007]", true, 7},   {"[999]x", true, 999},
               {"[12]", false, 0},  {"[1234]", false, 0}, {"[ 12]", false, 0},
               {"[12a]", false, 0}, {"[001", false, 0},   {"", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsSectionLine(c.line), c.isSection);
    // The number is asked for only once the line is known to be a section line; the 0 in the other
    // rows is never compared.
    if (c.isSection) {
      EXPECT_EQ(SectionNumberOf(c.line), c.number);
    }
  }
}

TEST(ListLineTest, CutLineStopsAtLineEndsAndCtrlZ) {
  const struct {
    // The Ctrl-Z literal is split in two because "c" and "d" are hex digits and would otherwise be
    // taken into the \x1a escape.
    const char* piece;
    const char* content;
  } cases[] = {{"abc\r\n", "abc"},
               {"abc\n", "abc"},
               {"a\rb\rc\n", "a"},
               {"ab\x1a"
                "cd",
                "ab"},
               {"\x1a", ""},
               {"plain", "plain"}};
  for (const auto& c : cases) {
    // CutLine shortens the text in place, so it needs a writable copy; every piece above fits in
    // 64 bytes.
    char line[64];
    std::strcpy(line, c.piece);
    CutLine(line);
    EXPECT_STREQ(line, c.content) << c.piece;
  }
}

// Writing lowers the CRC's case, gives a deletion record its comma and ends the line in CR LF.
// Blanks before the CRC and text after it stay as read.
TEST(ListLineTest, OutputFormsNormaliseWhatWasRead) {
  const struct {
    const char* line;
    const char* written;
  } cases[] = {
      {"+engine.dll, 0A1B2C3D", "+engine.dll, 0a1b2c3d\r\n"},
      {"=Readme.TXT,000000FF  note", "=Readme.TXT,000000ff  note\r\n"},
      {"+bases>daily.vdb,   89ABCDEF", "+bases>daily.vdb,   89abcdef\r\n"},
      {"-old.exe", "-old.exe,\r\n"},
      {"-temp/*.tmp,removed", "-temp/*.tmp,removed\r\n"},
      {"[MovraUpdateList]", "[MovraUpdateList]\r\n"},
      {"; note", "; note\r\n"},
      {"", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ListRecord r;
    ASSERT_EQ(ParseListLine(c.line, r), LineVerdict::kAccepted);
    std::string out;
    AppendListLine(r, out);
    EXPECT_EQ(out, c.written);
  }
}

// The blank count is kept in a byte: the most blanks a piece can hold come back whole.
TEST(ListLineTest, BlanksFillingAPieceAreWrittenBackAsRead) {
  // "+a," and the eight digits take 11 characters, so the blanks bring the line to exactly
  // kPieceSize.
  const std::string line = "+a," + std::string(kPieceSize - 11, ' ') + "0a1b2c3d";
  ASSERT_EQ(line.size(), static_cast<std::size_t>(kPieceSize));
  ListRecord r;
  ASSERT_EQ(ParseListLine(line.c_str(), r), LineVerdict::kAccepted);
  EXPECT_EQ(r.padCount, kPieceSize - 11);
  std::string out;
  AppendListLine(r, out);
  EXPECT_EQ(out, line + "\r\n");
}

// A ninth character is not looked at, so "012345678" gives 0x01234567; a failed parse leaves the
// caller's crc as it was.
TEST(ListLineTest, HexCrcReadsExactlyEightDigits) {
  struct HexCase {
    const char* text;
    bool isCrc;
    std::uint32_t crc;  // what it leaves in a crc that held 0x5a5a5a5a
  };
  constexpr HexCase kCases[] = {{"deadBEEF", true, 0xdeadbeefu}, {"012345678", true, 0x01234567u},
                                {"FFFFFFFF", true, 0xffffffffu}, {"ffffffff", true, 0xffffffffu},
                                {"0123456", false, 0x5a5a5a5au}, {"0123456g", false, 0x5a5a5a5au},
                                {"", false, 0x5a5a5a5au}};
  for (const HexCase& c : kCases) {
    SCOPED_TRACE(c.text);
    // A nonzero start value shows up a failed parse that stores zero or the digits read so far, as
    // "0123456g" could after seven good ones.
    std::uint32_t crc = 0x5a5a5a5au;
    EXPECT_EQ(ParseHexCrc(c.text, crc), c.isCrc);
    EXPECT_EQ(crc, c.crc);
  }
}

}  // namespace
}  // namespace vestral
