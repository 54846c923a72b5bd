// file_crc32_test.cpp - checksums of whole files against values from an independent tool.
#include "refresh/engine/file_crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include "platform/folder.h"
#include "platform/signals.h"
#include "refresh/engine/checksum_pool.h"
#include "refresh/engine/crc32.h"
#include "refresh/engine/file_checksum.h"
#include "tests/support/checksum_alone.h"
#include "tests/support/sandbox.h"

namespace vestral::testing {
namespace {

// The run driver settles the signals before any file is read, and no file is seen through a view
// until then: so do the tests of this program.
class SettledSignals : public ::testing::Environment {
  void SetUp() override { platform::SettleSignals(nullptr); }
};
[[maybe_unused]] const auto* const kSettledSignals =
    ::testing::AddGlobalTestEnvironment(new SettledSignals);

// The bytes (i * 7 + 3) mod 256, i counted from 0: no period shared with the block size.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
  return bytes;
}

TEST(FileCrc32Test, MatchesAnIndependentToolOverEveryKindOfContent) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // Expected values from Python's zlib.crc32.
  const struct {
    const char* label;
    std::string content;
    std::uint32_t crc;
  } cases[] = {
      {"empty", "", 0x00000000},
      {"one byte", "a", 0xe8b7be43},
      {"CR", "\r", 0xacb39330},
      {"LF", "\n", 0x32d70693},
      {"NUL", std::string(1, '\0'), 0xd202ef8d},
      {"Ctrl-Z", "\x1a", 0x2f6016f7},
      {"mixed", std::string("a\r\n\x1a\0b", 6), 0x574a7f5b},
      {"block less one", Pattern(kMiB - 1), 0xf417cbbe},
      {"one block", Pattern(kMiB), 0x4a24d8fa},
      {"block and one", Pattern(kMiB + 1), 0x162981ed},
      {"two blocks and five", Pattern(2 * kMiB + 5), 0x4cea403f},
  };
  TempDir dir;
  platform::Folder directory;
  directory.Open(dir.Path().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir.Write("f", c.content);
    const FileChecksum sum = ChecksumFile(directory, "f");
    EXPECT_EQ(sum.status, ChecksumStatus::kOk);
    EXPECT_EQ(sum.crc, c.crc);
  }
}

TEST(FileCrc32Test, FileOfFourGibibytesAndOneByte) {
  TempDir dir;
  dir.Write("big", "");
  std::error_code error;
  std::filesystem::resize_file(dir.PathOf("big"), (std::uintmax_t{4} << 30) + 1, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  platform::Folder directory;
  directory.Open(dir.Path().c_str());
  const FileChecksum sum = ChecksumFile(directory, "big");
  EXPECT_EQ(sum.status, ChecksumStatus::kOk);
  EXPECT_EQ(sum.crc, 0x41d912ffu);  // zlib.crc32 of 4 GiB + 1 zero bytes
  // Read in pieces by several threads, put together past 4 GiB.
  platform::Folder folder;
  folder.Open(dir.Path().c_str());
  ChecksumPool pool(4, folder);
  pool.Announce("big");
  pool.AllAnnounced();
  const FileChecksum pieces = pool.Checksum("big");
  EXPECT_EQ(pieces.status, ChecksumStatus::kOk);
  EXPECT_EQ(pieces.crc, 0x41d912ffu);
}

// A FIFO, a device or a socket is no file of the directory: whatever name leads to one, it is
// never read (a FIFO would block the open, a device might never end), and is a file that cannot
// be read. Here no writer ever opens the FIFO: a blocking open would never return.
TEST(FileCrc32Test, SpecialFilesAreNeverRead) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and device links are a POSIX fixture";
#else
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.PathOf("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.PathOf("zero").c_str()), 0);
  platform::Folder directory;
  directory.Open(dir.Path().c_str());
  platform::Folder current;
  current.Open("");
  for (const char* name : {"pipe", "PIPE", "zero"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ChecksumFile(directory, name).status, ChecksumStatus::kReadError);
    // By the whole path, as a name with a directory part goes.
    EXPECT_EQ(ChecksumFile(current, dir.PathOf(name).c_str()).status, ChecksumStatus::kReadError);
  }
#endif
}

// A large range is read through mappings where the platform offers them: it must give what the
// copies give, wherever the range starts and ends against pages, windows and the size from which
// a range is mapped, and stop at the file's end alike.
TEST(FileCrc32Test, MappedRangesGiveWhatCopiedRangesGive) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  constexpr std::uint64_t kFileSize = 41 * kMiB + 4095;
  TempDir dir;
  dir.Write("f", Pattern(kFileSize));
  platform::Folder directory;
  directory.Open(dir.Path().c_str());
  platform::File file;
  platform::OpenFailure failure;
  ASSERT_TRUE(file.Open(directory, "f", failure));
  ReadBlock block;
  const struct {
    const char* label;
    std::uint64_t offset;
    std::uint64_t length;
  } cases[] = {
      {"whole file", 0, UINT64_MAX},
      {"after the first block, as a whole file is read", kMiB, UINT64_MAX},
      {"from within a page", 4097, UINT64_MAX},
      {"a byte short of the mapped size", kMiB, 32 * kMiB - 1},
      {"the mapped size exactly", kMiB, 32 * kMiB},
      {"ends within a page and a window", 3 * kMiB + 5, 33 * kMiB + 7},
      {"ends a byte before the file", 8 * kMiB, kFileSize - 8 * kMiB - 1},
      {"ends at the file's end", 0, kFileSize},
      {"asks past the file's end", 4 * kMiB, kFileSize},
      {"too little of it left to map", kFileSize - 31 * kMiB, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::uint32_t copied = 0x12345678;
    std::uint32_t mapped = 0x12345678;
    std::uint64_t copiedEnd = 0;
    std::uint64_t mappedEnd = 0;
    ASSERT_TRUE(
        ChecksumRange(file, c.offset, c.length, block, copied, copiedEnd, RangeMapping::kNever));
    ASSERT_TRUE(ChecksumRange(file, c.offset, c.length, block, mapped, mappedEnd,
                              RangeMapping::kWhenLarge));
    EXPECT_EQ(mapped, copied);
    EXPECT_EQ(mappedEnd, copiedEnd);
    EXPECT_EQ(copiedEnd, std::min(kFileSize, c.offset + std::min(c.length, kFileSize)));
  }
}

#ifndef _WIN32
// Another program shortens a file while it is read through a mapping: the pages past the new end
// are gone, and touching one raises SIGBUS. That must be a read error like any other, and the
// thread must go on: the next file reads well. Any other SIGBUS still ends the program.
class ShortenedFileTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSize = 40u << 20;

  void SetUp() override {
    dir.Write("big", Pattern(kSize));
    ASSERT_TRUE(directory.Open(dir.Path().c_str()));
    ASSERT_TRUE(file.Open(directory, "big", failure));
    const int other = open(dir.PathOf("big").c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ftruncate(other, 0), 0);
    close(other);
  }

  TempDir dir;
  platform::Folder directory;
  platform::File file;
  platform::OpenFailure failure;
  ReadBlock block;
};

TEST_F(ShortenedFileTest, IsAReadErrorAndTheThreadReadsOn) {
  std::uint32_t crc = 0;
  std::uint64_t end = 0;
  for (const std::uint64_t offset :
       {std::uint64_t{0}, std::uint64_t{1} << 20, std::uint64_t{4097}}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(
        ChecksumRange(file, offset, UINT64_MAX, block, crc, end, RangeMapping::kWhenLarge));
  }
  // Copied, the same file only ends early: its size said more than it has.
  EXPECT_TRUE(ChecksumRange(file, 0, UINT64_MAX, block, crc, end, RangeMapping::kNever));
  EXPECT_EQ(end, 0u);
  const std::string content = Pattern(kSize);
  dir.Write("whole", content);
  const FileChecksum whole = ChecksumFile(directory, "whole");
  EXPECT_EQ(whole.status, ChecksumStatus::kOk);
  std::uint32_t expected;
  Crc32Init(expected);
  Crc32Update(content.data(), static_cast<std::uint32_t>(content.size()), expected);
  Crc32Final(expected);
  EXPECT_EQ(whole.crc, expected);
}

TEST_F(ShortenedFileTest, OtherBusErrorsStillEndTheProgram) {
  std::uint32_t crc = 0;
  std::uint64_t end = 0;
  ASSERT_FALSE(ChecksumRange(file, 0, UINT64_MAX, block, crc, end, RangeMapping::kWhenLarge));
  // One sent by a program, and one from a page of a mapping that nobody reads under guard.
  EXPECT_DEATH(std::raise(SIGBUS), "");
  EXPECT_DEATH(
      {
        const int fd = open(dir.PathOf("big").c_str(), O_RDONLY);
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (page != MAP_FAILED) std::printf("%d", *static_cast<volatile unsigned char*>(page));
      },
      "");
}
#endif

TEST(FileCrc32Test, ChecksumFileTellsWhatWentWrong) {
  TempDir dir;
  dir.MakeDirectory("sub");
  platform::Folder directory;
  directory.Open(dir.Path().c_str());
  EXPECT_EQ(ChecksumFile(directory, "missing").status, ChecksumStatus::kAbsent);
  EXPECT_EQ(ChecksumFile(directory, "sub").status, ChecksumStatus::kAbsent);
}

// A file whose size is no longer the one it had when it was opened is read as no one version of
// it, however it is read (one request, blocks, views) and whether it was cut, to nothing or below
// its first block included, or grown; unchanged, the same files read well, and a file written
// just now (as each is here) is read a second time with the same result.
TEST(FileCrc32Test, AFileCutOrGrownSinceItWasOpenedIsAReadError) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Way {
    const char* label;
    std::uint64_t size;
    RangeMapping mapping;
  };
  const Way ways[] = {
      {"one request", 500000, RangeMapping::kNever},
      {"blocks", 3 * kMiB + 5, RangeMapping::kNever},
      {"views", 40 * kMiB, RangeMapping::kWhenLarge},
  };
  struct Change {
    const char* label;
    std::uint64_t to;  // 0 when `grown`
    bool grown;
  };
  const Change changes[] = {
      {"unchanged", 0, false},
      {"cut to nothing", 0, false},
      {"cut below its first block", 300000, false},
      {"cut between blocks", 2 * kMiB + 3, false},
      {"grown", 0, true},
  };
  TempDir dir;
  platform::Folder directory;
  directory.Open(dir.Path().c_str());
  ReadBlock block;
  for (const Way& way : ways) {
    const std::string content = Pattern(way.size);
    std::uint32_t expected;
    Crc32Init(expected);
    Crc32Update(content.data(), static_cast<std::uint32_t>(content.size()), expected);
    Crc32Final(expected);
    for (const Change& change : changes) {
      const bool unchanged = std::string(change.label) == "unchanged";
      const std::uint64_t to = change.grown ? way.size + 1000 : change.to;
      if (!unchanged && !change.grown && to >= way.size) continue;
      SCOPED_TRACE(std::string(way.label) + ", " + change.label);
      dir.Write("f", content);
      platform::File file;
      platform::OpenFailure failure;
      ASSERT_TRUE(file.Open(directory, "f", failure));
      if (!unchanged) std::filesystem::resize_file(dir.PathOf("f"), to);
      const FileChecksum sum = ChecksumOpenFile(file, block, way.mapping);
      if (unchanged) {
        EXPECT_EQ(sum.status, ChecksumStatus::kOk);
        EXPECT_EQ(sum.crc, expected);
      } else {
        EXPECT_EQ(sum.status, ChecksumStatus::kReadError);
      }
    }
  }
}

// Which readings are racily clean: those that began before the file system's time step (2 s where
// times have no sub-second part, as on FAT) and the coarse clock's lag had passed since the
// file's change time, unless that time is still ahead of the clock when the reading ends (a time
// set wrong): then no write during the reading gave it, and nothing is waited for.
TEST(RacilyCleanTest, AReadingIsTrustedOnceTheChangeTimesStepHasPassed) {
  constexpr std::int64_t kSecond = 1000000000;
  constexpr std::int64_t kMs = 1000000;
  constexpr std::int64_t kWhole = 1700000000 * kSecond;
  constexpr std::int64_t kFine = kWhole + 123456789;
  struct Case {
    const char* label;
    std::int64_t changeTime;
    std::int64_t openedAfter;  // the change time
    bool racy;
  };
  const Case cases[] = {
      {"whole seconds, opened at once", kWhole, 0, true},
      {"whole seconds, opened a second later", kWhole, kSecond, true},
      {"whole seconds, opened within FAT's step", kWhole, 2 * kSecond, true},
      {"whole seconds, opened past the step", kWhole, 2 * kSecond + 20 * kMs, false},
      {"nanoseconds, opened at once", kFine, 0, true},
      {"nanoseconds, opened within a few ticks", kFine, 19 * kMs, true},
      {"nanoseconds, opened past a few ticks", kFine, 20 * kMs, false},
      {"one nanosecond past a second", kWhole + 1, 20 * kMs, false},
      {"written long ago", kWhole, 3600 * kSecond, false},
      {"a change time ahead of the clock", kWhole, -3600 * kSecond, false},
      {"a change time ahead of the clock by a moment", kFine, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::int64_t opened = c.changeTime + c.openedAfter;
    // Read in a millisecond.
    EXPECT_EQ(RacilyClean(c.changeTime, opened, opened + (c.openedAfter < 0 ? 0 : kMs)), c.racy);
  }
}

}  // namespace
}  // namespace vestral::testing
