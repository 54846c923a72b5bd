// crc32_bench.cpp - prints the throughput of each CRC-32 tier this CPU can run, beside ISA-L's.
//
// Blocks of 1 MiB (the tool's read block), 64 KiB and 4 KiB (the small files that most folders
// hold), each checksummed from the start value as a file of that size is. The rounds are
// interleaved: each round measures every tier and every block size once, in turn, so a change in
// the machine's load lands on all of them; each figure is the best of BENCH_ROUNDS rounds
// (default 7, at least 5). Column 2 is the 1 MiB rate, which bench.sh reads as the fastest CRC-32
// this machine has.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

#if VESTRAL_BENCH_ISAL
#include <isa-l/crc.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using vestral::crc32_internal::UpdateFunction;

struct Candidate {
  const char* name;
  UpdateFunction update;
};

#if VESTRAL_BENCH_ISAL
// ISA-L takes and returns the checksum itself (complemented on the way in and out); the tiers take
// and return the running value. Its AVX-512 code returns with the upper halves of the vector
// registers in use, which halves the speed of the SSE instructions after it (the 128-bit tier
// measured 6.4 GB/s after one ISA-L call, 13 before), so it is cleared here as compiled AVX code
// clears it at every return.
std::uint32_t IsalUpdate(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  const std::uint32_t result = ~crc32_gzip_refl(~crc, bytes, length);
#if defined(__x86_64__)
  if (vestral::platform::GetCpuFeatures().avx2) __asm__ volatile("vzeroupper");
#endif
  return result;
}
#endif

constexpr std::size_t kRegion = std::size_t{1} << 20;
constexpr std::size_t kBlockSizes[] = {std::size_t{1} << 20, std::size_t{64} << 10,
                                       std::size_t{4} << 10};
constexpr std::size_t kBlockSizeCount = sizeof(kBlockSizes) / sizeof(kBlockSizes[0]);

// Passes over the region in blocks of `block` bytes, each block from the start value, for at
// least `seconds`; the rate in GB/s (10^9 bytes). `sink` takes every result so no pass is left
// out.
double Measure(UpdateFunction update, const unsigned char* region, std::size_t block,
               double seconds, std::uint32_t& sink) {
  std::size_t passes = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0.0;
  do {
    for (std::size_t at = 0; at < kRegion; at += block)
      sink ^= update(0xFFFFFFFFu, region + at, block);
    ++passes;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(passes) * static_cast<double>(kRegion) / elapsed / 1e9;
}

// Every candidate against the bytewise definition on the same bytes, at lengths around each
// tier's strides and from two start values, before any figure counts.
bool AllAgree(const std::vector<Candidate>& candidates, const unsigned char* region) {
  bool ok = true;
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{255}, std::size_t{1000},
        std::size_t{4096}, std::size_t{65536} + 17, kRegion}) {
    for (const std::uint32_t start : {0xFFFFFFFFu, 0x12345678u}) {
      const std::uint32_t expected = vestral::crc32_internal::UpdateBytewise(start, region, length);
      for (const Candidate& c : candidates) {
        const std::uint32_t got = c.update(start, region, length);
        if (got != expected) {
          std::fprintf(stderr, "%s gives %08x for %zu bytes from %08x; the definition gives %08x\n",
                       c.name, static_cast<unsigned>(got), length, static_cast<unsigned>(start),
                       static_cast<unsigned>(expected));
          ok = false;
        }
      }
    }
  }
  return ok;
}

}  // namespace

int main() {
  using vestral::crc32_internal::kImplementationCount;
  using vestral::crc32_internal::kImplementations;
  int rounds = 7;
  if (const char* value = std::getenv("BENCH_ROUNDS")) rounds = std::atoi(value);
  if (rounds < 5) rounds = 5;

  std::vector<unsigned char> region(kRegion);
  std::mt19937 random(1);
  for (unsigned char& b : region) b = static_cast<unsigned char>(random());

  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < kImplementationCount; ++i) {
    const vestral::crc32_internal::Implementation& impl = kImplementations[i];
    if (!impl.available(vestral::platform::GetCpuFeatures())) {
      std::printf("%-10s %12s\n", impl.name, "unavailable");
      continue;
    }
    candidates.push_back({impl.name, impl.update});
  }
#if VESTRAL_BENCH_ISAL
  candidates.push_back({"isal", IsalUpdate});
#endif
  if (!AllAgree(candidates, region.data())) return 1;

  // The bytewise and slicing tiers, always the first two, get shorter turns: they are slow, their
  // figures matter less, and full turns would stretch every round.
  std::vector<double> best(candidates.size() * kBlockSizeCount, 0.0);
  std::uint32_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t s = 0; s < kBlockSizeCount; ++s) {
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        const double seconds = c < 2 ? 0.01 : 0.03;
        const double rate =
            Measure(candidates[c].update, region.data(), kBlockSizes[s], seconds, sink);
        double& slot = best[c * kBlockSizeCount + s];
        if (rate > slot) slot = rate;
      }
    }
  }

  std::printf("%-10s %12s %12s %12s   (GB/s, best of %d interleaved rounds)\n", "tier", "1 MiB",
              "64 KiB", "4 KiB", rounds);
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    std::printf("%-10s", candidates[c].name);
    for (std::size_t s = 0; s < kBlockSizeCount; ++s) {
      std::printf(" %12.2f", best[c * kBlockSizeCount + s]);
    }
    std::printf("\n");
  }
#if VESTRAL_BENCH_ISAL
  // The fastest of ours at each size, which need not be the same tier at every size.
  std::printf("%-10s", "best / isal");
  const std::size_t isal = candidates.size() - 1;  // last, after all of ours
  for (std::size_t s = 0; s < kBlockSizeCount; ++s) {
    double ours = 0.0;
    for (std::size_t c = 0; c < isal; ++c) {
      if (best[c * kBlockSizeCount + s] > ours) ours = best[c * kBlockSizeCount + s];
    }
    std::printf(" %11.2fx", ours / best[isal * kBlockSizeCount + s]);
  }
  std::printf("\n");
#else
  std::printf("isal: not built in (the bench's build found no libisal-dev)\n");
#endif
  std::printf("chosen: %s\n",
              vestral::crc32_internal::ChooseImplementation(std::getenv("VESTRAL_CRC32_IMPL"),
                                                            vestral::platform::GetCpuFeatures())
                  .name);
  // Kept past the loops, so no pass is left out as unused.
  volatile std::uint32_t kept = sink;
  static_cast<void>(kept);
  return 0;
}
