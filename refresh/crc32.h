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

}  // namespace vestral
