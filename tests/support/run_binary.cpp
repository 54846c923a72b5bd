// run_binary.cpp - fork and exec with both output streams captured in files.
#include "tests/support/run_binary.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vestral::testing {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int StartProgram(const std::vector<std::string>& words, const std::string& workDir, int out,
                 int err) {
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

RunResult RunBinary(const std::string& wrapper, const std::string& binary,
                    const std::vector<std::string>& args, const std::string& workDir) {
  std::vector<std::string> words;
  std::istringstream split(wrapper);
  for (std::string word; split >> word;) words.push_back(word);
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());

  char outTemplate[] = "/tmp/vestral-run-out-XXXXXX";
  char errTemplate[] = "/tmp/vestral-run-err-XXXXXX";
  const int outFd = mkstemp(outTemplate);
  const int errFd = mkstemp(errTemplate);

  RunResult result;
  const pid_t pid = StartProgram(words, workDir, outFd, errFd);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  close(outFd);
  close(errFd);
  result.standardOutput = Slurp(outTemplate);
  result.standardError = Slurp(errTemplate);
  unlink(outTemplate);
  unlink(errTemplate);
  return result;
}

}  // namespace vestral::testing
