// other_program.h - another program acting in a folder while the tool runs: on_access, started
// before the tool, acts at the tool's first access of a named file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vestral::testing {

class OtherProgram {
 public:
  // Starts on_access with `arguments` (see tests/support/on_access.cpp) and waits until it
  // watches the folder.
  explicit OtherProgram(const std::vector<std::string>& arguments);
  ~OtherProgram();  // ends it if it still runs
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Waits until the awaited access came; false when the program ended without it, or once
  // `gaveUp` tells that it never will (the tool's run ended before).
  bool WaitTriggered(const std::function<bool()>& gaveUp);
  // Once the tool's run is over: tells the program so and takes its last word, "in time" (it
  // acted before the tool was done with the file), "late" or "not triggered".
  std::string Verdict();

 private:
  // The next line it printed, without its line feed; empty once it ended.
  std::string NextLine();

  pid_t pid = -1;
  int input = -1;   // its standard input: closed when the run is over
  int output = -1;  // its standard output
  std::string pending;
};

}  // namespace vestral::testing
