// Asynchronous signals with the VM thread blocking them: the interrupt signal
// still ends the process as it would without the blocking, an ignored signal
// stays ignored, and a handler runs, but never on the VM thread.
#include "platform/host/async_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace {

void pause(int milliseconds) {
  timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

bool blockedHere(int signalNumber) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signalNumber) == 1;
}

TEST(AsyncSignals, InterruptStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        vlBlockAsynchronousSignals();
        if (!blockedHere(SIGINT) || blockedHere(SIGSEGV)) _exit(3);
        kill(getpid(), SIGINT);
        pause(30000);  // ends at once when the signal does its work
        _exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

TEST(AsyncSignals, IgnoredSignalsStayIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGTERM, SIG_IGN);
        vlBlockAsynchronousSignals();
        kill(getpid(), SIGTERM);
        pause(200);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

pthread_t handlerThread;
volatile sig_atomic_t handled;
void recordHandlerThread(int) {
  handlerThread = pthread_self();
  handled = 1;
}

TEST(AsyncSignals, HandlersRunOffTheVMThread) {
  EXPECT_EXIT(
      {
        signal(SIGUSR1, recordHandlerThread);
        vlBlockAsynchronousSignals();
        kill(getpid(), SIGUSR1);
        for (int i = 0; i < 30000 && !handled; i++) pause(1);
        _exit(handled && !pthread_equal(handlerThread, pthread_self()) ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
