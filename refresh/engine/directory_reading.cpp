// directory_reading.cpp - the directory read beside the listed files' checksums: nothing in the
// run changes the directory before the new-file pass, which so gets the entries it would have read.
#include "refresh/engine/directory_reading.h"

#include "platform/signals.h"

namespace vestral {

DirectoryReading::DirectoryReading(platform::DirScan& s, const platform::FileDirectory& f,
                                   bool inThread)
    : scan(s), folder(f) {
  if (!inThread) return;
  try {
    const platform::InterruptsHeld held;
    thread = std::thread([this] { opened = scan.Open(folder, "*.*"); });
  } catch (...) {
    // No thread: Finish reads the directory.
  }
}

DirectoryReading::~DirectoryReading() {
  if (thread.joinable()) thread.join();
}

bool DirectoryReading::Finish() {
  if (thread.joinable()) {
    thread.join();
    return opened;
  }
  return scan.Open(folder, "*.*");
}

}  // namespace vestral
