// syscall_fault_test.cpp - the writer's failure paths end to end: a system call of the tool
// failed on purpose (through the fault shim), a file-size limit, a closed output, a list on
// another file system. Each case checks the exit code, the message, the list afterwards and the
// temporary files left in the directory and the list's folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/fault_support.h"

namespace vestral::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The fixture: a list whose one file record has a stale checksum, so that the old list and the
// new one differ in a line. The large one takes several writes of the writer's blocks.

std::string Comments(std::size_t bytes) {
  std::string lines;
  while (lines.size() < bytes) lines += "; a comment line that the list carries along\r\n";
  return lines;
}

const std::string kLargeComments = Comments(300 * 1024);
const std::string kOldSmall = Framed("+a.txt, 00000000\r\n");
const std::string kNewSmall = Framed("+a.txt, 352441c2\r\n");
const std::string kOldLarge = Framed("+a.txt, 00000000\r\n" + kLargeComments);
const std::string kNewLarge = Framed("+a.txt, 352441c2\r\n" + kLargeComments);
// What a run without a list makes of the directory.
const std::string kNewFromNothing = "+a.txt, 352441c2\r\n";
const std::string kNoListNewFile =
    "WARNING! Listfile .\\movra32.lst is not found!\n"
    "WARNING! New file a.txt is added to listfile! \n";

enum class ListAfter { kOld, kNew, kNone };
const char* NameOf(ListAfter list) {
  return list == ListAfter::kOld ? "old" : list == ListAfter::kNew ? "new" : "none";
}

// One line of the table that the closing note of this work quotes: printed for every case.
void Report(const std::string& label, const ToolRun& run, const std::string& listAfter,
            const std::vector<std::string>& temps) {
  std::string message =
      run.output.size() > Banner().size() ? run.output.substr(Banner().size()) : std::string();
  while (!message.empty() && message.back() == '\n') message.pop_back();
  for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
    message.replace(at, 1, " / ");
  }
  std::string left;
  for (const std::string& name : temps) left += (left.empty() ? "" : " ") + name;
  std::printf("| %s | %s | %d | %s | %s |\n", label.c_str(), message.c_str(), run.exitCode,
              listAfter.c_str(), left.empty() ? "none" : left.c_str());
}

// The list afterwards, as one of the table's words.
std::string ListWord(const std::string& bytes, bool exists, const std::string& oldList,
                     const std::string& newList) {
  if (!exists) return "none";
  if (bytes == oldList) return "old";
  if (bytes == newList) return "new";
  return "other (" + std::to_string(bytes.size()) + " bytes)";
}

// ---------------------------------------------------------------------------------------------
// Faults at the system calls.

#ifndef VESTRAL_FAULT_SHIM
#define VESTRAL_FAULT_SHIM ""
#endif

// The shim installs its filter in a program of the system's, which fails none of its calls.
bool SeccompAllowed() {
  static const bool allowed = std::system((std::string("env LD_PRELOAD=") + VESTRAL_FAULT_SHIM +
                                           " VESTRAL_FAULT_SYSCALL=close true 2>/dev/null")
                                              .c_str()) == 0;
  return allowed;
}

// False, with the reason, where the shim cannot be preloaded into the tool under test.
bool CanInjectFaults(std::string& why) {
  if (std::string(VESTRAL_FAULT_SHIM).empty()) {
    why = "the fault shim is built for x86-64 Linux only";
  } else if (TestingWindowsBuild() || std::getenv("VESTRAL_E2E_WRAPPER") != nullptr) {
    why = "the fault shim is preloaded into a native tool, not into an emulator";
  } else if (IsSanitizedBuild()) {
    why = "a sanitizer's runtime must come first in the tool; the shim would come before it";
  } else if (!SeccompAllowed()) {
    why = "this machine refuses a seccomp filter (the shim's probe exited with 125)";
  } else {
    return true;
  }
  return false;
}

// The wrapper that preloads the shim, set to fail call number `call` (0: none) of `syscall` on
// `on` with `error`; `report`, when not empty, gets the count of such calls.
std::string Shim(const char* syscall, const char* on, long call, const char* error,
                 const std::string& report = "") {
  return std::string("env LD_PRELOAD=") + VESTRAL_FAULT_SHIM + " VESTRAL_FAULT_SYSCALL=" + syscall +
         " VESTRAL_FAULT_ON=" + on + " VESTRAL_FAULT_CALL=" + std::to_string(call) +
         " VESTRAL_FAULT_ERRNO=" + error +
         (report.empty() ? std::string() : " VESTRAL_FAULT_REPORT=" + report);
}

enum class Which { kFirst, kMiddle, kLast };

struct SyscallCase {
  const char* label;
  const char* syscall;  // as the shim names it
  const char* on;       // which calls count: temp, folder
  Which which;
  const char* error;
  bool large;    // the large list, else the small one (all of it within one stream buffer)
  bool oldList;  // a list to update, else none
  int exitCode;
  std::string output;  // after the banner
  ListAfter listAfter;
  bool tempLeft;  // with the whole new list in it
};

const SyscallCase kSyscallCases[] = {
    {"FirstWriteEio", "write", "temp", Which::kFirst, "EIO", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    {"FirstWriteEnospc", "write", "temp", Which::kFirst, "ENOSPC", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    {"MiddleWriteEio", "write", "temp", Which::kMiddle, "EIO", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    {"MiddleWriteEnospc", "write", "temp", Which::kMiddle, "ENOSPC", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    // The last block of the large list is written out by the fflush before the sync.
    {"LastWriteEio", "write", "temp", Which::kLast, "EIO", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    {"LastWriteEnospc", "write", "temp", Which::kLast, "ENOSPC", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    // The whole small list waits in the stream's buffer: its one write comes from fflush.
    {"FflushWriteEio", "write", "temp", Which::kFirst, "EIO", false, true, 5, kWriteError,
     ListAfter::kOld, false},
    {"FflushWriteEnospc", "write", "temp", Which::kFirst, "ENOSPC", false, true, 5, kWriteError,
     ListAfter::kOld, false},
    {"FsyncEio", "fsync", "temp", Which::kFirst, "EIO", true, true, 5, kWriteError, ListAfter::kOld,
     false},
    {"FsyncEnospc", "fsync", "temp", Which::kFirst, "ENOSPC", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    {"CloseEio", "close", "temp", Which::kFirst, "EIO", true, true, 5, kWriteError, ListAfter::kOld,
     false},
    {"CloseEnospc", "close", "temp", Which::kFirst, "ENOSPC", true, true, 5, kWriteError,
     ListAfter::kOld, false},
    // The new list is in place but not known to be on disk: no success, and it stays.
    {"FolderFsyncEio", "fsync", "folder", Which::kFirst, "EIO", false, true, 5, kWriteError,
     ListAfter::kNew, false},
    // Without an old list the temporary file holds the only copy of the new one, and stays.
    {"FsyncEioWithoutOldList", "fsync", "temp", Which::kFirst, "EIO", false, false, 5,
     kNoListNewFile + kWriteError, ListAfter::kNone, true},
    {"RenameEioWithoutOldList", "rename", "temp", Which::kFirst, "EIO", false, false, 5,
     kNoListNewFile + kCannotReplace, ListAfter::kNone, true},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SyscallCase& c, std::ostream* os) { *os << c.label; }

// Runs the tool once under the shim in a fresh copy of the fixture; `count`, when given, gets
// the number of calls that counted.
ToolRun RunUnderShim(const SyscallCase& c, long failing, const TempDir& dir, long* count) {
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  if (c.oldList) dir.Write("movra32.lst", c.large ? kOldLarge : kOldSmall);
  // Written as the tool exits, after its list: never a file of the directory that it reads.
  const std::string report = dir.PathOf("calls.count");
  WrapperPrefix shim(Shim(c.syscall, c.on, failing, c.error, count != nullptr ? report : ""));
  const ToolRun run = RunTool(dir.Path(), {"-s"});
  if (count != nullptr) *count = std::atol(ReadFile(report).c_str());
  return run;
}

class SyscallFaultTest : public ::testing::TestWithParam<SyscallCase> {};

TEST_P(SyscallFaultTest, Run) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  const SyscallCase& c = GetParam();
  long failing = 1;
  if (c.which != Which::kFirst) {
    TempDir counting;
    long count = 0;
    const ToolRun clean = RunUnderShim(c, 0, counting, &count);
    ASSERT_EQ(clean.exitCode, 0) << clean.output << clean.errors;
    ASSERT_GE(count, 3) << "the large list must take several writes";
    failing = c.which == Which::kLast ? count : count / 2 + 1;
  }
  TempDir dir;
  const ToolRun run = RunUnderShim(c, failing, dir, nullptr);
  const std::string oldList = c.oldList ? (c.large ? kOldLarge : kOldSmall) : "";
  const std::string newList = !c.oldList ? kNewFromNothing : c.large ? kNewLarge : kNewSmall;
  const std::vector<std::string> temps = TempFilesIn(dir.Path());
  Report(c.label, run,
         ListWord(dir.Read("movra32.lst"), dir.Exists("movra32.lst"), oldList, newList), temps);

  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.output, Banner() + c.output);
  ExpectOnlyReasons(run);
  EXPECT_EQ(dir.Exists("movra32.lst"), c.listAfter != ListAfter::kNone);
  if (c.listAfter != ListAfter::kNone) {
    EXPECT_TRUE(dir.Read("movra32.lst") == (c.listAfter == ListAfter::kOld ? oldList : newList))
        << "the list afterwards must be the " << NameOf(c.listAfter) << " one, byte for byte";
  }
  if (c.tempLeft) {
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(dir.Read(temps[0]), newList);
  } else {
    EXPECT_EQ(temps, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyscallFaultTest, ::testing::ValuesIn(kSyscallCases),
                         [](const ::testing::TestParamInfo<SyscallCase>& param) {
                           return std::string(param.param.label);
                         });

// Without an old list the temporary file is kept, and it must hold a first part of the new list:
// the writing stops at the block that failed instead of going on with the next ones, which
// would leave a file that begins in the middle of the list.
TEST(SyscallFaultWritingTest, WritingStopsAtTheFirstFailedBlock) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  // A list from nothing of several blocks: one record per new file.
  const auto makeFiles = [](const TempDir& dir) {
    dir.Write("vestral.cfg", kSelfExcluding);
    for (int i = 0; i < 6000; ++i) {
      dir.Write("a-new-file-with-a-name-long-enough-" + std::to_string(10000 + i) + ".dat", "");
    }
  };
  TempDir whole;
  makeFiles(whole);
  {
    WrapperPrefix counting(Shim("write", "temp", 0, "ENOSPC"));
    ASSERT_EQ(RunTool(whole.Path(), {}).exitCode, 1);
  }
  const std::string newList = whole.Read("movra32.lst");
  ASSERT_GT(newList.size(), 4u * 64 * 1024);

  TempDir dir;
  makeFiles(dir);
  ToolRun run;
  {
    WrapperPrefix failing(Shim("write", "temp", 1, "ENOSPC"));
    run = RunTool(dir.Path(), {});
  }
  const std::vector<std::string> temps = TempFilesIn(dir.Path());
  EXPECT_EQ(run.exitCode, 5);
  ExpectOnlyReasons(run);
  EXPECT_TRUE(run.output.size() >= kWriteError.size() &&
              run.output.substr(run.output.size() - kWriteError.size()) == kWriteError)
      << run.output.substr(run.output.size() > 200 ? run.output.size() - 200 : 0);
  EXPECT_FALSE(dir.Exists("movra32.lst"));
  ASSERT_EQ(temps.size(), 1u);
  const std::string kept = dir.Read(temps[0]);
  std::printf(
      "| FirstWriteEnospcWithoutOldList (a new list of %zu bytes) | %s | %d | none | %s "
      "of %zu bytes%s |\n",
      newList.size(), "... / ERROR! Error writing listfile movra32.lst !", run.exitCode,
      temps[0].c_str(), kept.size(),
      newList.compare(0, kept.size(), kept) == 0 ? ", a first part of the list"
                                                 : ", not the list's beginning");
  EXPECT_LT(kept.size(), newList.size());
  EXPECT_TRUE(newList.compare(0, kept.size(), kept) == 0)
      << "the temporary file must hold a first part of the list, not pieces of it";
}

// A failed fchmod leaves the new list at 0600, narrower than the old list's 0640: never wider.
TEST(SyscallFaultPermissionTest, FailedFchmodNeverWidensTheList) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", kOldSmall);
  ASSERT_EQ(chmod(dir.PathOf("movra32.lst").c_str(), 0640), 0);
  ToolRun run;
  {
    WrapperPrefix shim(Shim("fchmod", "temp", 1, "EIO"));
    run = RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(), {0, ""});
  }
  struct stat status;
  ASSERT_EQ(stat(dir.PathOf("movra32.lst").c_str(), &status), 0);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  Report("FchmodEio", run, std::string("new, mode ") + mode, TempFilesIn(dir.Path()));
  EXPECT_EQ(dir.Read("movra32.lst"), kNewSmall);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A file shortened under its view, where even the zeros that replace its lost pages cannot be
// mapped: the file cannot be read, and the run ends with that message and the refresh phase's
// code, not by SIGBUS. One thread, so that the file is read through views.
TEST(SyscallFaultViewTest, AViewThatCannotBeMendedIsAReadError) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("big.dat", std::string(std::size_t{40} << 20, 'b'));
  dir.Write("movra32.lst", Framed("+big.dat, 00000000\r\n"));
  ToolRun run;
  {
    WrapperPrefix shim("env VESTRAL_THREADS=1 " + Shim("mmap", "shortened", 1, "ENOMEM"));
    run = RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(),
                      {4, "ERROR! Error reading file .\\big.dat !\n"});
  }
  Report("ViewCannotBeMended", run,
         ListWord(dir.Read("movra32.lst"), true, Framed("+big.dat, 00000000\r\n"), ""),
         TempFilesIn(dir.Path()));
}

// A read that fails: the message, then the system's own word for it on standard error.
TEST(SyscallFaultReadTest, AFailedReadIsFollowedByTheSystemsReason) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", kFramed);
  WrapperPrefix shim(Shim("pread", "any", 1, "EIO"));
  const ToolRun run = RunTool(dir.Path(), {"-s"});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.output, Banner() + "ERROR! Error reading file .\\a.txt !\n");
  EXPECT_EQ(run.errors, "vestral: cannot read .\\a.txt: Input/output error\n");
  EXPECT_EQ(dir.Read("movra32.lst"), kFramed);
}

// What standard error's terminal received in the first `watch` of a run of `words`, standard
// output going to /dev/null; the run is ended then.
std::string TerminalOfARun(const std::vector<std::string>& words, const std::string& workDir,
                           std::chrono::milliseconds watch) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
  const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = StartProgram(words, workDir, nothing, slave);
  close(nothing);
  close(slave);
  std::string bytes;
  const auto until = std::chrono::steady_clock::now() + watch;
  while (std::chrono::steady_clock::now() < until) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  return bytes;
}

// Files on a slow share (every read takes 25 ms longer): within its first two seconds and a
// half, the line tells the share done and the time left, read by one thread and by four.
TEST(SyscallFaultSlowReadTest, TheLineSoonTellsTheShareDoneAndTheTimeLeft) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  std::string list;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "slow" + std::to_string(1000 + i) + ".dat";
    dir.Write(name, std::string(64 * 1024, 's'));
    list += "+" + name + ", 00000000\r\n";
  }
  dir.Write("movra32.lst", Framed(list));
  // One drawing of the line, from its `\r` to the next, with the total, a share and a time left.
  const auto told = [](const std::string& terminal) {
    std::istringstream drawings(terminal);
    for (std::string text; std::getline(drawings, text, '\r');) {
      if (text.rfind("Listed files: ", 0) == 0 && text.find(" of 400, ") != std::string::npos &&
          text.find(" of 25.0 MiB, ") != std::string::npos &&
          text.find("%, ") != std::string::npos && text.find("/s, ") != std::string::npos &&
          text.find(" left") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> words;
    std::istringstream split(Shim("pread", "any", 0, "EIO"));
    for (std::string word; split >> word;) words.push_back(word);
    words.push_back("VESTRAL_FAULT_DELAY_MS=25");
    words.push_back(std::string("VESTRAL_THREADS=") + threads);
    words.push_back(ToolCommand().back());
    const std::string terminal = TerminalOfARun(words, dir.Path(), std::chrono::milliseconds(2500));
    EXPECT_TRUE(told(terminal)) << terminal.substr(0, 600);
  }
}

// ---------------------------------------------------------------------------------------------
// Signals that used to end a run without a word.

// A file-size limit below the list's size: the write fails with EFBIG and takes the path of a
// failed write, instead of SIGXFSZ ending the run before even the banner is out.
TEST(SignalFaultTest, FileSizeLimitIsAWriteError) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "RLIMIT_FSIZE is a POSIX limit";
  if (!HavePrlimit()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", kOldLarge);
  ToolRun run;
  {
    WrapperPrefix limit("prlimit --fsize=20000");
    run = RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(), {5, kWriteError});
  }
  Report("RlimitFsize", run, ListWord(dir.Read("movra32.lst"), true, kOldLarge, kNewLarge),
         TempFilesIn(dir.Path()));
}

// The tool's standard output is a pipe whose reader is gone (`vestral | head -1`), with more
// messages than a stream buffer holds: the messages are lost, the list is written all the same,
// and the run ends with the code it would have had.
TEST(SignalFaultTest, ClosedOutputDoesNotKeepTheListFromBeingWritten) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "SIGPIPE is a POSIX signal";
  TempDir dir;
  std::string oldRecords;
  std::string newRecords;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(1000 + i) + ".txt";
    dir.Write(name, "abc");
    oldRecords += "+" + name + ", 00000000\r\n";
    newRecords += "+" + name + ", 352441c2\r\n";
  }
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("movra32.lst", Framed(oldRecords));

  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  // Made before the fork, which may come while another thread holds the allocator's lock.
  std::vector<std::string> words = ToolCommand();
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // What a shell gives the programs of a pipeline, whatever this test process ignores.
    signal(SIGPIPE, SIG_DFL);
    dup2(output[1], 1);
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status),
                    WIFEXITED(status) ? "" : "(killed)", ""};
  const std::vector<std::string> temps = TempFilesIn(dir.Path());
  Report("ClosedStdout", run,
         ListWord(dir.Read("movra32.lst"), true, Framed(oldRecords), Framed(newRecords)), temps);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(dir.Read("movra32.lst"), Framed(newRecords));
  EXPECT_EQ(temps, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// A list in a folder on another file system: the temporary file is made beside it, so the rename
// never crosses file systems, and nothing is left in either folder.

TEST(ListFolderTest, ListOnAnotherFileSystem) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "a tmpfs mount is a Linux fixture";
  struct Case {
    const char* label;
    bool oldList;
    int exitCode;
    std::string output;
  };
  const Case cases[] = {
      {"TmpfsListWithoutOldList", false, 1,
       "WARNING! Listfile .\\sub/movra32.lst is not found!\n"
       "WARNING! New file a.txt is added to listfile! \n"},
      {"TmpfsListWithOldList", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const SmallFileSystem sub(dir.PathOf("sub"), "1m");
    if (!sub.mounted) {
      GTEST_SKIP() << "no tmpfs can be mounted here (" << sub.error
                   << "): a list on another file system is not tested";
    }
    dir.Write("vestral.cfg", kSelfExcluding);
    dir.Write("a.txt", "abc");
    if (c.oldList) dir.Write("sub/movra32.lst", kOldSmall);
    const ToolRun run = RunTool(dir.Path(), {"-l", "sub/movra32.lst", "-s"});
    const std::vector<std::string> temps = TempFilesIn(dir.Path());
    const std::string newList = c.oldList ? kNewSmall : kNewFromNothing;
    Report(c.label, run,
           ListWord(dir.Read("sub/movra32.lst"), dir.Exists("sub/movra32.lst"), kOldSmall, newList),
           temps);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, Banner() + c.output);
    ExpectOnlyReasons(run);
    EXPECT_EQ(dir.Read("sub/movra32.lst"), newList);
    EXPECT_EQ(temps, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vestral::testing
