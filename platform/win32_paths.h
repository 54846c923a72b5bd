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

// What tells one file or folder from every other: its volume's serial number and its index there.
struct Identity {
  unsigned long volume = 0;
  unsigned long long index = 0;
  bool operator==(const Identity& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The identity of an open handle (a HANDLE); false when the system does not tell.
bool IdentityOfHandle(void* handle, Identity& identity);
// The identity of the existing directory at `path` (empty: the current one); false when there is
// none.
bool IdentityOfDirectory(const char* path, Identity& identity);

}  // namespace vestral::platform::win32
