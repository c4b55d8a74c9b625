// Become and forwarding: two-way and one-way become, the forwarders they
// leave behind, and the operations that follow forwarders when they are met.
//
// A forwarder has format 7 and class index 8, keeps header bits 22, 23 and
// 29-31, and holds its replacement in slot 0; chains are followed to their
// end, which may be an immediate after a one-way become. References to a
// forwarder are fixed lazily: the collectors, the operations below (which
// store the target back with the write barrier) and the send machinery fix
// them when they meet them. Only the roots that the engine reads without
// checking (special objects, scheduler, frames, method cache, machine code)
// are fixed eagerly after a become. The next full collection removes every
// forwarder.
#pragma once

#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"  // the failure codes become answers
#include "vm/vltypes.h"

// becomeEffectsFlags bits.
constexpr vlInt BecameActiveClassFlag = 8;
constexpr vlInt BecamePointersFlag = 1;
constexpr vlInt BecameCompiledMethodFlag = 2;
constexpr vlInt OldBecameNewFlag = 4;

extern "C" {

extern vlInt becomeEffectsFlags;

// Class index 0 or 8: free chunks answer true too.
inline bool isForwarded(vlInt obj) { return (classIndexOf(obj) & ~ForwarderClassIndex) == 0; }
inline bool isOopForwarded(vlInt oop) { return isNonImmediate(oop) && classIndexOf(oop) == ForwarderClassIndex; }
vlInt isForwardedClassIndex(vlInt index);
// The end of the forwarder chain starting at a forwarder.
inline vlInt followForwarded(vlInt forwarder) {
  vlInt target = fetchPointerofObject(0, forwarder);
  while (isOopForwarded(target)) target = fetchPointerofObject(0, target);
  return target;
}

// 0 on success, else a failure code; nothing changes on failure except that
// forwarders in the two arrays are replaced by their targets.
vlInt becomewithtwoWaycopyHash(vlInt array1, vlInt array2, vlInt twoWayFlag, vlInt copyHashFlag);
vlInt becomewith(vlInt array1, vlInt array2);
void inPlaceBecomeandcopyHashFlag(vlInt obj1, vlInt obj2, vlInt copyHashFlag);
void teskPostBecomeAction(vlInt theBecomeEffectsFlags);
void postBecomeScanClassTable(vlInt theBecomeEffectsFlags);
vlInt becomeEffectFlagsFor(vlInt obj);
// The fix-ups that end a become, or any change that leaves forwarders the
// same way (pinning): the roots the engine reads without following
// forwarders, the effects noted in becomeEffectsFlags (cleared after), the
// JIT's hook for gcMode, which becomes GCModeNone.
void finishAfterBecome(void);

// Stores the forwarder's final target into the slot (write barrier) and
// answers it.
vlInt fixFollowedFieldofObjectwithInitialValue(vlInt index, vlInt obj, vlInt forwarder);
// The slot's value, fixed first when it is a forwarder.
inline vlInt followFieldofObject(vlInt index, vlInt obj) {
  vlInt value = fetchPointerofObject(index, obj);
  return isOopForwarded(value) ? fixFollowedFieldofObjectwithInitialValue(index, obj, value) : value;
}
// Fixes forwarders in the object's pointer slots, and to the given depth in
// the objects they lead to; answers whether any was found.
vlInt followForwardedObjectFieldstoDepth(vlInt obj, vlInt depth);
// The literal's target, stored into literal index + 1 of the current method.
vlInt unfollowatIndex(vlInt literal, vlInt index);
void ensureNoForwardedLiteralsIn(vlInt method);

// Forwarder faults of the send machinery.
void followForwardedFieldsInCurrentMethod(void);
vlInt handleForwardedSelectorFaultFor(vlInt selector);
void followForwardedFrameContentsstackPointer(char* fp, char* sp);
vlInt handleForwardedSendFaultForTag(vlInt classTag);
vlInt handleSpecialSelectorSendFaultForfpsp(vlInt operand, char* fp, char* sp);
vlInt handleForwardedSendFaultForReceiverstackDelta(vlInt receiver, vlInt stackDelta);

}  // extern "C"

// The final target of any oop: immediates and other objects answer themselves.
inline vlInt followMaybeForwarded(vlInt oop) {
  return isOopForwarded(oop) ? followForwarded(oop) : oop;
}
