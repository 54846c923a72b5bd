// directory_reading.cpp - the directory read beside the listed files' checksums: nothing in the
// run changes the directory before the new-file pass, which so gets the entries it would have read.
#include "refresh/engine/directory_reading.h"

#include "refresh/engine/phase_thread.h"

namespace vestral {

DirectoryReading::DirectoryReading(platform::DirScan& s, const platform::FileDirectory& f,
                                   bool inThread)
    : scan(s), folder(f) {
  if (!inThread) return;
  StartPhaseThread(thread, [this] {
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
  return opened;
}

}  // namespace vestral
