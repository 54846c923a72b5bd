// crc32_x86_vpclmul.cpp - the running value by carry-less multiplication, 256 bits at a time.
//
// The folding of crc32_x86.cpp with VPCLMULQDQ, which multiplies in both 128-bit halves of a
// 256-bit register at once: each half is a block of its own, carried by the same distance with the
// same two constants. Four registers take 128 consecutive bytes and each folds by 1024 bits over
// the next 128; then the four fold into one (256 bits), further 32-byte steps follow (256 bits),
// its two halves fold into one 128-bit register (128 bits), and crc32_x86.cpp ends the fold.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

namespace vestral::crc32_internal {
namespace {

static_assert(gf2::FoldBy(1024).first == 0x33FFF533u && gf2::FoldBy(1024).second == 0x910EEEC1u);

// Shorter inputs go to the 128-bit tier, which starts sooner.
constexpr std::size_t kMinimumLength = 256;

VESTRAL_TARGET_VPCLMUL inline __m256i Multipliers(gf2::FoldMultipliers m) {
  const auto first = static_cast<long long>(m.first);
  const auto second = static_cast<long long>(m.second);
  return _mm256_set_epi64x(second, first, second, first);
}

VESTRAL_TARGET_VPCLMUL inline __m256i Load(const unsigned char* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Both halves of `x` carried by the distance of `k` and added to the blocks in `next`.
VESTRAL_TARGET_VPCLMUL inline __m256i FoldInto(__m256i x, __m256i k, __m256i next) {
  const __m256i first = _mm256_clmulepi64_epi128(x, k, 0x00);
  const __m256i second = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(first, second), next);
}

// Needs length >= kMinimumLength.
VESTRAL_TARGET_VPCLMUL std::uint32_t Fold(std::uint32_t crc, const unsigned char* bytes,
                                          std::size_t length) {
  __m256i y0 =
      _mm256_xor_si256(Load(bytes), _mm256_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0));
  __m256i y1 = Load(bytes + 32);
  __m256i y2 = Load(bytes + 64);
  __m256i y3 = Load(bytes + 96);
  bytes += 128;
  length -= 128;
  const __m256i by1024 = Multipliers(gf2::FoldBy(1024));
  for (; length >= 128; bytes += 128, length -= 128) {
    y0 = FoldInto(y0, by1024, Load(bytes));
    y1 = FoldInto(y1, by1024, Load(bytes + 32));
    y2 = FoldInto(y2, by1024, Load(bytes + 64));
    y3 = FoldInto(y3, by1024, Load(bytes + 96));
  }
  const __m256i by256 = Multipliers(gf2::FoldBy(256));
  y1 = FoldInto(y0, by256, y1);
  y2 = FoldInto(y1, by256, y2);
  y3 = FoldInto(y2, by256, y3);
  for (; length >= 32; bytes += 32, length -= 32) y3 = FoldInto(y3, by256, Load(bytes));

  const gf2::FoldMultipliers m = gf2::FoldBy(128);
  const __m128i by128 =
      _mm_set_epi64x(static_cast<long long>(m.second), static_cast<long long>(m.first));
  const __m128i early = _mm256_castsi256_si128(y3);
  const __m128i late = _mm256_extracti128_si256(y3, 1);
  const __m128i a = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(early, by128, 0x00),
                                                _mm_clmulepi64_si128(early, by128, 0x11)),
                                  late);
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(a));
  const auto high = static_cast<std::uint64_t>(_mm_extract_epi64(a, 1));
  return FinishClmulFold(low, high, bytes, length);
}

}  // namespace

// Unmarked, as the wrappers in crc32_x86.cpp are.
std::uint32_t UpdateVpclmul(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  if (length < kMinimumLength) return UpdateClmul(crc, bytes, length);
  return Fold(crc, bytes, length);
}

}  // namespace vestral::crc32_internal
