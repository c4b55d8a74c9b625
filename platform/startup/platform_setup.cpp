// Platform set-up, the idle wait, the exit call, the stack headroom probe and
// the frame-pointer test.
#include "platform/startup/platform_setup.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>

#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "platform/host/wakeup_event.h"
#include "platform/window/window_system.h"

extern "C" {

VlEvent* vmWakeUpEvent;

void vlSetFloatingPointControl(void) {
  unsigned short controlWord = VL_X87_CONTROL_WORD;
  unsigned mxcsr = VL_MXCSR;
  __asm__ volatile("fclex\n\tfldcw %0" : : "m"(controlWord));
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

void ioInitPlatformSpecific(void) {
  vlSetFloatingPointControl();
  vmWakeUpEvent = vlEventCreate(/*manualReset*/ true, /*initiallySet*/ false);
  if (!vmWakeUpEvent) vlError("cannot create the VM's wake-up event");
  // A peer that closes a socket or pipe must not end the process: writes
  // answer EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  // Terminals already speak the user's encoding and there is no display
  // scaling to ask for: nothing else to set up here.
}

vlInt ioRelinquishProcessorForMicroseconds(vlInt microseconds) {
  vlEventReset(vmWakeUpEvent);
  int milliseconds = microseconds / 1000;
  // A negative time would otherwise mean "wait without limit".
  vlWindowSystemIdleWait(vmWakeUpEvent, milliseconds < 0 ? 0 : milliseconds);
  ioProcessEvents();
  return microseconds;
}

void ioExitWithErrorCode(int status) { exit(status); }

}  // extern "C"

namespace {

// Only the address is kept, as a number: the handler's frame is gone by the
// time it is read.
volatile uvlIntptr_t probedStackAddress;

void recordHandlerStack(int signalNumber) {
  probedStackAddress = reinterpret_cast<uvlIntptr_t>(&signalNumber);
}

}  // namespace

extern "C" {

// A signal delivered while machine code runs on a stack page pushes its frame
// below the page's stack pointer; each page reserves that much. The frame
// size depends on the processor's register state, so it is measured.
int osJexStackPageHeadroom(void) {
  static int headroom;
  if (headroom) return headroom;
  char here;
  probedStackAddress = 0;
  signal(SIGUSR2, recordHandlerStack);
  // The probe must reach this thread even where SIGUSR2 is blocked.
  sigset_t probe, saved;
  sigemptyset(&probe);
  sigaddset(&probe, SIGUSR2);
  pthread_sigmask(SIG_UNBLOCK, &probe, &saved);
  while (!probedStackAddress) raise(SIGUSR2);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  headroom = static_cast<int>(reinterpret_cast<uvlIntptr_t>(&here) - probedStackAddress) + 1024;
  return headroom;
}

bool isCFramePointerInUse(void) {
  uvlIntptr_t previousStackPointer = CStackPointer;
  jeCaptureCStackPointers();
  return CFramePointer >= CStackPointer && CFramePointer <= previousStackPointer;
}

}  // extern "C"
