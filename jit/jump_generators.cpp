// The generators of the unconditional and conditional jumps of both sets:
// forward jumps make their target a merge point of the simulation stack,
// backward jumps test the stack limit (how a running loop notices an
// interrupt request), conditional jumps test for true and false and send
// mustBeBoolean to anything else.
#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/jexit.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "vm/memory/special_objects.h"

namespace {

inline vlInt bytecodeByte() { return cs->byte0 - cs->bytecodeSetOffset; }

AbstractInstruction* jumpToFixup(AbstractInstruction* (*jump)(AbstractInstruction*), BytecodeFixup* fixup) {
  return jump(reinterpret_cast<AbstractInstruction*>(fixup));
}

AbstractInstruction* withBytecodePC(AbstractInstruction* instruction) {
  instruction->annotation = HasBytecodePC;
  return instruction;
}

vlInt genForwardJumpTo(vlInt targetPC, bool mapped) {
  ssFlushTo(cs->simStackPtr);
  cs->deadCode = 1;
  AbstractInstruction* jump = jumpToFixup(Jump, ensureMergeFixupAt(targetPC));
  if (mapped) jump->annotation = HasBytecodePC;
  return 0;
}

// The loop head was compiled already: its fixup holds its Label.
vlInt genBackwardJumpTo(vlInt targetPC) {
  if (targetPC < cs->initialPC || targetPC >= cs->bytecodePC) return UnknownBytecodeResult;
  vlInt head = cs->fixups[targetPC - cs->initialPC].targetInstruction;
  if (head == 0 || head == 1 || head == 2) return UnknownBytecodeResult;
  ssFlushTo(cs->simStackPtr);
  cs->deadCode = 1;
  // An interrupt request sets the limit to all ones, so the unsigned test
  // fails for every stack pointer.
  MoveAwR(static_cast<vlInt>(stackLimitAddress()), TempReg);
  CmpRR(TempReg, SPReg);
  JumpAboveOrEqual(asInstruction(head));
  Call(jeCheckForInterruptTrampoline)->annotation = IsRelativeCall;
  withBytecodePC(Label());
  Jump(asInstruction(head));
  return 0;
}

}  // namespace

extern "C" {

BytecodeFixup* ensureMergeFixupAt(vlInt targetPC) {
  BytecodeFixup* fixup = ensureFixupAt(targetPC - cs->initialPC);
  if (fixup->targetInstruction == 0 || fixup->targetInstruction == 1) {
    fixup->targetInstruction = 2;
    fixup->simStackDepth = cs->simStackPtr;
  } else if (fixup->targetInstruction == 2 && fixup->simStackDepth == -2) {
    fixup->simStackDepth = cs->simStackPtr;
  }
  return fixup;
}

// Two bytecode pcs never share a machine-code address: after an instruction
// (or labels over one) that already carries a pc or a send, a Nop takes the
// pc instead of a Label.
AbstractInstruction* genBytecodePCMarker(void) {
  vlInt i = cs->opcodeIndex - 1;
  while (i > 0 && cs->abstractOpcodes[i].annotation < HasBytecodePC && cs->abstractOpcodes[i].opcode == Opcode::Label) i--;
  bool taken = cs->opcodeIndex >= 2 && i >= 0 && cs->abstractOpcodes[i].annotation >= HasBytecodePC;
  return withBytecodePC(taken ? Nop() : Label());
}

// The condition is popped; the code after the jump and at its target both
// start from the stack flushed below it. The value reaches the mustBeBoolean
// routine minus boolean, which the routine adds back.
vlInt genJumpIfto(vlInt boolean, vlInt targetPC) {
  ssFlushTo(cs->simStackPtr - 1);
  SimStackEntry condition = *ssTop();
  ssPop(1);
  if (condition.kind == SimKind::Constant && !condition.spilled &&
      (condition.constant == trueObject() || condition.constant == falseObject())) {
    if (condition.constant == boolean) withBytecodePC(jumpToFixup(Jump, ensureMergeFixupAt(targetPC)));
    else genBytecodePCMarker();
    cs->extA = 0;
    return 0;
  }
  popToReg(&condition, TempReg);
  SubCqR(boolean, TempReg);
  AbstractInstruction* taken = jumpToFixup(JumpZero, ensureMergeFixupAt(targetPC));
  if (cs->extA & 1) {  // the prefix asserts a Boolean
    taken->annotation = HasBytecodePC;
    cs->extA = 0;
    return 0;
  }
  cs->extA = 0;
  vlInt other = boolean == falseObject() ? trueObject() : falseObject();
  CmpCqR(other - boolean, TempReg);
  AbstractInstruction* isOther = JumpZero();
  Call(boolean == falseObject() ? jeSendMustBeBooleanAddFalseTrampoline : jeSendMustBeBooleanAddTrueTrampoline)
      ->annotation = IsRelativeCall;
  jmpTarget(isOther, withBytecodePC(Label()));
  return 0;
}

vlInt genShortUnconditionalJump(void) { return genForwardJumpTo(cs->bytecodePC + 2 + (bytecodeByte() & 7), false); }

vlInt genLongUnconditionalForwardJump(void) {
  return genForwardJumpTo(cs->bytecodePC + 2 + (bytecodeByte() & 7) * 256 + cs->byte1 - 1024, false);
}

vlInt genLongUnconditionalBackwardJump(void) {
  return genBackwardJumpTo(cs->bytecodePC + 2 + (bytecodeByte() & 7) * 256 + cs->byte1 - 1024);
}

vlInt genExtUnconditionalJump(void) {
  vlInt distance = cs->extB * 256 + cs->byte1;
  cs->extB = 0;
  if (distance < 0) return genBackwardJumpTo(cs->bytecodePC + 2 + distance);
  return genForwardJumpTo(cs->bytecodePC + 2 + distance, true);
}

vlInt genShortJumpIfTrue(void) { return genJumpIfto(trueObject(), cs->bytecodePC + 2 + (bytecodeByte() & 7)); }
vlInt genShortJumpIfFalse(void) { return genJumpIfto(falseObject(), cs->bytecodePC + 2 + (bytecodeByte() & 7)); }

vlInt genLongJumpIfTrue(void) {
  return genJumpIfto(trueObject(), cs->bytecodePC + 2 + (bytecodeByte() & 3) * 256 + cs->byte1);
}
vlInt genLongJumpIfFalse(void) {
  return genJumpIfto(falseObject(), cs->bytecodePC + 2 + (bytecodeByte() & 3) * 256 + cs->byte1);
}

vlInt genExtJumpIfTrue(void) {
  vlInt distance = cs->extB * 256 + cs->byte1;
  cs->extB = 0;
  return genJumpIfto(trueObject(), cs->bytecodePC + 2 + distance);
}
vlInt genExtJumpIfFalse(void) {
  vlInt distance = cs->extB * 256 + cs->byte1;
  cs->extB = 0;
  return genJumpIfto(falseObject(), cs->bytecodePC + 2 + distance);
}

}  // extern "C"
