// work_counters.h - how far the reading of one pass's files has come, counted by the threads that
// read them, for the progress line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vestral {

// Told now and then by the one thread that reads the files of a run without helpers: a process
// with a second thread pays for it in every system call (the C library then passes each one
// through its cancellation points), so the progress line's thread waits for a run that has
// lasted, and is started from here.
class WorkPoll {
 public:
  // A block of `bytes` was read.
  virtual void Poll(std::uint64_t bytes) = 0;

 protected:
  ~WorkPoll() = default;
};

// One thread's share of the counts. Only that thread writes it, so a count goes up by a plain load
// and store, with no locked instruction and no cache line shared with another thread; the
// progress line reads it at any time.
struct alignas(64) WorkTally {
  std::atomic<std::uint64_t> filesOpened{0};  // files whose opening was tried
  std::atomic<std::uint64_t> bytesOpened{0};  // the sizes of the files opened
  std::atomic<std::uint64_t> filesDone{0};
  std::atomic<std::uint64_t> bytesDone{0};  // read and checksummed, counted block by block
  // The file being read: its index among the pass's names plus 1; 0 between files.
  std::atomic<std::uint32_t> reading{0};
  WorkPoll* poll = nullptr;  // told of every block, where it is set
};

// Adds to a count of the calling thread's own tally.
inline void CountUp(std::atomic<std::uint64_t>& count, std::uint64_t amount) {
  count.store(count.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// Counts a block of `amount` bytes read by the tally's own thread.
inline void CountBlock(WorkTally& tally, std::uint64_t amount) {
  CountUp(tally.bytesDone, amount);
  if (tally.poll != nullptr) tally.poll->Poll(amount);
}

// The sums of every tally of a pass.
struct WorkFigures {
  std::uint64_t filesTotal = 0;  // 0 until the pass has told it
  std::uint64_t filesOpened = 0;
  std::uint64_t bytesOpened = 0;
  std::uint64_t filesDone = 0;
  std::uint64_t bytesDone = 0;
};

// The names of one pass's files by their index, in the order of the tallies' `reading`: the
// pool that reads them gives them while it lives.
class WorkNames {
 public:
  virtual const char* NameAt(std::size_t index) const = 0;

 protected:
  ~WorkNames() = default;
};

// The counts of one pass: a tally per thread that reads its files.
struct WorkCounters {
  // Threads of a pool at most, the pass's own included.
  static constexpr std::size_t kTallies = 64;

  std::atomic<std::uint64_t> filesTotal{0};  // the files the pass will read, once it knows
  // The progress line's thread looks at the names (for their sizes, and the name of a file that
  // takes long) in place, in the pool, under `namesMutex`: nothing is copied or counted for a
  // name as it is announced, on the thread that reads the list, so that a run that ends before
  // the line is drawn pays nothing for them.
  mutable std::mutex namesMutex;
  const WorkNames* names = nullptr;  // under namesMutex: set once every name is announced
  std::size_t nameCount = 0;         // under namesMutex
  // The pool ends: a look at the names under way stops at its next name, and lets it go.
  std::atomic<bool> unnaming{false};
  WorkTally tallies[kTallies];

  // Every name is announced: `source` gives `count` of them, each once, until Unname.
  void Name(const WorkNames& source, std::size_t count) {
    {
      std::lock_guard<std::mutex> lock(namesMutex);
      names = &source;
      nameCount = count;
    }
    unnaming.store(false, std::memory_order_relaxed);
    filesTotal.store(count, std::memory_order_relaxed);
  }
  // The names' source ends; after a look under way has let them go.
  void Unname() {
    unnaming.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(namesMutex);
    names = nullptr;
    nameCount = 0;
  }

  // The tally of thread `index`; threads beyond the last share it, which only blurs the figures.
  WorkTally& Tally(std::size_t index) { return tallies[index < kTallies ? index : kTallies - 1]; }

  WorkFigures Sum() const {
    WorkFigures sum;
    sum.filesTotal = filesTotal.load(std::memory_order_relaxed);
    for (const WorkTally& t : tallies) {
      sum.filesOpened += t.filesOpened.load(std::memory_order_relaxed);
      sum.bytesOpened += t.bytesOpened.load(std::memory_order_relaxed);
      sum.filesDone += t.filesDone.load(std::memory_order_relaxed);
      sum.bytesDone += t.bytesDone.load(std::memory_order_relaxed);
    }
    return sum;
  }
};

}  // namespace vestral
