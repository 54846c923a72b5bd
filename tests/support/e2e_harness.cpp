// e2e_harness.cpp - the checks every end-to-end case gets.
#include "tests/support/e2e_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/version.h"
#include "tests/support/run_binary.h"

#ifndef VESTRAL_DEFAULT_BINARY
#define VESTRAL_DEFAULT_BINARY "vestral"
#endif

namespace vestral::testing {
namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Windows writes standard output in text mode: each "\n" arrives as "\r\n". Turned back only
// where it is exactly that, so a stray CR in the tool's output still shows, and a line feed
// without its CR, which text mode never writes, fails the run.
std::string FromTextMode(const std::string& raw) {
  std::string out;
  std::size_t bareLineFeeds = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) ++bareLineFeeds;
    out += raw[i];
  }
  EXPECT_EQ(bareLineFeeds, 0u) << "line feeds without CR in standard output: not in text mode";
  return out;
}

// An emulator now and then fails to start the program at all: Wine then exits with 1 and says why
// on standard error. The tool prints its banner before anything else and returns 1 only after
// warnings, so a 1 with nothing printed never reached the tool, and the run is tried again. A tool
// that fails that way every time still fails the test.
constexpr int kEmulatorStartRetries = 2;

bool EmulatorDidNotStartIt(const std::string& wrapper, const RunResult& run) {
  return !wrapper.empty() && run.exitCode == 1 && run.standardOutput.empty();
}

}  // namespace

std::string Framed(const std::string& lines) {
  return "[MovraUpdateList]\r\n" + lines + "[MovraUpdateListEnd]\r\n";
}

std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tmp", 0) == 0 || name.rfind("TMP", 0) == 0) found.push_back(name);
  }
  return found;
}

std::vector<std::string> ToolCommand() {
  std::vector<std::string> words;
  std::istringstream split(Env("VESTRAL_E2E_WRAPPER", ""));
  for (std::string word; split >> word;) words.push_back(word);
  words.push_back(Env("VESTRAL_E2E_BINARY", VESTRAL_DEFAULT_BINARY));
  return words;
}

std::string Banner() {
  return std::string("VESTRAL: Movra Listfile Updater, version ") + VESTRAL_VERSION + "\n";
}

bool TestingWindowsBuild() { return Env("VESTRAL_E2E_WINDOWS", "0") == "1"; }

ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args) {
  const std::string wrapper = Env("VESTRAL_E2E_WRAPPER", "");
  const std::string binary = Env("VESTRAL_E2E_BINARY", VESTRAL_DEFAULT_BINARY);
  RunResult run = RunBinary(wrapper, binary, args, dir);
  for (int retry = 0; retry < kEmulatorStartRetries && EmulatorDidNotStartIt(wrapper, run);
       ++retry) {
    std::printf("%s did not start the tool (exit code 1, standard error: \"%s\"); run again\n",
                wrapper.c_str(), run.standardError.c_str());
    run = RunBinary(wrapper, binary, args, dir);
  }
  // Whatever a case checks, a run that made Wine's heap check warn (WINEDEBUG=warn+heap) used
  // memory it did not own.
  EXPECT_EQ(run.standardError.find("warn:heap"), std::string::npos) << run.standardError;
  const std::string output =
      TestingWindowsBuild() ? FromTextMode(run.standardOutput) : run.standardOutput;
  return {run.exitCode, output, run.standardError};
}

LaunchedTool LaunchTool(const std::string& dir, const std::vector<std::string>& args) {
  return {dir, args,
          StartBinary(Env("VESTRAL_E2E_WRAPPER", ""),
                      Env("VESTRAL_E2E_BINARY", VESTRAL_DEFAULT_BINARY), args, dir)};
}

ToolRun AwaitTool(LaunchedTool& launched) {
  const std::string wrapper = Env("VESTRAL_E2E_WRAPPER", "");
  const RunResult run = WaitBinary(launched.binary);
  if (EmulatorDidNotStartIt(wrapper, run)) return RunTool(launched.dir, launched.args);
  const std::string output =
      TestingWindowsBuild() ? FromTextMode(run.standardOutput) : run.standardOutput;
  return {run.exitCode, output, run.standardError};
}

void ExpectOnlyReasons(const ToolRun& run) {
  std::size_t errorMessages = 0;
  for (std::size_t at = run.output.find("ERROR! "); at != std::string::npos;
       at = run.output.find("ERROR! ", at + 1)) {
    ++errorMessages;
  }
  std::size_t reasons = 0;
  std::istringstream lines(run.errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The tool's name, what it did (in small letters), the path, ": " and the system's text.
    const std::string prefix = "vestral: ";
    const std::size_t text = line.rfind(": ");
    const bool reason = line.compare(0, prefix.size(), prefix) == 0 &&
                        line.size() > prefix.size() && line[prefix.size()] >= 'a' &&
                        line[prefix.size()] <= 'z' && text != std::string::npos &&
                        text > prefix.size() && text + 2 < line.size();
    EXPECT_TRUE(reason) << "not a reason: " << line;
    ++reasons;
  }
  EXPECT_LE(reasons, errorMessages) << run.errors;
}

void RunCase(const E2eCase& c) {
  if (c.platforms == Platforms::kPosixOnly && TestingWindowsBuild()) {
    GTEST_SKIP() << "a POSIX-only fixture";
  }
  TempDir dir;
  for (const auto& [path, bytes] : c.files) {
    if (!path.empty() && path.back() == '/') {
      dir.MakeDirectory(path);
    } else {
      dir.Write(path, bytes);
    }
  }
  const bool listExisted = dir.Exists(c.listPath);
  const std::string listBefore = dir.Read(c.listPath);

  const ToolRun run = RunTool(dir.Path(), c.args);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.output, Banner() + c.output);
  ExpectOnlyReasons(run);
  for (const auto& [path, bytes] : c.after) {
    EXPECT_TRUE(dir.Exists(path)) << path;
    EXPECT_EQ(dir.Read(path), bytes) << path;
  }
  if (c.exitCode >= 2) {
    EXPECT_EQ(dir.Exists(c.listPath), listExisted);
    EXPECT_EQ(dir.Read(c.listPath), listBefore) << "the list must survive a failed run";
  }
  if (!c.tempFileMayRemain) {
    EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
  }
}

}  // namespace vestral::testing
