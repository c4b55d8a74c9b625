// Primitives that act on the VM as a whole.
#include <cstdlib>

#include "vm/interpreter_internal.h"
#include "vm/primitive_support.h"

extern "C" {
void ioExitWithErrorCode(int status) __attribute__((weak));
}

// 113: exits at once with the argument's integer value, or 0. Nothing is shut
// down first.
extern "C" void primitiveQuit(void) {
  int status = argumentCount == 1 ? integerValueOf(stackTop()) : 0;
  if (ioExitWithErrorCode) ioExitWithErrorCode(status);
  std::exit(status);
}
