// file_system.h - the file-system services of a run, with Windows semantics on every platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "base/text.h"

namespace vestral::platform {

class Folder;

struct DirEntry {
  char name[kTextSize];  // the entry's own name, without any directory part
  bool isDirectory;      // "." and ".." come as directories
  bool isSpecial;        // a FIFO, a device or a socket, links followed: no file of the directory
  // The name spells the entry exactly. Not so on Windows for a name with a character that the
  // ANSI code page lacks: `name` then has the code page's default character ('?') there, and
  // opens no file.
  bool isExact;
};

// One enumeration of a directory by pattern, in the platform's order: "." and ".." first, then
// the names compared byte by byte with 'a'-'z' folded to upper case.
class DirScan {
 public:
  DirScan();
  ~DirScan();
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;

  // Starts the enumeration of `namePattern` in `folder`: "*.*", which matches every entry, or a
  // name in which '*' matches any run of characters and '?' one character, 'A'-'Z' matching
  // regardless of case. False when the folder cannot be read or nothing matches; then Next
  // delivers nothing, and Error tells the system's error number where a system call failed (0
  // where none did, or nothing matched).
  bool Open(const Folder& folder, const char* namePattern);
  // Delivers the next entry, the first one included; false after the last.
  bool Next(DirEntry& entry);
  // After an Open that failed: LastSystemError of the call that failed, or 0.
  int Error() const { return error; }

 private:
  struct Impl;  // each system's own, in folder_posix.cpp and folder_win32.cpp
  std::unique_ptr<Impl> impl;
  int error = 0;
};

// Why OpenForReading gave no stream.
enum class OpenFailure {
  kAbsent,        // no entry of that name nor a folded twin, a directory, a path that does not fit
  kCannotOpen,    // an entry that the system refuses to open: no permission, a sharing violation
  kSpecial,       // a FIFO, a device or a socket: never read, since it may block or never end
  kNoDescriptor,  // the process has no descriptor (or stream) left to open it with: it may well be
                  // there, and opens once another file of the process is closed
};

// A stream that OpenForReading gave, closed however the reading of it ends.
struct CloseStream {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using OwnedStream = std::unique_ptr<std::FILE, CloseStream>;

// True when `path` names the system's null device (/dev/null, NUL), which reads as empty.
bool IsNullDevice(const char* path);

// Writes the stream's buffer out and has the system put the file's content on disk.
bool FlushToDisk(std::FILE* file);

// Writes out what `stream` holds, has it put on disk and closes it (`stream` becomes nullptr).
// False when any of it failed, or when there was no stream: what was written may not all be there.
bool CloseWritten(std::FILE*& stream);

}  // namespace vestral::platform
