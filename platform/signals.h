// signals.h - the process's signals: every disposition settled once, by the run driver, before
// any thread starts.
#pragma once

namespace vestral::platform {

// Ends the run for a file at `path` that cannot be read (the refresh phase's read error); it
// never returns. Called in the thread that met the fault, which holds no lock of the library.
using UnreadableFileEnd = void (*)(const char* path);

// Settles, once and before any thread starts, what each signal does to a run:
// - a closed output (SIGPIPE) and a file-size limit (SIGXFSZ) fail the write that met them, which
//   the caller then reports, instead of ending the run without a word;
// - an interrupt (SIGINT, SIGTERM, SIGHUP; one that is ignored stays ignored) removes an armed
//   temporary file and then ends the process as it would have;
// - a page of a file view that the file no longer has (SIGBUS) reads as zeros and marks its view
//   faulted; where even that fails, `end` ends the run (nullptr: the signal ends it).
// Until then no file is seen through a view. Windows has none of these signals: nothing to do.
void SettleSignals(UnreadableFileEnd end);

// Holds SIGINT, SIGTERM and SIGHUP back from the calling thread for its scope; they arrive when
// it ends. A thread started meanwhile holds them for its whole life, so that they always reach
// the thread that may handle them. Nothing on Windows.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  // The thread's signal mask before the scope (POSIX: a sigset_t, which signals_posix.cpp keeps
  // here), so that the header reads the same for every system.
  alignas(8) unsigned char previous[128];
};

}  // namespace vestral::platform
