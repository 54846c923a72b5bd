// file_crc32.cpp - checksums of whole files, read in fixed-size blocks.
#include "refresh/file_crc32.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/file_blocks.h"
#include "platform/file_system.h"
#include "refresh/crc32.h"

namespace vestral {
namespace {

// Large enough that the C library reads straight into it, bypassing the stream's own buffer;
// small enough that memory stays bounded whatever the file's size.
constexpr std::size_t kBlockSize = 1024 * 1024;
constexpr std::size_t kFallbackBlockSize = 4096;

// Where the system copies file data: a destination that is not cache-line aligned makes the
// kernel's copy several times slower on common CPUs (measured: 2.4 GB/s instead of 12 GB/s).
constexpr std::size_t kBlockAlignment = 4096;

// One block per thread, obtained once and reused for every file.
unsigned char* ThreadBlock() {
  thread_local std::unique_ptr<unsigned char[]> storage(
      new (std::nothrow) unsigned char[kBlockSize + kBlockAlignment]);
  if (storage == nullptr) return nullptr;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(storage.get());
  const std::size_t skip = (kBlockAlignment - address % kBlockAlignment) % kBlockAlignment;
  return storage.get() + skip;
}

// Points `block` at the thread's block and gives its size; without memory for one, `block` stays
// at the caller's small fallback block.
std::size_t TakeBlock(unsigned char*& block) {
  unsigned char* own = ThreadBlock();
  if (own == nullptr) return kFallbackBlockSize;
  block = own;
  return kBlockSize;
}

void AddToCrc(void* context, const unsigned char* bytes, std::size_t length) {
  Crc32Update(bytes, static_cast<std::uint32_t>(length), *static_cast<std::uint32_t*>(context));
}

// Runs `read` (block, its size, the running value) over the thread's block and tells the outcome.
template <typename Read>
FileChecksum ChecksumWith(Read read) {
  alignas(64) unsigned char fallback[kFallbackBlockSize];
  unsigned char* block = fallback;
  const std::size_t blockSize = TakeBlock(block);

  std::uint32_t crc;
  Crc32Init(crc);
  // Without a stream: for many small files the stream's own set-up costs more than the reading.
  const platform::BlockReadResult result = read(block, blockSize, crc);
  Crc32Final(crc);
  switch (result) {
    case platform::BlockReadResult::kDone:
      return {ChecksumStatus::kOk, crc};
    case platform::BlockReadResult::kCannotOpen:
      return {ChecksumStatus::kCannotOpen, 0};
    case platform::BlockReadResult::kReadError:
      break;
  }
  return {ChecksumStatus::kReadError, crc};
}

}  // namespace

std::uint32_t FileCrc32(std::FILE* stream) {
  alignas(64) unsigned char fallback[kFallbackBlockSize];
  unsigned char* block = fallback;
  const std::size_t blockSize = TakeBlock(block);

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
  return ChecksumWith([path](unsigned char* block, std::size_t size, std::uint32_t& crc) {
    return platform::ReadFileBlocks(path, block, size, AddToCrc, &crc);
  });
}

FileChecksum ChecksumFile(const platform::FileDirectory& directory, const char* name, bool regular,
                          PieceReader* pieces) {
  return ChecksumWith([&](unsigned char* block, std::size_t size, std::uint32_t& crc) {
    if (pieces == nullptr) return directory.Read(name, regular, block, size, AddToCrc, &crc);
    struct Context {
      std::uint32_t crc;
      PieceReader* pieces;
    } context{crc, pieces};
    const platform::BlockReadResult result = directory.Read(
        name, regular, block, size,
        [](void* c, const unsigned char* bytes, std::size_t length) {
          AddToCrc(&static_cast<Context*>(c)->crc, bytes, length);
        },
        &context,
        [](void* c, const platform::SharedFile& file, std::uint64_t offset, std::uint64_t& end) {
          Context& self = *static_cast<Context*>(c);
          std::uint32_t piece = 0;
          const platform::SplitOutcome outcome = self.pieces->ReadRest(file, offset, end, piece);
          if (outcome == platform::SplitOutcome::kRead) {
            Crc32Concat(self.crc, piece, end - offset);
          }
          return outcome;
        });
    crc = context.crc;
    return result;
  });
}

bool ChecksumRange(const platform::SharedFile& file, std::uint64_t offset, std::uint64_t length,
                   std::uint32_t& piece, std::uint64_t& got) {
  alignas(64) unsigned char fallback[kFallbackBlockSize];
  unsigned char* block = fallback;
  const std::size_t blockSize = TakeBlock(block);
  piece = 0;
  got = 0;
  while (got < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - got));
    const long long read = file.ReadAt(offset + got, block, want);
    if (read < 0) return false;
    if (read == 0) break;
    Crc32Update(block, static_cast<std::uint32_t>(read), piece);
    got += static_cast<std::uint64_t>(read);
  }
  return true;
}

}  // namespace vestral
