// Stand-ins for services that other parts of the engine own, in the least
// form the interpreter needs to run before those parts exist. Each is weak:
// the real definition, once linked in, replaces it.
#include "vm/interpreter_internal.h"
#include "vm/returns.h"
#include "vm/stack_pages.h"

extern "C" {

__attribute__((weak)) vlLong nextProfileTick = 0;
__attribute__((weak)) vlInt jexCompiledCodeCompactionCalledFor = 0;

// The event check without events, timers or collections: it restores the
// real stack limit and records the live frame as the page's head. No process
// switch can happen.
__attribute__((weak)) vlInt checkForEventsMayContextSwitch(vlInt /*mayContextSwitch*/) {
  stackPage->stackLimit = stackPage->realStackLimit;
  stackLimit = stackPage->realStackLimit;
  stackPage->headFP = framePointer;
  stackPage->headSP = stackPointer;
  return 0;
}

// A trip at the stack limit: a requested check, a real overflow, or both.
__attribute__((weak)) vlInt handleStackOverflowOrEventAllowContextSwitch(vlInt mayContextSwitch) {
  vlInt switched = 0;
  if (stackPage->realStackLimit == stackLimit) {
    stackPage->headFP = framePointer;
    stackPage->headSP = stackPointer;
  } else {
    switched = checkForEventsMayContextSwitch(mayContextSwitch);
  }
  if (stackPointer < stackPage->realStackLimit) handleStackOverflow();
  return switched;
}

// Without forwarders (no become, no collector) and without collections to
// make room, a failed primitive has nothing to be retried for.
__attribute__((weak)) vlInt retryPrimitiveOnFailure(void) { return 0; }

}  // extern "C"
