// The code generators that know the object format: tag tests, slot counts,
// class fetches and inline-cache tags, forwarder following, the write
// barrier and eden allocation. Every other generator goes through these, so
// the layout of objects is spelled out for machine code only here.
//
// What must stay true:
// - The inline-cache tag is an object's class index and an immediate's
//   oop AND 1 (1 for every SmallInteger, 0 for a Character); send sites,
//   PICs and the method entry compare exactly this value.
// - A receiver in machine code is never a forwarder; any other object read
//   from the heap may be one until the next collection, and is followed
//   before its slots or class are used.
// - The store check calls out only for an old, unremembered object given a
//   young value; every register but TempReg survives it.
#pragma once

#include "jit/abstract_instructions.h"
#include "vm/vltypes.h"

extern "C" {

// Tag tests; each answers the jump its caller directs.
AbstractInstruction* genJumpImmediate(vlInt reg);          // taken when reg is an immediate
AbstractInstruction* genJumpNotSmallInteger(vlInt reg);    // taken when reg is not a SmallInteger
AbstractInstruction* genJumpSmallInteger(vlInt reg);       // taken when reg is a SmallInteger

// true into reg by the constant load rule; answers the load.
AbstractInstruction* genMoveTrueR(vlInt reg);

// The slot count of the object in objReg into dest, overflow count included.
void genGetNumSlotsOfinto(vlInt objReg, vlInt dest);
// The header word of the CompiledMethod in methodReg into dest, also when
// its slot 0 points at its machine code's entry.
void genGetMethodHeaderOfintoscratch(vlInt methodReg, vlInt dest);
// The class object with the class index in indexReg into dest; TempReg is
// clobbered (neither register may be TempReg). Answers 0.
vlInt genGetClassObjectOfClassIndexintoscratchReg(vlInt indexReg, vlInt dest);
// The class of any oop in instReg into dest; instReg is kept, unless it held
// a forwarder, which is replaced by its target (receivers never are one:
// isReceiver skips the test). TempReg is clobbered. Answers 0.
vlInt genGetClassObjectOfintoscratchReginstRegIsReceiver(vlInt instReg, vlInt dest, bool isReceiver);
// The inline-cache tag of the oop in source into dest; answers its first
// instruction (the method entry's checked entry point).
AbstractInstruction* genGetInlineCacheClassTagFromintoforEntry(vlInt source, vlInt dest);

// Follows forwarders of the non-immediate in reg; scratch is clobbered.
void genEnsureObjInRegNotForwardedscratchReg(vlInt reg, vlInt scratch);
// For any oop in reg: when it is a forwarder, reg becomes its target and
// control goes back to label (which repeats the caller's own test); TempReg
// is clobbered.
void genEnsureOopInRegNotForwardedscratchRegjumpBackTo(vlInt reg, AbstractInstruction* label);
// Follows forwarders of the oop in Arg0Reg read from slot index of the
// object in ReceiverResultReg, writing each target back into that slot.
void genEnsureOopInRegNotForwardedscratchRegupdatingSlotin(vlInt index);

// The write barrier after valueReg was stored into the object in
// ReceiverResultReg: remembers that object when it is old, not yet
// remembered and the value young. TempReg is clobbered.
void genStoreCheckReceiverRegvalueRegscratchReginFrame(vlInt valueReg, bool inFrame);

// Eden allocation. A new Array of count slots (count < 255) into
// ReceiverResultReg, its slots nil when initialize; a crossing of the
// scavenge threshold schedules a scavenge. TempReg is clobbered. Answers 0.
vlInt genNewArrayOfSizeinitialized(vlInt count, bool initialize);
// Boxes the double in XMM0 into a new Float in SendNumArgsReg, clobbering
// ClassReg; answers the jump taken, with nothing allocated, when the Float
// would reach the scavenge threshold.
AbstractInstruction* genAllocFloatValueintoscratchRegscratchReg(void);
// With the alloc filler on: primFailCode := 17 when the word at freeStart
// no longer holds its own address. TempReg and ClassReg are clobbered.
void maybeCompileAllocFillerCheck(void);

}  // extern "C"
