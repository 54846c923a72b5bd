// crc32_impl.h - internal: the CRC-32 implementations, for the dispatch and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"

namespace vestral::crc32_internal {

// Feeds `length` bytes into the running value `crc` and returns the new running value.
using UpdateFunction = std::uint32_t (*)(std::uint32_t crc, const unsigned char* bytes,
                                         std::size_t length);

// One way of computing the running value; every one gives the bytewise result.
struct Implementation {
  const char* name;  // the value of VESTRAL_CRC32_IMPL that forces it
  UpdateFunction update;
  bool (*available)(const platform::CpuFeatures& cpu);  // false when `cpu` lacks what it needs
};

// Every implementation built into this binary, slowest first; the first is the bytewise one.
extern const Implementation kImplementations[];
extern const std::size_t kImplementationCount;

// The implementation the dispatch uses on a CPU with the features `cpu` when VESTRAL_CRC32_IMPL
// has the value `forced` (nullptr when it is unset): the forced one if available, else the best
// available one below it; an unknown or missing name gets the best available one. Depends on its
// arguments alone, so any CPU's choice can be tested on this one.
const Implementation& ChooseImplementation(const char* forced, const platform::CpuFeatures& cpu);

// One table lookup per byte: the definition the others must match.
std::uint32_t UpdateBytewise(std::uint32_t crc, const unsigned char* bytes, std::size_t length);
// Eight bytes per step through eight tables; also serves the fast paths' short inputs and tails.
std::uint32_t UpdateSlice8(std::uint32_t crc, const unsigned char* bytes, std::size_t length);
// Folding with PCLMULQDQ on 128-bit registers (x86-64 builds only).
std::uint32_t UpdateClmul(std::uint32_t crc, const unsigned char* bytes, std::size_t length);
// Folding with VPCLMULQDQ on 256-bit registers (x86-64 builds only).
std::uint32_t UpdateVpclmul(std::uint32_t crc, const unsigned char* bytes, std::size_t length);
// Folding with VPCLMULQDQ on 512-bit registers (x86-64 builds only; needs AVX-512 F and what the
// 256-bit tier needs, which takes its short inputs).
std::uint32_t UpdateAvx512(std::uint32_t crc, const unsigned char* bytes, std::size_t length);
// The AArch64 CRC32 instructions, three lanes at a time (AArch64 builds only).
std::uint32_t UpdateArmCrc(std::uint32_t crc, const unsigned char* bytes, std::size_t length);
// Folding with PMULL on 128-bit registers, the rest with the CRC32 instructions (AArch64 builds
// only; needs both).
std::uint32_t UpdatePmull(std::uint32_t crc, const unsigned char* bytes, std::size_t length);
// Ends a fold that another tier began: `low` and `high` are the two halves of the 128-bit register
// that stands for everything before `bytes`; folds in the `length` bytes that follow and returns
// the running value. Needs PCLMULQDQ and SSE4.1.
std::uint32_t FinishClmulFold(std::uint64_t low, std::uint64_t high, const unsigned char* bytes,
                              std::size_t length);

// Arithmetic on polynomials over GF(2) modulo the CRC-32 polynomial, in the reflected order that
// the running value uses: bit i holds the coefficient of x^(31-i). Used at build time only, to
// derive the slicing tables and the folding constants.
namespace gf2 {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;  // P(x) less its x^32 term

// x^e mod P: multiplying by x moves every bit one place down, and a coefficient that reaches
// x^32 comes back as P's lower terms (the same step that builds the 256-entry table).
constexpr std::uint32_t XPowMod(unsigned e) {
  std::uint32_t r = 0x80000000u;  // x^0
  for (unsigned i = 0; i < e; ++i) r = (r >> 1) ^ ((r & 1u) ? kReflectedPolynomial : 0u);
  return r;
}

// The quotient floor(x^64 / P), a polynomial of degree 32, with bit i holding the coefficient of
// x^(32-i): the Barrett reduction's multiplier.
constexpr std::uint64_t BarrettQuotient() {
  constexpr std::uint64_t kPlainPolynomial = 0x104C11DB7u;  // bit i holds x^i, x^32 included
  std::uint64_t remainder = 0;
  std::uint64_t quotient = 0;
  // Long division of x^64 (a one and 64 zeros), one dividend bit at a time from the top.
  for (int bit = 64; bit >= 0; --bit) {
    remainder = (remainder << 1) | (bit == 64 ? 1u : 0u);
    quotient <<= 1;
    if ((remainder >> 32) != 0) {
      remainder ^= kPlainPolynomial;
      quotient |= 1u;
    }
  }
  std::uint64_t reflected = 0;
  for (int i = 0; i <= 32; ++i) {
    if (((quotient >> i) & 1u) != 0) reflected |= std::uint64_t{1} << (32 - i);
  }
  return reflected;
}

// a * b mod P, both in the reflected order: b is multiplied by x once per coefficient of a.
constexpr std::uint32_t MultiplyMod(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b >> 1) ^ ((b & 1u) ? kReflectedPolynomial : 0u);
  }
  return product;
}

// The multipliers that carry a 128-bit register of data `bits` bits further along the message,
// for its first and its second 64 bits (crc32_x86.cpp explains the offsets 31 and 33; the
// AArch64 folding uses the same).
struct FoldMultipliers {
  std::uint64_t first;
  std::uint64_t second;
};
constexpr FoldMultipliers FoldBy(unsigned bits) { return {XPowMod(bits + 31), XPowMod(bits - 33)}; }

}  // namespace gf2
}  // namespace vestral::crc32_internal
