// file_crc32.h - checksums of whole files and of ranges of them, read in fixed-size blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file.h"

namespace vestral {

// The CRC-32 of the stream's whole content, read from its start in fixed-size blocks (any size,
// 4 GiB and more included). The stream stays open; after a successful read it stands at the end.
// A failed read leaves the stream's error indicator set, and the result is then no checksum.
// The passes read through ChecksumFile and ChecksumPool instead; the tests take this one, over a
// stream of the C library, as the reference that the tool's own reading must match.
std::uint32_t FileCrc32(std::FILE* stream);

// What became of one file's checksum.
enum class ChecksumStatus {
  kOk,
  kAbsent,      // no entry of that name at all, or a directory
  kCannotOpen,  // an entry that cannot be opened: no permission, a dangling link; or a path that
                // does not fit
  kReadError,   // opened, but not read to its end, or changed while it was read; or a FIFO, a
                // device or a socket: never read
};

struct FileChecksum {
  ChecksumStatus status;
  std::uint32_t crc;
};

// How much one read asks for: a file no larger than this is read with one request.
constexpr std::size_t kReadBlockSize = 1024 * 1024;

// Whether ChecksumRange may read a large range through mappings of the file instead of copies.
// Only a run of one thread maps: where other threads read at the same time, each unmapping
// interrupts them all, which cost more than the copies it saves (measured with 2 and 15 threads).
enum class RangeMapping { kNever, kWhenLarge };

// Feeds into the running value `crc` the bytes of `file` from `offset`, at most `length` of them,
// read in blocks of kReadBlockSize, or, for a range of many MiB within the file's size and
// kWhenLarge, through mappings of a few MiB each. `end` becomes the offset where the reading
// stopped: at `offset + length`, or at the end of the file, which a read that gives nothing
// tells, and so does a short read that ends where the file's size says the file ends. False on a
// read error, and when the file was shortened under a mapping.
bool ChecksumRange(const platform::File& file, std::uint64_t offset, std::uint64_t length,
                   std::uint32_t& crc, std::uint64_t& end,
                   RangeMapping mapping = RangeMapping::kNever);

}  // namespace vestral
