// Reading and patching the calls of finished machine code: a 5-byte relative
// call is found by the return address just after it, and a send site is the
// 5-byte load of its class tag into ClassReg followed by that call.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Lowest address a linked call may go to (the code zone's base, the
// interpreter's entry and every primitive function a method calls); the code
// zone sets it up and lowers it.
extern uvlIntptr_t minValidCallAddress;

// The target of the relative call that ends at returnAddress.
uvlIntptr_t callTargetFromReturnAddress(uvlIntptr_t returnAddress);

// Keeps the call's target when the code around it moves by delta: the
// displacement shrinks by as much as the code moved.
void relocateCallBeforeReturnPCby(uvlIntptr_t returnAddress, vlInt delta);

// Points the send site that ends at returnAddress at target with tag as its
// class tag; answers 10, the bytes the site's two instructions take. A target
// below minValidCallAddress is fatal.
vlInt rewriteInlineCacheAttagtarget(uvlIntptr_t returnAddress, vlInt tag, uvlIntptr_t target);

}  // extern "C"
