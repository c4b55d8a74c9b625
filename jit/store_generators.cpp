// The generators of the bytecodes that store the top of stack into a
// receiver variable, a temporary, a literal variable's value, a remote
// temporary or an instance variable of an object in a temporary, with and
// without popping it. Heap stores are followed by the write barrier unless
// the value can never be young; stores into the fixed fields of what may be
// a context married to a frame go through the engine.
#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/object_representation.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "jit/variable_access_generators.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

extern "C" {
vlInt traceStores = 0;  // debugging switch: each heap store calls the trace routine first
}

namespace {

// Sender, pc, stack pointer, method, closure and receiver of a context are
// mediated by the engine while the context is married to a frame.
constexpr vlInt NumWriteMediatedContextFields = 6;

constexpr vlInt receiverMask() { return registerMaskFor(ReceiverResultReg); }

// Immediates and the fixed first objects of old space are never young.
bool needsStoreCheck(const SimStackEntry* value) {
  return value->kind != SimKind::Constant || value->spilled || shouldAnnotateObjectReference(value->constant);
}

bool isInstVarSlotOf(const SimStackEntry& e, vlInt base, vlInt offset) {
  return (e.kind == SimKind::FrameSlot) && e.reg == base && e.offset == offset && !e.spilled;
}

// A pushed copy of the location, not yet read, must be read before the
// location is overwritten.
void flushCopiesOf(vlInt base, vlInt offset) {
  for (vlInt i = cs->simStackPtr - 1; i >= cs->simSpillBase && i >= 0; i--) {
    if (isInstVarSlotOf(cs->simStack[i], base, offset)) {
      ssFlushTo(i);
      return;
    }
  }
}

void ensureReceiverInRegister() {
  if (cs->needsFrame && !cs->optStatus.receiverIsLive) {
    ssAllocateRequiredRegMaskupThroughupThroughNative(receiverMask(), cs->simStackPtr);
    storeToReg(&cs->simSelf, ReceiverResultReg);
    cs->optStatus.receiverIsLive = 1;
  }
}

// ReceiverResultReg is about to hold another object: nothing may still
// read through it.
void freeReceiverRegister() {
  voidReceiverResultRegContainsSelf();
  ssAllocateRequiredRegMaskupThroughupThroughNative(receiverMask(), cs->simStackPtr);
}

// The register for the value: the top's own register when it is one
// (never ReceiverResultReg), else a free one.
vlInt valueRegisterAsPops() {
  const SimStackEntry* top = ssTop();
  if (top->kind == SimKind::Register && !top->spilled && top->reg != ReceiverResultReg) return top->reg;
  return allocateRegNotConflictingWith(receiverMask());
}

// Takes the top into reg, popping it or keeping it on the stack.
void takeTopInto(vlInt reg, bool pop) {
  if (pop) {
    SimStackEntry top = *ssTop();
    popToReg(&top, reg);
    ssPop(1);
  } else {
    storeToReg(ssTop(), reg);
  }
}

void genStoreTrace() {
  if (traceStores <= 0) return;
  MoveRR(ClassReg, TempReg);
  Call(jeTraceStoreTrampoline)->annotation = IsRelativeCall;
}

// Stores the top into slot index of the object in ReceiverResultReg through
// valueReg, with the write barrier when needed.
vlInt genStoreIntoReceiverRegSlot(vlInt index, vlInt valueReg, bool pop, bool needsCheck) {
  if (valueReg < 0) return noteCompileError(MethodTooBig);
  takeTopInto(valueReg, pop);
  genStoreTrace();
  MoveRMwr(valueReg, BaseHeaderSize + 4 * index, ReceiverResultReg);
  if (needsCheck) genStoreCheckReceiverRegvalueRegscratchReginFrame(valueReg, cs->needsFrame != 0);
  return 0;
}

// The store of the value into field k of the object in ReceiverResultReg by
// the engine, which writes through to a married context's frame and applies
// the write barrier itself; it answers the object again.
vlInt genContextStoreOf(vlInt k, bool pop) {
  ssAllocateRequiredRegMaskupThroughupThroughNative(
      registerMaskFor(TempReg) | registerMaskFor(ClassReg) | receiverMask() | registerMaskFor(SendNumArgsReg),
      cs->simStackPtr - 1);
  SimStackEntry top = *ssTop();
  if (pop) {
    popToReg(&top, ClassReg);
    ssPop(1);
  } else {
    if (top.spilled) {
      PopR(ClassReg);
      ssPop(1);
      ssPushRegister(ClassReg);
    } else {
      storeToReg(&top, ClassReg);
      ssPop(1);
      ssPushRegister(ClassReg);
    }
  }
  ssFlushTo(cs->simStackPtr);
  MoveCqR(k, SendNumArgsReg);
  Call(jeStoreContextInstVarTrampoline)->annotation = IsRelativeCall;
  return 0;
}

// Receiver variable k. popChooses: the value register is chosen as the
// pops choose it, else as the register the top entry would get.
vlInt genStoreReceiverVariable(vlInt k, bool pop, bool popChooses, bool needsCheck, bool contextPath) {
  flushCopiesOf(ReceiverResultReg, BaseHeaderSize + 4 * k);
  ensureReceiverInRegister();
  if (contextPath) return genContextStoreOf(k, pop);
  vlInt reg = popChooses ? valueRegisterAsPops() : allocateRegForStackEntryAtnotConflictingWith(0, receiverMask());
  // Frameless code that holds two such stores would be compiled twice, once
  // for receivers that need no barrier; it is compiled once, with it.
  return genStoreIntoReceiverRegSlot(k, reg, pop, needsCheck && needsStoreCheck(ssTop()));
}

vlInt genStoreTemporary(vlInt i, bool pop) {
  if (i < 0 || i >= cs->methodOrBlockNumTemps) return UnknownBytecodeResult;
  vlInt offset = frameOffsetOfTemporary(i);
  flushCopiesOf(FPReg, offset);
  const SimStackEntry* top = ssTop();
  vlInt reg = (top->kind == SimKind::Register && !top->spilled) ? top->reg : TempReg;
  takeTopInto(reg, pop);
  MoveRMwr(reg, offset, FPReg);
  return 0;
}

vlInt genStoreLiteralVariable(vlInt index, bool pop, bool needsCheck) {
  if (index > cs->maxLitIndex) cs->maxLitIndex = index;
  freeReceiverRegister();
  genMoveConstantR(literalofMethod(index, cs->methodObj), ReceiverResultReg);
  genEnsureObjInRegNotForwardedscratchReg(ReceiverResultReg, TempReg);
  vlInt reg = allocateRegForStackEntryAtnotConflictingWith(0, receiverMask());
  return genStoreIntoReceiverRegSlot(ValueIndex, reg, pop, needsCheck && needsStoreCheck(ssTop()));
}

// Loads the object held in temporary t into ReceiverResultReg.
vlInt loadTemporaryIntoReceiverReg(vlInt t) {
  if (t < 0 || t >= cs->methodOrBlockNumTemps) return UnknownBytecodeResult;
  freeReceiverRegister();
  MoveMwrR(frameOffsetOfTemporary(t), FPReg, ReceiverResultReg);
  return 0;
}

vlInt genStoreRemoteTemp(vlInt element, vlInt t, bool pop, bool needsCheck) {
  if (loadTemporaryIntoReceiverReg(t) != 0) return UnknownBytecodeResult;
  return genStoreIntoReceiverRegSlot(element, valueRegisterAsPops(), pop, needsCheck && needsStoreCheck(ssTop()));
}

vlInt extendedStore(bool pop) {
  vlInt index = cs->byte1 & 63;
  switch ((cs->byte1 >> 6) & 3) {
    case 0: return genStoreReceiverVariable(index, pop, pop, true, false);
    case 1: return genStoreTemporary(index, pop);
    case 3: return genStoreLiteralVariable(index, pop, true);
    default: return UnknownBytecodeResult;  // a literal constant is no variable
  }
}

// The Orbel prefixes: extB bit 0 says the value needs no barrier, bit 1 that
// the receiver may be a context.
bool orbelNeedsCheck() { return (cs->extB & 1) == 0; }

vlInt orbelReceiverVariableStore(bool pop) {
  vlInt k = cs->extA * 256 + cs->byte1;
  bool check = orbelNeedsCheck();
  bool context = k < NumWriteMediatedContextFields && (pop || (cs->extB & 2) != 0);
  cs->extA = cs->extB = 0;
  return genStoreReceiverVariable(k, pop, pop, check, context);
}

vlInt orbelLiteralVariableStore(bool pop) {
  vlInt index = cs->extA * 256 + cs->byte1;
  bool check = orbelNeedsCheck();
  cs->extA = cs->extB = 0;
  return genStoreLiteralVariable(index, pop, check);
}

vlInt orbelRemoteTempOrInstVarStore(bool pop) {
  bool check = orbelNeedsCheck();
  bool context = (cs->extB & 2) != 0;
  cs->extB = 0;
  if (cs->byte2 < 128) return genStoreRemoteTemp(cs->byte1, cs->byte2, pop, check);
  vlInt k = cs->extA * 256 + cs->byte1;
  cs->extA = 0;
  if (loadTemporaryIntoReceiverReg(cs->byte2 - 128) != 0) return UnknownBytecodeResult;
  if (k < NumWriteMediatedContextFields && context) return genContextStoreOf(k, pop);
  vlInt reg = allocateRegForStackEntryAtnotConflictingWith(0, receiverMask());
  return genStoreIntoReceiverRegSlot(k, reg, pop, check && needsStoreCheck(ssTop()));
}

}  // namespace

extern "C" {

vlInt genStoreAndPopReceiverVariableBytecode(void) {
  return genStoreReceiverVariable(cs->byte0 & 7, true, true, true, false);
}
vlInt genStoreAndPopTemporaryVariableBytecode(void) { return genStoreTemporary(cs->byte0 & 7, true); }
vlInt genLongStoreAndPopTemporaryVariableBytecode(void) { return genStoreTemporary(cs->byte1, true); }
vlInt genLongStoreTemporaryVariableBytecode(void) { return genStoreTemporary(cs->byte1, false); }
vlInt extendedStoreBytecode(void) { return extendedStore(false); }
vlInt extendedStoreAndPopBytecode(void) { return extendedStore(true); }
vlInt genStoreAndPopRemoteTempLongBytecode(void) { return genStoreRemoteTemp(cs->byte1, cs->byte2, true, true); }
vlInt genStoreRemoteTempLongBytecode(void) { return genStoreRemoteTemp(cs->byte1, cs->byte2, false, true); }
vlInt genOrbelExtStoreAndPopReceiverVariableBytecode(void) { return orbelReceiverVariableStore(true); }
vlInt genOrbelExtStoreReceiverVariableBytecode(void) { return orbelReceiverVariableStore(false); }
vlInt genOrbelExtStoreAndPopLiteralVariableBytecode(void) { return orbelLiteralVariableStore(true); }
vlInt genOrbelExtStoreLiteralVariableBytecode(void) { return orbelLiteralVariableStore(false); }
vlInt genExtStoreAndPopRemoteTempOrInstVarLongBytecode(void) { return orbelRemoteTempOrInstVarStore(true); }
vlInt genExtStoreRemoteTempOrInstVarLongBytecode(void) { return orbelRemoteTempOrInstVarStore(false); }

// The value register is chosen as the pops choose it, also for a store that
// keeps the value.
vlInt genStorePopMaybeContextReceiverVariableneedsStoreCheckneedsImmutabilityCheck(bool pop, vlInt index) {
  return genStoreReceiverVariable(index, pop, true, true, index < NumWriteMediatedContextFields);
}

vlInt genStorePopLiteralVariableneedsStoreCheckneedsImmutabilityCheck(bool pop, vlInt index, bool needsCheck) {
  return genStoreLiteralVariable(index, pop, needsCheck);
}

}  // extern "C"
