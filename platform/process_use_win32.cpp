// process_use_win32.cpp - the process's CPU time from GetProcessTimes. Windows counts no
// voluntary context switches of a process: its waits are unknown.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/process_use.h"

namespace vestral::platform {

ProcessUse MeasureProcessUse() {
  ProcessUse use;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return use;
  const auto ticks = [](const FILETIME& f) {
    return (static_cast<std::int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  // FILETIME counts steps of 100 ns.
  use.cpuTime = (ticks(kernel) + ticks(user)) * 100;
  return use;
}

}  // namespace vestral::platform
