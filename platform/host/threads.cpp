// Thread identity, the VM thread's start-up set-up, and crashing on request.
#include "platform/host/threads.h"

#include <ctime>

#include "platform/host/async_signals.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/messages.h"

extern "C" {

pthread_t ioVMThread;

void ioInitThreads(void) {
  ioVMThread = ioCurrentOSThread();
  vlBlockAsynchronousSignals();
  ioInitExternalSemaphores();
}

pthread_t ioCurrentOSThread(void) { return pthread_self(); }

bool amInVMThread(void) { return pthread_equal(ioCurrentOSThread(), ioVMThread) != 0; }

}  // extern "C"

namespace {

// Each level is a call of its own, so that the report's backtrace shows
// several frames above the fault. The read is meant to fault, so the
// sanitizers must not catch it first.
__attribute__((noinline, no_sanitize("undefined", "address"))) int descend(int p) {
  if (p & 2) vlError("crashInThisOrAnotherThread");
  if (p < 100) return *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(p));
  return descend(p - 100) + descend(p - 50);
}

void* crashFromAnotherThread(void*) {
  descend(300);
  return nullptr;
}

}  // namespace

extern "C" int crashInThisOrAnotherThread(int flags) {
  if (flags & 1) return descend(flags & ~1);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, crashFromAnotherThread, nullptr) == 0) pthread_detach(thread);
  timespec oneSecond{1, 0};
  nanosleep(&oneSecond, nullptr);
  return 0;
}
