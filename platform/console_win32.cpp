// console_win32.cpp - standard output on Windows, where the C runtime leaves a console to itself:
// - MSVCRT keeps stdout unbuffered on a character device (a console, NUL), and takes _IOLBF for
//   full buffering. MinGW's printf hands the stream one character at a time, so that every
//   character of a message was its own WriteFile (200 messages: 9,226 of them).
// - PrepareStandardOutput gives stdout on a character device a buffer, and marks it to be written
//   out after each message; elsewhere the runtime's full buffering stays.
// - MinGW's printf and vprintf end in __mingw_vfprintf, which is defined here for the whole
//   program: it formats the message first, hands it to the stream in one piece, and on a console
//   writes it out at once. The stream stays in text mode: "\n" still reaches it as CR LF.
// - A console control handler (Ctrl+C, Ctrl+Break, the console closed) writes out what is
//   buffered before the system ends the process.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// windows.h first: the C runtime headers below build on its types.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace vestral::platform {
namespace {

// Larger than any message of the run: a message is one write.
constexpr std::size_t kConsoleBuffer = 4096;

bool writeEachMessage = false;  // set once, before the first message

BOOL WINAPI WriteOutOnInterrupt(DWORD /*event*/) {
  std::fflush(stdout);
  return FALSE;  // the next handler, the system's own, ends the process
}

}  // namespace

void PrepareStandardOutput() {
  writeEachMessage = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
  if (writeEachMessage) std::setvbuf(stdout, nullptr, _IOFBF, kConsoleBuffer);
  SetConsoleCtrlHandler(WriteOutOnInterrupt, TRUE);
}

}  // namespace vestral::platform

#if defined(__MINGW32__)
// MSVC's printf already hands an unbuffered stream each call's output at once.
extern "C" int __cdecl __mingw_vfprintf(FILE* stream, const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  const int length = __mingw_vsnprintf(small, sizeof small, format, args);
  char* text = small;
  if (length >= static_cast<int>(sizeof small)) {
    text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text != nullptr)
      __mingw_vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
  }
  va_end(again);
  if (length < 0 || text == nullptr) return -1;
  _lock_file(stream);
  const std::size_t written = std::fwrite(text, 1, static_cast<std::size_t>(length), stream);
  if (stream == stdout && vestral::platform::writeEachMessage) std::fflush(stream);
  _unlock_file(stream);
  if (text != small) std::free(text);
  return written == static_cast<std::size_t>(length) ? length : -1;
}
#endif
