// other_program.cpp - on_access as a child process, spoken to through two pipes.
#include "tests/support/other_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#ifndef VESTRAL_ON_ACCESS
// Runs on_access as a child and talks with it line by line over its standard input and output. The
// constructor waits for the child's first line, so a test can start the tool with the watch
// already in place. WaitTriggered and Verdict then take the later lines through NextLine, which
// keeps what it has read ahead in `pending`.
#define VESTRAL_ON_ACCESS "on_access"
#endif
// The emulator that a cross build's helper runs under; empty for a native one.
#ifndef VESTRAL_ON_ACCESS_WRAPPER
#define VESTRAL_ON_ACCESS_WRAPPER ""
#endif

namespace vestral::testing {

OtherProgram::OtherProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  std::istringstream wrapper(VESTRAL_ON_ACCESS_WRAPPER);
  for (std::string word; wrapper >> word;) words.push_back(word);
  words.push_back(VESTRAL_ON_ACCESS);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    ADD_FAILURE() << "no pipe for on_access";
    return;
  }
  pid = fork();
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // If the child kept this write end of its own input, it would never see the input end when
    // Verdict closes the parent's.
    close(toChild[1]);
    close(fromChild[0]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  input = toChild[1];
  output = fromChild[0];
  const std::string first = NextLine();
  EXPECT_EQ(first, "ready") << "on_access did not start watching";
}

OtherProgram::~OtherProgram() {
  if (input >= 0) close(input);
  if (output >= 0) close(output);
  if (pid > 0) {
    int status = 0;
    // A result of 0 means that the child still runs; the second wait then reaps it after the kill.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
}

std::string OtherProgram::NextLine() {
  for (;;) {
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      const std::string line = pending.substr(0, end);
      // One read may bring several lines: of "triggered\nlate\n" the first call returns
      // "triggered" and "late" stays for the next.
      pending.erase(0, end + 1);
      return line;
    }
    char block[256];
    const ssize_t got = output >= 0 ? read(output, block, sizeof block) : 0;
    if (got <= 0) return "";
    pending.append(block, static_cast<std::size_t>(got));
  }
}

bool OtherProgram::WaitTriggered(const std::function<bool()>& gaveUp) {
  pollfd ready{output, POLLIN, 0};
  // The line is waited for; the look at `gaveUp` now and then only ends a wait that is vain.
  while (pending.find('\n') == std::string::npos && poll(&ready, 1, 100) == 0) {
    if (gaveUp()) return false;
  }
  return NextLine() == "triggered";
}

std::string OtherProgram::Verdict() {
  if (input >= 0) close(input);
  input = -1;
  std::string line = NextLine();
  // Without an earlier WaitTriggered the "triggered" line is still unread, and the verdict is the
  // line after it.
  if (line == "triggered") line = NextLine();
  return line;
}

}  // namespace vestral::testing
