// file_crc32.cpp - checksums of ranges of open files, block by block, and the blocks they use.
#include "refresh/engine/file_crc32.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/system_error.h"
#include "refresh/engine/crc32.h"
#include "refresh/engine/work_counters.h"

namespace vestral {
namespace {

// Where the system copies file data: a destination that is not cache-line aligned makes the
// kernel's copy several times slower on common CPUs (measured: 2.4 GB/s instead of 12 GB/s).
constexpr std::size_t kBlockAlignment = 4096;

// With kWhenLarge, a range with at least kMapMinimum bytes within the file's size is read through
// views of the file, one window after the other, so that the checksum reads the system's cache
// itself instead of a copy (1 GiB freshly cached, one thread: 0.074 s copied, 0.045 s viewed, cat
// 0.040 s). Below that, setting up the views costs more than the copies (50 files of 12 MiB: 8%
// slower viewed, 12 of 48 MiB: 9% faster). Each window goes before the next, so that the file's
// pages held in memory stay bounded; windows start at multiples of their size, where the system
// can map a large page of its cache at once (unaligned: 20% slower).
constexpr std::uint64_t kMapMinimum = std::uint64_t{32} << 20;
constexpr std::uint64_t kMapWindow = std::uint64_t{4} << 20;

}  // namespace

std::int64_t SettledAt(std::int64_t changeTime) {
  constexpr std::int64_t kSecond = 1000000000;
  // A time without a sub-second part is taken for a file system that keeps no finer ones, and
  // FAT's steps of 2 s are the coarsest; where a finer time merely happened to fall on a whole
  // second (one in 10^9), a file read at once is read twice, which costs time and nothing else.
  const std::int64_t step = changeTime % kSecond == 0 ? 2 * kSecond : 0;
  // A few ticks of the coarse clock (4 ms each at 250 Hz, 15.6 ms on Windows): its lag behind
  // the precise clock, and elsewhere the step itself.
  constexpr std::int64_t kTicks = 20000000;
  return changeTime + step + kTicks;
}

bool RacilyClean(std::int64_t changeTime, std::int64_t readStart, std::int64_t readEnd) {
  return readStart < SettledAt(changeTime) && changeTime <= readEnd;
}

ReadBlock::ReadBlock() : storage(new unsigned char[kReadBlockSize + kBlockAlignment]) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.get());
  bytes = storage.get() + (kBlockAlignment - address % kBlockAlignment) % kBlockAlignment;
}

bool ChecksumRange(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                   ReadBlock& block, std::uint32_t& crc, std::uint64_t& end, RangeMapping mapping,
                   WorkTally* tally, int* error) {
  if (error != nullptr) *error = 0;
  const std::uint64_t mapEnd =
      file.Size() > offset ? offset + std::min(length, file.Size() - offset) : offset;
  bool mapped = mapping == RangeMapping::kWhenLarge && mapEnd - offset >= kMapMinimum;
  end = offset;
  while (mapped && end < mapEnd) {
    const std::size_t window =
        static_cast<std::size_t>(std::min(mapEnd - end, kMapWindow - end % kMapWindow));
    const platform::FileView view(file, end, window);
    mapped = view.Bytes() != nullptr;  // else the rest is read
    if (mapped) {
      Crc32Update(view.Bytes(), static_cast<std::uint32_t>(window), crc);
      if (view.Faulted()) return false;
      end += window;
      if (tally != nullptr) CountBlock(*tally, window);
    }
  }
  while (end - offset < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.Size(), length - (end - offset)));
    const long long got = file.ReadAt(end, block.Bytes(), want);
    if (got < 0) {
      if (error != nullptr) *error = platform::LastSystemError();
      return false;
    }
    if (got == 0) break;
    Crc32Update(block.Bytes(), static_cast<std::uint32_t>(got), crc);
    end += static_cast<std::uint64_t>(got);
    if (tally != nullptr) CountBlock(*tally, static_cast<std::uint64_t>(got));
    // A short read that ends where the file's size said it would is the end: that saves a small
    // file the read that gives nothing. Where a file system may shorten any read (network, FUSE),
    // a short read anywhere else only reads on.
    if (static_cast<std::size_t>(got) < want && end == file.Size()) break;
  }
  return true;
}

namespace {

// Feeds the whole of `file` into `crc` (from its start value): the first block, then the rest in
// pieces where `pieces` shares it, and whatever is left (`mapping`). True only when it read
// exactly the size the file had when it was opened: a file cut short or grown since was read as
// no one version of it, and one cut below its first block has nothing else to show it. `error`
// gets the system's error number of a read of this thread's that failed (0: none did).
bool ReadToEnd(const platform::File& file, ReadBlock& block, RangeMapping mapping,
               PieceReading* pieces, WorkTally* tally, std::uint32_t& crc, int& error) {
  std::uint64_t end = 0;
  bool ok =
      ChecksumRange(file, 0, kReadBlockSize, block, crc, end, RangeMapping::kNever, tally, &error);
  if (ok && end == kReadBlockSize) {
    if (pieces != nullptr) ok = pieces->ReadRest(file, block, tally, crc, end);
    // Whatever the file gained since it was opened, up to its end.
    ok = ok && ChecksumRange(file, end, UINT64_MAX, block, crc, end, mapping, tally, &error);
  }
  return ok && end == file.Size();
}

}  // namespace

// The one place that decides whether what was read is a content the file held.
// - Any file must have been read to exactly the size it had when opened.
// - A file larger than one block when opened takes more than one request (blocks, views or
//   pieces), and another program that changed it meanwhile would give it the checksum of bytes
//   it never held at once; its size and change time are looked at once more after the reading.
//   A file that one request reads whole is spared the look, which costs one system call per file
//   (100,000 small files, one thread: 3% longer).
// - That look cannot tell a write that left the change time as it was, as one within the file
//   system's time step of the change time does. So a file whose reading began before its change
//   time had settled (SettledAt: a file written just before the run, say) is read once more, alone
//   in this thread, once the clock is past that time: a write during that reading shows, and its
//   checksum is the file's. Only files written in the last moments before their reading pay for
//   it: the wait (at most the step, 2 s on FAT) and a second reading, from the system's cache.
FileChecksum ChecksumOpenFile(const platform::File& file, ReadBlock& block, RangeMapping mapping,
                              PieceReading* pieces, WorkTally* tally) {
  const bool looked = file.Size() > kReadBlockSize;
  // Any moment from the open's look at the change time to the first read serves as the reading's
  // start: a write before it is in what is read, or in that change time.
  const std::int64_t readStart = looked ? platform::FileClockNow() : 0;
  std::uint32_t crc;
  Crc32Init(crc);
  int error = 0;
  bool ok = ReadToEnd(file, block, mapping, pieces, tally, crc, error);
  if (ok && looked) ok = !file.ChangedSinceOpen();
  if (ok && looked && RacilyClean(file.ChangeTime(), readStart, platform::FileClockNow())) {
    // At most the step and the ticks: the change time is not ahead of the clock.
    const std::int64_t settled = SettledAt(file.ChangeTime());
    for (std::int64_t now = platform::FileClockNow(); now < settled;
         now = platform::FileClockNow()) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(settled - now));
    }
    ok = !file.ChangedSinceOpen();
    if (ok) {
      // Uncounted: the counters tell each byte of the files once, as the progress line shows them.
      Crc32Init(crc);
      ok =
          ReadToEnd(file, block, mapping, nullptr, nullptr, crc, error) && !file.ChangedSinceOpen();
    }
  }
  Crc32Final(crc);
  return {ok ? ChecksumStatus::kOk : ChecksumStatus::kReadError, crc, ok ? 0 : error};
}

}  // namespace vestral
