// terminal_win32.cpp - standard error as a console on Windows: GetConsoleMode tells a console from
// a file, a pipe or NUL, and the line is written with WriteFile, past the C runtime.
// - A process has one console: standard output shares it whenever it is a console too.
// - There is no job control: the console is always the run's own.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/terminal.h"

namespace vestral::platform {
namespace {

bool IsConsole(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

ErrorTerminal ProbeErrorTerminal() {
  ErrorTerminal terminal;
  terminal.isTerminal = IsConsole(STD_ERROR_HANDLE);
  terminal.sharesOutput = terminal.isTerminal && IsConsole(STD_OUTPUT_HANDLE);
  return terminal;
}

unsigned ErrorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}

bool ErrorTerminalIsOurs() { return true; }

void WriteToErrorTerminal(const char* bytes, std::size_t length) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  while (length > 0) {
    DWORD written = 0;
    const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
    if (WriteFile(handle, bytes, chunk, &written, nullptr) == 0 || written == 0) return;
    bytes += written;
    length -= written;
  }
}

const char* ErrorLineEnd() { return "\r\n"; }

}  // namespace vestral::platform
