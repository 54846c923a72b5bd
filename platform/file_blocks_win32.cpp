// file_blocks_win32.cpp - whole files block by block on Windows: the C runtime's streams, whose
// large reads go straight to the system. A directory is not held open: each file is opened by its
// whole path, as OpenForReading opens it, which reads disk files only.
#include "platform/file_blocks.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace vestral::platform {

BlockReadResult ReadFileBlocks(const char* path, unsigned char* block, std::size_t size,
                               BlockConsumer consume, void* context) {
  OpenFailure failure;
  std::FILE* stream = OpenForReading(path, &failure);
  if (stream == nullptr) {
    // A device (CON, COM1) is there, and is never read: it may wait for input or never end.
    return failure == OpenFailure::kSpecial ? BlockReadResult::kReadError
                                            : BlockReadResult::kCannotOpen;
  }
  const BlockReadResult result = ReadStreamBlocks(stream, block, size, consume, context);
  std::fclose(stream);
  return result;
}

FileDirectory::FileDirectory(const char* path) : fits(CopyText(directory, path)) {
  if (!fits) directory[0] = '\0';
}

FileDirectory::~FileDirectory() = default;

// Files are read through streams here, which are never offered to a splitter.
long long SharedFile::ReadAt(std::uint64_t, unsigned char*, std::size_t) const { return -1; }

BlockReadResult FileDirectory::Read(const char* name, bool /*regular*/, unsigned char* block,
                                    std::size_t size, BlockConsumer consume, void* context,
                                    BlockSplitter /*split*/) const {
  char path[kPathSize];
  if (!fits || !JoinPath(path, directory, name)) return BlockReadResult::kCannotOpen;
  return ReadFileBlocks(path, block, size, consume, context);
}

}  // namespace vestral::platform
