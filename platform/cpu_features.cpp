// cpu_features.cpp - reads CPUID and XGETBV, or AArch64 Linux's HWCAP bits, once for the checksum.
#include "platform/cpu_features.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>
#include <intrin.h>
#define VESTRAL_CPUID_MSVC 1
#elif (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define VESTRAL_CPUID_GNU 1
#elif defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define VESTRAL_HWCAP_LINUX 1
#endif

namespace vestral::platform {
namespace {

#if defined(VESTRAL_CPUID_MSVC) || defined(VESTRAL_CPUID_GNU)

struct CpuidRegisters {
  unsigned eax;
  unsigned ebx;
  unsigned ecx;
  unsigned edx;
};

// Leaf `leaf`, subleaf `subleaf`; all zero when the CPU has no such leaf.
CpuidRegisters Cpuid(unsigned leaf, unsigned subleaf) {
  CpuidRegisters r{0, 0, 0, 0};
#if defined(VESTRAL_CPUID_MSVC)
  int info[4];
  __cpuid(info, 0);
  if (static_cast<unsigned>(info[0]) < leaf) return r;
  __cpuidex(info, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<unsigned>(info[0]), static_cast<unsigned>(info[1]),
       static_cast<unsigned>(info[2]), static_cast<unsigned>(info[3])};
#else
  // Cast: GCC declares the result unsigned, Clang int.
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < leaf) return r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// The state components the OS saves on a context switch (XCR0). Call only when OSXSAVE is set,
// since XGETBV faults otherwise.
unsigned long long ReadXcr0() {
#if defined(VESTRAL_CPUID_MSVC)
  return _xgetbv(0);
#else
  // Inline assembly rather than _xgetbv(), which GCC offers only to code compiled for XSAVE.
  unsigned eax = 0;
  unsigned edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
#endif
}

CpuFeatures Probe() {
  CpuFeatures features{false, false, false, false, false, false, false};
  const CpuidRegisters leaf1 = Cpuid(1, 0);
  features.pclmul = (leaf1.ecx & (1u << 1)) != 0;
  features.sse41 = (leaf1.ecx & (1u << 19)) != 0;
  const bool osxsave = (leaf1.ecx & (1u << 27)) != 0;
  const bool avx = (leaf1.ecx & (1u << 28)) != 0;
  // Without the OS saving XMM (bit 1) and YMM (bit 2) state, 256-bit registers would be lost
  // on every context switch, so the CPU's AVX bits alone are not enough.
  const unsigned long long xcr0 = osxsave ? ReadXcr0() : 0;
  const bool ymmSaved = (xcr0 & 0x6u) == 0x6u;
  // The same for the 512-bit registers: the mask registers (bit 5), the upper halves of ZMM0-15
  // (bit 6) and ZMM16-31 (bit 7).
  const bool zmmSaved = ymmSaved && (xcr0 & 0xE0u) == 0xE0u;
  if (avx && ymmSaved) {
    const CpuidRegisters leaf7 = Cpuid(7, 0);
    features.avx2 = (leaf7.ebx & (1u << 5)) != 0;
    features.vpclmul = (leaf7.ecx & (1u << 10)) != 0;
    features.avx512 = zmmSaved && (leaf7.ebx & (1u << 16)) != 0;
  }
  return features;
}

#elif defined(VESTRAL_HWCAP_LINUX)

// AArch64 user code cannot read the ID registers itself; the kernel hands what it found over as
// bits of the auxiliary vector.
CpuFeatures Probe() {
  CpuFeatures features{false, false, false, false, false, false, false};
  const unsigned long hwcap = getauxval(AT_HWCAP);
  features.armCrc32 = (hwcap & HWCAP_CRC32) != 0;
  features.armPmull = (hwcap & HWCAP_PMULL) != 0;
  return features;
}

#else

CpuFeatures Probe() { return CpuFeatures{false, false, false, false, false, false, false}; }

#endif

}  // namespace

const CpuFeatures& GetCpuFeatures() {
  static const CpuFeatures features = Probe();
  return features;
}

}  // namespace vestral::platform
