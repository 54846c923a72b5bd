// crc32_x86.cpp - the running value by carry-less multiplication (PCLMULQDQ), 128 bits at a time.
//
// The running value after a message M, started from c, is (c * x^|M| + M * x^32) mod P, with M
// read as a polynomial whose highest power is the first byte's lowest bit. XOR-ing c into the
// first 32 bits of M gives the same value, so what remains is (M' * x^32) mod P for a message M'.
//
// Orders. A 16-byte block loaded into a 128-bit register has in bit i the coefficient of x^(127-i)
// of the block's polynomial; a 64-bit half has in bit i the coefficient of x^(63-i). A constant
// K mod P (degree < 32) is kept as 32 bits in the same reflected order in the low end of a 64-bit
// half, where it stands for K * x^32. PCLMULQDQ multiplies two halves into 127 bits whose bit i
// has the coefficient of x^(126-i): read as a 128-bit register that is the product times x. So
// a half H times the stored K, read as a 128-bit register, stands for H * K * x^33.
//
// Folding. A register A whose block lies D bits before a later block adds A * x^D to that block's
// polynomial; only its value mod P matters. A = H * x^64 + L (H its first 64 bits, L the last), so
//   A * x^D = H * x^(D+64) + L * x^D  ==  (H * (x^(D+31) mod P) + L * (x^(D-33) mod P)) * x^33,
// two products of below 96 bits that XOR straight into the later block's register. The two
// constants for each distance D come from gf2::FoldBy at build time. Four registers take four
// consecutive blocks and each folds by D = 512 over the next 64 bytes, so four multiplication
// chains run side by side; at the end the four fold into one (D = 128), and the remaining whole
// blocks follow one at a time (D = 128). The bytes after the last whole block go to slicing.
//
// Final reduction: R = (A * x^32) mod P for the last register A, in two folds and a Barrett step.
// Their registers are read in orders of their own, U with bit i holding x^(94-i), Y x^(62-i).
//   1. U = H * (x^95 mod P) + L * x^31  ==  A * x^31: the product with L XOR-ed into its low half.
//   2. U = V * x^63 + W (V its first 32 bits): Y = W + V * (x^63 mod P)  ==  U, with W being U
//      moved 32 bits down.
//   3. C = Y * x == A * x^32 needs no instruction: it is Y's low 64 bits read with bit i holding
//      x^(63-i). With C = Ch * x^32 + Cl and mu = floor(x^64 / P), the quotient floor(C / P) is
//      q = floor(Ch * mu / x^32), and R = Cl + (q * P mod x^32): bits 32 to 63 of C + q * P.
//      mu and P are stored with their x^32 terms, as 33 bits with bit i holding x^(32-i).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

namespace vestral::crc32_internal {
namespace {

// The derivation checked against the 256-entry table: x^32 mod P is P's lower terms, and byte 1
// (x^7 in the reflected order) followed by 32 zero bits is entry 1.
static_assert(gf2::XPowMod(32) == 0xEDB88320u);
static_assert(gf2::XPowMod(39) == 0x77073096u);
// The constants below, checked against a long division done outside the build.
static_assert(gf2::FoldBy(512).first == 0x8F352D95u && gf2::FoldBy(512).second == 0x1D9513D7u);
static_assert(gf2::FoldBy(128).first == 0xAE689191u && gf2::FoldBy(128).second == 0xCCAA009Eu);
static_assert(gf2::XPowMod(95) == 0xCCAA009Eu && gf2::XPowMod(63) == 0xB8BC6765u);
static_assert(gf2::BarrettQuotient() == 0x1F7011641u);

constexpr std::uint64_t kReducePolynomial = (std::uint64_t{gf2::kReflectedPolynomial} << 1) | 1u;
static_assert(kReducePolynomial == 0x1DB710641u);

// Inputs shorter than this go to slicing: four registers need 64 bytes to start.
constexpr std::size_t kMinimumLength = 64;

VESTRAL_TARGET_CLMUL inline __m128i Pair(std::uint64_t low, std::uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

VESTRAL_TARGET_CLMUL inline __m128i Multipliers(gf2::FoldMultipliers m) {
  return Pair(m.first, m.second);
}

VESTRAL_TARGET_CLMUL inline __m128i Load(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// `x` carried by the distance of `k` and added to the block `next`.
VESTRAL_TARGET_CLMUL inline __m128i FoldInto(__m128i x, __m128i k, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i second = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

// (A * x^32) mod P for the register A, steps 1 to 3 above.
VESTRAL_TARGET_CLMUL inline std::uint32_t Reduce(__m128i a) {
  const __m128i k = Pair(gf2::XPowMod(95), gf2::XPowMod(63));
  const __m128i barrett = Pair(gf2::BarrettQuotient(), kReducePolynomial);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_srli_si128(a, 8));
  const __m128i y =
      _mm_xor_si128(_mm_srli_si128(u, 4), _mm_clmulepi64_si128(_mm_and_si128(u, low32), k, 0x10));
  const __m128i q = _mm_clmulepi64_si128(_mm_and_si128(y, low32), barrett, 0x00);
  const __m128i qp = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(y, qp), 1));
}

// Folds the remaining whole blocks into `a`, reduces, and leaves the last bytes to slicing.
VESTRAL_TARGET_CLMUL std::uint32_t Finish(__m128i a, const unsigned char* bytes,
                                          std::size_t length) {
  const __m128i by128 = Multipliers(gf2::FoldBy(128));
  for (; length >= 16; bytes += 16, length -= 16) a = FoldInto(a, by128, Load(bytes));
  return UpdateSlice8(Reduce(a), bytes, length);
}

// Needs length >= kMinimumLength.
VESTRAL_TARGET_CLMUL std::uint32_t Fold(std::uint32_t crc, const unsigned char* bytes,
                                        std::size_t length) {
  __m128i x0 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load(bytes + 16);
  __m128i x2 = Load(bytes + 32);
  __m128i x3 = Load(bytes + 48);
  bytes += 64;
  length -= 64;
  const __m128i by512 = Multipliers(gf2::FoldBy(512));
  for (; length >= 64; bytes += 64, length -= 64) {
    x0 = FoldInto(x0, by512, Load(bytes));
    x1 = FoldInto(x1, by512, Load(bytes + 16));
    x2 = FoldInto(x2, by512, Load(bytes + 32));
    x3 = FoldInto(x3, by512, Load(bytes + 48));
  }
  const __m128i by128 = Multipliers(gf2::FoldBy(128));
  x1 = FoldInto(x0, by128, x1);
  x2 = FoldInto(x1, by128, x2);
  x3 = FoldInto(x2, by128, x3);
  return Finish(x3, bytes, length);
}

VESTRAL_TARGET_CLMUL std::uint32_t FinishFromHalves(std::uint64_t low, std::uint64_t high,
                                                    const unsigned char* bytes,
                                                    std::size_t length) {
  return Finish(Pair(low, high), bytes, length);
}

}  // namespace

// Unmarked wrappers: a marked definition of a function declared unmarked in crc32_impl.h would
// be taken by GCC for a second version of it, not for its definition.
std::uint32_t UpdateClmul(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  if (length < kMinimumLength) return UpdateSlice8(crc, bytes, length);
  return Fold(crc, bytes, length);
}

std::uint32_t FinishClmulFold(std::uint64_t low, std::uint64_t high, const unsigned char* bytes,
                              std::size_t length) {
  return FinishFromHalves(low, high, bytes, length);
}

}  // namespace vestral::crc32_internal
