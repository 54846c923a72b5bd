// e2e_harness.h - runs the built tool over a table of cases, each in a fresh directory.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/sandbox.h"

namespace vestral::testing {

using Files = std::vector<std::pair<std::string, std::string>>;  // path -> exact bytes

enum class Platforms { kBoth, kPosixOnly };

// Runs the tool in an existing directory; the output is returned with "\n" line ends.
struct ToolRun {
  int exitCode;
  std::string output;
  std::string errors;
};

struct E2eCase {
  std::string label;  // also the test's name: letters, digits and '_' only
  Files files;        // created before the run; a path ending in '/' makes a directory
  std::vector<std::string> args;
  int exitCode;
  std::string output;                    // standard output after the banner, with "\n" line ends
  Files after;                           // files whose exact content is checked afterwards
  std::string listPath = "movra32.lst";  // unchanged byte for byte after an exit code of 2 to 4
  Platforms platforms = Platforms::kBoth;
  bool tempFileMayRemain = false;  // a write error keeps the temporary file
};

// Names the case in test output instead of dumping its bytes.
inline void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.label; }

// The banner line every run prints first.
std::string Banner();

// The list's header line, `lines` (each ending in CR LF), and its footer line.
std::string Framed(const std::string& lines);

// The temporary files ("tmp..." in any case) in `dir` and its subdirectories, by name.
std::vector<std::string> TempFilesIn(const std::string& dir);

// The words RunTool starts the tool with: the wrapper's (VESTRAL_E2E_WRAPPER), then the binary.
std::vector<std::string> ToolCommand();

// True when the binary under test is the Windows build.
bool TestingWindowsBuild();

// Standard error holds nothing but reason lines ("vestral: <action> <path>: <the system's
// text>"), at most one for each ERROR message in the output, and nothing at all without one. A
// crash under an emulator, which can arrive as an exit code of the tool's own, always says more.
void ExpectOnlyReasons(const ToolRun& run);

// Runs the tool in `dir` with `args`, as configured by the environment (VESTRAL_E2E_BINARY,
// VESTRAL_E2E_WRAPPER), and checks exit code, output, standard error (ExpectOnlyReasons) and the
// files.
void RunCase(const E2eCase& c);
ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args);

// The same, started beside the caller: LaunchTool returns at once, AwaitTool waits for the end.
// A run that an emulator failed to start is run again by AwaitTool, then alone.
struct LaunchedTool {
  std::string dir;
  std::vector<std::string> args;
  StartedBinary binary;
};
LaunchedTool LaunchTool(const std::string& dir, const std::vector<std::string>& args);
ToolRun AwaitTool(LaunchedTool& launched);

}  // namespace vestral::testing
