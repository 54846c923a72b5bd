// signals_test.cpp - what SettleSignals leaves each signal doing, and the interrupts that a thread
// started under InterruptsHeld holds for its whole life.
#include "platform/signals.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace vestral::platform {
namespace {

bool Ignored(int signal) {
  struct sigaction action {};
  return sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
         action.sa_handler == SIG_IGN;
}

bool Handled(int signal) {
  struct sigaction action {};
  if (sigaction(signal, nullptr, &action) != 0) return false;
  return (action.sa_flags & SA_SIGINFO) != 0 ||
         (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
}

// In a child of its own, since the settling is once per process: a closed output and a file-size
// limit are ignored, the interrupts and SIGBUS handled, and an interrupt that was ignored (as
// nohup leaves SIGHUP) stays ignored.
TEST(SignalsTest, SettleSignalsSetsEveryDispositionOnce) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        SettleSignals(nullptr);
        const bool settled = Ignored(SIGPIPE) && Ignored(SIGXFSZ) && Handled(SIGINT) &&
                             Handled(SIGTERM) && Ignored(SIGHUP) && Handled(SIGBUS);
        _exit(settled ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalsTest, AThreadStartedWhileInterruptsAreHeldHoldsThemForItsLife) {
  bool held[3] = {};
  {
    const InterruptsHeld interrupts;
    std::thread worker([&held] {
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      held[0] = sigismember(&mask, SIGINT) == 1;
      held[1] = sigismember(&mask, SIGTERM) == 1;
      held[2] = sigismember(&mask, SIGHUP) == 1;
    });
    worker.join();
  }
  EXPECT_TRUE(held[0] && held[1] && held[2]);
  // And the thread that held them has them back.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

}  // namespace
}  // namespace vestral::platform
#endif
