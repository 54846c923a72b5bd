// wildcard_test.cpp - which names a pattern selects, and the order in which names are enumerated.
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vestral::platform {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

constexpr MatchCase kMatchCases[] = {
    {"*.*", "noext", true},          // "*.*" is every name, with or without a dot
    {"*.*", ".", true},              //
    {"*.*", "..", true},             //
    {"*", "noext", true},            //
    {"*.TXT", "read.me.txt", true},  // the last dot counts, letters regardless of case
    {"*.txt", "READ.ME.TXT", true},  //
    {"*.txt", "read.me.txt.bak", false},
    {"*.tmp", "x.tmpl", false},  // no 8.3 short-name matches
    {"?.c", "a.c", true},        //
    {"?.c", "ab.c", false},      // '?' is exactly one character
    {"?.c", ".c", false},        //
    {"a?", "a", false},          //
    {"a*b", "ab", true},         // '*' also matches an empty run
    {"a*b", "axxb", true},       //
    {"a*b", "axxbx", false},     //
    {"a*b*c", "abcbc", true},    // a later '*' takes over after a false start
    {"*b", "bbb", true},         //
    {"**x", "x", true},          //
    {"", "", true},              //
    {"", "a", false},            //
    {"abc", "ab", false},        //
    {"ab", "abc", false},        //
    {"_X", "_x", true},          // only 'A'-'Z' fold: '_' and '~' stay apart from letters
    {"_", "~", false},           //
    {"[a]", "a", false},         // no character classes
    {"\xC9", "\xE9", false},     // bytes above 0x7F only equal themselves
    {"\xE9", "\xE9", true},      //
    {"?", "\xE9", true},         //
    {"*\xE9", "x\xE9", true},    //
};

TEST(WildcardTest, MatchesTheCasesOfTheTable) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\", name \"" + c.name + "\"");
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches);
  }
}

TEST(WildcardTest, PathologicalPatternRunsInLinearTime) {
  // A matcher that backtracks over every '*' would take ages here.
  const std::string name(20000, 'a');
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WildcardMatch(pattern.c_str(), name.c_str()));
  EXPECT_TRUE(WildcardMatch(pattern.c_str(), (name + "b").c_str()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(WildcardTest, EntryOrderFoldsLowerCaseToUpperAndBreaksTiesByRawBytes) {
  // Upper-case folding puts '_' (0x5F) after every letter, and ties go by the raw bytes.
  const std::vector<std::string> expected = {"-x", "a",  "AB", "Ab", "aB",      "ab",
                                             "az", "a_", "B",  "_x", "\xC3\xA9"};
  std::vector<std::string> names(expected.rbegin(), expected.rend());
  std::rotate(names.begin(), names.begin() + 4, names.end());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareEntryNames(a.c_str(), b.c_str()) < 0;
  });
  EXPECT_EQ(names, expected);

  EXPECT_EQ(CompareEntryNames("abc", "abc"), 0);
  EXPECT_LT(CompareEntryNames("ab", "ABC"), 0);  // a prefix comes first
  EXPECT_GT(CompareEntryNames("ABC", "ab"), 0);
}

}  // namespace
}  // namespace vestral::platform
