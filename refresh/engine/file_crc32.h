// file_crc32.h - checksums of ranges of files, read in fixed-size blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"
#include "refresh/engine/work_counters.h"

namespace vestral {

// What became of one file's checksum.
enum class ChecksumStatus {
  kOk,
  kAbsent,      // no entry of that name at all, or a directory
  kCannotOpen,  // an entry that cannot be opened: no permission, a dangling link; or a path that
                // does not fit
  kReadError,   // opened, but not read to its end, or changed while it was read; or a FIFO, a
                // device or a socket: never read
};

struct FileChecksum {
  ChecksumStatus status;
  std::uint32_t crc;
  // The system's error number where a system call failed to open or read the file; 0 where none
  // did.
  int error = 0;
};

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
  ReadBlock(const ReadBlock&) = delete;
  ReadBlock& operator=(const ReadBlock&) = delete;

  unsigned char* Bytes() { return bytes; }
  std::size_t Size() const { return kReadBlockSize; }

 private:
  std::unique_ptr<unsigned char[]> storage;
  unsigned char* bytes;
};

// The earliest time (as platform::FileClockNow tells it) at which a reading of a file whose change
// time was `changeTime` when it was opened can rely on that time: any write from then on gives the
// file a later one. A reading that began before is "racily clean": a write during it may have left
// the change time as it was, since the file system keeps times in steps (2 s on FAT, whole seconds
// on exFAT through FUSE and many network file systems, a tick of the system's coarse clock
// elsewhere), and the system stamps by a clock that lags the one FileClockNow reads by a tick.
std::int64_t SettledAt(std::int64_t changeTime);

// Whether a reading of a file whose change time was `changeTime` when it was opened, that began at
// `readStart` (any moment from the open's look at the change time to the first read) and ended
// at `readEnd`, is racily clean: it began before SettledAt, and the change time is not ahead of
// the reading's end. A write gives a time no later than the clock tells, so a change time still
// ahead (one set wrong and kept by a copy, where the change time is the write time, as on FAT)
// is one that no write during the reading gave.
bool RacilyClean(std::int64_t changeTime, std::int64_t readStart, std::int64_t readEnd);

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

// The reading of a large file's rest in pieces spread over other threads: a pool's.
class PieceReading {
 public:
  // Feeds into `crc` the bytes of `file` from `end` to the size it had when opened, in pieces
  // read by other threads as well as this one (into `block`, counted in `tally` when given), and
  // moves `end` to where the reading stopped. Declines, reading nothing and returning true, when
  // it does not share this file. False on a read error.
  virtual bool ReadRest(const platform::File& file, ReadBlock& block, WorkTally* tally,
                        std::uint32_t& crc, std::uint64_t& end) = 0;

 protected:
  ~PieceReading() = default;
};

// The checksum of the whole open `file`, read into `block` (the rest beyond the first block by
// `pieces` where given, whatever it leaves with `mapping`), counted in `tally` when given. A read
// error unless what was read is one content the file held: read to exactly the size it had when
// opened and, where that took more than one request, unchanged meanwhile as far as its size and
// change time can tell, read again once its change time has settled where they could not.
FileChecksum ChecksumOpenFile(const platform::File& file, ReadBlock& block, RangeMapping mapping,
                              PieceReading* pieces = nullptr, WorkTally* tally = nullptr);

}  // namespace vestral
