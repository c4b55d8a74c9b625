// The code zone's layout and the method zone's allocation: where the
// generated routines end and entries begin, the entry offsets, how an entry
// is allocated and its header filled in, and the queries others ask of it.
//
// What must stay true:
// - From low to high: generated routines, [baseAddress, mzFreeStart) the
//   entries, free space, then the young-referrers list growing down from
//   limitAddress. Entries are 8-aligned and walked by entrySize rounded up.
// - Every allocated entry keeps a word of room for the young-referrers list:
//   an allocation fails unless its end stays below limitAddress - 4 x
//   methodCount, so adding any entry to the list never overruns the entries.
#pragma once

#include "jit/jexit.h"

extern "C" {

// Zone variables; written on the virtual-machine thread only.
extern uvlIntptr_t codeBase;
extern uvlIntptr_t methodZoneBase;
extern uvlIntptr_t baseAddress;
extern uvlIntptr_t mzFreeStart;
extern uvlIntptr_t limitAddress;
extern uvlIntptr_t youngReferrers;
extern vlInt methodCount;
extern vlInt methodBytesFreedSinceLastCompaction;
extern JexMethod* openPICList;
extern vlInt cFramePointerInUse;

// Entry-offset companions: the masked offsets tell a checked from an
// unchecked entry address.
extern vlInt checkedEntryAlignment;
extern vlInt uncheckedEntryAlignment;
extern vlInt entryPointMask;

// The routine pointers and entry offsets of jexit.h back at their values
// before the set-up (jexit_globals.cpp); part of forgetCodeZone.
void forgetGeneratedRoutines(void);

// Measuring the entries of methods and full blocks (the compile driver's
// entry code); run by the set-up after the routines. PICs need no
// prototype: closed ones are laid out from closed_pic_layout.h, open ones
// compiled for their selector.
void computeEntryOffsets(void);
void computeFullBlockEntryOffsets(void);
// Records the method entry offsets measured from an entry placed at
// methodZoneBase and derives the mask; offsets that differ under no mask up
// to 7 are fatal.
void setEntryOffsetsnoCheckmiss(vlInt entryOffset, vlInt noCheckEntryOffset, vlInt missReturnOffset);

// Allocates an entry of size bytes (rounded up to 8) at mzFreeStart, or
// answers null when the zone has no room for it (a compile then answers -2
// and asks for a compaction).
JexMethod* allocateMethodZoneEntry(vlInt size);

// What the compile knows about the method when its header is filled in.
struct JexMethodFacts {
  vlInt methodObject;      // the CompiledMethod (or compiled block)
  vlInt methodHeader;      // its header word, moved out of slot 0
  vlInt numArgs;
  vlInt primitiveIndex;
  vlInt maxLitIndex;       // highest literal the code uses, -1 for none
  vlInt literalCount;
  vlInt hasYoungReferent;  // the code or literals refer to a young object
  vlInt blockEntryOffset;  // from the entry start, 0 without blocks
  vlInt stackCheckOffset;  // from the entry start, 0 for a frameless method
};
// Fills in a finished method's header and points the method's slot 0 at the
// entry. Fatal when the young-referrers list or the stack-check offset does
// not fit.
void fillInMethodHeadersizeselector(JexMethod* entry, vlInt size, vlInt selector, const JexMethodFacts* facts);
// Puts an entry on the young-referrers list and marks it; fatal when full.
void addToYoungReferrers(JexMethod* entry);

// Queries.
uvlIntptr_t maxJexMethodAddress(void);
vlInt numMethods(void);
vlInt isPCWithinMethodZone(uvlIntptr_t address);
vlInt methodsCompiledToMachineCodeInto(vlInt array);
vlInt abortOffset(void);
// The entry after entry in a walk of the zone.
inline JexMethod* nextEntryAfter(const JexMethod* entry) {
  uvlIntptr_t here = reinterpret_cast<uvlIntptr_t>(entry);
  return reinterpret_cast<JexMethod*>((here + entry->entrySize + 7) & ~static_cast<uvlIntptr_t>(7));
}

}  // extern "C"
