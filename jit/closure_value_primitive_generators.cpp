// Closure evaluation in machine code (value, value:, ..., valueNoContextSwitch
// of old-style and full closures): the method's primitive jumps straight
// into the block's machine code, which returns to the sender of value. The
// argument-array forms and every case the code does not take here go to the
// engine's primitive function.
//
// What must stay true:
// - The block's entry is reached exactly as the engine reaches it: the
//   closure in ReceiverResultReg, the closure and the arguments on the
//   stack under the return address (the register arguments are pushed
//   first), and the no-switch entry for the no-context-switch primitives.
// - The code jumps only into machine code that is the block's: the receiver
//   is a closure of the class the primitive serves (any class may install
//   these primitives), its outer context a context whose method has
//   machine code with blocks, or its compiled block has a full block's
//   machine code. Anything else (forwarders too) takes the engine's
//   function, which fails as the interpreter does or runs the block there.
// - A closure taking another number of arguments never calls the function,
//   which would fail: the method body follows, as after the function's
//   failure (a method that stores the failure code gets the call after the
//   generator from the driver, which stores it).
#include <cstddef>

#include "jit/compiler_internal.h"
#include "jit/jexit.h"
#include "jit/object_representation.h"
#include "jit/primitive_generators.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/layout/immediate_tags.h"

namespace {

// The compile is abandoned: the block entry it needs is not measured yet.
constexpr vlInt BlockEntryUnknown = -1;

// The primitive table maps these numbers, and only these, to the functions
// that evaluate a closure without a process switch on the way in.
bool isNoContextSwitchPrimitive(vlInt index) { return index == 221 || index == 222 || index == 209; }

constexpr vlInt ClosureNumArgsOffset = BaseHeaderSize + 4 * ClosureNumArgsIndex;
constexpr vlInt ClosureOuterContextOffset = BaseHeaderSize + 4 * ClosureOuterContextIndex;
constexpr vlInt ClosureStartPCOffset = BaseHeaderSize + 4 * ClosureStartPCIndex;
constexpr vlInt ClosureCompiledBlockOffset = BaseHeaderSize + 4 * ClosureCompiledBlockIndex;
constexpr vlInt ContextMethodOffset = BaseHeaderSize + 4 * MethodIndex;

void addFailure(AbstractInstruction* jump) {
  if (cs->primitiveFailures == nullptr) cs->primitiveFailures = jump;
  else addDependent(cs->primitiveFailures, jump);
}

// Fails unless the object in reg is a non-immediate of the class index;
// TempReg is clobbered.
void genFailUnlessClassIndex(vlInt reg, vlInt classIndex) {
  addFailure(genJumpImmediate(reg));
  MoveMwrR(0, reg, TempReg);
  AndCwR(static_cast<vlInt>(ClassIndexMask), TempReg);
  CmpCqR(classIndex, TempReg);
  addFailure(JumpNonZero());
}

// Fails unless reg holds a CompiledMethod-format object (not a forwarder)
// with machine code; then reg holds its JexMethod. TempReg is clobbered.
void genFailUnlessMethodWithMachineCode(vlInt reg) {
  addFailure(genJumpImmediate(reg));
  MoveMwrR(0, reg, TempReg);
  TstCqR(static_cast<vlInt>(ClassIndexMask & ~static_cast<uvlInt>(ForwarderClassIndex)), TempReg);
  addFailure(JumpZero());  // a forwarder (or a free chunk)
  LogicalShiftRightCqR(24, TempReg);
  AndCqR(31, TempReg);
  CmpCqR(FirstCompiledMethodFormat, TempReg);
  addFailure(JumpLess());
  // Slot 0 is the header (a SmallInteger) until the method is compiled,
  // then its JexMethod.
  MoveMwrR(BaseHeaderSize, reg, reg);
  TstCqR(SmallIntegerTagBits, reg);
  addFailure(JumpNonZero());
}

// Taken when the closure's argument count differs from the method's.
AbstractInstruction* genJumpNumArgsMismatch() {
  MoveMwrR(ClosureNumArgsOffset, ReceiverResultReg, TempReg);
  CmpCqR(integerObjectOf(cs->methodOrBlockNumArgs), TempReg);
  return JumpNonZero();
}

// After the generated code: the failure label, the call of the engine's
// function, and the mismatch label, which the method body follows.
vlInt genFailureCallAndMismatch(AbstractInstruction* mismatch) {
  jmpTarget(cs->primitiveFailures, Label());
  vlInt result = compileCallOfPrimitiveFunction();
  if (result < 0) return result;
  jmpTarget(mismatch, Label());
  return PrimCompleteFallsToBody;
}

}  // namespace

extern "C" {

vlInt genPrimitiveClosureValue(void) {
  const bool noSwitch = isNoContextSwitchPrimitive(cs->primitiveIndex);
  if (noSwitch && blockNoContextSwitchOffset == 0) return BlockEntryUnknown;
  genPushRegisterArgs();
  cs->primitiveFailures = nullptr;
  genFailUnlessClassIndex(ReceiverResultReg, BlockClosureClassIndex);
  AbstractInstruction* mismatch = genJumpNumArgsMismatch();
  // The start pc picks the block in its method's dispatch.
  MoveMwrR(ClosureStartPCOffset, ReceiverResultReg, TempReg);
  addFailure(genJumpNotSmallInteger(TempReg));
  MoveMwrR(ClosureOuterContextOffset, ReceiverResultReg, ClassReg);
  genFailUnlessClassIndex(ClassReg, MethodContextClassIndex);
  MoveMwrR(ContextMethodOffset, ClassReg, ClassReg);
  genFailUnlessMethodWithMachineCode(ClassReg);
  // A method without blocks (or a full block) has no block dispatch.
  MoveM16rR(static_cast<vlInt>(offsetof(JexMethod, blockEntryOffset)), ClassReg, TempReg);
  CmpCqR(0, TempReg);
  addFailure(JumpZero());
  AddRR(ClassReg, TempReg);
  if (noSwitch) SubCqR(blockNoContextSwitchOffset, TempReg);
  // The dispatch answers the body, or 0 for a closure that fits none of its
  // blocks.
  CallR(TempReg);
  CmpCqR(0, TempReg);
  addFailure(JumpZero());
  JumpR(TempReg);
  return genFailureCallAndMismatch(mismatch);
}

vlInt genPrimitiveFullClosureValue(void) {
  const bool noSwitch = isNoContextSwitchPrimitive(cs->primitiveIndex);
  const vlInt entryOffset = noSwitch ? jbNoSwitchEntryOffset : jbEntryOffset;
  if (entryOffset == 0) return BlockEntryUnknown;
  genPushRegisterArgs();
  cs->primitiveFailures = nullptr;
  genFailUnlessClassIndex(ReceiverResultReg, FullBlockClosureClassIndex);
  AbstractInstruction* mismatch = genJumpNumArgsMismatch();
  MoveMwrR(ClosureCompiledBlockOffset, ReceiverResultReg, ClassReg);
  genFailUnlessMethodWithMachineCode(ClassReg);
  // Only a full block's entry has the two block entries.
  MoveMbrR(JexMethodTypeFieldOffset, ClassReg, TempReg);
  TstCqR(static_cast<vlInt>(EntryFullBlockBit), TempReg);
  addFailure(JumpZero());
  // The block's machine code reads its arguments and the copied values it
  // was compiled for: a closure with others is the engine's to refuse.
  MoveMbrR(static_cast<vlInt>(offsetof(JexMethod, numArgs)), ClassReg, TempReg);
  CmpCqR(cs->methodOrBlockNumArgs, TempReg);
  addFailure(JumpNonZero());
  MoveMbrR(7, ReceiverResultReg, TempReg);
  MoveMwrR(static_cast<vlInt>(offsetof(JexMethod, fullBlockSlots)), ClassReg, SendNumArgsReg);
  CmpRR(SendNumArgsReg, TempReg);
  addFailure(JumpNonZero());
  AddCwR(entryOffset, ClassReg);
  JumpR(ClassReg);
  return genFailureCallAndMismatch(mismatch);
}

}  // extern "C"
