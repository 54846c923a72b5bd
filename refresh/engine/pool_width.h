// pool_width.h - how many threads a checksum pool reads with: more while the ones it has wait on
// the system, none more where they would only compete.
#pragma once

#include <cstdint>

namespace vestral {

// What a pool did over one stretch of its work.
struct WidthSample {
  double seconds = 0;       // the stretch's wall time
  double cpuSeconds = 0;    // the CPU time the whole process used in it
  std::uint64_t files = 0;  // files read to their end in it
  // The times the process's threads gave up the CPU to wait on the system in it; -1 where the
  // system does not tell.
  std::int64_t waits = -1;
};

// The pool's width between two stretches.
struct PoolWidth {
  unsigned width = 1;   // threads reading files, the pass's own included
  unsigned widest = 1;  // the bound
  // Files per second of the stretch before the last widening, until a stretch after it has shown
  // what that bought; 0 when there is none to show.
  double rateBefore = 0;
  unsigned unpaid = 0;   // stretches since that widening that showed too little
  bool settled = false;  // a widening bought too little: the width stays
};

// The width after a stretch that `state.width` threads worked. A stretch in which the threads
// computed most of the time holds the width: more threads would only compete for the CPUs, the
// memory and the kernel's locks, as on files in the page cache. So does one in which they did
// not compute but seldom waited on the system either: they were kept from the CPUs by other
// programs, which more threads would only crowd. One in which they mostly waited, about once a
// file or more (an open that waits for a round trip to a share, a read that waits for a disk),
// widens it two to four times, the more the less they computed, up to `widest`; where the waits
// are not told, nothing does. A stretch after a
// widening must show the rate it bought: where two in a row did not, the pool settles where it is,
// since the storage then takes no more at once (one alone may have met a slow moment: a directory's
// first read, another program's burst).
PoolWidth NextWidth(const PoolWidth& state, const WidthSample& sample);

}  // namespace vestral
