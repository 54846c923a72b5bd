// system_error_win32.cpp - GetLastError and FormatMessage.
// - FormatMessage ends its text with CR LF, which the line drops: the line has its own end.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/system_error.h"

namespace vestral::platform {

int LastSystemError() { return static_cast<int>(GetLastError()); }

std::string SystemErrorText(int error) {
  if (error == 0) return "";
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  if (length == 0) return "error " + std::to_string(static_cast<unsigned long>(error));
  return std::string(text, length);
}

}  // namespace vestral::platform
