// Callbacks into the image: native code called from a primitive runs image
// code and gets an answer. Two mechanisms, both on the VM thread only:
//  - nested primitives: callbackEnter lets the image's processes run until a
//    callbackLeave with the same identifier (at most MaxCallbackDepth deep);
//  - callback contexts: a thunk's VMCallbackContext is sent to the Quorl
//    class (sendInvokeCallbackContext) and the image answers through it
//    (returnAsThroughCallbackContext), which unwinds the callback's frames and
//    long-jumps back into the thunk.
// What must stay true: every way out restores CStackPointer, CFramePointer and
// the 16 words of reenterInterpreter to the values they had on the way in, so
// that the outer activation's machine-code and interpreter entries keep
// working. The collectors root the suspended processes and methods of levels
// 1 .. jmpDepth.
#pragma once

#include "platform/vlVirtualMachine.h"
#include "vm/vltypes.h"

constexpr vlInt MaxCallbackDepth = 32;
constexpr vlInt CallbackLevelSlots = 48;  // indexes 1 .. MaxCallbackDepth are used

extern "C" {

// The current nesting depth, 0 when no callback has been entered.
extern vlInt jmpDepth;
// Per level: the process that was active and newMethod at the entry.
extern vlInt suspendedCallbacks[CallbackLevelSlots];
extern vlInt suspendedMethods[CallbackLevelSlots];

// Answer 1 after the matching callbackLeave, 0 when refused (no primitive
// running, or MaxCallbackDepth entries already active).
vlInt callbackEnter(vlInt* callbackID);
// Does not return when accepted; 0 when refused (no primitive running, or an
// identifier that is not the innermost level).
vlInt callbackLeave(vlInt callbackID);
// 0 when refused (the Quorl class does not understand the callback selector,
// or its method has a primitive); otherwise control leaves only through
// returnAsThroughCallbackContext.
vlInt sendInvokeCallbackContext(VMCallbackContext* vmCallbackContext);
// The older protocol: the four addresses are the callback method's arguments,
// which must number exactly four. Saves no native pointers.
vlInt sendInvokeCallbackStackRegistersJmpbuf(vlInt thunkPtrAsInt, vlInt stackPtrAsInt, vlInt regsPtrAsInt,
                                             vlInt jmpBufPtrAsInt);
// returnTypeOop is the return kind as a SmallInteger; callbackMethodContext the
// context of the callback method. 0 when refused (a kind that is no
// SmallInteger, a dead callback context or a dead sender); does not return
// when accepted.
vlInt returnAsThroughCallbackContext(vlInt returnTypeOop, VMCallbackContext* vmCallbackContext,
                                     vlInt callbackMethodContext);
// Makes the callback context's sender current again, for a return that the
// caller makes by its own means: 1 done, 0 refused (dead contexts).
vlInt reestablishContextPriorToCallback(vlInt callbackMethodContext);

}  // extern "C"
