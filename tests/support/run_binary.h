// run_binary.h - runs a built program in a directory and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace vestral::testing {

struct RunResult {
  int exitCode = -1;  // the exit status, or -1 when the program did not exit normally
  std::string standardOutput;
  std::string standardError;
};

// Runs `wrapper` (split at blanks; may be empty) followed by `binary` and `args`, with `workDir`
// as the current directory, standard input from /dev/null.
RunResult RunBinary(const std::string& wrapper, const std::string& binary,
                    const std::vector<std::string>& args, const std::string& workDir);

}  // namespace vestral::testing
