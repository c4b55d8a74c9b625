// Full collection: the sweep, the compactor's fit rules and pinned objects,
// the VM's cached pointers into old space, the class-table sweep, large
// objects and deferred ephemerons under marking, and the growth rule that
// calls for a full collection.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "vm/gc/become.h"
#include "vm/memory/class_table.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/free_space.h"
#include "vm/gc/full_gc.h"
#include "vm/memory/heap_layout.h"
#include "vm/gc/marking.h"
#include "vm/memory/new_space.h"
#include "vm/memory/obj_stacks.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

std::vector<vlInt> oldObjects() {
  std::vector<vlInt> objects;
  for (vlInt o : walkOldSpace())
    if (classIndexOf(o) > LastHiddenClassIndex) objects.push_back(o);
  return objects;
}

TEST(FullGC, AHeapWithoutGarbageMovesNothingAndLeavesNoForwarder) {
  GCTestHeap h;
  for (int i = 0; i < 4; i++) h.roots[i] = newArrayOf(10 + i, true);
  fullGC();
  const std::vector<vlInt> before = oldObjects();
  const uvlInt freeBefore = totalFreeOldSpace;
  fullGC();
  EXPECT_EQ(before, oldObjects());
  EXPECT_EQ(freeBefore, totalFreeOldSpace);
  for (vlInt o : walkOldSpace()) EXPECT_NE(ForwarderClassIndex, classIndexOf(o));
  EXPECT_EQ(static_cast<uvlInt>(endOfMemory - nilObj) - totalFreeOldSpace, heapSizeAtPreviousGC);
  EXPECT_EQ("", heapCheckOutput());
}

// The heap checks also run between the sweep and the compaction, when the
// free chunks the sweep made are on the address-ordered list only.
TEST(FullGC, TheChecksBetweenSweepAndCompactionFindTheSweptChunksClean) {
  GCTestHeap h;
  vlInt live = newArrayOf(1, true);
  h.roots[0] = live;
  vlInt dead = newArrayOf(80, true);  // a chunk for the free tree once swept
  for (vlInt i = 0; i < 80; i++) store(dead, i, live);
  h.roots[1] = newArrayOf(1, true);  // keeps the chunk apart from the free space above
  std::string output = capturedOutput(
      [](void*) {
        checkForLeaks = LeakCheckFullGC;
        fullGC();
        checkForLeaks = 0;
      },
      nullptr);
  EXPECT_EQ("", output);
  EXPECT_EQ("", heapCheckOutput());
}

TEST(FullGC, AnswersTheLargestFreeChunk) {
  GCTestHeap h;
  vlInt answer = fullGC();
  EXPECT_EQ(bytesInObject(findLargestFreeChunk()), answer);
  EXPECT_GT(answer, 1024 * 1024);
}

TEST(FullGC, APinnedObjectStaysWhileObjectsAboveItSlideBelowIt) {
  GCTestHeap h;
  for (vlInt i = 0; i < numSegments; i++) segments[i].holdsPinned = 0;
  newArrayOf(20, true);                 // garbage
  h.roots[0] = newArrayOf(1, true);     // keeps the holes apart
  newArrayOf(20, true);                 // garbage
  vlInt pinned = newArrayOf(4, true);
  setIsPinnedOfto(pinned, true);
  h.roots[1] = pinned;
  vlInt above = newArrayOf(20, true);
  store(above, 3, integerObjectOf(33));
  h.roots[2] = above;
  fullGC();
  EXPECT_EQ(pinned, h.roots[1]);
  EXPECT_LT(static_cast<uvlInt>(h.roots[2]), static_cast<uvlInt>(pinned));
  EXPECT_EQ(integerObjectOf(33), slot(h.roots[2], 3));
  EXPECT_EQ(1, segments[0].holdsPinned);
  EXPECT_EQ("", heapCheckOutput());
}

TEST(FullGC, AnObjectMovesOnlyIntoAChunkItFillsExactlyOrLeaves16BytesOf) {
  struct Case {
    vlInt holeSlots;    // the garbage that becomes the lowest free chunk
    vlInt movedSlots;   // the live object above it
    bool moves;
  };
  const Case cases[] = {
      {20, 20, true},   // exact fit
      {20, 18, false},  // 8 bytes to spare: no chunk can be made of them
      {20, 16, true},   // 16 bytes to spare become a chunk
      {20, 60, false},  // a 300-byte object with no chunk below that fits stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movedSlots);
    GCTestHeap h;
    newArrayOf(c.holeSlots, true);
    h.roots[0] = newArrayOf(1, true);
    newArrayOf(2, true);  // a second, small hole keeps the next chunk below the object
    vlInt obj = newArrayOf(c.movedSlots, true);
    h.roots[2] = obj;
    fullGC();
    EXPECT_EQ(c.moves, h.roots[2] != obj);
    EXPECT_EQ("", heapCheckOutput());
    EXPECT_EQ(totalFreeOldSpace, freeBytesByWalking());
  }
}

TEST(FullGC, ThreePassesConsolidateAtLeastAsWellAsTwo) {
  for (vlInt passes : {2, 3}) {
    SCOPED_TRACE(passes);
    GCTestHeap h;
    vlInt keep = newArrayOf(400, true);
    h.roots[0] = keep;
    for (vlInt i = 0; i < 400; i++) {
      newArrayOf(3 + i % 7, true);
      store(keep, i, newArrayOf(1 + i % 5, true));
    }
    numCompactionPasses = passes;
    fullGC();
    numCompactionPasses = 2;
    static vlInt largestWithTwo = 0;
    vlInt largest = bytesInObject(findLargestFreeChunk());
    if (passes == 2) largestWithTwo = largest;
    else EXPECT_GE(largest, largestWithTwo);
    EXPECT_EQ("", heapCheckOutput());
  }
}

// Compaction may move class-table page 0 (and the hidden roots and free-lists
// objects): the VM's cached pointers must follow.
TEST(FullGC, CompactionThatMovesClassTablePageZeroRefreshesTheCachedPage) {
  GCTestHeap h;
  // A new page 0 high up; the old one becomes garbage low down.
  vlInt filler = newArrayOf(1, true);
  h.roots[0] = filler;
  newArrayOf(2, true);  // a small hole below the new page, for the compactor's successor rule
  vlInt page = allocateSlotsInOldSpacebytesformatclassIndex(ClassTablePageSize, static_cast<uvlInt>(objectBytesForSlots(ClassTablePageSize)),
                                                            ArrayFormat, ClassTablePageClassIndex);
  ASSERT_NE(0, page);
  for (vlInt i = 0; i < ClassTablePageSize; i++) storePointerUncheckedofObjectwithValue(i, page, slot(classTableFirstPage, i));
  storePointerofObjectwithValue(0, hiddenRootsObj, page);
  classTableFirstPage = page;
  fullGC();  // sweeps the old page, leaving a hole of exactly a page low down
  fullGC();
  EXPECT_EQ(fetchPointerofObject(0, hiddenRootsObj), classTableFirstPage);
  EXPECT_NE(page, classTableFirstPage) << "the page moved down into the hole";
  EXPECT_EQ(ClassTablePageClassIndex, classIndexOf(classTableFirstPage));
  EXPECT_EQ(ArrayIndex, rawHashBitsOf(classAtIndex(ArrayIndex)));
  EXPECT_EQ("", heapCheckOutput());
}

vlInt newClassObject(vlInt fixedFields) {
  vlInt cls = newPointers(MetaclassIndex, 3, true);
  storePointerUncheckedofObjectwithValue(2, cls, integerObjectOf((NonIndexablePointerFormat << 16) | fixedFields));
  setRawHashBitsOfto(cls, 0);
  return cls;
}

TEST(ClassTableSweep, UnreachableClassesInLaterPagesLeaveWithExpungeAndStayWithout) {
  for (vlInt expunge : {1, 0}) {
    SCOPED_TRACE(expunge);
    GCTestHeap h;
    classTableIndex = 1024;
    vlInt lonely = newClassObject(0);
    vlInt used = newClassObject(1);
    ASSERT_EQ(0, enterIntoClassTable(lonely));
    ASSERT_EQ(0, enterIntoClassTable(used));
    const vlInt lonelyIndex = rawHashBitsOf(lonely), usedIndex = rawHashBitsOf(used);
    ASSERT_EQ(1024, lonelyIndex);
    h.roots[0] = newPointers(usedIndex, 1, true);
    classTableIndex = 2000;
    markObjects(expunge);
    EXPECT_EQ(expunge ? nilObj : lonely, classAtIndex(lonelyIndex));
    EXPECT_EQ(used, classAtIndex(usedIndex));
    EXPECT_EQ(expunge ? lonelyIndex : usedIndex + 1, classTableIndex) << "lowered to the first free entry";
    unmarkAfterPathTo();
    EXPECT_EQ("", heapCheckOutput());
  }
}

TEST(ClassTableSweep, SkipsPagesThatDoNotExist) {
  GCTestHeap h;
  numClassTablePages = 3;  // pages 1 and 2 are nil
  fullGC();
  EXPECT_EQ("", heapCheckOutput());
  numClassTablePages = 1;
}

TEST(Marking, AWideObjectIsMarkedCompletely) {
  GCTestHeap h;
  vlInt wide = newArrayOf(10000, true);
  h.roots[0] = wide;
  for (vlInt i = 0; i < 10000; i++) {
    vlInt small = newArrayOf(1, true);
    store(small, 0, integerObjectOf(i));
    store(wide, i, small);
  }
  fullGC();
  for (vlInt i = 0; i < 10000; i++) ASSERT_EQ(integerObjectOf(i), slot(slot(h.roots[0], i), 0)) << i;
  EXPECT_EQ(0, sizeOfObjStack(fetchPointerofObject(MarkStackRootIndex, hiddenRootsObj)));
  EXPECT_EQ("", heapCheckOutput());
}

// Marking allocates obj-stack pages while deferred ephemerons wait in free
// memory: the two must never overlap.
TEST(Marking, DeferredEphemeronsAndNewObjStackPagesNeverShareMemory) {
  GCTestHeap h;
  // Eden nearly full, so that the deferred ephemerons go to old space.
  while (static_cast<uvlInt>(freeStart) + 64 <= static_cast<uvlInt>(scavengeThreshold))
    allocateNewSpaceSlotsformatclassIndex(12, FirstLongFormat, WordObjectClassIndex);
  const vlInt weakCount = 2 * ObjStackLimit + 100;  // the weakling stack needs new pages
  vlInt weaks = newArrayOf(weakCount, true);
  h.roots[0] = weaks;
  vlInt ephemerons = newArrayOf(3000, true);
  h.roots[1] = ephemerons;
  for (vlInt i = 0; i < 3000; i++) {
    vlInt key = newArrayOf(1, true);
    store(key, 0, integerObjectOf(i));
    store(ephemerons, i, newEphemeron(key, integerObjectOf(i), true));
  }
  for (vlInt i = 0; i < weakCount; i++) store(weaks, i, newWeakArray(1, true));
  fullGC();
  for (vlInt i = 0; i < 3000; i++) {
    vlInt e = slot(h.roots[1], i);
    ASSERT_EQ(NonIndexablePointerFormat, formatOf(e)) << i;
    ASSERT_EQ(integerObjectOf(i), slot(slot(e, 0), 0)) << i;
  }
  EXPECT_EQ(3000, pendingFinalizationSignals);
  EXPECT_EQ("", heapCheckOutput());
}

}  // namespace
