// Instantiation by instance specification, the size limits (counts near 2^32
// must not wrap into small objects), class change, shallow copies, pinning
// and the pinned-segment allocator.
#include "vm/memory/instantiation.h"

#include <gtest/gtest.h>

#include "tests/unit/primitive_test_heap.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/gc/scavenger.h"

namespace {

TestHeapOptions bigHeap() {
  TestHeapOptions options;
  options.edenBytes = 2 * 1024 * 1024;
  options.oldSpaceBytes = 8 * 1024 * 1024;
  return options;
}

// Scribbles over the eden that an allocation is about to use, so that the
// fill is seen to be written.
void scribbleEden(uvlInt bytes) {
  for (uvlInt i = 0; i < bytes && static_cast<uvlInt>(freeStart) + i < static_cast<uvlInt>(eden.limit); i += 4)
    longAtput(freeStart + static_cast<vlInt>(i), static_cast<vlInt>(0xA5A5A5A5u));
}

bool bodyHolds(vlInt obj, vlInt value) {
  uvlInt words = (static_cast<uvlInt>(numSlotsOf(obj)) + 1) & ~1u;
  for (uvlInt i = 0; i < words; i++)
    if (fetchPointerofObject(static_cast<vlInt>(i), obj) != value) return false;
  return true;
}

// Free chunks must add up to totalFreeOldSpace and the free lists and tree
// must hold only free chunks.
void expectFreeSpaceConsistent() {
  uvlInt free = 0;
  for (vlInt obj : walkOldSpace())
    if (classIndexOf(obj) == FreeChunkClassIndex) free += static_cast<uvlInt>(bytesInObject(obj));
  EXPECT_EQ(free, totalFreeOldSpace);
  EXPECT_TRUE(runLeakCheckerForFreeSpace(LeakCheckFreeSpace));
}

enum Space { Eden, Old, None };

Space spaceOf(vlInt obj) {
  if (obj == 0) return None;
  return isYoungObject(obj) ? Eden : Old;
}

}  // namespace

// Every instance specification at the sizes the size classes turn on.
TEST(Instantiation, TableOverInstanceSpecificationsAndSizes) {
  PrimitiveHeap heap(bigHeap());
  struct Row {
    vlInt instSpec, fixed;
    uvlInt n;
    vlInt slots, format;  // -1 slots: refused
    bool pointers;        // fill nil, else 0
    Space space;
    vlInt code;
  };
  const Row rows[] = {
      {0, 0, 0, 0, 0, true, Eden, 0},         {0, 0, 1, -1, 0, true, None, 0},
      {0, 0, 65536, -1, 0, true, None, 0},    {1, 2, 0, 2, 1, true, Eden, 0},
      {1, 2, 1, -1, 0, true, None, 0},        {1, 2, 2, -1, 0, true, None, 0},
      {5, 2, 0, 2, 5, true, Eden, 0},         {5, 2, 5, -1, 0, true, None, 0},
      {2, 0, 0, 0, 2, true, Eden, 0},         {2, 0, 1, 1, 2, true, Eden, 0},
      {2, 0, 2, 2, 2, true, Eden, 0},         {2, 0, 5, 5, 2, true, Eden, 0},
      {2, 0, 65535, 65535, 2, true, Eden, 0}, {2, 0, 65536, 65536, 2, true, Old, 0},
      {3, 6, 0, 6, 3, true, Eden, 0},         {3, 6, 5, 11, 3, true, Eden, 0},
      {3, 6, 65535, 65541, 3, true, Old, 0},  {4, 1, 2, 3, 4, true, Eden, 0},
      {4, 1, 65535, 65536, 4, true, Old, 0},  {9, 0, 0, 0, 9, false, Eden, 0},
      {9, 0, 1, 2, 9, false, Eden, 0},        {9, 0, 5, 10, 9, false, Eden, 0},
      {9, 0, 65535, 131070, 9, false, Old, 0}, {10, 0, 0, 0, 10, false, Eden, 0},
      {10, 0, 1, 1, 10, false, Eden, 0},      {10, 0, 65535, 65535, 10, false, Eden, 0},
      {10, 0, 65536, 65536, 10, false, Old, 0}, {12, 0, 0, 0, 12, false, Eden, 0},
      {12, 0, 1, 1, 13, false, Eden, 0},      {12, 0, 2, 1, 12, false, Eden, 0},
      {12, 0, 5, 3, 13, false, Eden, 0},      {12, 0, 65535, 32768, 13, false, Eden, 0},
      {12, 0, 65536, 32768, 12, false, Eden, 0}, {16, 0, 0, 0, 16, false, Eden, 0},
      {16, 0, 1, 1, 19, false, Eden, 0},      {16, 0, 2, 1, 18, false, Eden, 0},
      {16, 0, 5, 2, 19, false, Eden, 0},      {16, 0, 65535, 16384, 17, false, Eden, 0},
      {16, 0, 65536, 16384, 16, false, Eden, 0},
      // Counts near 2^32 are refused before the slot count is computed: f + n,
      // (n + 1) / 2 and (n + 3) / 4 would wrap into small objects.
      {2, 0, 0x20000000, -1, 0, true, None, PrimErrUnsupported},
      {2, 0, 0xFFFFFFFF, -1, 0, true, None, PrimErrUnsupported},
      {3, 6, 0xFFFFFFFA, -1, 0, true, None, PrimErrUnsupported},
      {3, 6, 0x1FFFFFFA, -1, 0, true, None, PrimErrUnsupported},
      {4, 1, 0xFFFFFFFF, -1, 0, true, None, PrimErrUnsupported},
      {9, 0, 0x10000000, -1, 0, false, None, PrimErrUnsupported},
      {9, 0, 0x80000000, -1, 0, false, None, PrimErrUnsupported},
      {10, 0, 0xFFFFFFFF, -1, 0, false, None, PrimErrUnsupported},
      {12, 0, 0xFFFFFFFF, -1, 0, false, None, PrimErrUnsupported},
      {12, 0, 0x3FFFFFFF, -1, 0, false, None, PrimErrUnsupported},
      {16, 0, 0xFFFFFFFD, -1, 0, false, None, PrimErrUnsupported},
      {16, 0, 0x7FFFFFFD, -1, 0, false, None, PrimErrUnsupported},
      // The largest valid counts pass the limits and meet a full old space.
      {2, 0, 0x1FFFFFFF, -1, 0, true, None, 0},
      {16, 0, 0x7FFFFFFC, -1, 0, false, None, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "instSpec " << row.instSpec << " n " << row.n);
    vlInt cls = heap.makeClass(row.instSpec, row.fixed, 0);
    primFailCode = 0;
    scribbleEden(4 * 70000);
    vlInt obj = instantiateClassindexableSize(cls, row.n);
    EXPECT_EQ(row.code, primFailCode);
    EXPECT_EQ(row.space, spaceOf(obj));
    if (row.slots < 0) {
      EXPECT_EQ(0, obj);
      continue;
    }
    ASSERT_NE(0, obj);
    EXPECT_EQ(row.slots, numSlotsOf(obj));
    EXPECT_EQ(row.format, formatOf(obj));
    EXPECT_EQ(rawHashBitsOf(cls), classIndexOf(obj));
    EXPECT_NE(0, rawHashBitsOf(cls)) << "the class was entered on its first instantiation";
    EXPECT_EQ(0, rawHashBitsOf(obj));
    EXPECT_FALSE(isPinned(obj) || isRemembered(obj) || isOopImmutable(obj));
    if (row.slots > 0) {
      EXPECT_TRUE(bodyHolds(obj, row.pointers ? nilObj : 0));
    }
    if (row.space == Eden) freeStart = startOfObject(obj);  // keep eden for the next rows
  }
  // Every other instance specification (compiled methods among them) is refused.
  for (vlInt instSpec : {6, 7, 8, 11, 13, 14, 15, 17, 20, 23, 24, 25, 31}) {
    primFailCode = 0;
    EXPECT_EQ(0, instantiateClassindexableSize(heap.makeClass(instSpec, 0, 0), 1)) << instSpec;
    EXPECT_EQ(0, primFailCode);
  }
  expectFreeSpaceConsistent();
}

TEST(Instantiation, FloatSizeEdenThresholdAndClassTableFailures) {
  PrimitiveHeap heap;
  primFailCode = 0;
  vlInt two = instantiateClassindexableSize(heap.classFloat, 2);
  ASSERT_NE(0, two);
  EXPECT_EQ(FloatClassIndex, classIndexOf(two));
  EXPECT_EQ(0, instantiateClassindexableSize(heap.classFloat, 3));
  EXPECT_EQ(PrimErrBadReceiver, primFailCode);

  // Past the threshold an object goes to old space and asks for a scavenge.
  primFailCode = 0;
  needGCFlag = 0;
  vlInt savedThreshold = scavengeThreshold;
  scavengeThreshold = freeStart + 8;
  vlInt array = instantiateClassindexableSize(heap.classArray, 10);
  scavengeThreshold = savedThreshold;
  ASSERT_NE(0, array);
  EXPECT_TRUE(isOldObject(array));
  EXPECT_EQ(1, needGCFlag);
  needGCFlag = 0;

  // Something that cannot be a class is refused with 2.
  vlInt notAClass = heap.makeClass(ArrayFormat, 0, 0);
  storePointerUncheckedofObjectwithValue(0, notAClass, integerObjectOf(3));
  primFailCode = 0;
  EXPECT_EQ(0, instantiateClassindexableSize(notAClass, 1));
  EXPECT_EQ(PrimErrBadReceiver, primFailCode);
  EXPECT_EQ(0, rawHashBitsOf(notAClass));
}

// The primitives turn the instantiation's answers into their own codes.
TEST(Instantiation, NewAndNewWithArgPrimitives) {
  PrimitiveHeap heap;
  auto code = [](vlInt prim, std::vector<vlInt> operands) { return callPrimitive(prim, operands).code; };
  EXPECT_EQ(PrimErrBadReceiver, code(70, {heap.classArray}));
  PrimitiveCall object = callPrimitive(71, {heap.classObject, integerObjectOf(0)});
  EXPECT_EQ(0, object.code);
  EXPECT_EQ(39, classIndexOf(object.result));
  EXPECT_EQ(PrimErrBadReceiver, code(71, {heap.classObject, integerObjectOf(1)}));
  EXPECT_EQ(PrimErrBadArgument, code(71, {heap.classArray, integerObjectOf(-1)}));
  EXPECT_EQ(PrimErrNoMemory, code(71, {heap.classFloat, integerObjectOf(3)}));
  // 2^32 - 1 elements: refused by size, reported as no memory, no wrapped object.
  vlInt huge = heap.newLargeInteger(false, "ffffffff", 4);
  PrimitiveCall wrapped = callPrimitive(71, {heap.makeClass(FirstByteFormat, 0, 0), huge});
  EXPECT_EQ(PrimErrNoMemory, wrapped.code);
  EXPECT_TRUE(wrapped.stackIntact);
  PrimitiveCall three = callPrimitive(71, {heap.classArray, integerObjectOf(3)});
  ASSERT_EQ(0, three.code);
  EXPECT_EQ(3, numSlotsOf(three.result));
  EXPECT_TRUE(bodyHolds(three.result, nilObj));
  PrimitiveCall point = callPrimitive(70, {heap.classPoint});
  ASSERT_EQ(0, point.code);
  EXPECT_EQ(2, numSlotsOf(point.result));
  // A receiver that is no class at all is refused before its format is read.
  EXPECT_EQ(PrimErrBadReceiver, code(70, {integerObjectOf(5)}));
  EXPECT_EQ(PrimErrBadReceiver, code(71, {characterObjectOf(65), integerObjectOf(2)}));
}

TEST(Instantiation, NewMethodPrimitive) {
  PrimitiveHeap heap;
  vlInt header = integerObjectOf(2);  // two literals
  PrimitiveCall call = callPrimitive(79, {heap.classMethod, integerObjectOf(10), header});
  ASSERT_EQ(0, call.code);
  vlInt made = call.result;
  EXPECT_EQ(22, numBytesOf(made));
  EXPECT_EQ(26, formatOf(made));
  EXPECT_EQ(header, fetchPointerofObject(0, made));
  EXPECT_EQ(nilObj, fetchPointerofObject(1, made));
  EXPECT_EQ(nilObj, fetchPointerofObject(2, made));
  for (vlInt i = 12; i < 22; i++) EXPECT_EQ(0, fetchByteofObject(i, made));
  EXPECT_EQ(PrimErrBadArgument, callPrimitive(79, {heap.classMethod, integerObjectOf(-1), header}).code);
  EXPECT_EQ(PrimErrBadArgument, callPrimitive(79, {heap.classMethod, integerObjectOf(1), nilObj}).code);
  EXPECT_EQ(PrimErrBadReceiver, callPrimitive(79, {heap.classArray, integerObjectOf(1), header}).code);
  EXPECT_EQ(PrimErrNoMemory, callPrimitive(79, {heap.makeClass(25, 0, 0), integerObjectOf(1), header}).code);
}

TEST(ClassChange, Table) {
  PrimitiveHeap heap;
  struct Row {
    const char* what;
    vlInt format, slots;      // the object
    vlInt instSpec, fixed;    // the class
    vlInt code, newFormat;
  };
  const Row rows[] = {
      {"3-byte ByteArray to 16-bit", 17, 1, 12, 0, PrimErrBadReceiver, 0},
      {"4-byte ByteArray to 16-bit", 16, 1, 12, 0, 0, 12},
      {"6-byte ByteArray to 16-bit", 18, 2, 12, 0, 0, 13},
      {"2-word object to 64-bit", 10, 2, 9, 0, 0, 9},
      {"3-word object to 64-bit", 10, 3, 9, 0, PrimErrBadReceiver, 0},
      {"3-element 16-bit to 32-bit", 13, 2, 10, 0, PrimErrBadReceiver, 0},
      {"3-element 16-bit to bytes", 13, 2, 16, 0, 0, 18},
      {"5-byte bytes to bytes keeps its format", 19, 2, 16, 0, 0, 19},
      {"5-byte bytes to words", 19, 2, 10, 0, PrimErrBadReceiver, 0},
      {"8-byte bytes to 64-bit", 16, 2, 9, 0, 0, 9},
      {"1-word object to bytes", 10, 1, 16, 0, 0, 16},
      {"Array of 1 to 2 fixed fields", 2, 1, 1, 2, PrimErrBadReceiver, 0},
      {"Array of 3 to 2 fixed fields", 2, 3, 1, 2, 0, 1},
      {"Array of 3 to indexable with 2 fixed", 2, 3, 3, 2, 0, 3},
      {"Array to bytes", 2, 3, 16, 0, PrimErrInappropriate, 0},
      {"bytes to Array", 16, 1, 2, 0, PrimErrInappropriate, 0},
      {"compiled method to compiled method", 26, 4, 24, 0, 0, 26},
      {"compiled method to bytes", 26, 4, 16, 0, PrimErrInappropriate, 0},
      {"bytes to compiled method", 16, 2, 24, 0, PrimErrInappropriate, 0},
      // Element sizes no class has would record unused elements the object
      // lacks: refused instead of written as the format (or aborting).
      {"2-word object to instSpec 11", 10, 2, 11, 0, PrimErrInappropriate, 0},
      {"16-bit to instSpec 13", 12, 2, 13, 0, PrimErrInappropriate, 0},
      {"bytes to instSpec 17", 16, 1, 17, 0, PrimErrInappropriate, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vlInt obj = heap.newObject(60, row.format, row.slots, row.format <= 5 ? nilObj : 0);
    longAtput(obj, static_cast<vlInt>(headerWord0(obj) | PinnedBit | ImmutableBit | (1u << 22)));
    setRawHashBitsOfto(obj, 1234);
    uvlInt before = headerWord0(obj);
    vlInt cls = heap.makeClass(row.instSpec, row.fixed, 0);
    EXPECT_EQ(row.code, changeClassOfto(obj, cls));
    if (row.code != 0) {
      EXPECT_EQ(before, headerWord0(obj)) << "a refused change leaves the header alone";
      continue;
    }
    EXPECT_EQ(row.newFormat, formatOf(obj));
    EXPECT_EQ(rawHashBitsOf(cls), classIndexOf(obj));
    EXPECT_NE(0, rawHashBitsOf(cls));
    EXPECT_EQ(row.slots, numSlotsOf(obj));
    EXPECT_EQ(1234, rawHashBitsOf(obj));
    EXPECT_EQ(before & HeaderKeptBitsMask, headerWord0(obj) & HeaderKeptBitsMask);
  }
}

TEST(ClassChange, Primitives) {
  PrimitiveHeap heap;
  vlInt bytes = heap.newBytes(54, {1, 2, 3, 4});
  vlInt words = heap.newObject(55, FirstLongFormat, 3, 0);
  PrimitiveCall adopt = callPrimitive(160, {heap.classWordArray, bytes});
  EXPECT_EQ(0, adopt.code);
  EXPECT_EQ(heap.classWordArray, adopt.result);
  EXPECT_EQ(55, classIndexOf(bytes));
  EXPECT_EQ(PrimErrBadArgument, callPrimitive(160, {heap.classWordArray, integerObjectOf(3)}).code);
  // 115: the receiver takes the argument's class.
  vlInt array = heap.newObject(ArrayClassIndex, ArrayFormat, 2, nilObj);
  PrimitiveCall change = callPrimitive(115, {words, array});
  EXPECT_EQ(PrimErrInappropriate, change.code);
  EXPECT_TRUE(change.stackIntact);
  vlInt other = heap.newBytes(54, {9, 9, 9, 9, 9, 9, 9, 9});
  PrimitiveCall ok = callPrimitive(115, {other, words});
  EXPECT_EQ(0, ok.code);
  EXPECT_EQ(other, ok.result);
  EXPECT_EQ(55, classIndexOf(other));
  EXPECT_EQ(FirstLongFormat, formatOf(other));
  EXPECT_EQ(PrimErrGenericFailure, callPrimitive(115, {other, integerObjectOf(1)}).code);
}

TEST(Copying, CloneMakesAFreshShallowCopy) {
  PrimitiveHeap heap;
  vlInt referent = heap.newObject(60, EmptyFormat, 0, 0);
  vlInt array = heap.newObject(ArrayClassIndex, ArrayFormat, 3, integerObjectOf(7));
  storePointerUncheckedofObjectwithValue(1, array, referent);
  setRawHashBitsOfto(array, 99);
  vlInt copy = clone(array);
  ASSERT_NE(0, copy);
  EXPECT_NE(array, copy);
  EXPECT_EQ(0, rawHashBitsOf(copy));
  EXPECT_EQ(referent, fetchPointerofObject(1, copy));
  EXPECT_EQ(integerObjectOf(7), fetchPointerofObject(2, copy));

  // A forwarder in a slot is replaced by its final target.
  vlInt target = heap.newObject(60, EmptyFormat, 0, 0);
  vlInt middle = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, target);
  vlInt first = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, middle);
  storePointerUncheckedofObjectwithValue(0, array, first);
  EXPECT_EQ(target, fetchPointerofObject(0, clone(array)));

  // An old copy holding young objects is remembered.
  vlInt savedThreshold = scavengeThreshold;
  scavengeThreshold = freeStart;
  vlInt oldCopy = clone(array);
  scavengeThreshold = savedThreshold;
  ASSERT_TRUE(isOldObject(oldCopy));
  EXPECT_TRUE(isRemembered(oldCopy));
  needGCFlag = 0;

  // A method with machine code: the copy carries the header itself.
  vlInt record[8] = {};
  record[JexMethodHeaderFieldOffset / 4] = integerObjectOf(1);
  vlInt jexed = heap.newObject(57, 28, 3, 0);
  storePointerUncheckedofObjectwithValue(0, jexed, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(record)));
  EXPECT_EQ(integerObjectOf(1), fetchPointerofObject(0, clone(jexed)));

  // The primitive: an immediate answers itself; a forwarder in the mirror form fails with 9.
  EXPECT_EQ(integerObjectOf(3), callPrimitive(148, {integerObjectOf(3)}).result);
  EXPECT_EQ(PrimErrNoMemory, callPrimitive(148, {nilObj, first}).code);
}

TEST(Pinning, AYoungObjectIsCopiedAndForwarded) {
  PrimitiveHeap heap;
  vlInt young = heap.newObject(ArrayClassIndex, ArrayFormat, 3, integerObjectOf(5));
  vlInt youngReferent = heap.newObject(60, EmptyFormat, 0, 0);
  storePointerUncheckedofObjectwithValue(2, young, youngReferent);
  vlInt pinned = pinObject(young);
  ASSERT_NE(0, pinned);
  EXPECT_NE(young, pinned);
  EXPECT_TRUE(isOldObject(pinned));
  EXPECT_TRUE(isPinned(pinned));
  EXPECT_TRUE(segmentContainingObj(pinned)->holdsPinned);
  EXPECT_EQ(integerObjectOf(5), fetchPointerofObject(0, pinned));
  EXPECT_EQ(youngReferent, fetchPointerofObject(2, pinned));
  EXPECT_TRUE(isRemembered(pinned)) << "an old copy holding a young object";
  EXPECT_EQ(ForwarderClassIndex, classIndexOf(young));
  EXPECT_EQ(ForwardedFormat, formatOf(young));
  EXPECT_EQ(pinned, fetchPointerofObject(0, young));

  vlInt empty = heap.newObject(60, EmptyFormat, 0, 0);
  vlInt pinnedEmpty = pinObject(empty);
  ASSERT_NE(0, pinnedEmpty);
  EXPECT_EQ(1, numSlotsOf(empty)) << "a forwarder needs a slot";
  EXPECT_EQ(pinnedEmpty, fetchPointerofObject(0, empty));
  expectFreeSpaceConsistent();
}

TEST(Pinning, OldObjectsPinInPlaceOrJoinThePinnedSegments) {
  PrimitiveHeap heap;
  vlInt old = allocateSlotsformatclassIndex(4, ArrayFormat, ArrayClassIndex);
  scavengeThreshold = freeStart;  // make the next allocations old
  vlInt inPinnedSegment = allocateSlotsformatclassIndex(2, ArrayFormat, ArrayClassIndex);
  ASSERT_TRUE(isOldObject(inPinnedSegment));
  // The only segment holds pinned objects: pinned where it is.
  EXPECT_EQ(inPinnedSegment, pinObject(inPinnedSegment));
  EXPECT_TRUE(isPinned(inPinnedSegment));

  // No segment holds pinned objects: pinned in place, its segment marked.
  vlInt other = allocateSlotsformatclassIndex(2, ArrayFormat, ArrayClassIndex);
  segments[0].holdsPinned = 0;
  EXPECT_EQ(other, pinObject(other));
  EXPECT_TRUE(segments[0].holdsPinned);

  // Another segment holds pinned objects: the object moves there.
  ASSERT_NE(0u, growOldSpaceByAtLeast(1024 * 1024));
  ASSERT_EQ(2, numSegments);
  vlInt movable = allocateSlotsformatclassIndex(6, ArrayFormat, ArrayClassIndex);
  for (vlInt i = 0; i < 6; i++) storePointerUncheckedofObjectwithValue(i, movable, integerObjectOf(i));
  SegmentInfo* home = segmentContainingObj(movable);
  SegmentInfo* elsewhere = home == &segments[0] ? &segments[1] : &segments[0];
  home->holdsPinned = 0;
  elsewhere->holdsPinned = 1;
  vlInt moved = pinObject(movable);
  ASSERT_NE(0, moved);
  EXPECT_NE(movable, moved);
  EXPECT_EQ(elsewhere, segmentContainingObj(moved));
  EXPECT_EQ(integerObjectOf(5), fetchPointerofObject(5, moved));
  EXPECT_EQ(ForwarderClassIndex, classIndexOf(movable));
  (void)old;
  expectFreeSpaceConsistent();
}

// The pinned-segment allocator takes list and tree chunks only from segments
// that hold pinned objects, even behind chunks elsewhere, and falls back to
// any segment (marking it) when the descent finds none. Free space is laid
// out by hand: in segment 0 a 16-byte chunk and a 4096-byte one, in segment 1
// chunks of 16, 48 and 4096 bytes, each list and tree node headed by the
// segment-0 chunk; the rest of each segment is taken.
TEST(Pinning, AllocationPrefersSegmentsHoldingPinnedObjects) {
  PrimitiveHeap heap;
  ASSERT_NE(0u, growOldSpaceByAtLeast(1024 * 1024));
  ASSERT_EQ(2, numSegments);
  vlInt starts[2];
  uvlInt sizes[2];
  for (int s = 0; s < 2; s++) {
    vlInt chunk = 0;
    for (vlInt obj : walkOldSpace())
      if (classIndexOf(obj) == FreeChunkClassIndex && segmentContainingObj(obj) == &segments[s]) chunk = obj;
    ASSERT_NE(0, chunk);
    starts[s] = startOfObject(chunk);
    sizes[s] = static_cast<uvlInt>(bytesInObject(chunk));
    detachFreeObject(chunk);
  }
  ASSERT_EQ(0u, totalFreeOldSpace);
  formatAsWordObject(starts[0] + 16 + 4096, sizes[0] - 16 - 4096);
  formatAsWordObject(starts[1] + 64 + 4096, sizes[1] - 64 - 4096);
  const vlInt a1 = starts[1], b1 = starts[1] + 16, t1 = starts[1] + 64;
  const vlInt a0 = starts[0], t0 = starts[0] + 16;
  for (auto [address, bytes] : {std::pair<vlInt, uvlInt>{a1, 16}, {b1, 48}, {t0, 4096}, {t1, 4096}, {a0, 16}}) {
    freeChunkWithBytesat(bytes, address);
    totalFreeOldSpace += bytes;
  }
  segments[0].holdsPinned = 0;
  segments[1].holdsPinned = 1;

  auto allocate = [](vlInt slots, uvlInt bytes) {
    vlInt obj = allocateSlotsForPinningInOldSpacebytesformatclassIndex(slots, bytes, ArrayFormat, ArrayClassIndex);
    if (obj != 0) {
      EXPECT_TRUE(isPinned(obj));
      EXPECT_EQ(slots, numSlotsOf(obj));
      for (vlInt i = 0; i < slots; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
    }
    return obj;
  };
  EXPECT_EQ(a1, allocate(2, 16)) << "the list's second chunk, the first in a pinned segment";
  EXPECT_EQ(b1, allocate(6, 32)) << "a larger list split, its tail freed";
  EXPECT_EQ(t1 + 8, allocate(1020, 4096)) << "the tree node's listed chunk";
  vlInt fallback = allocate(508, 2048);
  EXPECT_EQ(t0 + 8, fallback) << "no pinned chunk: any segment";
  EXPECT_TRUE(segments[0].holdsPinned) << "and that segment now holds pinned objects";
  expectFreeSpaceConsistent();
}

// A larger list is split in the order old-space allocation uses: twice, four
// times the request before other sizes, and only chunks of pinned segments.
// A 16-byte request with a 32-byte chunk in segment 0 and chunks of 48 and 64
// bytes in the pinned segment 1 splits the 64-byte one, its tail freed.
TEST(Pinning, LargerListsAreSplitInOldSpaceAllocationsOrder) {
  PrimitiveHeap heap;
  ASSERT_NE(0u, growOldSpaceByAtLeast(1024 * 1024));
  ASSERT_EQ(2, numSegments);
  vlInt starts[2];
  for (int s = 0; s < 2; s++) {
    vlInt chunk = 0;
    for (vlInt obj : walkOldSpace())
      if (classIndexOf(obj) == FreeChunkClassIndex && segmentContainingObj(obj) == &segments[s]) chunk = obj;
    ASSERT_NE(0, chunk);
    starts[s] = startOfObject(chunk);
    uvlInt size = static_cast<uvlInt>(bytesInObject(chunk));
    detachFreeObject(chunk);
    formatAsWordObject(starts[s] + 112, size - 112);
  }
  ASSERT_EQ(0u, totalFreeOldSpace);
  formatAsWordObject(starts[0] + 32, 80);
  for (auto [address, bytes] : {std::pair<vlInt, uvlInt>{starts[0], 32}, {starts[1], 48}, {starts[1] + 48, 64}}) {
    freeChunkWithBytesat(bytes, address);
    totalFreeOldSpace += bytes;
  }
  segments[0].holdsPinned = 0;
  segments[1].holdsPinned = 1;

  vlInt obj = allocateSlotsForPinningInOldSpacebytesformatclassIndex(2, 16, ArrayFormat, ArrayClassIndex);
  EXPECT_EQ(starts[1] + 48, obj) << "list 8 (four times) before list 6";
  ASSERT_NE(0, obj);
  for (vlInt i = 0; i < 2; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
  EXPECT_EQ(starts[0], freeLists[4]) << "the chunk outside pinned segments stays";
  EXPECT_EQ(32u + 48 + 48, totalFreeOldSpace);
  expectFreeSpaceConsistent();
}

TEST(Pinning, NoRoomMeansNoCopyAndNoForwarder) {
  PrimitiveHeap heap;
  vlInt young = heap.newObject(ArrayClassIndex, ArrayFormat, 3, nilObj);
  while (allocateLargestFreeChunk() != 0) {
  }
  for (vlInt bytes = 248; bytes >= 16; bytes -= 8)
    while (allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(bytes)) != 0) {
    }
  uvlInt header = headerWord0(young);
  EXPECT_EQ(0, cloneInOldSpaceForPinning(young));
  EXPECT_EQ(0, pinObject(young));
  EXPECT_EQ(header, headerWord0(young));
}
