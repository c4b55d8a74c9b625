// Switching an interpreted activation that loops to machine code in the
// middle of its loop: the method (or block) is compiled, its interpreter frame
// is rewritten in place as a machine-code frame and execution continues in
// the machine code of the loop's backward branch.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Called by the interpreter at a backward jump that has been taken often
// enough, with the registers externalised and instructionPointer at the byte
// before the jump's target; bytecodePC is the jump's own pc (from the
// method's slot 0). Does not return when the switch is made; returns, with
// nothing changed but the method's machine code, when there is no machine
// code to continue in.
void attemptToSwitchToMachineCode(vlInt bytecodePC);

}  // extern "C"

// Rewrites the interpreter frame fp, whose stack top is sp, as a
// machine-code frame with the given method field (record address and flag
// bits) that continues at mcpc: the caller gets the return address that a
// machine-code callee returns through, the flags word and the saved
// instruction pointer go, and receiver, temporaries and value stack move up
// over them unchanged in order. Answers the stack pointer from which the
// machine-code entry pops the receiver register's value (nil) and the pc.
char* convertInterpreterFrameToMachineCode(char* fp, char* sp, uvlInt methodField, uvlInt mcpc);
