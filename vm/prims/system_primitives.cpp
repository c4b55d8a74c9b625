// Primitives that act on the VM as a whole.
#include "platform/startup/platform_setup.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"

// 113: exits at once with the argument's integer value, or 0. Nothing is shut
// down first.
extern "C" void primitiveQuit(void) {
  int status = argumentCount == 1 ? integerValueOf(stackTop()) : 0;
  ioExitWithErrorCode(status);
}
