// crc32_arm.cpp - the running value by the AArch64 CRC32 instructions, three lanes at a time.
//
// CRC32X feeds eight bytes into the running value in one instruction, and CRC32W, CRC32H and
// CRC32B four, two and one: they compute this very CRC, the reflected 0xEDB88320 (the CRC32C
// instructions compute another). The first byte in memory is the lowest of the 64-bit operand,
// as a little-endian load leaves it. A result takes two or three cycles, but common cores start
// a new one every cycle, so a single chain of them would leave the unit idle most of the time.
//
// Lanes. A block of 3 * kLane bytes is taken as three lanes A, B, C with chains of their own: A
// starts from the running value, B and C from 0. The value after the block is A's carried past
// 2 * kLane zero bytes, XOR B's carried past kLane zero bytes, XOR C's: remainders add, as in
// Crc32Concat. Carrying past a fixed number of zero bytes is a linear map of the value's 32 bits,
// so four tables of 256 entries per distance, made at build time, do it in four lookups, one per
// byte of the value. Inputs shorter than a block, and the bytes after the last whole block, run
// as one chain.
#include <arm_acle.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

namespace vestral::crc32_internal {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the CRC32 instructions take the first byte from the operand's low end");

// Long enough that joining the lanes costs little beside them, short enough that the reads of a
// file, 64 KiB at a time and more, leave little to the single chain.
constexpr std::size_t kLane = 1024;

using CarryTables = std::array<std::array<std::uint32_t, 256>, 4>;

// Table j, entry b: the running value b << 8j carried past `zeroBytes` zero bytes.
constexpr CarryTables MakeCarryTables(std::size_t zeroBytes) {
  const std::uint32_t factor = gf2::XPowMod(static_cast<unsigned>(8 * zeroBytes));
  CarryTables tables{};
  for (unsigned j = 0; j < 4; ++j) {
    for (std::uint32_t b = 0; b < 256; ++b) tables[j][b] = gf2::MultiplyMod(b << (8 * j), factor);
  }
  return tables;
}

// The derivation checked against the bytewise step: past one zero byte, a value's low byte b
// becomes entry b of the 256-entry table, and its top byte moves one byte down.
static_assert(MakeCarryTables(1)[0][1] == 0x77073096u);
static_assert(MakeCarryTables(1)[0][255] == 0x2D02EF8Du);
static_assert(MakeCarryTables(1)[3][0xAB] == 0x00AB0000u);

constexpr CarryTables kCarryOneLane = MakeCarryTables(kLane);
constexpr CarryTables kCarryTwoLanes = MakeCarryTables(2 * kLane);

std::uint32_t Carry(const CarryTables& t, std::uint32_t crc) {
  return t[0][crc & 0xFFu] ^ t[1][(crc >> 8) & 0xFFu] ^ t[2][(crc >> 16) & 0xFFu] ^ t[3][crc >> 24];
}

// Through memcpy: the bytes may stand at any address.
template <typename Word>
Word LoadWord(const unsigned char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

VESTRAL_TARGET_ARM_CRC32 std::uint32_t Chain(std::uint32_t crc, const unsigned char* bytes,
                                             std::size_t length) {
  for (; length >= 8; bytes += 8, length -= 8) crc = __crc32d(crc, LoadWord<std::uint64_t>(bytes));
  if ((length & 4u) != 0) {
    crc = __crc32w(crc, LoadWord<std::uint32_t>(bytes));
    bytes += 4;
  }
  if ((length & 2u) != 0) {
    crc = __crc32h(crc, LoadWord<std::uint16_t>(bytes));
    bytes += 2;
  }
  if ((length & 1u) != 0) crc = __crc32b(crc, *bytes);
  return crc;
}

VESTRAL_TARGET_ARM_CRC32 std::uint32_t Lanes(std::uint32_t crc, const unsigned char* bytes,
                                             std::size_t length) {
  for (; length >= 3 * kLane; bytes += 3 * kLane, length -= 3 * kLane) {
    std::uint32_t a = crc;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    for (std::size_t i = 0; i < kLane; i += 8) {
      a = __crc32d(a, LoadWord<std::uint64_t>(bytes + i));
      b = __crc32d(b, LoadWord<std::uint64_t>(bytes + kLane + i));
      c = __crc32d(c, LoadWord<std::uint64_t>(bytes + 2 * kLane + i));
    }
    crc = Carry(kCarryTwoLanes, a) ^ Carry(kCarryOneLane, b) ^ c;
  }
  return Chain(crc, bytes, length);
}

}  // namespace

// Unmarked, as the x86 tiers' wrappers are: GCC would take a marked definition of a function
// declared unmarked for a second version of it.
std::uint32_t UpdateArmCrc(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  return Lanes(crc, bytes, length);
}

}  // namespace vestral::crc32_internal
