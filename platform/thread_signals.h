// thread_signals.h - the signals that end a run, kept off the threads that only help it.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace vestral::platform {

// Holds SIGINT, SIGTERM and SIGHUP back from the calling thread for its scope. A thread started
// meanwhile holds them for its whole life, so that they always reach the run's own thread, whose
// handler may act on them. Nothing where the platform has no such signals.
class RunEndingSignalsHeld {
 public:
  RunEndingSignalsHeld();
  ~RunEndingSignalsHeld();
  RunEndingSignalsHeld(const RunEndingSignalsHeld&) = delete;
  RunEndingSignalsHeld& operator=(const RunEndingSignalsHeld&) = delete;

#if !defined(_WIN32)
 private:
  sigset_t previous;
#endif
};

}  // namespace vestral::platform
