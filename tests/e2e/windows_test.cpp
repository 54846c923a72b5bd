// windows_test.cpp - the Windows behaviours of the file system, end to end: the Windows build
// meets them from Windows itself, the POSIX build from its own layer, and both give one result.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace vestral::testing {
namespace {

std::string Framed(const std::string& lines) {
  return "[MovraUpdateList]\r\n" + lines + "[MovraUpdateListEnd]\r\n";
}

// The crc of "abc" is 352441c2.
const E2eCase kCases[] = {
    // Every scan of a directory ("*.*" for new files, a wildcard deletion's own pattern) also
    // yields "." and ".."; as directories they are neither new files nor matches.
    {"DotEntriesAreSkipped",
     {{"vestral.cfg", "[d]\r\nd\r\n"},
      {"d/movra32.lst", Framed("[001]\r\n-*.*\r\n-.*\r\n+a.txt, 352441c2\r\n")},
      {"d/a.txt", "abc"},
      {"d/sub/", ""},
      {"d/sub/b.txt", "b"}},
     {"-s"},
     1,
     "WARNING! Section 001 contains deleting record for file a.txt!\n",
     {{"d/movra32.lst", Framed("[001]\r\n-*.*,\r\n-.*,\r\n+a.txt, 352441c2\r\n")}},
     "d/movra32.lst"},
    // Windows also matches a pattern against a long name's generated 8.3 short name:
    // "x.tmpl" is "X~~~~SKX.TMP" to Wine, "longfilename.tmp" "LONG~TIZ.TMP". Only a file's own
    // name counts.
    {"PatternsMatchOwnNamesNotShortNames",
     {{"vestral.cfg", "[e]\r\nvestral.cfg\r\n"},
      {"movra32.lst", Framed("[001]\r\n-*.tmp\r\n-*~*\r\n+a.tmp, 352441c2\r\n"
                             "+x.tmpl, 352441c2\r\n+longfilename.tmp, 352441c2\r\n")},
      {"a.tmp", "abc"},
      {"x.tmpl", "abc"},
      {"longfilename.tmp", "abc"}},
     {"-s"},
     1,
     "WARNING! Section 001 contains deleting record for file a.tmp!\n"
     "WARNING! Section 001 contains deleting record for file longfilename.tmp!\n",
     {{"movra32.lst", Framed("[001]\r\n-*.tmp,\r\n-*~*,\r\n+a.tmp, 352441c2\r\n"
                             "+x.tmpl, 352441c2\r\n+longfilename.tmp, 352441c2\r\n")}}},
};

class WindowsBehaviourTest : public ::testing::TestWithParam<E2eCase> {};

TEST_P(WindowsBehaviourTest, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, WindowsBehaviourTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<E2eCase>& param) {
                           return param.param.label;
                         });

// Windows finds "movra32.lst" as "MOVRA32.LST": the list that was read is the one replaced, under
// its own name, and no second list appears beside it.
TEST(WindowsListNameTest, ListFoundRegardlessOfCaseIsTheOneReplaced) {
  TempDir dir;
  dir.Write("vestral.cfg", "[e]\r\nvestral.cfg\r\n");
  dir.Write("a.txt", "abc");
  dir.Write("MOVRA32.LST", "+a.txt, 00000000\r\n");
  const ToolRun run = RunTool(dir.Path(), {"-s"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, Banner());
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"MOVRA32.LST", "a.txt", "vestral.cfg"}));
  EXPECT_EQ(dir.Read("MOVRA32.LST"), "+a.txt, 352441c2\r\n");
}

}  // namespace
}  // namespace vestral::testing
