// console_posix.cpp - the standard streams on POSIX: the C library already gives what the
// messages need, and standard error is a terminal by isatty, its window size, and the foreground
// process group of job control.
// - On a terminal stdout is line buffered, and every message ends in a line feed, so each message
//   is one write as it is printed; to files and pipes it is fully buffered; exit writes the
//   buffer out.
// - Standard output shares standard error's terminal when both are one file (the same tty).
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"

namespace vestral::platform {

void PrepareStandardOutput() {}

bool WriteStandardOutput(const char* text, std::size_t length) {
  return std::fwrite(text, 1, length, stdout) == length;
}

bool StandardStreamsShareFile() {
  struct stat output;
  struct stat errors;
  return fstat(STDOUT_FILENO, &output) == 0 && fstat(STDERR_FILENO, &errors) == 0 &&
         output.st_dev == errors.st_dev && output.st_ino == errors.st_ino;
}

ErrorTerminal ProbeErrorTerminal() {
  ErrorTerminal terminal;
  terminal.isTerminal = isatty(STDERR_FILENO) == 1;
  terminal.sharesOutput = terminal.isTerminal && StandardStreamsShareFile();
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
