// checksum_pool.cpp - worker threads that take file checksums in the order a pass will ask.
//
// The pass announces its names, then asks for them one by one in that order; or it announces
// them while the workers already read, each name published to them as it comes. Workers claim the
// files in the same order, each file by one atomic step, so the pass mostly finds its answer
// ready; when it comes to a file that no worker has claimed yet, it claims and reads that file
// itself rather than wait. The pass's own order of messages is untouched: only the moment at
// which a file is read moves earlier.
#include "refresh/engine/checksum_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/compiler.h"
#include "refresh/engine/crc32.h"
#include "refresh/engine/phase_thread.h"

namespace vestral {
namespace {

enum Progress : unsigned char { kPending, kClaimed, kDone };

// What one thread of the pool reads with: its own block, and its own tally where the pass counts.
struct PerThread {
  ReadBlock& block;
  WorkTally* tally;  // nullptr: nothing is counted
};

// A job's hash, of its name with 'A'-'Z' folded, the high bits folded into the low ones that
// pick a cell of `byName`.
std::uint64_t JobHash(const char* name) {
  const std::uint64_t h = FoldedTextHash(name);
  return h ^ (h >> 29);
}

}  // namespace

struct ChecksumPool::SharedWork final : PieceReading, FileOpening {
  struct Job {
    const char* name = nullptr;  // the caller's, in place while the pool lives
    std::uint64_t hash = 0;
    FileChecksum result{ChecksumStatus::kCannotOpen, 0};  // written once, by whoever claimed
    std::atomic<unsigned char> progress{kPending};
  };

  // The rest of one large file, cut into pieces that any thread of the pool may take.
  struct FileInPieces {
    struct Piece {
      std::uint32_t crc = 0;  // running value from 0
      std::uint64_t got = 0;  // bytes read, fewer than asked at the file's end
      bool failed = false;
    };
    const platform::File* file = nullptr;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t pieceSize = 0;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};      // the next piece to claim
    std::atomic<std::size_t> finished{0};  // pieces read
    int helpers = 0;                       // threads inside besides the owner, under the mutex
    std::vector<Piece> pieces;
  };

  SharedWork(const platform::Folder& d, unsigned t, WorkCounters* c)
      : directory(d), threads(t), counters(c) {}

  // The tally of the pool's thread `index` (the pass's own is the last), or nullptr when nothing
  // is counted.
  WorkTally* TallyOf(std::size_t index) const {
    return counters != nullptr ? &counters->Tally(index) : nullptr;
  }

  // Job `index`, in place from its making to the pool's end, while more are made.
  Job& JobAt(std::size_t index) const {
    std::size_t chunk = 0;
    std::size_t base = 0;
    for (std::size_t size = kFirstChunk; index - base >= size; size *= 2) {
      base += size;
      ++chunk;
    }
    return chunks[chunk].get()[index - base];
  }

  // The next job, made on the announcing thread; the workers see it once it is published.
  Job& MakeJob(const char* name, std::uint64_t hash) {
    std::size_t chunk = 0;
    std::size_t base = 0;
    std::size_t size = kFirstChunk;
    for (; jobCount - base >= size; size *= 2) {
      base += size;
      ++chunk;
    }
    // A chunk is made whole but filled as jobs come: its pages cost memory only once a job is
    // made in them.
    if (chunks[chunk] == nullptr)
      chunks[chunk].reset(static_cast<Job*>(::operator new(size * sizeof(Job))));
    Job& job = *new (&chunks[chunk].get()[jobCount - base]) Job;
    job.name = name;
    job.hash = hash;
    ++jobCount;
    if (counters != nullptr) counters->Name(name);
    return job;
  }

  // Makes `byName` `cells` long, with every job made so far in it.
  void MakeTable(std::size_t cells) {
    byName.assign(cells, 0);
    for (std::size_t i = 0; i < jobCount; ++i) {
      std::size_t cell = JobAt(i).hash & (cells - 1);
      while (byName[cell] != 0) cell = (cell + 1) & (cells - 1);
      byName[cell] = static_cast<std::uint32_t>(i + 1);
    }
  }

  // A name announced once the workers may be going: its job, unless it has one, is theirs soon.
  // Names are taken a batch at a time, as MakeJobs takes them: a worker woken for each one would
  // cost the announcing thread a system call for every name, and a batch overlaps the waits for
  // the table's cells.
  void AnnounceNow(const char* name) {
    announced.push_back(name);
    if (announced.size() >= kPublishedTogether) Publish();
  }

  // Makes the jobs of the names announced so far and lets the workers claim them.
  void Publish() {
    MakeJobs();
    if (published.load() == jobCount) return;
    published.store(jobCount);
    if (!workersStarted) {
      StartWorkers();
    } else {
      Notify();
    }
  }

  // Makes the jobs of the names announced since the last time, each name once, with the table
  // that finds them, and forgets those names.
  void MakeJobs() {
    std::size_t cells = byName.empty() ? 64 : byName.size();
    while (cells < (jobCount + announced.size()) * 2) cells *= 2;
    if (cells != byName.size()) MakeTable(cells);
    // The cells lie anywhere in a table of a MiB or more: each name's cell is asked for a few
    // names ahead, so that the waits for them overlap (100,000 names: 2 ms sooner).
    constexpr std::size_t kAhead = 8;
    std::uint64_t ahead[kAhead];
    const auto look = [&](std::size_t i) {
      ahead[i % kAhead] = JobHash(announced[i]);
      VESTRAL_PREFETCH(&byName[ahead[i % kAhead] & (cells - 1)]);
    };
    for (std::size_t i = 0; i < kAhead && i < announced.size(); ++i) look(i);
    for (std::size_t i = 0; i < announced.size(); ++i) {
      const char* const name = announced[i];
      const std::uint64_t hash = ahead[i % kAhead];
      if (i + kAhead < announced.size()) look(i + kAhead);
      std::size_t cell = 0;
      if (Find(name, hash, cell) != jobCount) continue;  // announced before
      MakeJob(name, hash);
      byName[cell] = static_cast<std::uint32_t>(jobCount);
    }
    announced.clear();
  }

  // The job of `name`, or jobCount; `cell` is where it stands or would stand in `byName`.
  std::size_t Find(const char* name, std::uint64_t hash, std::size_t& cell) const {
    const std::size_t mask = byName.size() - 1;
    for (cell = hash & mask; byName[cell] != 0; cell = (cell + 1) & mask) {
      const Job& job = JobAt(byName[cell] - 1);
      if (job.hash == hash && std::strcmp(job.name, name) == 0) return byName[cell] - 1;
    }
    return jobCount;
  }

  void StartWorkers() {
    workersStarted = true;
    // The pass's own thread is one of them: it takes files too whenever its next one is not
    // ready. Even a few files get every thread: any of them may be large enough to be read in
    // pieces.
    const std::size_t count = threads - 1;
    // Each worker reads into a block of the pool's, which outlives it.
    blocks = std::make_unique<ReadBlock[]>(count);
    workers.reserve(count);
    splitting = count > 0;
    for (std::size_t i = 0; i < count; ++i) {
      ReadBlock* block = &blocks[i];
      std::thread worker;
      const bool running = StartPhaseThread(worker, [this, block, i] {
        PerThread reader{*block, TallyOf(i)};
        try {
          Work(reader);
        } catch (...) {
          Fail(std::current_exception());
        }
      });
      // Fewer workers, or none: whatever no worker takes, the pass reads itself.
      if (!running) break;
      workers.push_back(std::move(worker));
    }
  }

  // A worker that threw (memory that ran out, in the lookup of a folded name, say) stops the
  // pool; the pass's thread throws it on at its next answer.
  void Fail(std::exception_ptr thrown) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = thrown;
    }
    stopping.store(true);
    changed.notify_all();
  }

  // On the pass's thread, before it answers: a worker's failure is the pass's.
  void ThrowWorkerFailure() {
    if (!stopping.load()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (failure) std::rethrow_exception(failure);
  }

  void Work(PerThread& reader) {
    while (!stopping.load()) {
      if (TakeNext(reader) || HelpWithPieces(reader)) continue;
      // Every job is claimed, but one still being read may yet be cut into pieces, and more
      // may be announced.
      std::unique_lock<std::mutex> lock(mutex);
      if (AllDone()) return;
      sleepers.fetch_add(1);
      changed.wait(lock, [&] {
        return stopping.load() || PiecesWanted() || AllDone() || next.load() < published.load();
      });
      sleepers.fetch_sub(1);
    }
  }

  // No job is left to read, nor will one be announced.
  bool AllDone() const { return allAnnounced.load() && finishedJobs.load() == published.load(); }

  // Claims the first published job that no thread has claimed and takes its checksum. False when
  // every one has been claimed.
  bool TakeNext(PerThread& reader) {
    std::size_t i = next.load();
    do {
      if (i >= published.load()) return false;
    } while (!next.compare_exchange_weak(i, i + 1));
    Job& job = JobAt(i);
    unsigned char expected = kPending;
    if (job.progress.compare_exchange_strong(expected, kClaimed)) ReadJob(job, i, reader);
    return true;
  }

  void ReadJob(Job& job, std::size_t index, PerThread& reader) {
    // The progress line names a file that takes long.
    if (reader.tally != nullptr) {
      reader.tally->reading.store(static_cast<std::uint32_t>(index) + 1, std::memory_order_relaxed);
    }
    job.result = ChecksumFile(directory, job.name, reader.block, splitting ? this : nullptr,
                              reader.tally, this);
    if (reader.tally != nullptr) reader.tally->reading.store(0, std::memory_order_relaxed);
    job.progress.store(kDone);
    finishedJobs.fetch_add(1);
    // A thread sleeps only when nothing is left to claim; it counts itself in before it looks
    // again, so either it sees this job done or it is woken. So too for a job announced.
    Notify();
  }

  void Notify() {
    if (sleepers.load() > 0) {
      { std::lock_guard<std::mutex> lock(mutex); }
      changed.notify_all();
    }
  }

  // Opens the file `name` of `folder` as File::Open does. Where the process has no descriptor left,
  // the thread waits for a file of the pool to close and tries again; it gives up (kNoDescriptor)
  // only once no other file of the pool is open or being opened, when even one thread could not
  // read it. Every file that opens is counted among the pool's until FileClosed.
  bool Open(const platform::Folder& folder, const char* name, platform::File& file,
            platform::OpenFailure& why) override {
    for (;;) {
      const std::uint64_t closedBefore = filesClosed.load();
      filesOpen.fetch_add(1);
      if (file.Open(folder, name, why)) return true;
      filesOpen.fetch_sub(1);
      if (why != platform::OpenFailure::kNoDescriptor) return false;
      // The last of the pool to fail this way lets the others give up too.
      NotifyDescriptorWaiters();
      descriptorWaiters.fetch_add(1);
      bool again = false;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
          return filesClosed.load() != closedBefore || filesOpen.load() == 0 || stopping.load();
        });
        again = filesClosed.load() != closedBefore && !stopping.load();
      }
      descriptorWaiters.fetch_sub(1);
      if (!again) return false;
    }
  }

  // A file that Open opened is closed: its descriptor is free for a thread that waits.
  void Closed() override {
    filesClosed.fetch_add(1);
    filesOpen.fetch_sub(1);
    NotifyDescriptorWaiters();
  }

  // A waiter counts itself in before it looks again, as the sleepers do.
  void NotifyDescriptorWaiters() {
    if (descriptorWaiters.load() > 0) {
      { std::lock_guard<std::mutex> lock(mutex); }
      changed.notify_all();
    }
  }

  // Under the mutex: a inPieces has pieces that nobody has claimed yet.
  bool PiecesWanted() const {
    return inPieces != nullptr && inPieces->next.load() < inPieces->count;
  }

  // Takes pieces of the inPieces in progress, if any. False when there was none to take.
  bool HelpWithPieces(PerThread& reader) {
    FileInPieces* helped = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!PiecesWanted()) return false;
      helped = inPieces;
      ++helped->helpers;
    }
    TakePieces(*helped, reader);
    {
      std::lock_guard<std::mutex> lock(mutex);
      --helped->helpers;
    }
    changed.notify_all();
    return true;
  }

  void TakePieces(FileInPieces& s, PerThread& reader) {
    while (!stopping.load()) {
      const std::size_t k = s.next.fetch_add(1);
      if (k >= s.count) return;
      const std::uint64_t offset = s.start + k * s.pieceSize;
      FileInPieces::Piece& piece = s.pieces[k];
      std::uint64_t end = offset;
      piece.failed =
          !ChecksumRange(*s.file, offset, std::min(s.pieceSize, s.start + s.length - offset),
                         reader.block, piece.crc, end, RangeMapping::kNever, reader.tally);
      piece.got = end - offset;
      if (s.finished.fetch_add(1) + 1 == s.count) {
        { std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
      }
    }
  }

  // Reads the rest of a large file, from `end` to its size, in pieces, with this thread and every
  // one of the pool that is free, and feeds them into `crc` in order with Crc32Concat; `end`
  // becomes where the reading stopped. Declines, reading nothing and returning true, when the
  // rest is too small to share or another file is being read in pieces (this thread then reads
  // on alone). False on a read error.
  bool ReadRest(const platform::File& file, ReadBlock& block, WorkTally* tally, std::uint32_t& crc,
                std::uint64_t& end) override {
    if (file.Size() <= end || file.Size() - end < kMinimumSplit) return true;
    PerThread reader{block, tally};
    FileInPieces s;
    s.file = &file;
    s.start = end;
    s.length = file.Size() - end;
    s.pieceSize =
        std::max<std::uint64_t>(kSplitPieceSize, (s.length / kMaxPieces + kSplitPieceSize - 1) /
                                                     kSplitPieceSize * kSplitPieceSize);
    s.count = static_cast<std::size_t>((s.length + s.pieceSize - 1) / s.pieceSize);
    s.pieces.resize(s.count);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (inPieces != nullptr) return true;
      inPieces = &s;
    }
    changed.notify_all();
    TakePieces(s, reader);
    {
      // Every piece claimed is read before the inPieces goes: the helpers are out once none is in.
      std::unique_lock<std::mutex> lock(mutex);
      inPieces = nullptr;
      changed.wait(lock, [&] {
        return s.helpers == 0 && s.finished.load() == std::min(s.next.load(), s.count);
      });
    }
    if (s.next.load() < s.count) return false;  // stopped early
    for (const FileInPieces::Piece& piece : s.pieces) {
      if (piece.failed) return false;
      Crc32Concat(crc, piece.crc, piece.got);
      const std::uint64_t wanted = std::min(s.pieceSize, s.start + s.length - end);
      end += piece.got;
      // Shorter than asked: the file ended there, whatever later pieces found.
      if (piece.got < wanted) break;
    }
    return true;
  }

  // A file whose rest beyond its first block is at least this large is read in pieces.
  static constexpr std::uint64_t kMinimumSplit = std::uint64_t{8} << 20;
  // The rest of a file beyond its first block is cut into at most kMaxPieces pieces of
  // kSplitPieceSize or more, so the pieces' results take little memory.
  static constexpr std::uint64_t kSplitPieceSize = std::uint64_t{2} << 20;
  static constexpr std::uint64_t kMaxPieces = 1024;

  const platform::Folder& directory;
  const unsigned threads;
  WorkCounters* const counters;  // nullptr: nothing is counted
  // Names announced and not yet made jobs, in the order of announcing: until Start, or a batch
  // while the workers go.
  std::vector<const char*> announced;
  bool started = false;
  // The jobs, each name once, in the announced order, in chunks that never move, so that the
  // workers read published jobs while more are made: chunk c holds kFirstChunk << c of them.
  static constexpr std::size_t kFirstChunk = 256;
  static constexpr std::size_t kPublishedTogether = 64;
  struct FreeChunk {
    void operator()(Job* chunk) const { ::operator delete(chunk); }
  };
  static_assert(std::is_trivially_destructible_v<Job>);
  std::unique_ptr<Job, FreeChunk> chunks[40];
  std::size_t jobCount = 0;               // jobs made, on the announcing thread
  std::atomic<std::size_t> published{0};  // the jobs the workers may claim, the first ones
  std::atomic<bool> allAnnounced{false};  // no job is made after those published
  bool workersStarted = false;
  std::vector<std::uint32_t> byName;  // open addressing: job index + 1, or 0 for none
  std::size_t asked = 0;              // the job the pass is expected to ask for next
  std::atomic<std::size_t> next{0};   // the next job a thread claims, published ones only
  std::atomic<std::size_t> finishedJobs{0};
  bool splitting = false;             // other threads may take pieces: set before any starts
  std::atomic<bool> stopping{false};  // the pool ends, or a worker failed
  std::exception_ptr failure;         // what a worker threw, under the mutex
  std::atomic<int> sleepers{0};
  // The pool's files open or being opened, the closes so far, and the threads that wait for a
  // close because the process had no descriptor left.
  std::atomic<int> filesOpen{0};
  std::atomic<std::uint64_t> filesClosed{0};
  std::atomic<int> descriptorWaiters{0};
  std::mutex mutex;
  std::condition_variable changed;
  FileInPieces* inPieces = nullptr;     // under the mutex
  std::unique_ptr<ReadBlock[]> blocks;  // one per worker, freed once every worker is joined
  std::vector<std::thread> workers;
};

ChecksumPool::ChecksumPool(unsigned threadCount, const platform::Folder& folder,
                           WorkCounters* counters)
    : work(std::make_unique<SharedWork>(folder, threadCount, counters)),
      passTally(counters != nullptr ? &counters->Tally(threadCount > 0 ? threadCount - 1 : 0)
                                    : nullptr) {}

ChecksumPool::~ChecksumPool() {
  work->stopping.store(true);
  { std::lock_guard<std::mutex> lock(work->mutex); }
  work->changed.notify_all();
  for (std::thread& worker : work->workers) worker.join();
}

void ChecksumPool::Announce(const char* name) {
  if (!work->started) {
    work->announced.push_back(name);
  } else if (!work->allAnnounced.load()) {
    work->AnnounceNow(name);
  }
}

void ChecksumPool::Start() {
  StartAnnouncing();
  AllAnnounced();
}

void ChecksumPool::StartAnnouncing() {
  if (work->started) return;
  work->started = true;
  // The progress line's thread learns the files' sizes from their names, ahead of the pass.
  if (work->counters != nullptr) work->counters->nameAt.reserve(work->announced.size());
  work->MakeJobs();
  std::vector<const char*>().swap(work->announced);
  work->published.store(work->jobCount);
  if (work->jobCount > 0) work->StartWorkers();
}

void ChecksumPool::AllAnnounced() {
  if (!work->started) StartAnnouncing();
  if (work->allAnnounced.load()) return;
  work->Publish();
  if (work->counters != nullptr) {
    work->counters->Named();
    work->counters->filesTotal.store(work->jobCount);
  }
  {
    std::lock_guard<std::mutex> lock(work->mutex);
    work->allAnnounced.store(true);
  }
  work->changed.notify_all();
}

FileChecksum ChecksumPool::Checksum(const char* name) {
  const FileChecksum sum = ClaimOrWait(name);
  work->ThrowWorkerFailure();
  return sum;
}

FileChecksum ChecksumPool::ClaimOrWait(const char* name) {
  PerThread reader{ownBlock, passTally};
  if (work->published.load() == 0) {
    return ChecksumFile(work->directory, name, reader.block, nullptr, reader.tally, work.get());
  }
  // Passes ask in the announced order: the next job is nearly always the one.
  std::size_t index = work->asked;
  if (index >= work->jobCount || std::strcmp(work->JobAt(index).name, name) != 0) {
    std::size_t cell = 0;
    index = work->Find(name, JobHash(name), cell);
    if (index == work->jobCount) {
      return ChecksumFile(work->directory, name, reader.block, nullptr, reader.tally, work.get());
    }
  }
  work->asked = index + 1;
  SharedWork::Job& job = work->JobAt(index);
  unsigned char expected = kPending;
  if (job.progress.compare_exchange_strong(expected, kClaimed)) {
    work->ReadJob(job, index, reader);
    return job.result;
  }
  // A worker is reading it: rather than sleep, read a later file or a piece meanwhile, as a
  // worker would.
  while (job.progress.load() != kDone && !work->stopping.load()) {
    if (work->TakeNext(reader) || work->HelpWithPieces(reader)) continue;
    work->sleepers.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(work->mutex);
      work->changed.wait(lock, [&] {
        return job.progress.load() == kDone || work->PiecesWanted() || work->stopping.load();
      });
    }
    work->sleepers.fetch_sub(1);
  }
  return job.result;
}

}  // namespace vestral
