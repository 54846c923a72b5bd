// pool_width_test.cpp - the pool widens while its threads wait, and holds where they compute.
#include "refresh/engine/pool_width.h"

#include <gtest/gtest.h>

namespace vestral::testing {
namespace {

TEST(PoolWidthTest, WidensWhileTheThreadsWaitAndOnlyWhileThatPays) {
  // Stretches of 10 ms. `rateBefore`: what the next stretch is to beat (files per second), 0 for
  // nothing.
  const struct {
    const char* label;
    PoolWidth state;
    WidthSample sample;  // seconds, CPU seconds, files, waits
    unsigned width;
    double rateBefore;
    unsigned unpaid;
    bool settled;
  } cases[] = {
      // 8 threads computing nearly all the time: files in the page cache.
      {"computing", {8, 64, 0, 0, false}, {0.01, 0.078, 5000, 20}, 8, 0, 0, false},
      // Half the time is where computing begins to count.
      {"half computing", {8, 64, 0, 0, false}, {0.01, 0.04, 800, 800}, 8, 0, 0, false},
      {"just under half", {8, 64, 0, 0, false}, {0.01, 0.039, 800, 800}, 16, 80000, 0, false},
      // Neither computing nor waiting on the system: other programs have the CPUs.
      {"kept from the CPUs", {8, 64, 0, 0, false}, {0.01, 0.02, 3000, 30}, 8, 0, 0, false},
      {"waiting seldom", {8, 64, 0, 0, false}, {0.01, 0.004, 80, 39}, 8, 0, 0, false},
      {"once every other file", {8, 64, 0, 0, false}, {0.01, 0.004, 80, 40}, 32, 8000, 0, false},
      // Waiting most of the time: the less they compute the wider, four times at most.
      {"a fifth computing", {8, 64, 0, 0, false}, {0.01, 0.016, 80, 90}, 20, 8000, 0, false},
      {"a share's round trips", {8, 64, 0, 0, false}, {0.01, 0.004, 80, 500}, 32, 8000, 0, false},
      {"no CPU time told", {8, 64, 0, 0, false}, {0.01, 0, 80, 500}, 32, 8000, 0, false},
      {"past the bound", {32, 64, 0, 0, false}, {0.01, 0.004, 320, 900}, 64, 32000, 0, false},
      {"at the bound", {64, 64, 0, 0, false}, {0.01, 0.004, 640, 900}, 64, 0, 0, false},
      // Waits untold (Windows): a low share of computing alone proves nothing.
      {"waits untold", {8, 64, 0, 0, false}, {0.01, 0.004, 80, -1}, 8, 0, 0, false},
      {"no time", {8, 64, 0, 0, false}, {0, 0, 0, 0}, 8, 0, 0, false},
      // After a widening: the rate it bought decides.
      {"paid", {32, 64, 8000, 0, false}, {0.01, 0.016, 300, 400}, 64, 30000, 0, false},
      {"paid, computing", {32, 64, 8000, 0, false}, {0.01, 0.3, 300, 400}, 32, 0, 0, false},
      {"too little once", {32, 64, 8000, 0, false}, {0.01, 0.016, 90, 400}, 32, 8000, 1, false},
      {"paid at the second",
       {32, 64, 8000, 1, false},
       {0.01, 0.016, 300, 400},
       64,
       30000,
       0,
       false},
      {"too little twice", {32, 64, 8000, 1, false}, {0.01, 0.016, 90, 400}, 32, 0, 0, true},
      {"a disk's full queue", {16, 64, 20000, 1, false}, {0.01, 0.02, 240, 400}, 16, 0, 0, true},
      {"settled stays", {16, 64, 0, 0, true}, {0.01, 0.001, 80, 400}, 16, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const PoolWidth next = NextWidth(c.state, c.sample);
    EXPECT_EQ(next.width, c.width);
    EXPECT_EQ(next.widest, c.state.widest);
    EXPECT_DOUBLE_EQ(next.rateBefore, c.rateBefore);
    EXPECT_EQ(next.unpaid, c.unpaid);
    EXPECT_EQ(next.settled, c.settled);
  }
}

}  // namespace
}  // namespace vestral::testing
