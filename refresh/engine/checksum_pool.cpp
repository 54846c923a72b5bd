// checksum_pool.cpp - worker threads that take file checksums in the order a pass will ask.
//
// The pass announces its names, then asks for them one by one in that order; or it announces
// them while the workers already read, each name published to them as it comes. Workers claim the
// files in the same order, each file by one atomic step, so the pass mostly finds its answer
// ready; when it comes to a file that no worker has claimed yet, it claims and reads that file
// itself rather than wait. The pass's own order of messages is untouched: only the moment at
// which a file is read moves earlier.
//
// Each worker takes a table of open files of its own as it starts (Linux): with one table shared
// by every thread, the kernel's lock on it paced every open and close (15 threads on 100,000
// files of 0 to 64 KiB: 13% of all samples spinning on it, none with a table each; of 0 to 4 KiB:
// 0.195 s against 0.146 s). So a descriptor never crosses threads: a thread that helps with the
// pieces of a file another thread opened in another table opens the file again by its name, in
// its copy of the held folder, and reads only if that opening found the same file, unchanged.
// Where threads share a table (Windows, or a system that gave none), they read the pieces through
// the owner's descriptor, as one table allows.
//
// Any number of large files are read in pieces at once: each is queued while its owner reads it,
// and a free thread takes pieces of the earliest one queued that has pieces left, so that the file
// the pass waits for soonest is done first.
#include "refresh/engine/checksum_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "platform/folder.h"
#include "platform/process_use.h"
#include "refresh/engine/crc32.h"
#include "refresh/engine/phase_thread.h"
#include "refresh/engine/pool_width.h"

namespace vestral {
namespace {

enum Progress : unsigned char { kPending, kClaimed, kDone };

// A job's hash, of its name with 'A'-'Z' folded, the high bits folded into the low ones that
// pick a cell of `byName`.
std::uint64_t JobHash(const char* name) {
  const std::uint64_t h = FoldedTextHash(name);
  return h ^ (h >> 29);
}

}  // namespace

struct ChecksumPool::SharedWork final : WorkNames {
  struct Job {
    const char* name = nullptr;  // the caller's, in place while the pool lives
    std::uint64_t hash = 0;
    FileChecksum result{ChecksumStatus::kCannotOpen, 0};  // written once, by whoever claimed
    std::atomic<unsigned char> progress{kPending};
  };

  struct PerThread;

  // The rest of one large file, cut into pieces that any thread of the pool may take.
  struct FileInPieces {
    struct Piece {
      std::uint32_t crc = 0;  // running value from 0
      std::uint64_t got = 0;  // bytes read, fewer than asked at the file's end
      bool failed = false;
    };
    const platform::File* file = nullptr;  // the owner's: read by threads of its table only
    const char* name = nullptr;            // as the owner opened it, for a helper's own opening
    bool ownerHasOwnTable = false;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t pieceSize = 0;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};      // the next piece to claim
    std::atomic<std::size_t> finished{0};  // pieces read
    // A helper's opening found another file under the name, or the file changed, or none: what
    // is read is of no one content.
    std::atomic<bool> changed{false};
    int helpers = 0;  // threads inside besides the owner, under the mutex
    std::vector<Piece> pieces;
  };

  // What one thread of the pool reads with: its own block, its own tally where the pass counts,
  // and whether it has a table of open files of its own. It is the way the thread opens files and
  // shares a large one's pieces.
  struct PerThread final : PieceReading, FileOpening {
    // `worker`: one of the pool's workers, not the pass's thread. Until an opening shows that
    // they do not wait, workers take it that they do: a first file read into every worker's own
    // block would touch as much memory as every file would.
    PerThread(SharedWork& w, ReadBlock& b, WorkTally* t, bool worker = false)
        : work(w), block(b), tally(t), lends(worker), waits(worker) {}
    bool Open(const platform::Folder& folder, const char* name, platform::File& file,
              platform::OpenFailure& why) override {
      return lends ? work.OpenLending(*this, folder, name, file, why)
                   : work.Open(*this, folder, name, file, why);
    }
    // Read: a worker that waits for its openings holds no memory while it closes the file and
    // opens the next one.
    void Read() override {
      if (lends && waits) work.GiveBack(block, true);
    }
    void Closed() override { work.Closed(*this); }
    bool ReadRest(const platform::File& file, ReadBlock& b, WorkTally* t, std::uint32_t& crc,
                  std::uint64_t& end) override {
      return work.ReadRest(*this, file, b, t, crc, end);
    }

    SharedWork& work;
    ReadBlock& block;
    WorkTally* tally;  // nullptr: nothing is counted
    bool ownTable = false;
    const char* reading = nullptr;  // the name of the job being read
    bool noRoom = false;            // the last opening found no descriptor left in its own table
    // A worker's: its block's memory may go to other workers while it waits for an opening
    // (OpenLending); whether its openings wait on the storage, as the last one timed did; and
    // its openings since that one.
    const bool lends;
    bool waits;
    unsigned openings = 0;
  };

  SharedWork(const platform::Folder& d, unsigned t, WorkCounters* c, unsigned w)
      : directory(d), threads(t), widest(std::max(t, w)), counters(c) {}

  // For the progress line, once every job is made: their names stay in place while the pool
  // lives.
  const char* NameAt(std::size_t index) const override { return JobAt(index).name; }

  // The tally of the pool's thread `index` (the pass's own is the last), or nullptr when nothing
  // is counted.
  WorkTally* TallyOf(std::size_t index) const {
    return counters != nullptr ? &counters->Tally(index) : nullptr;
  }

  // The chunk of job `index`, and `place`, the job's within it; `size`: the chunk's jobs.
  static std::size_t ChunkOf(std::size_t index, std::size_t& place, std::size_t& size) {
    std::size_t chunk = 0;
    for (size = kFirstChunk; index >= size; size *= 2) {
      index -= size;
      ++chunk;
    }
    place = index;
    return chunk;
  }

  // Job `index`, in place from its making to the pool's end, while more are made.
  Job& JobAt(std::size_t index) const {
    std::size_t place = 0;
    std::size_t size = 0;
    return chunks[ChunkOf(index, place, size)].get()[place];
  }

  // The next job, made on the announcing thread; the workers see it once it is published.
  void MakeJob(const char* name, std::uint64_t hash) {
    std::size_t place = 0;
    std::size_t size = 0;
    const std::size_t chunk = ChunkOf(jobCount, place, size);
    // A chunk is made whole but filled as jobs come: its pages cost memory only once a job is
    // made in them.
    if (chunks[chunk] == nullptr)
      chunks[chunk].reset(static_cast<Job*>(::operator new(size * sizeof(Job))));
    new (&chunks[chunk].get()[place]) Job{name, hash};
    ++jobCount;
  }

  // Makes `byName` hold every job made so far, with room for `more`: a job made as a first is
  // hashed and placed only now.
  void TableAll(std::size_t more) {
    std::size_t cells = byName.empty() ? 64 : byName.size();
    while (cells < (jobCount + more) * 2) cells *= 2;
    // A larger table places every job again, by the hash it has.
    std::size_t from = tabled;
    if (cells != byName.size()) {
      byName.assign(cells, 0);
      from = 0;
    }
    for (std::size_t i = from; i < jobCount; ++i) {
      Job& job = JobAt(i);
      if (i >= tabled) job.hash = JobHash(job.name);
      std::size_t cell = job.hash & (cells - 1);
      while (byName[cell] != 0) cell = (cell + 1) & (cells - 1);
      byName[cell] = static_cast<std::uint32_t>(i + 1);
    }
    tabled = jobCount;
  }

  // Queued until the workers may go, then made a job, unless it has one, a batch at a time, as
  // MakeJobs takes them: a worker woken for each name would cost the announcing thread a system
  // call for every one, and a batch overlaps the waits for the table's cells. Nothing once every
  // name is announced. `first`: no announcement before had it.
  void Announce(const char* name, bool first) {
    if (allAnnounced.load()) return;
    announced.push_back(name);
    try {
      firsts.push_back(first);
    } catch (...) {
      announced.pop_back();
      throw;
    }
    if (!started || announced.size() < publishAt) return;
    Publish();
    // The first batch soon, for an early start; then larger ones: every batch wakes the workers
    // that wait for one, and threads faster than the list's reading wait for every batch.
    publishAt = std::min(publishAt * 2, kPublishedTogetherAtMost);
  }

  // Makes the jobs of the names announced so far and lets the workers claim them.
  void Publish() {
    MakeJobs();
    if (published.load() == jobCount) return;
    published.store(jobCount);
    if (!workersStarted) {
      StartWorkers();
    } else if (sleepers.load() > 0) {
      Wake();
    }
  }

  // Makes the jobs of the names announced since the last time, each name once, and forgets those
  // names. A first is made a job at once; only a name that may have come before is looked up, in
  // the table of every job, made then.
  void MakeJobs() {
    std::size_t from = 0;
    while (from < announced.size()) {
      for (; from < announced.size() && firsts[from]; ++from) {
        MakeJob(announced[from], 0);
      }
      std::size_t to = from;
      while (to < announced.size() && !firsts[to]) ++to;
      if (to > from) MakeLookedUpJobs(from, to);
      from = to;
    }
    announced.clear();
    firsts.clear();
  }

  // The jobs of announced[from, to), each unless its name has one.
  void MakeLookedUpJobs(std::size_t from, std::size_t to) {
    TableAll(to - from);
    const std::size_t cells = byName.size();
    // The cells lie anywhere in a table of a MiB or more: each name's cell is asked for a few
    // names ahead, so that the waits for them overlap (100,000 names: 2 ms sooner).
    constexpr std::size_t kAhead = 8;
    std::uint64_t ahead[kAhead];
    const auto look = [&](std::size_t i) {
      ahead[i % kAhead] = JobHash(announced[i]);
      VESTRAL_PREFETCH(&byName[ahead[i % kAhead] & (cells - 1)]);
    };
    for (std::size_t i = from; i < from + kAhead && i < to; ++i) look(i);
    for (std::size_t i = from; i < to; ++i) {
      const char* const name = announced[i];
      const std::uint64_t hash = ahead[i % kAhead];
      if (i + kAhead < to) look(i + kAhead);
      std::size_t cell = 0;
      if (Find(name, hash, cell) != jobCount) continue;  // announced before
      MakeJob(name, hash);
      byName[cell] = static_cast<std::uint32_t>(jobCount);
      tabled = jobCount;
    }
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
    // Each worker reads into a block of the pool's, which outlives it. Counted once both are
    // there: memory that ran out leaves none for the destructor to join.
    blocks = std::make_unique<ReadBlock[]>(count);
    // Room for every worker the pool may widen to, and for their blocks' memory while they wait.
    workers = std::make_unique<std::thread[]>(widest - 1);
    lendable.reserve(widest - 1);
    while (lendable.size() < widest - 1) lendable.push_back(std::make_unique<ReadBlock>(nullptr));
    workerCount = count;
    // The pass starts the first worker alone and waits until it has its table, a copy of the
    // pass's as it stands: no descriptor that the pass opens later is copied into any worker's.
    // Each worker starts two more from its own table, before it opens a file: the pass reads
    // at once instead of starting every thread itself (2 ms each on a busy machine, measured
    // with 15 threads), and the last worker runs after a few such steps instead of 14.
    if (workerCount == 0 || !StartWorker(0)) return;  // none: the pass reads every file itself
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return firstHasTable; });
    if (widest > threads) {
      width.width = threads;
      width.widest = widest;
      stretchStart = std::chrono::steady_clock::now();
      stretchUse = platform::MeasureProcessUse();
      widening.store(true);
    }
  }

  // Now and then, on a worker that has just finished a file: the stretch since the last look
  // decides whether the pool takes more threads. One thread looks at a time; the others go on.
  // A worker's table then holds no file of its own, so a worker it starts copies none.
  void LookAtWidth() {
    std::unique_lock<std::mutex> lock(widthMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - stretchStart).count();
    const std::size_t done = finishedJobs.load();
    // Long enough to see past each thread's single file, a new one's first included.
    if (seconds < kStretchSeconds || done - stretchDone < kFilesPerThread * width.width) return;
    const platform::ProcessUse use = platform::MeasureProcessUse();
    PoolWidth after = NextWidth(
        width, {seconds, static_cast<double>(use.cpuTime - stretchUse.cpuTime) / 1e9,
                static_cast<std::uint64_t>(done - stretchDone),
                use.waits >= 0 && stretchUse.waits >= 0 ? use.waits - stretchUse.waits : -1});
    stretchStart = now;
    stretchUse = use;
    stretchDone = done;
    if (after.width > width.width) {
      after.width = width.width + AddWorkers(after.width - width.width);
    }
    width = after;
    if (width.settled || width.width >= width.widest) widening.store(false);
  }

  // Starts up to `more` workers beyond those running, no more than the files nobody has claimed
  // yet; the number added.
  unsigned AddWorkers(unsigned more) {
    // The jobs published, not those made: the announcing thread may be making more meanwhile.
    const std::size_t claimed = next.load();
    const std::size_t ready = published.load();
    if (claimed >= ready) return 0;
    more = static_cast<unsigned>(std::min<std::size_t>(more, ready - claimed));
    std::lock_guard<std::mutex> lock(mutex);
    unsigned added = 0;
    for (; added < more && !stopping.load() && workerCount + addedCount < widest - 1; ++added) {
      if (!StartWorker(workerCount + addedCount)) break;
      ++addedCount;
    }
    return added;
  }

  // Starts worker `i`; false where the system starts no thread. One the pool widened to brings a
  // block of its own, freed as it ends (with whatever memory it holds then, lent or its own): one
  // whose block memory does not allow ends at once, and the others read on.
  bool StartWorker(std::size_t i) {
    return StartPhaseThread(workers[i], [this, i] {
      if (i < workerCount) {
        RunWorker(i, blocks[i]);
        return;
      }
      std::unique_ptr<ReadBlock> block;
      try {
        block = std::make_unique<ReadBlock>();
      } catch (const std::bad_alloc&) {
        return;
      }
      RunWorker(i, *block);
    });
  }

  void RunWorker(std::size_t i, ReadBlock& block) {
    PerThread reader(*this, block, TallyOf(i), true);
    reader.ownTable = platform::TakeOwnFileTable();
    if (i == 0) Wake([this] { firstHasTable = true; });
    try {
      // Fewer workers where the system starts no more: whatever no worker takes, the pass reads.
      // Those the pool widened to start none.
      for (std::size_t child = 2 * i + 1; child <= 2 * i + 2 && child < workerCount; ++child) {
        if (!StartWorker(child)) break;
      }
      Work(reader);
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  // A worker that threw (memory that ran out, in the lookup of a folded name, say) stops the
  // pool; the pass's thread throws it on at its next answer.
  void Fail(std::exception_ptr thrown) {
    Wake([&] {
      if (!failure) failure = thrown;
      stopping.store(true);
    });
  }

  // On the pass's thread, before it answers: a worker's failure is the pass's.
  void ThrowWorkerFailure() {
    if (!stopping.load()) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (failure) std::rethrow_exception(failure);
  }

  void Work(PerThread& reader) {
    while (!stopping.load()) {
      if (TakeNext(reader) || HelpWithPieces(reader, nullptr)) {
        // A table without room for one more file has none for the next: the rest is the other
        // threads'.
        if (reader.noRoom) return;
        continue;
      }
      // Every job is claimed, but one still being read may yet be cut into pieces, and more
      // may be announced.
      std::unique_lock<std::mutex> lock(mutex);
      if (AllDone()) return;
      sleepers.fetch_add(1);
      changed.wait(lock, [&] {
        return stopping.load() || PiecesWanted(nullptr) != nullptr || AllDone() ||
               next.load() < published.load();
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
    reader.reading = job.name;
    // Other threads may take pieces where there are any.
    const FileChecksum sum = ChecksumFile(directory, job.name, reader.block,
                                          threads > 1 ? &reader : nullptr, reader.tally, &reader);
    reader.reading = nullptr;
    if (reader.tally != nullptr) reader.tally->reading.store(0, std::memory_order_relaxed);
    if (reader.noRoom) {
      // The worker's own table had no descriptor left, which the pass's may have: the pass
      // reads the file when it asks for it, as if no worker had claimed it, and the attempt is
      // counted out again.
      if (reader.tally != nullptr) {
        const auto uncount = [](std::atomic<std::uint64_t>& c) {
          c.store(c.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        };
        uncount(reader.tally->filesOpened);
        uncount(reader.tally->filesDone);
      }
      job.progress.store(kPending);
      Wake();
      return;
    }
    job.result = sum;
    job.progress.store(kDone);
    const std::size_t done = finishedJobs.fetch_add(1) + 1;
    // Only a worker looks: the pass's thread starts none.
    if (done % kLookEvery == 0 && reader.lends && widening.load(std::memory_order_relaxed)) {
      LookAtWidth();
    }
    // Only the pass waits for a job to end, the one it asked for, and the workers for the last
    // one: waking every sleeping worker for each file would cost each of them a wake-up for every
    // file read while the list is still read (15 threads on 1,000,000 files: 43 s of system time
    // instead of 6). A waiter counts itself in before it looks again, so either it sees this job
    // done or it is woken.
    if (passWaiting.load() > 0 || (sleepers.load() > 0 && AllDone())) Wake();
  }

  // Wakes every thread that waits on `changed` once `change`, what it waits for, is made under
  // the mutex: a waiter looks under it, so it either sees the change or is woken.
  template <typename Change>
  void Wake(Change&& change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
  void Wake() {
    Wake([] {});
  }

  // Opens the file `name` of `folder` as File::Open does, for the job `reader` reads. In a table
  // that threads share, where the process has no descriptor left, the thread waits for a file of
  // the pool to close and tries again; it gives up (kNoDescriptor) only once no other file of
  // the pool is open or being opened in that table, when even one thread could not read it. In
  // a worker's own table only its own closes could make room, and it holds no other file: it
  // gives up at once and says so (noRoom). Without `wait`, it gives up at once in the shared table
  // too: a thread that helps holds a file of its own, perhaps, and a wait for a close could wait
  // on itself. Every file that opens in the shared table is counted among the pool's there until
  // Closed.
  bool Open(PerThread& reader, const platform::Folder& folder, const char* name,
            platform::File& file, platform::OpenFailure& why, bool wait = true) {
    reader.noRoom = false;
    if (reader.ownTable) {
      if (file.Open(folder, name, why)) return true;
      reader.noRoom = why == platform::OpenFailure::kNoDescriptor;
      return false;
    }
    for (;;) {
      const std::uint64_t closedBefore = filesClosed.load();
      filesOpen.fetch_add(1);
      if (file.Open(folder, name, why)) return true;
      filesOpen.fetch_sub(1);
      // The last of the pool to fail lets the others give up too. A waiter counts itself in
      // before it looks again, as the sleepers do.
      if (descriptorWaiters.load() > 0) Wake();
      if (!wait || why != platform::OpenFailure::kNoDescriptor) return false;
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

  // Opens as Open does, for a worker. One whose openings wait on the storage (a share's round
  // trip, a disk's seek) holds no block meanwhile: it gives its block's memory back first, and
  // takes memory that another worker read into once the file is open. So the memory read into is
  // that of the threads that read at once, not of every thread that waits (64 threads on a share
  // with 1 ms per open: 4 MiB, most of the peak). A worker whose openings do not wait keeps its
  // block, and takes no lock for it; it times one opening in kTimedEvery.
  bool OpenLending(PerThread& reader, const platform::Folder& folder, const char* name,
                   platform::File& file, platform::OpenFailure& why) {
    const bool timed = reader.waits || reader.openings % kTimedEvery == 0;
    if (reader.waits && reader.block.HasMemory()) GiveBack(reader.block, reader.openings > 0);
    ++reader.openings;
    const auto start =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const bool opened = Open(reader, folder, name, file, why);
    if (timed) reader.waits = std::chrono::steady_clock::now() - start >= kWaitingOpening;
    if (!reader.block.HasMemory()) Lend(reader.block);
    return opened;
  }

  // Takes the memory of `block`; `used`: it was read into, and is handed out again first.
  void GiveBack(ReadBlock& block, bool used) {
    std::lock_guard<std::mutex> lock(lendMutex);
    const std::size_t slot = used ? hotCount++ : lendable.size() - ++coldCount;
    lendable[slot]->Swap(block);
  }

  // Gives `block`, which has none, memory that a worker gave back: one that was read into, where
  // there is such. There is always some: every worker brought its own, and holds at most one.
  void Lend(ReadBlock& block) {
    std::lock_guard<std::mutex> lock(lendMutex);
    const std::size_t slot = hotCount > 0 ? --hotCount : lendable.size() - coldCount--;
    block.Swap(*lendable[slot]);
  }

  // A file that Open opened is closed: its descriptor is free for a thread that waits.
  void Closed(const PerThread& reader) {
    if (reader.ownTable) return;
    filesClosed.fetch_add(1);
    filesOpen.fetch_sub(1);
    if (descriptorWaiters.load() > 0) Wake();
  }

  // Under the mutex: the earliest file queued, other than `except`, with pieces that nobody has
  // claimed yet; nullptr when there is none.
  FileInPieces* PiecesWanted(const FileInPieces* except) const {
    for (FileInPieces* s : inPieces) {
      if (s != except && s->next.load() < s->count) return s;
    }
    return nullptr;
  }

  // Takes pieces of a file in pieces other than `except`, if any. False when there was none to
  // take.
  bool HelpWithPieces(PerThread& reader, const FileInPieces* except) {
    FileInPieces* helped = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      helped = PiecesWanted(except);
      if (helped == nullptr) return false;
      ++helped->helpers;
    }
    HelpWith(*helped, reader);
    Wake([helped] { --helped->helpers; });
    return true;
  }

  // Reads pieces of `s` for its owner: through the owner's descriptor where both threads share a
  // table, else through one of this thread's own, opened by the file's name and read only when it
  // is the owner's file unchanged. A thread without a descriptor left takes no piece.
  void HelpWith(FileInPieces& s, PerThread& reader) {
    // A worker that waits on the storage gave its memory back with its last file.
    if (!reader.block.HasMemory()) Lend(reader.block);
    if (!reader.ownTable && !s.ownerHasOwnTable) {
      TakePieces(s, *s.file, reader);
      return;
    }
    OpenedFile opened{&reader, {}};
    platform::OpenFailure why;
    opened.open = Open(reader, directory, s.name, opened.file, why, false);
    if (!opened.open && why == platform::OpenFailure::kNoDescriptor) return;
    if (!opened.open || !opened.file.SameFileAs(*s.file)) {
      // Gone, or another file under the name: the file changed while it was read.
      s.changed.store(true);
      return;
    }
    TakePieces(s, opened.file, reader);
  }

  void TakePieces(FileInPieces& s, const platform::File& file, PerThread& reader) {
    while (!stopping.load() && !s.changed.load(std::memory_order_relaxed)) {
      const std::size_t k = s.next.fetch_add(1);
      if (k >= s.count) return;
      const std::uint64_t offset = s.start + k * s.pieceSize;
      FileInPieces::Piece& piece = s.pieces[k];
      const std::uint64_t pieceEnd = offset + std::min(s.pieceSize, s.start + s.length - offset);
      std::uint64_t end = offset;
      // In requests of kPieceRead: the copy is still in the CPU's cache when the CRC reads it,
      // and a thread that only helps touches that much of its block.
      while (!piece.failed && end < pieceEnd) {
        const std::uint64_t from = end;
        const std::uint64_t want = std::min(kPieceRead, pieceEnd - from);
        piece.failed = !ChecksumRange(file, from, want, reader.block, piece.crc, end,
                                      RangeMapping::kNever, reader.tally);
        if (end - from < want) break;
      }
      piece.got = end - offset;
      if (s.finished.fetch_add(1) + 1 == s.count) Wake();
    }
  }

  // Reads the rest of a large file, from `end` to its size, in pieces, with this thread and every
  // one of the pool that is free, and feeds them into `crc` in order with Crc32Concat; `end`
  // becomes where the reading stopped. Declines, reading nothing and returning true, when the
  // rest is too small to share (this thread then reads on alone). False on a read error, and
  // where a helper found the file changed.
  bool ReadRest(PerThread& reader, const platform::File& file, ReadBlock& block, WorkTally* tally,
                std::uint32_t& crc, std::uint64_t& end) {
    if (reader.reading == nullptr || file.Size() <= end || file.Size() - end < kMinimumSplit) {
      return true;
    }
    // The owner reads its own pieces into the block and tally it was given, which are its own.
    PerThread owner(*this, block, tally);
    owner.ownTable = reader.ownTable;
    FileInPieces s;
    s.file = &file;
    s.name = reader.reading;
    s.ownerHasOwnTable = reader.ownTable;
    s.start = end;
    s.length = file.Size() - end;
    s.pieceSize =
        std::max<std::uint64_t>(kSplitPieceSize, (s.length / kMaxPieces + kSplitPieceSize - 1) /
                                                     kSplitPieceSize * kSplitPieceSize);
    s.count = static_cast<std::size_t>((s.length + s.pieceSize - 1) / s.pieceSize);
    s.pieces.resize(s.count);
    Wake([&] { inPieces.push_back(&s); });
    TakePieces(s, file, owner);
    {
      // No thread joins once the file is out of the queue, and every piece claimed is read
      // before the file goes: the helpers are out once none is in. Meanwhile the owner helps
      // with the other files queued.
      const auto out = [&] {
        return s.helpers == 0 && s.finished.load() == std::min(s.next.load(), s.count);
      };
      const auto others = [&] { return !owner.noRoom && PiecesWanted(&s) != nullptr; };
      std::unique_lock<std::mutex> lock(mutex);
      inPieces.erase(std::find(inPieces.begin(), inPieces.end(), &s));
      while (!out()) {
        if (others()) {
          lock.unlock();
          HelpWithPieces(owner, &s);
          lock.lock();
        } else {
          changed.wait(lock, [&] { return out() || others(); });
        }
      }
    }
    if (s.changed.load() || s.next.load() < s.count) return false;  // changed, or stopped early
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

  // An opening that takes this long waited on the storage: a page-cache one takes microseconds.
  static constexpr std::chrono::microseconds kWaitingOpening{200};
  static constexpr unsigned kTimedEvery = 8;
  // A file whose rest beyond its first block is at least this large is read in pieces.
  static constexpr std::uint64_t kMinimumSplit = std::uint64_t{8} << 20;
  // The rest of a file beyond its first block is cut into at most kMaxPieces pieces of
  // kSplitPieceSize or more, so the pieces' results take little memory.
  static constexpr std::uint64_t kSplitPieceSize = std::uint64_t{2} << 20;
  static constexpr std::uint64_t kMaxPieces = 1024;
  // Two files of 1 GiB, 15 threads: peak memory 8.4 MiB instead of 18.3 with whole blocks, in the
  // same time or less.
  static constexpr std::uint64_t kPieceRead = std::uint64_t{256} << 10;
  // The width is looked at after every kLookEvery files, once a stretch of kStretchSeconds and
  // kFilesPerThread files a thread has passed: long enough to span many files on a share, short
  // enough that a pool of a few thousand files there has widened within its first tenth.
  static constexpr std::size_t kLookEvery = 16;
  static constexpr double kStretchSeconds = 0.01;
  static constexpr std::size_t kFilesPerThread = 4;

  const platform::Folder& directory;
  const unsigned threads;
  const unsigned widest;         // the most the pool may widen to: `threads` for a fixed count
  WorkCounters* const counters;  // nullptr: nothing is counted
  // Names announced and not yet made jobs, in the order of announcing: until the workers may go,
  // or a batch while they go; and for each whether it is a first, a name that no earlier
  // announcement had (a bit each: a list of a million names announced before then queues them all).
  std::vector<const char*> announced;
  std::vector<bool> firsts;
  bool started = false;
  // The jobs, each name once, in the announced order, in chunks that never move, so that the
  // workers read published jobs while more are made: chunk c holds kFirstChunk << c of them.
  static constexpr std::size_t kFirstChunk = 256;
  static constexpr std::size_t kPublishedTogetherAtMost = 4096;
  std::size_t publishAt = 64;  // names announced that make the next batch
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
  std::size_t tabled = 0;             // the jobs from the first that byName holds, hashed
  std::size_t asked = 0;              // the job the pass is expected to ask for next
  std::atomic<std::size_t> next{0};   // the next job a thread claims, published ones only
  std::atomic<std::size_t> finishedJobs{0};
  std::atomic<bool> stopping{false};  // the pool ends, or a worker failed
  std::exception_ptr failure;         // what a worker threw, under the mutex
  std::atomic<int> sleepers{0};       // workers waiting for a job, a piece or the end
  std::atomic<int> passWaiting{0};    // the pass, waiting for the job it asked for
  // The pool's files open or being opened in the table that threads share, the closes there so
  // far, and the threads that wait for a close because the process had no descriptor left.
  std::atomic<int> filesOpen{0};
  std::atomic<std::uint64_t> filesClosed{0};
  std::atomic<int> descriptorWaiters{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool firstHasTable = false;           // the first worker has its table, under the mutex
  std::vector<FileInPieces*> inPieces;  // under the mutex, in the order their owners queued them
  std::size_t workerCount = 0;
  std::unique_ptr<ReadBlock[]> blocks;  // one per worker, freed once every worker is joined
  // Memory of blocks that workers gave back while they wait for an opening, under lendMutex: the
  // memory read into before at [0, hotCount), the other at the end, coldCount of it. As many
  // places as workers may be.
  std::mutex lendMutex;
  std::vector<std::unique_ptr<ReadBlock>> lendable;
  std::size_t hotCount = 0;
  std::size_t coldCount = 0;
  // Worker i is started by worker (i - 1) / 2 (the first by the pass): joined in this order,
  // each is joined after the one that started it.
  // Workers from workerCount on were started as the pool widened, in the order of their
  // numbers, each under the mutex while the pool was not stopping.
  std::unique_ptr<std::thread[]> workers;
  std::size_t addedCount = 0;  // under the mutex
  // The width, and the stretch since it was last looked at, under widthMutex.
  std::atomic<bool> widening{false};  // the pool may still widen: its workers look now and then
  std::mutex widthMutex;
  PoolWidth width;
  std::chrono::steady_clock::time_point stretchStart;
  platform::ProcessUse stretchUse;
  std::size_t stretchDone = 0;
};

ChecksumPool::ChecksumPool(unsigned threadCount, const platform::Folder& folder,
                           WorkCounters* counters, unsigned widest)
    : work(std::make_unique<SharedWork>(folder, threadCount, counters, widest)),
      // The workers' tallies come first, as many as the pool may widen to.
      passTally(work->TallyOf(work->widest - 1)) {}

ChecksumPool::~ChecksumPool() {
  if (work->counters != nullptr) work->counters->Unname();
  // No worker is added once the mutex has been held here: each is added under it, while the pool
  // is not stopping.
  work->Wake([this] { work->stopping.store(true); });
  for (std::size_t i = 0; i < work->workerCount + work->addedCount; ++i) {
    if (work->workers[i].joinable()) work->workers[i].join();
  }
}

void ChecksumPool::Announce(const char* name) { work->Announce(name, false); }

void ChecksumPool::AnnounceFirst(const char* name) { work->Announce(name, true); }

void ChecksumPool::StartAnnouncing() {
  if (work->started) return;
  work->started = true;
  work->Publish();
  // Every name queued so far is a job: the queue's memory goes.
  std::vector<const char*>().swap(work->announced);
  std::vector<bool>().swap(work->firsts);
}

void ChecksumPool::AllAnnounced() {
  StartAnnouncing();
  if (work->allAnnounced.load()) return;
  work->Publish();
  // The progress line's thread learns the files' sizes from their names, ahead of the pass.
  if (work->counters != nullptr) work->counters->Name(*work, work->jobCount);
  work->Wake([this] { work->allAnnounced.store(true); });
}

FileChecksum ChecksumPool::Checksum(const char* name) {
  const FileChecksum sum = ClaimOrWait(name);
  work->ThrowWorkerFailure();
  return sum;
}

FileChecksum ChecksumPool::ClaimOrWait(const char* name) {
  SharedWork::PerThread reader(*work, ownBlock, passTally);
  // Passes ask in the announced order: the next job is nearly always the one.
  std::size_t index = work->asked;
  if (work->jobCount > 0 &&
      (index >= work->jobCount || std::strcmp(work->JobAt(index).name, name) != 0)) {
    std::size_t cell = 0;
    work->TableAll(0);
    index = work->Find(name, JobHash(name), cell);
  }
  // Never announced: read on the spot.
  if (index >= work->jobCount) {
    return ChecksumFile(work->directory, name, reader.block, nullptr, reader.tally, &reader);
  }
  work->asked = index + 1;
  SharedWork::Job& job = work->JobAt(index);
  // A worker is reading it: rather than sleep, read a later file or a piece meanwhile, as a
  // worker would. A worker that could not open it gives it back.
  for (;;) {
    unsigned char expected = kPending;
    if (job.progress.compare_exchange_strong(expected, kClaimed)) {
      work->ReadJob(job, index, reader);
      return job.result;
    }
    if (expected == kDone || work->stopping.load()) break;
    if (work->TakeNext(reader) || work->HelpWithPieces(reader, nullptr)) continue;
    work->passWaiting.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(work->mutex);
      work->changed.wait(lock, [&] {
        return job.progress.load() != kClaimed || work->PiecesWanted(nullptr) != nullptr ||
               work->stopping.load();
      });
    }
    work->passWaiting.fetch_sub(1);
  }
  return job.result;
}

}  // namespace vestral
