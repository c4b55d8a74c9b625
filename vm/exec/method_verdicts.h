// The verifier's verdicts on heap methods, closures and context pcs, and
// where they are remembered.
//
// A method is checked where it first enters the engine's use: when a lookup
// finds it (before it enters the method cache, so a cached method is a
// verified one and the send paths test nothing), when a primitive runs it
// without a lookup, before the JIT compiles it, when a closure over it is
// evaluated by the engine's closure primitives and when a context of it is
// resumed from the heap. Verdicts are kept by address and header in small
// tables that forget on collision (a forgotten verdict is only checked
// again), emptied after every collection and become (addresses move and are
// reused) and cleared for a method whose header, literals or bytecodes are
// stored into.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Null when theMethod (a CompiledMethod or CompiledBlock) may run, else why not.
const char* whyMethodCannotRun(vlInt theMethod);
inline bool methodCanRun(vlInt theMethod) { return whyMethodCannotRun(theMethod) == nullptr; }

// Null when closure may run blockMethod: a BlockClosure whose start pc begins
// a block of its method with its argument and copied-value counts, or a
// FullBlockClosure with its compiled block's argument count and the copied
// values its creating bytecode gives it.
const char* whyClosureCannotRun(vlInt closure, vlInt blockMethod, bool fullBlock);

// Null when a context of methodObj (with closureOrNil) may resume at the
// context pc pc: an instruction start of that method, at the level of the
// closure's block (or of the method itself without one).
const char* whyContextPCCannotRun(vlInt methodObj, vlInt closureOrNil, vlInt pc);

// The copied values of the full closures of a compiled block, as the
// bytecodes that make them say; -1 when none is found or they disagree.
vlInt copiedValueCountOfFullBlock(vlInt compiledBlock);

// The temporaries the bytecodes at context pc pc of methodObj (verified
// there) may read: a frame resumed there holds at least as many.
vlInt frameTemporariesAtContextPC(vlInt methodObj, vlInt pc);

// Every verdict goes (after a collection or a become).
void forgetMethodVerdicts(void);
// theMethod was stored into.
void forgetVerdictsOf(vlInt theMethod);

}  // extern "C"
