// Machine code for the object format: tag tests, slot counts, class fetches
// and inline-cache tags, forwarder following, the write barrier and eden
// allocation, written once here for every generator of the JIT.
#include "jit/object_representation.h"

#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/jexit.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/immediate_tags.h"

namespace {

// Class indices 0 (a free chunk) and 8 (a forwarder) are the only ones with
// all these bits clear.
constexpr vlInt NotForwardedMask = static_cast<vlInt>(ClassIndexMask & ~static_cast<uvlInt>(ForwarderClassIndex));

inline vlInt addressOf(uvlIntptr_t address) { return static_cast<vlInt>(address); }

// A call of a generated routine, which the map must know to relocate.
AbstractInstruction* callRoutine(uvlIntptr_t routine) {
  AbstractInstruction* call = Call(routine);
  call->annotation = IsRelativeCall;
  return call;
}

// Writes the two header words of a fresh object at ReceiverResultReg through
// TempReg, low word first.
void genStoreHeader(uvlLong header, vlInt objReg) {
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header)), TempReg);
  MoveRMwr(TempReg, 0, objReg);
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header >> 32)), TempReg);
  MoveRMwr(TempReg, 4, objReg);
}

}  // namespace

extern "C" {

AbstractInstruction* genJumpImmediate(vlInt reg) {
  TstCqR(ImmediateTagMask, reg);
  return JumpNonZero();
}

AbstractInstruction* genJumpNotSmallInteger(vlInt reg) {
  TstCqR(SmallIntegerTagBits, reg);
  return JumpZero();
}

AbstractInstruction* genJumpSmallInteger(vlInt reg) {
  TstCqR(SmallIntegerTagBits, reg);
  return JumpNonZero();
}

AbstractInstruction* genMoveTrueR(vlInt reg) { return genMoveConstantR(trueObject(), reg); }

void genGetNumSlotsOfinto(vlInt objReg, vlInt dest) {
  MoveMbrR(7, objReg, dest);
  CmpCqR(OverflowSlotsMarker, dest);
  AbstractInstruction* small = JumpLess();
  MoveMwrR(-OverflowWordSize, objReg, dest);
  jmpTarget(small, Label());
}

void genGetMethodHeaderOfintoscratch(vlInt methodReg, vlInt dest) {
  MoveMwrR(BaseHeaderSize, methodReg, dest);
  TstCqR(SmallIntegerTagBits, dest);
  AbstractInstruction* isHeader = JumpNonZero();
  MoveMwrR(static_cast<vlInt>(offsetof(JexMethod, methodHeader)), dest, dest);
  jmpTarget(isHeader, Label());
}

// The table's root never moves, so its address is a plain constant.
vlInt genGetClassObjectOfClassIndexintoscratchReg(vlInt indexReg, vlInt dest) {
  MoveRR(indexReg, TempReg);
  LogicalShiftRightCqR(ClassTableMajorIndexShift, TempReg);
  LogicalShiftLeftCqR(2, TempReg);
  MoveMwrR(classTableRootObj() + BaseHeaderSize, TempReg, dest);
  MoveRR(indexReg, TempReg);
  AndCqR(ClassTableMinorIndexMask, TempReg);
  AddCqR(BaseHeaderSize / 4, TempReg);
  MoveXwrRR(TempReg, dest, dest);
  return 0;
}

// An immediate's tag (1, 2 or 3) is its class index in page 0.
vlInt genGetClassObjectOfintoscratchReginstRegIsReceiver(vlInt instReg, vlInt dest, bool isReceiver) {
  AbstractInstruction* loop = Label();
  MoveRR(instReg, TempReg);
  AndCqR(ImmediateTagMask, TempReg);
  AbstractInstruction* immediate = JumpNonZero();
  MoveMwrR(0, instReg, TempReg);
  AndCqR(static_cast<vlInt>(ClassIndexMask), TempReg);
  if (!isReceiver) {
    CmpCqR(ForwarderClassIndex, TempReg);
    AbstractInstruction* notForwarded = JumpNonZero();
    MoveMwrR(BaseHeaderSize, instReg, instReg);
    Jump(loop);
    jmpTarget(notForwarded, Label());
  }
  jmpTarget(immediate, MoveRR(TempReg, dest));
  PushR(instReg);
  genGetClassObjectOfClassIndexintoscratchReg(dest, instReg);
  MoveRR(instReg, dest);
  PopR(instReg);
  return 0;
}

AbstractInstruction* genGetInlineCacheClassTagFromintoforEntry(vlInt source, vlInt dest) {
  AbstractInstruction* first = MoveRR(source, dest);
  AndCqR(ImmediateTagMask, dest);
  AbstractInstruction* immediate = JumpNonZero();
  MoveMwrR(0, source, dest);
  AndCqR(static_cast<vlInt>(ClassIndexMask), dest);
  AbstractInstruction* done = Jump();
  jmpTarget(immediate, AndCqR(SmallIntegerTagBits, dest));
  jmpTarget(done, Label());
  return first;
}

void genEnsureObjInRegNotForwardedscratchReg(vlInt reg, vlInt scratch) {
  AbstractInstruction* loop = Label();
  MoveMwrR(0, reg, scratch);
  AndCqR(NotForwardedMask, scratch);
  AbstractInstruction* done = JumpNonZero();
  MoveMwrR(BaseHeaderSize, reg, reg);
  Jump(loop);
  jmpTarget(done, Label());
}

void genEnsureOopInRegNotForwardedscratchRegjumpBackTo(vlInt reg, AbstractInstruction* label) {
  AbstractInstruction* immediate = genJumpImmediate(reg);
  MoveMwrR(0, reg, TempReg);
  AndCqR(NotForwardedMask, TempReg);
  AbstractInstruction* notForwarded = JumpNonZero();
  MoveMwrR(BaseHeaderSize, reg, reg);
  Jump(label);
  AbstractInstruction* done = Label();
  jmpTarget(immediate, done);
  jmpTarget(notForwarded, done);
}

void genEnsureOopInRegNotForwardedscratchRegupdatingSlotin(vlInt index) {
  AbstractInstruction* loop = Label();
  AbstractInstruction* immediate = genJumpImmediate(Arg0Reg);
  MoveMwrR(0, Arg0Reg, TempReg);
  AndCqR(NotForwardedMask, TempReg);
  AbstractInstruction* notForwarded = JumpNonZero();
  MoveMwrR(BaseHeaderSize, Arg0Reg, Arg0Reg);
  MoveRMwr(Arg0Reg, BaseHeaderSize + 4 * index, ReceiverResultReg);
  callRoutine(jeStoreCheckContextReceiverTrampoline);
  Jump(loop);
  AbstractInstruction* done = Label();
  jmpTarget(immediate, done);
  jmpTarget(notForwarded, done);
}

// Cheapest test first: an immediate value, a young object, an old value, an
// object already remembered. New space lies wholly below old space and does
// not move, so its end is a constant of the code.
void genStoreCheckReceiverRegvalueRegscratchReginFrame(vlInt valueReg, bool) {
  AbstractInstruction* immediate = genJumpImmediate(valueReg);
  MoveCwR(newSpaceLimit, TempReg);
  CmpRR(TempReg, ReceiverResultReg);
  AbstractInstruction* objectYoung = JumpBelow();
  CmpRR(TempReg, valueReg);
  AbstractInstruction* valueOld = JumpAboveOrEqual();
  MoveMbrR(3, ReceiverResultReg, TempReg);
  TstCqR(static_cast<vlInt>(RememberedBit >> 24), TempReg);
  AbstractInstruction* remembered = JumpNonZero();
  callRoutine(jeStoreCheckTrampoline);
  AbstractInstruction* done = Label();
  jmpTarget(immediate, done);
  jmpTarget(objectYoung, done);
  jmpTarget(valueOld, done);
  jmpTarget(remembered, done);
}

// Eden keeps a reserve beyond the threshold, so the object is made first
// and the scavenge only scheduled.
vlInt genNewArrayOfSizeinitialized(vlInt count, bool initialize) {
  MoveAwR(addressOf(freeStartAddress()), ReceiverResultReg);
  genStoreHeader(headerForSlotsformatclassIndex(count, ArrayFormat, ArrayClassIndex), ReceiverResultReg);
  if (count > 0 && initialize) {
    genMoveConstantR(nilObject(), TempReg);
    for (vlInt i = 0; i < count; i++) MoveRMwr(TempReg, BaseHeaderSize + 4 * i, ReceiverResultReg);
  }
  LoadEffectiveAddressMwrR(smallObjectBytesForSlots(count), ReceiverResultReg, TempReg);
  MoveRAw(TempReg, addressOf(freeStartAddress()));
  CmpCwR(static_cast<vlInt>(getScavengeThreshold()), TempReg);
  AbstractInstruction* below = JumpBelow();
  callRoutine(jeScheduleScavengeTrampoline);
  jmpTarget(below, Label());
  return 0;
}

AbstractInstruction* genAllocFloatValueintoscratchRegscratchReg(void) {
  MoveAwR(addressOf(freeStartAddress()), SendNumArgsReg);
  LoadEffectiveAddressMwrR(BaseHeaderSize + 8, SendNumArgsReg, ClassReg);
  CmpCwR(static_cast<vlInt>(getScavengeThreshold()), ClassReg);
  AbstractInstruction* full = JumpAboveOrEqual();
  MoveRAw(ClassReg, addressOf(freeStartAddress()));
  uvlLong header = headerForSlotsformatclassIndex(2, FirstLongFormat, FloatClassIndex);
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header)), ClassReg);
  MoveRMwr(ClassReg, 0, SendNumArgsReg);
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header >> 32)), ClassReg);
  MoveRMwr(ClassReg, 4, SendNumArgsReg);
  MoveRdM64r(XMM0, BaseHeaderSize, SendNumArgsReg);
  return full;
}

void maybeCompileAllocFillerCheck(void) {
  if (!checkAllocFiller) return;
  MoveAwR(addressOf(freeStartAddress()), ClassReg);
  MoveMwrR(0, ClassReg, TempReg);
  CmpRR(ClassReg, TempReg);
  AbstractInstruction* intact = JumpZero();
  MoveCqR(17, TempReg);
  MoveRAw(TempReg, addressOf(primFailCodeAddress()));
  jmpTarget(intact, Label());
}

}  // extern "C"
