// The event and interrupt check: requests from any thread that the VM thread
// look at its events, timers, semaphores and pending collections soon.
//
// A request writes all ones into stackLimit and the current page's limit
// (single aligned stores) and then fences: the VM thread's next frame build,
// backward jump or machine-code prologue finds its stack pointer below the
// limit and runs the check.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Called on the requesting thread after each request, when set.
extern void (*interruptCheckChain)(void);
extern uvlLong statForceInterruptCheck;

// Requests a check; does nothing before the stack zone exists (stackLimit
// 0). Answers 0. Callable from any thread.
vlInt forceInterruptCheck(void);

}  // extern "C"
