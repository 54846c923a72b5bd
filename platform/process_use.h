// process_use.h - what the run's threads have done so far: computed, or waited on the system, for
// the checksum pool's width.
#pragma once

#include <cstdint>

namespace vestral::platform {

struct ProcessUse {
  std::int64_t cpuTime = 0;  // of all the process's threads (user and system), in nanoseconds
  // The times a thread of the process gave up the CPU to wait (for a disk, a share's answer, a
  // lock): its voluntary context switches. -1 where the system does not tell them.
  std::int64_t waits = -1;
};

// The process's use so far; zeros (and waits of -1) where the system tells nothing.
ProcessUse MeasureProcessUse();

}  // namespace vestral::platform
