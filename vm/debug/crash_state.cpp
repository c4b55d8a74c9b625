// The engine's state as the crash report reads it, from any thread.
#include "vm/debug/crash_state.h"

#include "vm/debug/debug_internal.h"
#include "vm/exec/execution_registers.h"
#include "vm/prims/primitive_support.h"

extern "C" vlInt crashReportPrimitiveIndex(void) {
  if (!isReadableObject(newMethod) || !isCompiledMethod(newMethod)) return -1;
  return methodPrimitiveIndex();
}
