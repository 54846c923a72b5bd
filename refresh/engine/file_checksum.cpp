// file_checksum.cpp - the checksum of one file of a folder, and the one place that decides whether
// what was read is a content the file held.
#include "refresh/engine/file_checksum.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "refresh/engine/crc32.h"

namespace vestral {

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

FileChecksum ChecksumFile(const platform::Folder& folder, const char* name, ReadBlock& block,
                          PieceReading* pieces, WorkTally* tally, FileOpening* opening) {
  // Closed, and so counted out of the opening's files, however the reading ends.
  OpenedFile opened{opening, {}};
  platform::OpenFailure failure;
  opened.open = opening != nullptr ? opening->Open(folder, name, opened.file, failure)
                                   : opened.file.Open(folder, name, failure);
  if (tally != nullptr) {
    CountUp(tally->filesOpened, 1);
    if (opened.open) CountUp(tally->bytesOpened, opened.file.Size());
  }
  FileChecksum sum{ChecksumStatus::kReadError, 0};
  if (opened.open) {
    // Mapped only where no other thread reads pieces of it.
    sum = ChecksumOpenFile(opened.file, block,
                           pieces == nullptr ? RangeMapping::kWhenLarge : RangeMapping::kNever,
                           pieces, tally);
    if (opening != nullptr) opening->Read();
  } else {
    switch (failure) {
      case platform::OpenFailure::kAbsent:
        sum = {ChecksumStatus::kAbsent, 0, opened.file.Error()};
        break;
      case platform::OpenFailure::kCannotOpen:
        sum = {ChecksumStatus::kCannotOpen, 0, opened.file.Error()};
        break;
      case platform::OpenFailure::kSpecial:
        // There, but never read: it may block or never end.
      case platform::OpenFailure::kNoDescriptor:
        // There, as far as anyone can tell, but not even one thread could open it.
        sum = {ChecksumStatus::kReadError, 0, opened.file.Error()};
        break;
    }
  }
  if (tally != nullptr) CountUp(tally->filesDone, 1);
  return sum;
}

}  // namespace vestral
