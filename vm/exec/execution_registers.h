// The interpreter's execution registers (those the stack zone does not own),
// its scratch roots and the re-entry jump buffer; the collectors root them.
#pragma once

// object_format.h comes first: its inline helpers name parameters after
// registers declared here.
#include "vm/memory/object_format.h"
#include "vm/vltypes.h"
#include "vm/exec/vm_setjmp.h"

extern "C" {

extern vlInt method;                    // method (or compiled block) of the active interpreter frame
extern vlInt bytecodeSetSelector;       // 0 or 256, from the sign of method's header
extern vlInt newMethod;                 // found by the last send's lookup
extern vlInt messageSelector;           // selector of the send in progress
extern vlInt argumentCount;             // its argument count
extern vlInt primitiveFunctionPointer;  // 0 none, 256-519 quick primitive number, else a function
extern vlInt lkupClass;                 // class in which the last full lookup started
extern vlInt primFailCode;              // primitive failure code, 0 for none
// The receiver slot of the primitive being called: the deepest stack word the
// primitive may read or write. Every call of a primitive function sets it
// (stackPointer + 4 * argumentCount at the call); the proxy's stack access
// refuses anything below it, so no plug-in can reach into its caller's frame.
extern char* primitiveReceiverSlot;

// Scratch roots: objects a primitive or the snapshot holds while collections
// may run. The collectors mark and update them when non-zero.
extern vlInt tempOop;
extern vlInt tempOop2;
extern vlInt tempOop3;

// Every longjmp to it restarts the loop from the registers.
extern vlJmpBuf reenterInterpreter;

}  // extern "C"
