// thread_signals_posix.cpp - a thread's signal mask, with pthread_sigmask.
#include <pthread.h>
#include <signal.h>

#include "platform/thread_signals.h"

namespace vestral::platform {

void BlockRunEndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace vestral::platform
