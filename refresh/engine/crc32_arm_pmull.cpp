// crc32_arm_pmull.cpp - the running value by carry-less multiplication (PMULL), 128 bits at a time.
//
// The folding of crc32_x86.cpp, with the same constants: PMULL multiplies the first 64-bit lanes
// of two registers and PMULL2 the second ones, as PCLMULQDQ does with its selectors 0x00 and
// 0x11, and a 16-byte load puts the block's first eight bytes in the first lane, as on x86. Four
// registers take four consecutive blocks and each folds by 512 bits over the next 64 bytes, so
// four multiplication chains run side by side; at the end the four fold into one (128 bits).
//
// The last register stands, modulo P, for everything folded so far as one 16-byte block that ends
// where the folding stopped: the running value up to there is that of those 16 bytes fed from 0.
// So two CRC32X instructions do the final reduction, and the bytes after the last whole 64 go
// through the CRC32 instructions too (crc32_arm.cpp).
#include <arm_acle.h>
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

namespace vestral::crc32_internal {
namespace {

// Inputs shorter than this go to the CRC32 instructions alone: four registers need 64 bytes to
// start.
constexpr std::size_t kMinimumLength = 64;

VESTRAL_TARGET_ARM_PMULL inline uint64x2_t Multipliers(gf2::FoldMultipliers m) {
  return vcombine_u64(vcreate_u64(m.first), vcreate_u64(m.second));
}

// Any alignment: AArch64 vector loads of bytes have no alignment requirement.
VESTRAL_TARGET_ARM_PMULL inline uint64x2_t Load(const unsigned char* bytes) {
  return vreinterpretq_u64_u8(vld1q_u8(bytes));
}

// `x` carried by the distance of `k` and added to the block `next`.
VESTRAL_TARGET_ARM_PMULL inline uint64x2_t FoldInto(uint64x2_t x, uint64x2_t k, uint64x2_t next) {
  const poly64x2_t xp = vreinterpretq_p64_u64(x);
  const poly64x2_t kp = vreinterpretq_p64_u64(k);
  const uint64x2_t first =
      vreinterpretq_u64_p128(vmull_p64(vgetq_lane_p64(xp, 0), vgetq_lane_p64(kp, 0)));
  const uint64x2_t second = vreinterpretq_u64_p128(vmull_high_p64(xp, kp));
  return veorq_u64(veorq_u64(first, second), next);
}

// Needs length >= kMinimumLength.
VESTRAL_TARGET_ARM_PMULL std::uint32_t Fold(std::uint32_t crc, const unsigned char* bytes,
                                            std::size_t length) {
  uint64x2_t x0 = veorq_u64(Load(bytes), vcombine_u64(vcreate_u64(crc), vcreate_u64(0)));
  uint64x2_t x1 = Load(bytes + 16);
  uint64x2_t x2 = Load(bytes + 32);
  uint64x2_t x3 = Load(bytes + 48);
  bytes += 64;
  length -= 64;
  const uint64x2_t by512 = Multipliers(gf2::FoldBy(512));
  for (; length >= 64; bytes += 64, length -= 64) {
    x0 = FoldInto(x0, by512, Load(bytes));
    x1 = FoldInto(x1, by512, Load(bytes + 16));
    x2 = FoldInto(x2, by512, Load(bytes + 32));
    x3 = FoldInto(x3, by512, Load(bytes + 48));
  }
  const uint64x2_t by128 = Multipliers(gf2::FoldBy(128));
  x1 = FoldInto(x0, by128, x1);
  x2 = FoldInto(x1, by128, x2);
  x3 = FoldInto(x2, by128, x3);
  const std::uint32_t reduced = __crc32d(__crc32d(0, vgetq_lane_u64(x3, 0)), vgetq_lane_u64(x3, 1));
  return UpdateArmCrc(reduced, bytes, length);
}

}  // namespace

// Unmarked, as the wrappers in crc32_arm.cpp are.
std::uint32_t UpdatePmull(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  if (length < kMinimumLength) return UpdateArmCrc(crc, bytes, length);
  return Fold(crc, bytes, length);
}

}  // namespace vestral::crc32_internal
