// Heap enumeration: the walking steps, all objects and all instances built
// in the largest free chunk, the count answered when they do not fit, and
// the repair of a class entered under two indices.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

// Sets up small heaps with GCTestHeap, runs the enumeration functions on them and compares what
// they answer with lists gathered on their own. visibleObjects and elements turn a heap walk and
// an answer Array into vectors, so that one comparison covers both content and order. allObjects
// and allInstancesOf answer either an Array or, when it does not fit, a SmallInteger count, so the
// tests rule out an integer before they read slots. The expected list has to be gathered before
// the call, because the answer is itself a new object in the same heap.
std::vector<vlInt> visibleObjects() {
  std::vector<vlInt> objects;
  forEachVisibleObject([](vlInt obj, void* data) { static_cast<std::vector<vlInt>*>(data)->push_back(obj); }, &objects);
  return objects;
}

std::vector<vlInt> elements(vlInt array) {
  std::vector<vlInt> out;
  for (vlInt i = 0; i < numSlotsOf(array); i++) out.push_back(slot(array, i));
  return out;
}

// Takes every free chunk out of free space except one of the given size.
void leaveOneFreeChunkOf(uvlInt bytes) {
  // Taken first, so that the two loops below cannot use it up.
  vlInt kept = allocateOldSpaceChunkOfBytes(bytes);
  ASSERT_NE(0, kept);
  while (vlInt chunk = allocateLargestFreeChunk()) {
    // allocateLargestFreeChunk leaves the total to its caller, so it is lowered here by hand; the
    // loop over small sizes needs no such line. The tests later compare the total with
    // freeBytesByWalking.
    totalFreeOldSpace -= static_cast<uvlInt>(bytesInObject(chunk));
    formatAsWordObject(startOfObject(chunk), static_cast<uvlInt>(bytesInObject(chunk)));
  }
  // Chunk sizes are multiples of 8 and the smallest chunk is 16 bytes. Each piece is formatted as
  // a word object so that the heap can still be walked.
  for (vlInt size = 248; size >= 16; size -= 8)
    while (vlInt start = allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(size))) formatAsWordObject(start, static_cast<uvlInt>(size));
  totalFreeOldSpace += bytes;
  freeChunkWithBytesat(bytes, kept);
}

TEST(Enumeration, AllObjectsAnswersTheVisibleObjectsOldSpaceFirstThenPastSpaceThenEden) {
  GCTestHeap h;
  vlInt survivor = newArrayOf(1);
  h.roots[0] = survivor;
  // The scavenge moves the array to past space and updates h.roots[0]; survivor is stale from here
  // on.
  scavengingGCTenuringIf(TenureByAge);
  vlInt inEden = newBytes(3);
  std::vector<vlInt> expected = visibleObjects();
  vlInt all = allObjects();
  ASSERT_FALSE(isIntegerObject(all));
  EXPECT_EQ(ArrayIndex, classIndexOf(all));
  EXPECT_EQ(OverflowSlotsMarker, rawNumSlotsOf(all));
  EXPECT_EQ(expected, elements(all));
  EXPECT_EQ(inEden, elements(all).back());
  EXPECT_EQ(h.roots[0], elements(all)[elements(all).size() - 2]);
  for (vlInt obj : elements(all)) EXPECT_GT(classIndexOf(obj), LastHiddenClassIndex);
  // The answer lies in old space and refers to young objects, so it must be in the remembered set
  // for the next scavenge to update its slots.
  EXPECT_TRUE(isRemembered(all));
  EXPECT_EQ("", heapCheckOutput());
}

TEST(Enumeration, ObjectAfterTheLastObjectOfEdenIsFreeStart) {
  GCTestHeap h;
  vlInt last = newArrayOf(2);
  EXPECT_EQ(freeStart, objectAfter(last));
  EXPECT_EQ(last, objectBefore(freeStart));
}

TEST(Enumeration, AnAnswerThatDoesNotFitIsACountAndChangesNothing) {
  struct Case {
    vlInt spareBytes;  // the free chunk's size beyond what the answer needs
    bool fits;
  };
  // An exact fit works and so do 16 spare bytes, which become a smallest chunk. With 8 bytes to
  // spare the rest would be too small for a chunk, so the answer counts as not fitting, just as
  // when 8 bytes are missing.
  for (Case c : {Case{0, true}, Case{8, false}, Case{16, true}, Case{-8, false}}) {
    SCOPED_TRACE(c.spareBytes);
    GCTestHeap h;
    // Enough objects for an answer that only the free tree can hold.
    h.roots[0] = newArrayOf(100, true);
    for (vlInt i = 0; i < 100; i++) store(h.roots[0], i, newArrayOf(1, true));
    // Allocating the fillers adds no visible objects; count them in advance.
    const vlInt count = static_cast<vlInt>(visibleObjects().size());
    // A slot takes 4 bytes, and 16 bytes go to the header with its overflow word: 300 visible
    // objects need 16 + 1200 = 1216 bytes.
    const vlInt answerBytes = 16 + 4 * static_cast<vlInt>(bodySlotsFor(static_cast<uvlInt>(count)));
    leaveOneFreeChunkOf(static_cast<uvlInt>(answerBytes + c.spareBytes));
    ASSERT_EQ(count, static_cast<vlInt>(visibleObjects().size()));
    const uvlInt freeBefore = totalFreeOldSpace;
    vlInt answer = allObjects();
    if (!c.fits) {
      EXPECT_EQ(integerObjectOf(count), answer);
      EXPECT_EQ(freeBefore, totalFreeOldSpace);
    } else {
      ASSERT_FALSE(isIntegerObject(answer));
      EXPECT_EQ(count, numSlotsOf(answer));
      EXPECT_EQ(freeBefore - static_cast<uvlInt>(answerBytes), totalFreeOldSpace);
    }
    EXPECT_EQ(totalFreeOldSpace, freeBytesByWalking());
    EXPECT_EQ("", heapCheckOutput());
  }
}

TEST(Enumeration, AllInstancesOfAClassWithoutAnIndexIsEmpty) {
  GCTestHeap h;
  vlInt cls = newPointers(MetaclassIndex, 3, true);
  // A class's identity hash is its class-table index, so hash 0 means that no object can name this
  // class in its header.
  setRawHashBitsOfto(cls, 0);
  vlInt answer = allInstancesOf(cls);
  ASSERT_FALSE(isIntegerObject(answer));
  EXPECT_EQ(0, numSlotsOf(answer));
  EXPECT_EQ(ArrayIndex, classIndexOf(answer));
}

TEST(Enumeration, AllInstancesOfAnswersSmallResultsInANewArrayAndLargeOnesInPlace) {
  for (vlInt count : {3, 300}) {
    SCOPED_TRACE(count);
    GCTestHeap h;
    std::vector<vlInt> made;
    vlInt holder = newArrayOf(count, true);
    h.roots[0] = holder;
    for (vlInt i = 0; i < count; i++) {
      // Alternates old and young. With three objects, made[0] and made[2] are old and made[1] is
      // young, so the expected order is 0, 2, 1.
      made.push_back(newPointers(PlainObjectIndex, PlainObjectFields, i % 2 == 0));
      store(holder, i, made.back());
    }
    // Old ones first, then the young ones, each in address order.
    std::vector<vlInt> expected;
    for (vlInt o : made)
      if (!isYoungObject(o)) expected.push_back(o);
    for (vlInt o : made)
      if (isYoungObject(o)) expected.push_back(o);
    vlInt answer = allInstancesOf(classAtIndex(PlainObjectIndex));
    ASSERT_FALSE(isIntegerObject(answer));
    EXPECT_EQ(expected, elements(answer));
    // Below 255 the slot count stands in the header itself, as for 3; for 300 the header holds the
    // marker and the count is in the overflow word.
    EXPECT_EQ(count >= 255, rawNumSlotsOf(answer) == OverflowSlotsMarker);
    EXPECT_EQ(totalFreeOldSpace, freeBytesByWalking());
    EXPECT_EQ("", heapCheckOutput());
  }
}

TEST(Enumeration, AllInstancesOfRepairsAClassStandingUnderTwoIndices) {
  GCTestHeap h;
  vlInt cls = classAtIndex(PlainObjectIndex);
  classAtIndexput(70, cls);  // a duplicate entry
  classTableIndex = 100;
  vlInt a = newPointers(PlainObjectIndex, PlainObjectFields, true);
  // b names its class by 70 while the class's own hash is PlainObjectIndex, so a search for that
  // one index would miss b.
  vlInt b = newPointers(70, PlainObjectFields);
  h.roots[0] = a;
  h.roots[1] = b;
  vlInt answer = allInstancesOf(cls);
  ASSERT_FALSE(isIntegerObject(answer));
  EXPECT_EQ((std::vector<vlInt>{a, b}), elements(answer));
  EXPECT_EQ(PlainObjectIndex, classIndexOf(b));
  EXPECT_EQ(nilObj, classOrNilAtIndex(70));
  // Emptying entry 70 lowers the search start from 100 to 70, so that the free entry is found
  // again.
  EXPECT_EQ(70, classTableIndex);
  EXPECT_EQ("", heapCheckOutput());
}

}  // namespace
