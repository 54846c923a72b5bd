// checksum_pool.cpp - worker threads that take file checksums in the order a pass will ask.
//
// The pass announces its paths, then asks for them one by one in that order. Workers claim the
// files in the same order, each file by one atomic step, so the pass mostly finds its answer
// ready; when it comes to a file that no worker has claimed yet, it claims and reads that file
// itself rather than wait. The pass's own order of messages is untouched: only the moment at
// which a file is read moves earlier.
#include "refresh/checksum_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vestral {
namespace {

// Past this many, more threads only crowd the file system and the memory bus.
constexpr unsigned kDefaultThreadCap = 8;

enum Progress : unsigned char { kPending, kClaimed, kDone };

}  // namespace

unsigned ChecksumThreads(const char* setting, unsigned cpus) {
  if (setting != nullptr && *setting != '\0') {
    unsigned long value = 0;
    const char* c = setting;
    for (; *c >= '0' && *c <= '9'; ++c) {
      value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(*c - '0'),
                                      kMaxChecksumThreads);
    }
    if (*c == '\0' && value >= 1) return static_cast<unsigned>(value);
  }
  if (cpus == 0) return 1;
  return std::min(cpus, kDefaultThreadCap);
}

unsigned ChecksumThreads() {
  return ChecksumThreads(std::getenv("VESTRAL_THREADS"), std::thread::hardware_concurrency());
}

struct ChecksumPool::State {
  struct Job {
    explicit Job(const char* p) : path(p) {}
    std::string path;
    std::atomic<unsigned char> progress{kPending};
    FileChecksum result{ChecksumStatus::kCannotOpen, 0};  // written once, by whoever claimed
  };

  void Work() {
    while (!stopping.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      Job& job = jobs[i];
      unsigned char expected = kPending;
      if (!job.progress.compare_exchange_strong(expected, kClaimed)) continue;
      job.result = ChecksumFile(job.path.c_str());
      job.progress.store(kDone);
      // The pass waits only when it asked for this very file; it counts itself in before it
      // looks at the job, so either it sees kDone or it is told.
      if (waiters.load() > 0) {
        { std::lock_guard<std::mutex> lock(mutex); }
        done.notify_all();
      }
    }
  }

  std::deque<Job> jobs;                                      // never moved once announced
  std::unordered_map<std::string_view, std::size_t> byPath;  // views of the jobs' paths
  std::atomic<std::size_t> next{0};                          // the next job a worker looks at
  std::atomic<bool> stopping{false};
  std::atomic<int> waiters{0};
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::thread> workers;
};

ChecksumPool::ChecksumPool(unsigned threadCount)
    : state(new (std::nothrow) State), threads(threadCount) {}

ChecksumPool::~ChecksumPool() {
  if (state == nullptr) return;
  state->stopping.store(true);
  for (std::thread& worker : state->workers) worker.join();
}

void ChecksumPool::Expect(const char* path) {
  if (state == nullptr || !state->workers.empty()) return;
  try {
    if (state->byPath.count(path) != 0) return;
    state->jobs.emplace_back(path);
    try {
      state->byPath.emplace(state->jobs.back().path, state->jobs.size() - 1);
    } catch (...) {
      state->jobs.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    // Not announced: read on the spot when asked for.
  }
}

void ChecksumPool::Start() {
  if (state == nullptr || threads <= 1 || !state->workers.empty()) return;
  const std::size_t count = std::min<std::size_t>(threads, state->jobs.size());
  try {
    state->workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) state->workers.emplace_back([this] { state->Work(); });
  } catch (...) {
    // Fewer workers, or none: whatever no worker takes, the pass reads on the spot.
  }
}

FileChecksum ChecksumPool::Checksum(const char* path) {
  if (state == nullptr) return ChecksumFile(path);
  const auto found = state->byPath.find(path);
  if (found == state->byPath.end()) return ChecksumFile(path);
  State::Job& job = state->jobs[found->second];
  unsigned char expected = kPending;
  if (job.progress.compare_exchange_strong(expected, kClaimed)) {
    job.result = ChecksumFile(path);
    job.progress.store(kDone);
  } else if (expected == kClaimed) {
    state->waiters.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->done.wait(lock, [&] { return job.progress.load() == kDone; });
    }
    state->waiters.fetch_sub(1);
  }
  return job.result;
}

}  // namespace vestral
