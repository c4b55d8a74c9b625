// Shared by the interpreter's own files (the loop, lookup, sends, returns,
// primitive support): small-object eden allocation, the store check, and the
// headers of the other areas whose services the engine calls.
#pragma once

#include "jit/jexit.h"
#include "vm/gc/become.h"  // forwarders and the send machinery's forwarder faults
#include "vm/memory/class_table.h"
#include "vm/exec/event_check.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/prims/named_primitives.h"  // retryPrimitiveOnFailure
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/prims/profiling.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/vltypes.h"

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

// The selector field of a JexMethod record.
constexpr int JexMethodSelectorOffset = 24;
