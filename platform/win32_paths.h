// win32_paths.h - internal to the Win32 layer: the parts of a path as Windows reads them.
#pragma once

namespace vestral::platform::win32 {

// Where the name part of a path or pattern begins: after the last '\', '/' or drive colon.
inline const char* NamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  return name;
}

}  // namespace vestral::platform::win32
