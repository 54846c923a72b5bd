// pool_width.cpp - the pool's width from what its threads did: computed, or waited.
#include "refresh/engine/pool_width.h"

#include <algorithm>

namespace vestral {
namespace {

// Threads that compute this share of their time or more hold the width. A thread that reads a
// cached file computes nearly all the time (the checksum, and the system calls themselves, on
// CPU); one that waits for a share's round trip a few percent of it.
constexpr double kBusyShare = 0.5;
// Threads that wait on the system for their files wait at least once a file (an open's round
// trip, a read from the disk); ones that read the page cache nearly never, however long other
// programs keep them from the CPUs.
constexpr double kWaitsPerFile = 0.5;
// A doubling must buy at least this much more rate: a share whose opens overlap gives nearly
// twice as much; a disk whose queue is full, or a share that serves only so many at once, less.
constexpr double kPaidGain = 1.25;
// Stretches in a row after a widening that show too little before the pool settles.
constexpr unsigned kUnpaidStretches = 2;
// A width grows by at most this much in one step: a stretch's share of computing is rough.
constexpr double kMostGrowth = 4;

}  // namespace

PoolWidth NextWidth(const PoolWidth& state, const WidthSample& sample) {
  PoolWidth next = state;
  if (state.settled || state.width >= state.widest || sample.seconds <= 0) return next;
  const double rate = static_cast<double>(sample.files) / sample.seconds;
  if (state.rateBefore > 0 && rate < state.rateBefore * kPaidGain) {
    next.unpaid = state.unpaid + 1;
    if (next.unpaid >= kUnpaidStretches) {
      next.settled = true;
      next.rateBefore = 0;
      next.unpaid = 0;
    }
    return next;
  }
  next.rateBefore = 0;
  next.unpaid = 0;
  const double busy = sample.cpuSeconds / (sample.seconds * state.width);
  if (busy >= kBusyShare) return next;
  // Where the system does not tell the waits, a low share of computing is no sign of them:
  // the CPU times it tells may come in steps longer than the stretch (15.6 ms on Windows).
  if (sample.waits < 0 ||
      static_cast<double>(sample.waits) < kWaitsPerFile * static_cast<double>(sample.files)) {
    return next;
  }
  // Threads that compute a share `busy` of their time would compute about half of it at
  // kBusyShare / busy as many: the width grows by that much, from twice to four times, so that
  // a share that takes dozens of opens at once sees them within a few stretches.
  const double growth = std::min(kMostGrowth, std::max(2.0, kBusyShare / busy));
  next.width = static_cast<unsigned>(
      std::min<double>(state.widest, static_cast<double>(state.width) * growth));
  next.rateBefore = rate;
  return next;
}

}  // namespace vestral
