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
  kReadError,   // opened, but not read to its end; or a FIFO, a device or a socket, never read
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

// An open regular file that several threads may read at once, each at offsets of its own.
class SharedFile {
 public:
  SharedFile(std::intptr_t fileHandle, std::uint64_t fileSize)
      : handle(fileHandle), size(fileSize) {}
  // The file's size when it was offered.
  std::uint64_t Size() const { return size; }
  // Reads up to `length` bytes at `offset`: the count read, 0 at the end, -1 on a read error.
  long long ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const;

 private:
  std::intptr_t handle;
  std::uint64_t size;
};

enum class SplitOutcome {
  kDeclined,  // nothing was read: the content comes on block by block as usual
  kRead,      // the content was read from the offset offered up to `end`
  kFailed,    // a read error
};

// Offered a regular file whose first block came back full: may read on from `offset` itself (in
// pieces, with other threads) and tell in `end` where its reading stopped. The content from `end`
// on then comes to the consumer as usual, so whatever the file gained meanwhile is not lost.
using BlockSplitter = SplitOutcome (*)(void* context, const SharedFile& file, std::uint64_t offset,
                                       std::uint64_t& end);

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
  // `split`, when given, is offered the files that fill the first block, with the same
  // `context`; where the platform cannot read a file at several offsets at once, never.
  BlockReadResult Read(const char* name, bool regular, unsigned char* block, std::size_t size,
                       BlockConsumer consume, void* context, BlockSplitter split = nullptr) const;

 private:
  char directory[kPathSize];
  bool fits;                  // the directory fits a path at all
  std::intptr_t handle = -1;  // the open directory, where the platform holds one
  bool shortReadEnds = false;
};

}  // namespace vestral::platform
