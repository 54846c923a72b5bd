// file_blocks_win32.cpp - whole files block by block on Windows: the C runtime's streams, whose
// large reads go straight to the system.
#include "platform/file_blocks.h"
#include "platform/file_system.h"

namespace vestral::platform {

BlockReadResult ReadFileBlocks(const char* path, unsigned char* block, std::size_t size,
                               BlockConsumer consume, void* context) {
  std::FILE* stream = OpenForReading(path);
  if (stream == nullptr) return BlockReadResult::kCannotOpen;
  const BlockReadResult result = ReadStreamBlocks(stream, block, size, consume, context);
  std::fclose(stream);
  return result;
}

}  // namespace vestral::platform
