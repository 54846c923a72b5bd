// file.h - a file of one directory, open for reading, owned by one object that closes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace vestral::platform {

// A directory whose files are opened by name. Where the platform allows it the directory is held
// open, so that opening a file looks up its name alone instead of walking the whole path again.
class FileDirectory {
 public:
  // `directory`: empty (the current directory) or ending in a separator, as JoinPath takes it.
  explicit FileDirectory(const char* directory);
  ~FileDirectory();
  FileDirectory(const FileDirectory&) = delete;
  FileDirectory& operator=(const FileDirectory&) = delete;

 private:
  friend class File;
  char path[kPathSize];
  bool fits;                  // the directory fits a path at all
  std::intptr_t handle = -1;  // the open directory, where the platform holds one
};

// An open regular file, or none (default-constructed, moved from, or after a failed Open). It can
// be moved but not copied, and the destructor closes it.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the file `name` of `directory` for binary reading as OpenForReading opens its path: the
  // exact name first, then its folded twin; only a regular file, links followed, and the open
  // never waits (for a FIFO's writer, say). False, with `failure` telling why, when none opened.
  bool Open(const FileDirectory& directory, const char* name, OpenFailure& failure);
  // The file's size when it was opened.
  std::uint64_t Size() const { return size; }
  // Reads up to `length` bytes at `offset`, moving no shared position, so that several threads
  // may read one file at once: the count read, 0 at the end, -1 on a read error.
  long long ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const;

  // What became of a ReadMapped.
  enum class MappedRead {
    kDone,         // `use` had every byte
    kUnavailable,  // no mapping here or now, and `use` was not called: read with ReadAt instead
    kFault,        // the pages could not be read, as when the file was shortened meanwhile
  };
  using MappedUse = void (*)(const unsigned char* bytes, std::size_t length, void* context);
  // Hands `use` the `length` bytes at `offset`, all within the size the file had when opened,
  // straight from the system's cache through a read-only mapping instead of a copy, which a
  // large file's checksum would otherwise spend most of its time on. On kFault `use` was stopped
  // where it stood, never to return: it must take no lock, memory or other resource that it
  // would release before returning. The mapping is gone when this returns.
  MappedRead ReadMapped(std::uint64_t offset, std::size_t length, MappedUse use,
                        void* context) const;

 private:
  void Close();
  std::intptr_t handle = -1;  // a descriptor, or the C runtime's stream on Windows; -1: none
  std::uint64_t size = 0;
};

}  // namespace vestral::platform
