// reason_test.cpp - the system's reason after an ERROR that a failed system call caused: on
// standard error, in the usual form of console tools, and in its place in a log of both streams,
// while standard output keeps its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/fault_support.h"

namespace vestral::testing {
namespace {

namespace fs = std::filesystem;

enum class RunAs { kRoot, kNobody };

struct ReasonCase {
  const char* label;
  Files files;
  std::vector<std::pair<std::string, std::string>> links;  // name -> target
  std::vector<std::pair<std::string, fs::perms>> modes;
  std::vector<std::string> args;
  RunAs runAs;
  int exitCode;
  // Both streams after the banner as one log shows them: the lines that begin "vestral: " are
  // standard error's, the others standard output's, with their bytes as today.
  std::string log;
  // The message before the reason has no line end: the one the log shows is the reason's.
  bool rowOpen = false;
};

// Splits a log into what each stream carries.
std::pair<std::string, std::string> Streams(const ReasonCase& c) {
  std::string output;
  std::string errors;
  std::istringstream lines(c.log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("vestral: ", 0) == 0) {
      if (c.rowOpen) output.pop_back();
      errors += line + "\n";
    } else {
      output += line + "\n";
    }
  }
  return {output, errors};
}

const fs::perms kNone = fs::perms::none;
const fs::perms kSearchOnly =
    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
const fs::perms kReadAndSearch =
    kSearchOnly | fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
const std::string kListed = Framed("+engine.dll, 00000000\r\n+a.txt, 352441c2\r\n");

const ReasonCase kReasonCases[] = {
    // Said to be missing, though it is there: the reason tells the permission.
    {"UnreadableListedFile",
     {{"movra32.lst", kListed},
      {"a.txt", "abc"},
      {"engine.dll", "x"},
      {"vestral.cfg", kSelfExcluding}},
     {},
     {{"engine.dll", kNone}},
     {},
     RunAs::kNobody,
     4,
     "ERROR! File engine.dll is not found in .\\ !\n"
     "vestral: cannot open .\\engine.dll: Permission denied\n"
     "INFO: CRC is not changed for file a.txt \n"},
    {"FolderThatCannotBeWritten",
     {{"update/movra32.lst", kFramed}, {"update/a.txt", "abc"}},
     {},
     {{"update", kReadAndSearch}},
     {"-s", "-d", "update\\"},
     RunAs::kNobody,
     5,
     kNoConfig + "ERROR! Can't create or update listfile movra32.lst ! \n"
                 "vestral: cannot create a file in update\\: Permission denied\n"},
    {"DanglingLinkAsNewFile",
     {{"movra32.lst", kFramed}, {"a.txt", "abc"}, {"vestral.cfg", kSelfExcluding}},
     {{"libc++.so.1", "libc++.so.1.0"}},
     {},
     {"-s"},
     RunAs::kRoot,
     4,
     "ERROR! Error reading file .\\libc++.so.1 !\n"
     "vestral: cannot open .\\libc++.so.1: No such file or directory\n"},
    {"DirectoryThatCannotBeRead",
     {{"update/movra32.lst", kFramed}, {"update/a.txt", "abc"}},
     {},
     {{"update", kSearchOnly}},
     {"-s", "-d", "update\\"},
     RunAs::kNobody,
     4,
     kNoConfig + "ERROR! Can't process update\\ directory! \n"
                 "vestral: cannot read directory update\\: Permission denied\n"},
    // The message has no line end of its own: in one log the reason starts a row.
    {"ConfigurationThatCannotBeRead",
     {{"movra32.lst", kFramed}, {"a.txt", "abc"}, {"vestral.cfg", kSelfExcluding}},
     {},
     {{"vestral.cfg", kNone}},
     {"-s"},
     RunAs::kNobody,
     2,
     "ERROR! Error reading config file vestral.cfg!\n"
     "vestral: cannot open vestral.cfg: Permission denied\n",
     true},
};

class ReasonTest : public ::testing::TestWithParam<ReasonCase> {};

// The whole log of a run whose standard output and standard error are one file.
std::string CombinedLog(const std::string& dir, const std::vector<std::string>& args) {
  const std::string logPath =
      dir + "../" + fs::path(dir).parent_path().filename().string() + ".log";
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(log, 0);
  std::vector<std::string> words = ToolCommand();
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = StartProgram(words, dir, log, log);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  close(log);
  const std::string bytes = ReadFile(logPath);
  fs::remove(logPath);
  return bytes;
}

TEST_P(ReasonTest, FollowsItsErrorOnStandardError) {
  const ReasonCase& c = GetParam();
  if (TestingWindowsBuild()) GTEST_SKIP() << "POSIX fixtures: permissions and links";
  std::string why;
  if (c.runAs == RunAs::kNobody && !CanRunUnprivileged(why)) GTEST_SKIP() << why;
  TempDir dir;
  for (const auto& [path, bytes] : c.files) dir.Write(path, bytes);
  for (const auto& [name, target] : c.links) fs::create_symlink(target, dir.PathOf(name));
  for (const auto& [path, mode] : c.modes) fs::permissions(dir.PathOf(path), mode);
  {
    WrapperPrefix asNobody(c.runAs == RunAs::kNobody ? UnprivilegedWrapper() : "");
    const auto [output, errors] = Streams(c);
    const ToolRun run = RunTool(dir.Path(), c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, Banner() + output);
    EXPECT_EQ(run.errors, errors);
    EXPECT_EQ(CombinedLog(dir.Path(), c.args), Banner() + c.log);
  }
  for (const auto& [path, mode] : c.modes) fs::permissions(dir.PathOf(path), fs::perms::all);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReasonTest, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& param) {
                           return std::string(param.param.label);
                         });

}  // namespace
}  // namespace vestral::testing
