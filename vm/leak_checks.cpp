// Heap self-checks: the free-space check and free-tree validation. The set of
// free chunks is taken from a walk of old space, in address order.
#include "vm/leak_checks.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vm/free_space.h"
#include "vm/heap_layout.h"
#include "vm/object_format.h"
#include "vm/scavenger.h"

extern "C" {
// Checks the free storage in two separate ways, both only reading the heap. The free-space check
// walks the heap twice: the first pass collects old space's free chunks, the second tests chunk
// links and object pointers against that set, printing each mismatch and carrying on. The tree
// check instead descends from the root and stops at the first fault, answering its reason as text.
// Both walks step from object to object, so they need intact headers up to each space's limit.
vlInt checkForLeaks;
}

namespace {

struct FreeChunkSet {
  // The binary search needs this order, and nothing sorts: chunks must be appended in rising
  // address order.
  std::vector<vlInt> chunks;  // ascending, as the walk meets them
  bool contains(vlInt address) const { return std::binary_search(chunks.begin(), chunks.end(), address); }
};

// Visits every object of old space (from nilObj), then past space and eden.
template <typename Visit>
void walkHeap(Visit visit) {
  if (nilObj != 0)
    for (vlInt obj = nilObj; static_cast<uvlInt>(obj) < static_cast<uvlInt>(endOfMemory);
         obj = objectAfterlimit(obj, endOfMemory))
      visit(obj, false);
  const SpaceBounds* young[] = {&pastSpace, &eden};
  // These limits are where objects end, not where the spaces end; pastSpaceStart serves here as
  // past space's upper bound. An empty space is skipped before its first object is looked for.
  const vlInt limits[] = {pastSpaceStart, freeStart};
  for (int s = 0; s < 2; s++) {
    if (static_cast<uvlInt>(young[s]->start) >= static_cast<uvlInt>(limits[s])) continue;
    for (vlInt obj = objectStartingAt(young[s]->start); static_cast<uvlInt>(obj) < static_cast<uvlInt>(limits[s]);
         obj = objectAfterlimit(obj, limits[s]))
      visit(obj, true);
  }
}

bool checkFreeSpace() {
  FreeChunkSet free;
  walkHeap([&](vlInt obj, bool isYoung) {
    if (!isYoung && classIndexOf(obj) == FreeChunkClassIndex) free.chunks.push_back(obj);
  });
  bool ok = true;
  for (vlInt i = 0; i < NumFreeLists; i++) {
    // Only the head is tested here; later chunks of a list are covered when the second walk
    // follows each chunk's next link.
    if (freeLists[i] != 0 && !free.contains(freeLists[i])) {
      printf("leak in free list %d to non-free 0x%lx\n", static_cast<int>(i), static_cast<unsigned long>(freeLists[i]));
      ok = false;
    }
  }
  walkHeap([&](vlInt obj, bool isYoung) {
    if (classIndexOf(obj) == FreeChunkClassIndex) {
      if (isYoung) {
        printf("young object 0x%lx is free\n", static_cast<unsigned long>(obj));
        ok = false;
        return;
      }
      if (!free.contains(obj)) {
        printf("leak in free chunk 0x%lx is unmapped?! \n", static_cast<unsigned long>(obj));
        ok = false;
      }
      vlInt next = fetchPointerofObject(FreeChunkNextIndex, obj);
      if (next != 0 && !free.contains(next)) {
        printf("leak in free chunk 0x%lx @ 0 = 0x%lx is unmapped\n", static_cast<unsigned long>(obj),
               static_cast<unsigned long>(next));
        ok = false;
      }
      // Smaller chunks have just the next link tested; the loop relies on the tree link indices
      // running consecutively from parent to larger.
      if (bytesInObject(obj) >= FreeTreeMinBytes) {
        for (vlInt s = FreeChunkParentIndex; s <= FreeChunkLargerIndex; s++) {
          vlInt link = fetchPointerofObject(s, obj);
          if (link != 0 && !free.contains(link)) {
            printf("leak in free chunk 0x%lx @ %d = 0x%lx is unmapped\n", static_cast<unsigned long>(obj),
                   static_cast<int>(s), static_cast<unsigned long>(link));
            ok = false;
          }
        }
      }
      // Leaves only this visit. Falling through would report the chunk's own valid links as object
      // leaks.
      return;
    }
    vlInt pointers = numPointerSlotsOf(obj);
    for (vlInt s = 0; s < pointers; s++) {
      vlInt value = fetchPointerofObject(s, obj);
      if (isNonImmediate(value) && free.contains(value)) {
        printf("object leak in 0x%lx @ %d = 0x%lx is free\n", static_cast<unsigned long>(obj), static_cast<int>(s),
               static_cast<unsigned long>(value));
        ok = false;
      }
    }
  });
  return ok;
}

}  // namespace

extern "C" {

bool runLeakCheckerForFreeSpace(vlInt gcKindBits) {
  // True here means not checked, rather than checked and sound.
  if ((gcKindBits & LeakCheckFreeSpace) == 0) return true;
  return checkFreeSpace();
}

// The order matters: alignment and space are tested before the chunk is read, and its size before
// its tree links. The parent test also ends a cycle: a link from X back to its ancestor A fails,
// since A's parent is not X.
const char* validFreeTreeChunkparent(vlInt chunk, vlInt parent) {
  if (chunk == 0) return nullptr;
  if ((chunk & 7) != 0 || !isInOldSpace(chunk)) return "not in old space";
  if (bytesInObject(chunk) < FreeTreeMinBytes) return "too small";
  if (fetchPointerofObject(FreeChunkParentIndex, chunk) != parent) return "bad parent";
  if (const char* fault = validFreeTreeChunkparent(fetchPointerofObject(FreeChunkSmallerIndex, chunk), chunk))
    return fault;
  return validFreeTreeChunkparent(fetchPointerofObject(FreeChunkLargerIndex, chunk), chunk);
}

// The root, kept in list 0, must have parent 0; an empty tree is valid.
bool validFreeTree(void) { return validFreeTreeChunkparent(freeLists[0], 0) == nullptr; }

}  // extern "C"
