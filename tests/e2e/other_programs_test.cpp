// other_programs_test.cpp - other programs at work in the folder while the tool runs, each acting
// the moment the tool first touches a file (on_access watches for it): a mirror script swapping
// folders, an editor saving the list, a file shortened or rewritten while it is read, a
// downloader's partial files, and other runs of the tool on the same folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "refresh/engine/crc32.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/fault_support.h"
#include "tests/support/fuse_image.h"
#include "tests/support/other_program.h"

namespace vestral::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Long enough to read that the other program acts while the tool is still at it.
constexpr std::size_t kLargeFile = 64 * kMiB;
constexpr std::size_t kVeryLargeFile = 200 * kMiB;
// A fixture whose other program came too late (the tool was done with the file already) is made
// again, this many times at most.
constexpr int kAttempts = 4;

std::string Content(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k)
      bytes[i + k] = static_cast<char>(x >> (8 * k));
  }
  return bytes;
}

std::string CrcText(const std::string& bytes) {
  std::uint32_t crc;
  Crc32Init(crc);
  for (std::size_t at = 0; at < bytes.size(); at += 256 * kMiB) {
    const std::size_t length = std::min(bytes.size() - at, 256 * kMiB);
    Crc32Update(bytes.data() + at, static_cast<std::uint32_t>(length), crc);
  }
  Crc32Final(crc);
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

// Writes `bytes` as the whole file at `path`, where no TempDir holds it.
void WriteFileAt(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.flush()) << path;
}

// Runs the tool in `workDir` while on_access acts as `program` says, on a fixture that `make`
// makes afresh for each attempt, until the program acted in time; then `check` judges the run.
// A program that came too late, which a loaded machine can make it, proves nothing either way.
void RunWithOtherProgram(const std::function<void()>& make, const std::string& workDir,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& program,
                         const std::function<void(const ToolRun&)>& check) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    make();
    OtherProgram other(program);
    const ToolRun run = RunTool(workDir, args);
    const std::string verdict = other.Verdict();
    if (verdict == "in time") {
      ExpectOnlyReasons(run);
      check(run);
      return;
    }
    std::printf("attempt %d: the other program was %s; made again\n", attempt, verdict.c_str());
  }
  ADD_FAILURE() << "the other program never acted while the tool read the file";
}

// A file shortened, grown or written over while the tool reads it gets no checksum: the run fails
// as a read error and the list stays as it was. The change comes right after the tool's first
// read of the file, in each way a large file is read: block after block (one thread, less than
// the views' minimum), through views (one thread), and in pieces spread over threads. A file cut
// below its first block, or to nothing, has nothing left to read after that first block: only
// the size it had when it was opened tells.
TEST(OtherProgramsTest, AFileThatChangedWhileItWasReadGetsNoChecksum) {
  // The other program's timing is judged by the file's close, which under Wine comes from the
  // Wine server well after the tool's own last look at the file: a change made in between would
  // count as in time, and the test would judge a run that could not have seen it.
  if (TestingWindowsBuild()) GTEST_SKIP() << "the close that times the change is Wine's own";
  struct Way {
    const char* label;
    const char* threads;
    std::size_t size;
    bool slowed;  // read with pread, which the shim can make slow
  };
  const Way ways[] = {
      {"in blocks", "1", 32 * kMiB, true},
      {"through views", "1", kVeryLargeFile, false},
      {"in pieces", "8", kVeryLargeFile, true},
  };
  struct Change {
    const char* label;
    std::function<std::vector<std::string>(std::size_t size)> action;  // after the file's path
  };
  const auto cutTo = [](std::size_t to) {
    return [to](std::size_t) {
      return std::vector<std::string>{"truncate", "", std::to_string(to)};
    };
  };
  const Change changes[] = {
      {"cut to nothing", cutTo(0)},
      {"cut below its first block", cutTo(500000)},
      {"cut between blocks", cutTo(5 * kMiB + 7)},
      {"shortened by one byte",
       [](std::size_t size) {
         return std::vector<std::string>{"truncate", "", std::to_string(size - 1)};
       }},
      {"grown",
       [](std::size_t size) {
         return std::vector<std::string>{"truncate", "", std::to_string(size + 3 * kMiB)};
       }},
      {"written over in place",
       [](std::size_t) {
         return std::vector<std::string>{"rewrite", ""};
       }},
  };
  std::string content;
  for (const Way& way : ways) {
    if (content.size() != way.size) content = Content(way.size, 1);
    const ThreadsForScope threads(way.threads);
    // Every read takes 2 ms longer, as from a slow disk, where the shim can make it so:
    // the other program then acts while the reading goes on. Unslowed, a loaded machine let it
    // act after the tool's last look at the file and before its close, which times the change,
    // and the right checksum of the file as it was read counted as a change missed.
    std::string why;
    std::optional<WrapperPrefix> slow;
    if (way.slowed && CanInjectFaults(why)) {
      slow.emplace(
          ShimWith("VESTRAL_FAULT_SYSCALL=pread VESTRAL_FAULT_ON=any VESTRAL_FAULT_CALL=0 "
                   "VESTRAL_FAULT_DELAY_MS=2"));
    }
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(way.label) + ", " + change.label);
      TempDir dir;
      const std::string list = Framed("+big.dat, 00000000\r\n+a.txt, 352441c2\r\n");
      const std::vector<std::string> action = change.action(way.size);
      std::vector<std::string> program{dir.Path(), "read", "big.dat", action[0],
                                       dir.PathOf("big.dat")};
      program.insert(program.end(), action.begin() + 2, action.end());
      RunWithOtherProgram(
          [&] {
            dir.Write("vestral.cfg", kSelfExcluding);
            dir.Write("movra32.lst", list);
            dir.Write("a.txt", "abc");
            dir.Write("big.dat", content);
          },
          dir.Path(), {"-s"}, program,
          [&](const ToolRun& run) {
            EXPECT_EQ(run.exitCode, 4);
            EXPECT_EQ(run.output, Banner() + "ERROR! Error reading file .\\big.dat !\n");
            EXPECT_TRUE(dir.Read("movra32.lst") == list);
            EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
          });
    }
  }
}

// A file rewritten in place at its size while it is read, on a file system that keeps whole
// seconds (exFAT, as USB sticks have it): the write leaves the change time as it was when it
// comes within the second of the file's own making, so that only a second reading, once that
// time has settled, tells the file's content. The run either sees the change (a read error) or
// gets the checksum of the content after the writes; never that of the old bytes at the front
// and the new ones at the back, which the file never held.
TEST(OtherProgramsTest, AChangeWithinTheFileSystemsTimeStepIsSeen) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "the image is mounted for the POSIX build";
  FuseImage image(FuseImage::Kind::kExfat);
  if (!image.Mounted()) GTEST_SKIP() << image.WhyNot();
  constexpr std::size_t kSize = 40 * 1000 * 1000;
  constexpr std::size_t kBack = 39 * 1000 * 1000;
  const std::string old = Content(kSize, 6);
  std::string mixed = old;
  mixed.replace(kBack, 8, "BBBBBBBB");
  std::string written = mixed;
  written.replace(100, 8, "AAAAAAAA");
  const std::string dir = image.Path();
  const std::string list = Framed("+big.bin, " + CrcText(old) + "\r\n");
  RunWithOtherProgram(
      [&] {
        WriteFileAt(dir + "vestral.cfg", kSelfExcluding);
        WriteFileAt(dir + "movra32.lst", list);
        WriteFileAt(dir + "big.bin", old);
      },
      dir, {},
      {dir, "read", "big.bin", "write", dir + "big.bin", "100", "AAAAAAAA", std::to_string(kBack),
       "BBBBBBBB"},
      [&](const ToolRun& run) {
        const std::string now = ReadFile(dir + "movra32.lst");
        EXPECT_NE(now, Framed("+big.bin, " + CrcText(mixed) + "\r\n"))
            << "the checksum of bytes the file never held";
        if (run.exitCode == 4) {
          EXPECT_EQ(run.output, Banner() + "ERROR! Error reading file .\\big.bin !\n");
          EXPECT_EQ(now, list);
        } else {
          EXPECT_EQ(run.exitCode, 0) << run.errors;
          EXPECT_EQ(run.output, Banner() + "INFO: CRC is changed for file big.bin \n");
          EXPECT_EQ(now, Framed("+big.bin, " + CrcText(written) + "\r\n"));
        }
        std::printf("exit code %d\n", run.exitCode);
        EXPECT_EQ(TempFilesIn(dir), std::vector<std::string>{});
      });
}

// A stick's file system numbers a file afresh once it has forgotten it, as it may forget the
// list while its files are read (here made to, by the system dropping what it caches of files).
// The list read is still the list that was read: it is replaced, not taken for another program's.
TEST(OtherProgramsTest, AListTheFileSystemForgotIsStillTheOneThatWasRead) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FUSE mounts are a Linux fixture";
  std::FILE* forget = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (forget == nullptr) GTEST_SKIP() << "the system's caches cannot be dropped here";
  std::fclose(forget);
  std::string whyNot;
  for (const FuseImage::Kind kind : {FuseImage::Kind::kFat, FuseImage::Kind::kExfat}) {
    SCOPED_TRACE(kind == FuseImage::Kind::kFat ? "FAT" : "exFAT");
    FuseImage image(kind);
    if (!image.Mounted()) {
      whyNot += image.WhyNot() + "; ";
      continue;
    }
    const std::string dir = image.Path();
    const std::string large(24 << 20, 'x');
    WriteFileAt(dir + "vestral.cfg", kSelfExcluding);
    WriteFileAt(dir + "a.txt", "abc");
    WriteFileAt(dir + "large.bin", large);
    const std::string list = Framed("+a.txt, 352441c2\r\n+large.bin, " + CrcText(large) + "\r\n");
    WriteFileAt(dir + "movra32.lst", Framed("+a.txt, 352441c2\r\n+large.bin, 00000000\r\n"));
    LaunchedTool tool = LaunchTool(dir, {});
    while (!BinaryEnded(tool.binary)) {
      // Dentries and inodes only: the files' contents stay cached for the other tests.
      forget = std::fopen("/proc/sys/vm/drop_caches", "w");
      if (forget != nullptr) {
        std::fputs("2\n", forget);
        std::fclose(forget);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const ToolRun run = AwaitTool(tool);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, Banner() + "INFO: CRC is not changed for file a.txt \n" +
                              "INFO: CRC is changed for file large.bin \n");
    EXPECT_EQ(ReadFile(dir + "movra32.lst"), list);
    // Nothing else: no temporary file, and no file the file system kept for one still open.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"a.txt", "large.bin", "movra32.lst", "vestral.cfg"}));
  }
  if (whyNot.size() > 0 && whyNot.find(';') != whyNot.rfind(';')) {
    GTEST_SKIP() << "no image mounted: " << whyNot;
  }
}

// A downloader's partial file, there when the folder was read and gone when its turn came, was
// never a file of the folder: no message, no record, and its deletion record stays.
TEST(OtherProgramsTest, ANewFileGoneByItsTurnIsPassedOver) {
  // One thread reads the new files one after the other, in the folder's order.
  const ThreadsForScope threads("1");
  TempDir dir;
  const std::string large = Content(kLargeFile / 2, 2);
  RunWithOtherProgram(
      [&] {
        dir.Write("vestral.cfg", kSelfExcluding);
        dir.Write("movra32.lst", Framed("+a.txt, 352441c2\r\n-zz.part,\r\n"));
        dir.Write("a.txt", "abc");
        dir.Write("big.part", large);
        dir.Write("zz.part", "partial");
      },
      dir.Path(), {"-s"},
      {dir.Path(), "open", "big.part", "late", "open", "zz.part", "remove", dir.PathOf("zz.part")},
      [&](const ToolRun& run) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, Banner() + "WARNING! New file big.part is added to listfile! \n");
        EXPECT_EQ(dir.Read("movra32.lst"),
                  Framed("+a.txt, 352441c2\r\n-zz.part,\r\n+big.part, " + CrcText(large) + "\r\n"));
        EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
      });
}

// Runs started on a folder while another run reads it wait for it, one after the other: each
// then finds the list the one before wrote, and no run lists another's temporary file.
TEST(OtherProgramsTest, RunsOnOneFolderTakeTurns) {
  TempDir dir;
  const std::string big = Content(kVeryLargeFile, 3);
  const std::string list = Framed("+big.dat, 00000000\r\n");
  const std::string newList = Framed("+big.dat, " + CrcText(big) +
                                     "\r\n+n1.txt, 352441c2\r\n+n2.txt, 352441c2\r\n"
                                     "+n3.txt, 352441c2\r\n");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    dir.Write("vestral.cfg", kSelfExcluding);
    dir.Write("movra32.lst", list);
    dir.Write("big.dat", big);
    for (const char* name : {"n1.txt", "n2.txt", "n3.txt"}) dir.Write(name, "abc");
    OtherProgram other({dir.Path(), "read", "big.dat", "report"});
    LaunchedTool first = LaunchTool(dir.Path(), {"-s"});
    if (!other.WaitTriggered([&] { return BinaryEnded(first.binary); })) {
      AwaitTool(first);
      std::printf("attempt %d: the first run never read big.dat; made again\n", attempt);
      continue;
    }
    std::vector<LaunchedTool> others;
    for (int i = 0; i < 3; ++i) others.push_back(LaunchTool(dir.Path(), {"-s"}));
    const ToolRun firstRun = AwaitTool(first);
    EXPECT_EQ(firstRun.exitCode, 1);
    EXPECT_EQ(firstRun.output, Banner() + "WARNING! New file n1.txt is added to listfile! \n" +
                                   "WARNING! New file n2.txt is added to listfile! \n" +
                                   "WARNING! New file n3.txt is added to listfile! \n");
    for (LaunchedTool& launched : others) {
      const ToolRun run = AwaitTool(launched);
      EXPECT_EQ(run.exitCode, 0) << "a later run did not find the list the first one wrote";
      EXPECT_EQ(run.output, Banner());
      ExpectOnlyReasons(run);
    }
    EXPECT_EQ(dir.Read("movra32.lst"), newList);
    EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
    return;
  }
  ADD_FAILURE() << "the first run never read big.dat";
}

// The folder swapped for another (a mirror script publishing a new one) while the tool reads it:
// the folder that was read gets its list, and the one now at the path stays untouched. Windows
// holds the folder so that it cannot be renamed meanwhile, and finds files by their paths; the
// program here renames it all the same (Wine's files are the host's), and then the run writes no
// list at all.
TEST(OtherProgramsTest, AFolderSwappedDuringTheRunGetsItsOwnList) {
  TempDir root;
  const std::string big = Content(kLargeFile, 4);
  const std::string list = Framed("+big.dat, 00000000\r\n+a.txt, 352441c2\r\n");
  const std::string newFolderList =
      "[MovraUpdateList]\r\n; the new folder's own\r\n+other.dat, 352441c2\r\n"
      "[MovraUpdateListEnd]\r\n";
  RunWithOtherProgram(
      [&] {
        std::error_code error;
        std::filesystem::remove_all(root.PathOf("upd.old"), error);
        std::filesystem::remove_all(root.PathOf("upd"), error);
        root.Write("upd/movra32.lst", list);
        root.Write("upd/big.dat", big);
        root.Write("upd/a.txt", "abc");
        root.Write("upd.new/movra32.lst", newFolderList);
        root.Write("upd.new/other.dat", "abc");
      },
      root.Path(), {"-s", "-d", "upd/"},
      {root.PathOf("upd"), "read", "big.dat", "rename", root.PathOf("upd"), root.PathOf("upd.old"),
       root.PathOf("upd.new"), root.PathOf("upd")},
      [&](const ToolRun& run) {
        if (TestingWindowsBuild()) {
          EXPECT_TRUE(run.exitCode == 4 || run.exitCode == 5) << run.output;
          EXPECT_EQ(root.Read("upd.old/movra32.lst"), list);
        } else {
          EXPECT_EQ(run.exitCode, 1);
          EXPECT_EQ(run.output, Banner() + kNoConfig);
          EXPECT_EQ(root.Read("upd.old/movra32.lst"),
                    Framed("+big.dat, " + CrcText(big) + "\r\n+a.txt, 352441c2\r\n"));
        }
        EXPECT_EQ(root.List("upd"), (std::vector<std::string>{"movra32.lst", "other.dat"}));
        EXPECT_EQ(root.Read("upd/movra32.lst"), newFolderList);
        EXPECT_EQ(TempFilesIn(root.Path()), std::vector<std::string>{});
      });
}

// An editor saves the list (its new list takes the list's place) while the tool runs: the tool
// does not put its own list over it. The same when there was no list to read.
TEST(OtherProgramsTest, AListThatAnotherProgramSavedIsNeverOverwritten) {
  const std::string big = Content(kLargeFile, 5);
  const std::string edited =
      Framed("+big.dat, 00000000\r\n+a.txt, 352441c2\r\n-removed-by-editor.dll,\r\n");
  struct Start {
    const char* label;
    bool listThere;
    std::string output;  // after the banner
  };
  const Start starts[] = {
      {"a list was read", true, kCannotReplace},
      {"no list was read", false,
       kNoList + "WARNING! New file a.txt is added to listfile! \n" +
           "WARNING! New file big.dat is added to listfile! \n" + kCannotReplace},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.label);
    TempDir dir;
    TempDir editor;
    RunWithOtherProgram(
        [&] {
          dir.Write("vestral.cfg", kSelfExcluding);
          std::error_code error;
          std::filesystem::remove(dir.PathOf("movra32.lst"), error);
          if (start.listThere) {
            dir.Write("movra32.lst", Framed("+big.dat, 00000000\r\n+a.txt, 352441c2\r\n"));
          }
          dir.Write("big.dat", big);
          dir.Write("a.txt", "abc");
          editor.Write("movra32.lst", edited);
        },
        dir.Path(), {"-s"},
        {dir.Path(), "read", "big.dat", "rename", editor.PathOf("movra32.lst"),
         dir.PathOf("movra32.lst")},
        [&](const ToolRun& run) {
          EXPECT_EQ(run.exitCode, 5);
          EXPECT_EQ(run.output, Banner() + start.output);
          EXPECT_EQ(dir.Read("movra32.lst"), edited);
          EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
        });
  }
}

}  // namespace
}  // namespace vestral::testing
