// Restoring saved identity hashes after an image segment is loaded.
#include <gtest/gtest.h>

#include "test_heap.h"
#include "vm/memory/free_space.h"
#include "vm/image/image_loader.h"
#include "vm/memory/object_format.h"

namespace {

TEST(RestoreSavedHashes, SetsHashesClearsMarksStopsAtTheFirstBadValueAndFreesTheWords) {
  TestHeap heap;
  // Three marked objects with hashes and other bits in their second word.
  vlInt objects[3];
  for (vlInt& o : objects) {
    o = allocateOldWordObject(16);
    longAtput(o + 4, (vlInt)(headerWord1(o) | MarkedBit | 0x123));
  }
  vlInt array = allocateOldWordObject(24);
  vlInt hashes = allocateOldWordObject(24);
  for (int i = 0; i < 3; i++) storePointerUncheckedofObjectwithValue(i, array, objects[i]);
  const uvlInt saved[3] = {0x2ABCDE, 0x3FFFFF, 0x400000};  // the last one stops the loop
  for (int i = 0; i < 3; i++) storeLong32ofObjectwithValue(i, hashes, (vlInt)saved[i]);
  uvlInt slotByte0 = headerWord1(objects[0]) & 0xFF000000u;
  uvlInt freeBefore = totalFreeOldSpace;

  restoreObjectsInsavedHashes(array, hashes);

  EXPECT_EQ(0x2ABCDE, rawHashBitsOf(objects[0]));
  EXPECT_EQ(slotByte0, headerWord1(objects[0]) & 0xFF000000u);
  EXPECT_FALSE(isMarked(objects[0]));
  EXPECT_EQ(0x3FFFFF, rawHashBitsOf(objects[1]));
  EXPECT_FALSE(isMarked(objects[1]));
  EXPECT_EQ(0x123, rawHashBitsOf(objects[2]));
  EXPECT_TRUE(isMarked(objects[2]));
  // Freed, and joined with the free chunk that follows it.
  EXPECT_EQ(FreeChunkClassIndex, classIndexOf(objectStartingAt(hashes)));
  EXPECT_EQ(freeBefore + 24, totalFreeOldSpace);
}

}  // namespace
