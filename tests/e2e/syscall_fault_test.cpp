// syscall_fault_test.cpp - the writer's failure paths end to end: a system call of the tool
// failed on purpose (through the fault shim), a file-size limit, a closed output, a list on
// another file system. Each case checks the exit code, the message, the list afterwards and the
// temporary files left in the directory and the list's folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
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
#include "tests/support/fuse_image.h"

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

// The new list must have the old list's mode, or it does not take its place: a failed fchmod
// leaves the temporary file at 0600, which a web server serving a 0644 list could no longer read.
// The old list stays whole, and no temporary file is left. Without an old list a new list that
// cannot be given the usual mode is made all the same, as on FAT, where every file has the mount's.
TEST(SyscallFaultPermissionTest, AListThatCannotGetTheOldListsModeDoesNotReplaceIt) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  for (const bool oldList : {true, false}) {
    SCOPED_TRACE(oldList ? "old list of 0640" : "no old list");
    TempDir dir;
    dir.Write("vestral.cfg", kSelfExcluding);
    dir.Write("a.txt", "abc");
    if (oldList) {
      dir.Write("movra32.lst", kOldSmall);
      ASSERT_EQ(chmod(dir.PathOf("movra32.lst").c_str(), 0640), 0);
    }
    ToolRun run;
    {
      WrapperPrefix shim(Shim("fchmod", "temp", 1, "EIO"));
      run = RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(),
                        oldList ? Expectation{5, kWriteError} : Expectation{1, kNoListNewFile});
    }
    struct stat status;
    ASSERT_EQ(stat(dir.PathOf("movra32.lst").c_str(), &status), 0);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    Report(
        oldList ? "FchmodEio" : "FchmodEioWithoutOldList", run,
        ListWord(dir.Read("movra32.lst"), true, kOldSmall, oldList ? kNewSmall : kNewFromNothing) +
            ", mode " + mode,
        TempFilesIn(dir.Path()));
    EXPECT_EQ(dir.Read("movra32.lst"), oldList ? kOldSmall : kNewFromNothing);
    EXPECT_EQ(status.st_mode & 07777, oldList ? 0640u : 0600u);
  }
}

// As root, a new list that cannot be given the old list's owner and group does not take its
// place either.
TEST(SyscallFaultPermissionTest, AsRootAListThatCannotGetTheOldListsOwnerDoesNotReplaceIt) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", kOldSmall);
  ASSERT_EQ(chown(dir.PathOf("movra32.lst").c_str(), 12345, 23456), 0);
  ToolRun run;
  {
    WrapperPrefix shim(Shim("fchown", "temp", 1, "EIO"));
    run = RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(), {5, kWriteError});
  }
  Report("FchownEio", run, ListWord(dir.Read("movra32.lst"), true, kOldSmall, kNewSmall),
         TempFilesIn(dir.Path()));
  struct stat status;
  ASSERT_EQ(stat(dir.PathOf("movra32.lst").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 12345u);
}

// A listed name found only as a folded twin ("readme.txt" for "Readme.TXT"), looked for while the
// process has no descriptor left to read the folder with, is no missing file: the file is a read
// error with the system's reason, not "not found". With one thread the opens relative to the
// folder are the configuration, the list, the exact name and then the folder itself, for the twin.
TEST(SyscallFaultDescriptorTest, ATwinLookedForWithoutADescriptorIsNoMissingFile) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  const std::string list = "+readme.txt, 352441c2\r\n";
  for (const long failing : {0L, 4L}) {
    SCOPED_TRACE(failing == 0 ? "no fault" : "no descriptor for the folder's reading");
    TempDir dir;
    dir.Write("vestral.cfg", "[e]\r\nvestral.cfg\r\nmovra32.lst\r\n");
    dir.Write("Readme.TXT", "abc");
    dir.Write("movra32.lst", list);
    ToolRun run;
    {
      WrapperPrefix shim(
          ShimWith("VESTRAL_THREADS=1 VESTRAL_FAULT_SYSCALL=openat "
                   "VESTRAL_FAULT_ON=folder VESTRAL_FAULT_ERRNO=EMFILE "
                   "VESTRAL_FAULT_CALL=" +
                   std::to_string(failing)));
      run = RunTool(dir.Path(), {});
    }
    EXPECT_EQ(run.exitCode, failing == 0 ? 0 : 4);
    EXPECT_EQ(run.output,
              Banner() + (failing == 0 ? "INFO: CRC is not changed for file readme.txt \n"
                                       : "ERROR! Error reading file .\\readme.txt !\n"));
    ExpectOnlyReasons(run);
    EXPECT_EQ(run.errors.find("Too many open files") != std::string::npos, failing != 0);
    EXPECT_EQ(dir.Read("movra32.lst"), list);
    EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------------------------
// Killed runs: what the next run makes of what they left.

// The calls of the main thread from the temporary file's creation to the end of a run that is
// never killed, in a folder made by `prepare`: the points to kill a run at. -1 when the run did
// not end with `exitCode`.
template <typename Prepare>
long KillPoints(const Prepare& prepare, const std::string& settings,
                const std::vector<std::string>& args, int exitCode) {
  TempDir counting;
  prepare(counting);
  const std::string report = counting.PathOf("calls.count");
  WrapperPrefix shim(
      ShimWith(settings + "VESTRAL_FAULT_KILL=1000000 VESTRAL_FAULT_REPORT=" + report));
  const int code = RunTool(counting.Path(), args).exitCode;
  EXPECT_EQ(code, exitCode);
  return code == exitCode ? std::atol(ReadFile(report).c_str()) : -1;
}

// The run before each system call of its main thread from the creation of its temporary file to
// its end: after each kill the next run makes the list of a run that was never killed, and
// nothing else is left in the folder. With and without an old list, with the file unnamed until
// the rename (O_TMPFILE) and named from its creation (where O_TMPFILE is refused). Prints the
// table of kill points: the points tried, the runs that left a temporary file, and the next runs
// that listed one.
TEST(KilledRunTest, TheNextRunListsNothingOfAKilledRunAndLeavesNothing) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  struct Case {
    const char* label;
    bool oldList;
    bool noTmpfile;
  };
  const Case cases[] = {{"old list, unnamed file", true, false},
                        {"no list, unnamed file", false, false},
                        {"old list, named file", true, true},
                        {"no list, named file", false, true}};
  const std::vector<std::string> listed = {"a.txt", "movra32.lst", "vestral.cfg"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto prepare = [&c](const TempDir& dir) {
      dir.Write("vestral.cfg", kSelfExcluding);
      dir.Write("a.txt", "abc");
      if (c.oldList) dir.Write("movra32.lst", kOldSmall);
    };
    const std::string settings = c.noTmpfile ? "VESTRAL_FAULT_NO_TMPFILE=1 " : "";
    const std::string newList = c.oldList ? kNewSmall : kNewFromNothing;
    const long count = KillPoints(prepare, settings, {"-s"}, c.oldList ? 0 : 1);
    ASSERT_GT(count, 3);
    int killed = 0;
    int leftBehind = 0;
    int listedAgain = 0;
    for (long point = 1; point <= count; ++point) {
      SCOPED_TRACE(point);
      TempDir dir;
      prepare(dir);
      ToolRun run;
      {
        WrapperPrefix shim(ShimWith(settings + "VESTRAL_FAULT_KILL=" + std::to_string(point)));
        run = RunTool(dir.Path(), {"-s"});
      }
      if (run.exitCode < 0 || run.exitCode > 5) ++killed;
      if (!TempFilesIn(dir.Path()).empty()) ++leftBehind;
      const ToolRun again = RunTool(dir.Path(), {"-s"});
      if (again.output.find("New file tmp") != std::string::npos) ++listedAgain;
      EXPECT_LE(again.exitCode, 1) << again.output;
      EXPECT_TRUE(dir.Read("movra32.lst") == newList) << again.output;
      EXPECT_EQ(dir.List(), listed);
    }
    std::printf("| %s | %ld points | %d killed | %d left a temporary file | %d listed one |\n",
                c.label, count, killed, leftBehind, listedAgain);
    EXPECT_EQ(killed, count);
    EXPECT_EQ(listedAgain, 0);
  }
}

// A live run's temporary file is never taken for a leftover. A run is stopped before each system
// call from its temporary file's creation to its rename; meanwhile another run, on another
// directory whose list lies in the same folder (the two take no turns with each other), cleans
// that folder: whatever file of the stopped run it finds locked stays, and one it finds before
// the lock (named from its creation) may go, for the stopped run then makes another. Continued,
// the stopped run makes its list, and nothing is left.
TEST(KilledRunTest, ALiveRunsTemporaryFileIsNeverRemoved) {
  std::string why;
  if (!CanInjectFaults(why)) GTEST_SKIP() << why;
  for (const bool noTmpfile : {false, true}) {
    SCOPED_TRACE(noTmpfile ? "named file" : "unnamed file");
    const auto prepare = [](const TempDir& dir) {
      dir.Write("vestral.cfg", kSelfExcluding);
      dir.Write("a.txt", "abc");
      dir.Write("other/vestral.cfg", kSelfExcluding);
      dir.Write("other/b.txt", "abc");
      dir.MakeDirectory("lists");
    };
    const std::string settings = noTmpfile ? "VESTRAL_FAULT_NO_TMPFILE=1 " : "";
    const std::vector<std::string> first = {"-l", "lists/a.lst", "-s"};
    const std::vector<std::string> second = {"-d", "other", "-l", "../lists/b.lst", "-s"};
    const long count = KillPoints(prepare, settings, first, 1);
    ASSERT_GT(count, 0);
    int heldSeen = 0;
    for (long point = 1; point < count; ++point) {
      SCOPED_TRACE(point);
      TempDir dir;
      prepare(dir);
      std::vector<std::string> command = ToolCommand();
      std::vector<std::string> words;
      std::istringstream shim(
          ShimWith(settings + "VESTRAL_FAULT_STOP=1 VESTRAL_FAULT_KILL=" + std::to_string(point)));
      for (std::string word; shim >> word;) words.push_back(word);
      words.insert(words.end(), command.begin(), command.end());
      words.insert(words.end(), first.begin(), first.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        if (chdir(dir.Path().c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status));
      // The stopped run's files that it holds: this test cannot lock them either.
      std::vector<std::string> held;
      for (const std::string& name : TempFilesIn(dir.PathOf("lists"))) {
        const int fd = open(dir.PathOf("lists/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) held.push_back(name);
        if (fd >= 0) close(fd);
      }
      if (!held.empty()) ++heldSeen;
      const ToolRun other = RunTool(dir.Path(), second);
      EXPECT_EQ(other.exitCode, 1) << other.output;
      for (const std::string& name : held) EXPECT_TRUE(dir.Exists("lists/" + name)) << name;
      kill(pid, SIGCONT);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_EQ(dir.Read("lists/a.lst"), kNewFromNothing);
      EXPECT_EQ(dir.Read("lists/b.lst"), "+b.txt, 352441c2\r\n");
      EXPECT_EQ(dir.List("lists"), (std::vector<std::string>{"a.lst", "b.lst"}));
    }
    std::printf("| %s | stopped at %ld points | a held temporary file at %d |\n",
                noTmpfile ? "named file" : "unnamed file", count - 1, heldSeen);
    // Unnamed until it is linked under the list's own name, the file is never seen at all.
    if (noTmpfile) {
      EXPECT_GT(heldSeen, 0);
    }
  }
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

// A USB stick's file systems through FUSE: neither a no-replace rename (EINVAL) nor hard links
// (EPERM), nor O_TMPFILE, nor permissions. A folder without a list gets one, and the next run
// finds it whole; a list there is replaced as anywhere. Nothing is left on the stick.
class UsbStickTest : public ::testing::TestWithParam<FuseImage::Kind> {};

TEST_P(UsbStickTest, AFolderWithoutAListGetsOne) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE mounts are a Linux fixture";
  FuseImage image(GetParam());
  if (!image.Mounted()) GTEST_SKIP() << "no image mounted: " << image.WhyNot();
  const std::string dir = image.Path();
  const auto write = [&dir](const std::string& name, const std::string& bytes) {
    std::FILE* file = std::fopen((dir + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    ASSERT_EQ(std::fclose(file), 0);
  };
  write("vestral.cfg", kSelfExcluding);
  write("a.txt", "abc");
  const struct {
    const char* label;
    int exitCode;
    std::string output;
  } runs[] = {{"no list", 1, kNoListNewFile},
              {"its own list", 0, ""},
              {"a list with a stale checksum", 0, ""}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.label);
    if (r.exitCode == 0 && std::string(r.label) != "its own list") {
      write("movra32.lst", "+a.txt, 00000000\r\n");
    }
    const ToolRun run = RunTool(dir, {"-s"});
    Report(std::string("UsbStick ") + r.label, run,
           ListWord(ReadFile(dir + "movra32.lst"), fs::exists(dir + "movra32.lst"),
                    "+a.txt, 00000000\r\n", kNewFromNothing),
           TempFilesIn(dir));
    EXPECT_EQ(run.exitCode, r.exitCode);
    EXPECT_EQ(run.output, Banner() + r.output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFile(dir + "movra32.lst"), kNewFromNothing);
    EXPECT_EQ(TempFilesIn(dir), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UsbStickTest,
                         ::testing::Values(FuseImage::Kind::kFat, FuseImage::Kind::kExfat),
                         [](const ::testing::TestParamInfo<FuseImage::Kind>& param) {
                           return param.param == FuseImage::Kind::kFat ? "Fat" : "Exfat";
                         });

}  // namespace
}  // namespace vestral::testing
