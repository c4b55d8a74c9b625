// Primitives that act on the VM as a whole.
#include "platform/platform_setup.h"
#include "vm/interpreter_internal.h"
#include "vm/primitive_support.h"
#include "vm/primitives.h"

// 113: exits at once with the argument's integer value, or 0. Nothing is shut
// down first.
extern "C" void primitiveQuit(void) {
  int status = argumentCount == 1 ? integerValueOf(stackTop()) : 0;
  ioExitWithErrorCode(status);
}
