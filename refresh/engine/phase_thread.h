// phase_thread.h - how every thread of the run is started: the refresh phase's workers, its
// directory reading and its progress line.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "platform/signals.h"

namespace vestral {

// Starts `body` on `thread`. The new thread holds the interrupts for its whole life: they reach
// the phase's own thread, whose handler removes the temporary list. False when the system starts
// no thread; the caller then does that work itself, or goes without it. Memory that cannot be had
// throws std::bad_alloc, as anywhere in the run; a body that may throw carries what it threw to
// the thread that joins it, which throws it on, since an exception that leaves a thread ends the
// process.
template <typename Body>
bool StartPhaseThread(std::thread& thread, Body&& body) {
  const platform::InterruptsHeld held;
  try {
    thread = std::thread(std::forward<Body>(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace vestral
