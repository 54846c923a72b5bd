// console_win32.cpp - the standard streams on Windows, where the C runtime leaves a console to
// itself:
// - MSVCRT keeps stdout unbuffered on a character device (a console, NUL), and takes _IOLBF for
//   full buffering; a formatted print hands such a stream one character at a time, so that every
//   character of a message was its own WriteFile (200 messages: 9,226 of them).
// - So a message is formatted whole first (by its caller) and handed over here in one piece. To
//   a file or a pipe it goes into the stream, which stays fully buffered in text mode. On a
//   character device it is written at once with one WriteFile, its line feeds as CR LF as the
//   text-mode stream would write them: the stream's own write asks the system more per call than
//   the write itself (under Wine, 5,000 messages to a character device: 0.59 s through the
//   stream, 0.41 s written directly, 0.42 s to a file).
// - A console control handler (Ctrl+C, Ctrl+Break, the console closed) writes out what is
//   buffered before the system ends the process.
// - GetConsoleMode tells a console from a file, a pipe or NUL, and standard error's line is
//   written with WriteFile, past the C runtime. A process has one console: standard output shares
//   it whenever it is a console too. There is no job control: the console is always the run's own.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <cstdio>

#include "platform/console.h"

namespace vestral::platform {
namespace {

HANDLE console = INVALID_HANDLE_VALUE;  // standard output where it is a character device; once

BOOL WINAPI WriteOutOnInterrupt(DWORD /*event*/) {
  std::fflush(stdout);
  return FALSE;  // the next handler, the system's own, ends the process
}

// Writes `text` to the console in text mode: one WriteFile for any message of the run.
bool WriteToConsole(const char* text, std::size_t length) {
  char lines[4096];
  std::size_t used = 0;
  bool ok = true;
  const auto writeOut = [&] {
    DWORD done = 0;
    const bool wrote = WriteFile(console, lines, static_cast<DWORD>(used), &done, nullptr) != 0;
    ok = ok && wrote && done == used;
    used = 0;
  };
  for (std::size_t i = 0; i < length; ++i) {
    if (used + 2 > sizeof lines) writeOut();
    if (text[i] == '\n') lines[used++] = '\r';
    lines[used++] = text[i];
  }
  if (used > 0) writeOut();
  return ok;
}

bool IsConsole(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void PrepareStandardOutput() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetFileType(out) == FILE_TYPE_CHAR) console = out;
  SetConsoleCtrlHandler(WriteOutOnInterrupt, TRUE);
}

bool WriteStandardOutput(const char* text, std::size_t length) {
  if (console == INVALID_HANDLE_VALUE) return std::fwrite(text, 1, length, stdout) == length;
  std::fflush(stdout);  // whatever reached the stream otherwise comes first
  return WriteToConsole(text, length);
}

bool StandardStreamsShareFile() {
  if (IsConsole(STD_OUTPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE)) return true;
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &a) != 0 &&
         GetFileInformationByHandle(GetStdHandle(STD_ERROR_HANDLE), &b) != 0 &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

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
