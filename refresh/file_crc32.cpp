// file_crc32.cpp - checksums of whole files, read in fixed-size blocks.
#include "refresh/file_crc32.h"

#include <memory>
#include <new>

#include "platform/file_system.h"
#include "refresh/crc32.h"

namespace vestral {
namespace {

// Large enough that the C library reads straight into it, bypassing the stream's own buffer;
// small enough that memory stays bounded whatever the file's size.
constexpr std::size_t kBlockSize = 1024 * 1024;
constexpr std::size_t kFallbackBlockSize = 4096;

// One block per thread, obtained once and reused for every file.
unsigned char* ThreadBlock() {
  thread_local std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlockSize]);
  return block.get();
}

}  // namespace

std::uint32_t FileCrc32(std::FILE* stream) {
  unsigned char fallback[kFallbackBlockSize];
  unsigned char* block = ThreadBlock();
  const std::size_t blockSize = block != nullptr ? kBlockSize : kFallbackBlockSize;
  if (block == nullptr) block = fallback;

  std::uint32_t crc;
  Crc32Init(crc);
  std::rewind(stream);  // the result must not depend on where the stream stood
  for (;;) {
    const std::size_t got = std::fread(block, 1, blockSize, stream);
    Crc32Update(block, static_cast<std::uint32_t>(got), crc);
    if (got < blockSize) break;  // end of file, or a read error left in the stream
  }
  Crc32Final(crc);
  return crc;
}

FileChecksum ChecksumFile(const char* path) {
  std::FILE* stream = platform::OpenForReading(path);
  if (stream == nullptr) return {ChecksumStatus::kCannotOpen, 0};
  const std::uint32_t crc = FileCrc32(stream);
  const bool readError = std::ferror(stream) != 0;
  std::fclose(stream);
  return {readError ? ChecksumStatus::kReadError : ChecksumStatus::kOk, crc};
}

}  // namespace vestral
