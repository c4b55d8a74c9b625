// Class table maintenance: entering classes (index = identity hash), new
// pages, failure codes, entry stores and the plausibility test for classes.
#include "vm/memory/class_table.h"

#include <gtest/gtest.h>

#include "tests/unit/test_heap.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"

namespace {

// A plausible class in old space: superclass nil, method dictionary nil,
// format word a SmallInteger; hash 0.
vlInt makeClass() {
  // The 24 bytes are 8 of header plus 3 slots of 4, 20 in all, rounded up to a multiple of 8.
  vlInt cls = allocateSlotsInOldSpacebytesformatclassIndex(3, 24, NonIndexablePointerFormat, 45);
  storePointerUncheckedofObjectwithValue(0, cls, nilObj);
  storePointerUncheckedofObjectwithValue(1, cls, nilObj);
  storePointerUncheckedofObjectwithValue(2, cls, integerObjectOf(1 << 16));
  // A nonzero hash marks a class as already entered, so the hash bits in the second header word, 4
  // bytes in, are cleared and the word's other bits kept.
  longAtput(cls + 4, static_cast<vlInt>(headerWord1(cls) & ~HashMask));
  return cls;
}

// Takes every chunk out of free space.
void exhaustFreeSpace() {
  while (vlInt chunk = allocateLargestFreeChunk()) totalFreeOldSpace -= static_cast<uvlInt>(bytesInObject(chunk));
  // Smaller sizes are asked for until they run out too, from 248 bytes down to 16 in steps of 8,
  // so that no remnant can serve a later allocation.
  for (vlInt size = 248; size >= 16; size -= 8)
    while (allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(size)) != 0) {
    }
}

TEST(ClassTable, EnteringNumbersTheClassWithTheFirstFreeEntry) {
  TestHeap heap;
  classTableIndex = 64;
  storePointerUncheckedofObjectwithValue(64, classTableFirstPage, makeClass());  // taken
  vlInt cls = makeClass();
  EXPECT_EQ(0, enterIntoClassTable(cls));
  // The index stays on the entry just used, not the one after it. The next search therefore starts
  // at 65, finds it taken and answers 66 below.
  EXPECT_EQ(65, classTableIndex);
  EXPECT_EQ(65, rawHashBitsOf(cls));
  EXPECT_EQ(cls, classAtIndex(65));
  EXPECT_TRUE(isValidClassTag(65));
  EXPECT_EQ(65, classTagForClass(cls));  // already entered: its hash
  vlInt other = makeClass();
  // Asking an unentered class for its tag enters it as a side effect.
  EXPECT_EQ(66, classTagForClass(other));
}

TEST(ClassTable, AFullLastPageGetsANewPage) {
  TestHeap heap;
  // Nil is what marks an entry as free, so a SmallInteger in the nil entries fills the page while
  // the classes already there stay in place.
  for (vlInt i = 0; i < ClassTablePageSize; i++)
    if (fetchPointerofObject(i, classTableFirstPage) == nilObj)
      storePointerUncheckedofObjectwithValue(i, classTableFirstPage, integerObjectOf(0));
  // The search starts at 1000, finds the rest of page 0 taken and goes on to page 1, whose first
  // index is 1 * 1024 = 1024.
  classTableIndex = 1000;
  vlInt cls = makeClass();
  EXPECT_EQ(0, enterIntoClassTable(cls));
  EXPECT_EQ(1024, rawHashBitsOf(cls));
  EXPECT_EQ(2, numClassTablePages);
  vlInt page = fetchPointerofObject(1, hiddenRootsObj);
  EXPECT_EQ(ClassTablePageClassIndex, classIndexOf(page));
  EXPECT_EQ(ArrayFormat, formatOf(page));
  EXPECT_EQ(ClassTablePageSize, numSlotsOf(page));
  // 1024 slots of 4 bytes make 4096, and the header of so large an object takes 16 more.
  EXPECT_EQ(4112, bytesInObject(page));
  // An instance holds just its class index, so finding its class proves that 1024 is resolved
  // through page 1, entry 0.
  vlInt instance = allocateSlotsInOldSpacebytesformatclassIndex(0, 16, EmptyFormat, rawHashBitsOf(cls));
  EXPECT_EQ(cls, fetchClassOf(instance));
  for (vlInt i = 1; i < ClassTablePageSize; i++) ASSERT_EQ(nilObj, fetchPointerofObject(i, page));
  EXPECT_TRUE(isValidClassTag(1024));
  // 1025 is entry 1 of the new page. 5000 would be entry 904 of page 4, since 4 * 1024 = 4096, and
  // that page does not exist.
  EXPECT_FALSE(isValidClassTag(1025));  // nil entry
  EXPECT_FALSE(isValidClassTag(5000));  // no page
}

TEST(ClassTable, NoMemoryForAPageFailsWithNine) {
  TestHeap heap;
  for (vlInt i = 0; i < ClassTablePageSize; i++)
    if (fetchPointerofObject(i, classTableFirstPage) == nilObj)
      storePointerUncheckedofObjectwithValue(i, classTableFirstPage, integerObjectOf(0));
  // The class must be made first, because it takes old space itself.
  vlInt cls = makeClass();
  exhaustFreeSpace();
  EXPECT_EQ(9, enterIntoClassTable(cls));
  // A failed entry changes neither the class's hash nor the page count.
  EXPECT_EQ(0, rawHashBitsOf(cls));
  EXPECT_EQ(1, numClassTablePages);
  // Failure codes come back negated, which keeps them apart from tags, which are positive.
  EXPECT_EQ(-9, classTagForClass(cls));
}

TEST(ClassTable, AFullTableFailsWithFifteen) {
  // One full page stands for every page: the search wraps from 4095 to 1
  // (page 0 is not searched again) and gives up at its starting page, or,
  // when it started on page 0, once it wraps.
  for (vlInt start : {7 * 1024 + 3, 5}) {
    SCOPED_TRACE(start);
    TestHeap heap;
    vlInt fullPage = allocateSlotsInOldSpacebytesformatclassIndex(ClassTablePageSize, 4112, ArrayFormat,
                                                                  ClassTablePageClassIndex);
    for (vlInt i = 0; i < ClassTablePageSize; i++) {
      storePointerUncheckedofObjectwithValue(i, fullPage, integerObjectOf(i));
      if (fetchPointerofObject(i, classTableFirstPage) == nilObj)
        storePointerUncheckedofObjectwithValue(i, classTableFirstPage, integerObjectOf(i));
    }
    // Slot 0 is skipped so that the heap keeps its real first page, whose free entries were filled
    // above.
    for (vlInt p = 1; p < ClassTableMaxPages; p++) storePointerUncheckedofObjectwithValue(p, hiddenRootsObj, fullPage);
    // With the page count at its maximum no page can be added, so the failure is 15 and not the 9
    // of missing memory.
    numClassTablePages = ClassTableMaxPages;
    classTableIndex = start;
    vlInt cls = makeClass();
    EXPECT_EQ(15, enterIntoClassTable(cls));
    EXPECT_EQ(0, rawHashBitsOf(cls));
    EXPECT_EQ(-15, classTagForClass(cls));
  }
}

TEST(ClassTable, ClassTagOfSomethingThatIsNoClass) {
  TestHeap heap;
  struct Row {
    const char* what;
    vlInt slots, format;
    vlInt slot0, slot2;  // slot 2: the format word
  };
  vlInt pointers = allocateSlotsInOldSpacebytesformatclassIndex(2, 16, ArrayFormat, 51);
  vlInt bytes = allocateSlotsInOldSpacebytesformatclassIndex(2, 16, 16, 52);
  // A forwarder holds its target in slot 0; the class test has to follow it before judging the
  // superclass.
  vlInt forwarderToPointers = allocateSlotsInOldSpacebytesformatclassIndex(1, 16, ForwardedFormat, ForwarderClassIndex);
  storePointerUncheckedofObjectwithValue(0, forwarderToPointers, pointers);
  vlInt forwarderToBytes = allocateSlotsInOldSpacebytesformatclassIndex(1, 16, ForwardedFormat, ForwarderClassIndex);
  storePointerUncheckedofObjectwithValue(0, forwarderToBytes, bytes);
  const Row rows[] = {
      {"plausible", 3, 1, nilObj, integerObjectOf(0)},
      {"superclass forwarded to a pointer object", 3, 1, forwarderToPointers, integerObjectOf(0)},
  };
  // These rows depart from the plausible one in a single respect, so a refusal points at one
  // check.
  const Row refused[] = {
      {"two slots", 2, 1, nilObj, 0},
      {"byte object", 3, 16, nilObj, integerObjectOf(0)},
      {"format word not a SmallInteger", 3, 1, nilObj, nilObj},
      {"superclass a byte object", 3, 1, bytes, integerObjectOf(0)},
      {"superclass forwarded to a byte object", 3, 1, forwarderToBytes, integerObjectOf(0)},
      {"superclass not an object", 3, 1, nilObj + 4, integerObjectOf(0)},
      {"superclass an immediate", 3, 1, integerObjectOf(3), integerObjectOf(0)},
  };
  auto make = [](const Row& row) {
    vlInt obj = allocateSlotsInOldSpacebytesformatclassIndex(
        row.slots, static_cast<uvlInt>(objectBytesForSlots(row.slots)), row.format, 45);
    storePointerUncheckedofObjectwithValue(0, obj, row.slot0);
    storePointerUncheckedofObjectwithValue(1, obj, nilObj);
    // An object of two slots ends after 16 bytes, so storing slot 2 would write past it.
    if (row.slots > 2) storePointerUncheckedofObjectwithValue(2, obj, row.slot2);
    return obj;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vlInt obj = make(row);
    EXPECT_TRUE(objCouldBeClassObj(obj));
    EXPECT_TRUE(addressCouldBeClassObj(obj));
    EXPECT_GT(classTagForClass(obj), 0);
  }
  for (const Row& row : refused) {
    SCOPED_TRACE(row.what);
    vlInt obj = make(row);
    EXPECT_FALSE(objCouldBeClassObj(obj));
    // The refusal comes before any entry is made, hence the hash that is still 0.
    EXPECT_EQ(-2, classTagForClass(obj));
    EXPECT_EQ(0, rawHashBitsOf(obj));
  }
  EXPECT_FALSE(addressCouldBeClassObj(nilObj + 4));
}

TEST(ClassTable, StoringEntries) {
  TestHeap heap;
  vlInt cls = makeClass();
  EXPECT_EQ(cls, classAtIndexput(70, cls));
  EXPECT_EQ(cls, classAtIndex(70));
  // The store leaves the hash alone, and a tag is valid when the entry and the hash of its class
  // agree.
  EXPECT_FALSE(isValidClassTag(70));  // its hash is not 70
  setRawHashBitsOfto(cls, 70);
  EXPECT_TRUE(isValidClassTag(70));
  EXPECT_FALSE(isValidClassTag(-1));
  // 3000 lies in page 2 (2048 to 3071), which this heap lacks. The death runs in a child process,
  // so this one's table is unaffected.
  EXPECT_DEATH(classAtIndexput(3000, cls), "attempt to add class to empty page");
}

}  // namespace
