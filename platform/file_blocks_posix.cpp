// file_blocks_posix.cpp - whole files block by block from open, read and close: a stream would
// add two fstat calls, a seek and a buffer per file, which cost more than the reading itself
// when the files are small and in the page cache.
// - A directory opens under POSIX but cannot be read (EISDIR): it counts as not opened, as
//   OpenForReading refuses it.
// - A name that does not exist as given is handed to OpenForReading, which finds its folded twin
//   the way a case-insensitive file system does.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_blocks.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace vestral::platform {

BlockReadResult ReadFileBlocks(const char* path, unsigned char* block, std::size_t size,
                               BlockConsumer consume, void* context) {
  char native[kPathSize];
  if (!CopyText(native, path)) return BlockReadResult::kCannotOpen;
  std::replace(native, native + std::strlen(native), '\\', '/');
  const int fd = open(native, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return BlockReadResult::kCannotOpen;
    std::FILE* stream = OpenForReading(path);
    if (stream == nullptr) return BlockReadResult::kCannotOpen;
    const BlockReadResult result = ReadStreamBlocks(stream, block, size, consume, context);
    std::fclose(stream);
    return result;
  }
  BlockReadResult result = BlockReadResult::kDone;
  bool first = true;
  for (;;) {
    const ssize_t got = read(fd, block, size);
    if (got < 0) {
      if (errno == EINTR) continue;
      result =
          first && errno == EISDIR ? BlockReadResult::kCannotOpen : BlockReadResult::kReadError;
      break;
    }
    if (got == 0) break;
    consume(context, block, static_cast<std::size_t>(got));
    first = false;
  }
  close(fd);
  return result;
}

}  // namespace vestral::platform
