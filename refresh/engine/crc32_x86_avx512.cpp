// crc32_x86_avx512.cpp - the running value by carry-less multiplication, 512 bits at a time.
//
// The folding of crc32_x86.cpp with VPCLMULQDQ on 512-bit registers, which multiplies in all four
// 128-bit lanes of a register at once: each lane is a block of its own, carried by the same
// distance with the same two constants, and one VPTERNLOGQ adds both products to the next data.
// Four registers run side by side, four chains of multiplications that do not wait on each other:
// they take consecutive 64-byte pieces and each folds by 2048 bits over the next 256 bytes (eight
// registers measured no faster on 1 MiB blocks). At the end they fold into one at once (each
// carried by its own distance to the last), further 64-byte steps follow (512 bits), its four
// lanes fold into one 128-bit register (384, 256 and 128 bits), and crc32_x86.cpp ends the fold.
//
// The registers are named, not an array: an array indexed in a loop stays in memory unless the
// compiler unrolls the loop, which GCC does at -O3 only, and its 64-byte reads and writes then cost
// more than the folding (6 GB/s on 256-byte blocks instead of 30, built at -O2).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

namespace vestral::crc32_internal {
namespace {

static_assert(gf2::FoldBy(2048).first == 0xCE3371CBu && gf2::FoldBy(2048).second == 0xE95C1271u);
static_assert(gf2::FoldBy(1536).first == 0x596C8D81u && gf2::FoldBy(1536).second == 0xF5E48C85u);
static_assert(gf2::FoldBy(384).first == 0x3DB1ECDCu && gf2::FoldBy(384).second == 0xAF449247u);

// Four registers need 256 bytes to start; shorter inputs go to the 256-bit tier. From 256 bytes on
// this tier is the faster one (30 GB/s against 20 on 256-byte blocks, 39 against 24 on 512).
constexpr std::size_t kMinimumLength = 256;

// XOR of three: VPTERNLOGQ's truth table for a ^ b ^ c.
constexpr int kXor3 = 0x96;

// Built from the halves rather than broadcast: GCC 12's broadcast and extract intrinsics start
// from an undefined register, which its own uninitialized-use warning then reports.
VESTRAL_TARGET_AVX512 inline __m512i Multipliers(gf2::FoldMultipliers m) {
  const auto first = static_cast<long long>(m.first);
  const auto second = static_cast<long long>(m.second);
  return _mm512_set_epi64(second, first, second, first, second, first, second, first);
}

VESTRAL_TARGET_AVX512 inline __m512i Load(const unsigned char* bytes) {
  return _mm512_loadu_si512(bytes);
}

// Every lane of `x` carried by the distance of `k` and added to the blocks in `next`.
VESTRAL_TARGET_AVX512 inline __m512i FoldInto(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, kXor3);
}

// Needs length >= kMinimumLength.
VESTRAL_TARGET_AVX512 std::uint32_t Fold(std::uint32_t crc, const unsigned char* bytes,
                                         std::size_t length) {
  __m512i z0 = _mm512_xor_si512(Load(bytes),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z1 = Load(bytes + 64);
  __m512i z2 = Load(bytes + 128);
  __m512i z3 = Load(bytes + 192);
  bytes += 256;
  length -= 256;
  const __m512i by2048 = Multipliers(gf2::FoldBy(2048));
  for (; length >= 256; bytes += 256, length -= 256) {
    z0 = FoldInto(z0, by2048, Load(bytes));
    z1 = FoldInto(z1, by2048, Load(bytes + 64));
    z2 = FoldInto(z2, by2048, Load(bytes + 128));
    z3 = FoldInto(z3, by2048, Load(bytes + 192));
  }
  // Each register carried to the last one's place at once; only the additions wait on each other.
  __m512i a = FoldInto(z2, Multipliers(gf2::FoldBy(512)), z3);
  a = FoldInto(z1, Multipliers(gf2::FoldBy(1024)), a);
  a = FoldInto(z0, Multipliers(gf2::FoldBy(1536)), a);
  const __m512i by512 = Multipliers(gf2::FoldBy(512));
  for (; length >= 64; bytes += 64, length -= 64) a = FoldInto(a, by512, Load(bytes));

  // Lane i lies 128 * (3 - i) bits before lane 3; lane 3 itself is multiplied by nothing.
  const gf2::FoldMultipliers m384 = gf2::FoldBy(384);
  const gf2::FoldMultipliers m256 = gf2::FoldBy(256);
  const gf2::FoldMultipliers m128 = gf2::FoldBy(128);
  const __m512i byLane = _mm512_set_epi64(
      0, 0, static_cast<long long>(m128.second), static_cast<long long>(m128.first),
      static_cast<long long>(m256.second), static_cast<long long>(m256.first),
      static_cast<long long>(m384.second), static_cast<long long>(m384.first));
  const __m512i last = _mm512_maskz_mov_epi64(0xC0, a);
  const __m512i carried = FoldInto(a, byLane, last);
  const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, carried, 0),
                                        _mm512_maskz_extracti64x4_epi64(0xF, carried, 1));
  const __m128i one =
      _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(one));
  const auto high = static_cast<std::uint64_t>(_mm_extract_epi64(one, 1));
  return FinishClmulFold(low, high, bytes, length);
}

}  // namespace

// Unmarked, as the wrappers in crc32_x86.cpp are.
std::uint32_t UpdateAvx512(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  if (length < kMinimumLength) return UpdateVpclmul(crc, bytes, length);
  return Fold(crc, bytes, length);
}

}  // namespace vestral::crc32_internal
