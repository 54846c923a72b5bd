// posix_paths.h - internal to the POSIX layer: paths as the OS gets them, and names found the way
// a case-insensitive file system finds them.
#pragma once

#include "platform/file_system.h"

namespace vestral::platform::posix {

// The caller's path as the OS gets it: every '\' a '/'. False (ENAMETOOLONG) when it does not fit.
bool ToNativePath(const char* path, char (&native)[kPathSize]);

// Points the native `path` at the entry that Windows would take for it: itself when an entry of
// exactly that name exists or when no entry equals it folded, else its first folded twin (which
// has the same length, so it always fits). True when an entry exists under the result.
bool ResolveEntry(char (&path)[kPathSize]);

// Makes a finished rename durable: the directory entry of the native path is on disk after it.
void SyncDirectoryOf(const char* native);

}  // namespace vestral::platform::posix
