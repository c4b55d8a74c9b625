// primitiveCrashVM: a fault on request, on the VM thread or on another, so
// that the crash report can be seen and tested.
#include "platform/host/threads.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"

using prims::failWith;
using prims::operand;

extern "C" void primitiveCrashVM(void) {
  if (argumentCount != 1) return failWith(PrimErrBadNumArgs);
  const vlInt how = operand(0);
  bool otherThread;
  if (isIntegerObject(how)) otherThread = integerValueOf(how) != 0;
  else if (how == trueObj) otherThread = true;
  else if (how == falseObj) otherThread = false;
  else return failWith(PrimErrBadNumArgs);
  // Bit 0 of the flags selects the calling thread.
  crashInThisOrAnotherThread(otherThread ? 0 : 1);
  stackPointer += 4;
}
