// checksum_pool.h - file checksums taken by worker threads ahead of the pass that reports them.
#pragma once

#include <memory>

#include "platform/folder.h"
#include "refresh/engine/file_checksum.h"
#include "refresh/engine/work_counters.h"

namespace vestral {

// The checksums of the files of one directory that one pass asks for. The pass announces every
// name it will ask for, in the order it will ask, says that the last has come and then asks; or
// it starts the pool first and announces its names as it learns them, so that they are read
// meanwhile, and says when the last has come. With N threads,
// N - 1 workers open, read and checksum the files in that order, and the pass's own thread reads
// later files whenever the one it asks for is not ready. A large file is read in pieces by every
// thread that is free. A name is read once per pool, however often it is announced or asked
// for; one never announced is read on the spot. The pool keeps results, never file contents,
// and one read block for each of its threads, the pass's own included, made with the pool and
// freed with it. What a worker throws (memory that ran out) the pass's thread throws on at its
// next Checksum. Where the pass gives counters, every thread counts the files it reads and their
// bytes in its own tally of them.
class ChecksumPool {
 public:
  // `threads`: the pass's own included, 1 for none besides it. `directory`: where every name is
  // opened; it outlives the pool. `counters`, when given, outlive the pool too; once every name
  // is announced, the pool sets their total to the files announced, each name once, and gives
  // them those names until it ends. `widest`, above `threads` (and `threads` above 1): the pool
  // starts more threads, up to that many, while the ones it has wait on the storage rather than
  // compute (NextWidth).
  ChecksumPool(unsigned threads, const platform::Folder& directory,
               WorkCounters* counters = nullptr, unsigned widest = 0);
  ~ChecksumPool();  // lets the workers finish the file each is reading, and joins them
  ChecksumPool(const ChecksumPool&) = delete;
  ChecksumPool& operator=(const ChecksumPool&) = delete;

  // Announces a name whose joined path fits, before AllAnnounced. The pool keeps the pointer: the
  // name stays in place, unchanged, while the pool lives.
  void Announce(const char* name);
  // As Announce, for a name that no earlier announcement to this pool had: it is not looked up
  // among them (1,000,000 names: the largest part of announcing them).
  void AnnounceFirst(const char* name);
  // Lets the workers go on the names announced so far and on each one announced after, a few
  // at a time as they come, until AllAnnounced.
  void StartAnnouncing();
  // No name is announced after this one: the workers go on the names announced (with one thread
  // there are none), and those that find nothing left may end.
  void AllAnnounced();
  // The checksum of the file `name`, as ChecksumFile gives it; after AllAnnounced.
  FileChecksum Checksum(const char* name);

  // What the pool's threads share: the jobs, the file read in pieces, the count of open files,
  // the workers; in checksum_pool.cpp.
  struct SharedWork;

 private:
  // The job of `name` claimed and read by this thread, or its result once the worker that
  // claimed it is done, meanwhile reading later files or pieces.
  FileChecksum ClaimOrWait(const char* name);

  ReadBlock ownBlock;  // the pass's thread's
  std::unique_ptr<SharedWork> work;
  WorkTally* passTally;  // the pass's own thread's, or nullptr
};

}  // namespace vestral
