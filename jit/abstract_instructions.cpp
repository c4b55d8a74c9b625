// The per-compile instruction list: appending within its bound, the first
// compile error, labels and jump chains, and the generators made of several
// instructions (floating-point jumps, division, register arguments).
#include "jit/abstract_instructions.h"

#include "jit/compilation_state.h"

#include <cstring>
#include <initializer_list>

#include "platform/host/messages.h"

namespace {

AbstractInstruction* freshScratchInstruction() {
  cs->scratchInstruction = AbstractInstruction{};
  cs->scratchInstruction.opcode = Opcode::Nop;
  return &cs->scratchInstruction;
}

}  // namespace

extern "C" void beginAbstractOpcodes(AbstractInstruction* array, vlInt capacity) {
  std::memset(array, 0, sizeof(AbstractInstruction) * static_cast<size_t>(capacity));
  cs->abstractOpcodes = array;
  cs->numAbstractOpcodes = capacity;
  cs->opcodeIndex = 0;
  cs->labelCounter = 0;
  cs->jexCompileError = 0;
}

extern "C" vlInt noteCompileError(vlInt result) {
  if (cs->jexCompileError == 0) cs->jexCompileError = result;
  return cs->jexCompileError;
}

extern "C" AbstractInstruction* genoperandoperandoperand(Opcode opcode, vlInt operand0, vlInt operand1,
                                                         vlInt operand2) {
  if (cs->jexCompileError != 0) return freshScratchInstruction();
  // The bound is checked before writing: the array usually lies on the
  // compile's native stack, so one instruction too many would overwrite it.
  if (cs->opcodeIndex >= cs->numAbstractOpcodes) {
    noteCompileError(MethodTooBig);
    return freshScratchInstruction();
  }
  AbstractInstruction* instruction = &cs->abstractOpcodes[cs->opcodeIndex++];
  std::memset(instruction, 0, sizeof *instruction);
  instruction->opcode = opcode;
  instruction->operand0 = operand0;
  instruction->operand1 = operand1;
  instruction->operand2 = operand2;
  return instruction;
}

extern "C" bool isAbstractInstruction(vlInt operand) {
  if (cs->abstractOpcodes == nullptr) return false;
  uvlInt offset = static_cast<uvlInt>(operand) - static_cast<uvlInt>(asOperand(cs->abstractOpcodes));
  return offset < static_cast<uvlInt>(cs->opcodeIndex) * sizeof(AbstractInstruction) &&
         offset % sizeof(AbstractInstruction) == 0;
}

extern "C" void addDependent(AbstractInstruction* first, AbstractInstruction* second) {
  if (first == second) return;  // a chain through itself would never end
  second->dependent = first->dependent;
  first->dependent = second;
}

extern "C" AbstractInstruction* jmpTarget(AbstractInstruction* jump, AbstractInstruction* target) {
  // The scratch instruction ends every walk: chains into it come from emits
  // that were dropped after an error.
  for (AbstractInstruction* each = jump; each != nullptr && each != &cs->scratchInstruction; each = each->dependent)
    each->operand0 = asOperand(target);
  return target;
}

AbstractInstruction* Label() {
  ++cs->labelCounter;
  return gen(Opcode::Label, cs->labelCounter, cs->bytecodePC);
}

// ---- Floating-point jumps. UCOMISD/UCOMISS set ZF, PF and CF when either
// operand is a NaN, so "equal" must rule out PF and "not equal" must take it.

extern "C" AbstractInstruction* gJumpFPGreater(AbstractInstruction* target) {
  return JumpFPGreater(target);
}

extern "C" AbstractInstruction* gJumpFPGreaterOrEqual(AbstractInstruction* target) {
  return JumpFPGreaterOrEqual(target);
}

extern "C" AbstractInstruction* gJumpFPNotEqual(AbstractInstruction* target) {
  AbstractInstruction* notEqual = JumpFPNotEqual(target);
  addDependent(notEqual, JumpFPUnordered(target));
  return notEqual;
}

extern "C" AbstractInstruction* gJumpFPEqual(AbstractInstruction* target) {
  AbstractInstruction* unordered = JumpFPUnordered();
  AbstractInstruction* equal = JumpFPEqual(target);
  jmpTarget(unordered, Label());
  return equal;
}

// ---- Division. IDIV takes its dividend in EDX:EAX and leaves the quotient in
// EAX and the remainder in EDX; EDX is the receiver, so it is saved around.

extern "C" void genDivRRQuoRem(vlInt divisor, vlInt dividend) {
  if (divisor == EDX || dividend == EDX) {
    vlInt stand = -1;
    for (vlInt candidate : {EBX, ESI, EDI}) {
      if (candidate != divisor && candidate != dividend) {
        stand = candidate;
        break;
      }
    }
    if (stand < 0) vlError("couldn't find unused register in genDivR:R:Quo:Rem:");
    PushR(stand);
    MoveRR(EDX, stand);
    genDivRRQuoRem(divisor == EDX ? stand : divisor, dividend == EDX ? stand : dividend);
    PopR(stand);
    return;
  }
  PushR(EDX);
  vlInt pendingPop = -1;
  if (dividend != EAX) {
    if (divisor != EAX) {
      MoveRR(dividend, EAX);
    } else {
      // ECX is overwritten by the remainder anyway; any other register is kept.
      if (dividend != ECX) {
        PushR(dividend);
        pendingPop = dividend;
      }
      XCHGRR(EAX, dividend);
      divisor = dividend;
    }
  }
  CDQ();
  IDIVR(divisor);
  MoveRR(EDX, ECX);
  if (pendingPop >= 0) PopR(pendingPop);
  PopR(EDX);
}

// ---- Register arguments onto the stack, under the return address.

extern "C" void genPushRegisterArgsForNumArgsscratchReg(vlInt numArgs) {
  if (numArgs > 2) return;  // such sends pass every argument on the stack already
  MoveMwrR(0, SPReg, SendNumArgsReg);
  MoveRMwr(ReceiverResultReg, 0, SPReg);
  if (numArgs >= 1) PushR(Arg0Reg);
  if (numArgs == 2) PushR(Arg1Reg);
  PushR(SendNumArgsReg);
}

extern "C" void genPushRegisterArgs(void) {
  if (cs->methodOrBlockNumArgs > 2) return;
  genPushRegisterArgsForNumArgsscratchReg(cs->methodOrBlockNumArgs);
  cs->regArgsHaveBeenPushed = 1;
}

extern "C" void genPushRegisterArgsForAbortMissNumArgs(vlInt numArgs) {
  switch (numArgs) {
    case 0:
      MoveMwrR(0, SPReg, TempReg);
      PushR(TempReg);
      MoveMwrR(8, SPReg, TempReg);
      MoveRMwr(TempReg, 4, SPReg);
      MoveRMwr(ReceiverResultReg, 8, SPReg);
      break;
    case 1:
      MoveMwrR(4, SPReg, TempReg);
      PushR(TempReg);
      MoveMwrR(4, SPReg, TempReg);
      PushR(TempReg);
      MoveRMwr(ReceiverResultReg, 12, SPReg);
      MoveRMwr(Arg0Reg, 8, SPReg);
      break;
    case 2:
      PushR(Arg1Reg);
      MoveMwrR(8, SPReg, TempReg);
      PushR(TempReg);
      MoveMwrR(8, SPReg, TempReg);
      PushR(TempReg);
      MoveRMwr(ReceiverResultReg, 16, SPReg);
      MoveRMwr(Arg0Reg, 12, SPReg);
      break;
    default:
      break;  // more arguments than registers: they are on the stack already
  }
}
