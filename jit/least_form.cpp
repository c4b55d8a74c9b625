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

vlInt jexCompilerPresent = 0;

// ---- Compilation and linking: nothing is compiled, so nothing is linked or freed.

JexMethod* jexselector(vlInt /*method*/, vlInt /*selector*/) { return nullptr; }
JexMethod* jexFullBlockMethodnumCopied(vlInt /*compiledBlock*/, vlInt /*numCopied*/) { return nullptr; }
void setSelectorOfto(JexMethod* entry, vlInt selector) { entry->selector = selector; }
void unlinkAllSends(void) {}
vlInt unlinkSendsToandFreeIf(vlInt /*method*/, vlInt /*freeIfTrue*/) { return 0; }
void unlinkSendsOfisMNUSelector(vlInt /*selector*/, vlInt /*isMNUSelector*/) {}
void freeMethod(JexMethod* /*entry*/) {}

// Only a method with machine code has a primitive call to re-point.
void rewritePrimInvocationInto(JexMethod* /*entry*/, void (*/*function*/)(void)) {
  vlError("a machine-code primitive call was re-pointed, but this build compiles no methods");
}

// A loop never switches to machine code when none can be made.
void attemptToSwitchToMachineCode(vlInt /*bytecodePC*/) {}

// ---- Code-zone compaction: an empty method zone has nothing to compact.

void compactJexCompiledCode(void) {}
// Voiding an empty zone leaves it empty; it holds no method of any type, and
// there is no description of its contents to answer (null).
void voidJexCompiledCode(void) {}
vlInt jexCodeConstituents(void) { return 0; }

// ---- Machine-code pcs: no entry exists, so no address lies in one and no pc
// can be mapped; the engine asks only for methods that have machine code.

void* findMethodForStartBcpcinHomeMethod(vlInt /*startbcpc*/, JexMethod* /*home*/) { return nullptr; }
vlInt bytecodePCForstartBcpcin(uvlIntptr_t /*mcpc*/, vlInt /*startbcpc*/, void* /*entryOrBlockHeader*/) {
  vlError("a machine-code pc was mapped, but this build compiles no methods");
}

// ---- Entry measurement and PIC prototypes: no entry code exists to measure
// and no PIC to copy, so the offsets stay 0 and nothing is generated.

void computeEntryOffsets(void) {}
void computeFullBlockEntryOffsets(void) {}
void generateClosedPICPrototype(void) {}
void generateOpenPICPrototype(void) {}

// Misses of linked sends and closed PICs; no send is linked without a compiler.
void jeSICMiss(vlInt /*receiver*/) {
  vlError("a machine-code send missed its inline cache, but this build links no sends");
}
void jeCPICMissreceiver(vlInt /*pic*/, vlInt /*receiver*/) {
  vlError("a closed PIC missed, but this build makes no PICs");
}

// Called by the routines that stand in for the trampolines before the code
// zone is set up (least_trampolines.S).
[[noreturn]] void vlTrampolineReachedWithoutCompiler(void) {
  vlError("a machine-code trampoline was reached, but this build compiles no methods");
}

}  // extern "C"
