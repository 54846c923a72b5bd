// progress_test.cpp - the progress line end to end: drawn on a terminal on standard error while a
// run works, erased by its end, and nothing on standard error that is no terminal; standard
// output the same bytes either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/fake_terminal.h"

namespace vestral::testing {
namespace {

// Listed files with stale checksums: each gets an INFO line, far more of them than a pipe holds.
constexpr int kFiles = 4000;

const std::string kFramedEmpty = "[MovraUpdateList]\r\n[MovraUpdateListEnd]\r\n";

void MakeFolder(const TempDir& dir) {
  std::string list;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.dat", i);
    dir.Write(name, name);
    list += std::string("+") + name + ", 00000000\r\n";
  }
  dir.Write("vestral.cfg", "[e]\r\nvestral.cfg\r\n");
  dir.Write("movra32.lst", Framed(list));
}

enum class ErrorTo { kPipe, kTerminal, kTerminalWithOutput };

struct HeldRun {
  int exitCode = -1;
  std::string output;  // as the tool wrote it; empty when it went to the terminal
  std::string errors;  // what the pipe or the terminal received
};

// Reads what is there; false once the other side is closed.
bool Drain(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
  return got > 0 || (got < 0 && errno == EINTR);
}

// Runs the tool in `dir` with `environment` added. Standard output goes into a pipe that is left
// unread for `hold`, so that the run, with more output than the pipe holds, is still working
// when its line is due; or, with kTerminalWithOutput, to the terminal of standard error, which
// is left unread as long. Standard error goes into a pipe or to a pseudo-terminal.
HeldRun RunHeld(const TempDir& dir, ErrorTo errorTo, std::chrono::milliseconds hold,
                const std::vector<std::string>& environment = {},
                const std::function<void(pid_t)>& whileHeld = nullptr) {
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int master = -1;
  int slave = -1;
  EXPECT_EQ(pipe(outPipe), 0);
  if (errorTo == ErrorTo::kPipe) {
    EXPECT_EQ(pipe(errPipe), 0);
  } else {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  // Everything the child needs is made before the fork, as the harness does: a child that
  // allocates may wait for a lock that another thread of the test held.
  std::vector<std::string> words = ToolCommand();
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = environment;
  for (char** e = environ; *e != nullptr; ++e) settings.emplace_back(*e);  // later ones lose
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const int in = open("/dev/null", O_RDONLY);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(errorTo == ErrorTo::kTerminalWithOutput ? slave : outPipe[1], 1);
    dup2(errorTo == ErrorTo::kPipe ? errPipe[1] : slave, 2);
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in);
  close(outPipe[1]);
  const int errorFd = errorTo == ErrorTo::kPipe ? errPipe[0] : master;
  if (errorTo == ErrorTo::kPipe) close(errPipe[1]);
  if (slave >= 0) close(slave);

  HeldRun run;
  const auto until = std::chrono::steady_clock::now() + hold;
  bool outputOpen = true;
  bool errorsOpen = true;
  bool looked = whileHeld == nullptr;
  while (outputOpen || errorsOpen) {
    const bool holding = std::chrono::steady_clock::now() < until;
    if (!looked && std::chrono::steady_clock::now() > until - hold / 4) {
      whileHeld(pid);
      looked = true;
    }
    // Standard error is read all along, except where it carries the held output too.
    const bool readErrors = errorsOpen && !(holding && errorTo == ErrorTo::kTerminalWithOutput);
    const bool readOutput = outputOpen && !holding;
    pollfd fds[2] = {{readOutput ? outPipe[0] : -1, POLLIN, 0},
                     {readErrors ? errorFd : -1, POLLIN, 0}};
    if (poll(fds, 2, 20) <= 0) continue;
    // A pseudo-terminal's master reads EIO once the last holder of the other side has gone.
    if (fds[0].revents != 0) outputOpen = Drain(outPipe[0], run.output);
    if (fds[1].revents != 0) errorsOpen = Drain(errorFd, run.errors);
  }
  close(outPipe[0]);
  close(errorFd);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

// Where two screens part, as the rows around it, so that a failure does not print both whole.
std::string FirstDifference(const std::string& screen, const std::string& wanted) {
  std::size_t at = 0;
  while (at < screen.size() && at < wanted.size() && screen[at] == wanted[at]) ++at;
  if (at == screen.size() && at == wanted.size()) return "";
  const std::size_t from = at > 80 ? at - 80 : 0;
  return "at byte " + std::to_string(at) + ": \"" + screen.substr(from, 160) + "\" where \"" +
         wanted.substr(from, 160) + "\" was wanted";
}

// The threads of process `pid` but its first, each with the signals it blocks; nothing where
// the system does not tell.
std::vector<std::pair<std::string, std::uint64_t>> OtherThreadsBlocking(pid_t pid) {
  std::vector<std::pair<std::string, std::uint64_t>> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) {
        threads.emplace_back(task.path().filename().string(),
                             std::stoull(line.substr(7), nullptr, 16));
      }
    }
  }
  return threads;
}

// How many times the line was drawn from its start.
int Draws(const std::string& errors) {
  int count = 0;
  for (std::size_t at = errors.find("\rListed files: "); at != std::string::npos;
       at = errors.find("\rListed files: ", at + 1)) {
    ++count;
  }
  return count;
}

class ProgressLineEndToEndTest : public ::testing::Test {
 protected:
  // The folder to run in, and beside it the same folder run without a terminal anywhere: the
  // bytes that every other run must match.
  void Prepare() {
    MakeFolder(reference);
    MakeFolder(dir);
    expected = RunHeld(reference, ErrorTo::kPipe, std::chrono::milliseconds(0));
    EXPECT_EQ(expected.exitCode, 0);
    EXPECT_EQ(expected.errors, "");
  }

  TempDir reference;
  TempDir dir;
  HeldRun expected;
};

TEST_F(ProgressLineEndToEndTest, DrawnOnTheTerminalOfStandardErrorAndErasedAtTheEnd) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "Wine makes no console of a pseudo-terminal";
  // With helpers the display's thread starts with the phase and draws while the pass waits for
  // standard output; without, it starts from the reading once the phase has lasted a second, and
  // so draws only after the wait, while the rest of the files are read.
  const struct {
    const char* threads;
    int draws;  // at least
  } kCases[] = {{"VESTRAL_THREADS=4", 2}, {"VESTRAL_THREADS=1", 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.threads);
    TempDir referenceFolder;
    TempDir folder;
    MakeFolder(referenceFolder);
    MakeFolder(folder);
    // The same run with standard output and standard error on files.
    const ToolRun unheld = RunTool(referenceFolder.Path(), {});
    EXPECT_EQ(unheld.errors, "");
    // While the line is drawn, its thread (and any other but the run's own) holds the signals
    // that end a run, so that they reach the thread whose handler acts on them.
    std::vector<std::pair<std::string, std::uint64_t>> threads;
    const HeldRun run =
        RunHeld(folder, ErrorTo::kTerminal, std::chrono::milliseconds(2500), {c.threads},
                [&](pid_t pid) { threads = OtherThreadsBlocking(pid); });
#if !defined(VESTRAL_TEST_RUNS_EMULATED)
    if (c.draws > 1 && std::filesystem::exists("/proc/self/task")) {
      EXPECT_FALSE(threads.empty());
    }
#endif
    constexpr std::uint64_t kRunEnding =
        (1u << (SIGHUP - 1)) | (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1));
    for (const auto& [task, blocked] : threads) {
      EXPECT_EQ(blocked & kRunEnding, kRunEnding) << "thread " << task;
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(FirstDifference(run.output, unheld.output), "");
    EXPECT_EQ(folder.Read("movra32.lst"), referenceFolder.Read("movra32.lst"));
    // Drawn again as the figures changed, in place, with nothing but `\r`, text and spaces; and
    // the terminal is left as it was: blank, the cursor at the start of its row.
    EXPECT_GE(Draws(run.errors), c.draws) << run.errors.substr(0, 400);
    EXPECT_NE(run.errors.find(" of " + std::to_string(kFiles) + ", "), std::string::npos);
    FakeTerminal terminal;
    terminal.Write(run.errors);
    EXPECT_EQ(terminal.Screen(), "|@0");
  }
}

TEST_F(ProgressLineEndToEndTest, OnTheTerminalOfStandardOutputTooTheScreenShowsTheMessagesAlone) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "Wine makes no console of a pseudo-terminal";
  Prepare();
  const HeldRun run = RunHeld(dir, ErrorTo::kTerminalWithOutput, std::chrono::milliseconds(1500));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(dir.Read("movra32.lst"), reference.Read("movra32.lst"));
  FakeTerminal terminal;
  terminal.Write(run.errors);
  FakeTerminal messagesAlone;
  messagesAlone.Write(expected.output);
  EXPECT_EQ(FirstDifference(terminal.Screen(), messagesAlone.Screen()), "");
  std::printf("the line was drawn %d times between the messages\n", Draws(run.errors));
}

TEST_F(ProgressLineEndToEndTest, NothingOnStandardErrorThatIsNoTerminal) {
  // A run that works past the line's first second, with standard error into a pipe: under Wine
  // that is no console either.
  Prepare();
  const HeldRun run = RunHeld(dir, ErrorTo::kPipe, std::chrono::milliseconds(1500));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(FirstDifference(run.output, expected.output), "");
  EXPECT_EQ(run.errors.substr(0, 400), "");
}

TEST_F(ProgressLineEndToEndTest, OffWithVestralProgressZero) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "Wine makes no console of a pseudo-terminal";
  Prepare();
  const HeldRun run =
      RunHeld(dir, ErrorTo::kTerminal, std::chrono::milliseconds(1500), {"VESTRAL_PROGRESS=0"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(FirstDifference(run.output, expected.output), "");
  EXPECT_EQ(run.errors.substr(0, 400), "");
}

// A run that waits for another run's turn on its folder says so on a terminal, and only there.
TEST(WaitingLineTest, ShownWhileTheTurnIsAnotherRunsAndErasedWhenItComes) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "Wine makes no console of a pseudo-terminal";
  const struct {
    const char* label;
    ErrorTo errorTo;
    std::vector<std::string> environment;
    bool shown;
  } kCases[] = {
      {"terminal", ErrorTo::kTerminal, {}, true},
      {"pipe", ErrorTo::kPipe, {}, false},
      {"terminal, VESTRAL_PROGRESS=0", ErrorTo::kTerminal, {"VESTRAL_PROGRESS=0"}, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("movra32.lst", kFramedEmpty);
    dir.Write("a.txt", "abc");
    // The other run: whoever holds the folder's lock has the turn. It lets go after 1.5 s.
    int other = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    const auto started = std::chrono::steady_clock::now();
    const HeldRun run =
        RunHeld(dir, c.errorTo, std::chrono::milliseconds(2000), c.environment, [&](pid_t) {
          close(other);
          other = -1;
        });
    if (other >= 0) close(other);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, Banner() + "WARNING! Config file vestral.cfg is not found!\n" +
                              "WARNING! New file a.txt is added to listfile! \n");
    if (c.shown) {
      EXPECT_EQ(run.errors.rfind("\rWaiting for another run on .\\ ...", 0), 0u) << run.errors;
      FakeTerminal terminal;
      terminal.Write(run.errors);
      EXPECT_EQ(terminal.Screen(), "|@0");
    } else {
      EXPECT_EQ(run.errors, "");
    }
  }
}

}  // namespace
}  // namespace vestral::testing
