// console_output_test.cpp - how the tool's messages reach standard output: on a console each
// message in one write of its own, as it is printed; to files and pipes buffered, in few writes.
// The writes are seen with strace, which follows the emulator too; without strace the test is
// skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/run_binary.h"

namespace vestral::testing {
namespace {

bool HaveStrace() {
  return std::system(
             "strace -f -qq --seccomp-bpf -e trace=write -o /dev/null true >/dev/null 2>&1") == 0;
}

// Where the test points the tool's standard output.
enum class Target { kTerminal, kNullDevice, kFile, kPipe };

// Runs the tool in `dir` under strace with standard output on `target`, and gives the length of
// every write that carried the tool's messages (one that begins with one), in order.
std::vector<std::size_t> MessageWrites(const std::string& dir, Target target) {
  const std::string log = dir + "strace.log";
  // Only the beginning of each write is shown: enough to know the tool's messages by.
  std::vector<std::string> words = {
      "strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=write", "-s", "16", "-o", log};
  for (const std::string& word : ToolCommand()) words.push_back(word);
  int out = -1;
  int reader = -1;
  if (target == Target::kTerminal) {
    int slave = -1;
    if (openpty(&reader, &slave, nullptr, nullptr, nullptr) != 0) return {};
    out = slave;
  } else if (target == Target::kPipe) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    reader = ends[0];
    out = ends[1];
  } else {
    out = open(target == Target::kFile ? (dir + "out.txt").c_str() : "/dev/null",
               O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const int pid = StartProgram(words, dir, out);
  close(out);
  // What reaches a terminal or a pipe is read as it comes, so that the tool never waits on it.
  if (reader >= 0) {
    char chunk[4096];
    while (read(reader, chunk, sizeof chunk) > 0) {
    }
    close(reader);
  }
  waitpid(pid, nullptr, 0);
  // Lines such as: 1234 write(1, "INFO: CRC is not"..., 43) = 43
  std::ifstream in(log);
  std::vector<std::size_t> writes;
  for (std::string line; std::getline(in, line);) {
    const std::size_t quote = line.find("write(");
    const std::size_t begin = quote == std::string::npos ? quote : line.find(", \"", quote);
    if (begin == std::string::npos) continue;
    const std::string shown = line.substr(begin + 3);
    if (shown.rfind("VESTRAL: ", 0) != 0 && shown.rfind("INFO: ", 0) != 0) continue;
    const std::size_t count = shown.find("\", ", 0) != std::string::npos
                                  ? shown.find("\", ") + 3
                                  : shown.find("\"..., ") + 6;
    writes.push_back(std::strtoull(shown.c_str() + count, nullptr, 10));
  }
  return writes;
}

TEST(ConsoleOutputTest, EachMessageIsOneWriteOnAConsoleAndBufferedElsewhere) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not here, or may not trace";
  constexpr std::size_t kFiles = 30;
  TempDir dir;
  dir.Write("vestral.cfg", "[e]\r\nvestral.cfg\r\nstrace.log\r\nout.txt\r\n");
  std::string list;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    dir.Write(name, "abc");
    list += "+" + name + ", 352441c2\r\n";
  }
  dir.Write("movra32.lst", list);
  // The banner and one INFO line per file; on Windows each line ends in CR LF.
  const bool windows = TestingWindowsBuild();
  const std::size_t messages = kFiles + 1;
  std::size_t printed = Banner().size() + (windows ? messages : 0);
  for (std::size_t i = 0; i < kFiles; ++i) {
    printed += ("INFO: CRC is not changed for file f" + std::to_string(i) + ".txt \n").size();
  }
  // A console is a terminal on POSIX; on Windows any character device, NUL as much as a console.
  // Wine gives a program on a terminal a console of its own, which draws the screen itself, and a
  // pipe takes the Windows build's way of a file; tracing Wine takes seconds a run.
  const struct {
    const char* label;
    Target target;
    bool console;
    bool underWine;
  } cases[] = {
      {"a terminal", Target::kTerminal, true, false},
      {"the null device", Target::kNullDevice, windows, true},
      {"a file", Target::kFile, false, true},
      {"a pipe", Target::kPipe, false, false},
  };
  for (const auto& c : cases) {
    if (windows && !c.underWine) continue;
    SCOPED_TRACE(c.label);
    const std::vector<std::size_t> writes = MessageWrites(dir.Path(), c.target);
    std::size_t total = 0;
    for (const std::size_t length : writes) total += length;
    EXPECT_EQ(total, printed);
    // Each message whole in a write of its own, or all of them in one buffer's write.
    EXPECT_EQ(writes.size(), c.console ? messages : 1u);
  }
}

}  // namespace
}  // namespace vestral::testing
