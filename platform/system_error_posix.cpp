// system_error_posix.cpp - errno and strerror; the standard streams told apart by fstat.
#include <sys/stat.h>
#include <unistd.h>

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

bool StandardStreamsShareFile() {
  struct stat output;
  struct stat errors;
  return fstat(STDOUT_FILENO, &output) == 0 && fstat(STDERR_FILENO, &errors) == 0 &&
         output.st_dev == errors.st_dev && output.st_ino == errors.st_ino;
}

}  // namespace vestral::platform
