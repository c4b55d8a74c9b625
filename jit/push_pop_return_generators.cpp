// The generators of the bytecodes that push a value, pop or duplicate the top
// of stack, and return. Most pushes emit nothing and only describe where the
// value is; the consumer loads it, often straight into the register it needs.
#include <initializer_list>

#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/method_map.h"
#include "jit/object_representation.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "jit/variable_access_generators.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/immediate_tags.h"

namespace {

void noteLiteralIndex(vlInt index) {
  if (index > cs->maxLitIndex) cs->maxLitIndex = index;
}

vlInt pushLiteral(vlInt index) {
  noteLiteralIndex(index);
  ssPushConstant(literalofMethod(index, cs->methodObj));
  return 0;
}

vlInt pushTemporary(vlInt index) {
  if (index < 0 || index >= cs->methodOrBlockNumTemps || index >= SimStackSlots) return UnknownBytecodeResult;
  ssPushDesc(&cs->simStack[index]);
  return 0;
}

// The receiver's variable k, read where it is consumed.
vlInt pushReceiverVariable(vlInt k) {
  if (cs->needsFrame && !cs->optStatus.receiverIsLive) {
    ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(ReceiverResultReg), cs->simStackPtr);
    storeToReg(&cs->simSelf, ReceiverResultReg);
    cs->optStatus.receiverIsLive = 1;
  }
  ssPushBaseoffset(ReceiverResultReg, BaseHeaderSize + 4 * k);
  return 0;
}

// The value of literal variable index (a binding's slot 1).
vlInt pushLiteralVariable(vlInt index) {
  vlInt reg = allocateRegNotConflictingWith(0);
  if (reg < 0) return noteCompileError(MethodTooBig);
  noteLiteralIndex(index);
  genMoveConstantR(literalofMethod(index, cs->methodObj), TempReg);
  genEnsureObjInRegNotForwardedscratchReg(TempReg, reg);
  MoveMwrR(BaseHeaderSize + 4 * ValueIndex, TempReg, reg);
  ssPushRegister(reg);
  return 0;
}

// The first of Arg1Reg, Arg0Reg, SendNumArgsReg, ClassReg, ReceiverResultReg
// that neither conflicts with r1 nor is in use (in frameless code the
// receiver and argument registers always are); r1 itself when none is free.
vlInt registerForRemoteValue(vlInt r1) {
  vlInt used = registerMaskFor(r1);
  for (vlInt i = cs->simSpillBase > 0 ? cs->simSpillBase : 0; i <= cs->simStackPtr; i++)
    if (cs->simStack[i].kind == SimKind::FrameSlot || cs->simStack[i].kind == SimKind::Register)
      used |= registerMaskFor(cs->simStack[i].reg);
  if (!cs->needsFrame) {
    used |= registerMaskFor(ReceiverResultReg);
    if (cs->methodOrBlockNumArgs >= 1 && cs->methodOrBlockNumArgs <= 2) used |= registerMaskFor(Arg0Reg);
    if (cs->methodOrBlockNumArgs == 2) used |= registerMaskFor(Arg1Reg);
  }
  for (vlInt reg : {Arg1Reg, Arg0Reg, SendNumArgsReg, ClassReg, ReceiverResultReg})
    if ((used & registerMaskFor(reg)) == 0) return reg;
  return r1;
}

// Element index of the temporary vector held in temporary vectorIndex.
vlInt pushRemoteTemp(vlInt index, vlInt vectorIndex) {
  if (vectorIndex >= cs->methodOrBlockNumTemps) return UnknownBytecodeResult;
  vlInt r1 = allocateRegNotConflictingWith(0);
  if (r1 < 0) return noteCompileError(MethodTooBig);
  MoveMwrR(frameOffsetOfTemporary(vectorIndex), FPReg, r1);
  vlInt r2 = registerForRemoteValue(r1);
  MoveMwrR(BaseHeaderSize + 4 * index, r1, r2);
  ssPushRegister(r2);
  return 0;
}

// ---- Returns.

// The result is in ReceiverResultReg; removes the frame and what the caller pushed.
vlInt genUpArrowReturn() {
  cs->deadCode = 1;
  if (cs->inBlock > 0) {
    // A method return from inside a block is a non-local return: the routine
    // returns from the home context's sender, or sends cannotReturn: or
    // aboutToReturn:through: from this frame, whose pc is the label after.
    Call(jeNonLocalReturnTrampoline)->annotation = IsRelativeCall;
    Label()->annotation = HasBytecodePC;
    return 0;
  }
  if (cs->needsFrame) {
    MoveRR(FPReg, SPReg);
    PopR(FPReg);
    RetN(4 * cs->methodOrBlockNumArgs + 4);
  } else {
    RetN(cs->methodOrBlockNumArgs > 2 || cs->regArgsHaveBeenPushed ? 4 * cs->methodOrBlockNumArgs + 4 : 0);
  }
  return 0;
}

vlInt genBlockReturn() {
  cs->deadCode = 1;
  if (cs->needsFrame) {
    MoveRR(FPReg, SPReg);
    PopR(FPReg);
  }
  RetN(4 * cs->methodOrBlockNumArgs + 4);
  return 0;
}

vlInt returnConstant(vlInt object) {
  genMoveConstantR(object, ReceiverResultReg);
  return genUpArrowReturn();
}

void popTopToResult() {
  popToReg(ssTop(), ReceiverResultReg);
  ssPop(1);
}

}  // namespace

extern "C" {

vlInt genPushConstantTrueBytecode(void) { return ssPushConstant(trueObject()), 0; }
vlInt genPushConstantFalseBytecode(void) { return ssPushConstant(falseObject()), 0; }
vlInt genPushConstantNilBytecode(void) { return ssPushConstant(nilObject()), 0; }
vlInt genPushConstantZeroBytecode(void) { return ssPushConstant(integerObjectOf(0)), 0; }
vlInt genPushConstantOneBytecode(void) { return ssPushConstant(integerObjectOf(1)), 0; }
// Bytes 116-119 push -1, 0, 1 and 2.
vlInt genPushQuickIntegerConstantBytecode(void) { return ssPushConstant(integerObjectOf(cs->byte0 - 117)), 0; }

vlInt genExtPushIntegerBytecode(void) {
  vlInt value = cs->extB * 256 + cs->byte1;
  cs->extB = 0;
  ssPushConstant(integerObjectOf(value));
  return 0;
}

vlInt genExtPushCharacterBytecode(void) {
  vlInt value = cs->extB * 256 + cs->byte1;
  cs->extB = 0;
  ssPushConstant(characterObjectOf(value));
  return 0;
}

vlInt genPushLiteralConstantBytecode(void) { return pushLiteral(cs->byte0 & 31); }

vlInt genExtPushLiteralBytecode(void) {
  vlInt index = cs->extA * 256 + cs->byte1;
  cs->extA = 0;
  return pushLiteral(index);
}

vlInt genPushTemporaryVariableBytecode(void) { return pushTemporary(cs->byte0 & 15); }
vlInt genLongPushTemporaryVariableBytecode(void) { return pushTemporary(cs->byte1); }

vlInt duplicateTopBytecode(void) {
  ssPushDesc(ssTop());
  return 0;
}

vlInt genPushReceiverBytecode(void) {
  if (cs->optStatus.receiverIsLive) ssPushRegister(ReceiverResultReg);
  else ssPushDesc(&cs->simSelf);
  return 0;
}

vlInt genPushReceiverVariableBytecode(void) { return pushReceiverVariable(cs->byte0 & 15); }

// Variables 0-2 of a context (sender, pc, stack pointer) are computed while
// its frame lives; reading them needs a run-time routine, which only a later
// compiler has, so such a push is refused.
vlInt genExtPushReceiverVariableBytecode(void) {
  vlInt k = cs->extA * 256 + cs->byte1;
  cs->extA = 0;
  if (k < 3) return UnknownBytecodeResult;
  return pushReceiverVariable(k);
}

vlInt genPushLiteralVariableBytecode(void) { return pushLiteralVariable(cs->byte0 & 31); }

vlInt genPushReceiverVariable(vlInt index) { return pushReceiverVariable(index); }
vlInt genPushLiteralVariable(vlInt index) { return pushLiteralVariable(index); }

// The engine's routine answers the variable in SendNumArgsReg; only the
// instruction pointer of a context is always asked of it, the others only
// while the context is married (its sender a SmallInteger, the frame's
// pointer).
vlInt genPushMaybeContextReceiverVariable(vlInt index) {
  ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(TempReg) | registerMaskFor(ClassReg) |
                                                        registerMaskFor(ReceiverResultReg) |
                                                        registerMaskFor(SendNumArgsReg),
                                                    cs->simStackPtr);
  if (cs->needsFrame && !cs->optStatus.receiverIsLive) storeToReg(&cs->simSelf, ReceiverResultReg);
  cs->optStatus.receiverIsLive = 0;
  if (index == 1) {
    MoveCqR(1, SendNumArgsReg);
    Call(jeFetchContextInstVarTrampoline)->annotation = IsRelativeCall;
  } else {
    MoveMwrR(BaseHeaderSize, ReceiverResultReg, TempReg);
    AndCqR(SmallIntegerTagBits, TempReg);
    AbstractInstruction* notMarried = JumpZero();
    MoveCqR(index, SendNumArgsReg);
    Call(jeFetchContextInstVarTrampoline)->annotation = IsRelativeCall;
    AbstractInstruction* done = Jump();
    jmpTarget(notMarried, MoveMwrR(BaseHeaderSize + 4 * index, ReceiverResultReg, SendNumArgsReg));
    jmpTarget(done, Label());
  }
  ssPushRegister(SendNumArgsReg);
  return 0;
}

// Before a directed super send (the alternate set's super send with an extB
// of 64 or more) the binding itself is pushed, as the send's lookup class;
// anywhere else its value. The prefixes after this bytecode are run to see
// their extB, and the current bytecode's state is restored afterwards.
vlInt genPushLiteralVariableGivenDirectedSuper(vlInt index) {
  const vlInt saved[] = {cs->byte0, cs->byte1, cs->byte2, cs->byte3, cs->extA, cs->extB};
  const BytecodeDescriptor* next = nullptr;
  vlInt pc = cs->bytecodePC + generatorTable[static_cast<size_t>(cs->byte0)].numBytes;
  while (pc <= cs->endPC) {
    cs->byte0 = fetchByteofObject(pc, cs->methodObj) + cs->bytecodeSetOffset;
    next = &generatorTable[static_cast<size_t>(cs->byte0)];
    if (!next->isPrefix || isUnassigned(next)) break;
    loadSubsequentBytesForDescriptorat(next, pc);
    next->generator();
    pc += next->numBytes;
    next = nullptr;
  }
  const bool directedSuper = next == &generatorTable[AlternateBytecodeSetOffset + 235] && cs->extB >= 64;
  cs->byte0 = saved[0], cs->byte1 = saved[1], cs->byte2 = saved[2], cs->byte3 = saved[3], cs->extA = saved[4], cs->extB = saved[5];
  if (!directedSuper) return pushLiteralVariable(index);
  noteLiteralIndex(index);
  ssPushConstant(literalofMethod(index, cs->methodObj));
  return 0;
}

vlInt genPushLitVarDirSup16CasesBytecode(void) { return genPushLiteralVariableGivenDirectedSuper(cs->byte0 & 15); }

vlInt genExtPushLitVarDirSupBytecode(void) {
  vlInt index = cs->extA * 256 + cs->byte1;
  cs->extA = 0;
  return genPushLiteralVariableGivenDirectedSuper(index);
}

// byte1: bits 6-7 the kind (receiver variable, temporary, literal, literal
// variable), bits 0-5 the index.
vlInt extendedPushBytecode(void) {
  vlInt index = cs->byte1 & 63;
  switch (cs->byte1 >> 6) {
    case 0: return pushReceiverVariable(index);
    case 1: return pushTemporary(index);
    case 2: return pushLiteral(index);
    default: return pushLiteralVariable(index);
  }
}

vlInt genPushRemoteTempLongBytecode(void) { return pushRemoteTemp(cs->byte1, cs->byte2); }

// Bit 7 of byte 2 clear: a remote temporary; set: an instance variable of the
// object in temporary byte2 - 128, which may be a context and then needs the
// run-time routine (refused, as for the receiver's context variables).
vlInt genExtPushRemoteTempOrInstVarLongBytecode(void) {
  if ((cs->byte2 & 128) == 0) return pushRemoteTemp(cs->byte1, cs->byte2);
  vlInt k = cs->extA * 256 + cs->byte1;
  vlInt t = cs->byte2 - 128;
  bool maybeContext = (cs->extB & 2) != 0;
  cs->extA = cs->extB = 0;
  if (k < 3 && maybeContext) return UnknownBytecodeResult;
  if (t >= cs->methodOrBlockNumTemps) return UnknownBytecodeResult;
  vlInt r1 = allocateRegNotConflictingWith(0);
  if (r1 < 0) return noteCompileError(MethodTooBig);
  if (r1 == ReceiverResultReg) {
    voidReceiverResultRegContainsSelf();
    cs->optStatus.receiverIsLive = 0;
  }
  ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(r1), cs->simStackPtr);
  MoveMwrR(frameOffsetOfTemporary(t), FPReg, r1);
  vlInt r2 = registerForRemoteValue(r1);
  MoveMwrR(BaseHeaderSize + 4 * k, r1, r2);
  ssPushRegister(r2);
  return 0;
}

vlInt genPopStackBytecode(void) {
  if (ssTop()->spilled) AddCqR(4, SPReg);
  ssPop(1);
  return 0;
}

vlInt genReturnReceiver(void) {
  if (cs->needsFrame && !cs->optStatus.receiverIsLive) storeToReg(&cs->simSelf, ReceiverResultReg);
  return genUpArrowReturn();
}

vlInt genReturnTrue(void) { return returnConstant(trueObject()); }
vlInt genReturnFalse(void) { return returnConstant(falseObject()); }
vlInt genReturnNil(void) { return returnConstant(nilObject()); }

vlInt genReturnTopFromMethod(void) {
  popTopToResult();
  return genUpArrowReturn();
}

vlInt genReturnTopFromBlock(void) {
  popTopToResult();
  return genBlockReturn();
}

vlInt genReturnNilFromBlock(void) {
  genMoveConstantR(nilObject(), ReceiverResultReg);
  return genBlockReturn();
}

}  // extern "C"
