// fault_support.h - what the end-to-end tests of faults share: the tool's usual messages, fixtures
// run as an unprivileged user or under a wrapper, and the checks every such run gets.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"

namespace vestral::testing {

inline const std::string kNoConfig = "WARNING! Config file vestral.cfg is not found!\n";
inline const std::string kNoList = "WARNING! Listfile .\\movra32.lst is not found!\n";
inline const std::string kCannotReplace = "ERROR! Can't create or update listfile movra32.lst ! \n";
inline const std::string kWriteError = "ERROR! Error writing listfile movra32.lst !\n";
inline const std::string kNoMemory = "ERROR! Not enough memory!\n";
inline const std::string kSelfExcluding = "[e]\r\nvestral.cfg\r\n";
// The crc of "abc" is 352441c2.
inline const std::string kFramed =
    "[MovraUpdateList]\r\n+a.txt, 352441c2\r\n[MovraUpdateListEnd]\r\n";

// The bytes of a regular file; empty for anything else.
std::string ReadFile(const std::string& path);

// A build under a sanitizer cannot start under an address-space limit.
bool IsSanitizedBuild();
// The build of the address and undefined-behaviour sanitizers (they come together): the latter's
// check of a virtual call opens a pipe of its own, at moments that the tool cannot foresee.
bool ChecksUndefinedBehaviour();
// prlimit runs a program under resource limits of its own.
bool HavePrlimit();

// Puts `prefix` in front of the wrapper that RunTool starts the tool with, for one scope.
class WrapperPrefix {
 public:
  explicit WrapperPrefix(const std::string& prefix);
  ~WrapperPrefix();
  WrapperPrefix(const WrapperPrefix&) = delete;
  WrapperPrefix& operator=(const WrapperPrefix&) = delete;

 private:
  std::optional<std::string> saved;
};

// VESTRAL_THREADS for the runs of one scope; nullptr leaves the suite's own setting.
class ThreadsForScope {
 public:
  explicit ThreadsForScope(const char* threads) {
    if (threads == nullptr) return;
    const char* old = std::getenv("VESTRAL_THREADS");
    if (old != nullptr) saved = old;
    setenv("VESTRAL_THREADS", threads, 1);
    set = true;
  }
  ~ThreadsForScope() {
    if (!set) return;
    if (saved) {
      setenv("VESTRAL_THREADS", saved->c_str(), 1);
    } else {
      unsetenv("VESTRAL_THREADS");
    }
  }
  ThreadsForScope(const ThreadsForScope&) = delete;
  ThreadsForScope& operator=(const ThreadsForScope&) = delete;

 private:
  bool set = false;
  std::optional<std::string> saved;
};

// What every fixture that the table cannot build is checked for: exit code, exact output, a
// silent error stream, the list byte for byte as before after a failure, no temporary file left.
struct Expectation {
  int exitCode;
  std::string output;  // after the banner
  bool tempFileMayRemain = false;
};

ToolRun RunAndCheck(const std::string& workDir, const std::vector<std::string>& args,
                    const std::string& listPath, const std::string& listDir,
                    const Expectation& expected);

std::string LabelOf(const ::testing::TestParamInfo<E2eCase>& param);

// A small tmpfs of its own, where the machine lets the suite mount one; unmounted at the end.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& mountPoint, const char* size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted = false;
  std::string error;  // why it could not be mounted

  // Fills the file system with "filler" until `room` bytes are left.
  void LeaveRoom(std::size_t room) const;

 private:
  std::string path;
};

// Permissions bind only an unprivileged user: as root the tool runs as nobody (the fixture stays
// root's), otherwise as the user the suite runs as.
std::string UnprivilegedWrapper();
// False, with the reason in `why`, where the tool cannot be run unprivileged here.
bool CanRunUnprivileged(std::string& why);

// The fault shim (fault_shim.cpp): false, with the reason, where it cannot be preloaded into the
// tool under test.
bool CanInjectFaults(std::string& why);
// The wrapper that preloads the shim, set to fail call number `call` (0: none) of `syscall` on
// `on` with `error`; `report`, when not empty, gets the count of such calls.
std::string Shim(const char* syscall, const char* on, long call, const char* error,
                 const std::string& report = "");
// The wrapper that preloads the shim with other settings of its own ("VESTRAL_FAULT_KILL=3 ...").
std::string ShimWith(const std::string& settings);

}  // namespace vestral::testing
