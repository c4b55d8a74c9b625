// Shared by the interpreter's own files (the loop, lookup, sends, returns,
// primitive support): small-object eden allocation, the store check, forwarder
// tests, and the services of other areas that the engine calls.
#pragma once

#include "jit/jexit.h"
#include "vm/class_table.h"
#include "vm/event_check.h"
#include "vm/heap_layout.h"
#include "vm/interpreter.h"
#include "vm/new_space.h"
#include "vm/object_format.h"
#include "vm/scavenger.h"
#include "vm/special_objects.h"
#include "vm/vltypes.h"

extern "C" {

// ---- Services of other areas ----------------------------------------------------
// Declared weak where the area may not be linked into this build yet: the
// engine only reaches them once their own area can produce the situation that
// needs them (a forwarder exists only once become or a collector runs, machine
// code only once the JIT compiles a method).

// Become and forwarding.
vlInt followForwarded(vlInt forwarder) __attribute__((weak));
vlInt fixFollowedFieldofObjectwithInitialValue(vlInt index, vlInt object, vlInt initialValue)
    __attribute__((weak));
vlInt handleForwardedSelectorFaultFor(vlInt selector) __attribute__((weak));
vlInt handleForwardedSendFaultForTag(vlInt classTag) __attribute__((weak));
vlInt handleSpecialSelectorSendFaultForfpsp(vlInt operand, char* fp, char* sp) __attribute__((weak));
vlInt unfollowatIndex(vlInt literal, vlInt index) __attribute__((weak));

// Event check (vm/event_check.cpp).
vlInt checkForEventsMayContextSwitch(vlInt mayContextSwitch);
vlInt handleStackOverflowOrEventAllowContextSwitch(vlInt mayContextSwitch);


// Primitive retry after a failure (named primitives area).
vlInt retryPrimitiveOnFailure(void);
// Profiling tick.
void checkProfileTick(vlInt aMethod) __attribute__((weak));
extern vlLong nextProfileTick;
extern vlInt jexCompiledCodeCompactionCalledFor;

// Diagnostic printers.
void printActivationNameForSelectorstartClass(vlInt selector, vlInt startClass) __attribute__((weak));

}  // extern "C"

// ---- Forwarders -------------------------------------------------------------------

inline bool isOopForwarded(vlInt oop) {
  return isNonImmediate(oop) && classIndexOf(oop) == ForwarderClassIndex;
}
// The value of slot index of object, a forwarder there replaced by its target
// (stored back with the write barrier).
inline vlInt followFieldofObject(vlInt index, vlInt object) {
  vlInt value = fetchPointerofObject(index, object);
  return isOopForwarded(value) ? fixFollowedFieldofObjectwithInitialValue(index, object, value) : value;
}
inline vlInt followMaybeForwarded(vlInt oop) { return isOopForwarded(oop) ? followForwarded(oop) : oop; }

// ---- The store check ------------------------------------------------------------------
// An old object receiving a young object that it does not yet remember enters
// the remembered set. No immutability test: nothing refuses a store.

inline vlInt storePointerWithCheck(vlInt index, vlInt object, vlInt value) {
  return storePointerofObjectwithValue(index, object, value);
}

// ---- Small-object eden allocation ------------------------------------------------------
// Bumps freeStart; crossing the scavenge threshold only schedules a scavenge
// for the next event check, and the interpreter then lives on the reserve up
// to eden's limit. Running out of eden is fatal. Identity hash 0; slots unset.

[[noreturn]] void noRoomInEdenForSmallAllocation();

inline vlInt allocateSmallNewSpaceSlotsformatclassIndex(vlInt numSlots, vlInt format, vlInt classIndex) {
  vlInt bytes = smallObjectBytesForSlots(numSlots);
  vlInt obj = freeStart;
  if (static_cast<uvlInt>(obj + bytes) > static_cast<uvlInt>(scavengeThreshold)) {
    if (!needGCFlag) {
      needGCFlag = 1;
      forceInterruptCheck();
    }
    if (static_cast<uvlInt>(obj + bytes) > static_cast<uvlInt>(eden.limit)) noRoomInEdenForSmallAllocation();
  }
  long64Atput(obj, headerForSlotsformatclassIndex(numSlots, format, classIndex));
  freeStart = obj + bytes;
  return obj;
}

// ---- Special selectors -------------------------------------------------------------------

inline vlInt specialSelector(vlInt index) { return fetchPointerofObject(index * 2, splObj(SpecialSelectors)); }
inline vlInt specialSelectorNumArgs(vlInt index) {
  return integerValueOf(fetchPointerofObject(index * 2 + 1, splObj(SpecialSelectors)));
}

// ---- The JIT's services ------------------------------------------------------------

extern "C" {
// Non-zero once a compiler that can produce machine code is linked in; until
// then no method ever gets machine code and the engine skips asking for it.
extern vlInt jexCompilerPresent;
}  // extern "C"

// The selector field of a JexMethod record.
constexpr int JexMethodSelectorOffset = 24;
