// held_file_test.cpp - Windows: a list or a listed file that another program holds open for a
// moment is waited for, and one held for good fails as it always did, within a bounded time.
// The holder is a Windows program of the tests' own (support/file_holder.cpp), run under the same
// emulator as the tool (VESTRAL_E2E_HOLDER names it), so that its sharing mode binds the tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fault_support.h"
#include "tests/support/run_binary.h"

namespace vestral::testing {
namespace {

// A holder program holding `path` (relative to `dir`) with `sharing` for `seconds`
// ("forever": until it is ended), from its construction, once it has said so, to its end.
class Holder {
 public:
  Holder(const std::string& dir, const std::string& sharing, const std::string& seconds,
         const std::string& path) {
    std::vector<std::string> words;
    std::istringstream split(std::getenv("VESTRAL_E2E_WRAPPER"));
    for (std::string word; split >> word;) words.push_back(word);
    words.insert(words.end(), {std::getenv("VESTRAL_E2E_HOLDER"), sharing, seconds, path});
    // An emulator now and then fails to start a program at all: that is tried again.
    for (int attempt = 0; attempt < 3 && !holding; ++attempt) {
      if (pid > 0) waitpid(pid, nullptr, 0);
      int out[2];
      if (pipe(out) != 0) return;
      pid = StartProgram(words, dir, out[1]);
      close(out[1]);
      // "held" once the file is open (a line in text mode); nothing when it was not opened.
      std::string said;
      char c = 0;
      while (said.size() < 8 && c != '\n' && read(out[0], &c, 1) == 1) said += c;
      close(out[0]);
      holding = said.rfind("held", 0) == 0;
    }
  }
  ~Holder() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool holding = false;

 private:
  int pid = -1;
};

struct HeldCase {
  std::string label;
  std::string path;     // held
  std::string sharing;  // as file_holder takes it
  std::string seconds;
  int exitCode;
  std::string output;  // after the banner
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }

const std::string kStale = "[MovraUpdateList]\r\n+a.txt, 00000000\r\n[MovraUpdateListEnd]\r\n";
const std::string kChanged = "INFO: CRC is changed for file a.txt \n";

const HeldCase kHeldCases[] = {
    // Briefly: the run waits and replaces the list.
    {"ListBrieflySharedForReading", "movra32.lst", "r", "0.8", 0, kChanged},
    {"ListBrieflySharedForReadingAndWriting", "movra32.lst", "rw", "0.8", 0, kChanged},
    {"ListBrieflySharedWithDelete", "movra32.lst", "rwd", "0.8", 0, kChanged},
    {"ListBrieflyNotShared", "movra32.lst", "none", "0.8", 0, kChanged},
    {"ListedFileBrieflyNotShared", "a.txt", "none", "0.8", 0, kChanged},
    // For good: the message and exit code of a list or file that cannot be had.
    {"ListSharedForReading", "movra32.lst", "r", "forever", 5, kChanged + kCannotReplace},
    {"ListSharedForReadingAndWriting", "movra32.lst", "rw", "forever", 5,
     kChanged + kCannotReplace},
    {"ListSharedWithDelete", "movra32.lst", "rwd", "forever", 5, kChanged + kCannotReplace},
    {"ListNotShared", "movra32.lst", "none", "forever", 3,
     "ERROR! Error reading listfile .\\movra32.lst !\n"},
    {"ListedFileNotShared", "a.txt", "none", "forever", 4,
     "ERROR! File a.txt is not found in .\\ !\n"},
};

class HeldFileTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldFileTest, IsWaitedForAMomentOnly) {
  if (!TestingWindowsBuild() || std::getenv("VESTRAL_E2E_HOLDER") == nullptr) {
    GTEST_SKIP() << "sharing modes are Windows'; the holder program comes with its build";
  }
  const HeldCase& c = GetParam();
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", kStale);
  const Holder holder(dir.Path(), c.sharing, c.seconds, c.path);
  ASSERT_TRUE(holder.holding);
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run =
      RunAndCheck(dir.Path(), {}, dir.PathOf("movra32.lst"), dir.Path(), {c.exitCode, c.output});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const std::string list = dir.Read("movra32.lst");
  std::printf("held %s (%s) %s s: exit %d after %.2f s, list %s\n", c.path.c_str(),
              c.sharing.c_str(), c.seconds.c_str(), run.exitCode, took.count(),
              list == kStale                           ? "as before"
              : list == Framed("+a.txt, 352441c2\r\n") ? "replaced"
                                                       : "other");
  if (c.exitCode == 0) {
    EXPECT_EQ(list, Framed("+a.txt, 352441c2\r\n"));
  }
  EXPECT_LT(took.count(), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldFileTest, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& param) {
                           return param.param.label;
                         });

}  // namespace
}  // namespace vestral::testing
