// The method map at the end of every machine-code entry: the annotations of
// the abstract instructions written backwards from the entry's last byte,
// and the walks that pair map entries with bytecodes.
//
// The format: each byte is (kind << 5) | value, read from the entry's last
// byte downward and closed by a 0 byte. Kind 0 advances the machine-code pc
// by 32 x value; kinds 2-7 advance it by value and mark an entry of that kind
// at the new pc; a kind-1 byte below a kind-7 byte turns the send into kind
// 7 + value (a super or directed super send). The pc starts at the entry's
// unchecked entry point and only grows.
#pragma once

#include "jit/abstract_instructions.h"
#include "jit/jexit.h"
#include "vm/vltypes.h"

extern "C" {

// Annotates instruction as an object reference when object is one that
// machine code must keep up to date (see shouldAnnotateObjectReference);
// a young object makes the entry a young referrer. Answers instruction.
AbstractInstruction* annotateobjRef(AbstractInstruction* instruction, vlInt object);

// Writes the map of the current instruction list downward from lastByte (or
// only counts it when lastByte is 0), starting at machine-code address
// startPC. Answers the number of map bytes, the closing 0 included.
vlInt generateMapAtstart(vlInt lastByte, vlInt startPC);

// Calls visit(kind, mcpc, arg) for every entry of entry's map in pc order
// (kind 7 + extension for super sends).
void forEachMapEntryOf(const JexMethod* entry, void (*visit)(unsigned kind, uvlIntptr_t mcpc, void* arg), void* arg);

// Bytes the compile driver skips at the start of a method with a primitive:
// the callPrimitive and, when it follows, the store of the error code.
vlInt deltaToSkipPrimAndErrorStoreInheader(vlInt method, vlInt header);

}  // extern "C"
