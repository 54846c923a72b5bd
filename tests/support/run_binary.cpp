// run_binary.cpp - fork and exec with both output streams captured in files.
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vestral::testing {
namespace {

// Runs a program with its output going to two temporary files, so that it cannot stall on a full
// pipe that nobody reads. StartBinary builds the command line and the files and has StartProgram
// fork; WaitBinary reaps the child, reads both files and removes them. BinaryEnded may be asked in
// between, and RunBinary is start and wait in one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int StartProgram(const std::vector<std::string>& words, const std::string& workDir, int out,
                 int err) {
  // Everything the child needs is made before the fork: another thread of the test may hold the
  // allocator's lock at that moment, and the child would wait for it forever.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child gets its three streams and nothing more: a descriptor left open here is one less
    // for a run under a descriptor limit.
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    for (const int spare : {in, out, err}) {
      if (spare > 2) close(spare);
    }
    if (chdir(workDir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

StartedBinary StartBinary(const std::string& wrapper, const std::string& binary,
                          const std::vector<std::string>& args, const std::string& workDir) {
  std::vector<std::string> words;
  std::istringstream split(wrapper);
  for (std::string word; split >> word;) words.push_back(word);
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());

  char outTemplate[] = "/tmp/vestral-run-out-XXXXXX";
  char errTemplate[] = "/tmp/vestral-run-err-XXXXXX";
  // mkstemp writes the name it chose into the template, so the paths are copied only afterwards.
  const int outFd = mkstemp(outTemplate);
  const int errFd = mkstemp(errTemplate);
  StartedBinary started;
  started.outPath = outTemplate;
  started.errPath = errTemplate;
  started.pid = StartProgram(words, workDir, outFd, errFd);
  close(outFd);
  close(errFd);
  return started;
}

bool BinaryEnded(StartedBinary& started) {
  if (started.pid <= 0) return true;
  siginfo_t info{};
  // Looked at, not taken: WaitBinary takes the exit.
  return waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

RunResult WaitBinary(StartedBinary& started) {
  RunResult result;
  int status = 0;
  // A program ended by a signal fails WIFEXITED and keeps the exit code -1.
  if (started.pid > 0 && waitpid(started.pid, &status, 0) == started.pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  // From here on BinaryEnded says true, and a second call does not wait for a process id that may
  // have been reused.
  started.pid = -1;
  result.standardOutput = Slurp(started.outPath);
  result.standardError = Slurp(started.errPath);
  unlink(started.outPath.c_str());
  unlink(started.errPath.c_str());
  return result;
}

RunResult RunBinary(const std::string& wrapper, const std::string& binary,
                    const std::vector<std::string>& args, const std::string& workDir) {
  StartedBinary started = StartBinary(wrapper, binary, args, workDir);
  return WaitBinary(started);
}

}  // namespace vestral::testing
