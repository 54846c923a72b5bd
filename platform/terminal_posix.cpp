// terminal_posix.cpp - standard error as a terminal on POSIX: isatty, its window size, and the
// foreground process group of job control.
// - Standard output shares the terminal when it is the same character device (the same tty).
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace vestral::platform {

ErrorTerminal ProbeErrorTerminal() {
  ErrorTerminal terminal;
  terminal.isTerminal = isatty(STDERR_FILENO) == 1;
  if (!terminal.isTerminal || isatty(STDOUT_FILENO) != 1) return terminal;
  struct stat error;
  struct stat output;
  terminal.sharesOutput = fstat(STDERR_FILENO, &error) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
                          error.st_rdev == output.st_rdev;
  return terminal;
}

unsigned ErrorTerminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool ErrorTerminalIsOurs() {
  // A terminal that is not the run's controlling one has no job control to respect.
  const pid_t foreground = tcgetpgrp(STDERR_FILENO);
  return foreground == -1 || foreground == getpgrp();
}

void WriteToErrorTerminal(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

const char* ErrorLineEnd() { return "\n"; }

}  // namespace vestral::platform
