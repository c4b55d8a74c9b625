// The sampling profiler's state and its tick. The primitives that arm the
// profiler and read its samples come with the profiling primitives.
#include "vm/profiling.h"

#include "platform/clocks.h"
#include "vm/event_check.h"
#include "vm/interpreter.h"
#include "vm/object_format.h"
#include "vm/scheduler.h"

extern "C" {

vlLong nextProfileTick;
vlInt profileProcess;
vlInt profileMethod;
vlInt profileSemaphore;

void checkProfileTick(vlInt aMethod) {
  if (static_cast<vlLong>(ioHighResClock()) < nextProfileTick) return;
  profileProcess = activeProcess();
  profileMethod = primFailCode == 0 ? aMethod : nilObj;
  forceInterruptCheck();
  nextProfileTick = 0;
}

}  // extern "C"
