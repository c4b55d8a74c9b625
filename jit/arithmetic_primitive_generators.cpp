// SmallInteger and Float arithmetic and comparison primitives in machine
// code, run at a method's entry with the receiver in ReceiverResultReg and
// the argument in Arg0Reg. Success answers in ReceiverResultReg and returns;
// failure falls through with both registers untouched.
//
// Each generator succeeds exactly where the engine's primitive function
// succeeds, with the same answer. Both operands' kinds are tested (the
// receiver too: any class may install these primitives, and a Float
// primitive answers for a SmallInteger receiver in the engine). Where the
// engine answers cases the machine code leaves (large integers, a Float
// that cannot be allocated, a SmallInteger receiver of a Float primitive),
// the generator answers 0, so that the engine's function follows; it
// answers 4 only where both fail on exactly the same operands.
#include "jit/object_representation.h"
#include "jit/primitive_generators.h"
#include "jit/simulation_stack.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/immediate_tags.h"

namespace {

constexpr vlInt SSE2FeatureBit = 0x4000000;

bool processorHasSSE2() { return jeCheckFeaturesFunction != nullptr && (jeCheckFeaturesFunction() & SSE2FeatureBit); }

// Taken unless both the receiver and the argument are SmallIntegers.
AbstractInstruction* genJumpNotBothSmallIntegers() {
  MoveRR(ReceiverResultReg, TempReg);
  AndRR(Arg0Reg, TempReg);
  TstCqR(SmallIntegerTagBits, TempReg);
  return JumpZero();
}

// Answers true or false in ReceiverResultReg by a jump taken when true.
void genAnswerBooleanOn(AbstractInstruction* whenTrue) {
  genMoveConstantR(falseObject(), ReceiverResultReg);
  RetN(0);
  jmpTarget(whenTrue, genMoveTrueR(ReceiverResultReg));
  RetN(0);
}

// The quotient in TempReg (truncated) fits a SmallInteger: bits 31 and 30
// agree. Answers the jump taken when it does not; Arg1Reg is clobbered.
AbstractInstruction* genJumpQuotientOutOfRange() {
  MoveRR(TempReg, Arg1Reg);
  LogicalShiftLeftCqR(1, Arg1Reg);
  XorRR(TempReg, Arg1Reg);
  return JumpLess();
}

// TempReg := 2 x TempReg + 1, answered.
void genAnswerTaggedTempReg() {
  LogicalShiftLeftCqR(1, TempReg);
  AddCqR(1, TempReg);
  MoveRR(TempReg, ReceiverResultReg);
  RetN(0);
}

vlInt genSmallIntegerComparison(AbstractInstruction* (*jump)(AbstractInstruction*), vlInt answer) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  CmpRR(Arg0Reg, ReceiverResultReg);
  genAnswerBooleanOn(jump(nullptr));
  jmpTarget(fail, Label());
  return answer;
}

// ---- Floats.

// Taken when the object in reg is no boxed Float; *immediate is the jump
// taken when it is an immediate. TempReg is clobbered.
AbstractInstruction* genJumpNotBoxedFloat(vlInt reg, AbstractInstruction** immediate) {
  TstCqR(ImmediateTagMask, reg);
  *immediate = JumpNonZero();
  MoveMwrR(0, reg, TempReg);
  AndCqR(static_cast<vlInt>(ClassIndexMask), TempReg);
  CmpCqR(FloatClassIndex, TempReg);
  return JumpNonZero();
}

AbstractInstruction* genJumpReceiverNotBoxedFloat() {
  AbstractInstruction* immediate;
  AbstractInstruction* fail = genJumpNotBoxedFloat(ReceiverResultReg, &immediate);
  addDependent(fail, immediate);
  return fail;
}

// XMM0 := the receiver's double, XMM1 := the argument's (a boxed Float or a
// SmallInteger, which converts exactly); answers the jump taken for any
// other operand.
AbstractInstruction* genLoadFloatOperands() {
  AbstractInstruction* fail = genJumpReceiverNotBoxedFloat();
  MoveM64rRd(BaseHeaderSize, ReceiverResultReg, XMM0);
  AbstractInstruction* immediate;
  addDependent(fail, genJumpNotBoxedFloat(Arg0Reg, &immediate));
  MoveM64rRd(BaseHeaderSize, Arg0Reg, XMM1);
  AbstractInstruction* loaded = Jump();
  jmpTarget(immediate, TstCqR(SmallIntegerTagBits, Arg0Reg));
  addDependent(fail, JumpZero());  // a Character
  MoveRR(Arg0Reg, ClassReg);
  ArithmeticShiftRightCqR(1, ClassReg);
  ConvertRRd(ClassReg, XMM1);
  jmpTarget(loaded, Label());
  return fail;
}

// Boxes XMM0 and answers it; answers the jump taken when eden has no room.
AbstractInstruction* genAnswerBoxedXMM0() {
  AbstractInstruction* full = genAllocFloatValueintoscratchRegscratchReg();
  MoveRR(SendNumArgsReg, ReceiverResultReg);
  RetN(0);
  return full;
}

vlInt genDoubleArithmetic(AbstractInstruction* (*operation)(vlInt, vlInt), bool isDivide) {
  if (!processorHasSSE2()) return PrimNotGenerated;
  AbstractInstruction* fail = genLoadFloatOperands();
  if (isDivide) {
    // Either zero fails, as in the engine; a NaN divisor divides.
    XorRdRd(XMM2, XMM2);
    CmpRdRd(XMM2, XMM1);
    AbstractInstruction* unordered = JumpFPUnordered();
    addDependent(fail, JumpFPEqual());
    jmpTarget(unordered, Label());
  }
  operation(XMM1, XMM0);
  addDependent(fail, genAnswerBoxedXMM0());
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// inverted: the flags are those of argument - receiver.
vlInt genDoubleComparison(AbstractInstruction* (*jump)(AbstractInstruction*), bool inverted) {
  if (!processorHasSSE2()) return PrimNotGenerated;
  AbstractInstruction* fail = genLoadFloatOperands();
  if (inverted) CmpRdRd(XMM0, XMM1);
  else CmpRdRd(XMM1, XMM0);
  genAnswerBooleanOn(jump(nullptr));
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

AbstractInstruction* addRdRd(vlInt s, vlInt d) { return AddRdRd(s, d); }
AbstractInstruction* subRdRd(vlInt s, vlInt d) { return SubRdRd(s, d); }
AbstractInstruction* mulRdRd(vlInt s, vlInt d) { return MulRdRd(s, d); }
AbstractInstruction* divRdRd(vlInt s, vlInt d) { return DivRdRd(s, d); }

}  // namespace

extern "C" {

vlInt genPrimitiveAdd(void) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(Arg0Reg, ClassReg);
  SubCqR(1, ClassReg);
  AddRR(ReceiverResultReg, ClassReg);
  addDependent(fail, JumpOverflow());
  MoveRR(ClassReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

vlInt genPrimitiveSubtract(void) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(ReceiverResultReg, TempReg);
  SubRR(Arg0Reg, TempReg);
  addDependent(fail, JumpOverflow());
  AddCqR(1, TempReg);
  MoveRR(TempReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

vlInt genPrimitiveMultiply(void) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(Arg0Reg, ClassReg);
  MoveRR(ReceiverResultReg, Arg1Reg);
  ArithmeticShiftRightCqR(1, ClassReg);
  SubCqR(1, Arg1Reg);
  IMULRR(Arg1Reg, ClassReg);
  addDependent(fail, JumpOverflow());
  OrCqR(1, ClassReg);
  MoveRR(ClassReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

// Exact division: an inexact quotient fails.
vlInt genPrimitiveDivide(void) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(Arg0Reg, ClassReg);
  ArithmeticShiftRightCqR(1, ClassReg);
  addDependent(fail, JumpZero());
  MoveRR(ReceiverResultReg, TempReg);
  ArithmeticShiftRightCqR(1, TempReg);
  genDivRRQuoRem(ClassReg, TempReg);
  CmpCqR(0, ClassReg);
  addDependent(fail, JumpNonZero());
  addDependent(fail, genJumpQuotientOutOfRange());
  genAnswerTaggedTempReg();
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

// Floored modulo on doubled values: the remainder needs no shift.
vlInt genPrimitiveMod(void) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(Arg0Reg, ClassReg);
  SubCqR(1, ClassReg);
  addDependent(fail, JumpZero());
  MoveRR(ClassReg, Arg1Reg);
  MoveRR(ReceiverResultReg, TempReg);
  SubCqR(1, TempReg);
  genDivRRQuoRem(ClassReg, TempReg);
  CmpCqR(0, ClassReg);
  AbstractInstruction* zero = JumpZero();
  XorRR(ClassReg, Arg1Reg);
  AbstractInstruction* sameSign = JumpGreaterOrEqual();
  XorRR(ClassReg, Arg1Reg);
  AddRR(Arg1Reg, ClassReg);
  AbstractInstruction* tag = OrCqR(1, ClassReg);
  jmpTarget(zero, tag);
  jmpTarget(sameSign, tag);
  MoveRR(ClassReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

// Floored and truncated division: only an exact quotient (the minimum by
// -1) can leave the SmallInteger range.
static vlInt genDivision(bool floored) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(Arg0Reg, ClassReg);
  MoveRR(Arg0Reg, Arg1Reg);
  ArithmeticShiftRightCqR(1, ClassReg);
  addDependent(fail, JumpZero());
  MoveRR(ReceiverResultReg, TempReg);
  ArithmeticShiftRightCqR(1, TempReg);
  genDivRRQuoRem(ClassReg, TempReg);
  CmpCqR(0, ClassReg);
  AbstractInstruction* exact = JumpZero();
  AbstractInstruction* sameSign = nullptr;
  if (floored) {
    XorRR(ClassReg, Arg1Reg);
    sameSign = JumpGreaterOrEqual();
    SubCqR(1, TempReg);
  }
  AbstractInstruction* tag = Label();
  if (sameSign != nullptr) jmpTarget(sameSign, tag);
  genAnswerTaggedTempReg();
  jmpTarget(exact, Label());
  addDependent(fail, genJumpQuotientOutOfRange());
  Jump(tag);
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

vlInt genPrimitiveDiv(void) { return genDivision(true); }
vlInt genPrimitiveQuo(void) { return genDivision(false); }

// The engine's bit-and and bit-or take non-negative values of up to 32 bits:
// the machine code does the non-negative SmallIntegers and leaves the rest.
static vlInt genNonNegativeBitOperation(AbstractInstruction* (*operation)(vlInt, vlInt)) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(ReceiverResultReg, TempReg);
  OrRR(Arg0Reg, TempReg);
  addDependent(fail, JumpNegative());
  operation(Arg0Reg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

static AbstractInstruction* andRR(vlInt s, vlInt d) { return AndRR(s, d); }
static AbstractInstruction* orRR(vlInt s, vlInt d) { return OrRR(s, d); }

vlInt genPrimitiveBitAnd(void) { return genNonNegativeBitOperation(andRR); }
vlInt genPrimitiveBitOr(void) { return genNonNegativeBitOperation(orRR); }

// SmallIntegers of any sign combine on their tagged words.
vlInt genPrimitiveBitXor(void) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  MoveRR(ReceiverResultReg, TempReg);
  XorRR(Arg0Reg, TempReg);
  OrCqR(1, TempReg);
  MoveRR(TempReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// As the engine's: a non-negative receiver, a count from -31 to 31; a left
// shift whose result is no SmallInteger is left to the engine's function.
vlInt genPrimitiveBitShift(void) {
  AbstractInstruction* fail = genJumpNotBothSmallIntegers();
  CmpCqR(0, ReceiverResultReg);
  addDependent(fail, JumpLess());
  MoveRR(Arg0Reg, ClassReg);
  ArithmeticShiftRightCqR(1, ClassReg);
  AbstractInstruction* right = JumpNegative();
  CmpCqR(31, ClassReg);
  addDependent(fail, JumpGreaterOrEqual());
  MoveRR(ReceiverResultReg, TempReg);
  LogicalShiftLeftRR(ClassReg, TempReg);
  ArithmeticShiftRightRR(ClassReg, TempReg);
  CmpRR(TempReg, ReceiverResultReg);
  addDependent(fail, JumpNonZero());
  SubCqR(1, ReceiverResultReg);
  LogicalShiftLeftRR(ClassReg, ReceiverResultReg);
  AddCqR(1, ReceiverResultReg);
  RetN(0);
  jmpTarget(right, NegateR(ClassReg));
  CmpCqR(31, ClassReg);
  addDependent(fail, JumpGreater());
  ArithmeticShiftRightRR(ClassReg, ReceiverResultReg);
  OrCqR(1, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

vlInt genPrimitiveLessThan(void) { return genSmallIntegerComparison(JumpLess, PrimCompleteFallsToBody); }
vlInt genPrimitiveGreaterThan(void) { return genSmallIntegerComparison(JumpGreater, PrimCompleteFallsToBody); }
vlInt genPrimitiveLessOrEqual(void) { return genSmallIntegerComparison(JumpLessOrEqual, PrimCompleteFallsToBody); }
vlInt genPrimitiveGreaterOrEqual(void) { return genSmallIntegerComparison(JumpGreaterOrEqual, PrimCompleteFallsToBody); }
// The engine's equality also compares a SmallInteger with a large integer of
// 32 bits: that case is its function's.
vlInt genPrimitiveEqual(void) { return genSmallIntegerComparison(JumpZero, PrimNeedsFunctionCall); }
vlInt genPrimitiveNotEqual(void) { return genSmallIntegerComparison(JumpNonZero, PrimNeedsFunctionCall); }

vlInt genPrimitiveAsFloat(void) {
  if (!processorHasSSE2()) return PrimNotGenerated;
  TstCqR(SmallIntegerTagBits, ReceiverResultReg);
  AbstractInstruction* fail = JumpZero();
  MoveRR(ReceiverResultReg, TempReg);
  ArithmeticShiftRightCqR(1, TempReg);
  ConvertRRd(TempReg, XMM0);
  addDependent(fail, genAnswerBoxedXMM0());
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

vlInt genPrimitiveFloatAdd(void) { return genDoubleArithmetic(addRdRd, false); }
vlInt genPrimitiveFloatSubtract(void) { return genDoubleArithmetic(subRdRd, false); }
vlInt genPrimitiveFloatMultiply(void) { return genDoubleArithmetic(mulRdRd, false); }
vlInt genPrimitiveFloatDivide(void) { return genDoubleArithmetic(divRdRd, true); }

vlInt genPrimitiveFloatLessThan(void) { return genDoubleComparison(gJumpFPGreater, true); }
vlInt genPrimitiveFloatGreaterThan(void) { return genDoubleComparison(gJumpFPGreater, false); }
vlInt genPrimitiveFloatLessOrEqual(void) { return genDoubleComparison(gJumpFPGreaterOrEqual, true); }
vlInt genPrimitiveFloatGreaterOrEqual(void) { return genDoubleComparison(gJumpFPGreaterOrEqual, false); }
vlInt genPrimitiveFloatEqual(void) { return genDoubleComparison(gJumpFPEqual, false); }
vlInt genPrimitiveFloatNotEqual(void) { return genDoubleComparison(gJumpFPNotEqual, false); }

// The engine refuses a negative receiver and a NaN (-0.0 passes).
vlInt genPrimitiveFloatSquareRoot(void) {
  if (!processorHasSSE2()) return PrimNotGenerated;
  AbstractInstruction* fail = genJumpReceiverNotBoxedFloat();
  MoveM64rRd(BaseHeaderSize, ReceiverResultReg, XMM0);
  XorRdRd(XMM1, XMM1);
  CmpRdRd(XMM1, XMM0);
  AbstractInstruction* nonNegative = gJumpFPGreaterOrEqual(nullptr);
  addDependent(fail, Jump());
  jmpTarget(nonNegative, SqrtRd(XMM0));
  addDependent(fail, genAnswerBoxedXMM0());
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

}  // extern "C"
