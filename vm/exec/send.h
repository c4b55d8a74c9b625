// Executing the method a send found: primitives (with the checks on what they
// leave), interpreter activation, and the two continuations that resume the
// active frame after a send, a primitive or a process switch.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Runs newMethod for the current send: its primitive, else an activation,
// compiling a method that has no machine code yet (or flagging one of too
// many literals as interpreted).
void executeNewMethod(void);
// The same without compiling or flagging: what machine code's sends run that
// has no machine code runs interpreted, for they compile only what they find
// in the method cache.
void executeNewMethodWithoutCompiling(void);
// Builds an interpreter frame for newMethod and continues.
void activateNewMethod(void);
// Builds a machine-code frame for newMethod and enters it.
void activateJexedNewMethod(vlInt inInterpreter);
// Answers a quick primitive in place; answers 1.
vlInt externalQuickPrimitiveResponse(void);

// After a send or a process switch: resumes the active frame. Returns 0 to an
// interpreter caller (inInterpreter set) whose frame is now active; otherwise
// enters machine code or long-jumps to reenterInterpreter.
vlInt returnToExecutivepostContextSwitch(vlInt inInterpreter, vlInt switched);
// The same after a primitive: pushes value first.
vlInt returntoExecutive(vlInt value, vlInt inInterpreter);

}  // extern "C"

// Calls primitiveFunctionPointer with the registers externalised, then makes
// the checks every primitive call gets: the retry after a failure, the
// allocation filler, the stack balance and the profiling tick. Answers true
// on success (the result on the stack top).
bool callPrimitiveFunction();
// The checks after a primitive returned (retry, allocation filler, stack
// balance, profiling tick), given the stack and frame pointers and argument
// count it was called with. Answers true on success.
bool checkPrimitiveOutcome(char* savedSP, char* savedFP, vlInt savedArgumentCount);

// The answer of a quick primitive for receiver.
vlInt quickPrimitiveAnswerFor(vlInt primitiveNumber, vlInt receiver);

// The value a failing primitive leaves in its method's error temporary.
vlInt primitiveErrorObjectFor(vlInt code);

// Machine code cannot exist before the JIT is built: reaching it is fatal.
[[noreturn]] void machineCodeUnavailable(const char* where);
