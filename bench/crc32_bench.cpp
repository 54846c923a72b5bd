// crc32_bench.cpp - prints the throughput of each CRC-32 implementation this CPU can run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "refresh/engine/crc32_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of several timed rounds, each at least ~0.1 s of passes over `size` bytes, in GB/s (10^9
// bytes). `checksum` receives the last result so no pass can be left out.
double Measure(vestral::crc32_internal::UpdateFunction update, const unsigned char* bytes,
               std::size_t size, std::uint32_t& checksum) {
  double best = 0.0;
  for (int round = 0; round < 5; ++round) {
    std::size_t passes = 0;
    const Clock::time_point start = Clock::now();
    double seconds = 0.0;
    do {
      checksum = update(0xFFFFFFFFu, bytes, size);
      ++passes;
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.1);
    const double rate = static_cast<double>(passes) * static_cast<double>(size) / seconds / 1e9;
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main() {
  using vestral::crc32_internal::kImplementationCount;
  using vestral::crc32_internal::kImplementations;
  constexpr std::size_t kSmall = std::size_t{1} << 20;
  constexpr std::size_t kLarge = std::size_t{64} << 20;
  std::vector<unsigned char> buffer(kLarge);
  std::mt19937 random(1);
  for (unsigned char& b : buffer) b = static_cast<unsigned char>(random());

  std::printf("%-10s %14s %14s  %s\n", "tier", "1 MiB GB/s", "64 MiB GB/s", "crc of 64 MiB");
  for (std::size_t i = 0; i < kImplementationCount; ++i) {
    const vestral::crc32_internal::Implementation& impl = kImplementations[i];
    if (!impl.available()) {
      std::printf("%-10s %14s\n", impl.name, "unavailable");
      continue;
    }
    std::uint32_t small = 0;
    std::uint32_t large = 0;
    const double smallRate = Measure(impl.update, buffer.data(), kSmall, small);
    const double largeRate = Measure(impl.update, buffer.data(), kLarge, large);
    std::printf("%-10s %14.2f %14.2f  %08x\n", impl.name, smallRate, largeRate,
                static_cast<unsigned>(~large));
  }
  return 0;
}
