// The bytecode interpreter: the run loop, the executive entry and the trace
// switches. Its registers and re-entry jump buffer are in execution_registers.h.
//
// The registers are process-wide words of the virtual-machine thread. The loop
// works on cached copies of instructionPointer, stackPointer and framePointer
// (stack_pages.h) and writes them back before any call that may inspect or
// change the stack, run a primitive, switch process or collect garbage.
#pragma once

#include "vm/exec/execution_registers.h"
#include "vm/vltypes.h"

extern "C" {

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
