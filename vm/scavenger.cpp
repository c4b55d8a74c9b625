// Scavenger: the remembered set and the write barrier's slow path.
#include "vm/scavenger.h"

#include <cstring>

#include "platform/messages.h"
#include "vm/event_check.h"
#include "vm/free_space.h"

extern "C" {

vlInt* rememberedSet;
vlInt rememberedSetSize;
vlInt rememberedSetLimit;
vlInt rememberedSetRedZone;
vlInt scavengeInProgress;
double tenuringProportion = 0.9;

}  // extern "C"

namespace {

// A zeroed, pinned word object of numSlots slots in old space, or 0. It joins
// whichever segment has room and marks that segment as holding pinned objects.
vlInt allocatePinnedSetObject(vlInt numSlots) {
  vlInt obj = allocateSlotsInOldSpacebytesformatclassIndex(numSlots, static_cast<uvlInt>(objectBytesForSlots(numSlots)),
                                                           FirstLongFormat, WordObjectClassIndex);
  if (obj == 0) return 0;
  setIsPinnedOfto(obj, true);
  if (SegmentInfo* segment = segmentContainingObj(obj)) segment->holdsPinned = 1;
  memset(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(obj))), 0, 4 * static_cast<size_t>(numSlots));
  return obj;
}

void growRememberedSet() {
  vlInt oldSet = fetchPointerofObject(RememberedSetRootIndex, hiddenRootsObj);
  vlInt newSet = allocatePinnedSetObject(rememberedSetLimit * 2);
  if (newSet == 0) newSet = allocatePinnedSetObject(rememberedSetLimit + 1024);
  if (newSet == 0) vlError("could not grow remembered set");
  // Both objects are old: the hidden roots need no barrier for this store.
  storePointerUncheckedofObjectwithValue(RememberedSetRootIndex, hiddenRootsObj, newSet);
  memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(newSet))), rememberedSet,
         4 * static_cast<size_t>(rememberedSetSize));
  if (isMarked(oldSet)) {
    setIsMarkedOfto(newSet, true);
    setIsMarkedOfto(oldSet, false);
  }
  freeObject(oldSet);
  rememberedSet = reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(firstFixedField(newSet)));
  rememberedSetLimit = numSlotsOf(newSet);
  vlInt byLimit = rememberedSetLimit * 3 / 4;
  vlInt byEden = (eden.limit - eden.start) / 4096;
  rememberedSetRedZone = byLimit > byEden ? byLimit : byEden;
}

}  // namespace

extern "C" {

vlInt remember(vlInt obj) {
  setIsRememberedOfto(obj, true);
  if (rememberedSetSize >= rememberedSetLimit) growRememberedSet();
  rememberedSet[rememberedSetSize++] = obj;
  if (rememberedSetSize >= rememberedSetRedZone) {
    needGCFlag = 1;
    forceInterruptCheck();
  }
  return obj;
}

void forgetObject(vlInt obj) {
  setIsRememberedOfto(obj, false);
  for (vlInt i = 0; i < rememberedSetSize; i++) {
    if (rememberedSet[i] == obj) {
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
      return;
    }
  }
}

}  // extern "C"
