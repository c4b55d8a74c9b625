// What the JIT asks of the primitives when it compiles a method's primitive
// call, and the routines that the compiled call reaches after the primitive
// function returned: the retry rule and the continuation after a process
// switch. The declarations are the JIT's (jit/primitive_services.h).
#include "jit/primitive_services.h"

#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_header.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/prims/profiling.h"

extern "C" {

void (*functionPointerForCompiledMethodprimitiveIndex(vlInt theMethod, vlInt index))(void) {
  if (index < 0 || index > MaxPrimitiveIndex) return nullptr;
  if (index == ExternalCallPrimitiveIndex) {
    setPostCompileHook(recordCallOffsetIn);
    if (literalCountOf(theMethod) >= 1) {
      vlInt literal = literalofMethod(0, theMethod);
      if (isNonImmediate(literal) && formatOf(literal) == ArrayFormat && numSlotsOf(literal) == ExternalCallLiteralSlots) {
        vlInt entry = fetchPointerofObject(ExternalCallTableIndex, literal);
        if (isIntegerObject(entry) && integerValueOf(entry) >= 1 && integerValueOf(entry) <= MaxExternalPrimitiveTableSize &&
            externalPrimitiveTable[integerValueOf(entry) - 1] != nullptr)
          return externalPrimitiveTable[integerValueOf(entry) - 1];
      }
    }
    return &primitiveExternalCall;
  }
  // The foreign call-out (120) stays its table entry, which binds the
  // module's function once and fails with code 1 while there is none, as the
  // interpreter's call does.
  return primitiveTableEntry(index);
}

void (*genericFailingPrimitive(void))(void) { return functionPointerForinClass(0, 0); }

// The method xray (216) compiles its receiver and, when the zone is full,
// compacts it there and then: the compacted code may have moved the machine
// code that called the primitive, so, like the calls that may re-enter the
// image, its call returns through the routine that resumes at the relocated
// instructionPointer rather than to the return address on the native stack.
constexpr vlInt MethodXrayPrimitiveIndex = 216;

vlInt primitivePropertyFlags(vlInt index) {
  vlInt flags = 3;
  if (profileSemaphore != nilObj) flags |= 8;
  if (index == ExternalCallPrimitiveIndex || index == 120) {
    flags |= 4;
    if (checkAllocFiller) flags |= 16;
  }
  if (index == MethodXrayPrimitiveIndex) flags |= 4;
  return flags;
}

vlInt signedAccessorDepthForPrimitiveIndex(vlInt index) {
  if (index < 0 || index > MaxPrimitiveIndex) return -1;
  return primitiveAccessorDepthTable[index];
}

// retryPrimitiveOnFailure logs the failure and the retry itself.
void jeCheckAndMaybeRetryPrimitive(vlInt) { retryPrimitiveOnFailure(); }

// The process that was running the machine code is suspended with its
// primitive's call done; the one now active continues where it stopped,
// with the value on its stack top, as after a switch in the interpreter.
void jePrimitiveSwitchedContext(void) {
  vlInt value = popOffLiveStack();
  returntoExecutive(value, 0);
  vlError("should not be reached");
}

vlInt quickPrimitiveConstantFor(vlInt index) {
  switch (index) {
    case 257: return trueObj;
    case 258: return falseObj;
    case 259: return nilObj;
    case 260: case 261: case 262: case 263: return integerObjectOf(index - 261);
    default: vlError("Case not found and no otherwise clause");
  }
}

}  // extern "C"
