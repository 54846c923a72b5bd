// e2e_harness.cpp - the checks every end-to-end case gets.
#include "tests/support/e2e_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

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
  const RunResult run = RunBinary(Env("VESTRAL_E2E_WRAPPER", ""),
                                  Env("VESTRAL_E2E_BINARY", VESTRAL_DEFAULT_BINARY), args, dir);
  const std::string output =
      TestingWindowsBuild() ? FromTextMode(run.standardOutput) : run.standardOutput;
  return {run.exitCode, output, run.standardError};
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
  // A crash under an emulator can arrive as an exit code of the tool's own; it always says so on
  // standard error, which the tool never writes.
  EXPECT_EQ(run.errors, "");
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
