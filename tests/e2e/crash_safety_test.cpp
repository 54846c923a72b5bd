// crash_safety_test.cpp - kills the tool at many moments of a large run: under the list's name
// there is always the whole old list or the whole new one, never anything in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/e2e_harness.h"
#include "tests/support/fault_support.h"

namespace vestral::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kRecords = 50000;
constexpr int kNewFiles = 100;  // not listed yet: added at the end of the new list
constexpr int kKills = 120;

// Files listed with a stale CRC, so that every one of their lines changes; the other records
// are deletion records of files long gone. An emulator opens files a hundred times slower.
int ListedFiles() { return TestingWindowsBuild() ? 500 : 10000; }

// Starts the tool in `dir` without waiting for it; its output goes nowhere.
pid_t StartTool(const std::string& dir, const std::vector<std::string>& command) {
  // Everything the child needs is made before the fork: other threads may hold locks.
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Watches the directory for the two steps of the writer: its temporary file appears, and then
// takes the list's name.
class WriterWatch {
 public:
  explicit WriterWatch(const std::string& dir) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0) inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~WriterWatch() {
    if (fd >= 0) close(fd);
  }
  WriterWatch(const WriterWatch&) = delete;
  WriterWatch& operator=(const WriterWatch&) = delete;

  struct Seen {
    std::vector<std::string> temps;  // the temporary files made
    bool replaced = false;
  };
  // Takes the events that have arrived, waiting up to `waitMs` for the first.
  void Collect(Seen& seen, int waitMs = 0) const {
    if (fd < 0) return;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, waitMs) <= 0) return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_CREATE) != 0 && name.rfind("tmp", 0) == 0) {
          seen.temps.push_back(name);
        }
        if ((event->mask & IN_MOVED_TO) != 0 && name == "movra32.lst") seen.replaced = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd = -1;
};

// Where Linux makes the temporary file unnamed (O_TMPFILE) it shows only just before the rename,
// too late for a test that acts on it; the fault shim refuses O_TMPFILE, as a file system without
// it does, so that the file is named from its creation. Windows names it from the start. False,
// with the reason, where neither holds.
bool NamedTemporaryFile(std::string& why) { return TestingWindowsBuild() || CanInjectFaults(why); }
std::string NamedTemporaryFileWrapper() {
  std::string why;
  return TestingWindowsBuild() || !CanInjectFaults(why) ? ""
                                                        : ShimWith("VESTRAL_FAULT_NO_TMPFILE=1");
}

std::string Name(const char* prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%05d.dat", prefix, i);
  return name;
}

struct KillStats {
  double duration = 0;  // of a whole run
  double tempAt = 0;    // when its temporary file appears
  int kills = 0;
  int whileWriting = 0;  // kills between the temporary file and the replacement
  int completed = 0;     // runs that ended before their kill
  int oldSeen = 0;
  int newSeen = 0;
  int leftoversLeft = 0;  // kills while writing, each followed by a run that must clean up
};

// A large run in `dir`: its configuration, files and new files, and the list it starts from.
std::string MakeLargeRun(const TempDir& dir) {
  dir.Write("vestral.cfg", "[e]\r\nvestral.cfg\r\n");
  std::string oldList = "[MovraUpdateList]\r\n; files of the update\r\n[001]\r\n";
  const int listedFiles = ListedFiles();
  for (int i = 0; i < listedFiles; ++i) {
    const std::string name = Name("f", i);
    dir.Write(name, std::string(static_cast<std::size_t>(1 + i % 97), static_cast<char>(i)));
    oldList += "+" + name + ", 00000000\r\n";
  }
  for (int i = listedFiles; i < kRecords; ++i) oldList += "-" + Name("gone", i) + ",\r\n";
  oldList += "[MovraUpdateListEnd]\r\n";
  for (int i = 0; i < kNewFiles; ++i) dir.Write(Name("new", i), "new");
  return oldList;
}

// Starts the tool on `oldList` and, as soon as its temporary file appears, calls `act` with the
// file's name; returns the tool's wait status, and in `temp` that name (empty when none showed
// before the tool ended).
int RunUntilTheTemporaryFile(const TempDir& dir, const WriterWatch& watch,
                             const std::string& oldList,
                             const std::function<void(pid_t, const std::string&)>& act,
                             std::string& temp) {
  dir.Write("movra32.lst", oldList);
  WriterWatch::Seen seen;
  watch.Collect(seen);
  seen = {};
  temp.clear();
  const pid_t pid = StartTool(dir.Path(), ToolCommand());
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    watch.Collect(seen, 1);
    if (!seen.temps.empty() && !seen.replaced) {
      temp = seen.temps.front();
      act(pid, temp);
      waitpid(pid, &status, 0);
      break;
    }
  }
  return status;
}

// One directory, its reference run, and kills until `killsWanted` runs died of them.
void KillRuns(int killsWanted, KillStats& stats) {
  TempDir dir;
  const std::string oldList = MakeLargeRun(dir);

  // The complete new list, and a check that it is one: the next run leaves it as it is.
  dir.Write("movra32.lst", oldList);
  const ToolRun reference = RunTool(dir.Path(), {"-s"});
  ASSERT_EQ(reference.exitCode, 1) << reference.output;
  const std::string newList = dir.Read("movra32.lst");
  ASSERT_NE(newList, oldList);
  ASSERT_EQ(RunTool(dir.Path(), {"-s"}).exitCode, 0);
  ASSERT_TRUE(dir.Read("movra32.lst") == newList);

  const std::vector<std::string> command = ToolCommand();
  const WriterWatch watch(dir.Path());
  // How long a run takes, and when its temporary file appears: the middle of three runs.
  std::vector<double> durations;
  std::vector<double> tempTimes;
  for (int i = 0; i < 3; ++i) {
    dir.Write("movra32.lst", oldList);
    WriterWatch::Seen seen;
    watch.Collect(seen);
    seen = {};
    const Clock::time_point start = Clock::now();
    const pid_t pid = StartTool(dir.Path(), command);
    int status = 0;
    bool tempSeen = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      watch.Collect(seen, 1);
      if (!seen.temps.empty() && !tempSeen) {
        tempSeen = true;
        tempTimes.push_back(Seconds(Clock::now() - start).count());
      }
    }
    durations.push_back(Seconds(Clock::now() - start).count());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    ASSERT_TRUE(dir.Read("movra32.lst") == newList);
  }
  std::sort(durations.begin(), durations.end());
  std::sort(tempTimes.begin(), tempTimes.end());
  stats.duration = durations[1];
  stats.tempAt = tempTimes.empty() ? 0.9 * stats.duration : tempTimes[tempTimes.size() / 2];

  // Two of five kills before the list is written, three from shortly before the temporary file
  // appears to the end of the run; a golden-ratio sequence spreads the moments of each kind.
  const double windowStart = std::max(0.0, stats.tempAt - 0.05 * stats.duration);
  for (int attempt = 0; stats.kills < killsWanted && attempt < 4 * killsWanted; ++attempt) {
    const double spread = std::fmod(attempt * 0.6180339887, 1.0);
    const double delay = attempt % 5 < 2 ? spread * windowStart
                                         : windowStart + spread * (stats.duration - windowStart);
    dir.Write("movra32.lst", oldList);
    WriterWatch::Seen seen;
    watch.Collect(seen);
    seen = {};

    const pid_t pid = StartTool(dir.Path(), command);
    int status = 0;
    bool ended = false;
    if (attempt % 10 == 9) {
      // One kill in ten the moment the temporary file appears, however the machine's load moves
      // the timings above: some kills always fall while the list is written.
      while (!(ended = waitpid(pid, &status, WNOHANG) == pid)) {
        watch.Collect(seen, 1);
        if (!seen.temps.empty()) break;
      }
    } else {
      std::this_thread::sleep_for(Seconds(delay));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    watch.Collect(seen);
    // What a killed run left stays: the next run must neither list it nor leave it.
    bool whileWriting = false;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++stats.kills;
      whileWriting = !seen.temps.empty() && !seen.replaced;
      if (whileWriting) ++stats.whileWriting;
    } else {
      ++stats.completed;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    }

    const std::string list = dir.Read("movra32.lst");
    if (list == oldList) {
      ++stats.oldSeen;
    } else if (list == newList) {
      ++stats.newSeen;
    } else {
      ADD_FAILURE() << "after a kill at " << delay << " s the list holds " << list.size()
                    << " bytes: neither the old list (" << oldList.size() << ") nor the new one ("
                    << newList.size() << ")";
      return;
    }
    // Killed while its temporary file existed: the next run removes that file, once no live run
    // holds it, and makes the list of a run that was never killed.
    if (whileWriting) {
      ++stats.leftoversLeft;
      const ToolRun again = RunTool(dir.Path(), {"-s"});
      EXPECT_EQ(again.exitCode, list == newList ? 0 : 1) << again.output;
      EXPECT_TRUE(dir.Read("movra32.lst") == newList) << "after the kill at " << delay << " s";
      EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
    }
  }
}

// Directories of their own, killed side by side, to keep the test short. Where this test itself
// runs under qemu's user mode, one after the other: there a child forked while other threads of
// the test ran once hung before it started the tool, and the test with it.
#ifdef VESTRAL_TEST_RUNS_EMULATED
constexpr int kWorkers = 1;
#else
constexpr int kWorkers = 4;
#endif

TEST(CrashSafetyTest, KilledAtAnyMomentTheListIsWholeOldOrWholeNew) {
  std::string why;
  const bool named = NamedTemporaryFile(why);
  const WrapperPrefix wrapper(NamedTemporaryFileWrapper());
  KillStats stats[kWorkers];
  std::vector<std::thread> workers;
  for (KillStats& s : stats) workers.emplace_back([&s] { KillRuns(kKills / kWorkers, s); });
  for (std::thread& worker : workers) worker.join();

  KillStats total;
  for (const KillStats& s : stats) {
    std::printf("run of %.3f s, temporary file at %.3f s\n", s.duration, s.tempAt);
    total.kills += s.kills;
    total.whileWriting += s.whileWriting;
    total.completed += s.completed;
    total.oldSeen += s.oldSeen;
    total.newSeen += s.newSeen;
  }
  std::printf(
      "%d kills (%d while the list was written), %d runs completed before their kill; "
      "afterwards the old list %d times, the new list %d times\n",
      total.kills, total.whileWriting, total.completed, total.oldSeen, total.newSeen);
  RecordProperty("kills", total.kills);
  RecordProperty("kills_while_writing", total.whileWriting);
  EXPECT_GE(total.kills, 100);
  if (named) {
    EXPECT_GT(total.whileWriting, 0)
        << "no kill fell between the temporary file and the replacement";
  } else {
    std::printf("the temporary file is unnamed until the rename here, and %s\n", why.c_str());
  }
}

// An interrupt the tool can catch, arriving while its temporary file exists, removes that file
// before the tool ends as the interrupt ends it; the list is the whole old one or the new one.
TEST(CrashSafetyTest, InterruptedWhileWritingItLeavesNoTemporaryFile) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "POSIX signals";
  std::string why;
  if (!NamedTemporaryFile(why)) GTEST_SKIP() << "an unnamed temporary file is not seen: " << why;
  const WrapperPrefix wrapper(NamedTemporaryFileWrapper());
  TempDir dir;
  const std::string oldList = MakeLargeRun(dir);
  const WriterWatch watch(dir.Path());
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    int interrupted = 0;
    for (int attempt = 0; attempt < 20 && interrupted < 3; ++attempt) {
      std::string temp;
      const int status = RunUntilTheTemporaryFile(
          dir, watch, oldList, [signal](pid_t pid, const std::string&) { kill(pid, signal); },
          temp);
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal);
        ++interrupted;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);  // done before the signal
      }
      EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{}) << "attempt " << attempt;
      const std::string list = dir.Read("movra32.lst");
      EXPECT_TRUE(list == oldList || (!WIFSIGNALED(status) && list.size() > oldList.size()));
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted while its temporary file existed";
  }
}

// The temporary file swapped for a link to another file of the user's as soon as it appears:
// that file is never written, and the link never becomes the list.
TEST(CrashSafetyTest, ATemporaryFileSwappedForALinkIsNeverWrittenThrough) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "symbolic links are a POSIX fixture";
  std::string why;
  if (!NamedTemporaryFile(why)) GTEST_SKIP() << "an unnamed temporary file is not seen: " << why;
  const WrapperPrefix wrapper(NamedTemporaryFileWrapper());
  TempDir dir;
  TempDir elsewhere;
  elsewhere.Write("victim", "mine");
  const std::string victim = elsewhere.PathOf("victim");
  const std::string oldList = MakeLargeRun(dir);
  const WriterWatch watch(dir.Path());
  int swapped = 0;
  for (int attempt = 0; attempt < 20 && swapped < 3; ++attempt) {
    std::string temp;
    const int status = RunUntilTheTemporaryFile(
        dir, watch, oldList,
        [&](pid_t, const std::string& name) {
          if (unlink(dir.PathOf(name).c_str()) == 0) {
            std::filesystem::create_symlink(victim, dir.PathOf(name));
          }
        },
        temp);
    ASSERT_TRUE(WIFEXITED(status));
    // Refused at the replacement: the old list stays; or done before the swap.
    if (WEXITSTATUS(status) == 5) ++swapped;
    EXPECT_EQ(elsewhere.Read("victim"), "mine") << "attempt " << attempt;
    EXPECT_FALSE(std::filesystem::is_symlink(dir.PathOf("movra32.lst")));
    const std::string list = dir.Read("movra32.lst");
    EXPECT_TRUE(WEXITSTATUS(status) == 5 ? list == oldList : list.size() > oldList.size());
    std::error_code error;
    if (!temp.empty()) std::filesystem::remove(dir.PathOf(temp), error);
  }
  EXPECT_GT(swapped, 0) << "no swap came before the replacement";
}

}  // namespace
}  // namespace vestral::testing
