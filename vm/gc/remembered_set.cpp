// The remembered set: the write barrier's slow path, growing the set object,
// membership, and the reference counts that let a scavenge shrink a set that
// reached its red zone.
#include <cstring>
#include <vector>

#include "platform/host/messages.h"
#include "vm/exec/event_check.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/scavenger.h"

extern "C" {

vlInt* rememberedSet;
vlInt rememberedSetSize;
vlInt rememberedSetLimit;
vlInt rememberedSetRedZone;
vlInt numRememberedEphemerons;
vlInt previousRememberedSetSize;
vlInt refCountToShrinkRT;

}  // extern "C"

namespace {

// While old space's free lists are being rebuilt nothing may be allocated:
// objects remembered then are only flagged and noted here, and enter the set
// once allocation is possible again.
bool deferringGrowth = false;
std::vector<vlInt> deferredEntries;

// A zeroed, pinned word object of numSlots slots in old space, or 0. It joins
// whichever segment has room and marks that segment as holding pinned objects.
vlInt allocatePinnedSetObject(vlInt numSlots) {
  const uvlInt bytes = static_cast<uvlInt>(objectBytesForSlots(numSlots));
  vlInt obj = allocateSlotsInOldSpacebytesformatclassIndex(numSlots, bytes, FirstLongFormat, WordObjectClassIndex);
  if (obj == 0) return 0;
  setIsPinnedOfto(obj, true);
  if (SegmentInfo* segment = segmentContainingObj(obj)) segment->holdsPinned = 1;
  memset(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(obj))), 0, 4 * static_cast<size_t>(numSlots));
  return obj;
}

vlInt allocateGrownSetObject() {
  vlInt grown = allocatePinnedSetObject(rememberedSetLimit * 2);
  if (grown == 0) grown = allocatePinnedSetObject(rememberedSetLimit + 1024);
  return grown;
}

void growRememberedSet() {
  vlInt oldSet = fetchPointerofObject(RememberedSetRootIndex, hiddenRootsObj);
  vlInt newSet = allocateGrownSetObject();
  if (newSet == 0) vlError("could not grow remembered set");
  // Both objects are old: the hidden roots need no barrier for this store.
  storePointerUncheckedofObjectwithValue(RememberedSetRootIndex, hiddenRootsObj, newSet);
  memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(newSet))), rememberedSet,
         4 * static_cast<size_t>(rememberedSetSize));
  if (isMarked(oldSet)) {
    setIsMarkedOfto(newSet, true);
    setIsMarkedOfto(oldSet, false);
  }
  setIsPinnedOfto(oldSet, false);
  freeObject(oldSet);
  rememberedSet = reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(firstFixedField(newSet)));
  rememberedSetLimit = numSlotsOf(newSet);
  vlInt byLimit = rememberedSetLimit * 3 / 4;
  vlInt byEden = (eden.limit - eden.start) / 4096;
  rememberedSetRedZone = byLimit > byEden ? byLimit : byEden;
}

}  // namespace

void deferRememberedSetGrowth(bool defer) {
  deferringGrowth = defer;
  if (defer) return;
  std::vector<vlInt> pending;
  pending.swap(deferredEntries);
  for (vlInt obj : pending) {
    setIsRememberedOfto(obj, false);
    remember(obj);
  }
}

extern "C" {

vlInt remember(vlInt obj) {
  setIsRememberedOfto(obj, true);
  if (rememberedSetSize >= rememberedSetLimit) {
    if (deferringGrowth) {
      deferredEntries.push_back(obj);
      return obj;
    }
    growRememberedSet();
  }
  rememberedSet[rememberedSetSize++] = obj;
  if (rememberedSetSize >= rememberedSetRedZone) {
    needGCFlag = 1;
    forceInterruptCheck();
  }
  return obj;
}

vlInt beRootIfOld(vlInt obj) {
  if (isNonImmediate(obj) && isOldNonImm(obj) && !isRemembered(obj)) remember(obj);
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
  for (vlInt& entry : deferredEntries) {
    if (entry == obj) {
      entry = deferredEntries.back();
      deferredEntries.pop_back();
      return;
    }
  }
}

vlInt storeCheckBoundary(void) { return newSpaceLimit; }

vlInt isInRememberedSet(vlInt obj) {
  for (vlInt i = 0; i < rememberedSetSize; i++)
    if (rememberedSet[i] == obj) return 1;
  return 0;
}

}  // extern "C"

// Counts, in header bits 29-31 of each young object, how many remembered
// objects refer to it (saturating at 7), and picks the smallest count whose
// objects, together with all more-referred ones, make up half the references:
// tenuring those shrinks the set the most for the least promotion.
void computeRefCountToShrinkRT() {
  vlInt counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (vlInt i = 0; i < rememberedSetSize; i++) {
    vlInt obj = followForwarderChain(rememberedSet[i]);
    if (isImmediate(obj) || classIndexOf(obj) == FreeChunkClassIndex) continue;
    for (vlInt s = 0, n = numPointerSlotsOf(obj); s < n; s++) {
      vlInt value = fetchPointerofObject(s, obj);
      if (isImmediate(value) || !isReallyYoungObject(value)) continue;
      uvlInt word0 = headerWord0(value);
      vlInt count = static_cast<vlInt>(word0 >> 29);
      if (count > 6) continue;
      if (count > 0) counts[count]--;
      longAtput(value, static_cast<vlInt>((word0 & 0x1FFFFFFFu) | (static_cast<uvlInt>(count + 1) << 29)));
      counts[count + 1]++;
    }
  }
  vlInt sum = 0;
  for (vlInt k = 1; k <= 7; k++) sum += counts[k];
  vlInt half = sum / 2;
  if (half == 0) {
    refCountToShrinkRT = 8;  // tenures nothing
    return;
  }
  refCountToShrinkRT = 0;
  vlInt above = 0;
  for (vlInt k = 7; k >= 0; k--) {
    above += counts[k];
    if (above >= half) {
      refCountToShrinkRT = k;
      return;
    }
  }
}
