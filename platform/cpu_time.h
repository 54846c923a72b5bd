// cpu_time.h - the CPU time the run has used, for the checksum pool's width.
#pragma once

#include <cstdint>

namespace vestral::platform {

// The CPU time of all the process's threads so far (user and system), in nanoseconds; 0 where
// the system does not tell it.
std::int64_t ProcessCpuTime();

}  // namespace vestral::platform
