// process_use_posix.cpp - the process's CPU time and voluntary context switches from getrusage.
#include <sys/resource.h>

#include "platform/process_use.h"

namespace vestral::platform {

ProcessUse MeasureProcessUse() {
  rusage usage{};
  ProcessUse use;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return use;
  const auto nanoseconds = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
  };
  use.cpuTime = nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
  use.waits = usage.ru_nvcsw;
  return use;
}

}  // namespace vestral::platform
