// folder.h - a folder of the run, opened once from its path and held to the end: the one way to
// the files in it, which are opened, scanned, created, renamed and identified through it.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace vestral::platform {

// Told by Folder::TakeTurn when another run holds the turn for longer than a moment.
class TurnWatcher {
 public:
  // The turn has not come within about half a second; TakeTurn waits on for it.
  virtual void Waiting() = 0;

 protected:
  ~TurnWatcher() = default;
};

// A directory whose files are opened by name, held open: on POSIX every file, scan and new file
// of it is then found in the folder that was opened, whatever another program puts at its path
// meanwhile, and opening a file looks up its name alone instead of walking the whole path again;
// one that could not be opened fails each of them as its opening failed. Windows reaches each file
// by the folder's path and its name joined, and holds the folder against renames meanwhile. A file
// outside the run's directory (a list or configuration file elsewhere) is reached through a Folder
// of its own, made from the folder part of its path: no service of the layer takes a whole path.
class Folder {
 public:
  Folder() = default;  // holds nothing until Open
  ~Folder();           // closes the folder, and so ends this run's turn
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Holds `directory` (empty: the current directory, or ending in a separator, as JoinPath takes
  // it) instead of what it held. False when it is not held.
  bool Open(const char* directory);
  // Waits until no other run holds its turn on this folder, then holds the turn until the object
  // ends; the system drops it however the process ends, so no lock file can go stale: flock on
  // the held folder on POSIX, a named mutex made from the folder's volume and index on Windows.
  // False, without waiting, where the folder offers no such lock (not held, a file system
  // without locks); the run goes on then. `watcher`, when given, is told once the turn has not
  // come within about half a second.
  bool TakeTurn(TurnWatcher* watcher = nullptr);

  // True when the folder is held and `directoryPath` (empty, or ending in a separator) is it:
  // spelled as its path ('\\' and '/' alike), or leading to it now.
  bool Holds(const char* directoryPath) const;

  // The directory as given to Open.
  const char* Path() const { return path; }
  // The held folder for the platform layer: a descriptor on POSIX, a HANDLE on Windows; -1 when
  // none is held.
  std::intptr_t Handle() const { return handle; }
  bool Fits() const { return fits; }
  // Where Open held nothing: the system's error number of its opening (0 where the path did not
  // fit), which each service of the folder then fails with.
  int OpenError() const { return openError; }

 private:
  friend class File;
  char path[kPathSize] = "";
  bool fits = false;          // the directory fits a path at all
  std::intptr_t handle = -1;  // the open directory, where the platform holds one
  std::intptr_t turn = -1;    // Windows: the mutex whose owner has the turn
  int openError = 0;
  void Release();  // closes the folder and ends the turn
  // True when `directoryPath` leads to the held folder now, as the system tells.
  bool LeadsHere(const char* directoryPath) const;
};

}  // namespace vestral::platform
