// Placement of an instruction list: upper bounds, addresses with each jump
// sized short or long, the encoding of the jumps at their final addresses,
// and the copy of the machine code into place.
#include <cstring>

#include "jit/abstract_instructions.h"
#include "jit/abstract_instructions_internal.h"
#include "jit/compilation_state.h"

namespace {

// A jump to a bytecode names its fixup until the fixup knows its instruction.
BytecodeFixup* fixupTargetOf(const AbstractInstruction* jump) {
  if (cs->fixups == nullptr) return nullptr;
  uvlInt offset = static_cast<uvlInt>(jump->operand0) - static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(cs->fixups));
  if (offset >= static_cast<uvlInt>(cs->numFixups) * sizeof(BytecodeFixup) || offset % sizeof(BytecodeFixup) != 0)
    return nullptr;
  return &cs->fixups[offset / sizeof(BytecodeFixup)];
}

// The size of a jump at address a. A target already placed (earlier in the
// list, or aMethodLabel) and an absolute address give the true distance; a
// later target gives the first pass's estimate, which is never shorter than
// the final distance, so a short form chosen here always reaches.
unsigned jumpSizeAt(const AbstractInstruction* jump, vlInt a) {
  const Opcode op = jump->opcode;
  if (op == Opcode::JumpFull || op == Opcode::JumpLong) return 5;
  if (op == Opcode::JumpLongZero || op == Opcode::JumpLongNonZero) return 6;
  vlInt distance;
  if (targetIsInstruction(jump)) {
    const AbstractInstruction* target = asInstruction(jump->operand0);
    distance = target == &cs->aMethodLabel || target < jump
                   ? target->address - (a + 2)
                   : target->address - (jump->address + 2);
  } else {
    distance = static_cast<vlInt>(static_cast<uvlInt>(jump->operand0) - static_cast<uvlInt>(a + 2));
  }
  if (distance >= -128 && distance <= 127) return 2;
  return op == Opcode::Jump ? 5 : 6;
}

}  // namespace

extern "C" void computeMaximumSizes(void) {
  vlInt total = 0;
  for (vlInt i = 0; i < cs->opcodeIndex; i++) {
    AbstractInstruction* instruction = &cs->abstractOpcodes[i];
    if (isJumpOpcode(instruction->opcode)) {
      if (BytecodeFixup* fixup = fixupTargetOf(instruction))
        jmpTarget(instruction, asInstruction(fixup->targetInstruction));
    }
    instruction->address = total;
    instruction->maxCodeSize = maximumSizeOf(instruction);
    total += instruction->maxCodeSize;
  }
}

extern "C" vlInt generateInstructionsAt(vlInt start) {
  vlInt a = start;
  for (vlInt i = 0; i < cs->opcodeIndex; i++) {
    AbstractInstruction* instruction = &cs->abstractOpcodes[i];
    if (isJumpOpcode(instruction->opcode)) {
      // Sized now, encoded once every address is final.
      instruction->codeSize = static_cast<uint8_t>(jumpSizeAt(instruction, a));
      instruction->address = a;
    } else {
      instruction->address = a;
      dispatchConcretize(instruction);
    }
    a += instruction->codeSize;
  }
  for (vlInt i = 0; i < cs->opcodeIndex; i++) {
    AbstractInstruction* instruction = &cs->abstractOpcodes[i];
    if (isJumpOpcode(instruction->opcode)) concretizeJumpOfSize(instruction, instruction->codeSize);
  }
  return a - start;
}

extern "C" vlInt outputInstructionsAt(vlInt address) {
  uint8_t* out = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(address)));
  for (vlInt i = 0; i < cs->opcodeIndex; i++) {
    const AbstractInstruction* instruction = &cs->abstractOpcodes[i];
    // Padding may be longer than the record's bytes; it is all NOPs.
    if (instruction->opcode == Opcode::AlignmentNops)
      std::memset(out, 0x90, instruction->codeSize);
    else
      std::memcpy(out, instruction->machineCode, instruction->codeSize);
    out += instruction->codeSize;
  }
  return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(out));
}
