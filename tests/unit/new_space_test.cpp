// Eden allocation, the scavenge request it makes past the threshold, the
// interrupt request, and the write barrier with the remembered set.
#include "vm/memory/new_space.h"

#include <gtest/gtest.h>

#include "tests/unit/test_heap.h"
#include "vm/exec/event_check.h"
#include "vm/memory/free_space.h"
#include "vm/gc/scavenger.h"
#include "vm/exec/stack_pages.h"

namespace {

// The value both stack limits hold once an interrupt has been requested. No address compares above
// it.
char* const AllOnes = reinterpret_cast<char*>(~static_cast<uvlIntptr_t>(0));

// Pretends the stack zone exists, so that interrupt requests take effect.
struct FakeStackZone {
  StackPage page{};
  // A non-null stackLimit is what makes requests take effect. The page carries its own copy of the
  // limit, so a test can check both. With withPage false, stackPage stays null while stackLimit is
  // set.
  explicit FakeStackZone(bool withPage) {
    stackLimit = reinterpret_cast<char*>(0x1000);
    stackPage = withPage ? &page : nullptr;
    page.stackLimit = reinterpret_cast<char*>(0x1000);
  }
  // Both globals go back to null, since stackPage would otherwise point into a dead object and a
  // later test that asserts a null stackLimit would stop there.
  ~FakeStackZone() {
    stackLimit = nullptr;
    stackPage = nullptr;
  }
};

int chainCalls = 0;
// interruptCheckChain takes a plain function, so the count lives in a global that the test resets
// before use.
void countChainCall() { chainCalls++; }

TEST(NewSpace, EdenAllocationBySlotCount) {
  struct Row {
    vlInt slots;
    vlInt bytes;      // freeStart advances by this
    bool overflow;
  };
  // Sizes are 8 header bytes plus 4 per slot, rounded up to 8, with a minimum of 16. From 255
  // slots on, an overflow word adds 8 more. For 300 slots: 8 + 1200 = 1208, plus 8 gives 1216.
  const Row rows[] = {{0, 16, false}, {1, 16, false}, {3, 24, false}, {254, 1024, false},
                      {255, 1040, true}, {300, 1216, true}, {65535, 262160, true}};
  TestHeapOptions options;
  // The rows take 265496 bytes together, nearly all of it for the last one. Eden must hold them
  // without reaching the scavenge threshold, because needGCFlag is expected to be 0 at the end.
  options.edenBytes = 2 * 1024 * 1024;
  TestHeap heap(options);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slots);
    vlInt start = freeStart;
    vlInt obj = allocateNewSpaceSlotsformatclassIndex(row.slots, ArrayFormat, 51);
    // An object is addressed by its header, and the overflow word lies in front of that, so the
    // answer is 8 past the old freeStart.
    EXPECT_EQ(row.overflow ? start + 8 : start, obj);
    EXPECT_EQ(start + row.bytes, freeStart);
    EXPECT_EQ(row.slots, numSlotsOf(obj));
    EXPECT_EQ(row.bytes, bytesInObject(obj));
    uvlLong header = long64At(obj);
    EXPECT_EQ(headerForSlotsformatclassIndex(row.overflow ? 255 : row.slots, ArrayFormat, 51), header);
    if (row.overflow) {
      // The overflow word has 0xFF in its top byte and the true count in its low half: 300 slots
      // give 0xFF0000000000012C. The header's own count stays at 255 as the sign to look here.
      EXPECT_EQ(static_cast<uvlLong>(0xFF000000u) << 32 | static_cast<uvlInt>(row.slots), long64At(start));
    }
    EXPECT_TRUE(isYoung(obj));
  }
  EXPECT_EQ(0, needGCFlag);
}

TEST(NewSpace, PastTheThresholdAScavengeIsRequestedOnce) {
  TestHeap heap;
  FakeStackZone zone(true);
  interruptCheckChain = countChainCall;
  chainCalls = 0;
  uvlLong requests = statForceInterruptCheck;
  // Rounding down keeps freeStart 8-byte aligned. The first 16-byte object then ends less than 8
  // bytes below the threshold or exactly on it, so the next 16-byte object must cross it.
  freeStart = (scavengeThreshold - 16) & ~7;
  allocateNewSpaceSlotsformatclassIndex(1, ArrayFormat, 51);  // ends at or below the threshold
  EXPECT_EQ(0, needGCFlag);
  allocateNewSpaceSlotsformatclassIndex(2, ArrayFormat, 51);  // crosses it
  EXPECT_EQ(1, needGCFlag);
  EXPECT_EQ(AllOnes, stackLimit);
  EXPECT_EQ(AllOnes, zone.page.stackLimit);
  EXPECT_EQ(requests + 1, statForceInterruptCheck);
  EXPECT_EQ(1, chainCalls);
  // The reserve above the threshold still serves, without another request.
  vlInt obj = allocateNewSpaceSlotsformatclassIndex(10, ArrayFormat, 51);
  EXPECT_NE(0, obj);
  EXPECT_EQ(requests + 1, statForceInterruptCheck);
  // The hook is global, so it is cleared before other tests request interrupts.
  interruptCheckChain = nullptr;
}

TEST(NewSpace, InterruptRequestsBeforeTheStackZoneDoNothing) {
  uvlLong requests = statForceInterruptCheck;
  // The rest of the test means something only if no earlier test left a stack limit behind.
  ASSERT_EQ(nullptr, stackLimit);
  EXPECT_EQ(0, forceInterruptCheck());
  EXPECT_EQ(nullptr, stackLimit);
  EXPECT_EQ(requests, statForceInterruptCheck);
  FakeStackZone zone(false);  // no current page yet
  EXPECT_EQ(0, forceInterruptCheck());
  EXPECT_EQ(AllOnes, stackLimit);
  EXPECT_EQ(requests + 1, statForceInterruptCheck);
}

TEST(NewSpaceDeathTest, RunningOutOfEdenIsFatal) {
  TestHeap heap;
  // Two slots need 8 + 8 = 16 bytes, just what is left. Ending exactly at the limit is allowed;
  // after the rewind below, three slots need 24 and must fail.
  freeStart = eden.limit - 16;
  allocateNewSpaceSlotsformatclassIndex(2, ArrayFormat, 51);  // exactly fills eden
  EXPECT_EQ(eden.limit, freeStart);
  freeStart = eden.limit - 16;
  EXPECT_DEATH(allocateNewSpaceSlotsformatclassIndex(3, ArrayFormat, 51),
               "no room in eden for allocateNewSpaceSlots:format:classIndex:");
}

// ---- Write barrier and remembered set ------------------------------------------

vlInt oldArray(vlInt slots) {
  vlInt obj = allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(objectBytesForSlots(slots)),
                                                           ArrayFormat, 51);
  // Nil is itself an old object, so these unchecked stores leave no young reference that the
  // remembered set would have to know about.
  for (vlInt i = 0; i < slots; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
  return obj;
}

TEST(WriteBarrier, OnlyOldObjectsReceivingYoungOnesAreRemembered) {
  TestHeap heap;
  vlInt young = allocateNewSpaceSlotsformatclassIndex(2, ArrayFormat, 51);
  vlInt old = oldArray(2);
  struct Row {
    const char* what;
    vlInt into, value;
    bool remembered;
  };
  // Rows that store into an old object each get a fresh array, so a bit set by one row cannot hide
  // the result of another.
  const Row rows[] = {
      {"old into old", oldArray(1), old, false},
      {"immediate into old", oldArray(1), integerObjectOf(-1), false},
      {"character into old", oldArray(1), characterObjectOf(65), false},
      {"young into young", young, allocateNewSpaceSlotsformatclassIndex(0, 0, 40), false},
      {"young into old", oldArray(1), young, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vlInt before = rememberedSetSize;
    EXPECT_EQ(row.value, storePointerofObjectwithValue(0, row.into, row.value));
    EXPECT_EQ(row.value, fetchPointerofObject(0, row.into));
    EXPECT_EQ(row.remembered, isRemembered(row.into));
    EXPECT_EQ(before + (row.remembered ? 1 : 0), rememberedSetSize);
    if (row.remembered) {
      EXPECT_EQ(row.into, rememberedSet[rememberedSetSize - 1]);
      // A second store finds the bit set and adds nothing.
      storePointerofObjectwithValue(0, row.into, young);
      EXPECT_EQ(before + 1, rememberedSetSize);
    }
  }
}

TEST(WriteBarrier, TheRememberedSetAsksForAScavengeAtItsRedZoneAndGrows) {
  TestHeap heap;  // a set of 64 slots, red zone 48
  vlInt young = allocateNewSpaceSlotsformatclassIndex(1, ArrayFormat, 51);
  vlInt oldSet = fetchPointerofObject(RememberedSetRootIndex, hiddenRootsObj);
  // The mark is set on the old set so that the check on the new one shows that growing carries it
  // over.
  setIsMarkedOfto(oldSet, true);
  std::vector<vlInt> remembered;
  // 47 entries stay one short of the red zone. The next store is the 48th and raises the flag.
  for (int i = 0; i < 47; i++) {
    remembered.push_back(oldArray(1));
    storePointerofObjectwithValue(0, remembered.back(), young);
  }
  EXPECT_EQ(0, needGCFlag);
  remembered.push_back(oldArray(1));
  storePointerofObjectwithValue(0, remembered.back(), young);
  EXPECT_EQ(1, needGCFlag);  // at the red zone
  // Clearing the flag without scavenging lets the set fill on. Its 64 slots are then full, and the
  // 65th entry forces it to double.
  needGCFlag = 0;
  while (remembered.size() < 65) {
    remembered.push_back(oldArray(1));
    storePointerofObjectwithValue(0, remembered.back(), young);
  }
  vlInt newSet = fetchPointerofObject(RememberedSetRootIndex, hiddenRootsObj);
  ASSERT_NE(oldSet, newSet);
  EXPECT_EQ(128, numSlotsOf(newSet));
  EXPECT_EQ(128, rememberedSetLimit);
  EXPECT_EQ(96, rememberedSetRedZone);  // 3/4 of the limit, above eden / 4096
  EXPECT_EQ(65, rememberedSetSize);
  EXPECT_TRUE(isPinned(newSet));
  EXPECT_TRUE(isMarked(newSet));
  EXPECT_TRUE(isInOldSpace(newSet));
  EXPECT_EQ(WordObjectClassIndex, classIndexOf(newSet));
  EXPECT_EQ(FirstLongFormat, formatOf(newSet));
  // The cached rememberedSet pointer must follow the move, or later entries would go into the
  // freed object.
  EXPECT_EQ(firstFixedField(newSet), static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(rememberedSet)));
  EXPECT_EQ(0, classIndexOf(objectStartingAt(startOfObject(oldSet))));  // the old set is free space
  for (size_t i = 0; i < remembered.size(); i++) ASSERT_EQ(remembered[i], rememberedSet[i]);
  EXPECT_EQ(0, fetchLong32ofObject(100, newSet));  // the rest zeroed
  walkOldSpace();
}

TEST(WriteBarrierDeathTest, ASetThatCannotGrowIsFatal) {
  TestHeap heap;
  vlInt young = allocateNewSpaceSlotsformatclassIndex(1, ArrayFormat, 51);
  std::vector<vlInt> objects;
  // The arrays are made first, because the loops below use up the old space they need.
  for (int i = 0; i < 64; i++) objects.push_back(oldArray(1));
  while (vlInt chunk = allocateLargestFreeChunk()) totalFreeOldSpace -= static_cast<uvlInt>(bytesInObject(chunk));
  // Once the large chunks are gone, the small sizes are drained from 248 bytes down to 16 until
  // each request answers 0. No chunk is then left for a bigger set.
  for (vlInt size = 248; size >= 16; size -= 8)
    while (allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(size)) != 0) {
    }
  // These stores fill the 64 slots exactly and need no growth. The entry after them does.
  for (int i = 0; i < 64; i++) storePointerofObjectwithValue(0, objects[static_cast<size_t>(i)], young);
  vlInt last = allocateNewSpaceSlotsformatclassIndex(1, ArrayFormat, 51);
  (void)last;
  vlInt victim = oldSpaceStart;  // nil: an old object not yet remembered
  EXPECT_DEATH(remember(victim), "could not grow remembered set");
}

}  // namespace
