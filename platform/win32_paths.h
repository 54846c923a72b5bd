// win32_paths.h - internal to the Win32 layer: the parts of a path as Windows reads them.
#pragma once

#include <io.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "platform/folder.h"

namespace vestral::platform::win32 {

// Where the name part of a path or pattern begins: after its folder part (FolderPartLength), and
// after a drive's colon that no separator follows ("C:name").
inline const char* NamePart(const char* path) {
  const char* name = path + FolderPartLength(path);
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// The system's handle of a stream of the C runtime, as a HANDLE takes it.
inline void* HandleOf(std::FILE* stream) {
  return reinterpret_cast<void*>(_get_osfhandle(_fileno(stream)));
}

// The identity of an open handle (a HANDLE); not `known` when the system does not tell.
FileIdentity IdentityOfHandle(void* handle);
// The identity of what exists at `path` (empty: the current directory), a file or a folder; not
// `known` when there is none.
FileIdentity IdentityOfEntry(const char* path);
// The identity of the existing directory at `path` (empty: the current one); not `known` when
// there is none.
FileIdentity IdentityOfDirectory(const char* path);

// Both are known and tell the same file or folder, whatever was written to it since.
inline bool SameEntry(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

}  // namespace vestral::platform::win32
