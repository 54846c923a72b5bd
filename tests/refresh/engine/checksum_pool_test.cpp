// checksum_pool_test.cpp - checksums taken ahead by threads equal those taken on the spot.
#include "refresh/engine/checksum_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "platform/compiler.h"
#include "tests/support/checksum_alone.h"
#include "tests/support/sandbox.h"

namespace vestral::testing {
namespace {

bool operator==(const FileChecksum& a, const FileChecksum& b) {
  return a.status == b.status && (a.status != ChecksumStatus::kOk || a.crc == b.crc);
}

class ChecksumPoolFilesTest : public ::testing::Test {
 protected:
  ChecksumPoolFilesTest() {
    // Sizes around the read block and empty files; a directory and a missing name fail.
    for (int i = 0; i < 40; ++i) {
      const std::string name = "f" + std::to_string(i);
      const std::size_t size = i == 7 ? (1u << 20) + 3 : static_cast<std::size_t>(i * i * 37);
      dir.Write(name, std::string(size, static_cast<char>('a' + i % 26)));
      names.push_back(name);
    }
    dir.MakeDirectory("sub");
    names.push_back("sub");
    names.push_back("missing");
    platform::Folder directory;
    directory.Open(dir.Path().c_str());
    for (const std::string& name : names) {
      expected.push_back(ChecksumFile(directory, name.c_str()));
    }
  }

  TempDir dir;
  std::vector<std::string> names;
  std::vector<FileChecksum> expected;
};

// Announces `names` to `pool` and starts it: every name before the workers go, or (`early`) a few
// before the workers go and the rest while they read, a few of them twice, one a first before that.
void AnnounceAndStart(ChecksumPool& pool, const std::vector<std::string>& names, bool early) {
  const std::size_t before = early ? 2 : names.size();
  for (std::size_t i = 0; i < before; ++i) pool.Announce(names[i].c_str());
  if (early) pool.StartAnnouncing();
  // Every third name as a first, which no announcement before had.
  for (std::size_t i = before; i < names.size(); ++i) {
    if (i % 3 == 0) {
      pool.AnnounceFirst(names[i].c_str());
    } else {
      pool.Announce(names[i].c_str());
    }
  }
  pool.Announce(names[1].c_str());  // announced twice
  pool.Announce(names[3].c_str());
  pool.AllAnnounced();
  if (early) pool.Announce("never-announced");  // too late: read on the spot if asked for
}

TEST_F(ChecksumPoolFilesTest, SameResultsWhateverTheThreadsAndTheOrderOfAsking) {
  for (const bool early : {false, true})
    for (const unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(threads);
      SCOPED_TRACE(early ? "announced while read" : "announced before");
      platform::Folder folder;
      folder.Open(dir.Path().c_str());
      ChecksumPool pool(threads, folder);
      AnnounceAndStart(pool, names, early);
      // Asked in the announced order, with one name skipped, one asked early, one never
      // announced.
      EXPECT_TRUE(pool.Checksum(names[20].c_str()) == expected[20]);
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i == 5) continue;
        EXPECT_TRUE(pool.Checksum(names[i].c_str()) == expected[i]) << names[i];
      }
      dir.Write("late", "abc");
      EXPECT_TRUE(pool.Checksum("late") == ChecksumFile(folder, "late"));
    }
}

TEST(ChecksumPoolTest, LargeFilesReadInPiecesGiveTheWholeFilesChecksum) {
  // Around the size from which a file is cut into pieces, and past a piece's size by a little.
  TempDir dir;
  std::vector<std::string> names;
  for (const std::size_t size : {(8u << 20) - 1, (8u << 20) + (1u << 20), (13u << 20) + 5}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) >> 3);
    names.push_back("big" + std::to_string(size));
    dir.Write(names.back(), bytes);
  }
  for (const unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    platform::Folder folder;
    folder.Open(dir.Path().c_str());
    ChecksumPool pool(threads, folder);
    for (const std::string& name : names) pool.Announce(name.c_str());
    pool.AllAnnounced();
    platform::Folder directory;
    directory.Open(dir.Path().c_str());
    for (const std::string& name : names) {
      EXPECT_TRUE(pool.Checksum(name.c_str()) == ChecksumFile(directory, name.c_str())) << name;
    }
  }
}

// The read calls this process has made so far, or nullopt where the system does not count them.
std::optional<std::uint64_t> ReadCalls() {
#ifndef _WIN32  // under Wine it would show the counts of Wine's own process
  std::ifstream io("/proc/self/io");
  for (std::string field; io >> field;) {
    std::uint64_t value = 0;
    if (!(io >> value)) break;
    if (field == "syscr:") return value;
  }
#endif
  return std::nullopt;
}

TEST_F(ChecksumPoolFilesTest, EachAnnouncedFileIsReadOnceAndASmallOneWithOneRead) {
  const std::optional<std::uint64_t> probe = ReadCalls();
  if (!probe) GTEST_SKIP() << "no count of read calls here";
  // What looking at the count costs, so that it can be taken off.
  const std::uint64_t lookCost = *ReadCalls() - *probe;
  // A file shorter than a block is read with one call, its short read ending at its size; the
  // one of a block and 3 bytes with two; the directory and the missing name with none.
  std::uint64_t wanted = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (expected[i].status == ChecksumStatus::kOk) wanted += names[i] == "f7" ? 2 : 1;
  }
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const std::uint64_t before = *ReadCalls();
    {
      platform::Folder folder;
      folder.Open(dir.Path().c_str());
      ChecksumPool pool(threads, folder);
      // Each name once, half of them as firsts, which the pool takes without a look at the
      // names before: the one announced again after them is still read once.
      for (const std::string& name : names) {
        if ((&name - names.data()) % 2 == 0) {
          pool.AnnounceFirst(name.c_str());
        } else {
          pool.Announce(name.c_str());
        }
      }
      pool.Announce(names[2].c_str());
      pool.AllAnnounced();
      // Out of the announced order first: the pass finds a first by its name too.
      EXPECT_TRUE(pool.Checksum(names[4].c_str()) == expected[4]);
      for (const std::string& name : names) {
        EXPECT_TRUE(pool.Checksum(name.c_str()) == expected[&name - names.data()]) << name;
      }
      // Asked again: what was read, however the file has changed since.
      dir.Write("f2", "changed");
      EXPECT_TRUE(pool.Checksum(names[2].c_str()) == expected[2]);
      dir.Write("f2", std::string(2 * 2 * 37, 'c'));
    }
    EXPECT_EQ(*ReadCalls() - before - lookCost, wanted);
  }
}

TEST_F(ChecksumPoolFilesTest, CountsEveryFileAndEveryByteOnce) {
  // One file large enough to be read in pieces by several threads, and through views by one.
  const std::size_t bigSize = (34u << 20) + 5;
  dir.Write("big", std::string(bigSize, 'b'));
  names.push_back("big");
  std::uint64_t bytes = bigSize;
  for (int i = 0; i < 40; ++i)
    bytes += i == 7 ? (1u << 20) + 3 : static_cast<std::uint64_t>(i * i * 37);
  const std::uint64_t files = names.size();
  for (const bool early : {false, true})
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(threads);
      SCOPED_TRACE(early ? "announced while read" : "announced before");
      WorkCounters counters;
      {
        platform::Folder folder;
        folder.Open(dir.Path().c_str());
        ChecksumPool pool(threads, folder, &counters);
        AnnounceAndStart(pool, names, early);  // twice announced: once in the total, read once
        EXPECT_EQ(counters.Sum().filesTotal, files);
        {
          // The names in the order announced, each once, for the progress line's thread.
          std::lock_guard<std::mutex> lock(counters.namesMutex);
          ASSERT_NE(counters.names, nullptr);
          ASSERT_EQ(counters.nameCount, files);
          for (std::size_t i = 0; i < files; ++i) {
            EXPECT_STREQ(counters.names->NameAt(i), names[i].c_str());
          }
        }
        for (const std::string& name : names) pool.Checksum(name.c_str());
        pool.Checksum(names[3].c_str());
        pool.Checksum("f1");  // asked again: not read again
      }
      // Gone with the pool that kept them.
      EXPECT_EQ(counters.names, nullptr);
      const WorkFigures sum = counters.Sum();
      EXPECT_EQ(sum.filesTotal, files);
      // The directory and the missing name were tried, and are done, with no bytes.
      EXPECT_EQ(sum.filesOpened, files);
      EXPECT_EQ(sum.filesDone, files);
      EXPECT_EQ(sum.bytesOpened, bytes);
      EXPECT_EQ(sum.bytesDone, bytes);
    }
}

#ifndef _WIN32
// The workers' tables of open files are copies of the pass's taken full, and the pass then frees
// its own: a worker whose table has no descriptor left leaves its file, and its share of a large
// file's pieces, to the pass, which reads them all, each counted once.
TEST_F(ChecksumPoolFilesTest, AWorkerWithoutADescriptorLeavesItsFilesToThePass) {
  // The sanitizer build checks undefined behaviour too, which needs descriptors of its own at any
  // moment.
  if (VESTRAL_ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // Sharing one table, a worker that opens before the pass frees its descriptors finds no file
  // of the run open to wait for, and fails its file: whether it does is a race.
  if (VESTRAL_THREAD_SANITIZER) GTEST_SKIP() << "threads share one table under ThreadSanitizer";
  const std::size_t bigSize = (12u << 20) + 5;
  dir.Write("big", std::string(bigSize, 'b'));
  names.push_back("big");
  platform::Folder folder;
  folder.Open(dir.Path().c_str());
  expected.push_back(ChecksumFile(folder, "big"));
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit tight{std::min<rlim_t>(limit.rlim_cur, 64), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
  const int full = errno;
  WorkCounters counters;
  {
    ChecksumPool pool(4, folder, &counters);
    for (const std::string& name : names) pool.Announce(name.c_str());
    pool.AllAnnounced();
    for (const int fd : fillers) close(fd);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(pool.Checksum(names[i].c_str()) == expected[i]) << names[i];
    }
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(full, EMFILE);
  const WorkFigures sum = counters.Sum();
  EXPECT_EQ(sum.filesOpened, names.size());
  EXPECT_EQ(sum.filesDone, names.size());
}
#endif

TEST_F(ChecksumPoolFilesTest, LeftBeforeAskingForEverything) {
  // The pass may stop early; the pool must still wind down at once.
  for (int asked = 0; asked < 3; ++asked) {
    platform::Folder folder;
    folder.Open(dir.Path().c_str());
    ChecksumPool pool(8, folder);
    for (const std::string& name : names) pool.Announce(name.c_str());
    pool.AllAnnounced();
    for (int i = 0; i < asked; ++i) EXPECT_TRUE(pool.Checksum(names[i].c_str()) == expected[i]);
  }
  platform::Folder folder;
  folder.Open(dir.Path().c_str());
  ChecksumPool unstarted(8, folder);
  unstarted.Announce(names[0].c_str());
  // Left while names still come: the workers may be waiting for more.
  for (const std::size_t announced : {std::size_t{0}, std::size_t{1}, names.size()}) {
    ChecksumPool pool(8, folder);
    pool.StartAnnouncing();
    for (std::size_t i = 0; i < announced; ++i) pool.Announce(names[i].c_str());
  }
}

}  // namespace
}  // namespace vestral::testing
