// cpu_time_posix.cpp - the process's CPU time from its CPU-time clock.
#include <time.h>

#include "platform/cpu_time.h"

namespace vestral::platform {

std::int64_t ProcessCpuTime() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace vestral::platform
