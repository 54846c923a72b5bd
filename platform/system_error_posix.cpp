// system_error_posix.cpp - errno and strerror.
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace vestral::platform {

int LastSystemError() { return errno; }

std::string SystemErrorText(int error) {
  if (error == 0) return "";
  // Only the run's main thread prints, so strerror's own buffer is nobody else's meanwhile.
  return std::strerror(error);
}

}  // namespace vestral::platform
