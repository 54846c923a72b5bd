// command_line_test.cpp - settings from defaults, configuration file and command line.
#include <gtest/gtest.h>

#include "tests/support/updater_fixture.h"

namespace vestral::testing {
namespace {

// Each row of the table pairs the arguments after the program name with the five settings expected
// once ParseCommandLine has returned. OptionsByTable runs the rows one by one, and the tests after
// it cover what a row cannot hold: values from a configuration file, refused lengths, and the
// thread and progress settings.
struct OptionCase {
  const char* label;
  std::vector<std::string> args;
  std::string configPath;
  std::string listFileName;
  std::string directory;
  // -s sets both flags, -se this one alone and -sn the next one alone. The first of these options
  // counts: in the row "-sn -s" the later -s changes nothing, so this flag stays false.
  bool quietUnchanged;
  bool quietChanged;
};

// No configuration file exists in these cases; `directory` starts as the default ".\".
const OptionCase kOptionCases[] = {
    {"defaults", {}, "vestral.cfg", "movra32.lst", ".\\", false, false},
    {"lone -c is ignored", {"-c"}, "vestral.cfg", "movra32.lst", ".\\", false, false},
    {"first -l counts", {"-l", "one", "-l", "two"}, "vestral.cfg", "one", ".\\", false, false},
    {"any letter case", {"-L", "x", "-D", "d", "-SE"}, "vestral.cfg", "x", "d\\", true, false},
    {"-l -s", {"-l", "-s"}, "vestral.cfg", "-s", ".\\", true, true},
    {"-c -l third", {"-c", "-l", "third"}, "-l", "third", ".\\", false, false},
    {"-sn -s", {"-sn", "-s"}, "vestral.cfg", "movra32.lst", ".\\", false, true},
    {"empty -d", {"-d", ""}, "vestral.cfg", "movra32.lst", "", false, false},
    {"slash kept", {"-d", "a/"}, "vestral.cfg", "movra32.lst", "a/", false, false},
    {"blank gets a separator", {"-d", "a "}, "vestral.cfg", "movra32.lst", "a \\", false, false},
    {"drive", {"-d", "C:"}, "vestral.cfg", "movra32.lst", "C:\\", false, false},
    {"whole-argument match",
     {"-cfile", "-x", "name", "-s2"},
     "vestral.cfg",
     "movra32.lst",
     ".\\",
     false,
     false},
};

// Both calls of Parse in one test work on the fixture's single updater, so what the first leaves
// set is there for the second; cases that need untouched defaults make their own ListUpdater.
class CommandLineTest : public UpdaterTest {
 protected:
  std::string Parse(const std::vector<std::string>& args, bool expectOk = true) {
    std::vector<const char*> argv = {"vestral"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Starts as the opposite of what is expected, so the check below fails if the captured call
    // never assigns it.
    bool ok = !expectOk;
    const std::string out =
        Printed([&] { ok = updater.ParseCommandLine(static_cast<int>(argv.size()), argv.data()); });
    EXPECT_EQ(ok, expectOk);
    return out;
  }
};

TEST_F(CommandLineTest, OptionsByTable) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.label);
    // A new updater for every row, or the options of one row would count as set in the next.
    ListUpdater fresh;
    std::vector<const char*> argv = {"vestral"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    Printed(
        [&] { EXPECT_TRUE(fresh.ParseCommandLine(static_cast<int>(argv.size()), argv.data())); });
    EXPECT_EQ(fresh.configPath, c.configPath);
    EXPECT_EQ(fresh.listFileName, c.listFileName);
    EXPECT_EQ(fresh.directory, c.directory);
    EXPECT_EQ(fresh.quietUnchanged, c.quietUnchanged);
    EXPECT_EQ(fresh.quietChanged, c.quietChanged);
  }
}

// The file gives both values and the command line only the list name, so the directory must
// survive from the file. -c stands after -l here, yet -l still wins: the order of the arguments
// does not decide between the two sources.
TEST_F(CommandLineTest, ConfigurationFileIsReadFirstAndOverridden) {
  dir.Write("my.cfg", "[l]\r\nfrom-config.lst\r\n[d]\r\ncfgdir\r\n");
  const std::string cfg = dir.PathOf("my.cfg");
  EXPECT_EQ(Parse({"-l", "cli.lst", "-c", cfg}), "");
  EXPECT_STREQ(updater.listFileName, "cli.lst");
  EXPECT_STREQ(updater.directory, "cfgdir\\");  // the separator also for the file's value
}

TEST_F(CommandLineTest, ValuesThatDoNotFitAreRefused) {
  const std::string fits(260, 'a');
  const std::string tooLong(261, 'a');
  // Refused before any configuration file is looked for, hence no warning. In the next call the
  // default file is tried first, so its warning precedes the error, which repeats the option as it
  // was typed.
  EXPECT_EQ(Parse({"-c", tooLong}, false), "ERROR! Value of option -c is too long!\n");
  EXPECT_EQ(Parse({"-L", tooLong}, false),
            "WARNING! Config file vestral.cfg is not found!\n"
            "ERROR! Value of option -L is too long!\n");
  ListUpdater fresh;
  const char* argv[] = {"vestral", "-d", fits.c_str()};  // 260 and a separator: 261
  Printed([&] { EXPECT_FALSE(fresh.ParseCommandLine(3, argv)); });
  // 259 characters and the slash make 260, which fits because no separator is added to a value
  // that already ends in one.
  const std::string slashEnded = std::string(259, 'a') + "/";
  const char* argv2[] = {"vestral", "-l", fits.c_str(), "-d", slashEnded.c_str()};
  ListUpdater other;
  Printed([&] { EXPECT_TRUE(other.ParseCommandLine(5, argv2)); });
  EXPECT_EQ(other.listFileName, fits);
  EXPECT_EQ(other.directory, slashEnded);
}

// A setting made of digits alone and above zero fixes the count, even beyond the CPUs ("3" on one
// CPU gives 3), up to kMaxChecksumThreads. Anything else, such as "0", "2x" or " 2", falls back to
// the CPU count, held between 1 and that maximum.
TEST(ThreadSettingTest, ThreadCountFromSettingAndCpus) {
  // `widest`: what the pools may widen to, the count itself where the setting fixes it.
  const struct {
    const char* setting;
    unsigned cpus;
    unsigned threads;
    unsigned widest;
  } cases[] = {
      {nullptr, 0, 1, 1},
      {nullptr, 1, 1, 1},
      {nullptr, 4, 4, kMaxChecksumThreads},
      {nullptr, 15, 15, kMaxChecksumThreads},
      {nullptr, 64, 64, kMaxChecksumThreads},
      {nullptr, 100, kMaxChecksumThreads, kMaxChecksumThreads},
      {"1", 16, 1, 1},
      {"3", 1, 3, 3},
      {"12", 2, 12, 12},
      {"0", 4, 4, kMaxChecksumThreads},
      {"", 4, 4, kMaxChecksumThreads},
      {"two", 4, 4, kMaxChecksumThreads},
      {"2x", 4, 4, kMaxChecksumThreads},
      {"-2", 4, 4, kMaxChecksumThreads},
      {" 2", 4, 4, kMaxChecksumThreads},
      {"0", 1, 1, 1},
      {"99", 4, kMaxChecksumThreads, kMaxChecksumThreads},
      {"123456789012345678901234", 4, kMaxChecksumThreads, kMaxChecksumThreads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    EXPECT_EQ(ChecksumThreads(c.setting, c.cpus), c.threads) << c.cpus << " CPUs";
    EXPECT_EQ(WidestChecksumThreads(c.setting, c.cpus), c.widest) << c.cpus << " CPUs";
  }
}

// The setting is compared as text, not as a number: "00" leaves the line on.
TEST(ProgressSettingTest, OnlyZeroTurnsTheLineOff) {
  EXPECT_FALSE(ProgressWanted("0"));
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not let it be deduced.
  for (const char* setting : {static_cast<const char*>(nullptr), "", "1", "00", "off"}) {
    EXPECT_TRUE(ProgressWanted(setting)) << (setting != nullptr ? setting : "(unset)");
  }
}

}  // namespace
}  // namespace vestral::testing
