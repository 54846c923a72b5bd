// run_binary.h - runs a built program in a directory and captures what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vestral::testing {

struct RunResult {
  int exitCode = -1;  // the exit status, or -1 when the program did not exit normally
  std::string standardOutput;
  std::string standardError;
};

// Starts `words` (a program, found on PATH, and its arguments) with `workDir` as the current
// directory, standard input from /dev/null, standard output on `out` and standard error on `err`
// (-1: the caller's). The child's process id, or -1.
int StartProgram(const std::vector<std::string>& words, const std::string& workDir, int out,
                 int err = -1);

// Runs `wrapper` (split at blanks; may be empty) followed by `binary` and `args`, with `workDir`
// as the current directory, standard input from /dev/null.
RunResult RunBinary(const std::string& wrapper, const std::string& binary,
                    const std::vector<std::string>& args, const std::string& workDir);

// A program that StartBinary started, running beside the caller until WaitBinary.
struct StartedBinary {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
};
StartedBinary StartBinary(const std::string& wrapper, const std::string& binary,
                          const std::vector<std::string>& args, const std::string& workDir);
// True once the program has ended; WaitBinary then returns at once.
bool BinaryEnded(StartedBinary& started);
RunResult WaitBinary(StartedBinary& started);

}  // namespace vestral::testing
