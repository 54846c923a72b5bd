// file_crc32.h - checksums of ranges of open files, read in fixed-size blocks or views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/folder.h"
#include "refresh/engine/work_counters.h"

namespace vestral {

// How much one read asks for: a file no larger than this is read with one request.
constexpr std::size_t kReadBlockSize = 1024 * 1024;

// The memory that one thread reads files into, reused for every file it reads: kReadBlockSize
// bytes, aligned where the system copies file data fastest. Whoever runs the thread owns its block
// (the pool one for each of its threads) and frees it once the thread is done: never the thread's
// own exit, where runtimes that emulate thread-local storage (MinGW's) free that storage before its
// destructors run.
class ReadBlock {
 public:
  ReadBlock();
  // A block without memory: it is read into only once Swap gave it some.
  explicit ReadBlock(std::nullptr_t) : bytes(nullptr) {}
  ReadBlock(const ReadBlock&) = delete;
  ReadBlock& operator=(const ReadBlock&) = delete;

  unsigned char* Bytes() { return bytes; }
  std::size_t Size() const { return kReadBlockSize; }
  bool HasMemory() const { return bytes != nullptr; }
  // Exchanges the memory of the two blocks, which a pool hands from thread to thread.
  void Swap(ReadBlock& other) noexcept {
    storage.swap(other.storage);
    std::swap(bytes, other.bytes);
  }

 private:
  std::unique_ptr<unsigned char[]> storage;
  unsigned char* bytes;
};

// Whether ChecksumRange may read a large range through mappings of the file instead of copies.
// Only a run of one thread maps: where other threads read at the same time, each unmapping
// interrupts them all, which cost more than the copies it saves (measured with 2 and 15 threads).
enum class RangeMapping { kNever, kWhenLarge };

// Feeds into the running value `crc` the bytes of `file` from `offset`, at most `length` of them,
// read into `block` one block after the other, or, for a range of many MiB within the file's size
// and kWhenLarge, through mappings of a few MiB each. `end` becomes the offset where the reading
// stopped: at `offset + length`, or at the end of the file, which a read that gives nothing
// tells, and so does a short read that ends where the file's size says the file ends. False on a
// read error, and when the file was shortened under a mapping; `error`, when given, then
// receives the system's error number of the read that failed (0 for a mapping). `tally`, when
// given, is the calling thread's own, which counts each block or view read.
bool ChecksumRange(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                   ReadBlock& block, std::uint32_t& crc, std::uint64_t& end,
                   RangeMapping mapping = RangeMapping::kNever, WorkTally* tally = nullptr,
                   int* error = nullptr);

}  // namespace vestral
