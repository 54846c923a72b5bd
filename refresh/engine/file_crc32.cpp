// file_crc32.cpp - checksums of whole streams and of ranges of open files, block by block.
#include "refresh/engine/file_crc32.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "refresh/engine/crc32.h"
#include "refresh/engine/work_counters.h"

namespace vestral {
namespace {

// Large enough that the C library reads straight into it, bypassing the stream's own buffer;
// small enough that memory stays bounded whatever the file's size.
constexpr std::size_t kFallbackBlockSize = 4096;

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

// One block per thread, obtained once and reused for every file.
unsigned char* ThreadBlock() {
  thread_local std::unique_ptr<unsigned char[]> storage(
      new (std::nothrow) unsigned char[kReadBlockSize + kBlockAlignment]);
  if (storage == nullptr) return nullptr;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.get());
  const std::size_t skip = (kBlockAlignment - address % kBlockAlignment) % kBlockAlignment;
  return storage.get() + skip;
}

// Points `block` at the thread's block and gives its size; without memory for one, `block` stays
// at the caller's small fallback block.
std::size_t TakeBlock(unsigned char*& block) {
  unsigned char* own = ThreadBlock();
  if (own == nullptr) return kFallbackBlockSize;
  block = own;
  return kReadBlockSize;
}

}  // namespace

std::uint32_t FileCrc32(std::FILE* stream) {
  alignas(64) unsigned char fallback[kFallbackBlockSize];
  unsigned char* block = fallback;
  const std::size_t blockSize = TakeBlock(block);

  std::uint32_t crc;
  Crc32Init(crc);
  std::rewind(stream);  // the result must not depend on where the stream stood
  for (;;) {
    const std::size_t got = std::fread(block, 1, blockSize, stream);
    Crc32Update(block, static_cast<std::uint32_t>(got), crc);
    if (got < blockSize) break;  // end of file, or a read error left in the stream
  }
  Crc32Final(crc);
  return crc;
}

bool ChecksumRange(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                   std::uint32_t& crc, std::uint64_t& end, RangeMapping mapping,
                   std::atomic<std::uint64_t>* bytesDone) {
  alignas(64) unsigned char fallback[kFallbackBlockSize];
  unsigned char* block = fallback;
  const std::size_t blockSize = TakeBlock(block);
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
      if (bytesDone != nullptr) CountUp(*bytesDone, window);
    }
  }
  while (end - offset < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - (end - offset)));
    const long long got = file.ReadAt(end, block, want);
    if (got < 0) return false;
    if (got == 0) break;
    Crc32Update(block, static_cast<std::uint32_t>(got), crc);
    end += static_cast<std::uint64_t>(got);
    if (bytesDone != nullptr) CountUp(*bytesDone, static_cast<std::uint64_t>(got));
    // A short read that ends where the file's size said it would is the end: that saves a small
    // file the read that gives nothing. Where a file system may shorten any read (network, FUSE),
    // a short read anywhere else only reads on.
    if (static_cast<std::size_t>(got) < want && end == file.Size()) break;
  }
  return true;
}

}  // namespace vestral
