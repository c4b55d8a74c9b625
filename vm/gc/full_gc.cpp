// Full collection: the collection's steps, the sweep into the address-ordered
// free list, the moving passes of the compactor and the elimination of the
// forwarders they leave.
#include "vm/gc/full_gc.h"

#include <cstring>
#include <unordered_set>

#include "platform/host/clocks.h"
#include "platform/host/messages.h"
#include "vm/gc/become.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/gc_roots.h"
#include "vm/debug/leak_checks.h"
#include "vm/gc/marking.h"
#include "vm/memory/obj_stacks.h"
#include "vm/gc/scavenger.h"

extern "C" {

vlInt numCompactionPasses = 2;
vlInt statFullGCs;
uvlLong statFullGCUsecs;
vlInt statCompactPassCount;
vlInt statCoalesces;
vlInt statMarkCount;

}  // extern "C"

namespace {

constexpr vlInt PigBytes = 255;       // larger objects are placed by a search of the whole list
constexpr vlInt MinimumChunkBytes = 16;

// ---- The address-ordered free list ----------------------------------------------------
// Slot 0 of each chunk holds the XOR of its neighbours' addresses (0 for none).

vlInt linkOf(vlInt chunk) { return fetchPointerofObject(0, chunk); }
void setLink(vlInt chunk, vlInt value) { storePointerUncheckedofObjectwithValue(0, chunk, value); }

// A chunk entering the list is made from whatever lay there: the tree links
// of a large one would still hold a dead object's fields, which may name live
// objects, and the heap checks read them as links. A free chunk's never do.
void clearTreeLinks(vlInt chunk) {
  if (bytesInObject(chunk) < FreeTreeMinBytes) return;
  for (vlInt i = FreeChunkParentIndex; i <= FreeChunkLargerIndex; i++) storePointerUncheckedofObjectwithValue(i, chunk, 0);
}

void appendToSortedList(vlInt chunk) {
  clearTreeLinks(chunk);
  setLink(chunk, lastFreeChunk);
  if (lastFreeChunk == 0) firstFreeChunk = chunk;
  else setLink(lastFreeChunk, linkOf(lastFreeChunk) ^ chunk);
  lastFreeChunk = chunk;
}

// The moving pass's own places in the list, kept valid when chunks they name
// are replaced by their rests or leave the list.
vlInt passLower;   // the chunk below the gap being compacted
vlInt passUpper;   // the chunk above it, 0 for the end of memory
vlInt destination;
vlInt destinationPrevious;

void replaceInSortedList(vlInt chunk, vlInt previous, vlInt next, vlInt replacement) {
  clearTreeLinks(replacement);
  setLink(replacement, previous ^ next);
  if (previous == 0) firstFreeChunk = replacement;
  else setLink(previous, linkOf(previous) ^ chunk ^ replacement);
  if (next == 0) lastFreeChunk = replacement;
  else setLink(next, linkOf(next) ^ chunk ^ replacement);
  for (vlInt* place : {&passLower, &passUpper, &destination, &destinationPrevious})
    if (*place == chunk) *place = replacement;
}

void removeFromSortedList(vlInt chunk, vlInt previous, vlInt next) {
  if (previous == 0) firstFreeChunk = next;
  else setLink(previous, linkOf(previous) ^ chunk ^ next);
  if (next == 0) lastFreeChunk = previous;
  else setLink(next, linkOf(next) ^ chunk ^ previous);
  if (destination == chunk) destination = next;
  if (destinationPrevious == chunk) destinationPrevious = previous;
  if (passLower == chunk) passLower = previous;
}

// ---- The sweep -------------------------------------------------------------------------

void pruneUnmarkedFromRememberedSet() {
  for (vlInt i = 0; i < rememberedSetSize;) {
    vlInt obj = rememberedSet[i];
    if (!isMarked(obj)) {
      setIsRememberedOfto(obj, false);
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
    } else {
      i++;
    }
  }
}

bool isSegmentBridge(vlInt obj) { return classIndexOf(obj) == SegmentBridgeClassIndex; }

void sweep() {
  if ((checkForLeaks & (LeakCheckFreeSpace | LeakCheckFullGC)) == (LeakCheckFreeSpace | LeakCheckFullGC))
    runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
  pruneUnmarkedFromRememberedSet();
  doScavenge(MarkOnTenure);
  for (vlInt i = 0; i < numSegments; i++) segments[i].holdsPinned = 0;
  setIsMarkedOfto(endOfMemory, true);
  for (vlInt i = 0; i < NumFreeLists; i++) freeLists[i] = 0;
  freeListsMask = 0;
  firstFreeChunk = lastFreeChunk = 0;

  vlInt segmentIndex = 0;
  vlInt obj = nilObj;
  while (static_cast<uvlInt>(obj) < static_cast<uvlInt>(endOfMemory)) {
    if (isMarked(obj)) {
      setIsMarkedOfto(obj, false);
      if (isPinned(obj)) {
        if (isSegmentBridge(obj)) {
          setIsMarkedOfto(obj, true);
        } else {
          while (segmentIndex + 1 < numSegments &&
                 static_cast<uvlInt>(segments[segmentIndex + 1].start) <= static_cast<uvlInt>(obj))
            segmentIndex++;
          segments[segmentIndex].holdsPinned = 1;
        }
      }
      obj = objectAfterlimit(obj, endOfMemory);
      continue;
    }
    // A run of unmarked objects becomes one free chunk; a bridge is always
    // marked, so no run crosses into another segment.
    const vlInt start = startOfObject(obj);
    vlInt end = addressAfter(obj);
    vlInt next = objectAfterlimit(obj, endOfMemory);
    while (static_cast<uvlInt>(next) < static_cast<uvlInt>(endOfMemory) && !isMarked(next)) {
      statCoalesces++;
      end = addressAfter(next);
      next = objectAfterlimit(next, endOfMemory);
    }
    appendToSortedList(initFreeChunkWithBytesat(static_cast<uvlLong>(static_cast<uvlInt>(end - start)), start));
    obj = next;
  }
  setIsMarkedOfto(endOfMemory, true);
}

// ---- Moving ------------------------------------------------------------------------------

bool isImmovable(vlInt obj) { return isPinned(obj) || classIndexOf(obj) <= ForwarderClassIndex; }

bool fitsChunk(vlInt bytes, vlInt chunkBytes) { return bytes == chunkBytes || bytes + MinimumChunkBytes <= chunkBytes; }

// Copies obj to the start of the chunk and leaves a forwarder; the chunk's
// rest takes its place in the list.
void moveInto(vlInt obj, vlInt bytes, vlInt chunk, vlInt previous, vlInt next) {
  const vlInt chunkBytes = bytesInObject(chunk);
  const vlInt chunkStart = startOfObject(chunk);
  const vlInt source = startOfObject(obj);
  memmove(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(chunkStart)),
          reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(source)), static_cast<size_t>(bytes));
  const vlInt copy = chunkStart + (obj - source);
  forwardTo(obj, copy);
  if (chunkBytes == bytes) {
    removeFromSortedList(chunk, previous, next);
  } else {
    vlInt rest = initFreeChunkWithBytesat(static_cast<uvlLong>(static_cast<uvlInt>(chunkBytes - bytes)), chunkStart + bytes);
    replaceInSortedList(chunk, previous, next, rest);
  }
}

// A large object that the current destination cannot take goes to the lowest
// chunk below it that can, if any.
void placePig(vlInt obj, vlInt objStart, vlInt bytes) {
  vlInt previous = 0;
  for (vlInt chunk = firstFreeChunk; chunk != 0 && static_cast<uvlInt>(chunk) < static_cast<uvlInt>(objStart);) {
    vlInt next = linkOf(chunk) ^ previous;
    if (fitsChunk(bytes, bytesInObject(chunk))) {
      moveInto(obj, bytes, chunk, previous, next);
      return;
    }
    previous = chunk;
    chunk = next;
  }
}

// Moves the movable objects of [start, end) into free chunks taken from the
// bottom of the list. Answers false when the pass is over: the chunks looked
// at have reached the objects being moved.
bool compactGap(vlInt start, vlInt end, vlInt& highestLookedAt) {
  for (vlInt obj = objectStartingAt(start); static_cast<uvlInt>(obj) < static_cast<uvlInt>(end);) {
    const vlInt next = objectAfterlimit(obj, end);
    if (!isImmovable(obj)) {
      const vlInt objStart = startOfObject(obj);
      const vlInt bytes = bytesInObject(obj);
      while (destination != 0) {
        vlInt destinationNext = linkOf(destination) ^ destinationPrevious;
        vlInt looked = destinationNext != 0 ? destinationNext : destination;
        if (static_cast<uvlInt>(looked) > static_cast<uvlInt>(highestLookedAt)) highestLookedAt = looked;
        if (static_cast<uvlInt>(highestLookedAt) >= static_cast<uvlInt>(objStart)) return false;
        if (fitsChunk(bytes, bytesInObject(destination))) {
          moveInto(obj, bytes, destination, destinationPrevious, destinationNext);
          break;
        }
        if (bytes <= PigBytes) {
          destinationPrevious = destination;
          destination = destinationNext;
          continue;
        }
        placePig(obj, objStart, bytes);
        if (destination != 0) {
          vlInt after = linkOf(destination) ^ destinationPrevious;
          destinationPrevious = destination;
          destination = after;
        }
        break;
      }
    }
    obj = next;
  }
  return true;
}

// The gaps between neighbouring free chunks, from the top of old space down.
void movingPass() {
  if (firstFreeChunk == 0) return;
  destination = firstFreeChunk;
  destinationPrevious = 0;
  vlInt highestLookedAt = 0;
  passUpper = 0;
  passLower = lastFreeChunk;
  while (passLower != 0) {
    const vlInt gapStart = addressAfter(passLower);
    const vlInt gapEnd = passUpper != 0 ? startOfObject(passUpper) : endOfMemory;
    if (!compactGap(gapStart, gapEnd, highestLookedAt)) return;
    const vlInt lower = linkOf(passLower) ^ passUpper;
    passUpper = passLower;
    passLower = lower;
  }
}

// ---- Forwarder elimination ------------------------------------------------------------------

void followSlotsToFinalTargets(vlInt obj) {
  for (vlInt i = 0, n = numPointerSlotsOf(obj); i < n; i++) {
    vlInt value = fetchPointerofObject(i, obj);
    if (isOopForwarded(value)) storePointerUncheckedofObjectwithValue(i, obj, followForwarded(value));
  }
}

void followRootSlot(vlInt* slot) {
  if (isNonImmediate(*slot) && *slot != 0 && isOopForwarded(*slot)) *slot = followForwarded(*slot);
}

// The VM's own pointers to objects that compaction may move.
void followCachedHeapPointers() {
  followRootSlot(&hiddenRootsObj);
  followRootSlot(&nilObj);
  followRootSlot(&falseObj);
  followRootSlot(&trueObj);
  vlInt freeListsObj = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(freeLists)) - BaseHeaderSize;
  if (isOopForwarded(freeListsObj))
    freeLists = reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(followForwarded(freeListsObj) + BaseHeaderSize));
}

void followRememberedSet() {
  std::unordered_set<vlInt> kept;
  for (vlInt i = 0; i < rememberedSetSize;) {
    vlInt obj = rememberedSet[i];
    vlInt entry = obj;
    if (classIndexOf(obj) == FreeChunkClassIndex) {
      entry = 0;
    } else if (isOopForwarded(obj)) {
      setIsRememberedOfto(obj, false);
      entry = followForwarded(obj);
      // The target of a moved object carries the remembered bit of its copy.
      if (isImmediate(entry) || !isOldNonImm(entry) || !isRemembered(entry)) entry = 0;
    }
    if (entry == 0 || !kept.insert(entry).second) {
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
      continue;
    }
    rememberedSet[i] = entry;
    i++;
  }
}

void followPastSpace() {
  if (static_cast<uvlInt>(pastSpace.start) >= static_cast<uvlInt>(pastSpaceStart)) return;
  for (vlInt obj = objectStartingAt(pastSpace.start); static_cast<uvlInt>(obj) < static_cast<uvlInt>(pastSpaceStart);
       obj = objectAfterlimit(obj, pastSpaceStart)) {
    setIsMarkedOfto(obj, false);
    if (classIndexOf(obj) != ForwarderClassIndex) followSlotsToFinalTargets(obj);
  }
}

// Follows forwarders in every old object; answers the lowest forwarder, or 0.
vlInt followOldSpace() {
  vlInt lowestForwarder = 0;
  for (vlInt obj = nilObj; static_cast<uvlInt>(obj) < static_cast<uvlInt>(endOfMemory);
       obj = objectAfterlimit(obj, endOfMemory)) {
    vlInt classIndex = classIndexOf(obj);
    if (classIndex < ForwarderClassIndex) continue;
    if (classIndex == ForwarderClassIndex) {
      if (lowestForwarder == 0) lowestForwarder = obj;
      continue;
    }
    bool refersToYoung = false;
    for (vlInt i = 0, n = numPointerSlotsOf(obj); i < n; i++) {
      vlInt value = fetchPointerofObject(i, obj);
      if (!isOopForwarded(value)) continue;
      value = followForwarded(value);
      storePointerUncheckedofObjectwithValue(i, obj, value);
      if (isNonImmediate(value) && isYoungObject(value)) refersToYoung = true;
    }
    if (refersToYoung && !isRemembered(obj)) remember(obj);
  }
  return lowestForwarder;
}

// Each run of adjacent free chunks and forwarders becomes one free chunk.
void rebuildSortedList(vlInt lowestForwarder) {
  vlInt start = firstFreeChunk != 0 ? firstFreeChunk : endOfMemory;
  if (lowestForwarder != 0 && static_cast<uvlInt>(lowestForwarder) < static_cast<uvlInt>(start)) start = lowestForwarder;
  firstFreeChunk = lastFreeChunk = 0;
  auto isFreeOrForwarder = [](vlInt obj) {
    vlInt classIndex = classIndexOf(obj);
    return classIndex == FreeChunkClassIndex || classIndex == ForwarderClassIndex;
  };
  vlInt obj = start;
  while (static_cast<uvlInt>(obj) < static_cast<uvlInt>(endOfMemory)) {
    if (!isFreeOrForwarder(obj)) {
      obj = objectAfterlimit(obj, endOfMemory);
      continue;
    }
    const vlInt runStart = startOfObject(obj);
    vlInt runEnd = addressAfter(obj);
    vlInt next = objectAfterlimit(obj, endOfMemory);
    while (static_cast<uvlInt>(next) < static_cast<uvlInt>(endOfMemory) && isFreeOrForwarder(next)) {
      runEnd = addressAfter(next);
      next = objectAfterlimit(next, endOfMemory);
    }
    appendToSortedList(initFreeChunkWithBytesat(static_cast<uvlLong>(static_cast<uvlInt>(runEnd - runStart)), runStart));
    obj = next;
  }
}

void eliminateForwarders() {
  followCachedHeapPointers();
  followRootSlot(&specialObjectsOop);
  followForwardedObjectFieldstoDepth(specialObjectsOop, 0);
  followForwardedInObjStackatIndex(fetchPointerofObject(MarkStackRootIndex, hiddenRootsObj), MarkStackRootIndex);
  followForwardedInObjStackatIndex(fetchPointerofObject(WeaklingStackRootIndex, hiddenRootsObj), WeaklingStackRootIndex);
  followForwardedInObjStackatIndex(fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj), MournQueueRootIndex);
  mapInterpreterOops();
  for (vlInt i = 1; i <= extraRootCount; i++) followRootSlot(extraRoots[i]);
  for (vlInt i = 1; i <= remapBufferCount; i++) followRootSlot(&remapBuffer[i]);
  followRememberedSet();
  followPastSpace();
  vlInt lowestForwarder = followOldSpace();
  // Class-table page 0 may have moved; its slot in the hidden roots is fixed now.
  classTableFirstPage = fetchPointerofObject(0, hiddenRootsObj);
  refreshObjStackCaches();
  rebuildSortedList(lowestForwarder);
}

void rebuildFreeLists() {
  totalFreeOldSpace = 0;
  vlInt previous = 0;
  for (vlInt chunk = firstFreeChunk; chunk != 0;) {
    vlInt next = linkOf(chunk) ^ previous;
    uvlInt bytes = static_cast<uvlInt>(bytesInObject(chunk));
    addToFreeListbytes(chunk, bytes);
    totalFreeOldSpace += bytes;
    previous = chunk;
    chunk = next;
  }
  firstFreeChunk = lastFreeChunk = 0;
}

}  // namespace

extern "C" {

void followForwardedInObjStackatIndex(vlInt topPage, vlInt hiddenRootsIndex) {
  if (topPage == nilObj || topPage == 0) return;
  if (isOopForwarded(topPage)) {
    topPage = followForwarded(topPage);
    storePointerofObjectwithValue(hiddenRootsIndex, hiddenRootsObj, topPage);
  }
  objStackCacheFor(hiddenRootsIndex) = topPage;
  auto followLink = [](vlInt page, vlInt index) {
    vlInt linked = fetchPointerofObject(index, page);
    if (linked != 0 && isOopForwarded(linked)) {
      linked = followForwarded(linked);
      storeLong32ofObjectwithValue(index, page, linked);
    }
    return linked;
  };
  for (vlInt page = topPage; page != 0; page = followLink(page, ObjStackNextx)) {
    for (vlInt i = 0, top = fetchPointerofObject(ObjStackTopx, page); i < top; i++) {
      vlInt entry = fetchPointerofObject(ObjStackFixedSlots + i, page);
      if (isOopForwarded(entry)) storeLong32ofObjectwithValue(ObjStackFixedSlots + i, page, followForwarded(entry));
    }
    for (vlInt spare = page; spare != 0;) spare = followLink(spare, ObjStackFreex);
  }
}

void freeUnmarkedObjectsAndSortAndCoalesceFreeSpaceForPigCompact(void) { sweep(); }

void compact(void) {
  statCompactPassCount++;
  deferRememberedSetGrowth(true);
  for (vlInt pass = 0; pass < numCompactionPasses; pass++) {
    movingPass();
    eliminateForwarders();
  }
  rebuildFreeLists();
  deferRememberedSetGrowth(false);
  if ((checkForLeaks & (LeakCheckFreeSpace | LeakCheckFullGC)) == (LeakCheckFreeSpace | LeakCheckFullGC))
    runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
}

vlInt fullGC(void) {
  needGCFlag = 0;
  gcStartUsecs = ioUTCMicrosecondsNow();
  statMarkCount = 0;
  preGCAction(GCModeFull);
  markObjects(1);
  sweep();
  if (checkForLeaks & LeakCheckFullGC) runLeakCheckerFor(LeakCheckFullGC);
  compact();
  heapSizeAtPreviousGC = static_cast<uvlInt>(endOfMemory - nilObj) - totalFreeOldSpace;
  runLeakCheckerFor(LeakCheckFullGC);
  releaseEmptySegments();
  postGCAction(GCModeFull);
  statFullGCs++;
  statGCEndUsecs = ioUTCMicrosecondsNow();
  statFullGCUsecs += statGCEndUsecs - gcStartUsecs;
  if (freeLists[0] == 0) return 0;
  return bytesInObject(findLargestFreeChunk());
}

}  // extern "C"
