// crc32.cpp - the CRC-32 tables, the portable implementations and the choice among all of them.
//
// The running value is the remainder of the bytes so far, taken as one polynomial over GF(2),
// modulo P(x) = x^32 + ... + 1, in reflected order (a byte's lowest bit is its first one). The
// definition feeds one byte per table lookup. Slicing feeds eight: the remainder of eight bytes
// is the XOR of each byte's remainder with 7, 6, ..., 0 zero bytes after it, so eight tables of
// those remainders, indexed independently, replace eight dependent steps. The fast paths live in
// crc32_x86*.cpp (carry-less multiplication) and crc32_arm*.cpp (the AArch64 CRC32 instructions,
// and carry-less multiplication); everything here is plain C++ for any CPU.
#include "refresh/engine/crc32.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

namespace vestral {
namespace {

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k, entry b: the running value after byte b (from a zero value) and then k zero bytes.
// Table 0 is the definition's: entry b is b after eight steps of: shift right by one, XOR
// 0xEDB88320 when a 1 fell out.
constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t value = b;
    for (int step = 0; step < 8; ++step)
      value = (value >> 1) ^ ((value & 1u) != 0 ? 0xEDB88320u : 0u);
    tables[0][b] = value;
  }
  for (int k = 1; k < 8; ++k) {
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t previous = tables[k - 1][b];
      tables[k][b] = tables[0][previous & 0xFFu] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr SliceTables kSliceTables = MakeSliceTables();
constexpr const std::array<std::uint32_t, 256>& kCrc32Table = kSliceTables[0];
static_assert(kCrc32Table[0] == 0x00000000u);
static_assert(kCrc32Table[1] == 0x77073096u);
static_assert(kCrc32Table[128] == 0xEDB88320u);
static_assert(kCrc32Table[255] == 0x2D02EF8Du);
static_assert(kSliceTables[1][1] == 0x191B3141u);
static_assert(kSliceTables[4][128] == 0xB1E6B092u);
static_assert(kSliceTables[7][255] == 0x264B06E6u);

// Entry k: x^(8 * 2^k) mod P, the factor that carries a running value past 2^k zero bytes.
constexpr std::array<std::uint32_t, 64> MakeZeroBytePowers() {
  std::array<std::uint32_t, 64> powers{};
  powers[0] = crc32_internal::gf2::XPowMod(8);
  for (std::size_t k = 1; k < powers.size(); ++k) {
    powers[k] = crc32_internal::gf2::MultiplyMod(powers[k - 1], powers[k - 1]);
  }
  return powers;
}

constexpr std::array<std::uint32_t, 64> kZeroBytePowers = MakeZeroBytePowers();
static_assert(kZeroBytePowers[1] == crc32_internal::gf2::XPowMod(16));
static_assert(kZeroBytePowers[4] == crc32_internal::gf2::XPowMod(128));

bool Always(const platform::CpuFeatures&) { return true; }

std::uint32_t ChooseAndUpdate(std::uint32_t crc, const unsigned char* bytes, std::size_t length);

// Starts at the chooser, which puts the chosen implementation in its place on the first call.
// Atomic because checksums may be computed in several threads: a race only makes two threads
// choose, and both choose the same.
std::atomic<crc32_internal::UpdateFunction> activeUpdate{ChooseAndUpdate};

std::uint32_t ChooseAndUpdate(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  const crc32_internal::UpdateFunction chosen =
      crc32_internal::ChooseImplementation(std::getenv("VESTRAL_CRC32_IMPL"),
                                           platform::GetCpuFeatures())
          .update;
  activeUpdate.store(chosen, std::memory_order_relaxed);
  return chosen(crc, bytes, length);
}

}  // namespace

namespace crc32_internal {

// constexpr, so the table is in place before any code runs, whatever the order of start-up.
constexpr Implementation kImplementations[] = {
    {"bytewise", UpdateBytewise, Always},
    {"slice", UpdateSlice8, Always},
#if VESTRAL_HAVE_CLMUL
    {"clmul", UpdateClmul,
     [](const platform::CpuFeatures& cpu) { return cpu.pclmul && cpu.sse41; }},
    {"vpclmul", UpdateVpclmul,
     [](const platform::CpuFeatures& cpu) {
       return cpu.pclmul && cpu.sse41 && cpu.avx2 && cpu.vpclmul;
     }},
    // Its short inputs go to the 256-bit tier, so it needs all that tier needs.
    {"avx512", UpdateAvx512,
     [](const platform::CpuFeatures& cpu) {
       return cpu.pclmul && cpu.sse41 && cpu.avx2 && cpu.vpclmul && cpu.avx512;
     }},
#endif
#if VESTRAL_HAVE_ARM_CRC32
    {"armcrc", UpdateArmCrc, [](const platform::CpuFeatures& cpu) { return cpu.armCrc32; }},
    {"pmull", UpdatePmull,
     [](const platform::CpuFeatures& cpu) { return cpu.armPmull && cpu.armCrc32; }},
#endif
};
constexpr std::size_t kImplementationCount = sizeof(kImplementations) / sizeof(kImplementations[0]);

const Implementation& ChooseImplementation(const char* forced, const platform::CpuFeatures& cpu) {
  std::size_t start = kImplementationCount - 1;
  for (std::size_t i = 0; forced != nullptr && i < kImplementationCount; ++i) {
    if (std::strcmp(forced, kImplementations[i].name) == 0) start = i;
  }
  // The bytewise entry is always available, so the walk down ends there at the latest.
  std::size_t i = start;
  while (i > 0 && !kImplementations[i].available(cpu)) --i;
  return kImplementations[i];
}

std::uint32_t UpdateBytewise(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    crc = kCrc32Table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

std::uint32_t UpdateSlice8(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  const auto& t = kSliceTables;
  for (; length >= 8; length -= 8, bytes += 8) {
    // The first four bytes meet the running value; assembled byte by byte so the result does not
    // depend on the CPU's byte order.
    const std::uint32_t low = crc ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                     std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^
          t[4][low >> 24] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  return UpdateBytewise(crc, bytes, length);
}

}  // namespace crc32_internal

void Crc32Init(std::uint32_t& crc) { crc = 0xFFFFFFFFu; }

void Crc32Update(const void* buffer, std::uint32_t length, std::uint32_t& crc) {
  // Relaxed: the pointer is the only data shared, and every value it takes is a valid function.
  crc = activeUpdate.load(std::memory_order_relaxed)(crc, static_cast<const unsigned char*>(buffer),
                                                     length);
}

void Crc32Final(std::uint32_t& crc) { crc = ~crc; }

void Crc32Concat(std::uint32_t& crc, std::uint32_t piece, std::uint64_t length) {
  // The running value is a remainder mod P, and remainders add: the value after A and then B is
  // that of A carried past |B| zero bytes (times x^(8|B|)), plus that of B started from 0.
  std::uint32_t carried = crc;
  for (std::size_t k = 0; length != 0; ++k, length >>= 1) {
    if ((length & 1u) != 0) carried = crc32_internal::gf2::MultiplyMod(carried, kZeroBytePowers[k]);
  }
  crc = carried ^ piece;
}

}  // namespace vestral
