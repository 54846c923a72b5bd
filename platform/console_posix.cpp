// console_posix.cpp - standard output on POSIX: the C library already gives what the run needs.
// On a terminal stdout is line buffered, and every message ends in a line feed, so each message
// is one write as it is printed; to files and pipes it is fully buffered; exit writes the buffer
// out.
#include <cstdio>

#include "platform/console.h"

namespace vestral::platform {

void PrepareStandardOutput() {}

bool WriteStandardOutput(const char* text, std::size_t length) {
  return std::fwrite(text, 1, length, stdout) == length;
}

}  // namespace vestral::platform
