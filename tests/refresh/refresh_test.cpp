// refresh_test.cpp - the three refresh passes over records and a directory.
#include <gtest/gtest.h>

#include "tests/support/by_path.h"
#include "tests/support/updater_fixture.h"

namespace vestral::testing {
namespace {

// Loads list lines as records, runs one updater call inside Printed and compares the captured
// messages exactly; where the records matter afterwards, Lines() gives them back as list text.
// File contents are either "abc", whose CRC-32 is 352441c2, or empty, whose CRC-32 is 00000000, so
// the expected sums can stand as literals. A bool result starts at the opposite of what is
// expected, so that only the call itself can make the check pass.
class RefreshTest : public UpdaterTest {};

TEST_F(RefreshTest, SameNameTwiceIsRefreshedTwiceFromTheDirectoryItself) {
  dir.Write("a.dll", "abc");
  // The first two lines both lead to a.dll on disk: the folder part is dropped and case is
  // ignored. The first goes from 00000000 to 352441c2 and is reported changed; the second already
  // holds that sum.
  Load({"+sub\\a.dll,00000000", "=A.DLL, 352441c2 x", "-a.dll", "; a.dll"});
  bool ok = false;
  const std::string out = Printed([&] { ok = updater.RefreshListedFiles(); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out,
            "INFO: CRC is changed for file a.dll \nINFO: CRC is not changed for file A.DLL \n");
  // Only the sum is replaced, so the space and the trailing x survive. The deletion line gains a
  // comma when written back, although it has no sum.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"+sub\\a.dll,352441c2", "=A.DLL, 352441c2 x",
                                               "-a.dll,", "; a.dll"}));
  EXPECT_FALSE(updater.warningsIssued);
}

TEST_F(RefreshTest, QuietFlagsSilenceTheirMessagesOnly) {
  dir.Write("same", "abc");
  dir.Write("changed", "abc");
  Load({"+same,352441c2", "+changed,00000000", "+missing,00000000"});
  const std::string missing = "ERROR! File missing is not found in " + dir.Path() + " !\n";
  const struct {
    bool quietUnchanged, quietChanged;
    std::string out;
  } cases[] = {
      {false, false,
       "INFO: CRC is not changed for file same \nINFO: CRC is changed for file changed \n" +
           missing},
      {true, false, "INFO: CRC is changed for file changed \n" + missing},
      {false, true, "INFO: CRC is not changed for file same \n" + missing},
      {true, true, missing},
  };
  for (const auto& c : cases) {
    // The tail is "missing", so its predecessor is "changed". A refresh stores 352441c2 there;
    // without this reset the later cases would find it unchanged.
    updater.records.SetCrc(updater.records.Tail()->prev, 0);  // "changed" again
    updater.quietUnchanged = c.quietUnchanged;
    updater.quietChanged = c.quietChanged;
    bool ok = true;
    EXPECT_EQ(Printed([&] { ok = updater.RefreshListedFiles(); }), c.out);
    EXPECT_FALSE(ok);
  }
}

TEST_F(RefreshTest, NewFilesGoBeforeTheFooterInEnumerationOrder) {
  dir.Write("movra32.lst", "");
  dir.Write("Zeta", "");
  dir.Write("alpha", "abc");
  dir.Write("listed.TXT", "");
  dir.Write("skip.me", "");
  dir.MakeDirectory("subdir");
  updater.exclusions.AddExclusion("SKIP.ME");
  // Of the files on disk only alpha and Zeta are new: listed.TXT matches its line regardless of
  // case, as skip.me does its exclusion. Adding alpha removes "-alpha", while "-sub/Zeta" names a
  // path in a subfolder and stays.
  Load({"[MovraUpdateList]", "[004]", "+Listed.txt,00000000", "-alpha", "-sub/Zeta",
        "[MovraUpdateListEnd]"},
       4);
  updater.lastSection = 4;
  ListUpdater::NewFilesOutcome outcome{};
  platform::DirScan scan;
  // The pattern must also find names without a dot, such as alpha. ScanPath's Folder is gone when
  // it returns, so the scan has to work without it.
  const bool opened = test::ScanPath(scan, (dir.Path() + "*.*").c_str());
  const std::string out = Printed([&] { outcome = updater.AddNewFiles(scan, opened); });
  EXPECT_EQ(outcome, ListUpdater::NewFilesOutcome::kDone);
  EXPECT_EQ(out,
            "WARNING! Line '-alpha' is deleted from listfile!\n"
            "WARNING! New file alpha is added to listfile! \n"
            "WARNING! New file Zeta is added to listfile! \n");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[MovraUpdateList]", "[004]", "+Listed.txt,00000000",
                                               "-sub/Zeta,", "+alpha, 352441c2", "+Zeta, 00000000",
                                               "[MovraUpdateListEnd]"}));
  // The record before the footer is Zeta, the last one added; it takes its section from
  // lastSection.
  EXPECT_EQ(updater.records.Tail()->prev->section, 4);
  EXPECT_TRUE(updater.warningsIssued);
}

TEST_F(RefreshTest, EveryEntryIsLookedUpOnceWhateverItsPlaceInTheLookahead) {
  // More entries than the pass reads ahead, listed and not, files and not, in runs of each.
  std::vector<std::string> listed = {"[MovraUpdateList]"};
  std::vector<std::string> added;
  std::string out;
  for (int i = 0; i < 29; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    // Makes directories of 3, 10, 17 and 24, which must be neither added nor reported.
    if (i % 7 == 3) {
      dir.MakeDirectory(name);
      continue;
    }
    dir.Write(name, "");
    // Entries 9 to 18 form a long run without a new file. In all, 12 files are listed and 13 are
    // new.
    if (i % 3 == 0 || (i >= 9 && i < 19)) {
      listed.push_back("+" + name + ",00000000");
    } else {
      added.push_back("+" + name + ", 00000000");
      out += "WARNING! New file " + name + " is added to listfile! \n";
    }
  }
  listed.push_back("[MovraUpdateListEnd]");
  Load(listed);
  ListUpdater::NewFilesOutcome outcome{};
  platform::DirScan scan;
  const bool opened = test::ScanPath(scan, (dir.Path() + "*.*").c_str());
  EXPECT_EQ(Printed([&] { outcome = updater.AddNewFiles(scan, opened); }), out);
  EXPECT_EQ(outcome, ListUpdater::NewFilesOutcome::kDone);
  // New lines belong between the last listed line and the footer, so the footer is left off here
  // and put back after them.
  std::vector<std::string> expected(listed.begin(), listed.end() - 1);
  expected.insert(expected.end(), added.begin(), added.end());
  expected.push_back(listed.back());
  EXPECT_EQ(Lines(), expected);
}

TEST_F(RefreshTest, WildcardDeletionWarnsOncePerListedMatch) {
  for (const char* name : {"a.tmp", "b.tmp", "c.tmp", "d.tmp", "e.txt"}) dir.Write(name, "");
  dir.MakeDirectory("f.tmp");
  // "+x/d.tmp" is matched by its last part and reported as d.tmp. f.tmp fits the pattern but is a
  // directory, so it gets no warning, and "-x/?.tmp" adds no second warning for files already
  // reported.
  Load({"[007]", "-*.tmp", "+A.TMP,00000000", "+b.tmp,00000000", "+c.tmp,00000000",
        "+x/d.tmp,00000000", "+f.tmp,00000000", "+e.txt,00000000", "-x/?.tmp", "-*.none"},
       7);
  const std::string out = Printed([&] { updater.CheckWildcardDeletions(); });
  EXPECT_EQ(out,
            "WARNING! Section 007 contains deleting record for file A.TMP!\n"
            "WARNING! Section 007 contains deleting record for file b.tmp!\n"
            "WARNING! Section 007 contains deleting record for file c.tmp!\n"
            "WARNING! Section 007 contains deleting record for file d.tmp!\n");
}

TEST_F(RefreshTest, MissingDirectoryFailsEveryListedFileThenTheScan) {
  const std::string missing = dir.Path() + "missing/";
  CopyText(updater.directory, missing.c_str());
  updater.HoldFolder();
  // The wildcard deletion between the two files yields no error, and the failure of a does not
  // keep b from being tried.
  Load({"+a,00000000", "-*.x", "+b,00000000"});
  bool ok = true;
  EXPECT_EQ(Printed([&] { ok = updater.RefreshDirectory(); }),
            "ERROR! File a is not found in " + missing + " !\n" + "ERROR! File b is not found in " +
                missing + " !\n" + "ERROR! Can't process " + missing + " directory! \n");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace vestral::testing
