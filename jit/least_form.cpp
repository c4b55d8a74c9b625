// The JIT compiler's services in their least form, for a build that compiles
// nothing: no method ever gets machine code, so every query answers "none"
// and the engine never enters machine code. The trampolines are distinct
// routines of the program (below the heap base, like the code zone) that stop
// with a clear message if anything ever returns through them.
#include "jit/jexit.h"
#include "platform/messages.h"

extern "C" {

vlInt jexCompilerPresent = 0;

JexMethod* jexselector(vlInt /*method*/, vlInt /*selector*/) { return nullptr; }
JexMethod* jexFullBlockMethodnumCopied(vlInt /*compiledBlock*/, vlInt /*numCopied*/) { return nullptr; }
void setSelectorOfto(JexMethod* entry, vlInt selector) { entry->selector = selector; }
void unlinkAllSends(void) {}
vlInt isSendReturnPC(uvlIntptr_t /*pc*/) { return 0; }
vlInt numRegArgs(void) { return 2; }

// A loop never switches to machine code when none can be made.
void attemptToSwitchToMachineCode(vlInt /*bytecodePC*/) {}

// Called by the trampoline routines (least_trampolines.S).
[[noreturn]] void vlTrampolineReachedWithoutCompiler(void) {
  vlError("a machine-code trampoline was reached, but this build compiles no methods");
}

}  // extern "C"
