// directory_reading.cpp - the directory read beside the listed files' checksums: nothing in the
// run changes the directory before the new-file pass, which so gets the entries it would have read.
#include "refresh/engine/directory_reading.h"

#include "refresh/engine/phase_thread.h"

namespace vestral {

DirectoryReading::DirectoryReading(platform::DirScan& s, const platform::Folder& f, bool inThread)
    : scan(s), folder(f) {
  if (!inThread) return;
  StartPhaseThread(thread, [this] {
    // Its own table of open files, as the pool's workers have: the directory's descriptor is
    // opened, read and closed in this thread, and never lands in the table of the pass, whose
    // workers would copy it.
    platform::TakeOwnFileTable();
    try {
      opened = scan.Open(folder, "*.*");
    } catch (...) {
      thrown = std::current_exception();
    }
  });
}

DirectoryReading::~DirectoryReading() {
  if (thread.joinable()) thread.join();
}

bool DirectoryReading::Finish() {
  if (!thread.joinable()) return scan.Open(folder, "*.*");
  thread.join();
  if (thrown) std::rethrow_exception(thrown);
  // The thread read while the listed files' pool held descriptors, and a process that may hold
  // few can have had none left for the directory then; the pool is gone by now.
  return opened || scan.Open(folder, "*.*");
}

}  // namespace vestral
