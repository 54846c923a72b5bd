// directory_reading.cpp - the directory read beside the list's reading and the listed files'
// checksums: nothing in the run changes the directory before the new-file pass, which so gets the
// entries it would have read.
#include "refresh/engine/directory_reading.h"

#include <utility>

#include "refresh/engine/phase_thread.h"

namespace vestral {

DirectoryReading::DirectoryReading(platform::DirScan& s, const platform::Folder& f, bool inThread,
                                   std::function<void()> t)
    : scan(s), folder(f), then(std::move(t)) {
  if (!inThread) return;
  StartPhaseThread(thread, [this] {
    // Its own table of open files, as the pool's workers have: the directory's descriptor is
    // opened, read and closed in this thread, and never lands in the table of the pass, whose
    // workers would copy it.
    platform::TakeOwnFileTable();
    try {
      opened = scan.Open(folder, "*.*");
      if (!opened) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return proceeding || ending; });
        if (!proceeding) return;
      }
      then();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
}

DirectoryReading::~DirectoryReading() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ending = true;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

void DirectoryReading::Proceed() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    proceeding = true;
  }
  changed.notify_all();
}

bool DirectoryReading::Finish() {
  Proceed();
  if (thread.joinable()) {
    thread.join();
    if (thrown) std::rethrow_exception(thrown);
    if (opened) return true;
  }
  // The thread read while the listed files' pool held descriptors, and a process that may hold
  // few can have had none left for the directory then; the pool is gone by now.
  opened = scan.Open(folder, "*.*");
  if (opened) then();
  return opened;
}

}  // namespace vestral
