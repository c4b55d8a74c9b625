// The sampling profiler's state and its tick. The primitives that arm the
// profiler and read its samples come with the profiling primitives.
#include "vm/prims/profiling.h"

#include "platform/host/clocks.h"
#include "vm/exec/event_check.h"
#include "vm/exec/interpreter.h"
#include "vm/memory/object_format.h"
#include "vm/process/scheduler.h"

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
