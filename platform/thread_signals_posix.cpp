// thread_signals_posix.cpp - a thread's signal mask, with pthread_sigmask; a thread that it
// starts inherits it.
#include <pthread.h>
#include <signal.h>

#include "platform/thread_signals.h"

namespace vestral::platform {

RunEndingSignalsHeld::RunEndingSignalsHeld() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
}

RunEndingSignalsHeld::~RunEndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace vestral::platform
