// system_error.h - the system's own word on a failed call, for the line that follows an ERROR.
#pragma once

#include <string>

namespace vestral::platform {

// The error number that the calling thread's last failed system call left: errno on POSIX,
// GetLastError() on Windows. Only meaningful when read right after the platform service that
// failed, before anything else is called; 0 stands for "no system call failed".
int LastSystemError();

// The system's own text for `error` (strerror on POSIX, FormatMessage on Windows, without its
// line end); empty for 0.
std::string SystemErrorText(int error);

}  // namespace vestral::platform
