// file_blocks.cpp - reading a stream block by block, for every platform.
#include "platform/file_blocks.h"

namespace vestral::platform {

BlockReadResult ReadStreamBlocks(std::FILE* stream, unsigned char* block, std::size_t size,
                                 BlockConsumer consume, void* context) {
  std::rewind(stream);  // the content must not depend on where the stream stood
  for (;;) {
    const std::size_t got = std::fread(block, 1, size, stream);
    if (got > 0) consume(context, block, got);
    if (got < size) break;  // the end, or an error that the stream keeps
  }
  return std::ferror(stream) ? BlockReadResult::kReadError : BlockReadResult::kDone;
}

}  // namespace vestral::platform
