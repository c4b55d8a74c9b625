// Primitives in machine code: the descriptor table that maps a primitive
// number to its code generator, the driver's step that compiles a method's
// primitive (a generator, a call of the engine's primitive function, or
// both), and the generators themselves (arithmetic and comparisons,
// object access, closure evaluation, quick returns).
//
// What must stay true:
// - Primitive code runs at the method's entry, before any frame: the
//   receiver is in ReceiverResultReg and, with one or two arguments, they
//   are in Arg0Reg and Arg1Reg. On every path that falls through a
//   generator's failure label those registers are as they were at entry.
// - A generator succeeds only where the engine's primitive function would
//   succeed, with the same answer: whatever it leaves falls to that
//   function or to the method body, so the machine code never changes
//   which operands fail or with which code.
// - The named-primitive call of a method has the same layout for every
//   method of one argument count (it does not depend on whether profiling
//   or tracing is on), so that its function can be re-pointed through the
//   offsets recorded once per argument count.
#pragma once

#include <array>

#include "jit/abstract_instructions.h"
#include "vm/vltypes.h"

// Generator result codes.
constexpr vlInt PrimCompleteNeverFails = 3;   // the code is the whole primitive; it never falls through
constexpr vlInt PrimCompleteFallsToBody = 4;  // the whole primitive; failures fall into the body
constexpr vlInt PrimNeedsFunctionCall = 0;    // fast cases only; the function call follows
constexpr vlInt PrimNotGenerated = -7;        // nothing emitted; the function call alone
constexpr vlInt PrimNoCallsAllowed = -8;      // property flag 32: never compile a call

struct PrimitiveDescriptor {
  vlInt (*primitiveGenerator)(void);
  vlInt primNumArgs;  // -1 any
};

// Numbers 0..222; the quick primitives have generators of their own.
constexpr vlInt PrimitiveGeneratorTableSize = 223;

struct JexMethod;

extern "C" {

// Entry n: the generator of primitive n, or none. Constant data, made from
// primitiveGeneratorRows (primitive_generator_rows.h).
extern const std::array<PrimitiveDescriptor, PrimitiveGeneratorTableSize> primitiveGeneratorTable;
// Offsets from a JexMethod's start, by argument count, to the end of the
// immediate loading the named primitive's function, of its call and of its
// jump; 0 until a method of that count is compiled.
extern vlInt externalSetPrimOffsets[16];
extern vlInt externalPrimCallOffsets[16];
extern vlInt externalPrimJumpOffsets[16];
extern vlInt debugPrimCallStackOffset;

// The driver's primitive step, after the entry code: emits the primitive of
// the method being compiled (primitiveIndex, which it may clear). Answers 0,
// or a negative compile result.
vlInt compilePrimitive(void);
// True while the primitive just compiled falls into the method body.
bool primitiveFallsIntoBody(void);
// In the frame build, after the temporaries are pushed: the failure code of
// a primitive that failed is stored into the error temporary (when the
// method has one) and cleared.
void genStorePrimFailCodeInFrame(void);
// Clears the re-pointing offsets (all machine code was voided).
void clearPrimitiveCallOffsets(void);

// The call of an engine primitive function from machine code.
vlInt compileInterpreterPrimitive(void (*primitiveRoutine)(void));
// The call of the function of the method's primitive; without one (or with
// the generic failing one) no call, and primitiveIndex is 0 from here on.
// Answers 0 or a negative compile result.
vlInt compileCallOfPrimitiveFunction(void);
vlInt genFastPrimFail(void);
// One probe of the engine's method cache (shift 0, 1 or 2), for the class
// tag in SendNumArgsReg and the selector in Arg0Reg; answers the jump taken
// when the entry's selector differs and leaves the flags of comparing its
// class tag with SendNumArgsReg and the entry's address in ClassReg.
AbstractInstruction* compilePerformMethodCacheProbeForwithShiftbaseRegOrNone(vlInt shift);

// Arithmetic and comparisons.
vlInt genPrimitiveAdd(void);
vlInt genPrimitiveSubtract(void);
vlInt genPrimitiveLessThan(void);
vlInt genPrimitiveGreaterThan(void);
vlInt genPrimitiveLessOrEqual(void);
vlInt genPrimitiveGreaterOrEqual(void);
vlInt genPrimitiveEqual(void);
vlInt genPrimitiveNotEqual(void);
vlInt genPrimitiveMultiply(void);
vlInt genPrimitiveDivide(void);
vlInt genPrimitiveMod(void);
vlInt genPrimitiveDiv(void);
vlInt genPrimitiveQuo(void);
vlInt genPrimitiveBitAnd(void);
vlInt genPrimitiveBitOr(void);
vlInt genPrimitiveBitXor(void);
vlInt genPrimitiveBitShift(void);
vlInt genPrimitiveAsFloat(void);
vlInt genPrimitiveFloatAdd(void);
vlInt genPrimitiveFloatSubtract(void);
vlInt genPrimitiveFloatLessThan(void);
vlInt genPrimitiveFloatGreaterThan(void);
vlInt genPrimitiveFloatLessOrEqual(void);
vlInt genPrimitiveFloatGreaterOrEqual(void);
vlInt genPrimitiveFloatEqual(void);
vlInt genPrimitiveFloatNotEqual(void);
vlInt genPrimitiveFloatMultiply(void);
vlInt genPrimitiveFloatDivide(void);
vlInt genPrimitiveFloatSquareRoot(void);

// Object access, instantiation, identity.
vlInt genPrimitiveAt(void);
vlInt genPrimitiveAtPut(void);
vlInt genPrimitiveSize(void);
vlInt genPrimitiveStringAt(void);
vlInt genPrimitiveStringAtPut(void);
vlInt genPrimitiveObjectAt(void);
vlInt genPrimitiveNew(void);
vlInt genPrimitiveNewWithArg(void);
vlInt genPrimitiveIdentityHash(void);
vlInt genPrimitiveNewMethod(void);
vlInt genPrimitivePerform(void);
vlInt genPrimitiveIdentical(void);
vlInt genPrimitiveNotIdentical(void);
vlInt genPrimitiveClass(void);
vlInt genPrimitiveShallowCopy(void);
vlInt genPrimitiveAsCharacter(void);
vlInt genPrimitiveImmediateAsInteger(void);

// Closure evaluation: a jump into the block's machine code.
vlInt genPrimitiveClosureValue(void);
vlInt genPrimitiveFullClosureValue(void);

}  // extern "C"
