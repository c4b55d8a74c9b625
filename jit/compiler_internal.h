// What the compile driver, the bytecode descriptor table, the bytecode
// generators, the simulation stack and the method map share: compile
// results, map annotations and the driver's steps. The state they work on
// is the compile's own value (compilation_state.h).
#pragma once

#include "jit/abstract_instructions.h"
#include "jit/compilation_state.h"
#include "vm/vltypes.h"

// Compile results (negative answers of generators and of compileJexMethod).
constexpr vlInt InsufficientCodeSpace = -2;
constexpr vlInt UnknownBytecodeResult = -6;       // a bytecode this compiler refuses
constexpr vlInt UnimplementedPrimitive = -7;

// Method-map annotations of abstract instructions (the kind of a map byte).
constexpr uint8_t IsDisplacementX2N = 0;
constexpr uint8_t IsAnnotationExtension = 1;
constexpr uint8_t IsObjectReference = 2;
constexpr uint8_t IsAbsPCReference = 3;
constexpr uint8_t IsRelativeCall = 4;
constexpr uint8_t HasBytecodePC = 5;
constexpr uint8_t IsSendCall = 7;
constexpr uint8_t IsSuperSend = 8;
constexpr uint8_t IsDirectedSuperSend = 9;

extern "C" {

// The driver's steps (compile_driver.cpp): each answers 0 or a result above
// unless it says otherwise.
// Compiles method for selector in a state of its own, trusting its
// bytecodes and literals (jexMustCompileselector checks and follows them
// first): the entry's address, or a code from -8 to -1.
vlInt compileJexMethod(vlInt method, vlInt selector);
// Starts the compile of method (or compiled block) in the fresh state: the
// method, its header and its bytecode set.
void beginCompileOfMethod(CompilationState* state, vlInt method);
// Empties the table of refused methods, which names them by address: the
// collectors call it once objects may have moved.
void forgetRefusedMethods(void);
vlInt scanMethod(void);                  // the number of blocks, or a code
// Where a method (blockInfo -1) or block starts, with the receiver in
// ReceiverResultReg: leaves a receiver without field highest (none when -1)
// to the interpreter. blockInfo is a block's argument count plus 256 when
// its frame is built.
void genReceiverFieldCheck(vlInt highest, vlInt blockInfo);
vlInt compileAbstractInstructionsFromthrough(vlInt start, vlInt end);
void compileEntry(void);
vlInt evaluateat(const struct BytecodeDescriptor* descriptor, vlInt pc);
BytecodeFixup* ensureFixupAt(vlInt index);
AbstractInstruction* genGetInlineCacheClassTagFromintoforEntry(vlInt source, vlInt dest);
// Jump targets. ensureFixupAt takes a bytecode index from initialPC and
// marks it as a target; ensureMergeFixupAt takes a pc, makes the bytecode a
// merge point and records the simulated stack depth the jump leaves there.
struct BytecodeFixup* ensureFixupAt(vlInt index);
struct BytecodeFixup* ensureMergeFixupAt(vlInt targetPC);
// The no-code marker of a mapped bytecode that emits nothing.
AbstractInstruction* genBytecodePCMarker(void);
// The conditional jump to targetPC on boolean (true or false) of the top of
// stack, with the mustBeBoolean send for anything else; a fused comparison's
// fallback path ends with it to test the send's result.
vlInt genJumpIfto(vlInt boolean, vlInt targetPC);

}  // extern "C"
