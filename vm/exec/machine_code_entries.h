// The interpreter's entries into machine code and the continuations into a
// machine-code frame. None of these returns: each ends in machine code.
#pragma once

#include "jit/jexit.h"

extern "C" {

// Calls an enilopmart; fatal if it ever returns.
[[noreturn]] void enterMachineCodeThrough(void (*enilopmart)(void));

// The stack holds receiver, arguments and the return pc on top.
[[noreturn]] void executeJexMethodfromLinkedSendWithReceiver(JexMethod* jm, vlInt receiver);
[[noreturn]] void executeJexMethodfromUnlinkedSendWithReceiver(JexMethod* jm, vlInt receiver);
[[noreturn]] void executeJexPICfromLinkedSendWithReceiverandCacheTag(JexMethod* pic, vlInt receiver, vlInt cacheTag);
[[noreturn]] void callRegisterArgJexMethodatreceiver(JexMethod* jm, vlInt offset, vlInt receiver);

// Continues the machine-code frame at framePointer at instructionPointer with
// value in the receiver/result register.
[[noreturn]] void resumeMachineCodeFrameWith(vlInt value);
// The same after a send or process switch (see returnToExecutivepostContextSwitch).
[[noreturn]] void resumeMachineCodeFrameAfterSwitch(vlInt switched);

// A send the engine makes on behalf of the current frame (cannotReturn:,
// aboutToReturn:through: and the like): messageSelector with argumentCount
// arguments on the stack above the receiver, returning to instructionPointer.
[[noreturn]] void sendForMachineCodeFrame(void);

// Enters the machine code of a closure's block: the closure and its
// arguments are on the stack, instructionPointer is the return pc.
[[noreturn]] void executeJexBlockatclosure(uvlIntptr_t entry, vlInt closure, bool throughDispatch);

// Builds a machine-code frame for jm above the return pc on the stack, as
// the method's own frame build would: saved frame pointer, method, no
// context, receiver, nil temporaries; framePointer is the new frame's.
void pushMachineCodeFrameFor(JexMethod* jm, vlInt receiver);

// Routines machine code reaches through trampolines (the rest are declared
// in jit/engine_services.h and vm/exec/returns.h).
[[noreturn]] void jeReturnToInterpreter(vlInt value);

}  // extern "C"
