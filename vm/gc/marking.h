// Marking: the mark phase of the full collection, with weak objects,
// ephemerons, stack pages traced only once reached, and the sweep of the
// class table; and the finalisation counters shared by both collectors.
//
// Marking never recurses over the object graph: pending objects wait on the
// mark stack, and an object of more than 64 slots is scanned a stretch at a
// time with its resume index (a SmallInteger) above it on the stack. Weak
// objects are collected on the weakling stack and only their strong slots are
// traced; ephemerons whose keys are not yet marked wait in a temporary array
// until no other progress is possible, and are then fired. Outside marking
// every object is unmarked except the segment bridges.
#pragma once

#include "vm/exec/stack_pages.h"
#include "vm/vltypes.h"

constexpr vlInt MarkStackLargeObjectSlots = 64;  // wider objects are scanned incrementally

// The temporary array of deferred ephemerons: [start, limit), filled to top.
struct UnscannedEphemerons {
  vlInt start;
  vlInt limit;
  vlInt top;
};

extern "C" {

extern vlInt marking;
extern vlInt pendingFinalizationSignals;
// From the image header: weak objects whose referents die are queued as
// mourners for the image to finalize.
extern vlInt newFinalization;
extern UnscannedEphemerons unscannedEphemerons;

// The whole mark phase. With expunge set, classes that nothing marked leave
// the class table; without it only duplicate entries do.
void markObjects(vlInt expungeFlag);
void markAndTrace(vlInt oop);
void markAndTraceClassOf(vlInt obj);
// 1 when the ephemeron was deferred (its key is unmarked and there is room).
vlInt activeAndDeferredScan(vlInt ephemeron);
void markAndTraceStackPage(StackPage* page);
void markAndTraceUntracedReachableStackPages(void);
void markAndTraceObjStackandContents(vlInt page, vlInt traceContents);
void nilUnmarkedWeaklingSlots(void);

}  // extern "C"

// Marks weak referents' loss for finalisation: queues the object when the
// image asked for new finalisation and asks for an event check.
void noteWeakObjectLostReferents(vlInt weakObj);
// An ephemeron whose key is reachable only through it: queued for
// finalisation, turned into an ordinary object, and an event check asked for.
void fireEphemeron(vlInt ephemeron);
