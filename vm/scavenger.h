// Scavenger: the young-generation collector, its remembered set and the write
// barrier.
//
// Write barrier: every store of a pointer into a heap object outside the
// collector goes through storePointerofObjectwithValue (or the same test
// inline). When the object lies at or above oldSpaceStart, the value is an
// object below newSpaceLimit and the object's remembered bit is clear, the
// object is remembered. Stores of immediates and of old objects, and stores
// into young objects, need nothing.
//
// Remembered set: a pinned old-space word object (class index 18, format 10)
// in hidden-roots slot 4099. Invariant: an object is in the set exactly when
// its remembered bit is set, and only old objects are remembered.
#pragma once

#include "vm/heap_layout.h"
#include "vm/object_format.h"
#include "vm/vltypes.h"

extern "C" {

extern vlInt* rememberedSet;        // first slot of the set object
extern vlInt rememberedSetSize;     // entries in use
extern vlInt rememberedSetLimit;    // the set object's slot count
extern vlInt rememberedSetRedZone;  // at this size a scavenge is requested
extern vlInt scavengeInProgress;
extern double tenuringProportion;

// The write barrier's slow path: sets the object's remembered bit and enters
// it in the set, growing the set when full. Answers the object.
vlInt remember(vlInt obj);
// Takes a remembered object out of the set (its last entry moves into the
// gap) and clears its remembered bit.
void forgetObject(vlInt obj);

inline vlInt storePointerofObjectwithValue(vlInt index, vlInt obj, vlInt value) {
  if (static_cast<uvlInt>(obj) >= static_cast<uvlInt>(oldSpaceStart) && isNonImmediate(value) &&
      static_cast<uvlInt>(value) < static_cast<uvlInt>(newSpaceLimit) && !isRemembered(obj))
    remember(obj);
  return storePointerUncheckedofObjectwithValue(index, obj, value);
}

}  // extern "C"
