// posix_paths.h - internal to the POSIX layer: paths as the OS gets them, and names found the way
// a case-insensitive file system finds them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "platform/file_system.h"

namespace vestral::platform::posix {

// The caller's path as the OS gets it: every '\' a '/'. False (ENAMETOOLONG) when it does not fit.
bool ToNativePath(const char* path, char (&native)[kPathSize]);

// Points the native `name`, relative to the held folder `at`, at the entry that Windows would
// take for it: itself when an entry of exactly that name exists or when no entry equals it
// folded, else its first folded twin (which has the same length, so it always fits). True when
// an entry exists under the result.
bool ResolveEntry(int at, char (&name)[kPathSize]);

// Whether anything is there that could not be opened, from the error of the open that failed.
OpenFailure FailureOf(int error);

// The stream that reads the descriptor OpenRegularFile gave; nullptr (and the descriptor closed,
// `failure` kCannotOpen) when none can be made.
std::FILE* StreamOf(int fd, OpenFailure& failure);

// Opens for reading, without waiting, the regular file that the native `name` names in the held
// folder `at`, or its folded twin when no entry has exactly that name (`name` is then pointed at
// the twin). The descriptor, with `status` from the fstat that checked its type; or -1 and
// `failure`, errno then telling the call that failed (0 for a directory or a special file, where
// none did).
int OpenRegularFile(int at, char (&name)[kPathSize], struct stat& status, OpenFailure& failure);

// Flags for a directory held open to make, open, rename and remove names relative to it, without
// reading it.
#if defined(O_PATH)
constexpr int kDirectoryHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace vestral::platform::posix
