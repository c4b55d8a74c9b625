// Eden allocation: objects are born by bumping freeStart. Crossing
// scavengeThreshold only asks for a scavenge at the next event check; the
// engine then lives on the reserve up to eden's limit (its contexts, closures,
// messages and boxed results), and running out of eden is fatal. Allocation
// never collects.
#pragma once

#include "platform/host/messages.h"
#include "vm/exec/event_check.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"

extern "C" {

[[noreturn]] void noRoomInEdenForAllocateNewSpaceSlots(void);
[[noreturn]] void noRoomInEdenForSmallAllocation(void);

// A new object of numSlots slots in eden (the overflow form from 255 slots
// on): hash 0, every flag clear, slots unset. Never answers 0.
inline vlInt allocateNewSpaceSlotsformatclassIndex(vlInt numSlots, vlInt format, vlInt classIndex) {
  const bool overflow = numSlots >= OverflowSlotsMarker;
  const vlInt bytes = objectBytesForSlots(numSlots);
  const vlInt start = freeStart;
  const uvlInt end = static_cast<uvlInt>(start) + static_cast<uvlInt>(bytes);
  if (end > static_cast<uvlInt>(scavengeThreshold)) {
    if (!needGCFlag) {
      needGCFlag = 1;
      forceInterruptCheck();
    }
    if (end > static_cast<uvlInt>(eden.limit)) noRoomInEdenForAllocateNewSpaceSlots();
  }
  vlInt obj = start;
  if (overflow) {
    long64Atput(start, (static_cast<uvlLong>(OverflowWordHigh) << 32) | static_cast<uvlInt>(numSlots));
    obj = start + OverflowWordSize;
  }
  long64Atput(obj, headerForSlotsformatclassIndex(overflow ? OverflowSlotsMarker : numSlots, format, classIndex));
  freeStart = static_cast<vlInt>(end);
  return obj;
}

// The engine's small objects (fewer than 255 slots): identity hash 0; slots unset.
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

}  // extern "C"
