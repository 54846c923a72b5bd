// cpu_time_win32.cpp - the process's CPU time from GetProcessTimes.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/cpu_time.h"

namespace vestral::platform {

std::int64_t ProcessCpuTime() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& f) {
    return (static_cast<std::int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  // FILETIME counts steps of 100 ns.
  return (ticks(kernel) + ticks(user)) * 100;
}

}  // namespace vestral::platform
