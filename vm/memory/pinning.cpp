// Pinning: objects that must never move live together in the segments whose
// holdsPinned flag is set. A young object (or an old one elsewhere, once some
// segment holds pinned objects) is copied into such a segment and the source
// becomes a forwarder to the copy; the rest of the system then follows the
// forwarder as after a one-way become.
#include "vm/memory/instantiation.h"

#include "vm/gc/become.h"
#include "vm/memory/free_space.h"
#include "vm/memory/free_space_internal.h"
#include "vm/memory/heap_layout.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

inline vlInt slot(vlInt index, vlInt chunk) { return fetchPointerofObject(index, chunk); }
inline void setSlot(vlInt index, vlInt chunk, vlInt value) { storePointerUncheckedofObjectwithValue(index, chunk, value); }

bool inPinnedSegment(vlInt chunk) {
  SegmentInfo* segment = segmentContainingObj(chunk);
  return segment != nullptr && segment->holdsPinned;
}

// The first chunk of a list (linked through slot 0, starting at head) that
// lies in a pinned segment, unlinked; its predecessor's link (or *head) is
// rewritten. 0 when none.
vlInt takeFirstPinnedChunkFrom(vlInt* head) {
  vlInt previous = 0;
  for (vlInt chunk = *head; chunk != 0; previous = chunk, chunk = slot(FreeChunkNextIndex, chunk)) {
    if (!inPinnedSegment(chunk)) continue;
    if (previous == 0)
      *head = slot(FreeChunkNextIndex, chunk);
    else
      setSlot(FreeChunkNextIndex, previous, slot(FreeChunkNextIndex, chunk));
    return chunk;
  }
  return 0;
}

vlInt allocateFromLists(uvlInt bytes) {
  const vlInt i = static_cast<vlInt>(bytes >> 3);
  if ((1u << i) > freeListsMask) return 0;
  if (freeListsMask & (1u << i)) {
    if (freeLists[i] == 0)
      freeListsMask &= ~(1u << i);
    else if (vlInt chunk = takeFirstPinnedChunkFrom(&freeLists[i]))
      return chunk;
  }
  return allocateFromLargerList(i, bytes, takeFirstPinnedChunkFrom);
}

// Takes node itself out of the tree, its own list's first chunk (if any)
// taking its place.
void takeNodeOutOfTree(vlInt node) {
  if (vlInt listed = slot(FreeChunkNextIndex, node))
    inFreeTreeReplacewith(node, listed);
  else
    unlinkSolitaryFreeTreeNode(node);
}

// The first chunk of node's own list that lies in a pinned segment, taken
// out of that list; 0 when none.
vlInt takePinnedChunkFromListOf(vlInt node) {
  vlInt list = slot(FreeChunkNextIndex, node);
  vlInt chunk = takeFirstPinnedChunkFrom(&list);
  if (chunk != 0) setSlot(FreeChunkNextIndex, node, list);
  return chunk;
}

bool listHasPinnedChunk(vlInt node) {
  for (vlInt chunk = slot(FreeChunkNextIndex, node); chunk != 0; chunk = slot(FreeChunkNextIndex, chunk))
    if (inPinnedSegment(chunk)) return true;
  return false;
}

// One descent of the tree. An exact fit in a pinned segment (from the node's
// list, else the node itself) wins at once. Otherwise the first node larger
// than bytes + 8 that offers a pinned chunk is the choice: a chunk of its list
// (the descent goes on, looking for an exact fit among smaller sizes), or the
// node itself (the descent stops). The choice leaves a tail of at least 16
// bytes, which goes back to free space.
vlInt allocateFromTree(uvlInt bytes) {
  vlInt choiceNode = 0;
  bool choiceIsNode = false;
  for (vlInt node = freeLists[0]; node != 0;) {
    uvlInt size = static_cast<uvlInt>(bytesInObject(node));
    if (size == bytes) {
      if (vlInt exact = takePinnedChunkFromListOf(node)) return startOfObject(exact);
      if (inPinnedSegment(node)) {
        takeNodeOutOfTree(node);
        return startOfObject(node);
      }
      node = slot(FreeChunkLargerIndex, node);
      continue;
    }
    if (size <= bytes + 8) {
      node = slot(FreeChunkLargerIndex, node);
      continue;
    }
    if (choiceNode == 0) {
      if (listHasPinnedChunk(node)) {
        choiceNode = node;
      } else if (inPinnedSegment(node)) {
        choiceNode = node;
        choiceIsNode = true;
        break;
      }
    }
    node = slot(FreeChunkSmallerIndex, node);
  }
  if (choiceNode == 0) return 0;
  vlInt chunk;
  if (choiceIsNode) {
    takeNodeOutOfTree(choiceNode);
    chunk = choiceNode;
  } else {
    chunk = takePinnedChunkFromListOf(choiceNode);
  }
  uvlInt size = static_cast<uvlInt>(bytesInObject(chunk));
  vlInt start = startOfObject(chunk);
  freeChunkWithBytesat(size - bytes, start + static_cast<vlInt>(bytes));
  return start;
}

void runFreeSpaceCheckIfAsked() {
  if ((checkForLeaks & (LeakCheckNewSpaceGC | LeakCheckFreeSpace)) == (LeakCheckNewSpaceGC | LeakCheckFreeSpace))
    runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
}

bool anySegmentHoldsPinned() {
  for (vlInt i = 0; i < numSegments; i++)
    if (segments[i].holdsPinned) return true;
  return false;
}

}  // namespace

extern "C" vlInt allocateSlotsForPinningInOldSpacebytesformatclassIndex(vlInt numSlots, uvlInt bytes, vlInt format,
                                                                        vlInt classIndex) {
  totalFreeOldSpace -= bytes;
  vlInt start = 0;
  if (bytes < static_cast<uvlInt>(FreeTreeMinBytes)) start = allocateFromLists(bytes);
  if (start == 0) start = allocateFromTree(bytes);
  if (start == 0) {
    totalFreeOldSpace += bytes;
    start = allocateOldSpaceChunkOfBytes(bytes);
    if (start != 0) segmentContainingObj(start)->holdsPinned = 1;
  }
  vlInt obj = start;
  if (start == 0) {
    runFreeSpaceCheckIfAsked();
    return 0;
  }
  if (numSlots >= OverflowSlotsMarker) {
    long64Atput(start, (static_cast<uvlLong>(OverflowWordHigh) << 32) | static_cast<uvlInt>(numSlots));
    obj = start + OverflowWordSize;
  }
  long64Atput(obj, headerForSlotsformatclassIndex(numSlots < OverflowSlotsMarker ? numSlots : OverflowSlotsMarker,
                                                  format, classIndex) |
                       PinnedBit);
  runFreeSpaceCheckIfAsked();
  return obj;
}

extern "C" vlInt cloneInOldSpaceForPinning(vlInt obj) {
  const vlInt numSlots = numSlotsOf(obj);
  uvlInt bytes = static_cast<uvlInt>(objectBytesForSlots(numSlots));
  vlInt copy = allocateSlotsForPinningInOldSpacebytesformatclassIndex(numSlots, bytes, formatOf(obj), classIndexOf(obj));
  if (copy == 0) return 0;
  return copySlotsInto(obj, copy);
}

extern "C" vlInt pinObject(vlInt obj) {
  if (isOldObject(obj)) {
    SegmentInfo* segment = segmentContainingObj(obj);
    if (segment->holdsPinned) {
      setIsPinnedOfto(obj, true);
      return obj;
    }
    if (!anySegmentHoldsPinned()) {
      setIsPinnedOfto(obj, true);
      segment->holdsPinned = 1;
      return obj;
    }
  }
  vlInt copy = cloneInOldSpaceForPinning(obj);
  if (copy == 0) return 0;
  becomeEffectsFlags = becomeEffectFlagsFor(obj);
  setIsPinnedOfto(copy, true);

  // The source becomes a forwarder to the copy.
  longAtput(obj, static_cast<vlInt>((headerWord0(obj) & HeaderKeptBitsMask) +
                                    (static_cast<uvlInt>(ForwardedFormat) << FormatShift) + ForwarderClassIndex));
  if (numSlotsOf(obj) == 0) byteAtput(obj + 7, 1);
  storePointerofObjectwithValue(0, obj, copy);

  // Repair what the engine reads without following forwarders, as after a
  // become.
  finishAfterBecome();
  return copy;
}
