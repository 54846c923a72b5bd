// file_crc32.h - the checksum of a whole file from an open stream.
#pragma once

#include <cstdint>
#include <cstdio>

namespace vestral {

// The CRC-32 of the stream's whole content, read from its start in fixed-size blocks (any size,
// 4 GiB and more included). The stream stays open; after a successful read it stands at the end.
// A failed read leaves the stream's error indicator set, and the result is then no checksum.
std::uint32_t FileCrc32(std::FILE* stream);

}  // namespace vestral
