// pool_width_test.cpp - the pool widens while its threads wait, and holds where they compute.
#include "refresh/engine/pool_width.h"

#include <gtest/gtest.h>

namespace vestral::testing {
namespace {

TEST(PoolWidthTest, WidensWhileTheThreadsWaitAndOnlyWhileThatPays) {
  const struct {
    const char* label;
    PoolWidth state;
    WidthSample sample;
    unsigned width;
    bool settled;
  } cases[] = {
      // 8 threads computing nearly all the time: files in the page cache.
      {"computing", {8, 64, 0, false}, {0.01, 0.078, 5000}, 8, false},
      // Half the time is where computing begins to count.
      {"half computing", {8, 64, 0, false}, {0.01, 0.04, 800}, 8, false},
      {"just under half", {8, 64, 0, false}, {0.01, 0.039, 800}, 16, false},
      // Waiting most of the time: four times as many, at most.
      {"a share's round trips", {8, 64, 0, false}, {0.01, 0.004, 80}, 32, false},
      {"a fifth computing", {8, 64, 0, false}, {0.01, 0.016, 80}, 20, false},
      {"never past the bound", {32, 64, 0, false}, {0.01, 0.004, 320}, 64, false},
      {"at the bound", {64, 64, 0, false}, {0.01, 0.004, 640}, 64, false},
      {"no time measured", {8, 64, 0, false}, {0, 0, 0}, 8, false},
      {"a process clock that tells nothing", {8, 64, 0, false}, {0.01, 0, 80}, 32, false},
      // After a widening: the rate it bought decides.
      {"paid: widens again", {32, 64, 8000, false}, {0.01, 0.016, 300}, 64, false},
      {"paid, now computing: holds", {32, 64, 8000, false}, {0.01, 0.3, 300}, 32, false},
      {"bought too little: settles", {32, 64, 8000, false}, {0.01, 0.016, 90}, 32, true},
      {"a disk's queue full: settles", {16, 64, 20000, false}, {0.01, 0.02, 240}, 16, true},
      {"settled stays", {16, 64, 0, true}, {0.01, 0.001, 80}, 16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const PoolWidth next = NextWidth(c.state, c.sample);
    EXPECT_EQ(next.width, c.width);
    EXPECT_EQ(next.settled, c.settled);
    EXPECT_EQ(next.widest, c.state.widest);
    // A widening remembers the rate it started from, for the stretch after it to beat.
    EXPECT_EQ(next.rateBefore > 0, next.width > c.state.width);
  }
}

}  // namespace
}  // namespace vestral::testing
