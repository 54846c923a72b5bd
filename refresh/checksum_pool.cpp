// checksum_pool.cpp - worker threads that take file checksums in the order a pass will ask.
//
// The pass announces its names, then asks for them one by one in that order. Workers claim the
// files in the same order, each file by one atomic step, so the pass mostly finds its answer
// ready; when it comes to a file that no worker has claimed yet, it claims and reads that file
// itself rather than wait. The pass's own order of messages is untouched: only the moment at
// which a file is read moves earlier.
#include "refresh/checksum_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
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

// FNV-1a over the name's bytes: names are compared exactly.
static std::uint64_t NameHash(const char* name) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (; *name != '\0'; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 0x100000001b3ULL;
  return h ^ (h >> 29);
}

struct ChecksumPool::State {
  struct Job {
    Job(const char* n, std::uint64_t h, bool r) : name(n), hash(h), regular(r) {}
    std::string name;
    std::uint64_t hash;
    bool regular;
    std::atomic<unsigned char> progress{kPending};
    FileChecksum result{ChecksumStatus::kCannotOpen, 0};  // written once, by whoever claimed
  };

  explicit State(const platform::FileDirectory& d) : directory(d) {}

  void Work() {
    while (!stopping.load(std::memory_order_relaxed) && TakeNext()) {
    }
  }

  // Claims the first job that no thread has claimed and takes its checksum. False when every
  // job has been claimed.
  bool TakeNext() {
    const std::size_t i = next.fetch_add(1);
    if (i >= jobs.size()) return false;
    Job& job = jobs[i];
    unsigned char expected = kPending;
    if (job.progress.compare_exchange_strong(expected, kClaimed)) Run(job);
    return true;
  }

  void Run(Job& job) {
    job.result = ChecksumFile(directory, job.name.c_str(), job.regular);
    job.progress.store(kDone);
    // The pass sleeps only when nothing is left to claim; it counts itself in before it looks
    // at its job, so either it sees kDone or it is woken.
    if (waiters.load() > 0) {
      { std::lock_guard<std::mutex> lock(mutex); }
      done.notify_all();
    }
  }

  // The job of `name`, or jobs.size(); `cell` is where it stands or would stand in `byName`.
  std::size_t Find(const char* name, std::uint64_t hash, std::size_t& cell) const {
    const std::size_t mask = byName.size() - 1;
    for (cell = hash & mask; byName[cell] != 0; cell = (cell + 1) & mask) {
      const Job& job = jobs[byName[cell] - 1];
      if (job.hash == hash && job.name == name) return byName[cell] - 1;
    }
    return jobs.size();
  }

  // Keeps `byName` at most half full; throws std::bad_alloc, leaving it as it was.
  void Grow() {
    if ((jobs.size() + 1) * 2 <= byName.size()) return;
    std::vector<std::uint32_t> grown(std::max<std::size_t>(64, byName.size() * 2), 0);
    const std::size_t mask = grown.size() - 1;
    for (const std::uint32_t value : byName) {
      if (value == 0) continue;
      std::size_t cell = jobs[value - 1].hash & mask;
      while (grown[cell] != 0) cell = (cell + 1) & mask;
      grown[cell] = value;
    }
    byName.swap(grown);
  }

  const platform::FileDirectory& directory;
  std::deque<Job> jobs;               // never moved once announced
  std::vector<std::uint32_t> byName;  // open addressing: job index + 1, or 0 for none
  std::size_t asked = 0;              // the job the pass is expected to ask for next
  std::atomic<std::size_t> next{0};   // the next job a worker looks at
  bool started = false;
  std::atomic<bool> stopping{false};
  std::atomic<int> waiters{0};
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::thread> workers;
};

ChecksumPool::ChecksumPool(unsigned threadCount, const char* directoryPath)
    : directory(directoryPath), state(new (std::nothrow) State(directory)), threads(threadCount) {}

ChecksumPool::~ChecksumPool() {
  if (state == nullptr) return;
  state->stopping.store(true);
  for (std::thread& worker : state->workers) worker.join();
}

void ChecksumPool::Expect(const char* name, bool regular) {
  if (state == nullptr || state->started || state->jobs.size() >= 0xFFFFFFFEu) return;
  try {
    state->Grow();
    const std::uint64_t hash = NameHash(name);
    std::size_t cell = 0;
    if (state->Find(name, hash, cell) != state->jobs.size()) return;
    state->jobs.emplace_back(name, hash, regular);
    state->byName[cell] = static_cast<std::uint32_t>(state->jobs.size());
  } catch (const std::bad_alloc&) {
    // Not announced: read on the spot when asked for.
  }
}

void ChecksumPool::Start() {
  if (state == nullptr || state->started) return;
  state->started = true;
  // The pass's own thread is one of them: it takes files too whenever its next one is not ready.
  const std::size_t count = std::min<std::size_t>(threads - 1, state->jobs.size());
  try {
    state->workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) state->workers.emplace_back([this] { state->Work(); });
  } catch (...) {
    // Fewer workers, or none: whatever no worker takes, the pass reads itself.
  }
}

FileChecksum ChecksumPool::Checksum(const char* name) {
  if (state == nullptr || state->jobs.empty()) return ChecksumFile(directory, name, false);
  // Passes ask in the announced order: the next job is nearly always the one.
  std::size_t index = state->asked;
  if (index >= state->jobs.size() || state->jobs[index].name != name) {
    std::size_t cell = 0;
    index = state->Find(name, NameHash(name), cell);
    if (index == state->jobs.size()) return ChecksumFile(directory, name, false);
  }
  state->asked = index + 1;
  State::Job& job = state->jobs[index];
  unsigned char expected = kPending;
  if (job.progress.compare_exchange_strong(expected, kClaimed)) {
    state->Run(job);
    return job.result;
  }
  // A worker is reading it: rather than sleep, read a later file meanwhile, as a worker would.
  while (job.progress.load() != kDone) {
    if (state->TakeNext()) continue;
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
