// The simulation stack: where each slot of the Smalltalk operand stack of the
// code being compiled is right now (a frame slot, a register, a constant not
// yet materialised, or pushed on the machine stack), the operations that
// materialise entries, and the register allocator.
//
// What must stay true:
// - Entries below simSpillBase are on the machine stack; entries from it up
//   may still be only in a register, a slot or a constant.
// - The stack holds SimStackSlots entries and a push checks the bound before
//   it writes: a push past it records MethodTooBig (the method is not
//   compiled) and fills a scratch entry outside the array.
// - SPReg and FPReg are never handed out; TempReg is a scratch register that
//   generators use directly and the allocator never answers.
#pragma once

#include <cstdint>

#include "jit/abstract_instructions.h"
#include "vm/vltypes.h"

enum class SimKind : uint8_t { FrameSlot = 1, Constant = 2, Register = 3, Spilled = 4 };

struct SimStackEntry {
  SimKind kind;
  uint8_t spilled;   // 1 when the value is (also) on the machine stack
  vlInt reg;         // the register, or the base register of a frame slot
  vlInt offset;      // byte offset from reg
  vlInt constant;    // the object of a SimConstant entry
  vlInt bytecodePC;  // the pc at which the entry was made
};

constexpr vlInt SimStackSlots = 70;

struct OptStatus {
  vlInt receiverIsLive;  // ReceiverResultReg holds the receiver
  SimStackEntry* selfEntry;
};

constexpr vlInt registerMaskFor(vlInt reg) { return vlInt{1} << reg; }

extern "C" {

// The offset from FPReg of slot index (argument or temporary) in a frame.
vlInt frameOffsetOfTemporary(vlInt index);

SimStackEntry* ssTop(void);
SimStackEntry* ssValue(vlInt n);  // n entries below the top
void ssPop(vlInt n);
void ssPushRegister(vlInt reg);
void ssPushConstant(vlInt object);
void ssPushAnnotatedConstant(vlInt object);
void ssPushBaseoffset(vlInt reg, vlInt offset);  // a SimFrameSlot entry
// Pushes a copy of entry; a copy of a SimSpilled entry is a SimFrameSlot
// entry reading the same slot.
void ssPushDesc(const SimStackEntry* entry);

void popToReg(const SimStackEntry* entry, vlInt reg);
void storeToReg(const SimStackEntry* entry, vlInt reg);
void ssFlushTo(vlInt index);
void ssAllocateRequiredRegMaskupThroughupThroughNative(vlInt mask, vlInt upThrough);
void voidReceiverResultRegContainsSelf(void);
vlInt allocateRegNotConflictingWith(vlInt mask);
vlInt allocateRegForStackEntryAtnotConflictingWith(vlInt index, vlInt mask);
vlInt marshallSendArguments(vlInt numArgs);

// The constant load rule: an immediate or one of the fixed first objects of
// old space (nil up to the class-table root) loads without an annotation;
// any other object is annotated as an object reference.
bool shouldAnnotateObjectReference(vlInt object);
AbstractInstruction* genMoveConstantR(vlInt constant, vlInt reg);

}  // extern "C"
