// The bytecode interpreter: its execution registers, the run loop, the
// executive entry with its re-entry jump buffer, and the trace switches.
//
// The registers are process-wide words of the virtual-machine thread. The loop
// works on cached copies of instructionPointer, stackPointer and framePointer
// (stack_pages.h) and writes them back before any call that may inspect or
// change the stack, run a primitive, switch process or collect garbage.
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

// Scratch roots: objects a primitive or the snapshot holds while collections
// may run. The collectors mark and update them when non-zero.
extern vlInt tempOop;
extern vlInt tempOop2;
extern vlInt tempOop3;

// Every longjmp to it restarts the loop from the registers.
extern vlJmpBuf reenterInterpreter;

// Runs the bytecodes of interpreter frames. The first call (stackLimit 0) sets
// up the stack zone, marries the active process's context and starts the
// system; it never returns. Later calls resume the active interpreter frame.
vlInt interpret(void);

// Captures the native stack pointers for machine code, sets the re-entry point
// and resumes the active frame.
vlInt enterSmalltalkExecutiveImplementation(void);

// For crash reports: the byte at instructionPointer, or -1 when framePointer is
// not a plausible interpreter frame.
vlInt getCurrentBytecode(void);

// Start-up hook; does nothing.
void initGlobalStructure(void);

}  // extern "C"
