// file_checksum.h - the checksum of one file of a folder: opened, read in blocks, views or pieces,
// and trusted only when it did not change while it was read.
#pragma once

#include <cstdint>

#include "platform/folder.h"
#include "refresh/engine/file_crc32.h"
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

// How a file of a folder is opened for its checksum: as File::Open does, or the pool's way, which
// waits for a descriptor where the process has none left.
class FileOpening {
 public:
  // As File::Open; a file that opens is read, then closed later with Closed.
  virtual bool Open(const platform::Folder& folder, const char* name, platform::File& file,
                    platform::OpenFailure& why) = 0;
  // The file that opened is read: its block is not read into again before the next Open.
  virtual void Read() {}
  virtual void Closed() = 0;

 protected:
  ~FileOpening() = default;
};

// A file opened through `opening`, or as File::Open does where that is nullptr: closed, and told to
// `opening`, however its reading ends.
struct OpenedFile {
  FileOpening* opening;
  platform::File file;
  bool open = false;
  ~OpenedFile() {
    if (!open || opening == nullptr) return;
    file.Close();
    opening->Closed();
  }
};

// The checksum of the whole open `file`, read into `block` (the rest beyond the first block by
// `pieces` where given, whatever it leaves with `mapping`), counted in `tally` when given. A read
// error unless what was read is one content the file held: read to exactly the size it had when
// opened and, where that took more than one request, unchanged meanwhile as far as its size and
// change time can tell, read again once its change time has settled where they could not.
FileChecksum ChecksumOpenFile(const platform::File& file, ReadBlock& block, RangeMapping mapping,
                              PieceReading* pieces = nullptr, WorkTally* tally = nullptr);

// The checksum of the file `name` of `folder`, opened through `opening` where given, read into
// `block`: the first block tells a small file's whole content, and the rest of a large one is read
// in pieces by `pieces` where given, else by this thread alone, through views where it is large.
// `tally`, when given, counts the file and its bytes, from what the opening and the reads tell
// anyway.
FileChecksum ChecksumFile(const platform::Folder& folder, const char* name, ReadBlock& block,
                          PieceReading* pieces = nullptr, WorkTally* tally = nullptr,
                          FileOpening* opening = nullptr);

}  // namespace vestral
