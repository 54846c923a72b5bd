// file_crc32_test.cpp - checksums of whole files against values from an independent tool.
#include "refresh/engine/file_crc32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include "platform/file_system.h"
#include "refresh/engine/checksum_pool.h"
#include "tests/support/sandbox.h"

namespace vestral::testing {
namespace {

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir.Write("f", c.content);
    std::FILE* stream = platform::OpenForReading(dir.PathOf("f").c_str());
    ASSERT_NE(stream, nullptr);
    std::fseek(stream, 3, SEEK_SET);  // where the stream stood does not matter
    EXPECT_EQ(FileCrc32(stream), c.crc);
    EXPECT_EQ(std::ferror(stream), 0);
    EXPECT_EQ(std::ftell(stream), static_cast<long>(c.content.size()));  // at the end
    std::fclose(stream);
  }
}

TEST(FileCrc32Test, FileOfFourGibibytesAndOneByte) {
  TempDir dir;
  dir.Write("big", "");
  std::error_code error;
  std::filesystem::resize_file(dir.PathOf("big"), (std::uintmax_t{4} << 30) + 1, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  const platform::FileDirectory directory(dir.Path().c_str());
  const FileChecksum sum = ChecksumFile(directory, "big");
  EXPECT_EQ(sum.status, ChecksumStatus::kOk);
  EXPECT_EQ(sum.crc, 0x41d912ffu);  // zlib.crc32 of 4 GiB + 1 zero bytes
  // Read in pieces by several threads, put together past 4 GiB.
  ChecksumPool pool(4, dir.Path().c_str());
  pool.Announce("big");
  pool.Start();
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
  const platform::FileDirectory directory(dir.Path().c_str());
  const platform::FileDirectory current("");
  for (const char* name : {"pipe", "PIPE", "zero"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ChecksumFile(directory, name).status, ChecksumStatus::kReadError);
    // By the whole path, as a name with a directory part goes.
    EXPECT_EQ(ChecksumFile(current, dir.PathOf(name).c_str()).status, ChecksumStatus::kReadError);
  }
#endif
}

TEST(FileCrc32Test, ChecksumFileTellsWhatWentWrong) {
  TempDir dir;
  dir.MakeDirectory("sub");
  const platform::FileDirectory directory(dir.Path().c_str());
  EXPECT_EQ(ChecksumFile(directory, "missing").status, ChecksumStatus::kCannotOpen);
  EXPECT_EQ(ChecksumFile(directory, "sub").status, ChecksumStatus::kCannotOpen);
}

}  // namespace
}  // namespace vestral::testing
