// The generators of the bytecodes that create objects: the active context
// (thisContext), block closures of both sets, full closures, and new Arrays.
// Closures and Arrays are allocated in line in eden; passing the scavenge
// threshold only schedules a scavenge, so nothing moves while one is filled.
#include "jit/block_compilation.h"
#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/object_representation.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "platform/host/messages.h"
#include "vm/exec/method_header.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

constexpr vlInt slotOffset(vlInt index) { return BaseHeaderSize + 4 * index; }

AbstractInstruction* callRoutineAnnotated(uvlIntptr_t routine) {
  AbstractInstruction* call = Call(routine);
  call->annotation = IsRelativeCall;
  return call;
}

// Every value of the simulation stack goes to the machine stack and no
// register holds anything the code still needs: the allocation and the
// routines use TempReg, ClassReg, ReceiverResultReg and SendNumArgsReg.
void commonStart() {
  ssFlushTo(cs->simStackPtr);
  cs->optStatus.receiverIsLive = 0;
}

// The active context into ReceiverResultReg (married to this frame).
void genActiveContextCall() {
  static uvlIntptr_t* const routines[2][3] = {
      {&jeSmallActiveContextInMethodTrampoline, &jeSmallActiveContextInBlockTrampoline,
       &jeSmallActiveContextInFullBlockTrampoline},
      {&jeLargeActiveContextInMethodTrampoline, &jeLargeActiveContextInBlockTrampoline,
       &jeLargeActiveContextInFullBlockTrampoline}};
  if (cs->inBlock < 0 || cs->inBlock > 2) vlError("Case not found and no otherwise clause");
  MoveCqR(cs->methodOrBlockNumArgs, SendNumArgsReg);
  callRoutineAnnotated(*routines[methodNeedsLargeContext(cs->methodObj) ? 1 : 0][cs->inBlock]);
}

// A fresh object of slots slots in ReceiverResultReg, its header written and
// its body not; TempReg is clobbered.
void genAllocateSlots(vlInt slots, vlInt format, vlInt classIndex) {
  const vlInt freeStart = static_cast<vlInt>(freeStartAddress());
  const uvlLong header = headerForSlotsformatclassIndex(slots, format, classIndex);
  MoveAwR(freeStart, ReceiverResultReg);
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header)), TempReg);
  MoveRMwr(TempReg, 0, ReceiverResultReg);
  MoveCwR(static_cast<vlInt>(static_cast<uvlInt>(header >> 32)), TempReg);
  MoveRMwr(TempReg, 4, ReceiverResultReg);
  LoadEffectiveAddressMwrR(smallObjectBytesForSlots(slots), ReceiverResultReg, TempReg);
  MoveRAw(TempReg, freeStart);
  CmpCwR(static_cast<vlInt>(getScavengeThreshold()), TempReg);
  AbstractInstruction* below = JumpBelow();
  callRoutineAnnotated(jeScheduleScavengeTrampoline);
  jmpTarget(below, Label());
}

// Pops the top entry into the object in ReceiverResultReg at offset.
void popTopInto(vlInt offset) {
  const SimStackEntry* top = ssTop();
  vlInt reg = top->kind == SimKind::Register && !top->spilled && top->reg != ReceiverResultReg ? top->reg : TempReg;
  popToReg(top, reg);
  ssPop(1);
  MoveRMwr(reg, offset, ReceiverResultReg);
}

vlInt genPushActiveContext() {
  commonStart();
  genActiveContextCall();
  ssPushRegister(ReceiverResultReg);
  return 0;
}

// A block closure whose body follows this bytecode (numBytes long).
vlInt genBlockClosure(vlInt numArgs, vlInt numCopied, vlInt span, vlInt numBytes) {
  vlInt startPC = cs->bytecodePC + numBytes;
  if (addBlockStartAtnumArgsnumCopiedspan(startPC, numArgs, numCopied, span) == nullptr) return MethodTooBig;
  if (numCopied > cs->simStackPtr - cs->methodOrBlockNumTemps + 1) return UnknownBytecodeResult;
  commonStart();
  // genNoPopCreateClosure: outer context, start pc (1-based) and argument count.
  genActiveContextCall();
  MoveRR(ReceiverResultReg, ClassReg);
  genAllocateSlots(ClosureFirstCopiedValueIndex + numCopied, IndexablePointerFormat, BlockClosureClassIndex);
  MoveRMwr(ClassReg, slotOffset(ClosureOuterContextIndex), ReceiverResultReg);
  MoveCqR(integerObjectOf(startPC + 1), TempReg);
  MoveRMwr(TempReg, slotOffset(ClosureStartPCIndex), ReceiverResultReg);
  MoveCqR(integerObjectOf(numArgs), TempReg);
  MoveRMwr(TempReg, slotOffset(ClosureNumArgsIndex), ReceiverResultReg);
  // The top of the stack is the last copied value. The closure is new: no
  // store check.
  for (vlInt j = numCopied - 1; j >= 0; j--) popTopInto(slotOffset(ClosureFirstCopiedValueIndex + j));
  ssPushRegister(ReceiverResultReg);
  return 0;
}

const BytecodeDescriptor* descriptorOfBytecodeAt(vlInt pc) {
  if (pc > cs->endPC) return nullptr;
  return &generatorTable[static_cast<size_t>(fetchByteofObject(pc, cs->methodObj) + cs->bytecodeSetOffset)];
}

// A one-element temp vector made and stored into temporary t, then its
// element set from a literal, a quick constant or a temporary: the four
// bytecodes compile as one, the vector allocated without its nil and its
// element written without a store check. Answers false, having emitted
// nothing, when the bytecodes after this one are not that sequence or a jump
// lands among them.
bool genTempVectorPattern() {
  const vlInt pc1 = cs->bytecodePC + 2;
  const BytecodeDescriptor* n1 = descriptorOfBytecodeAt(pc1);
  if (n1 == nullptr) return false;
  vlInt t;
  if (n1->generator == genStoreAndPopTemporaryVariableBytecode) t = fetchByteofObject(pc1, cs->methodObj) & 7;
  else if (n1->generator == genLongStoreAndPopTemporaryVariableBytecode) t = fetchByteofObject(pc1 + 1, cs->methodObj);
  else return false;
  const vlInt pc2 = pc1 + n1->numBytes;
  const BytecodeDescriptor* n2 = descriptorOfBytecodeAt(pc2);
  if (n2 == nullptr || (n2->generator != genPushLiteralConstantBytecode &&
                        n2->generator != genPushQuickIntegerConstantBytecode &&
                        n2->generator != genPushTemporaryVariableBytecode))
    return false;
  const vlInt pc3 = pc2 + n2->numBytes;
  const BytecodeDescriptor* n3 = descriptorOfBytecodeAt(pc3);
  if (n3 == nullptr || n3->generator != genStoreAndPopRemoteTempLongBytecode || pc3 + 2 > cs->endPC ||
      fetchByteofObject(pc3 + 2, cs->methodObj) != t || fetchByteofObject(pc3 + 1, cs->methodObj) != 0)
    return false;
  for (vlInt pc : {pc1, pc2, pc3})
    if (cs->fixups[pc - cs->initialPC].targetInstruction != 0) return false;
  genNewArrayOfSizeinitialized(1, false);
  if (evaluateat(n2, pc2) != 0) return false;
  popTopInto(slotOffset(0));
  ssPushRegister(ReceiverResultReg);
  if (evaluateat(n1, pc1) != 0) return false;
  // The driver goes on after the third bytecode.
  cs->bytecodePC = pc3 + n3->numBytes - 2;
  return true;
}

}  // namespace

extern "C" {

vlInt genPushActiveContextBytecode(void) { return genPushActiveContext(); }

vlInt genExtPushPseudoVariable(void) {
  vlInt which = cs->extB;
  cs->extB = 0;
  if (which != 0) return UnknownBytecodeResult;
  return genPushActiveContext();
}

vlInt genPushClosureCopyCopiedValuesBytecode(void) {
  return genBlockClosure(cs->byte1 & 15, cs->byte1 >> 4, cs->byte2 * 256 + cs->byte3, 4);
}

vlInt genExtPushClosureBytecode(void) {
  vlInt numArgs = (cs->extA % 16) * 8 + (cs->byte1 & 7);
  vlInt numCopied = (cs->extA / 16) * 8 + ((cs->byte1 >> 3) & 7);
  vlInt span = cs->extB * 256 + cs->byte2;
  cs->extA = cs->extB = 0;
  return genBlockClosure(numArgs, numCopied, span, 3);
}

vlInt genExtPushFullClosureBytecode(void) {
  vlInt index = cs->extA * 256 + cs->byte1;
  cs->extA = 0;
  if (index > cs->maxLitIndex) cs->maxLitIndex = index;
  vlInt compiledBlock = literalofMethod(index, cs->methodObj);
  vlInt numCopied = cs->byte2 & 63;
  bool outerIsNil = (cs->byte2 & 0x40) != 0;
  bool receiverOnStack = (cs->byte2 & 0x80) != 0;
  if (isImmediate(compiledBlock) || !isOopCompiledMethod(compiledBlock)) return UnknownBytecodeResult;
  if (numCopied + (receiverOnStack ? 1 : 0) > cs->simStackPtr - cs->methodOrBlockNumTemps + 1) return UnknownBytecodeResult;
  commonStart();
  vlInt numArgs = argumentCountOf(compiledBlock);
  if (outerIsNil) {
    genMoveConstantR(nilObject(), ClassReg);
  } else {
    genActiveContextCall();
    MoveRR(ReceiverResultReg, ClassReg);
  }
  genAllocateSlots(FullClosureFirstCopiedValueIndex + numCopied, IndexablePointerFormat, FullBlockClosureClassIndex);
  MoveRMwr(ClassReg, slotOffset(ClosureOuterContextIndex), ReceiverResultReg);
  genMoveConstantR(compiledBlock, TempReg);
  MoveRMwr(TempReg, slotOffset(ClosureCompiledBlockIndex), ReceiverResultReg);
  MoveCqR(integerObjectOf(numArgs), TempReg);
  MoveRMwr(TempReg, slotOffset(ClosureNumArgsIndex), ReceiverResultReg);
  for (vlInt j = numCopied - 1; j >= 0; j--) popTopInto(slotOffset(FullClosureFirstCopiedValueIndex + j));
  if (receiverOnStack) {
    popTopInto(slotOffset(FullClosureReceiverIndex));
  } else {
    storeToReg(&cs->simSelf, TempReg);
    MoveRMwr(TempReg, slotOffset(FullClosureReceiverIndex), ReceiverResultReg);
  }
  ssPushRegister(ReceiverResultReg);
  return 0;
}

vlInt genPushNewArrayBytecode(void) {
  vlInt size = cs->byte1 & 127;
  bool fromStack = cs->byte1 >= 128;
  if (fromStack && size > cs->simStackPtr - cs->methodOrBlockNumTemps + 1) return UnknownBytecodeResult;
  commonStart();
  if (!fromStack && size == 1) {
    const vlInt before = cs->opcodeIndex;
    if (genTempVectorPattern()) return cs->jexCompileError;
    if (cs->opcodeIndex != before) return UnknownBytecodeResult;  // a failed piece of the sequence
  }
  genNewArrayOfSizeinitialized(size, !fromStack);
  if (fromStack) {
    for (vlInt k = size - 1; k >= 0; k--) {
      PopR(TempReg);
      MoveRMwr(TempReg, slotOffset(k), ReceiverResultReg);
    }
    ssPop(size);
  }
  ssPushRegister(ReceiverResultReg);
  return 0;
}

}  // extern "C"
