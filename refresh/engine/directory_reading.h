// directory_reading.h - a directory read by a thread of its own while the caller does other work.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/folder.h"

namespace vestral {

// Starts reading every entry of `folder` into `scan` ("*.*") in a thread of its own, and then, once
// the scan is open and Proceed has come, runs `then` there too; Finish waits for it and tells what
// Open said, or throws on what the reading or `then` threw (memory that ran out). So the entries
// are read while the caller still builds what `then` looks at, and a reading that is never
// proceeded with ends without it.
// Where no thread can be had, or the thread could not open the directory (no descriptor left while
// the listed files were read, say), Finish reads the directory itself, and runs `then` itself. The
// destructor waits as well, so that no thread outlives the pass however it ends.
class DirectoryReading {
 public:
  DirectoryReading(platform::DirScan& scan, const platform::Folder& folder, bool inThread,
                   std::function<void()> then);
  ~DirectoryReading();
  DirectoryReading(const DirectoryReading&) = delete;
  DirectoryReading& operator=(const DirectoryReading&) = delete;

  // Lets the reading run `then` once its scan is open. Does nothing the second time.
  void Proceed();
  // True when the directory could be read and something matched.
  bool Finish();

 private:
  platform::DirScan& scan;
  const platform::Folder& folder;
  const std::function<void()> then;
  bool opened = false;
  std::exception_ptr thrown;  // what the thread's reading threw
  // Whether `then` may run, and whether it ever will: under the mutex.
  bool proceeding = false;
  bool ending = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
};

}  // namespace vestral
