// crc32.h - the standard CRC-32 (reflected polynomial 0xEDB88320) over a running value.
#pragma once

#include <cstdint>

namespace vestral {

// Sets the running value to 0xFFFFFFFF.
void Crc32Init(std::uint32_t& crc);
// Feeds `length` bytes of `buffer` into the running value; 0 bytes leave it unchanged.
void Crc32Update(const void* buffer, std::uint32_t length, std::uint32_t& crc);
// Complements the running value, which makes it the checksum.
void Crc32Final(std::uint32_t& crc);

// Feeds into the running value `crc` a piece of `length` bytes that was checksummed apart: `piece`
// is the running value that Crc32Update left after those bytes when it started from 0. Gives the
// same value as feeding the bytes themselves, so pieces of a file can be checksummed at once.
void Crc32Concat(std::uint32_t& crc, std::uint32_t piece, std::uint64_t length);

}  // namespace vestral
