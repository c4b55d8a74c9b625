// Inline caches: the class tag that send sites, PICs and method entries
// compare, and the engine services the miss handlers call. See
// send_linking.cpp for the PIC layouts.
//
// What must stay true: the tag a send site holds is the selector exactly when
// its call goes below methodZoneBase (unlinked), to an unchecked entry, or to
// an open PIC's checked entry; otherwise it is a receiver class tag.
#pragma once

#include "jit/jexit.h"
#include "vm/memory/object_format.h"
#include "vm/vlassert.h"

// The inline-cache tag: an object's class index, an immediate's bit 0 (1 for
// a SmallInteger, 0 for a Character). Method entries compute the same in
// machine code (genGetInlineCacheClassTagFromintoforEntry).
inline vlInt inlineCacheTagOf(vlInt oop) { return isImmediate(oop) ? (oop & 1) : classIndexOf(oop); }

// Closed PICs hold at most this many cases.
constexpr vlInt MaxCPICCases = 6;

extern "C" {

// Engine services of the miss handlers (vm/exec).
vlInt lookupOrdinaryreceiver(vlInt selector, vlInt receiver);
vlInt lookupMNUreceiver(vlInt selector, vlInt receiver);
vlInt methodShouldBeJexed(vlInt aMethod);
uvlIntptr_t methodCacheAddress(void);

[[noreturn]] void handleMNUInMachineCodeToclassForMessage(vlInt error, vlInt receiver, vlInt lookupClass);
[[noreturn]] void executeJexMethodfromLinkedSendWithReceiver(JexMethod* jm, vlInt receiver);
[[noreturn]] void executeJexPICfromLinkedSendWithReceiverandCacheTag(JexMethod* pic, vlInt receiver, vlInt cacheTag);

// The selector's open PIC, or null.
JexMethod* openPICWithSelector(vlInt selector);
// Answers a new open PIC, or null (a full zone, or a young selector).
JexMethod* jexOpenPICSelectornumArgs(vlInt selector, vlInt numArgs);
// The case count of a closed PIC.
inline vlInt closedPICCaseCount(const JexMethod* pic) {
  vlAssert(jexEntryType(pic) == EntryClosedPIC);
  return static_cast<vlInt>(jexClosedPICCaseCount(pic)); }
// The tag of case i (0 to count-1) of a closed PIC.
vlInt closedPICTagOfCase(const JexMethod* pic, vlInt i);
// Generates a moved open PIC's code again at its new address.
void regenerateOpenPICCodeIn(JexMethod* pic);
// Frees every PIC (the sends to them must be unlinked first).
void freeAllPICs(void);
// Where case i (0 to count-1) of a closed PIC keeps its operand and its jump:
// the address just after the 32-bit operand, and just after the jump's
// displacement (its target is that address plus the displacement).
uvlIntptr_t closedPICOperandEndOfCase(const JexMethod* pic, vlInt i);
uvlIntptr_t closedPICJumpEndOfCase(const JexMethod* pic, vlInt i);

}  // extern "C"
