// The collectors' view of machine code, beyond what jexit.h exports to the
// object memory: the young-referrers list's pruning and the steps on single
// entries that method-zone compaction and the code-zone checks share.
//
// What must stay true: an entry is on the young-referrers list exactly when
// bit 3 of its type byte is set (a freed entry may stay listed until the next
// pruning), and every entry that holds a young object, or is linked to an
// entry whose selector is young, has bit 3.
#pragma once

#include "jit/jexit.h"

extern "C" {

// Drops the listed entries that are free or lost bit 3 and packs the rest
// against limitAddress in their order.
void pruneYoungReferrers(void);
// Brings one method-map annotation (kind, ending at mcpc) up to date with the
// objects that moved, and sets *hasYoung (when given) if what it refers to is
// young, including the selector of the entry a linked send calls. Answers 0.
vlInt remapIfObjectRefpchasYoung(vlInt annotation, uvlIntptr_t mcpc, bool* hasYoung);
// Brings the operands of a closed PIC's cases up to date; answers whether
// one of them is young.
bool mapObjectReferencesInClosedPIC(JexMethod* pic);
// True when a closed PIC's selector or an operand is unmarked, or a case
// jumps to an entry that is free or whose method is unmarked.
bool closedPICRefersToUnmarkedObject(const JexMethod* pic);
// Frees an entry of any type: a method gives its method object its header
// back, an open PIC leaves openPICList. Answers the entry's size.
vlInt freeJexEntry(JexMethod* entry);

}  // extern "C"
