// What the placement passes share with the IA-32 encoder: the upper bound of
// one instruction and the encoding of a jump whose size is already decided.
#pragma once

#include "jit/abstract_instructions.h"

// The first pass's bound; stops with vlError for an opcode it cannot size.
uint8_t maximumSizeOf(const AbstractInstruction* instruction);

// Encodes a jump at its address in the size placement chose (2 short, else
// long); fixedSize 0 picks the short form whenever the target is in reach.
void concretizeJumpOfSize(AbstractInstruction* jump, unsigned fixedSize);

// The address a jump or call goes to: its target instruction's address, or
// operand0 itself when that is an absolute address.
vlInt jumpTargetAddress(const AbstractInstruction* instruction);

// True when operand0 names an instruction (of the array, or aMethodLabel).
bool targetIsInstruction(const AbstractInstruction* instruction);
