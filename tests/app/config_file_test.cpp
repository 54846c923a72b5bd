// config_file_test.cpp - the configuration file's four kinds of line.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/updater_fixture.h"

namespace vestral::testing {
namespace {

// Runs ReadConfig on small configuration files and checks the list file name, directory and
// exclusions it leaves in the updater. The fixture's own ReadConfig writes the content to a file,
// points configPath at it and returns what was printed; tests that need a special path set
// configPath themselves. A missing file only warns and still succeeds, while a failed read makes
// the call return false.
class ConfigFileTest : public UpdaterTest {
 protected:
  std::string ReadConfig(const std::string& content, bool expectOk = true) {
    dir.Write("vestral.cfg", content);
    CopyText(updater.configPath, dir.PathOf("vestral.cfg").c_str());
    bool ok = !expectOk;
    const std::string out = Printed([&] { ok = updater.ReadConfig(); });
    EXPECT_EQ(ok, expectOk);
    return out;
  }
  // Gives the names in the order the updater keeps them, so the tests also pin down order and
  // dropped duplicates.
  std::vector<std::string> Exclusions() const {
    std::vector<std::string> names;
    for (const ListRecord* r = updater.exclusions.Head(); r != nullptr; r = r->next) {
      names.push_back(r->name.c_str());
    }
    return names;
  }
};

// A configuration that lies in the folder the run holds is read there, whatever another program
// has put at its path since the folder was opened.
TEST_F(ConfigFileTest, OneInTheHeldFolderIsReadThere) {
  dir.Write("upd/vestral.cfg", "[e]\r\nheld.txt\r\n");
  CopyText(updater.directory, dir.PathOf("upd/").c_str());
  // Must come after the directory is set and before the rename, so that the folder held is the one
  // with held.txt.
  updater.HoldFolder();
#ifndef _WIN32  // Windows holds the folder against renames instead
  // The held folder moves to upd.old and a new one takes its path; a read that went by the path
  // alone would find other.txt.
  std::filesystem::rename(dir.PathOf("upd"), dir.PathOf("upd.old"));
  dir.Write("upd/vestral.cfg", "[e]\r\nother.txt\r\n");
#endif
  CopyText(updater.configPath, dir.PathOf("upd/vestral.cfg").c_str());
  EXPECT_TRUE(updater.ReadConfig());
  EXPECT_EQ(Exclusions(), std::vector<std::string>{"held.txt"});
}

TEST_F(ConfigFileTest, ExampleFile) {
  EXPECT_EQ(ReadConfig("; list settings\r\n[l]\r\nupdate.lst\r\n[d]\r\nD:\\build\\update\r\n"
                       "[e]\r\nreadme.txt\r\nnotes.txt\r\n"),
            "");
  EXPECT_STREQ(updater.listFileName, "update.lst");
  // ReadConfig stores the value as written; the closing separator is added only when the command
  // line is parsed.
  EXPECT_STREQ(updater.directory, "D:\\build\\update");
  EXPECT_EQ(Exclusions(), (std::vector<std::string>{"readme.txt", "notes.txt"}));
  EXPECT_FALSE(updater.warningsIssued);
}

TEST_F(ConfigFileTest, KindsOfLine) {
  // Each later value replaces the list file, so third.lst, still under the list heading, is the
  // one left. Under [E], name.txt is dropped as a repeat of Name.TXT in another letter case. A
  // ctrl-z does not end the file, since "dir " and "cr" after it are still read, and a carriage
  // return inside a line cuts off the rest of it.
  ReadConfig(
      "ignored before any heading\n"
      "[List file]\nfirst.lst\nsecond.lst\n"
      "[x]\nthird.lst\n"  // an unknown heading leaves the section in force
      "[E]\n"
      " ;indented comment\n"
      "\t\n"          // a tab is no blank
      "  \r\n\x1a\n"  // blank lines
      "Name.TXT\nname.txt\n"
      "\x1a"
      "after ctrl-z\n"
      "dir \n"
      "[\n"
      "cr\rends\rhere\n");
  EXPECT_STREQ(updater.listFileName, "third.lst");
  EXPECT_EQ(Exclusions(),
            (std::vector<std::string>{" ;indented comment", "\t", "Name.TXT", "", "dir ", "cr"}));
}

TEST_F(ConfigFileTest, LongLineGivesTwoNames) {
  // A line is taken in pieces of at most 255 characters: of these 300, the first 255 make one name
  // and the other 45 a second.
  ReadConfig("[e]\r\n" + std::string(255, 'a') + std::string(45, 'b') + "\r\n");
  EXPECT_EQ(Exclusions(), (std::vector<std::string>{std::string(255, 'a'), std::string(45, 'b')}));
}

// The heading counts in either letter case, and the second value replaces the first whole.
TEST_F(ConfigFileTest, DirectoryValueKeepsTrailingBlank) {
  ReadConfig("[d]\r\nsome dir \r\n[D]\r\nlast dir \r\n");
  EXPECT_STREQ(updater.directory, "last dir ");
}

TEST_F(ConfigFileTest, EmptyFileChangesNothing) {
  EXPECT_EQ(ReadConfig(""), "");
  EXPECT_STREQ(updater.listFileName, "movra32.lst");
}

TEST_F(ConfigFileTest, MissingOrDirectoryIsNotFound) {
  dir.MakeDirectory("cfgdir");
  for (const std::string& path : {dir.PathOf("none.cfg"), dir.PathOf("cfgdir")}) {
    CopyText(updater.configPath, path.c_str());
    // Starts false, so the true expected below can only come from the call.
    bool ok = false;
    EXPECT_EQ(Printed([&] { ok = updater.ReadConfig(); }),
              "WARNING! Config file " + path + " is not found!\n");
    EXPECT_TRUE(ok);
  }
  EXPECT_TRUE(updater.warningsIssued);
}

// The updater is called directly because the fixture's helper would write a file of its own and
// point configPath at that.
TEST_F(ConfigFileTest, ReadErrorHasNoLineEnd) {
#ifndef __linux__
  GTEST_SKIP() << "needs a file that opens but cannot be read: /proc/self/mem";
#endif
  // Reading this file fails at once although it opens.
  CopyText(updater.configPath, "/proc/self/mem");
  bool ok = true;
  EXPECT_EQ(Printed([&] { ok = updater.ReadConfig(); }),
            "ERROR! Error reading config file /proc/self/mem!");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace vestral::testing
