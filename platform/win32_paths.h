// win32_paths.h - internal to the Win32 layer: the handles and identities of files and folders
// that its files share.
#pragma once

#include <io.h>

#include <cstdio>

#include "platform/folder.h"

namespace vestral::platform::win32 {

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
