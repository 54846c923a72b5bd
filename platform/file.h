// file.h - a file of one directory, open for reading, owned by one object that closes it, and
// views of its content in place.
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
  // never waits (for a FIFO's writer, say). False, with `failure` telling why, when none opened:
  // kAbsent only when no entry of that name is there at all (or a directory), so that a dangling
  // link is an entry that cannot be opened.
  bool Open(const FileDirectory& directory, const char* name, OpenFailure& failure);
  // The file's size when it was opened.
  std::uint64_t Size() const { return size; }
  // True when the file's size or change time is no longer what it was when it was opened, or
  // cannot be told: another program wrote to it, shortened it or grew it meanwhile, so what was
  // read of it may be of no one version of its content.
  bool ChangedSinceOpen() const;
  // Reads up to `length` bytes at `offset`, moving no shared position, so that several threads
  // may read one file at once: the count read, 0 at the end, -1 on a read error.
  long long ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const;

 private:
  friend class FileView;
  void Close();
  std::intptr_t handle = -1;  // a descriptor, or the C runtime's stream on Windows; -1: none
  std::uint64_t size = 0;
  std::int64_t changed = 0;  // the change time when opened, in the platform's own units
  // The directory and name as joined, for the one message that no caller can print: a view
  // that cannot be read on POSIX (empty on Windows).
  char path[kPathSize] = "";
};

// Part of an open file seen in place, straight from the system's cache: reading it costs no copy,
// which a large file's checksum otherwise spends most of its time on. The view ends with the
// object; a thread has one view at a time. Where the platform offers none, or the part lies not
// wholly within the size the file had when opened, Bytes() is nullptr: read with ReadAt instead.
class FileView {
 public:
  FileView(const File& file, std::uint64_t offset, std::size_t length);
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  const unsigned char* Bytes() const { return bytes; }
  // True once a part of the view could not be read, as when another program shortened the file:
  // from there on the view reads as zeros, so what was read from it is no content of the file.
  bool Faulted() const;

 private:
  const unsigned char* bytes = nullptr;
  void* mapping = nullptr;
  std::size_t span = 0;  // of the mapping, which starts on a page
};

}  // namespace vestral::platform
