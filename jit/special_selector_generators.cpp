// The special selectors compiled inline: SmallInteger +, -, bitAnd: and
// bitOr: with their overflow and tag checks, the six SmallInteger comparisons
// fused with the conditional jump after them, == and ~~, and class. The
// arithmetic and comparisons fall back to the real send when a tag test
// fails or an operation overflows; identity and class never send.
//
// What must stay true:
// - Every inline path leaves its result where the fallback send leaves its
//   answer (ReceiverResultReg), or jumps where the jump bytecode would.
// - A fused comparison's fallback send is followed by the jump bytecode
//   itself, compiled as usual: it tests whatever the send answered, and
//   sends mustBeBoolean to a non-Boolean as the interpreter does.
// - The operands of an undone overflow are those the send would have seen.
#include <cstddef>

#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/object_representation.h"
#include "jit/simulation_stack.h"
#include "vm/bytecode_sets.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/immediate_tags.h"

namespace {

inline bool isIntegerConstant(const SimStackEntry* e) {
  return e->kind == SimKind::Constant && isIntegerObject(e->constant);
}
// A constant that needs no annotation: an immediate or a fixed object.
inline bool isFixedConstant(const SimStackEntry* e) {
  return e->kind == SimKind::Constant && !shouldAnnotateObjectReference(e->constant);
}
inline bool foldable(const SimStackEntry* e) { return isIntegerConstant(e) && !e->spilled; }

inline vlInt specialSelectorIndex() { return specialSelectorIndexOf(cs->byte0); }

// The top entry into reg: a copy pushed on the machine stack is popped, a
// pushed constant dropped and loaded afresh.
void topToReg(vlInt reg) {
  SimStackEntry* e = ssTop();
  if (e->spilled && e->kind == SimKind::Constant) {
    AddCqR(4, SPReg);
    genMoveConstantR(e->constant, reg);
  } else {
    popToReg(e, reg);
  }
  ssPop(1);
}

// The top entry dropped: popped off the machine stack when it is there.
void dropTop() {
  if (ssTop()->spilled) AddCqR(4, SPReg);
  ssPop(1);
}

// The conditional jump after the bytecode at bytecodePC, past its prefixes.
struct FollowingJump {
  bool present;
  bool ifTrue;
  vlInt pc;           // the jump bytecode's own pc
  vlInt target;       // where it jumps
  vlInt fallThrough;  // the bytecode after it
};

FollowingJump followingJump() {
  FollowingJump jump{};
  vlInt pc = cs->bytecodePC + 1;
  vlInt prefixes = 0;
  for (;;) {
    if (pc > cs->endPC) return jump;
    const BytecodeDescriptor* d = &generatorTable[static_cast<std::size_t>(fetchByteofObject(pc, cs->methodObj) + cs->bytecodeSetOffset)];
    if (d->isPrefix) {
      pc += d->numBytes;
      prefixes++;
      continue;
    }
    if (!d->branchIfTrue && !d->branchIfFalse) return jump;
    jump.fallThrough = pc + d->numBytes;
    jump.target = jump.fallThrough + d->spanFunction(d, pc, prefixes, cs->methodObj);
    // Only forward jumps are fused: a backward target is compiled already.
    if (jump.target < jump.fallThrough || jump.target > cs->endPC || jump.fallThrough > cs->endPC) return jump;
    jump.present = true;
    jump.ifTrue = d->branchIfTrue;
    jump.pc = pc;
    return jump;
  }
}

Opcode inverseOf(Opcode op) {
  switch (op) {
    case Opcode::JumpZero: return Opcode::JumpNonZero;
    case Opcode::JumpNonZero: return Opcode::JumpZero;
    case Opcode::JumpLongZero: return Opcode::JumpLongNonZero;
    case Opcode::JumpLongNonZero: return Opcode::JumpLongZero;
    case Opcode::JumpLess: return Opcode::JumpGreaterOrEqual;
    case Opcode::JumpGreaterOrEqual: return Opcode::JumpLess;
    case Opcode::JumpGreater: return Opcode::JumpLessOrEqual;
    case Opcode::JumpLessOrEqual: return Opcode::JumpGreater;
    case Opcode::JumpNegative: return Opcode::JumpNonNegative;
    case Opcode::JumpNonNegative: return Opcode::JumpNegative;
    case Opcode::JumpOverflow: return Opcode::JumpNoOverflow;
    case Opcode::JumpNoOverflow: return Opcode::JumpOverflow;
    case Opcode::JumpCarry: return Opcode::JumpNoCarry;
    case Opcode::JumpNoCarry: return Opcode::JumpCarry;
    case Opcode::JumpBelow: return Opcode::JumpAboveOrEqual;
    case Opcode::JumpAboveOrEqual: return Opcode::JumpBelow;
    case Opcode::JumpAbove: return Opcode::JumpBelowOrEqual;
    case Opcode::JumpBelowOrEqual: return Opcode::JumpAbove;
    default: return op;
  }
}

// Signed comparison of two tagged SmallIntegers, as the jump op would take it.
bool comparisonHolds(Opcode op, vlInt r, vlInt a) {
  switch (op) {
    case Opcode::JumpLess: return r < a;
    case Opcode::JumpGreater: return r > a;
    case Opcode::JumpLessOrEqual: return r <= a;
    case Opcode::JumpGreaterOrEqual: return r >= a;
    case Opcode::JumpZero: return r == a;
    default: return r != a;
  }
}

AbstractInstruction* toFixup(BytecodeFixup* fixup) { return reinterpret_cast<AbstractInstruction*>(fixup); }

// The fallback: the send of this bytecode's special selector with the
// receiver in ReceiverResultReg and the argument in Arg0Reg (the constant c
// loaded there when it is the argument).
void genFallbackSend(bool constantArgument, vlInt c) {
  if (constantArgument) MoveCqR(c, Arg0Reg);
  genMarshalledSpecialSelectorSend(specialSelectorIndex(), 1);
}

// Both constants immediates or fixed objects: equal words are identical.
bool foldsIdentity(const SimStackEntry* a, const SimStackEntry* r) {
  return isFixedConstant(a) && isFixedConstant(r) && !a->spilled && !r->spilled;
}

vlInt genIdentity(bool negate) {
  const SimStackEntry* a = ssTop();
  const SimStackEntry* r = ssValue(1);
  if (foldsIdentity(a, r)) {
    bool identical = a->constant == r->constant;
    ssPop(2);
    ssPushConstant(identical != negate ? trueObject() : falseObject());
    return 0;
  }
  return genForwardersInlinedIdenticalOrNotIf(negate);
}

}  // namespace

extern "C" {

vlInt genSpecialSelectorArithmetic(void) {
  SimStackEntry a = *ssTop();
  SimStackEntry r = *ssValue(1);
  const Opcode op = generatorTable[static_cast<std::size_t>(cs->byte0)].opcode;
  bool aInt = isIntegerConstant(&a), rInt = isIntegerConstant(&r);
  if (foldable(&a) && foldable(&r)) {
    vlInt x = integerValueOf(r.constant), y = integerValueOf(a.constant);
    vlInt result = op == Opcode::AddRR ? x + y : op == Opcode::SubRR ? x - y : op == Opcode::AndRR ? (x & y) : (x | y);
    if (isIntegerValue(result)) {
      ssPop(2);
      ssPushAnnotatedConstant(integerObjectOf(result));
      return 0;
    }
    return genSpecialSelectorSend();
  }
  if ((r.kind == SimKind::Constant && !rInt) || (a.kind == SimKind::Constant && !aInt) || (!aInt && !rInt))
    return genSpecialSelectorSend();

  cs->optStatus.receiverIsLive = 0;
  const vlInt c = a.constant, rc = r.constant;
  if (aInt) {
    // x op c: only the receiver's tag is tested.
    ssFlushTo(cs->simStackPtr - 2);
    dropTop();
    topToReg(ReceiverResultReg);
    MoveRR(ReceiverResultReg, TempReg);
  } else {
    // c op x: only the argument's tag is tested.
    marshallSendArguments(1);
    MoveRR(Arg0Reg, TempReg);
  }
  AndCqR(SmallIntegerTagBits, TempReg);
  AbstractInstruction* notSmall = JumpZero();
  AbstractInstruction* done = nullptr;
  switch (op) {
    case Opcode::AddRR:
      if (aInt) {
        AddCqR(c - 1, ReceiverResultReg);
        done = JumpNoOverflow();
        SubCqR(c - 1, ReceiverResultReg);
      } else {
        SubCqR(1, ReceiverResultReg);
        AddRR(Arg0Reg, ReceiverResultReg);
        done = JumpNoOverflow();
        MoveCqR(rc, ReceiverResultReg);
      }
      break;
    case Opcode::SubRR:
      if (aInt) {
        SubCqR(c - 1, ReceiverResultReg);
        done = JumpNoOverflow();
        AddCqR(c - 1, ReceiverResultReg);
      } else {
        SubCqR(1, Arg0Reg);
        SubRR(Arg0Reg, ReceiverResultReg);
        done = JumpNoOverflow();
        AddRR(Arg0Reg, ReceiverResultReg);
        OrCqR(1, Arg0Reg);
      }
      break;
    case Opcode::AndRR:
      if (aInt) AndCqR(c, ReceiverResultReg);
      else AndRR(Arg0Reg, ReceiverResultReg);
      done = Jump();
      break;
    default:
      if (aInt) OrCqR(c, ReceiverResultReg);
      else OrRR(Arg0Reg, ReceiverResultReg);
      done = Jump();
      break;
  }
  AbstractInstruction* send = Label();
  jmpTarget(notSmall, send);
  genFallbackSend(aInt, c);
  jmpTarget(done, Label());
  return 0;
}

vlInt genSpecialSelectorComparison(void) {
  const Opcode op = generatorTable[static_cast<std::size_t>(cs->byte0)].opcode;
  ssFlushTo(cs->simStackPtr - 2);
  SimStackEntry a = *ssTop();
  SimStackEntry r = *ssValue(1);
  if (foldable(&a) && foldable(&r)) {
    bool holds = comparisonHolds(op, r.constant, a.constant);
    ssPop(2);
    ssPushAnnotatedConstant(holds ? trueObject() : falseObject());
    return 0;
  }
  FollowingJump jump = followingJump();
  if (!jump.present) return genSpecialSelectorSend();
  bool aInt = isIntegerConstant(&a), rInt = isIntegerConstant(&r);
  if ((op == Opcode::JumpZero || op == Opcode::JumpNonZero) && !aInt && !rInt) return genSpecialSelectorSend();

  cs->optStatus.receiverIsLive = 0;
  const vlInt c = a.constant;
  if (aInt) {
    dropTop();
    topToReg(ReceiverResultReg);
    MoveRR(ReceiverResultReg, TempReg);
  } else {
    marshallSendArguments(1);
    MoveRR(Arg0Reg, TempReg);
  }
  if (!aInt && !rInt) AndRR(ReceiverResultReg, TempReg);
  AndCqR(SmallIntegerTagBits, TempReg);
  AbstractInstruction* notSmall = JumpZero();
  if (aInt) CmpCqR(c, ReceiverResultReg);
  else CmpRR(Arg0Reg, ReceiverResultReg);
  BytecodeFixup* target = ensureFixupAt(jump.target - cs->initialPC);
  BytecodeFixup* fallThrough = ensureFixupAt(jump.fallThrough - cs->initialPC);
  gen(jump.ifTrue ? op : inverseOf(op), asOperand(toFixup(target)));
  Jump(toFixup(fallThrough));
  AbstractInstruction* send = Label();
  jmpTarget(notSmall, send);
  // The jump bytecode after the send is compiled as usual and tests its answer.
  genFallbackSend(aInt, c);
  return 0;
}

// The general identity test: compares words and follows forwarders only
// when they differ, then compares again.
vlInt genForwardersInlinedIdenticalOrNotIf(bool negate) {
  FollowingJump jump = followingJump();
  if (jump.present) ssFlushTo(cs->simStackPtr - 2);
  SimStackEntry a = *ssTop();
  SimStackEntry r = *ssValue(1);
  // A fixed constant is compared as an operand of the instruction; anything
  // else goes into a register and may be a forwarder.
  bool aFixed = isFixedConstant(&a), rFixed = isFixedConstant(&r);
  vlInt aReg = -1, rReg = -1;
  if (aFixed) {
    dropTop();
  } else {
    aReg = allocateRegForStackEntryAtnotConflictingWith(0, r.kind == SimKind::Register ? registerMaskFor(r.reg) : 0);
    if (aReg < 0) return noteCompileError(UnknownBytecodeResult);
    topToReg(aReg);
  }
  if (rFixed) {
    dropTop();
  } else {
    // The entry is the top now; aReg, popped already, must not be reused.
    rReg = allocateRegForStackEntryAtnotConflictingWith(0, aReg >= 0 ? registerMaskFor(aReg) : 0);
    if (rReg < 0) return noteCompileError(UnknownBytecodeResult);
    topToReg(rReg);
  }
  vlInt result = -1;
  if (!jump.present) {
    result = allocateRegNotConflictingWith(0);
    if (result < 0) return noteCompileError(UnknownBytecodeResult);
  }
  AbstractInstruction* compare = Label();
  if (aFixed) CmpCqR(a.constant, rReg);
  else if (rFixed) CmpCqR(r.constant, aReg);
  else CmpRR(aReg, rReg);
  auto forwarderChecks = [&] {
    if (aReg >= 0) genEnsureOopInRegNotForwardedscratchRegjumpBackTo(aReg, compare);
    if (rReg >= 0) genEnsureOopInRegNotForwardedscratchRegjumpBackTo(rReg, compare);
  };
  if (jump.present) {
    BytecodeFixup* jumpFixup = &cs->fixups[jump.pc - cs->initialPC];
    if (jumpFixup->targetInstruction == 0) cs->deadCode = 1;  // the jump bytecode is consumed here
    BytecodeFixup* target = ensureMergeFixupAt(jump.target);
    BytecodeFixup* fallThrough = ensureMergeFixupAt(jump.fallThrough);
    bool identicalGoesToTarget = jump.ifTrue != negate;
    JumpZero(toFixup(identicalGoesToTarget ? target : fallThrough));
    // The jump bytecode, reached from elsewhere too, pops a placeholder.
    if (!cs->deadCode) ssPushConstant(trueObject());
    forwarderChecks();
    Jump(toFixup(identicalGoesToTarget ? fallThrough : target));
    return 0;
  }
  AbstractInstruction* identical = JumpZero();
  forwarderChecks();
  genMoveConstantR(negate ? trueObject() : falseObject(), result);
  AbstractInstruction* done = Jump();
  jmpTarget(identical, genMoveConstantR(negate ? falseObject() : trueObject(), result));
  jmpTarget(done, Label());
  ssPushRegister(result);
  return 0;
}

vlInt genSpecialSelectorEqualsEquals(void) { return genIdentity(false); }
vlInt genSpecialSelectorNotEqualsEquals(void) { return genIdentity(true); }

vlInt genSpecialSelectorClass(void) {
  const SimStackEntry* top = ssTop();
  vlInt q;
  if (top->kind == SimKind::Register && !top->spilled && top->reg != ClassReg) {
    q = top->reg;
    ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(ClassReg), cs->simStackPtr - 1);
  } else {
    q = SendNumArgsReg;
    ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(ClassReg) | registerMaskFor(SendNumArgsReg),
                                                     cs->simStackPtr - 1);
  }
  topToReg(q);
  genGetClassObjectOfintoscratchReginstRegIsReceiver(q, ClassReg, false);
  ssPushRegister(ClassReg);
  return 0;
}

}  // extern "C"
