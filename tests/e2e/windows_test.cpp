// windows_test.cpp - the Windows behaviours of the file system, end to end: the Windows build
// meets them from Windows itself, the POSIX build from its own layer, and both give one result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"

namespace vestral::testing {
namespace {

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
  ExpectOnlyReasons(run);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"MOVRA32.LST", "a.txt", "vestral.cfg"}));
  EXPECT_EQ(dir.Read("MOVRA32.LST"), "+a.txt, 352441c2\r\n");
}

// Names with characters outside the ANSI code page (1252 under the tests' Wine): the wide
// enumeration tells them, and a name without an exact ANSI form is a name the list cannot hold,
// never a "best fit" spelling that opens nothing or names another file ("\u0100.txt" would be
// "A.txt"). On POSIX, names are bytes, and these are names like any other.
TEST(WindowsNamesTest, NamesOutsideTheCodePageAreNeverSpelledAsOthers) {
  const std::string cyrillic = "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt";  // UTF-8 of a Russian word
  const std::string macron = "\xc4\x80.txt";                            // A with macron
  const std::string stroke = "\xc5\x82.txt";                            // l with stroke
  const bool windows = TestingWindowsBuild();
  struct Case {
    const char* label;
    std::string config;
    std::vector<std::string> names;
    int exitCode;
    std::string output;
    std::string list;  // afterwards, when the run succeeded
  };
  const std::string refusedCyrillic = "ERROR! File name ????.txt can't be written to listfile!\n";
  const std::string refusedOne = "ERROR! File name ?.txt can't be written to listfile!\n";
  const auto added = [](const std::string& name) {
    return "WARNING! New file " + name + " is added to listfile! \n";
  };
  const std::vector<Case> cases = {
      {"a name of Cyrillic letters",
       "",
       {cyrillic},
       windows ? 4 : 1,
       windows ? refusedCyrillic : added(cyrillic),
       "+" + cyrillic + ", 352441c2\r\n"},
      {"a letter with a stroke",
       "",
       {stroke},
       windows ? 4 : 1,
       windows ? refusedOne : added(stroke),
       "+" + stroke + ", 352441c2\r\n"},
      // Not taken for the case twin of A.txt: that file gets its own record.
      {"a letter with a macron beside its plain letter",
       "",
       {"A.txt", macron},
       windows ? 4 : 1,
       windows ? added("A.txt") + refusedOne : added("A.txt") + added(macron),
       "+A.txt, 352441c2\r\n+" + macron + ", 352441c2\r\n"},
      // The name as the message shows it excludes the file.
      {"excluded as shown",
       "?.txt\r\n",
       {"A.txt", macron},
       1,
       windows ? added("A.txt") : added("A.txt") + added(macron),
       windows ? "+A.txt, 352441c2\r\n" : "+A.txt, 352441c2\r\n+" + macron + ", 352441c2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("vestral.cfg", "[e]\r\nvestral.cfg\r\n" + c.config);
    dir.Write("movra32.lst", "");
    for (const std::string& name : c.names) dir.Write(name, "abc");
    const ToolRun run = RunTool(dir.Path(), {"-s"});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, Banner() + c.output);
    ExpectOnlyReasons(run);
    EXPECT_EQ(dir.Read("movra32.lst"), c.exitCode < 2 ? c.list : "");
  }
}

// The temporary file is made inside the list's folder, and its path must stay within MAX_PATH:
// a folder of at most MAX_PATH - 24 characters (236) takes its 23-character name. A longer one
// once had its list read and every file checksummed before the run failed to write (exit 5, and
// once a file whose name was cut and garbled, which every later run failed to list); now it is
// refused where the list path is checked, before any file is read, and the next run says the
// same. (A short list name, so that the list's own path fits.)
TEST(WindowsFolderPathTest, FolderTooLongForATemporaryNameIsRefusedBeforeAnyRead) {
  if (!TestingWindowsBuild()) GTEST_SKIP() << "the limit of a temporary name's folder is Windows'";
  for (const std::size_t length : {236u, 237u, 246u, 249u, 252u, 254u}) {
    SCOPED_TRACE(length);
    TempDir dir;
    std::string folder;
    while (folder.size() + 10 < length - 10) folder += "aaaaaaaaa/";
    folder += std::string(length - folder.size() - 1, 'b') + "/";
    ASSERT_EQ(folder.size(), length);
    dir.Write("vestral.cfg", "[e]\r\nvestral.cfg\r\n");
    dir.Write(folder + "a.txt", "abc");
    const bool fits = length <= 236;
    const std::string output = fits ? "WARNING! Listfile " + folder + "l is not found!\n" +
                                          "WARNING! New file a.txt is added to listfile! \n"
                                    : "ERROR! Error reading listfile " + folder + "l !\n";
    for (int run = 0; run < (fits ? 1 : 2); ++run) {
      SCOPED_TRACE(run);
      const ToolRun tool = RunTool(dir.Path(), {"-d", folder, "-l", "l"});
      EXPECT_EQ(tool.exitCode, fits ? 1 : 3);
      EXPECT_EQ(tool.output, Banner() + output);
      ExpectOnlyReasons(tool);
      EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
      EXPECT_EQ(dir.Exists(folder + "l"), fits);
      if (fits) {
        EXPECT_EQ(dir.Read(folder + "l"), "+a.txt, 352441c2\r\n");
      }
    }
  }
}

}  // namespace
}  // namespace vestral::testing
