// Old-space free space: chunk lists and tree, allocation, freeing, shortening
// and the largest-chunk operations.
#include "vm/memory/free_space.h"

#include "vm/memory/free_space_internal.h"

#include <cstring>

#include "platform/host/messages.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/heap_layout.h"
#include "vm/gc/scavenger.h"

extern "C" {

vlInt* freeLists;
uvlInt freeListsMask;
uvlInt totalFreeOldSpace;
vlInt firstFreeChunk;
vlInt lastFreeChunk;

}  // extern "C"

namespace {

// Sizes are multiples of 8: 1024 bytes give 254 slots, which the header can still state itself,
// while 1032 would give 256, past the marker value 255.
constexpr vlInt OverflowChunkMinBytes = 1032;  // (bytes - 8) / 4 reaches 255 slots

inline vlInt slot(vlInt index, vlInt chunk) { return fetchPointerofObject(index, chunk); }
// Links are raw addresses of old chunks or 0, so they are stored without the write barrier.
inline void setSlot(vlInt index, vlInt chunk, vlInt value) { storePointerUncheckedofObjectwithValue(index, chunk, value); }
inline vlInt& treeRoot() { return freeLists[0]; }

// Makes parent's link to child point to replacement instead (the root link
// when parent is 0).
void replaceChildOf(vlInt parent, vlInt child, vlInt replacement) {
  // A child that is not the smaller link is taken to be the larger one, so child must really hang
  // under parent.
  if (parent == 0)
    treeRoot() = replacement;
  else if (slot(FreeChunkSmallerIndex, parent) == child)
    setSlot(FreeChunkSmallerIndex, parent, replacement);
  else
    setSlot(FreeChunkLargerIndex, parent, replacement);
}

}  // namespace

// The mask bit stays set even when this empties the list; the next search that finds the head 0
// clears it.
vlInt takeFirstChunkFrom(vlInt* head) {
  vlInt chunk = *head;
  if (chunk != 0) *head = slot(FreeChunkNextIndex, chunk);
  return chunk;
}

// The caller ensures that the tail is at least 16 bytes. For index 6 and 32 bytes, the 48-byte
// chunk is cut and a 16-byte chunk is entered at chunk + 32. List chunks have no overflow word, so
// the chunk address is also its start.
vlInt takeFromListSplitting(vlInt index, uvlInt bytes, FreeListTake take) {
  if (freeLists[index] == 0) {
    freeListsMask &= ~(1u << index);
    return 0;
  }
  vlInt chunk = take(&freeLists[index]);
  if (chunk != 0) freeChunkWithBytesat(static_cast<uvlInt>(index) * 8 - bytes, chunk + static_cast<vlInt>(bytes));
  return chunk;
}

vlInt allocateFromLargerList(vlInt i, uvlInt bytes, FreeListTake take) {
  // For 24 bytes, i is 3 and this tries lists 6, 12 and 24; the second loop then goes through 5,
  // 6, 7 and on. The bound on j comes first because a shift by 32 is undefined, and the mask test
  // ends the search once no higher list is flagged.
  for (vlInt j = 2 * i; j < NumFreeLists && (1u << j) <= freeListsMask; j *= 2) {
    if (freeListsMask & (1u << j))
      if (vlInt chunk = takeFromListSplitting(j, bytes, take)) return chunk;
  }
  for (vlInt j = i + 2; j < NumFreeLists && (1u << j) <= freeListsMask; j++) {
    if (freeListsMask & (1u << j))
      if (vlInt chunk = takeFromListSplitting(j, bytes, take)) return chunk;
  }
  return 0;
}

namespace {

// One descent of the tree: an exact fit at once, else the smallest node met
// that leaves a tail of at least 16 bytes. Answers the chunk start, or 0.
vlInt allocateFromTree(uvlInt bytes) {
  // For 304 bytes in a tree with root 400, its smaller child 312 and that node's larger child 320:
  // 400 becomes best, 312 would leave 8 bytes and is passed over, and 320 becomes best. It is cut
  // into 304 and a 16-byte tail.
  vlInt best = 0;
  for (vlInt node = treeRoot(); node != 0;) {
    uvlInt size = static_cast<uvlInt>(bytesInObject(node));
    if (size == bytes) {
      // A chunk from the node's own list is preferred, since taking it leaves the shape of the
      // tree alone.
      vlInt listed = slot(FreeChunkNextIndex, node);
      if (listed != 0) {
        setSlot(FreeChunkNextIndex, node, slot(FreeChunkNextIndex, listed));
        return startOfObject(listed);
      }
      unlinkSolitaryFreeTreeNode(node);
      return startOfObject(node);
    }
    // Later candidates lie in this node's smaller subtree, so each new best is smaller than the
    // one before.
    if (size > bytes + 8) {
      best = node;
      node = slot(FreeChunkSmallerIndex, node);
      continue;
    }
    if (size == bytes + 8) {
      // Only an exact fit could serve from this node's smaller subtree, and
      // it would be that subtree's largest node: take it rather than go on
      // among the larger sizes and miss it.
      vlInt exact = slot(FreeChunkSmallerIndex, node);
      if (exact != 0) {
        while (vlInt larger = slot(FreeChunkLargerIndex, exact)) exact = larger;
        // Going round again with this node lets the exact-fit branch above do the unlinking.
        if (static_cast<uvlInt>(bytesInObject(exact)) == bytes) {
          node = exact;
          continue;
        }
      }
    }
    node = slot(FreeChunkLargerIndex, node);
  }
  if (best == 0) return 0;
  vlInt chunk = slot(FreeChunkNextIndex, best);
  if (chunk != 0) {
    setSlot(FreeChunkNextIndex, best, slot(FreeChunkNextIndex, chunk));
  } else {
    unlinkSolitaryFreeTreeNode(best);
    chunk = best;
  }
  uvlInt size = static_cast<uvlInt>(bytesInObject(chunk));
  vlInt start = startOfObject(chunk);
  // The tail goes wherever its size belongs: 304 bytes out of 400 leave 96, which enter list 12
  // and not the tree.
  if (size > bytes) freeChunkWithBytesat(size - bytes, start + static_cast<vlInt>(bytes));
  return start;
}

}  // namespace

extern "C" {

vlInt allocateOldSpaceChunkOfBytes(uvlInt bytes) {
  // The request is subtracted in advance and added back on failure. Splitting never touches the
  // total, so a tail re-entered on the way stays counted.
  totalFreeOldSpace -= bytes;
  if (bytes < static_cast<uvlInt>(FreeTreeMinBytes)) {
    vlInt i = static_cast<vlInt>(bytes >> 3);
    // No list of this size or larger is flagged when the mask is below 2^i.
    if ((freeListsMask >> i) != 0) {
      if (freeListsMask & (1u << i)) {
        vlInt chunk = freeLists[i];
        if (chunk != 0) {
          freeLists[i] = slot(FreeChunkNextIndex, chunk);
          return chunk;
        }
        freeListsMask &= ~(1u << i);
      }
      if (vlInt chunk = allocateFromLargerList(i, bytes, takeFirstChunkFrom)) return chunk;
    }
  }
  // Small requests also end up here when no exact-size list can serve them.
  vlInt start = allocateFromTree(bytes);
  if (start == 0) totalFreeOldSpace += bytes;
  return start;
}

vlInt allocateSlotsInOldSpacebytesformatclassIndex(vlInt numSlots, uvlInt bytes, vlInt format, vlInt classIndex) {
  vlInt start = allocateOldSpaceChunkOfBytes(bytes);
  // Comparing with the whole pair demands that both bits are set; either one alone does not switch
  // the check on.
  const bool check =
      (checkForLeaks & (LeakCheckNewSpaceGC | LeakCheckFreeSpace)) == (LeakCheckNewSpaceGC | LeakCheckFreeSpace);
  if (start == 0) {
    if (check) runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
    return 0;
  }
  vlInt obj = start;
  // In the overflow form the object does not begin at the chunk start. 1024 slots take 4112 bytes:
  // count word at start, header at start + 8, first slot at start + 16. The answer is the header's
  // address.
  if (numSlots >= OverflowSlotsMarker) {
    long64Atput(start, (static_cast<uvlLong>(OverflowWordHigh) << 32) | static_cast<uvlInt>(numSlots));
    obj = start + OverflowWordSize;
    long64Atput(obj, headerForSlotsformatclassIndex(OverflowSlotsMarker, format, classIndex));
  } else {
    long64Atput(obj, headerForSlotsformatclassIndex(numSlots, format, classIndex));
  }
  if (check) {
    // The check walks old space and reads every pointer slot: the new object
    // needs its header, and slots that cannot name a free chunk (the old free
    // links would), before it runs.
    memset(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(obj))), 0,
           static_cast<size_t>(addressAfter(obj) - firstFixedField(obj)));
    runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
  }
  return obj;
}

// The slot count is chosen so that the chunk spans exactly bytes: 16 gives (16 - 8) / 4 = 2 slots,
// and 1032 gives (1032 - 16) / 4 = 254 in the overflow word. The links are not set here;
// addToFreeListbytes does that.
vlInt initFreeChunkWithBytesat(uvlLong bytes, vlInt address) {
  if (bytes >= static_cast<uvlLong>(OverflowChunkMinBytes)) {
    long64Atput(address, (static_cast<uvlLong>(OverflowWordHigh) << 32) | ((bytes - 16) / 4));
    long64Atput(address + OverflowWordSize, headerForSlotsformatclassIndex(OverflowSlotsMarker, 0, FreeChunkClassIndex));
    return address + OverflowWordSize;
  }
  long64Atput(address, headerForSlotsformatclassIndex(static_cast<vlInt>((bytes - 8) / 4), 0, FreeChunkClassIndex));
  return address;
}

vlInt freeChunkWithBytesat(uvlInt bytes, vlInt address) {
  vlInt chunk = initFreeChunkWithBytesat(bytes, address);
  addToFreeListbytes(chunk, bytes);
  return chunk;
}

void addToFreeListbytes(vlInt chunk, uvlInt bytes) {
  // 248 bytes give index 31, the last list; 256 give 32 and go to the tree.
  uvlInt index = bytes / 8;
  if (index < static_cast<uvlInt>(NumFreeLists)) {
    setSlot(FreeChunkNextIndex, chunk, freeLists[index]);
    freeLists[index] = chunk;
    freeListsMask |= 1u << index;
    return;
  }
  // The memory still holds old contents, so all links are cleared before the chunk can be reached
  // as a node.
  setSlot(FreeChunkNextIndex, chunk, 0);
  setSlot(FreeChunkParentIndex, chunk, 0);
  setSlot(FreeChunkSmallerIndex, chunk, 0);
  setSlot(FreeChunkLargerIndex, chunk, 0);
  vlInt node = treeRoot();
  if (node == 0) {
    treeRoot() = chunk;
    freeListsMask |= 1;
    return;
  }
  for (;;) {
    uvlInt size = static_cast<uvlInt>(bytesInObject(node));
    if (size == bytes) {  // joins the node's own list
      // The chunk goes in behind the node, which keeps its place and its tree links.
      setSlot(FreeChunkNextIndex, chunk, slot(FreeChunkNextIndex, node));
      setSlot(FreeChunkNextIndex, node, chunk);
      return;
    }
    vlInt side = bytes < size ? FreeChunkSmallerIndex : FreeChunkLargerIndex;
    vlInt child = slot(side, node);
    if (child == 0) {
      setSlot(side, node, chunk);
      setSlot(FreeChunkParentIndex, chunk, node);
      return;
    }
    node = child;
  }
}

// Only the root's size is compared on the way down, so all sizes in the subtree must belong in the
// same gap between existing nodes, and none may equal a size already in the tree.
void addFreeSubTree(vlInt subtreeRoot) {
  uvlInt size = static_cast<uvlInt>(bytesInObject(subtreeRoot));
  vlInt node = treeRoot();
  if (node == 0) {
    treeRoot() = subtreeRoot;
    setSlot(FreeChunkParentIndex, subtreeRoot, 0);
    return;
  }
  for (;;) {
    vlInt side = size < static_cast<uvlInt>(bytesInObject(node)) ? FreeChunkSmallerIndex : FreeChunkLargerIndex;
    vlInt child = slot(side, node);
    if (child == 0) {
      setSlot(side, node, subtreeRoot);
      setSlot(FreeChunkParentIndex, subtreeRoot, node);
      return;
    }
    node = child;
  }
}

// With both children present, the smaller one moves up and the larger subtree is hung again from
// the root. If 400 goes and has children 300 and 500, 300 takes its place and 500 ends at the
// right edge of 300's subtree. The node's own links are left as they were.
void unlinkSolitaryFreeTreeNode(vlInt node) {
  vlInt parent = slot(FreeChunkParentIndex, node);
  vlInt smaller = slot(FreeChunkSmallerIndex, node);
  vlInt larger = slot(FreeChunkLargerIndex, node);
  vlInt replacement = smaller != 0 ? smaller : larger;
  replaceChildOf(parent, node, replacement);
  if (replacement != 0) setSlot(FreeChunkParentIndex, replacement, parent);
  // The larger subtree lost its place when the smaller one took the node's.
  if (smaller != 0 && larger != 0) addFreeSubTree(larger);
}

// The next links of both chunks are left alone, so a chunk that headed the rest of the node's list
// still does.
void inFreeTreeReplacewith(vlInt node, vlInt chunk) {
  vlInt parent = slot(FreeChunkParentIndex, node);
  vlInt smaller = slot(FreeChunkSmallerIndex, node);
  vlInt larger = slot(FreeChunkLargerIndex, node);
  replaceChildOf(parent, node, chunk);
  setSlot(FreeChunkParentIndex, chunk, parent);
  setSlot(FreeChunkSmallerIndex, chunk, smaller);
  setSlot(FreeChunkLargerIndex, chunk, larger);
  if (smaller != 0) setSlot(FreeChunkParentIndex, smaller, chunk);
  if (larger != 0) setSlot(FreeChunkParentIndex, larger, chunk);
  setSlot(FreeChunkParentIndex, node, 0);
  setSlot(FreeChunkSmallerIndex, node, 0);
  setSlot(FreeChunkLargerIndex, node, 0);
}

void detachFreeObject(vlInt chunk) {
  uvlInt bytes = static_cast<uvlInt>(bytesInObject(chunk));
  if (bytes < static_cast<uvlInt>(FreeTreeMinBytes)) {
    uvlInt index = bytes / 8;
    if ((freeListsMask & (1u << index)) == 0) return;
    vlInt head = freeLists[index];
    if (head == 0) {
      freeListsMask &= ~(1u << index);
      return;
    }
    if (head == chunk) {
      freeLists[index] = slot(FreeChunkNextIndex, chunk);
      totalFreeOldSpace -= bytes;
      return;
    }
    // The lists are singly linked, so removal needs the predecessor, found by walking from the
    // head.
    for (vlInt previous = head, next; (next = slot(FreeChunkNextIndex, previous)) != 0; previous = next) {
      if (next == chunk) {
        setSlot(FreeChunkNextIndex, previous, slot(FreeChunkNextIndex, chunk));
        totalFreeOldSpace -= bytes;
        return;
      }
    }
    return;
  }
  // The node is looked up by size, because a chunk in a node's own list has no tree links leading
  // to its node.
  vlInt node = treeRoot();
  while (node != 0) {
    uvlInt size = static_cast<uvlInt>(bytesInObject(node));
    if (size == bytes) break;
    node = slot(bytes < size ? FreeChunkSmallerIndex : FreeChunkLargerIndex, node);
  }
  if (node == 0) return;
  for (vlInt previous = node, next; (next = slot(FreeChunkNextIndex, previous)) != 0; previous = next) {
    if (next == chunk) {
      setSlot(FreeChunkNextIndex, previous, slot(FreeChunkNextIndex, chunk));
      totalFreeOldSpace -= bytes;
      return;
    }
  }
  if (chunk != node) return;
  // The first listed chunk inherits the node's place, so the tree keeps its shape; only a node
  // without a list is unlinked.
  if (vlInt listed = slot(FreeChunkNextIndex, node))
    inFreeTreeReplacewith(node, listed);
  else
    unlinkSolitaryFreeTreeNode(node);
  totalFreeOldSpace -= bytes;
}

vlInt findLargestFreeChunk(void) {
  vlInt node = treeRoot();
  if (node == 0) return 0;
  while (vlInt larger = slot(FreeChunkLargerIndex, node)) node = larger;
  return node;
}

// The chunk's bytes stay counted as free while the caller holds it. The caller either gives it
// back with freeChunkWithBytesat or subtracts what it keeps.
vlInt allocateLargestFreeChunk(void) {
  vlInt node = findLargestFreeChunk();
  if (node == 0) return 0;
  if (vlInt listed = slot(FreeChunkNextIndex, node)) {
    setSlot(FreeChunkNextIndex, node, slot(FreeChunkNextIndex, listed));
    return listed;
  }
  unlinkSolitaryFreeTreeNode(node);
  return node;
}

void freeObject(vlInt obj) {
  // This must come before the header is overwritten, or the remembered set would go on naming what
  // is now a free chunk.
  if (isRemembered(obj)) forgetObject(obj);
  uvlInt bytes = static_cast<uvlInt>(bytesInObject(obj));
  vlInt start = startOfObject(obj);
  // Only a following free chunk is joined; one in front stays separate until
  // the next sweep. A segment always ends in its bridge, so the next chunk
  // lies inside the segment.
  vlInt next = objectStartingAt(start + static_cast<vlInt>(bytes));
  if (classIndexOf(next) == FreeChunkClassIndex) {
    uvlInt nextBytes = static_cast<uvlInt>(bytesInObject(next));
    detachFreeObject(next);
    bytes += nextBytes;
  }
  // detachFreeObject has already subtracted the neighbour's bytes, so the joined size is added: 64
  // bytes followed by a free 48 give -48 + 112, a net gain of 64.
  totalFreeOldSpace += bytes;
  freeChunkWithBytesat(bytes, start);
}

// n must not exceed the present slot count. Bodies are padded to an even number of slots, so an
// Array going from 6 slots to 5 stays at 32 bytes and frees 0, from 6 to 4 would free 8 and is
// refused, and from 6 to 2 frees 16.
vlInt shortentoIndexableSize(vlInt obj, vlInt n) {
  vlInt format = formatOf(obj);
  if (format != ArrayFormat && format != FirstLongFormat) vlError("Case not found and no otherwise clause");
  vlInt oldSlots = numSlotsOf(obj);
  if (oldSlots == n) return 0;
  // The object keeps its form: one with an overflow word has its count changed there even when n
  // would fit the header, because moving the header would change its address.
  bool overflowForm = rawNumSlotsOf(obj) == OverflowSlotsMarker;
  vlInt oldBytes = bytesInObject(obj);
  auto setSlots = [&](vlInt slots) {
    if (overflowForm)
      longAtput(obj - OverflowWordSize, slots);
    else
      byteAtput(obj + 7, slots);
  };
  // The new count goes in first so that bytesInObject and addressAfter work from the shortened
  // size.
  setSlots(n);
  vlInt freed = oldBytes - bytesInObject(obj);
  // The new count stays in force although no memory was released.
  if (freed == 0) return 0;
  if (freed == 8) {
    // The smallest chunk or filler takes 16 bytes: an 8-byte tail could be
    // neither, and the heap could no longer be walked. Refuse.
    setSlots(oldSlots);
    return ShortenRefused;
  }
  // The tail needs a header of its own in either space, so that a walk stepping past the shortened
  // object lands on something it can measure.
  vlInt tail = initFreeChunkWithBytesat(static_cast<uvlLong>(freed), addressAfter(obj));
  if (isInOldSpace(obj)) {
    totalFreeOldSpace += static_cast<uvlInt>(freed);
    addToFreeListbytes(tail, static_cast<uvlInt>(freed));
  } else {
    // A hidden word object that the scavenger drops.
    setClassIndexAndFormatOf(tail, WordObjectClassIndex, FirstLongFormat);
  }
  return freed;
}

}  // extern "C"
