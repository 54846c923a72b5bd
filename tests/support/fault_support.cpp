// fault_support.cpp - what the end-to-end tests of faults share.
#include "tests/support/fault_support.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vestral::testing {

namespace fs = std::filesystem;

// Runs the tool under faults and checks what it leaves behind. The functions that return wrapper
// text only build command prefixes; WrapperPrefix puts one into the process environment for a
// scope. The predicates tell beforehand whether this machine and build can carry a fixture.
// CanInjectFaults refuses while VESTRAL_E2E_WRAPPER is set, so ask it before a WrapperPrefix
// exists. RunAndCheck compares the list before and after a run through ReadFile, which gives the
// same empty string for a missing file as for an empty one.
std::string ReadFile(const std::string& path) {
  // A FIFO would block the test itself.
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Address and thread sanitizers reserve large shadow regions: such a tool cannot start under an
// address-space limit, nor keep to the resident size of a plain build.
bool IsSanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // Clang answers through __has_feature. Its call needs an #if of its own, since a preprocessor
  // without it could not parse the call even behind a defined() test.
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool ChecksUndefinedBehaviour() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

bool HavePrlimit() { return std::system("prlimit --version >/dev/null 2>&1") == 0; }

// The new prefix goes in front of the old value: "A" and then "B" inside it give "B A ". Nested
// scopes must therefore end in reverse order.
WrapperPrefix::WrapperPrefix(const std::string& prefix) {
  const char* old = std::getenv("VESTRAL_E2E_WRAPPER");
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (old != nullptr) saved = old;
  setenv("VESTRAL_E2E_WRAPPER", (prefix + " " + saved.value_or("")).c_str(), 1);
}

WrapperPrefix::~WrapperPrefix() {
  if (saved) {
    setenv("VESTRAL_E2E_WRAPPER", saved->c_str(), 1);
  } else {
    unsetenv("VESTRAL_E2E_WRAPPER");
  }
}

ToolRun RunAndCheck(const std::string& workDir, const std::vector<std::string>& args,
                    const std::string& listPath, const std::string& listDir,
                    const Expectation& expected) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present. ReadFile alone
  // could not tell a vanished list from an empty one.
  const bool listExisted = fs::exists(fs::symlink_status(listPath, error));
  const std::string listBefore = ReadFile(listPath);
  const ToolRun run = RunTool(workDir, args);
  EXPECT_EQ(run.exitCode, expected.exitCode);
  EXPECT_EQ(run.output, Banner() + expected.output);
  ExpectOnlyReasons(run);
  // Exit codes from 2 up count as failed runs; below that the list may change.
  if (expected.exitCode >= 2) {
    EXPECT_EQ(fs::exists(fs::symlink_status(listPath, error)), listExisted);
    EXPECT_TRUE(ReadFile(listPath) == listBefore) << "the list must survive a failed run";
  }
  if (!expected.tempFileMayRemain) {
    EXPECT_EQ(TempFilesIn(listDir), std::vector<std::string>{});
  }
  return run;
}

SmallFileSystem::SmallFileSystem(const std::string& mountPoint, const char* size)
    : path(mountPoint) {
  fs::create_directories(path);
  // Mode 0777 lets the tool write here even when it runs as nobody.
  const std::string options = std::string("size=") + size + ",mode=0777";
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted = true;
  } else {
    error = std::strerror(errno);
  }
}

SmallFileSystem::~SmallFileSystem() {
  // The lazy unmount succeeds even while something still holds a file open there.
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

void SmallFileSystem::LeaveRoom(std::size_t room) const {
  struct statvfs status;
  // A fatal assertion leaves only this function; the caller goes on.
  ASSERT_EQ(statvfs(path.c_str(), &status), 0);
  const std::size_t free = static_cast<std::size_t>(status.f_bavail) * status.f_frsize;
  ASSERT_GT(free, room);
  std::ofstream filler(path + "/filler", std::ios::binary);
  const std::string chunk(4096, 'f');
  std::size_t written = 0;
  // Whole chunks are written, so the room left is rounded down to the chunk grid: with 65536 bytes
  // free and a room of 10000, 14 chunks (57344 bytes) go in and 8192 bytes stay.
  while (written + room < free && filler.write(chunk.data(), chunk.size())) {
    written += chunk.size();
  }
}

std::string LabelOf(const ::testing::TestParamInfo<E2eCase>& param) { return param.param.label; }

std::string UnprivilegedWrapper() {
  if (geteuid() != 0) return "";
  // Without --clear-groups the tool would keep root's supplementary groups and the access they
  // give.
  return "setpriv --reuid=65534 --regid=65534 --clear-groups";
}

bool CanRunUnprivileged(std::string& why) {
  if (geteuid() != 0) return true;
  if (TestingWindowsBuild()) {
    why = "an emulator's prefix belongs to root: the tool cannot run as nobody";
    return false;
  }
  // Tries the same switch as UnprivilegedWrapper, so the options of both must stay alike. A
  // missing setpriv fails here too.
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0) {
    why = "setpriv cannot switch to an unprivileged user here";
    return false;
  }
  return true;
}

#ifndef VESTRAL_FAULT_SHIM
#define VESTRAL_FAULT_SHIM ""
#endif

namespace {

// The shim installs its filter in a program of the system's, which fails none of its calls.
bool SeccompAllowed() {
  // Static, so the probe runs once per process and later calls reuse its answer.
  static const bool allowed = std::system((std::string("env LD_PRELOAD=") + VESTRAL_FAULT_SHIM +
                                           " VESTRAL_FAULT_SYSCALL=close true 2>/dev/null")
                                              .c_str()) == 0;
  return allowed;
}

}  // namespace

// The first obstacle found gives the reason, and the probe, which starts a process, comes last. On
// success `why` stays untouched.
bool CanInjectFaults(std::string& why) {
  if (std::string(VESTRAL_FAULT_SHIM).empty()) {
    why = "the fault shim is built for x86-64 Linux only";
  } else if (TestingWindowsBuild() || std::getenv("VESTRAL_E2E_WRAPPER") != nullptr) {
    why = "the fault shim is preloaded into a native tool, not into an emulator";
  } else if (IsSanitizedBuild()) {
    why = "a sanitizer's runtime must come first in the tool; the shim would come before it";
  } else if (!SeccompAllowed()) {
    why = "this machine refuses a seccomp filter (the shim's probe exited with 125)";
  } else {
    return true;
  }
  return false;
}

// Values are joined unquoted with spaces between the settings, so none should contain a space.
std::string Shim(const char* syscall, const char* on, long call, const char* error,
                 const std::string& report) {
  return std::string("env LD_PRELOAD=") + VESTRAL_FAULT_SHIM + " VESTRAL_FAULT_SYSCALL=" + syscall +
         " VESTRAL_FAULT_ON=" + on + " VESTRAL_FAULT_CALL=" + std::to_string(call) +
         " VESTRAL_FAULT_ERRNO=" + error +
         (report.empty() ? std::string() : " VESTRAL_FAULT_REPORT=" + report);
}

std::string ShimWith(const std::string& settings) {
  return std::string("env LD_PRELOAD=") + VESTRAL_FAULT_SHIM + " " + settings;
}

}  // namespace vestral::testing
