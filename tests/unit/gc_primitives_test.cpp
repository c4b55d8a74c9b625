// The memory and collection primitives, called as the interpreter calls
// them: receiver and arguments on the stack, the answer replacing them, a
// failure leaving them and setting the code.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "vm/gc/become.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/gc/marking.h"
#include "vm/memory/new_space.h"
#include "vm/memory/obj_stacks.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitives.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

namespace {

// Calls primitives outside the interpreter: call lays out receiver and arguments on a small fake
// stack, sets the globals a primitive reads, runs it and packs the outcome into a Call. The
// fixture gives each test a new heap. A fail code of 0 means success, and top is then the answer;
// depth shows whether the arguments were popped. Collections move objects without updating C++
// locals, so tests that need a moved object read it again from h.roots, which the collector does
// update.
struct Call {
  vlInt failCode;
  vlInt top;     // the answer, or the last argument after a failure
  vlInt depth;   // stack words above the receiver's slot after the call
};

// The stack grows down, so starting the receiver at word 40 leaves 40 words below it for arguments
// and whatever a primitive pushes.
vlInt fakeStack[64];

Call call(void (*primitive)(void), vlInt receiver, std::initializer_list<vlInt> args = {}) {
  vlInt* receiverSlot = &fakeStack[40];
  *receiverSlot = receiver;
  vlInt* sp = receiverSlot;
  // Pushes the arguments in order, so the last ends up on top. With three arguments the receiver
  // is at word 40, the arguments are at 39, 38 and 37, and the stack pointer is at 37.
  for (vlInt a : args) *--sp = a;
  stackPointer = reinterpret_cast<char*>(sp);
  argumentCount = static_cast<vlInt>(args.size());
  // Primitives set the code only to report a failure, so one left over from an earlier call would
  // look like a failure of this one.
  primFailCode = 0;
  primitive();
  vlInt* after = reinterpret_cast<vlInt*>(stackPointer);
  // Counts downward from the receiver: 0 once the arguments are popped and the answer has replaced
  // the receiver, 1 after a failed call with one argument.
  return Call{primFailCode, *after, static_cast<vlInt>(receiverSlot - after)};
}

class GCPrimitives : public ::testing::Test {
 protected:
  GCTestHeap h;
  // Runs before the member h is destroyed, so the heap is taken down with no stack pointer into
  // fakeStack.
  void TearDown() override { stackPointer = nullptr; }
};

TEST_F(GCPrimitives, FullGCAnswersTheLargestFreeChunk) {
  Call c = call(primitiveFullGC, nilObj);
  EXPECT_EQ(0, c.failCode);
  EXPECT_EQ(0, c.depth);
  // The chunk is looked up after the call, so the expected size is that of the heap as the
  // collection left it.
  EXPECT_EQ(integerObjectOf(bytesInObject(findLargestFreeChunk())), c.top);
}

TEST_F(GCPrimitives, IncrementalGCAnswersTheFreeBytes) {
  Call c = call(primitiveIncrementalGC, nilObj);
  EXPECT_EQ(0, c.failCode);
  // Free bytes here means the unused parts of eden and past space plus free old space, less the
  // reserve the interpreter keeps for itself.
  EXPECT_EQ(integerObjectOf((eden.limit - freeStart) + (pastSpace.limit - pastSpaceStart) +
                            static_cast<vlInt>(totalFreeOldSpace) - interpreterAllocationReserveBytes()),
            c.top);
}

TEST_F(GCPrimitives, SomeObjectAndNextObjectWalkEveryVisibleObjectEndingWithZero) {
  h.roots[0] = newArrayOf(2);
  Call c = call(primitiveSomeObject, integerObjectOf(0));
  EXPECT_EQ(nilObj, c.top);
  // With new space emptied, the walk below only has to go through old space, where objects stay at
  // their addresses.
  EXPECT_FALSE(isYoungObject(h.roots[0])) << "every survivor tenured";
  std::vector<vlInt> walked{nilObj};
  for (vlInt obj = nilObj;;) {
    obj = call(primitiveNextObject, obj).top;
    // The SmallInteger 0 marks the end, as it cannot be mistaken for an object in the heap.
    if (obj == integerObjectOf(0)) break;
    ASSERT_GT(classIndexOf(obj), LastHiddenClassIndex);
    walked.push_back(obj);
  }
  std::vector<vlInt> visible;
  forEachVisibleObject([](vlInt o, void* d) { static_cast<std::vector<vlInt>*>(d)->push_back(o); }, &visible);
  EXPECT_EQ(visible, walked);
}

TEST_F(GCPrimitives, NextObjectAfterTheLastOfEdenGoesToPastSpaceThenNil) {
  h.roots[0] = newArrayOf(1);
  scavengingGCTenuringIf(TenureByAge);
  vlInt inEden = newArrayOf(1);
  // The steps run from eden to past space and then wrap round to nil, the first object of old
  // space, so a caller that starts at a young object still reaches the old ones.
  EXPECT_EQ(h.roots[0], call(primitiveNextObject, inEden).top);
  EXPECT_EQ(nilObj, call(primitiveNextObject, h.roots[0]).top);
}

TEST_F(GCPrimitives, SomeInstanceTenuresTheInstancesAndNextInstanceFollows) {
  vlInt cls = classAtIndex(PlainObjectIndex);
  EXPECT_EQ(1, call(primitiveSomeInstance, cls).failCode) << "no instances";
  h.roots[0] = newPointers(PlainObjectIndex, PlainObjectFields);
  h.roots[1] = newPointers(PlainObjectIndex, PlainObjectFields);
  // Moves both instances to old space. The roots follow, and c.top can be passed on to the next
  // call because nothing moves in between.
  Call c = call(primitiveSomeInstance, cls);
  ASSERT_EQ(0, c.failCode);
  EXPECT_FALSE(isYoungObject(c.top));
  EXPECT_FALSE(isYoungObject(h.roots[0]));
  vlInt next = call(primitiveNextInstance, c.top).top;
  EXPECT_EQ(PlainObjectIndex, classIndexOf(next));
  EXPECT_NE(c.top, next);
  // next is the second of two instances, so the search runs to the end and fails.
  EXPECT_EQ(1, call(primitiveNextInstance, next).failCode);
  EXPECT_EQ(1, call(primitiveNextInstance, integerObjectOf(3)).failCode);
  // Primitive 118 can hand any receiver to these: an immediate has no header.
  EXPECT_EQ(1, call(primitiveSomeInstance, integerObjectOf(3)).failCode);
  EXPECT_EQ(2, call(primitiveAllInstances, integerObjectOf(3)).failCode);
}

TEST_F(GCPrimitives, AllObjectsGrowsOldSpaceOnceWhenTheAnswerDoesNotFit) {
  // Keeps the segment added by the growth small, at about 1 MB.
  growHeadroom = 1024 * 1024;
  while (vlInt chunk = allocateLargestFreeChunk()) {
    // The total has to be kept right by hand, since taking the largest chunk does not lower it;
    // the heap check at the end relies on a consistent heap.
    totalFreeOldSpace -= static_cast<uvlInt>(bytesInObject(chunk));
    formatAsWordObject(startOfObject(chunk), static_cast<uvlInt>(bytesInObject(chunk)));
  }
  const vlInt segmentsBefore = numSegments;
  Call c = call(primitiveAllObjects, nilObj);
  ASSERT_EQ(0, c.failCode);
  // Exactly one new segment: the primitive grows old space, tries again and succeeds at the second
  // attempt.
  EXPECT_EQ(segmentsBefore + 1, numSegments);
  EXPECT_EQ(ArrayIndex, classIndexOf(c.top));
  Call instances = call(primitiveAllInstances, classAtIndex(ArrayIndex));
  ASSERT_EQ(0, instances.failCode);
  EXPECT_GE(numSlotsOf(instances.top), 1);
  EXPECT_EQ("", heapCheckOutput());
}

// A class never instantiated gets a new empty Array; with eden past its
// threshold and old space full there is none to be had until old space grows.
TEST_F(GCPrimitives, AllInstancesOfANeverInstantiatedClassGrowsOldSpaceForItsEmptyArray) {
  growHeadroom = 1024 * 1024;
  vlInt cls = newPointers(MetaclassIndex, 3, true);
  // Hash 0 marks a class that has no class-table index yet, which leads to the empty answer.
  setRawHashBitsOfto(cls, 0);
  h.roots[0] = cls;
  while (vlInt chunk = allocateLargestFreeChunk()) {
    totalFreeOldSpace -= static_cast<uvlInt>(bytesInObject(chunk));
    formatAsWordObject(startOfObject(chunk), static_cast<uvlInt>(bytesInObject(chunk)));
  }
  while (vlInt start = allocateOldSpaceChunkOfBytes(16)) formatAsWordObject(start, 16);
  // An object without slots still takes 16 bytes, header and minimum body, so the loop stops when
  // not even an empty Array fits below the threshold.
  while (static_cast<uvlInt>(freeStart) + 16 <= static_cast<uvlInt>(scavengeThreshold))
    allocateNewSpaceSlotsformatclassIndex(0, FirstLongFormat, WordObjectClassIndex);
  const vlInt segmentsBefore = numSegments;
  Call c = call(primitiveAllInstances, cls);
  ASSERT_EQ(0, c.failCode);
  EXPECT_EQ(segmentsBefore + 1, numSegments);
  EXPECT_EQ(ArrayIndex, classIndexOf(c.top));
  EXPECT_EQ(0, numSlotsOf(c.top));
  EXPECT_EQ("", heapCheckOutput());
}

TEST_F(GCPrimitives, GrowMemoryAndTheLowSpaceThreshold) {
  growHeadroom = 1024 * 1024;
  Call grown = call(primitiveGrowMemoryByAtLeast, nilObj, {integerObjectOf(1)});
  EXPECT_EQ(0, grown.failCode);
  // The request for 1 byte is raised to the headroom, so the answer is 1048576.
  EXPECT_EQ(integerObjectOf(static_cast<vlInt>(growHeadroom)), grown.top);
  EXPECT_EQ(3, call(primitiveGrowMemoryByAtLeast, nilObj, {nilObj}).failCode);
  EXPECT_EQ(3, call(primitiveSignalAtBytesLeft, nilObj, {integerObjectOf(-1)}).failCode);
  // Asks for 100000 bytes more than are free, so the primitive has to grow old space before the
  // threshold can hold.
  const uvlInt wanted = totalFreeOldSpace + 100000;
  Call signal = call(primitiveSignalAtBytesLeft, nilObj, {integerObjectOf(static_cast<vlInt>(wanted))});
  EXPECT_EQ(0, signal.failCode);
  EXPECT_EQ(0, signal.depth);
  EXPECT_EQ(wanted, lowSpaceThreshold);
  EXPECT_GE(totalFreeOldSpace, wanted);
  // The threshold is a global and would otherwise carry over into later tests.
  lowSpaceThreshold = 0;
}

TEST_F(GCPrimitives, FetchNextMournerAnswersTheLatestFirstAndFailsWhenEmpty) {
  // Code 11 stands for nothing found; the path search below fails with it too.
  EXPECT_EQ(11, call(primitiveFetchNextMourner, nilObj).failCode);
  vlInt first = newArrayOf(1, true), second = newArrayOf(2, true);
  queueMourner(first);
  queueMourner(second);
  EXPECT_EQ(second, call(primitiveFetchNextMourner, nilObj).top);
  EXPECT_EQ(first, call(primitiveFetchNextMourner, nilObj).top);
  EXPECT_EQ(11, call(primitiveFetchNextMourner, nilObj).failCode);
}

TEST_F(GCPrimitives, Pin) {
  vlInt obj = newArrayOf(2, true);
  // An immediate has no header to hold a pin bit, so the receiver is refused with 2. A flag that
  // is neither true nor false is a bad argument and gives 3.
  EXPECT_EQ(2, call(primitivePin, integerObjectOf(1), {trueObj}).failCode);
  EXPECT_EQ(3, call(primitivePin, obj, {nilObj}).failCode);
  Call unpinned = call(primitivePin, obj, {falseObj});
  // The answer is the state before the call, not the one asked for: unpinning the pinned object
  // below answers true, and pinning it again answers false.
  EXPECT_EQ(falseObj, unpinned.top);
  EXPECT_FALSE(isPinned(obj));
  setIsPinnedOfto(obj, true);
  EXPECT_EQ(trueObj, call(primitivePin, obj, {trueObj}).top);
  EXPECT_EQ(trueObj, call(primitivePin, obj, {falseObj}).top);
  EXPECT_FALSE(isPinned(obj));
  Call pinned = call(primitivePin, obj, {trueObj});
  EXPECT_EQ(falseObj, pinned.top);
}

TEST_F(GCPrimitives, SetOrHasIdentityHash) {
  vlInt obj = newArrayOf(1);
  // Clears any hash so that the query without arguments has to answer false.
  setRawHashBitsOfto(obj, 0);
  EXPECT_EQ(falseObj, call(primitiveSetOrHasIdentityHash, obj).top);
  // Setting a hash answers the previous one. As there was none, a hash is made first and answered,
  // then replaced by 12345.
  Call set = call(primitiveSetOrHasIdentityHash, obj, {integerObjectOf(12345)});
  ASSERT_EQ(0, set.failCode);
  EXPECT_NE(0, integerValueOf(set.top)) << "a hash was assigned first";
  EXPECT_EQ(12345, rawHashBitsOf(obj));
  EXPECT_EQ(integerObjectOf(12345), call(primitiveSetOrHasIdentityHash, obj, {integerObjectOf(7)}).top);
  EXPECT_EQ(trueObj, call(primitiveSetOrHasIdentityHash, obj).top);
  // The hash field has 22 bits, so 0x3FFFFF is the largest value and 0x400000 is one too many.
  EXPECT_EQ(3, call(primitiveSetOrHasIdentityHash, obj, {integerObjectOf(0x400000)}).failCode);
  EXPECT_EQ(1, call(primitiveSetOrHasIdentityHash, obj, {nilObj}).failCode);
  EXPECT_EQ(3, call(primitiveSetOrHasIdentityHash, obj, {integerObjectOf(9), nilObj}).failCode);
  EXPECT_EQ(3, call(primitiveSetOrHasIdentityHash, obj, {nilObj, nilObj}).failCode) << "the flag is checked first";
  EXPECT_EQ(3, call(primitiveSetOrHasIdentityHash, integerObjectOf(4), {integerObjectOf(9), nilObj}).failCode);
  // A class-table page has 1024 entries, so index 5000 would fall in page 5000 / 1024 = 4.
  EXPECT_EQ(3, call(primitiveSetOrHasIdentityHash, obj, {integerObjectOf(5000), trueObj}).failCode) << "no page 4";
  vlInt cls = newPointers(MetaclassIndex, 3, true);
  // Slot 2 of a class holds its instance format as a SmallInteger, so the bare class gets a valid
  // one before it enters the table.
  storePointerUncheckedofObjectwithValue(2, cls, integerObjectOf(0));
  // With the flag true the hash is also a class-table index, so the class itself is stored at
  // entry 77.
  EXPECT_EQ(0, call(primitiveSetOrHasIdentityHash, cls, {integerObjectOf(77), trueObj}).failCode);
  EXPECT_EQ(cls, classAtIndex(77));
  // The last successful call set 7; the refused calls after it must not have touched the hash.
  EXPECT_EQ(7, rawHashBitsOf(obj));
}

TEST_F(GCPrimitives, BecomePrimitivesKeepTheReceiverOrFailWithTheCode) {
  vlInt x = newArrayOf(2, true), y = newArrayOf(2, true);
  store(x, 0, integerObjectOf(1));
  store(y, 0, integerObjectOf(2));
  vlInt a1 = newArrayOf(1), a2 = newArrayOf(1);
  store(a1, 0, x);
  store(a2, 0, y);
  // The arrays pair their elements by position, so x trades places with y while a1 and a2 stay as
  // they are.
  Call swapped = call(primitiveArrayBecome, a1, {a2});
  EXPECT_EQ(0, swapped.failCode);
  EXPECT_EQ(a1, swapped.top);
  // x is read at its old address and now shows y's 2, so both references see the exchange.
  EXPECT_EQ(integerObjectOf(2), slot(x, 0));
  EXPECT_EQ(3, call(primitiveArrayBecome, a1, {newArrayOf(2)}).failCode);
  EXPECT_EQ(3, call(primitiveArrayBecomeOneWayCopyHash, a1, {a2, nilObj}).failCode);
  Call oneWay = call(primitiveArrayBecomeOneWayCopyHash, a1, {a2, falseObj});
  EXPECT_EQ(0, oneWay.failCode);
  EXPECT_EQ(a1, oneWay.top);
  EXPECT_EQ(0, oneWay.depth);
  // After the one-way become x may be a forwarder, so it is followed before the comparison with y.
  EXPECT_EQ(y, followMaybeForwarded(x));
  EXPECT_EQ(2, call(primitiveArrayBecomeOneWay, integerObjectOf(1), {a2}).failCode);
}

TEST_F(GCPrimitives, PathToFindsAReferencePathFromTheSpecialObjects) {
  vlInt target = newBytes(3);
  vlInt b = newArrayOf(2);
  store(b, 1, target);
  vlInt weak = newWeakArray(1, true);
  // Slot 1 is in the weak part of the array, so b and the target can be reached only through a
  // weak reference.
  store(weak, 1, b);
  vlInt a = newArrayOf(3, true);
  store(a, 2, weak);
  store(specialObjectsOop, 55, a);
  vlInt path = newArrayOf(20);
  EXPECT_EQ(11, call(primitivePathToUsing, nilObj, {target, path, falseObj}).failCode) << "only through a weak slot";
  // The failed search hands the path array back filled with nil, with no partial path left in it.
  EXPECT_EQ(nilObj, slot(path, 0));
  Call found = call(primitivePathToUsing, nilObj, {target, path, trueObj});
  ASSERT_EQ(0, found.failCode);
  EXPECT_EQ(path, found.top);
  // The path runs from the special objects to the last holder, b. The target itself is not part of
  // it, so slot 4 stays nil.
  std::vector<vlInt> expected{specialObjectsOop, a, weak, b};
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(expected[i], slot(path, static_cast<vlInt>(i))) << i;
  EXPECT_EQ(nilObj, slot(path, 4));
  // Four slots would just hold the four objects of the path, yet the call fails with 4: the search
  // needs more room than the path it answers.
  vlInt tooShort = newArrayOf(4);
  EXPECT_EQ(4, call(primitivePathToUsing, nilObj, {target, tooShort, trueObj}).failCode);
  EXPECT_EQ(nilObj, slot(tooShort, 0));
  EXPECT_EQ(3, call(primitivePathToUsing, nilObj, {target, path, nilObj}).failCode);
  // One argument instead of three fails on the count, before any of them is looked at.
  EXPECT_EQ(5, call(primitivePathToUsing, nilObj, {target}).failCode);
  EXPECT_EQ("", heapCheckOutput()) << "no mark is left behind";
  for (vlInt o : {a, b, weak, path, specialObjectsOop}) EXPECT_FALSE(isMarked(o));
}

}  // namespace
