// file_blocks_posix.cpp - whole files block by block from open, read and close: a stream would
// add two fstat calls, a seek and a buffer per file, which cost more than the reading itself
// when the files are small and in the page cache.
// - Only regular files are read, as OpenForReading reads them: files open without waiting
//   (O_NONBLOCK, for a FIFO without a writer), and the type is checked on the descriptor itself,
//   whatever a scan said of the name. A directory counts as not opened; a FIFO, a device or a
//   socket as a file that cannot be read.
// - A name that does not exist as given is handed to OpenForReading, which finds its folded twin
//   the way a case-insensitive file system does.
// - FileDirectory holds its directory open (O_PATH) and opens each file relative to it. On the
//   local disk file systems, whose regular files shorten a read only at their end, a file that a
//   scan gave as regular and that fits the block costs an open, one read and a close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_blocks.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace vestral::platform {
namespace {

// O_NONBLOCK lets a FIFO without a writer open at once, so that its type can refuse it; for the
// regular files that are then read, it changes nothing.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// Offers the regular file `fd` of `status`, whose first block of `got` bytes came back full, to
// `split`, and puts in `offset` where reading goes on; false when the reading is to stop with
// `result`.
bool OfferToSplit(int fd, const struct stat& status, std::size_t got, BlockSplitter split,
                  void* context, std::uint64_t& offset, BlockReadResult& result) {
  if (static_cast<std::uint64_t>(status.st_size) <= got) return true;
  std::uint64_t end = got;
  switch (split(context, SharedFile(fd, static_cast<std::uint64_t>(status.st_size)), got, end)) {
    case SplitOutcome::kDeclined:
      return true;
    case SplitOutcome::kRead:
      offset = end;
      return true;
    case SplitOutcome::kFailed:
      break;
  }
  result = BlockReadResult::kReadError;
  return false;
}

// Reads the open file `fd` to its end (or, when `shortReadEnds`, to its first short read), when it
// is a regular file.
BlockReadResult ReadOpenFile(int fd, bool shortReadEnds, unsigned char* block, std::size_t size,
                             BlockConsumer consume, void* context, BlockSplitter split) {
  struct stat status;
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    const bool directory = known && S_ISDIR(status.st_mode);
    close(fd);
    return directory ? BlockReadResult::kCannotOpen : BlockReadResult::kReadError;
  }
  BlockReadResult result = BlockReadResult::kDone;
  bool first = true;
  // Reads at a position of their own: a plain read would take the lock of the file's shared
  // position, which costs while other threads of the run read too.
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t got = pread(fd, block, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      result = BlockReadResult::kReadError;
      break;
    }
    if (got == 0) break;
    consume(context, block, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
    if (shortReadEnds && static_cast<std::size_t>(got) < size) break;
    if (first && split != nullptr && static_cast<std::size_t>(got) == size &&
        !OfferToSplit(fd, status, size, split, context, offset, result)) {
      break;
    }
    first = false;
  }
  close(fd);
  return result;
}

// The exact name failed to open with `error`: the folded twin when there is no such entry.
BlockReadResult ReadFoldedTwin(int error, const char* path, unsigned char* block, std::size_t size,
                               BlockConsumer consume, void* context) {
  if (error == ENXIO) return BlockReadResult::kReadError;  // a socket, a device without a driver
  if (error != ENOENT) return BlockReadResult::kCannotOpen;
  OpenFailure failure;
  std::FILE* stream = OpenForReading(path, &failure);
  if (stream == nullptr) {
    return failure == OpenFailure::kSpecial ? BlockReadResult::kReadError
                                            : BlockReadResult::kCannotOpen;
  }
  const BlockReadResult result = ReadStreamBlocks(stream, block, size, consume, context);
  std::fclose(stream);
  return result;
}

// File systems of local disks and of memory, whose regular files follow the rule that a read
// comes back short only at the end. Others (network, FUSE, /proc) may shorten any read.
bool ShortReadEndsFiles(int directory) {
#if !defined(__linux__)
  static_cast<void>(directory);
  return false;
#else
  struct statfs status;
  if (fstatfs(directory, &status) != 0) return false;
  switch (static_cast<unsigned long>(status.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
#endif
}

// Enough to look names up relative to the directory, without reading it.
#if defined(O_PATH)
constexpr int kDirectoryHandle = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryHandle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace

BlockReadResult ReadFileBlocks(const char* path, unsigned char* block, std::size_t size,
                               BlockConsumer consume, void* context) {
  char native[kPathSize];
  if (!CopyText(native, path)) return BlockReadResult::kCannotOpen;
  std::replace(native, native + std::strlen(native), '\\', '/');
  const int fd = open(native, kReadFlags);
  if (fd < 0) return ReadFoldedTwin(errno, path, block, size, consume, context);
  return ReadOpenFile(fd, false, block, size, consume, context, nullptr);
}

FileDirectory::FileDirectory(const char* path) : fits(CopyText(directory, path)) {
  if (!fits) {
    directory[0] = '\0';
    return;
  }
  char native[kPathSize];
  CopyText(native, directory);
  std::replace(native, native + std::strlen(native), '\\', '/');
  const int fd = open(native[0] == '\0' ? "." : native, kDirectoryHandle);
  if (fd < 0) return;  // each file is then opened by its whole path, which fails as it would
  handle = fd;
  shortReadEnds = ShortReadEndsFiles(fd);
}

FileDirectory::~FileDirectory() {
  if (handle >= 0) close(static_cast<int>(handle));
}

long long SharedFile::ReadAt(std::uint64_t offset, unsigned char* bytes, std::size_t length) const {
  for (;;) {
    const ssize_t got = pread(static_cast<int>(handle), bytes, length, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

BlockReadResult FileDirectory::Read(const char* name, bool regular, unsigned char* block,
                                    std::size_t size, BlockConsumer consume, void* context,
                                    BlockSplitter split) const {
  char path[kPathSize];
  if (!fits || !JoinPath(path, directory, name)) return BlockReadResult::kCannotOpen;
  // A name with a directory part of its own goes by the whole path.
  if (handle < 0 || std::strpbrk(name, "/\\") != nullptr || name[0] == '\0') {
    return ReadFileBlocks(path, block, size, consume, context);
  }
  const int fd = openat(static_cast<int>(handle), name, kReadFlags);
  if (fd < 0) return ReadFoldedTwin(errno, path, block, size, consume, context);
  return ReadOpenFile(fd, regular && shortReadEnds, block, size, consume, context, split);
}

}  // namespace vestral::platform
