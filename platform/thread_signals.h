// thread_signals.h - the signals that end a run, kept off the threads that only help it.
#pragma once

namespace vestral::platform {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so that they reach the run's own
// thread, whose handler may act on them; nothing where the platform has no such signals.
void BlockRunEndingSignals();

}  // namespace vestral::platform
