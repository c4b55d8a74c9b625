// The simulation stack's bookkeeping, the materialising of entries into
// registers and onto the machine stack, and the register allocator.
#include "jit/simulation_stack.h"

#include <initializer_list>

#include "jit/compiler_internal.h"
#include "jit/method_map.h"
#include "platform/host/messages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/frame_words.h"

namespace {

// An entry of no kind is the scratch entry of a compile that already failed
// (an empty stack was read); anything else is a fault of this compiler.
void impossibleEntry() {
  if (cs->jexCompileError == 0) vlError("Case not found and no otherwise clause");
}

// The entry the next push fills, after the bound check.
SimStackEntry* pushedEntry() {
  // At the limit the push still answers a writable entry, the scratch one, so callers fill it in
  // unchecked; the noted error makes the compile fail later.
  if (cs->simStackPtr + 1 >= SimStackSlots) {
    noteCompileError(MethodTooBig);
    return &cs->scratchEntry;
  }
  cs->simStackPtr += 1;
  // ssPop leaves simSpillBase alone, so it may lie above the top. With base 5 and the top popped
  // to 2, this push fills 3 and lowers the base to 3, otherwise a later flush would take the new
  // entry for one already pushed.
  if (cs->simStackPtr < cs->simSpillBase) cs->simSpillBase = cs->simStackPtr < 0 ? 0 : cs->simStackPtr;
  SimStackEntry* entry = &cs->simStack[cs->simStackPtr];
  *entry = SimStackEntry{};
  entry->bytecodePC = cs->bytecodePC;
  return entry;
}

vlInt firstUnspilled() { return cs->simSpillBase > 0 ? cs->simSpillBase : 0; }

// A FrameSlot counts because its base register must stay intact until the value is read. A Spilled
// entry is left out though its reg is set, since its value is already on the machine stack.
bool usesRegister(const SimStackEntry& e) { return e.kind == SimKind::FrameSlot || e.kind == SimKind::Register; }

// In frameless code the receiver and the register arguments live in their
// registers for the whole method.
vlInt liveRegisters() {
  if (cs->needsFrame) return 0;
  vlInt live = registerMaskFor(ReceiverResultReg);
  // With one argument Arg0Reg is live, with two Arg1Reg as well; with three or more only the
  // receiver's register is reserved.
  if (cs->methodOrBlockNumArgs == 1 || cs->methodOrBlockNumArgs == 2) live |= registerMaskFor(Arg0Reg);
  if (cs->methodOrBlockNumArgs == 2) live |= registerMaskFor(Arg1Reg);
  return live;
}

vlInt registersInUseFrom(vlInt from) {
  vlInt used = 0;
  for (vlInt i = from; i <= cs->simStackPtr; i++)
    if (usesRegister(cs->simStack[i])) used |= registerMaskFor(cs->simStack[i].reg);
  return used;
}

}  // namespace

extern "C" {

bool shouldAnnotateObjectReference(vlInt object) {
  // The comparison is unsigned, and both bounds are excluded: nil, the class table root and
  // whatever lies between them go into code as plain constants.
  return isNonImmediate(object) &&
         (static_cast<uvlInt>(object) < static_cast<uvlInt>(nilObject()) ||
          static_cast<uvlInt>(object) > static_cast<uvlInt>(classTableRootObj()));
}

AbstractInstruction* genMoveConstantR(vlInt constant, vlInt reg) {
  if (!shouldAnnotateObjectReference(constant)) return MoveCqR(constant, reg);
  return annotateobjRef(MoveCwR(constant, reg), constant);
}

vlInt frameOffsetOfTemporary(vlInt index) {
  // Arguments come first, then temporaries counted from 0 again: with 2 arguments, index 1 is
  // argument 1 and index 3 is temporary 1.
  return index < cs->methodOrBlockNumArgs ? frameArgumentOffset(cs->methodOrBlockNumArgs, index)
                                      : mframeTempOffset(index - cs->methodOrBlockNumArgs);
}

SimStackEntry* ssTop(void) { return ssValue(0); }

SimStackEntry* ssValue(vlInt n) {
  // n counts down from the top, so 0 is the top entry. Reading below the bottom fails the compile
  // but still answers a usable entry.
  vlInt index = cs->simStackPtr - n;
  if (index < 0 || index >= SimStackSlots) {
    noteCompileError(MethodTooBig);
    return &cs->scratchEntry;
  }
  return &cs->simStack[index];
}

// Only the bookkeeping changes. The words of spilled entries stay on the machine stack unless
// generated code pops them, as popToReg does.
void ssPop(vlInt n) { cs->simStackPtr -= n; }

void ssPushRegister(vlInt reg) {
  SimStackEntry* entry = pushedEntry();
  entry->kind = SimKind::Register;
  entry->reg = reg;
}

void ssPushConstant(vlInt object) {
  SimStackEntry* entry = pushedEntry();
  entry->kind = SimKind::Constant;
  entry->constant = object;
}

void ssPushBaseoffset(vlInt reg, vlInt offset) {
  SimStackEntry* entry = pushedEntry();
  entry->kind = SimKind::FrameSlot;
  entry->reg = reg;
  entry->offset = offset;
}

void ssPushDesc(const SimStackEntry* source) {
  SimStackEntry copy = *source;  // source may be the entry the push overwrites
  SimStackEntry* entry = pushedEntry();
  *entry = copy;
  // The copy reads the original's frame slot but has no machine stack word of its own, so it must
  // not count as spilled; popToReg would otherwise pop a word that belongs to another entry.
  if (entry->kind == SimKind::Spilled) entry->kind = SimKind::FrameSlot;
  entry->spilled = 0;
  entry->bytecodePC = cs->bytecodePC;
}

// The bytecode gets its own map entry (see genBytecodePCMarker).
void ssPushAnnotatedConstant(vlInt object) {
  ssPushConstant(object);
  genBytecodePCMarker();
}

void popToReg(const SimStackEntry* entry, vlInt reg) {
  // A spilled entry must be the top word of the machine stack here. Even a spilled constant is
  // popped rather than loaded, which keeps the machine stack in step with the simulated one.
  if (entry->spilled) {
    PopR(reg);
    return;
  }
  switch (entry->kind) {
    case SimKind::Constant: genMoveConstantR(entry->constant, reg); return;
    case SimKind::FrameSlot: MoveMwrR(entry->offset, entry->reg, reg); return;
    case SimKind::Register:
      if (entry->reg == reg) Label();
      else MoveRR(entry->reg, reg);
      return;
    default: impossibleEntry();
  }
}

// Unlike popToReg this leaves the machine stack as it is: a spilled value is read from its frame
// slot, and a constant is loaded afresh whether spilled or not.
void storeToReg(const SimStackEntry* entry, vlInt reg) {
  switch (entry->kind) {
    case SimKind::FrameSlot:
    case SimKind::Spilled: MoveMwrR(entry->offset, entry->reg, reg); return;
    case SimKind::Constant: genMoveConstantR(entry->constant, reg); return;
    case SimKind::Register:
      if (entry->reg == reg) Label();
      else MoveRR(entry->reg, reg);
      return;
    default: impossibleEntry();
  }
}

// Frameless code returns with only the return address (and the stack
// arguments) above the caller's stack: a value pushed there would be taken
// for the return address, so frameless code that must flush is not compiled.
void ssFlushTo(vlInt index) {
  if (index < cs->simSpillBase) return;
  // Entries below methodOrBlockNumTemps are arguments and temporaries with homes in the frame, so
  // they are not pushed. With 3 of them, base 0 and index 4, entries 3 and 4 are pushed and the
  // base becomes 5.
  vlInt from = cs->simSpillBase > cs->methodOrBlockNumTemps ? cs->simSpillBase : cs->methodOrBlockNumTemps;
  // Going upwards matters: each push must land in the slot that frameOffsetOfTemporary(i) names,
  // because later reads of the entry use that offset.
  for (vlInt i = from; i <= index && i < SimStackSlots; i++) {
    SimStackEntry& e = cs->simStack[i];
    if (e.kind == SimKind::Spilled && e.spilled) continue;
    if (!cs->needsFrame) {
      noteCompileError(UnknownBytecodeResult);
      return;
    }
    switch (e.kind) {
      case SimKind::Constant:
        if (shouldAnnotateObjectReference(e.constant)) annotateobjRef(PushCw(e.constant), e.constant);
        else PushCq(e.constant);
        break;
      case SimKind::FrameSlot:
        // The value travels through TempReg, so a flush destroys whatever TempReg held.
        MoveMwrR(e.offset, e.reg, TempReg);
        PushR(TempReg);
        break;
      case SimKind::Register: PushR(e.reg); break;
      default: impossibleEntry(); return;
    }
    // A constant keeps its kind, so later code still knows its value; the spilled flag alone
    // records that it has a word on the machine stack.
    if (e.kind != SimKind::Constant) {
      e.kind = SimKind::Spilled;
      e.reg = FPReg;
      e.offset = frameOffsetOfTemporary(i);
    }
    e.spilled = 1;
  }
  cs->simSpillBase = index + 1;
}

void ssAllocateRequiredRegMaskupThroughupThroughNative(vlInt mask, vlInt upThrough) {
  vlInt used = registerMaskFor(SPReg) | registerMaskFor(FPReg);
  vlInt last = -1;
  for (vlInt i = firstUnspilled(); i <= upThrough && i < SimStackSlots; i++) {
    if (!usesRegister(cs->simStack[i])) continue;
    used |= registerMaskFor(cs->simStack[i].reg);
    // The highest entry using a wanted register decides how far to flush, since everything beneath
    // it has to be pushed first. If entries 3 and 5 both use it, entries up to 5 go out.
    if (mask & registerMaskFor(cs->simStack[i].reg)) last = i;
  }
  if ((mask & used) != 0 && last >= 0) ssFlushTo(last);
}

void voidReceiverResultRegContainsSelf(void) {
  cs->optStatus.receiverIsLive = 0;
  vlInt from = cs->simSpillBase > cs->methodOrBlockNumTemps ? cs->simSpillBase : cs->methodOrBlockNumTemps;
  // Searching from the top finds the highest holder first, and flushing through it covers any
  // lower ones too.
  for (vlInt i = cs->simStackPtr; i >= from; i--) {
    if (cs->simStack[i].kind == SimKind::Register && cs->simStack[i].reg == ReceiverResultReg) {
      if (i > 0) ssFlushTo(i);
      return;
    }
  }
}

vlInt allocateRegNotConflictingWith(vlInt mask) {
  vlInt used = liveRegisters() | registersInUseFrom(firstUnspilled()) | mask;
  for (vlInt reg : {Arg1Reg, Arg0Reg, SendNumArgsReg, ClassReg})
    if ((used & registerMaskFor(reg)) == 0) return reg;
  if (used & registerMaskFor(ReceiverResultReg)) {
    // Every register is taken: free the lowest entry's register by pushing
    // what lies up to it; the receiver's register is freed by forgetting it.
    vlInt chosen = -1;
    // The top entry is not a candidate, and neither is a register in mask. When nothing qualifies
    // the answer is -1, which callers must be ready for.
    for (vlInt i = firstUnspilled(); i < cs->simStackPtr && chosen < 0; i++)
      if (cs->simStack[i].kind == SimKind::Register && (mask & registerMaskFor(cs->simStack[i].reg)) == 0) chosen = cs->simStack[i].reg;
    if (chosen < 0) return -1;
    if (chosen != ReceiverResultReg) {
      ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(chosen), cs->simStackPtr);
      return chosen;
    }
  }
  // Frameless code holds its receiver only in ReceiverResultReg.
  if (!cs->needsFrame) {
    noteCompileError(UnknownBytecodeResult);
    return -1;
  }
  // Reached when ReceiverResultReg is free of stack entries and mask, or was the one chosen above.
  // Either way the record that it holds the receiver must go, as the caller will overwrite it.
  voidReceiverResultRegContainsSelf();
  return ReceiverResultReg;
}

vlInt allocateRegForStackEntryAtnotConflictingWith(vlInt index, vlInt mask) {
  const SimStackEntry* entry = ssValue(index);
  // An entry already in a permitted register keeps it, so loading it there later needs no move.
  if (entry->kind == SimKind::Register && (mask & registerMaskFor(entry->reg)) == 0) return entry->reg;
  return allocateRegNotConflictingWith(mask);
}

vlInt marshallSendArguments(vlInt numArgs) {
  // Everything below the receiver is pushed before the send. With the top at 7 and 2 arguments the
  // receiver is entry 5, so entries up to 4 are flushed.
  ssFlushTo(cs->simStackPtr - numArgs - 1);
  if (numArgs <= 2) {
    if (numArgs == 2) {
      // Arg1Reg is loaded first, then Arg0Reg, then the receiver, matching the pop order of
      // spilled entries. A load must not destroy a value still waiting: the receiver may not sit
      // in Arg0Reg, nor the receiver or first argument in Arg1Reg, so such entries are pushed
      // beforehand.
      ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(Arg0Reg), cs->simStackPtr - 2);
      ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(Arg1Reg), cs->simStackPtr - 1);
      popToReg(ssValue(0), Arg1Reg);
      popToReg(ssValue(1), Arg0Reg);
    } else if (numArgs == 1) {
      ssAllocateRequiredRegMaskupThroughupThroughNative(registerMaskFor(Arg0Reg), cs->simStackPtr - 1);
      popToReg(ssValue(0), Arg0Reg);
    }
    popToReg(ssValue(numArgs), ReceiverResultReg);
  } else {
    bool mustFlushFirst = false;
    for (vlInt i = 0; i <= numArgs; i++) {
      const SimStackEntry* e = ssValue(i);
      // Loading the receiver early would overwrite an argument that still depends on
      // ReceiverResultReg, and a spilled entry already has its place on the stack; in both cases
      // all is pushed first and the receiver read back.
      if (e->kind == SimKind::Spilled || (usesRegister(*e) && e->reg == ReceiverResultReg)) mustFlushFirst = true;
    }
    SimStackEntry* receiver = ssValue(numArgs);
    if (mustFlushFirst) {
      ssFlushTo(cs->simStackPtr);
      storeToReg(receiver, ReceiverResultReg);
    } else {
      storeToReg(receiver, ReceiverResultReg);
      // The entry now names the register just loaded, so the flush pushes that register instead of
      // fetching the receiver a second time.
      receiver->kind = SimKind::Register;
      receiver->reg = ReceiverResultReg;
      ssFlushTo(cs->simStackPtr);
    }
  }
  // For three or more arguments the receiver and arguments stay on the machine stack for the
  // callee; only their simulated entries go.
  ssPop(numArgs + 1);
  return numArgs + 1;
}

}  // extern "C"
