// The JIT compiler's services in their least form, for a build that compiles
// nothing: no method ever gets machine code, so every query answers "none"
// and the engine never enters machine code. Until the code zone is set up the
// return addresses are distinct routines of the program (below the heap base,
// like the code zone) that stop with a clear message if anything ever returns
// through them. The compiler proper replaces each of these.
#include "jit/code_zone.h"
#include "jit/engine_services.h"
#include "jit/jexit.h"
#include "platform/host/messages.h"

extern "C" {

// ---- Compilation and linking: nothing is compiled, so nothing is linked or freed.

JexMethod* jexFullBlockMethodnumCopied(vlInt /*compiledBlock*/, vlInt /*numCopied*/) { return nullptr; }

// Only a method with machine code has a primitive call to re-point.
void rewritePrimInvocationInto(JexMethod* /*entry*/, void (*/*function*/)(void)) {
  vlError("a machine-code primitive call was re-pointed, but this build compiles no methods");
}

// A loop never switches to machine code when none can be made.
void attemptToSwitchToMachineCode(vlInt /*bytecodePC*/) {}

// ---- Code-zone compaction: an empty method zone has nothing to compact.

void compactJexCompiledCode(void) {}
// There is no description of the zone's contents to answer (null).
vlInt jexCodeConstituents(void) { return 0; }

// ---- Entry measurement and PIC prototypes: no entry code exists to measure
// and no PIC to copy, so the offsets stay 0 and nothing is generated.

void computeFullBlockEntryOffsets(void) {}
void generateClosedPICPrototype(void) {}
void generateOpenPICPrototype(void) {}


// Called by the routines that stand in for the trampolines before the code
// zone is set up (least_trampolines.S).
[[noreturn]] void vlTrampolineReachedWithoutCompiler(void) {
  vlError("a machine-code trampoline was reached, but this build compiles no methods");
}

}  // extern "C"
