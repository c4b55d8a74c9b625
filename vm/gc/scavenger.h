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
// its remembered bit is set, and only old objects are remembered. During a
// scavenge its entries form three consecutive regions: [0,
// numRememberedEphemerons) ephemerons whose keys are not yet known to survive,
// [numRememberedEphemerons, previousRememberedSetSize) entries already
// scanned, and [previousRememberedSetSize, rememberedSetSize) entries not yet
// scanned (objects remembered while the scavenge runs are appended there).
//
// A scavenge copies every live object of eden and past space into future
// space, or into old space when it is to be tenured or does not fit, and
// leaves a forwarder behind. Each pointer of a live object is looked at once:
// the remembered set's scanned region and the future-space scan pointer record
// what has been scanned. It never runs inside an allocation: allocation only
// sets needGCFlag.
#pragma once

#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

// Tenure criteria (tenureCriterion).
constexpr vlInt TenureByAge = 1;          // address below tenureThreshold
constexpr vlInt TenureByClass = 2;        // class index tenuringClassIndex
constexpr vlInt TenureToShrinkRT = 3;     // reference count at least refCountToShrinkRT
constexpr vlInt MarkOnTenure = 5;         // the full collection's scavenge: old objects live only when marked

extern "C" {

extern vlInt* rememberedSet;        // first slot of the set object
extern vlInt rememberedSetSize;     // entries in use
extern vlInt rememberedSetLimit;    // the set object's slot count
extern vlInt rememberedSetRedZone;  // at this size a scavenge is requested
extern vlInt numRememberedEphemerons;
extern vlInt previousRememberedSetSize;
extern vlInt scavengeInProgress;
extern double tenuringProportion;

extern vlInt tenureThreshold;       // under criterion 1, survivors below it are tenured; 0 tenures none
extern vlInt tenureCriterion;
extern vlInt tenuringClassIndex;
extern vlInt refCountToShrinkRT;
extern vlInt weakList;              // corpse lists of the scavenge in progress
extern vlInt ephemeronList;

// A test switch, 0 at start: when set, every scavenge asks for the next one
// at once, so that the event check scavenges at the next frame build or
// backward jump (about every allocation of a running program).
extern vlInt gcStressFlag;

// Statistics (read through VM parameters).
extern vlInt statScavenges;
extern vlInt statSurvivorCount;
extern vlInt statTenures;
extern vlInt statRootTableCount;
extern uvlLong statSGCDeltaUsecs;
extern uvlLong statScavengeGCUsecs;
extern uvlLong gcStartUsecs;
extern uvlLong statGCEndUsecs;
extern vlInt statNumMaps;
extern vlInt statPageCountWhenMappingSum;
extern vlInt statMaxPageCountWhenMapping;

// The write barrier's slow path: sets the object's remembered bit and enters
// it in the set, growing the set when full. Answers the object.
vlInt remember(vlInt obj);
// remember, when obj is old and not yet remembered.
vlInt beRootIfOld(vlInt obj);
// Takes a remembered object out of the set (its last entry moves into the
// gap) and clears its remembered bit.
void forgetObject(vlInt obj);
// newSpaceLimit: the JIT's inline store check compares against it.
vlInt storeCheckBoundary(void);
// Linear search, for the integrity checks.
vlInt isInRememberedSet(vlInt obj);

// One complete scavenge with its checks, timing, statistics and hooks.
void scavengingGCTenuringIf(vlInt criterion);
// The scavenge proper.
void doScavenge(vlInt criterion);
// A scavenge that tenures every survivor.
void tenuringIncrementalGC(void);
// Not offered: stops the program with "shouldNotImplement".
[[noreturn]] void incrementalGC(void);

vlInt isScavengeSurvivor(vlInt oop);
// The object's current location; during a scavenge a live young object not
// yet copied is copied first.
vlInt remapObj(vlInt obj);
vlInt shouldRemapObj(vlInt obj);
vlInt shouldRemapOop(vlInt oop);
// The share of past space below tenureThreshold.
double scavengerTenuringThreshold(void);

// A context married to a live frame flags the frame's page for tracing by
// the full collector; a widowed one gets nil sender and pc.
void setTraceFlagOnContextsFramesPageIfNeeded(vlInt context);

}  // extern "C"

inline vlInt storePointerofObjectwithValue(vlInt index, vlInt obj, vlInt value) {
  if (static_cast<uvlInt>(obj) >= static_cast<uvlInt>(oldSpaceStart) && isNonImmediate(value) &&
      static_cast<uvlInt>(value) < static_cast<uvlInt>(newSpaceLimit) && !isRemembered(obj))
    remember(obj);
  return storePointerUncheckedofObjectwithValue(index, obj, value);
}

// Under criterion 1: tenured by age. The threshold is an address inside past
// space, or 0 for none; the comparison is unsigned, so it holds wherever the
// heap lies.
inline bool isBelowTenureThreshold(vlInt obj) {
  return tenureThreshold != 0 && static_cast<uvlInt>(obj) < static_cast<uvlInt>(tenureThreshold);
}
