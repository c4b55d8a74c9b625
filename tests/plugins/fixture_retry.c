/* Library plug-in "FixtureRetry": primitives that fail for lack of object
 * memory (code 9) and count their calls, for the named-primitive retry rule.
 * It includes the public proxy header and nothing else of the VM. */
#include "vlVirtualMachine.h"

static VirtualMachine* vm;

/* Calls of primitiveFailNoMemory since load (or since a test reset it). */
int fixtureRetryCallCount;
/* Calls of primitiveFailNoMemoryThenSucceed, and how many of its next calls
 * still fail with 9 before it succeeds. */
int fixtureRetrySucceedCallCount;
int fixtureRetryFailuresLeft;

const char* getModuleName(void) { return "FixtureRetry"; }

vlInt setInterpreter(VirtualMachine* proxy) {
  vm = proxy;
  return vm->majorVersion() == VM_PROXY_MAJOR && vm->minorVersion() >= VM_PROXY_MINOR;
}

/* Always fails with 9; leaves the stack as it found it. */
void primitiveFailNoMemory(void) {
  fixtureRetryCallCount++;
  vm->primitiveFailFor(9);
}

/* Fails with 9 while fixtureRetryFailuresLeft > 0 (counting it down), then
 * answers its call count in place of the receiver and arguments. */
void primitiveFailNoMemoryThenSucceed(void) {
  fixtureRetrySucceedCallCount++;
  if (fixtureRetryFailuresLeft > 0) {
    fixtureRetryFailuresLeft--;
    vm->primitiveFailFor(9);
    return;
  }
  vm->methodReturnValue(vm->integerObjectOf(fixtureRetrySucceedCallCount));
}
