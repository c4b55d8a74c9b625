// Object-access primitives in machine code: indexed reads and writes, size,
// identity, class, identity hash, instantiation, and the conversions between
// SmallIntegers and Characters. Run at a method's entry with the receiver in
// ReceiverResultReg and the arguments in Arg0Reg and Arg1Reg; a failure falls
// through with them as they came.
//
// The element rule is the engine's (stObjectat, stSizeOf): byte objects
// count 4 x slots less format AND 7, 16-bit ones 2 x slots less format AND
// 3, 32-bit ones slots less format AND 1; pointer objects of formats 3 and 4
// skip their class's fixed fields; the bytes of a compiled method before its
// first bytecode are not elements. The cases left here (contexts, 64-bit
// elements, ephemerons, elements that need a large integer, receivers of
// another kind) fall to the engine's function, which the generators answer 0
// for, except where both fail on exactly the same operands.
#include "jit/compilation_state.h"
#include "jit/engine_services.h"
#include "jit/jexit.h"
#include "jit/send_linking.h"
#include "jit/object_representation.h"
#include "jit/primitive_generators.h"
#include "jit/simulation_stack.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/immediate_tags.h"

namespace {

AbstractInstruction* genJumpTempRegIsContext() {
  AndCqR(static_cast<vlInt>(ClassIndexMask), TempReg);
  CmpCqR(MethodContextClassIndex, TempReg);
  return JumpZero();
}

// TempReg := the fixed fields of the class with the index in SendNumArgsReg;
// ClassReg is kept (through the stack).
void genFixedFieldsOfClassIndexInSendNumArgsReg() {
  PushR(ClassReg);
  genGetClassObjectOfClassIndexintoscratchReg(SendNumArgsReg, ClassReg);
  MoveMwrR(BaseHeaderSize + 4 * ClassFormatIndex, ClassReg, TempReg);
  ArithmeticShiftRightCqR(1, TempReg);
  AndCqR(FixedFieldsOfClassFormatMask, TempReg);
  PopR(ClassReg);
}

// ClassReg := ClassReg x multiplier less the format (SendNumArgsReg) AND mask.
void genElementCountInClassReg(vlInt shift, vlInt mask) {
  if (shift > 0) LogicalShiftLeftCqR(shift, ClassReg);
  MoveRR(SendNumArgsReg, TempReg);
  AndCqR(mask, TempReg);
  SubRR(TempReg, ClassReg);
}

void genAnswerTaggedTempReg() {
  LogicalShiftLeftCqR(1, TempReg);
  AddCqR(1, TempReg);
  MoveRR(TempReg, ReceiverResultReg);
  RetN(0);
}

// SendNumArgsReg := the format, ClassReg := the slot count; TempReg holds
// header word 0.
void genLoadFormatAndSlots() {
  MoveMwrR(0, ReceiverResultReg, TempReg);
  MoveRR(TempReg, SendNumArgsReg);
  LogicalShiftRightCqR(24, SendNumArgsReg);
  AndCqR(31, SendNumArgsReg);
  genGetNumSlotsOfinto(ReceiverResultReg, ClassReg);
}


// ---- Instantiation.

// Taken unless the receiver has the shape the engine takes for a class (an
// object of a pointer format with a SmallInteger format word in slot 2).
// Leaves the untagged class format in ClassReg, the instance format in
// SendNumArgsReg and the class index in TempReg, and takes the jump for a
// class with no index yet (the function enters it in the class table).
AbstractInstruction* genJumpUnlessInstantiableClass() {
  AbstractInstruction* fail = genJumpImmediate(ReceiverResultReg);
  MoveMbrR(3, ReceiverResultReg, TempReg);
  AndCqR(31, TempReg);
  CmpCqR(EphemeronFormat, TempReg);
  addDependent(fail, JumpAbove());
  genGetNumSlotsOfinto(ReceiverResultReg, ClassReg);
  CmpCqR(ClassFormatIndex, ClassReg);
  addDependent(fail, JumpLessOrEqual());
  MoveMwrR(BaseHeaderSize + 4 * ClassFormatIndex, ReceiverResultReg, ClassReg);
  TstCqR(SmallIntegerTagBits, ClassReg);
  addDependent(fail, JumpZero());
  ArithmeticShiftRightCqR(1, ClassReg);
  MoveRR(ClassReg, SendNumArgsReg);
  LogicalShiftRightCqR(16, SendNumArgsReg);
  AndCqR(31, SendNumArgsReg);
  MoveMwrR(4, ReceiverResultReg, TempReg);
  AndCqR(static_cast<vlInt>(HashMask), TempReg);
  addDependent(fail, JumpZero());
  return fail;
}

// Allocates an object of the slots in Arg1Reg (below 255) with header word 0
// in SendNumArgsReg, its slots (and the padding word) filled with the value
// on top of the stack, which is popped on every path; answers it, or takes
// the answered jump (nothing allocated) when eden would reach the scavenge
// threshold. TempReg and ClassReg are clobbered.
AbstractInstruction* genAllocateAndAnswerFilledFromStack() {
  // Bytes: 8 + 4 x slots rounded up to even, at least 16.
  MoveRR(Arg1Reg, TempReg);
  AddCqR(1, TempReg);
  AndCqR(-2, TempReg);
  CmpCqR(0, TempReg);
  AbstractInstruction* notEmpty = JumpNonZero();
  MoveCqR(2, TempReg);
  jmpTarget(notEmpty, LogicalShiftLeftCqR(2, TempReg));
  AddCqR(BaseHeaderSize, TempReg);
  MoveAwR(static_cast<vlInt>(freeStartAddress()), ClassReg);
  AddRR(ClassReg, TempReg);
  CmpCwR(static_cast<vlInt>(getScavengeThreshold()), TempReg);
  AbstractInstruction* full = JumpAboveOrEqual();
  MoveRAw(TempReg, static_cast<vlInt>(freeStartAddress()));
  MoveRMwr(SendNumArgsReg, 0, ClassReg);
  MoveRR(Arg1Reg, SendNumArgsReg);
  LogicalShiftLeftCqR(24, SendNumArgsReg);
  MoveRMwr(SendNumArgsReg, 4, ClassReg);
  PopR(SendNumArgsReg);
  LoadEffectiveAddressMwrR(BaseHeaderSize, ClassReg, Arg1Reg);
  AbstractInstruction* loop = CmpRR(TempReg, Arg1Reg);
  AbstractInstruction* filled = JumpAboveOrEqual();
  MoveRMwr(SendNumArgsReg, 0, Arg1Reg);
  MoveRMwr(SendNumArgsReg, 4, Arg1Reg);
  AddCqR(8, Arg1Reg);
  Jump(loop);
  jmpTarget(filled, MoveRR(ClassReg, ReceiverResultReg));
  RetN(0);
  jmpTarget(full, PopR(SendNumArgsReg));
  return Jump();
}

enum class ElementValues { SmallIntegers, Characters };

// TempReg := the value the tagged TempReg stands for.
void genDecodeTempReg(ElementValues values) {
  if (values == ElementValues::SmallIntegers) ArithmeticShiftRightCqR(1, TempReg);
  else LogicalShiftRightCqR(2, TempReg);
}

// The stores into 8-, 16- and 32-bit elements that at:put: and string
// at:put: share, from the test for the byte formats on: SendNumArgsReg holds
// the format, ClassReg the slot count, Arg0Reg the 0-based index, Arg1Reg the
// tagged value, which must not lie above maxByte or maxShort (tagged) for the
// narrow elements; a SmallInteger stored into 32-bit elements must not be
// negative. A failure goes to restore, which retags the index, then to fail;
// the engine's function follows both.
vlInt genStoreIntoNonPointerElements(AbstractInstruction* restore, AbstractInstruction* fail, ElementValues values,
                                     vlInt maxByte, vlInt maxShort) {
  CmpCqR(FirstByteFormat, SendNumArgsReg);
  AbstractInstruction* notBytes = JumpLess();
  CmpCwR(maxByte, Arg1Reg);
  addDependent(restore, JumpAbove());
  genElementCountInClassReg(2, 7);
  CmpRR(ClassReg, Arg0Reg);
  addDependent(restore, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  genDecodeTempReg(values);
  MoveRR(Arg0Reg, ClassReg);
  AddRR(ReceiverResultReg, ClassReg);
  MoveRMbr(TempReg, BaseHeaderSize, ClassReg);
  AbstractInstruction* answerValue = MoveRR(Arg1Reg, ReceiverResultReg);
  RetN(0);

  jmpTarget(notBytes, CmpCqR(FirstShortFormat, SendNumArgsReg));
  AbstractInstruction* notShorts = JumpLess();
  CmpCwR(maxShort, Arg1Reg);
  addDependent(restore, JumpAbove());
  genElementCountInClassReg(1, 3);
  CmpRR(ClassReg, Arg0Reg);
  addDependent(restore, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  genDecodeTempReg(values);
  MoveRR(Arg0Reg, ClassReg);
  AddRR(ClassReg, ClassReg);
  AddRR(ReceiverResultReg, ClassReg);
  MoveRM16r(TempReg, BaseHeaderSize, ClassReg);
  Jump(answerValue);

  jmpTarget(notShorts, CmpCqR(FirstLongFormat, SendNumArgsReg));
  addDependent(restore, JumpLess());  // 5 to 9
  genElementCountInClassReg(0, 1);
  CmpRR(ClassReg, Arg0Reg);
  addDependent(restore, JumpAboveOrEqual());
  if (values == ElementValues::SmallIntegers) {
    CmpCqR(0, Arg1Reg);
    addDependent(restore, JumpLess());
  }
  MoveRR(Arg1Reg, TempReg);
  genDecodeTempReg(values);
  MoveRR(Arg0Reg, ClassReg);
  AddCqR(BaseHeaderSize / 4, ClassReg);
  MoveRXwrR(TempReg, ClassReg, ReceiverResultReg);
  Jump(answerValue);

  jmpTarget(restore, LogicalShiftLeftCqR(1, Arg0Reg));
  AddCqR(3, Arg0Reg);
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

}  // namespace

extern "C" {

// A class whose instances have only named pointer fields, fewer than 255.
vlInt genPrimitiveNew(void) {
  AbstractInstruction* fail = genJumpUnlessInstantiableClass();
  CmpCqR(NonIndexablePointerFormat, SendNumArgsReg);
  addDependent(fail, JumpAbove());
  AndCqR(FixedFieldsOfClassFormatMask, ClassReg);
  CmpCqR(OverflowSlotsMarker - 1, ClassReg);
  addDependent(fail, JumpAbove());
  MoveRR(ClassReg, Arg1Reg);
  LogicalShiftLeftCqR(24, SendNumArgsReg);
  AddRR(TempReg, SendNumArgsReg);
  genMoveConstantR(nilObject(), TempReg);
  PushR(TempReg);
  addDependent(fail, genAllocateAndAnswerFilledFromStack());
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// Arrays of up to 254 elements, 32-bit arrays of up to 254 and byte arrays
// of up to 1016; the class of Floats (whose new: takes 2 only) and every
// other format are the function's.
vlInt genPrimitiveNewWithArg(void) {
  AbstractInstruction* fail = genJumpUnlessInstantiableClass();
  addDependent(fail, genJumpNotSmallInteger(Arg0Reg));
  CmpCqR(0, Arg0Reg);
  addDependent(fail, JumpLess());
  CmpCqR(FloatClassIndex, TempReg);
  addDependent(fail, JumpZero());
  MoveRR(Arg0Reg, Arg1Reg);
  ArithmeticShiftRightCqR(1, Arg1Reg);
  CmpCqR(FirstByteFormat, SendNumArgsReg);
  AbstractInstruction* notBytes = JumpNonZero();
  CmpCqR(4 * (OverflowSlotsMarker - 1), Arg1Reg);
  addDependent(fail, JumpAbove());
  // Format 16 + the unused bytes of the last slot; slots = (n + 3) / 4.
  MoveCqR(4, ClassReg);
  SubRR(Arg1Reg, ClassReg);
  AndCqR(3, ClassReg);
  AddRR(ClassReg, SendNumArgsReg);
  AddCqR(3, Arg1Reg);
  LogicalShiftRightCqR(2, Arg1Reg);
  AbstractInstruction* zeroFilled = Label();
  LogicalShiftLeftCqR(24, SendNumArgsReg);
  AddRR(TempReg, SendNumArgsReg);
  MoveCqR(0, TempReg);
  PushR(TempReg);
  AbstractInstruction* allocate = Jump();
  jmpTarget(notBytes, CmpCqR(FirstLongFormat, SendNumArgsReg));
  AbstractInstruction* notWords = JumpNonZero();
  CmpCqR(OverflowSlotsMarker - 1, Arg1Reg);
  addDependent(fail, JumpAbove());
  Jump(zeroFilled);
  jmpTarget(notWords, CmpCqR(ArrayFormat, SendNumArgsReg));
  addDependent(fail, JumpNonZero());
  CmpCqR(OverflowSlotsMarker - 1, Arg1Reg);
  addDependent(fail, JumpAbove());
  LogicalShiftLeftCqR(24, SendNumArgsReg);
  AddRR(TempReg, SendNumArgsReg);
  genMoveConstantR(nilObject(), TempReg);
  PushR(TempReg);
  jmpTarget(allocate, Label());
  addDependent(fail, genAllocateAndAnswerFilledFromStack());
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}


vlInt genPrimitiveAt(void) {
  AbstractInstruction* fail = genJumpImmediate(ReceiverResultReg);
  addDependent(fail, genJumpNotSmallInteger(Arg0Reg));
  MoveRR(Arg0Reg, Arg1Reg);
  ArithmeticShiftRightCqR(1, Arg1Reg);
  SubCqR(1, Arg1Reg);
  genLoadFormatAndSlots();
  CmpCqR(FirstByteFormat, SendNumArgsReg);
  AbstractInstruction* notBytes = JumpLess();
  genElementCountInClassReg(2, 7);
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  CmpCqR(FirstCompiledMethodFormat, SendNumArgsReg);
  AbstractInstruction* plainBytes = JumpLess();
  // A compiled method's header and literals are no bytes to read here.
  genGetMethodHeaderOfintoscratch(ReceiverResultReg, TempReg);
  ArithmeticShiftRightCqR(1, TempReg);
  AndCqR(MethodHeaderLiteralCountMask, TempReg);
  LogicalShiftLeftCqR(2, TempReg);
  AddCqR(4, TempReg);
  CmpRR(TempReg, Arg1Reg);
  addDependent(fail, JumpBelow());
  jmpTarget(plainBytes, MoveRR(Arg1Reg, TempReg));
  AddRR(ReceiverResultReg, TempReg);
  MoveMbrR(BaseHeaderSize, TempReg, TempReg);
  genAnswerTaggedTempReg();

  jmpTarget(notBytes, CmpCqR(ArrayFormat, SendNumArgsReg));
  AbstractInstruction* notArray = JumpNonZero();
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveXwrRR(TempReg, ReceiverResultReg, ReceiverResultReg);
  RetN(0);

  jmpTarget(notArray, Label());
  addDependent(fail, JumpLess());  // formats 0 and 1 have no elements
  CmpCqR(WeakArrayFormat, SendNumArgsReg);
  AbstractInstruction* notPointers = JumpAbove();
  addDependent(fail, genJumpTempRegIsContext());
  MoveRR(TempReg, SendNumArgsReg);
  genFixedFieldsOfClassIndexInSendNumArgsReg();
  SubRR(TempReg, ClassReg);
  addDependent(fail, JumpLessOrEqual());
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  AddRR(Arg1Reg, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveXwrRR(TempReg, ReceiverResultReg, ReceiverResultReg);
  RetN(0);

  jmpTarget(notPointers, CmpCqR(FirstShortFormat, SendNumArgsReg));
  AbstractInstruction* notShorts = JumpLess();
  genElementCountInClassReg(1, 3);
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  AddRR(TempReg, TempReg);
  AddRR(ReceiverResultReg, TempReg);
  MoveM16rR(BaseHeaderSize, TempReg, TempReg);
  genAnswerTaggedTempReg();

  jmpTarget(notShorts, CmpCqR(FirstLongFormat, SendNumArgsReg));
  addDependent(fail, JumpLess());  // 5 to 9
  genElementCountInClassReg(0, 1);
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveXwrRR(TempReg, ReceiverResultReg, TempReg);
  CmpCwR(0x3FFFFFFF, TempReg);
  addDependent(fail, JumpAbove());  // a large integer: the function makes it
  genAnswerTaggedTempReg();
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

vlInt genPrimitiveAtPut(void) {
  AbstractInstruction* fail = genJumpImmediate(ReceiverResultReg);
  addDependent(fail, genJumpNotSmallInteger(Arg0Reg));
  // From here Arg0Reg holds the 0-based index; failures retag it.
  ArithmeticShiftRightCqR(1, Arg0Reg);
  SubCqR(1, Arg0Reg);
  genLoadFormatAndSlots();
  CmpCqR(WeakArrayFormat, SendNumArgsReg);
  AbstractInstruction* notPointers = JumpAbove();
  CmpCqR(ArrayFormat, SendNumArgsReg);
  AbstractInstruction* restore = JumpLess();
  AbstractInstruction* notArray = JumpNonZero();
  CmpRR(ClassReg, Arg0Reg);
  addDependent(restore, JumpAboveOrEqual());
  MoveRR(Arg0Reg, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveRXwrR(Arg1Reg, TempReg, ReceiverResultReg);
  AbstractInstruction* stored = Jump();

  jmpTarget(notArray, Label());
  addDependent(restore, genJumpTempRegIsContext());
  MoveRR(TempReg, SendNumArgsReg);
  genFixedFieldsOfClassIndexInSendNumArgsReg();
  SubRR(TempReg, ClassReg);
  addDependent(restore, JumpLessOrEqual());
  CmpRR(ClassReg, Arg0Reg);
  addDependent(restore, JumpAboveOrEqual());
  AddRR(Arg0Reg, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveRXwrR(Arg1Reg, TempReg, ReceiverResultReg);
  jmpTarget(stored, Label());
  genStoreCheckReceiverRegvalueRegscratchReginFrame(Arg1Reg, false);
  MoveRR(Arg1Reg, ReceiverResultReg);
  RetN(0);

  // Non-pointer elements take a SmallInteger in their range.
  jmpTarget(notPointers, TstCqR(SmallIntegerTagBits, Arg1Reg));
  addDependent(restore, JumpZero());
  CmpCqR(FirstCompiledMethodFormat, SendNumArgsReg);
  addDependent(restore, JumpGreaterOrEqual());
  return genStoreIntoNonPointerElements(restore, fail, ElementValues::SmallIntegers, 2 * 255 + 1, 2 * 65535 + 1);
}

vlInt genPrimitiveSize(void) {
  AbstractInstruction* fail = genJumpImmediate(ReceiverResultReg);
  genLoadFormatAndSlots();
  CmpCqR(FirstByteFormat, SendNumArgsReg);
  AbstractInstruction* notBytes = JumpLess();
  genElementCountInClassReg(2, 7);
  AbstractInstruction* answerCount = MoveRR(ClassReg, TempReg);
  genAnswerTaggedTempReg();
  jmpTarget(notBytes, CmpCqR(ArrayFormat, SendNumArgsReg));
  addDependent(fail, JumpLess());
  JumpZero(answerCount);
  CmpCqR(WeakArrayFormat, SendNumArgsReg);
  AbstractInstruction* notPointers = JumpAbove();
  addDependent(fail, genJumpTempRegIsContext());
  MoveRR(TempReg, SendNumArgsReg);
  genFixedFieldsOfClassIndexInSendNumArgsReg();
  SubRR(TempReg, ClassReg);
  addDependent(fail, JumpLess());
  Jump(answerCount);
  jmpTarget(notPointers, CmpCqR(FirstShortFormat, SendNumArgsReg));
  AbstractInstruction* notShorts = JumpLess();
  genElementCountInClassReg(1, 3);
  Jump(answerCount);
  jmpTarget(notShorts, CmpCqR(FirstLongFormat, SendNumArgsReg));
  addDependent(fail, JumpLess());
  genElementCountInClassReg(0, 1);
  Jump(answerCount);
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// The engine's == fails for a forwarder, which its function is left to
// refuse; ~~ follows forwarders and never fails.
static vlInt genIdentity(bool notFlag) {
  AbstractInstruction* compare = CmpRR(Arg0Reg, ReceiverResultReg);
  AbstractInstruction* differ = JumpNonZero();
  genMoveConstantR(notFlag ? falseObject() : trueObject(), ReceiverResultReg);
  RetN(0);
  jmpTarget(differ, Label());
  AbstractInstruction* fail = nullptr;
  if (notFlag) {
    genEnsureOopInRegNotForwardedscratchRegjumpBackTo(Arg0Reg, compare);
  } else {
    AbstractInstruction* immediate = genJumpImmediate(Arg0Reg);
    MoveMwrR(0, Arg0Reg, TempReg);
    AndCqR(static_cast<vlInt>(ClassIndexMask & ~static_cast<uvlInt>(ForwarderClassIndex)), TempReg);
    fail = JumpZero();
    jmpTarget(immediate, Label());
  }
  genMoveConstantR(notFlag ? trueObject() : falseObject(), ReceiverResultReg);
  RetN(0);
  if (fail == nullptr) return PrimCompleteNeverFails;
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

vlInt genPrimitiveIdentical(void) { return genIdentity(false); }
vlInt genPrimitiveNotIdentical(void) { return genIdentity(true); }

// The receiver's class; the form with an argument (whose forwarders the
// engine refuses) is the function's.
vlInt genPrimitiveClass(void) {
  if (cs->methodOrBlockNumArgs != 0) return PrimNotGenerated;
  genGetClassObjectOfintoscratchReginstRegIsReceiver(ReceiverResultReg, ClassReg, true);
  MoveRR(ClassReg, ReceiverResultReg);
  RetN(0);
  return PrimCompleteNeverFails;
}

// An object's hash once it has one; the function assigns a first one and
// refuses immediates.
vlInt genPrimitiveIdentityHash(void) {
  AbstractInstruction* fail = genJumpImmediate(ReceiverResultReg);
  MoveMwrR(4, ReceiverResultReg, TempReg);
  AndCqR(static_cast<vlInt>(HashMask), TempReg);
  addDependent(fail, JumpZero());
  genAnswerTaggedTempReg();
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// A non-negative SmallInteger (the receiver, or the argument of the form
// with one) becomes the Character of that code.
vlInt genPrimitiveAsCharacter(void) {
  if (cs->methodOrBlockNumArgs > 1) return PrimNotGenerated;
  vlInt reg = cs->methodOrBlockNumArgs == 0 ? ReceiverResultReg : Arg0Reg;
  TstCqR(SmallIntegerTagBits, reg);
  AbstractInstruction* fail = JumpZero();
  CmpCqR(0, reg);
  addDependent(fail, JumpLess());
  MoveRR(reg, TempReg);
  LogicalShiftLeftCqR(1, TempReg);
  MoveRR(TempReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

vlInt genPrimitiveImmediateAsInteger(void) {
  TstCqR(SmallIntegerTagBits, ReceiverResultReg);
  AbstractInstruction* integer = JumpNonZero();
  MoveRR(ReceiverResultReg, TempReg);
  AndCqR(ImmediateTagMask, TempReg);
  CmpCqR(2, TempReg);
  AbstractInstruction* fail = JumpNonZero();
  LogicalShiftRightCqR(1, ReceiverResultReg);
  jmpTarget(integer, RetN(0));
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

// The element as a Character, as the engine's string at: answers it: the
// 8-, 16- and 32-bit elements of non-method objects (codes below 2^29) and
// the Characters and small SmallIntegers an Array holds; the rest (pointer
// objects with fixed fields, contexts, larger codes, a compiled method's
// bytes) is the function's.
vlInt genPrimitiveStringAt(void) {
  AbstractInstruction* fail = genJumpImmediate(ReceiverResultReg);
  addDependent(fail, genJumpNotSmallInteger(Arg0Reg));
  MoveRR(Arg0Reg, Arg1Reg);
  ArithmeticShiftRightCqR(1, Arg1Reg);
  SubCqR(1, Arg1Reg);
  genLoadFormatAndSlots();
  CmpCqR(FirstCompiledMethodFormat, SendNumArgsReg);
  addDependent(fail, JumpGreaterOrEqual());
  CmpCqR(FirstByteFormat, SendNumArgsReg);
  AbstractInstruction* notBytes = JumpLess();
  genElementCountInClassReg(2, 7);
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  AddRR(ReceiverResultReg, TempReg);
  MoveMbrR(BaseHeaderSize, TempReg, TempReg);
  AbstractInstruction* answerCode = LogicalShiftLeftCqR(2, TempReg);
  OrCqR(2, TempReg);
  MoveRR(TempReg, ReceiverResultReg);
  RetN(0);

  jmpTarget(notBytes, CmpCqR(ArrayFormat, SendNumArgsReg));
  AbstractInstruction* notArray = JumpNonZero();
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveXwrRR(TempReg, ReceiverResultReg, TempReg);
  MoveRR(TempReg, ClassReg);
  AndCqR(ImmediateTagMask, ClassReg);
  CmpCqR(2, ClassReg);
  AbstractInstruction* notCharacter = JumpNonZero();
  MoveRR(TempReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(notCharacter, TstCqR(SmallIntegerTagBits, TempReg));
  addDependent(fail, JumpZero());
  CmpCwR(0x3FFFFFFF, TempReg);
  addDependent(fail, JumpAbove());
  ArithmeticShiftRightCqR(1, TempReg);
  Jump(answerCode);

  jmpTarget(notArray, CmpCqR(FirstShortFormat, SendNumArgsReg));
  AbstractInstruction* notShorts = JumpLess();
  genElementCountInClassReg(1, 3);
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  AddRR(TempReg, TempReg);
  AddRR(ReceiverResultReg, TempReg);
  MoveM16rR(BaseHeaderSize, TempReg, TempReg);
  Jump(answerCode);

  jmpTarget(notShorts, CmpCqR(FirstLongFormat, SendNumArgsReg));
  addDependent(fail, JumpLess());
  genElementCountInClassReg(0, 1);
  CmpRR(ClassReg, Arg1Reg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRR(Arg1Reg, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveXwrRR(TempReg, ReceiverResultReg, TempReg);
  CmpCwR(0x1FFFFFFF, TempReg);
  addDependent(fail, JumpAbove());
  Jump(answerCode);
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// A Character's code into the 8-, 16- or 32-bit element of a non-method
// object; pointer objects (which get the code as a SmallInteger) and codes
// too large for the element are the function's.
vlInt genPrimitiveStringAtPut(void) {
  AbstractInstruction* fail = genJumpImmediate(ReceiverResultReg);
  addDependent(fail, genJumpNotSmallInteger(Arg0Reg));
  MoveRR(Arg1Reg, TempReg);
  AndCqR(ImmediateTagMask, TempReg);
  CmpCqR(2, TempReg);
  addDependent(fail, JumpNonZero());
  // From here Arg0Reg holds the 0-based index; failures retag it.
  ArithmeticShiftRightCqR(1, Arg0Reg);
  SubCqR(1, Arg0Reg);
  genLoadFormatAndSlots();
  CmpCqR(FirstCompiledMethodFormat, SendNumArgsReg);
  AbstractInstruction* restore = JumpGreaterOrEqual();
  return genStoreIntoNonPointerElements(restore, fail, ElementValues::Characters,
                                        static_cast<vlInt>(characterObjectOf(255)),
                                        static_cast<vlInt>(characterObjectOf(65535)));
}

// A compiled method's header (index 1) and literals (2 to the literal count
// + 1); both fail on exactly the same operands.
vlInt genPrimitiveObjectAt(void) {
  AbstractInstruction* fail = genJumpNotSmallInteger(Arg0Reg);
  addDependent(fail, genJumpImmediate(ReceiverResultReg));
  MoveMbrR(3, ReceiverResultReg, TempReg);
  AndCqR(31, TempReg);
  CmpCqR(FirstCompiledMethodFormat, TempReg);
  addDependent(fail, JumpLess());
  genGetMethodHeaderOfintoscratch(ReceiverResultReg, Arg1Reg);
  CmpCqR(integerObjectOf(1), Arg0Reg);
  AbstractInstruction* notHeader = JumpNonZero();
  MoveRR(Arg1Reg, ReceiverResultReg);
  RetN(0);
  jmpTarget(notHeader, MoveRR(Arg1Reg, TempReg));
  ArithmeticShiftRightCqR(1, TempReg);
  AndCqR(MethodHeaderLiteralCountMask, TempReg);
  MoveRR(Arg0Reg, ClassReg);
  ArithmeticShiftRightCqR(1, ClassReg);
  SubCqR(2, ClassReg);
  CmpRR(TempReg, ClassReg);
  addDependent(fail, JumpAboveOrEqual());
  // Literal i - 1 is slot i - 1, after the header word: word i + 1.
  AddCqR(3, ClassReg);
  MoveXwrRR(ClassReg, ReceiverResultReg, ReceiverResultReg);
  RetN(0);
  jmpTarget(fail, Label());
  return PrimCompleteFallsToBody;
}

// perform: and its with: forms, when the engine's method cache holds the
// method the selector names for the receiver's class and that method has
// machine code of one argument fewer: the selector is dropped from the
// arguments and the method entered as a send enters it. Anything else (a
// miss, an interpreted method, another argument count) is the function's.
vlInt genPrimitivePerform(void) {
  const vlInt n = cs->methodOrBlockNumArgs;
  if (n < 1 || n > 15) return PrimNotGenerated;
  if (n > 2) MoveMwrR(4 * n, SPReg, Arg0Reg);
  // The receiver's tag as the method cache files it (1 for a SmallInteger,
  // 2 for a Character, else the class index).
  MoveRR(ReceiverResultReg, SendNumArgsReg);
  AndCqR(ImmediateTagMask, SendNumArgsReg);
  AbstractInstruction* immediate = JumpNonZero();
  MoveMwrR(0, ReceiverResultReg, SendNumArgsReg);
  AndCqR(static_cast<vlInt>(ClassIndexMask), SendNumArgsReg);
  AbstractInstruction* tagged = Jump();
  jmpTarget(immediate, CmpCqR(2, SendNumArgsReg));
  AbstractInstruction* character = JumpZero();
  MoveCqR(1, SendNumArgsReg);
  jmpTarget(character, jmpTarget(tagged, Label()));
  AbstractInstruction* hits[3];
  AbstractInstruction* fail = nullptr;
  for (vlInt shift = 0; shift < 3; shift++) {
    AbstractInstruction* miss = compilePerformMethodCacheProbeForwithShiftbaseRegOrNone(shift);
    hits[shift] = JumpZero();
    AbstractInstruction* next = Label();
    jmpTarget(miss, next);
    if (shift == 2) fail = Jump();
  }
  AbstractInstruction* hit = MoveMwrR(static_cast<vlInt>(methodCacheAddress()) + 12, ClassReg, SendNumArgsReg);
  for (AbstractInstruction* h : hits) jmpTarget(h, hit);
  // What a lookup found may be any object (run:with:in: takes others).
  addDependent(fail, genJumpImmediate(SendNumArgsReg));
  MoveMbrR(3, SendNumArgsReg, TempReg);
  AndCqR(31, TempReg);
  CmpCqR(FirstCompiledMethodFormat, TempReg);
  addDependent(fail, JumpLess());
  MoveMwrR(BaseHeaderSize, SendNumArgsReg, ClassReg);
  TstCqR(SmallIntegerTagBits, ClassReg);
  addDependent(fail, JumpNonZero());  // no machine code
  MoveMbrR(static_cast<vlInt>(offsetof(JexMethod, numArgs)), ClassReg, TempReg);
  CmpCqR(n - 1, TempReg);
  addDependent(fail, JumpNonZero());
  AddCqR(jmNoCheckEntryOffset, ClassReg);
  if (n == 2) {
    MoveRR(Arg1Reg, Arg0Reg);
  } else if (n == 3) {
    MoveMwrR(0, SPReg, TempReg);
    MoveMwrR(4, SPReg, Arg1Reg);
    MoveMwrR(8, SPReg, Arg0Reg);
    AddCqR(16, SPReg);
    MoveRMwr(TempReg, 0, SPReg);
  } else if (n > 3) {
    // Arguments 2 to n move up over the selector, the highest first; the
    // return address goes on top of them.
    for (vlInt k = n - 1; k >= 1; k--) {
      MoveMwrR(4 * k, SPReg, TempReg);
      MoveRMwr(TempReg, 4 * (k + 1), SPReg);
    }
    PopR(TempReg);
    MoveRMwr(TempReg, 0, SPReg);
  }
  JumpR(ClassReg);
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// A copy of an object of 1 to 254 slots with a fresh header (class index,
// format and slot count kept; no hash, no flags), as the engine's clone
// makes it; an immediate is its own copy. Contexts, ephemerons, compiled
// methods and the rest are the function's.
vlInt genPrimitiveShallowCopy(void) {
  TstCqR(ImmediateTagMask, ReceiverResultReg);
  AbstractInstruction* immediate = JumpNonZero();
  MoveMwrR(0, ReceiverResultReg, TempReg);
  MoveRR(TempReg, SendNumArgsReg);
  LogicalShiftRightCqR(24, SendNumArgsReg);
  AndCqR(31, SendNumArgsReg);
  CmpCqR(EphemeronFormat, SendNumArgsReg);
  AbstractInstruction* fail = JumpZero();
  CmpCqR(FirstCompiledMethodFormat, SendNumArgsReg);
  addDependent(fail, JumpGreaterOrEqual());
  addDependent(fail, genJumpTempRegIsContext());
  MoveMbrR(7, ReceiverResultReg, ClassReg);
  CmpCqR(0, ClassReg);
  addDependent(fail, JumpZero());
  CmpCqR(OverflowSlotsMarker, ClassReg);
  addDependent(fail, JumpZero());
  MoveRR(ClassReg, TempReg);
  AddCqR(1, TempReg);
  AndCqR(-2, TempReg);
  LogicalShiftLeftCqR(2, TempReg);
  AddCqR(BaseHeaderSize, TempReg);
  MoveAwR(static_cast<vlInt>(freeStartAddress()), Arg0Reg);
  AddRR(Arg0Reg, TempReg);
  CmpCwR(static_cast<vlInt>(getScavengeThreshold()), TempReg);
  addDependent(fail, JumpAboveOrEqual());
  MoveRAw(TempReg, static_cast<vlInt>(freeStartAddress()));
  MoveMwrR(0, ReceiverResultReg, SendNumArgsReg);
  AndCwR(static_cast<vlInt>((31u << 24) | ClassIndexMask), SendNumArgsReg);
  MoveRMwr(SendNumArgsReg, 0, Arg0Reg);
  LogicalShiftLeftCqR(24, ClassReg);
  MoveRMwr(ClassReg, 4, Arg0Reg);
  // The body, padding included, two words at a time.
  LoadEffectiveAddressMwrR(BaseHeaderSize, Arg0Reg, ClassReg);
  LoadEffectiveAddressMwrR(BaseHeaderSize, ReceiverResultReg, Arg1Reg);
  AbstractInstruction* loop = CmpRR(TempReg, ClassReg);
  AbstractInstruction* copied = JumpAboveOrEqual();
  MoveMwrR(0, Arg1Reg, SendNumArgsReg);
  MoveRMwr(SendNumArgsReg, 0, ClassReg);
  MoveMwrR(4, Arg1Reg, SendNumArgsReg);
  MoveRMwr(SendNumArgsReg, 4, ClassReg);
  AddCqR(8, ClassReg);
  AddCqR(8, Arg1Reg);
  Jump(loop);
  jmpTarget(copied, MoveRR(Arg0Reg, ReceiverResultReg));
  jmpTarget(immediate, RetN(0));
  jmpTarget(fail, Label());
  return PrimNeedsFunctionCall;
}

// Left to the engine's functions.
vlInt genPrimitiveNewMethod(void) { return PrimNotGenerated; }

}  // extern "C"
