// The scavenger: survivors, tenuring by age and by size, the red zone's
// reference counts, the method cache, and the roots outside the heap (extra
// roots, the remap buffer, the interpreter's registers and the stack zone,
// married and widowed contexts).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "vm/gc/become.h"
#include "vm/exec/event_check.h"
#include "vm/memory/free_space.h"
#include "vm/exec/frames.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_cache.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

namespace {

vlInt survivorBytes() { return pastSpace.limit - pastSpace.start; }
bool inPastSpace(vlInt obj) { return obj >= pastSpace.start && obj < pastSpaceStart; }

TEST(Scavenger, WithNoLiveYoungObjectsPastSpaceIsEmptyAndNothingIsTenuredByAge) {
  GCTestHeap h;
  for (int i = 0; i < 50; i++) newArrayOf(10);
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(pastSpace.start, pastSpaceStart);
  EXPECT_EQ(0, tenureThreshold);
  EXPECT_EQ(eden.start, freeStart);
  EXPECT_EQ(0.0, scavengerTenuringThreshold());
}

TEST(Scavenger, SurvivorsMoveToPastSpaceAndRootsFollowThem) {
  GCTestHeap h;
  vlInt young = newArrayOf(3);
  store(young, 0, newBytes(7));
  vlInt old = newArrayOf(1, true);
  store(old, 0, young);
  h.roots[0] = old;
  h.roots[1] = young;
  pushRemappableOop(young);
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_TRUE(inPastSpace(h.roots[1]));
  EXPECT_EQ(h.roots[1], slot(h.roots[0], 0));
  EXPECT_EQ(h.roots[1], popRemappableOop());
  EXPECT_TRUE(inPastSpace(slot(h.roots[1], 0)));
  EXPECT_TRUE(isRemembered(h.roots[0]));
  EXPECT_EQ("", heapCheckOutput());
  EXPECT_EQ("", rememberedSetFault());
}

TEST(Scavenger, AFullSurvivorSpaceTenuresItsOldestShareAtTheNextScavenge) {
  struct Case {
    double fill;  // of past space, by the survivors of the first scavenge
    bool thresholdExpected;
  };
  for (Case c : {Case{0.95, true}, Case{0.85, false}}) {
    SCOPED_TRACE(c.fill);
    GCTestHeap h;
    const vlInt objectBytes = objectBytesForSlots(30);
    const vlInt count = static_cast<vlInt>(c.fill * survivorBytes()) / objectBytes;
    vlInt holder = newArrayOf(count, true);
    h.roots[0] = holder;
    for (vlInt i = 0; i < count; i++) store(holder, i, newArrayOf(30));
    scavengingGCTenuringIf(TenureByAge);
    ASSERT_EQ(count * objectBytes, pastSpaceStart - pastSpace.start);
    if (!c.thresholdExpected) {
      EXPECT_EQ(0, tenureThreshold);
      continue;
    }
    const vlInt expected = pastSpace.start + static_cast<vlInt>(std::llround(survivorBytes() * (1.0 - tenuringProportion)));
    ASSERT_EQ(expected, tenureThreshold);
    EXPECT_NEAR(0.1, scavengerTenuringThreshold(), 0.001);
    std::vector<bool> belowThreshold;
    for (vlInt i = 0; i < count; i++) belowThreshold.push_back(slot(holder, i) < tenureThreshold);
    scavengingGCTenuringIf(TenureByAge);
    for (vlInt i = 0; i < count; i++) EXPECT_EQ(belowThreshold[static_cast<size_t>(i)], !isYoungObject(slot(holder, i))) << i;
    EXPECT_EQ("", heapCheckOutput());
  }
}

TEST(Scavenger, AnObjectLargerThanTheRestOfFutureSpaceIsTenured) {
  GCTestHeap h;
  vlInt big = newArrayOf(survivorBytes() / 4 + 10);
  vlInt small = newArrayOf(2);
  ASSERT_TRUE(isYoungObject(big));
  h.roots[0] = big;
  h.roots[1] = small;
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_FALSE(isYoungObject(h.roots[0]));
  EXPECT_TRUE(inPastSpace(h.roots[1]));
  EXPECT_EQ("", heapCheckOutput());
}

TEST(Scavenger, AtTheRedZoneItShrinksTheRememberedSetByReferenceCounts) {
  GCTestHeap h;
  // Old objects referring to a few popular young ones, and one unpopular each.
  std::vector<vlInt> popular{newArrayOf(1), newArrayOf(1)};
  vlInt holder = newArrayOf(50, true);
  h.roots[0] = holder;
  for (vlInt i = 0; i < 50; i++) {
    vlInt referrer = newArrayOf(2, true);
    store(referrer, 0, popular[static_cast<size_t>(i % 2)]);
    store(referrer, 1, newArrayOf(1));
    store(holder, i, referrer);
  }
  ASSERT_GE(rememberedSetSize, rememberedSetRedZone);
  vlInt before = rememberedSetSize;
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(TenureToShrinkRT, tenureCriterion);
  EXPECT_FALSE(isYoungObject(slot(slot(holder, 0), 0))) << "the popular objects are tenured";
  EXPECT_LT(rememberedSetSize, before);
  // Reference counts never outlive the scavenge.
  for (vlInt o = objectStartingAt(pastSpace.start); o < pastSpaceStart; o = objectAfterlimit(o, pastSpaceStart))
    EXPECT_EQ(0u, headerWord0(o) & 0xE0000000u);
  EXPECT_EQ("", heapCheckOutput());
  EXPECT_EQ("", rememberedSetFault());
}

TEST(Scavenger, ARememberedObjectWhoseReferentsAreAllTenuredLeavesTheSet) {
  GCTestHeap h;
  vlInt old = newArrayOf(2, true);
  store(old, 0, newArrayOf(4));
  h.roots[0] = old;
  ASSERT_TRUE(isRemembered(old));
  tenuringIncrementalGC();
  EXPECT_FALSE(isYoungObject(slot(old, 0)));
  EXPECT_FALSE(isRemembered(old));
  EXPECT_EQ(0, rememberedSetSize);
  EXPECT_EQ("", heapCheckOutput());
}

TEST(Scavenger, ARememberedWeakObjectStaysWhileItHoldsYoungReferents) {
  GCTestHeap h;
  vlInt weak = newWeakArray(1, true);
  vlInt referent = newArrayOf(1);
  store(weak, 1, referent);
  h.roots[0] = weak;
  h.roots[1] = referent;
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_TRUE(isRemembered(weak));
  EXPECT_EQ(h.roots[1], slot(weak, 1));
  h.roots[1] = nilObj;
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(nilObj, slot(weak, 1));
  EXPECT_FALSE(isRemembered(weak));
  EXPECT_EQ("", rememberedSetFault());
}

TEST(Scavenger, InvalidatesMethodCacheEntriesNamingYoungObjects) {
  GCTestHeap h;
  vlInt youngMethod = newBytes(8);
  vlInt oldSelector = newBytes(4, true);
  memset(methodCache, 0, sizeof methodCache);
  methodCache[1] = oldSelector;
  methodCache[2] = ArrayIndex;
  methodCache[3] = youngMethod;
  methodCache[5] = oldSelector;
  methodCache[6] = ArrayIndex;
  methodCache[7] = oldSelector;
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(0, methodCache[1]);
  EXPECT_EQ(oldSelector, methodCache[5]);
  memset(methodCache, 0, sizeof methodCache);
}

TEST(ExtraRoots, AreUpdatedByEveryCollectionAndRemovedOneRegistrationAtATime) {
  GCTestHeap h;
  vlInt variable = newArrayOf(2);
  store(variable, 1, integerObjectOf(9));
  ASSERT_EQ(1, addGCRoot(&variable));
  ASSERT_EQ(1, addGCRoot(&variable));
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_TRUE(inPastSpace(variable));
  // Garbage below it, for compaction to fill.
  newArrayOf(40, true);
  h.roots[0] = newArrayOf(1, true);
  newArrayOf(40, true);
  tenuringIncrementalGC();
  const vlInt tenured = variable;
  EXPECT_FALSE(isYoungObject(tenured));
  fullGC();
  EXPECT_LT(static_cast<uvlInt>(variable), static_cast<uvlInt>(tenured)) << "compaction slid it down";
  EXPECT_EQ(integerObjectOf(9), slot(variable, 1));
  EXPECT_EQ(1, removeGCRoot(&variable));
  EXPECT_EQ(1, removeGCRoot(&variable));
  EXPECT_EQ(0, removeGCRoot(&variable));
  EXPECT_EQ("", heapCheckOutput());
}

TEST(ExtraRoots, TheTableHolds2048) {
  GCTestHeap h;
  static vlInt variables[ExtraRootsSize];
  vlInt registered = extraRootCount;
  for (vlInt i = 0; registered < ExtraRootsSize; i++, registered++) {
    variables[i] = nilObj;
    ASSERT_EQ(1, addGCRoot(&variables[i]));
  }
  EXPECT_EQ(0, addGCRoot(&variables[0]));
}

TEST(RemapBuffer, FollowsItsObjectsThroughAFullCollection) {
  GCTestHeap h;
  // Garbage below it, for compaction to fill.
  newArrayOf(40, true);
  h.roots[0] = newArrayOf(1, true);
  newArrayOf(40, true);
  vlInt old = newArrayOf(3, true);
  store(old, 0, integerObjectOf(42));
  pushRemappableOop(old);
  pushRemappableOop(integerObjectOf(7));
  fullGC();
  EXPECT_EQ(integerObjectOf(7), popRemappableOop());
  vlInt moved = popRemappableOop();
  EXPECT_LT(static_cast<uvlInt>(moved), static_cast<uvlInt>(old));
  EXPECT_EQ(integerObjectOf(42), slot(moved, 0));
}

TEST(RemapBufferDeathTest, OverflowAndUnderflowAreFatal) {
  GCTestHeap h;
  EXPECT_DEATH(popRemappableOop(), "remap buffer is empty");
  EXPECT_DEATH(
      {
        for (int i = 0; i <= RemapBufferSize; i++) pushRemappableOop(nilObj);
      },
      "remapBuffer overflow");
}

// While no check has run since the heartbeat started watching, the watched
// method is the current one; the watch keeps the low 32 bits of the count.
TEST(Scavenger, AWatchWithNoCheckSinceItBeganWatchesTheCurrentMethod) {
  GCTestHeap h;
  vlInt current = newArrayOf(1, true);
  newMethod = current;
  longRunningPrimitiveCheckMethod = newArrayOf(1, true);
  statCheckForEvents = (1ULL << 32) + 5;
  longRunningPrimitiveCheckSequenceNumber = 5;
  mapInterpreterOops();
  EXPECT_EQ(current, longRunningPrimitiveCheckMethod);
  newMethod = longRunningPrimitiveCheckMethod = 0;
  statCheckForEvents = longRunningPrimitiveCheckSequenceNumber = 0;
}

TEST(Scavenger, IncrementalGCIsRefused) { EXPECT_DEATH(incrementalGC(), "shouldNotImplement"); }

// ---- The stack zone -----------------------------------------------------------------

constexpr vlInt CompiledMethodIndex = 55;

class ScavengerStackTest : public ::testing::Test {
 protected:
  GCTestHeap h;
  std::vector<char> zoneStorage;
  vlInt savedHeapBase = 0;

  void SetUp() override {
    makeClassAt(CompiledMethodIndex, FirstCompiledMethodFormat, 0);
    savedHeapBase = heapBase;
    heapBase = h.heap.block;
    zoneStorage.assign(stackZoneBytes(4, 2048) + 16, 0);
    char* zone = reinterpret_cast<char*>((reinterpret_cast<uvlIntptr_t>(zoneStorage.data()) + 15) & ~static_cast<uvlIntptr_t>(15));
    initializeStackPagesAt(zone, 4, 2048, 972);
  }
  void TearDown() override {
    heapBase = savedHeapBase;
    pages = nullptr;
    stackPage = nullptr;
    framePointer = stackPointer = nullptr;
    instructionPointer = 0;
    method = newMethod = 0;
  }

  // A compiled method with one literal and 16 bytes of bytecodes.
  vlInt compiledMethod(bool old = false) {
    vlInt m = allocateSlotsFor(6, old);
    storePointerUncheckedofObjectwithValue(0, m, integerObjectOf(1));
    storePointerUncheckedofObjectwithValue(1, m, nilObj);
    return m;
  }
  vlInt allocateSlotsFor(vlInt slots, bool old) {
    vlInt m = newPointers(ArrayIndex, slots, old);
    setClassIndexAndFormatOf(m, CompiledMethodIndex, FirstCompiledMethodFormat);
    return m;
  }

  // One interpreter base frame on the page, suspended (not the current page),
  // or left current with the registers loaded.
  char* baseFrame(StackPage* page, vlInt m, vlInt receiver, vlInt arg, vlInt temp, vlInt callerContext, bool current) {
    char* sp = page->baseAddress;
    auto push = [&sp](vlInt v) {
      sp -= 4;
      *reinterpret_cast<vlInt*>(sp) = v;
    };
    *reinterpret_cast<vlInt*>(sp) = callerContext;
    push(nilObj);  // the frame's own context
    push(receiver);
    push(arg);
    push(static_cast<vlInt>(jeBaseFrameReturnTrampoline));
    push(0);
    char* fp = sp;
    push(m);
    push(nilObj);
    push(iframeFlagsFor(1, false, false));
    push(0);
    push(receiver);
    push(temp);
    page->headFP = page->baseFP = fp;
    if (current) {
      page->headSP = sp;
      stackPage = page;
      framePointer = fp;
      stackPointer = sp;
      method = m;
      instructionPointer = static_cast<uvlInt>(m) + 8 + 4 * 2 + 3;
    } else {
      push(m + 8 + 4 * 2 + 5);  // the resume pc
      page->headSP = sp;
    }
    markStackPageMostRecentlyUsed(page);
    return fp;
  }
};

TEST_F(ScavengerStackTest, FramesAndRegistersFollowTheirObjectsAndPCsKeepTheirOffsets) {
  vlInt m = compiledMethod();
  vlInt receiver = newArrayOf(1), arg = newArrayOf(2), temp = newBytes(3);
  char* fp = baseFrame(&pages[0], m, receiver, arg, temp, nilObj, true);
  vlInt m2 = compiledMethod();
  char* fp2 = baseFrame(&pages[1], m2, newArrayOf(1), nilObj, nilObj, nilObj, false);
  newMethod = m2;
  const uvlInt ipOffset = instructionPointer - static_cast<uvlInt>(m);
  const uvlInt resumeOffset = static_cast<uvlInt>(*reinterpret_cast<vlInt*>(pages[1].headSP) - m2);
  scavengingGCTenuringIf(TenureByAge);
  vlInt movedMethod = frameMethodField(fp);
  EXPECT_TRUE(inPastSpace(movedMethod));
  EXPECT_EQ(movedMethod, method);
  EXPECT_EQ(ipOffset, instructionPointer - static_cast<uvlInt>(method));
  EXPECT_EQ(integerObjectOf(1), slot(movedMethod, 0));
  EXPECT_TRUE(inPastSpace(frameReceiver(fp)));
  EXPECT_EQ(frameReceiver(fp), frameStackedReceiver(fp));
  EXPECT_TRUE(inPastSpace(*reinterpret_cast<vlInt*>(fp + FrameFirstArgumentOffset)));
  EXPECT_TRUE(inPastSpace(*reinterpret_cast<vlInt*>(stackPointer)));
  EXPECT_EQ(frameMethodField(fp2), newMethod);
  EXPECT_EQ(resumeOffset, static_cast<uvlInt>(*reinterpret_cast<vlInt*>(pages[1].headSP) - frameMethodField(fp2)));
  EXPECT_EQ("", heapCheckOutput());
  tenuringIncrementalGC();
  EXPECT_FALSE(isYoungObject(frameMethodField(fp)));
  fullGC();
  EXPECT_EQ(frameMethodField(fp), method);
  EXPECT_EQ(ipOffset, instructionPointer - static_cast<uvlInt>(method));
  EXPECT_EQ("", heapCheckOutput());
}

TEST_F(ScavengerStackTest, AFullCollectionFreesPagesNothingReachesAndKeepsPagesOfReachableContexts) {
  vlInt m = compiledMethod(true);
  baseFrame(&pages[0], m, nilObj, nilObj, nilObj, nilObj, true);
  char* reachedFP = baseFrame(&pages[1], m, newArrayOf(1), nilObj, nilObj, nilObj, false);
  baseFrame(&pages[2], m, newArrayOf(1), nilObj, nilObj, nilObj, false);
  // A context married to the frame of page 1, reached from the roots.
  vlInt context = newContext(1);
  storePointerUncheckedofObjectwithValue(0, context, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(reachedFP)) + 1);
  storePointerUncheckedofObjectwithValue(1, context, 1);
  frameContextput(reachedFP, context);
  iframeHasContextput(reachedFP, true);
  h.roots[0] = newArrayOf(1, true);
  store(h.roots[0], 0, context);
  fullGC();
  EXPECT_FALSE(isFreeStackPage(&pages[0]));
  EXPECT_FALSE(isFreeStackPage(&pages[1]));
  EXPECT_TRUE(isFreeStackPage(&pages[2]));
  vlInt moved = slot(h.roots[0], 0);
  EXPECT_EQ(moved, frameContext(reachedFP));
  EXPECT_EQ(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(reachedFP)) + 1, slot(moved, 0));
  EXPECT_EQ("", heapCheckOutput());
}

TEST_F(ScavengerStackTest, AMarriedContextReachedOnlyFromOldSpaceFlagsItsPageAndAWidowedOneLosesSenderAndPC) {
  vlInt m = compiledMethod(true);
  baseFrame(&pages[0], m, nilObj, nilObj, nilObj, nilObj, true);
  char* fp = baseFrame(&pages[1], m, newArrayOf(1), nilObj, nilObj, nilObj, false);
  vlInt married = newContext(1);
  storePointerUncheckedofObjectwithValue(0, married, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)) + 1);
  storePointerUncheckedofObjectwithValue(1, married, 1);
  frameContextput(fp, married);
  iframeHasContextput(fp, true);
  // Widowed: its sender names a frame on a page that is free.
  vlInt widowed = newContext(1);
  storePointerUncheckedofObjectwithValue(0, widowed, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(pages[3].baseAddress - 40)) + 1);
  storePointerUncheckedofObjectwithValue(1, widowed, 1);
  vlInt holder = newArrayOf(2, true);
  store(holder, 0, married);
  store(holder, 1, widowed);
  h.roots[0] = holder;
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(1, pages[1].trace);
  EXPECT_EQ(slot(holder, 0), frameContext(fp));
  EXPECT_EQ(nilObj, slot(slot(holder, 1), 0));
  EXPECT_EQ(nilObj, slot(slot(holder, 1), 1));
  EXPECT_EQ("", heapCheckOutput());
}

// The event check's collection step: a full collection follows the scavenge
// only when old space grew by the ratio since the last one; a heap that
// shrank has not grown.
TEST_F(ScavengerStackTest, TheEventCheckCollectsFullyOnlyAfterGrowthByTheRatio) {
  vlInt m = compiledMethod(true);
  baseFrame(&pages[0], m, nilObj, nilObj, nilObj, nilObj, true);
  growHeadroom = 0;
  heapGrowthToSizeGCRatio = 0.33333299f;
  const uvlInt inUse = static_cast<uvlInt>(endOfMemory - nilObj) - totalFreeOldSpace;
  struct Case {
    uvlInt previous;
    bool fullGCExpected;
  };
  for (Case c : {Case{inUse + 4096, false}, Case{inUse, false}, Case{inUse * 4 / 5, false}, Case{inUse * 3 / 4, true}}) {
    heapSizeAtPreviousGC = c.previous;
    const vlInt scavenges = statScavenges, fullGCs = statFullGCs;
    needGCFlag = 1;
    checkForEventsMayContextSwitch(0);
    EXPECT_EQ(scavenges + 1, statScavenges);
    EXPECT_EQ(fullGCs + (c.fullGCExpected ? 1 : 0), statFullGCs) << c.previous;
  }
}

}  // namespace

namespace {

// The threshold is an address: survivors below it are tenured wherever the
// heap lies below 2 GiB, and a threshold of 0 tenures nothing.
TEST(TenureThreshold, ComparesAddressesAnywhereBelowTwoGigabytes) {
  struct Case {
    vlInt threshold;
    vlInt survivor;
    bool tenured;
  };
  const Case cases[] = {
      {0, 0x00010000, false},          {0, 0x7FFF0000, false},          {0x00020000, 0x00010000, true},
      {0x00020000, 0x00030000, false}, {0x7FFF8000, 0x7FFF0000, true},  {0x7FFF8000, 0x7FFF8000, false},
      {0x40000008, 0x3FFFFFF8, true},  {0x7FFFFFF8, 0x00000008, true},
  };
  const vlInt saved = tenureThreshold;
  for (const Case& c : cases) {
    tenureThreshold = c.threshold;
    EXPECT_EQ(c.tenured, isBelowTenureThreshold(c.survivor)) << std::hex << c.threshold << " " << c.survivor;
  }
  tenureThreshold = saved;
}

}  // namespace
