// file_crc32.cpp - checksums of ranges of open files, block by block or view by view, and the
// blocks they use.
#include "refresh/engine/file_crc32.h"

#include <algorithm>
#include <cstdint>
#include <memory>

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

}  // namespace vestral
