// Asynchronous signals: blocked on the VM thread, taken by a thread of their
// own and re-raised there.
#include "platform/host/async_signals.h"

#include <csignal>
#include <pthread.h>

namespace {

// The signals sent to the process from outside (terminal, other processes,
// timers and limits). Signals that a fault raises on the faulting thread are
// left out, and so are the real-time signals, which the C library uses
// internally; SIGXFSZ is left out because a write raises it on the writing
// thread, where nobody else could take it.
constexpr int AsynchronousSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGALRM,  SIGTERM, SIGSTKFLT, SIGCHLD, SIGTSTP,
    SIGTTIN, SIGTTOU, SIGURG,  SIGXCPU, SIGVTALRM, SIGPROF, SIGWINCH,  SIGIO,   SIGPWR,
};

sigset_t asynchronousSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : AsynchronousSignals) sigaddset(&set, signalNumber);
  return set;
}

// Waits for the blocked signals and raises each on this thread with it
// unblocked for the moment: its handler runs here, or its default action
// happens (the process ends, stops until continued, or nothing happens).
void* takeAsynchronousSignals(void*) {
  sigset_t set = asynchronousSignalSet();
  for (;;) {
    int signalNumber;
    if (sigwait(&set, &signalNumber) != 0) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signalNumber);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
  }
  return nullptr;
}

bool blocked;

}  // namespace

extern "C" void vlBlockAsynchronousSignals(void) {
  if (blocked) return;
  blocked = true;
  sigset_t set = asynchronousSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t taker;
  // Should the thread not start, the signals are better delivered to the VM
  // thread than never.
  if (pthread_create(&taker, &attributes, takeAsynchronousSignals, nullptr) != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  pthread_attr_destroy(&attributes);
}
