// cpu_features.h - what the CPU and the OS offer the checksum's fast paths.
#pragma once

namespace vestral::platform {

// The instruction sets the CRC-32 fast paths may use. The x86 fields are false on any other CPU,
// the 256-bit ones also when the OS does not save the YMM registers, and avx512 when it does not
// save the ZMM and mask registers; the ARM fields are false on any CPU but AArch64, and on AArch64
// systems other than Linux, where nothing reads them yet.
struct CpuFeatures {
  bool pclmul;    // PCLMULQDQ: 64 x 64 carry-less multiplication on XMM registers
  bool sse41;     // SSE4.1: PEXTRD and friends
  bool avx2;      // AVX2 with the OS saving XMM and YMM state
  bool vpclmul;   // VPCLMULQDQ on YMM registers, with the OS saving YMM state
  bool avx512;    // AVX-512 F with the OS saving ZMM and mask state (and vpclmul then covers ZMM)
  bool armCrc32;  // AArch64 CRC32B/H/W/X: this very CRC, 1 to 8 bytes per instruction
  bool armPmull;  // AArch64 PMULL on 64-bit lanes: 64 x 64 carry-less multiplication
};

// Probes the CPU on the first call and returns the same answer afterwards; safe from any thread.
const CpuFeatures& GetCpuFeatures();

}  // namespace vestral::platform

// Marks a function that may use the instructions of one CRC-32 tier, so only that function is
// compiled for them and nothing of a higher tier leaks into the portable code. MSVC needs no
// marking: it accepts the intrinsics anywhere.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define VESTRAL_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define VESTRAL_TARGET_VPCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))
#define VESTRAL_TARGET_AVX512 __attribute__((target("avx512f,vpclmulqdq,avx2,pclmul,sse4.1")))
#else
#define VESTRAL_TARGET_CLMUL
#define VESTRAL_TARGET_VPCLMUL
#define VESTRAL_TARGET_AVX512
#endif
// GCC's spelling; the AArch64 tiers are built with GCC only (refresh/CMakeLists.txt).
#if defined(__GNUC__) && !defined(__clang__) && defined(__aarch64__)
#define VESTRAL_TARGET_ARM_CRC32 __attribute__((target("+crc")))
#define VESTRAL_TARGET_ARM_PMULL __attribute__((target("+crc+crypto")))
#else
#define VESTRAL_TARGET_ARM_CRC32
#define VESTRAL_TARGET_ARM_PMULL
#endif
