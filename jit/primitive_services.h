// What the primitive generators use of the engine and the primitives: the
// function a method's primitive calls and its properties, the routines that
// machine code calls after a primitive function returned, and the addresses
// of the trace log. The primitives define them
// (vm/prims/machine_code_primitive_services.cpp); the JIT sees only these
// declarations, so it stays below them.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// The native function of a method's primitive (for the named-primitive call
// it also installs the compile's post-compile hook); null when there is none.
void (*functionPointerForCompiledMethodprimitiveIndex(vlInt method, vlInt index))(void);
// The generic failing primitive.
void (*genericFailingPrimitive(void))(void);
// Property bits of a primitive's compiled call: 1 set newMethod, 2 set
// primitiveFunctionPointer, 4 may re-enter the image, 8 profiling, 16
// alloc-filler checking, 32 never compile a call.
vlInt primitivePropertyFlags(vlInt index);
// The accessor depth of a numbered primitive as a signed byte (-1 none).
vlInt signedAccessorDepthForPrimitiveIndex(vlInt index);
// The current method's primitive failed: the retry rule (following
// forwarders, collecting for code 9).
void jeCheckAndMaybeRetryPrimitive(vlInt index);
// The primitive function that machine code called switched processes (the
// active frame is no longer the caller's): continues the new process.
[[noreturn]] void jePrimitiveSwitchedContext(void);

// The quick primitives' constants (257-263).
vlInt quickPrimitiveConstantFor(vlInt index);

}  // extern "C"
