// The JIT's services that are not built yet, in their least form: machine
// code makes no sends and calls no primitives, blocks and loops are not
// compiled. Until the code zone is set up the
// return addresses are distinct routines of the program (below the heap base,
// like the code zone) that stop with a clear message if anything ever returns
// through them. The compiler proper replaces each of these.
#include "jit/code_zone.h"
#include "jit/engine_services.h"
#include "jit/jexit.h"
#include "platform/host/messages.h"

extern "C" {

// ---- Linking: machine code makes no sends, so nothing is linked, and an
// entry stays with its method until the zone is voided.


// No method with a loop is compiled, so a loop never switches to machine code.
void attemptToSwitchToMachineCode(vlInt /*bytecodePC*/) {}


// ---- PIC prototypes: no PIC is made from a prototype, so nothing is generated.

void generateClosedPICPrototype(void) {}
void generateOpenPICPrototype(void) {}


// Called by the routines that stand in for the trampolines before the code
// zone is set up (least_trampolines.S).
[[noreturn]] void vlTrampolineReachedWithoutCompiler(void) {
  vlError("a machine-code trampoline was reached, but this build compiles no methods");
}

}  // extern "C"
