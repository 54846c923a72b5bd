// file_blocks.h - a whole file's content, block by block, with as few system calls as can be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file_system.h"

namespace vestral::platform {

enum class BlockReadResult {
  kDone,        // every byte up to the end was handed over
  kCannotOpen,  // as OpenForReading would fail: no such file, a directory, a path too long
  kReadError,   // opened, but not read to its end
};

// Receives one piece of the content, in order.
using BlockConsumer = void (*)(void* context, const unsigned char* bytes, std::size_t length);

// Opens the file at `path` as OpenForReading does (the exact name first, then its folded twin;
// never a directory) and hands its content from the start to `consume`, read into `block` in
// pieces of at most `size` bytes. Where the platform allows it the file is read with the
// system's own calls, without a stream or a buffer of its own: thousands of small files cost
// an open, a read or two and a close each. Safe to call from several threads at once.
BlockReadResult ReadFileBlocks(const char* path, unsigned char* block, std::size_t size,
                               BlockConsumer consume, void* context);

// The same from an open stream, read from its start; the stream stays open.
BlockReadResult ReadStreamBlocks(std::FILE* stream, unsigned char* block, std::size_t size,
                                 BlockConsumer consume, void* context);

// The files of one directory, read by name. Where the platform allows it the directory is held
// open, so that opening a file looks up its name alone instead of walking the whole path again.
// Read is safe to call from several threads at once.
class FileDirectory {
 public:
  // `directory`: empty (the current directory) or ending in a separator, as JoinPath takes it.
  explicit FileDirectory(const char* directory);
  ~FileDirectory();
  FileDirectory(const FileDirectory&) = delete;
  FileDirectory& operator=(const FileDirectory&) = delete;

  // As ReadFileBlocks for the directory joined with `name`. `regular`: a scan of this directory
  // gave the entry as a regular file itself (no link), so that where the file system keeps the
  // rule that only the end shortens a read, a short read ends the file without another call.
  BlockReadResult Read(const char* name, bool regular, unsigned char* block, std::size_t size,
                       BlockConsumer consume, void* context) const;

 private:
  char directory[kPathSize];
  bool fits;                  // the directory fits a path at all
  std::intptr_t handle = -1;  // the open directory, where the platform holds one
  bool shortReadEnds = false;
};

}  // namespace vestral::platform
