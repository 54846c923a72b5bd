// signals_posix.cpp - the one place where a run's signal dispositions are set.
#include <pthread.h>
#include <signal.h>

#include "platform/posix_shared.h"
#include "platform/signals.h"

namespace vestral::platform {

void SettleSignals(UnreadableFileEnd end) {
  static bool settled = false;
  if (settled) return;
  settled = true;
  // A write to a closed pipe or past RLIMIT_FSIZE then fails with EPIPE or EFBIG: the list's
  // write takes the path of any failed write, and lost messages cost nothing but themselves.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  posix::InstallInterruptHandlers();
  posix::InstallBusHandler(end);
}

InterruptsHeld::InterruptsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof previous && alignof(sigset_t) <= 8,
                "the saved mask fits its room");
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : posix::kInterrupts) sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(previous));
}

InterruptsHeld::~InterruptsHeld() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous), nullptr);
}

}  // namespace vestral::platform
