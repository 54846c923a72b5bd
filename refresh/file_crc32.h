// file_crc32.h - the checksum of a whole file from an open stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/file_blocks.h"

namespace vestral {

// The CRC-32 of the stream's whole content, read from its start in fixed-size blocks (any size,
// 4 GiB and more included). The stream stays open; after a successful read it stands at the end.
// A failed read leaves the stream's error indicator set, and the result is then no checksum.
std::uint32_t FileCrc32(std::FILE* stream);

}  // namespace vestral

namespace vestral {

// What became of one file's checksum.
enum class ChecksumStatus {
  kOk,
  kCannotOpen,  // no such file, a directory, or a path that does not fit
  kReadError,   // opened, but not read to its end: `crc` is no checksum
};

struct FileChecksum {
  ChecksumStatus status;
  std::uint32_t crc;
};

// Opens the file at `path` for binary reading, takes its checksum and closes it again.
FileChecksum ChecksumFile(const char* path);
// Takes the checksum of the rest of a large file in pieces, perhaps with other threads.
class PieceReader {
 public:
  // Reads `file` from `offset` on, or declines; on kRead, `end` is where the reading stopped and
  // `piece` the running value of the bytes from `offset` to `end`, started from 0.
  virtual platform::SplitOutcome ReadRest(const platform::SharedFile& file, std::uint64_t offset,
                                          std::uint64_t& end, std::uint32_t& piece) = 0;

 protected:
  ~PieceReader() = default;
};

// The same for the file `name` of `directory`, read as FileDirectory::Read reads it; `pieces`,
// when given, is offered the rest of a file larger than one block.
FileChecksum ChecksumFile(const platform::FileDirectory& directory, const char* name, bool regular,
                          PieceReader* pieces = nullptr);

// The running value, started from 0, of `length` bytes of `file` from `offset`, read in blocks;
// `got` tells how many there were before the end of the file. False on a read error.
bool ChecksumRange(const platform::SharedFile& file, std::uint64_t offset, std::uint64_t length,
                   std::uint32_t& piece, std::uint64_t& got);

}  // namespace vestral
