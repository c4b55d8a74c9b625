// Become: exchanges in place and out of place, one-way forwarding, the
// failure codes (with nothing changed on failure), and the class table after
// a become of a class. Results are checked through other references.
#include <gtest/gtest.h>

#include <functional>

#include "tests/unit/gc_test_heap.h"
#include "vm/gc/become.h"
#include "vm/memory/free_space.h"
#include "vm/gc/full_gc.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

// Wraps one element in a one-slot Array, the smallest argument become accepts for a single pair.
// The wrapper is young unless old is true, and a wrapper passed inline cannot be inspected
// afterwards, so tests that check the arrays' own slots keep them in variables.
vlInt pairOf(vlInt element, bool old = false) {
  vlInt array = newArrayOf(1, old);
  store(array, 0, element);
  return array;
}

// An Array holding a marker in slot 0, so that contents can be told apart.
vlInt marked(vlInt slots, vlInt marker, bool old = false) {
  // Needs at least one slot, since the marker always goes into slot 0. The marker is an immediate,
  // so it adds no reference to another object.
  vlInt array = newArrayOf(slots, old);
  store(array, 0, integerObjectOf(marker));
  return array;
}

// The marker seen through the holder's slot, forwarders followed.
vlInt markerThrough(vlInt holder, vlInt index) { return integerValueOf(slot(followMaybeForwarded(slot(holder, index)), 0)); }
// Reads the hash of whatever the reference now reaches, so the same check serves an exchange in
// place and one that leaves forwarders.
vlInt hashThrough(vlInt holder, vlInt index) { return rawHashBitsOf(followMaybeForwarded(slot(holder, index))); }

TEST(Become, TwoWayOfEqualSizesExchangesContentsInPlaceKeepingEachReferencesHash) {
  GCTestHeap h;
  vlInt x = marked(3, 1, true);
  vlInt y = marked(3, 2);
  vlInt holder = newArrayOf(2, true);
  store(holder, 0, x);
  store(holder, 1, y);
  h.roots[0] = holder;
  const vlInt hashX = rawHashBitsOf(x), hashY = rawHashBitsOf(y);
  // The last two arguments are twoWay and copyHash. With copyHash 0 the hash stays with the
  // reference: slot 0 of the holder led to marker 1 with hashX and now leads to marker 2, still
  // with hashX.
  ASSERT_EQ(0, becomewithtwoWaycopyHash(pairOf(x), pairOf(y), 1, 0));
  EXPECT_EQ(x, slot(holder, 0)) << "in place: no forwarder";
  EXPECT_EQ(2, markerThrough(holder, 0));
  EXPECT_EQ(1, markerThrough(holder, 1));
  EXPECT_EQ(hashX, hashThrough(holder, 0));
  EXPECT_EQ(hashY, hashThrough(holder, 1));
  // The old object now holds nothing young, the young one only old things.
  EXPECT_EQ("", rememberedSetFault());
  EXPECT_EQ("", heapCheckOutput());
}

TEST(Become, TwoWayOfDifferentSizesGoesOutOfPlaceToClonesCarryingTheOldIdentities) {
  GCTestHeap h;
  vlInt x = marked(3, 1, true);
  // 300 slots against 3: the bodies cannot be swapped where they lie. 300 is also above the 254
  // slots a plain header can count, so this clone needs the overflow form.
  vlInt y = marked(300, 2);
  // Marks the last slot as well, so that a clone copied only in part would be noticed.
  store(y, 299, integerObjectOf(299));
  vlInt holder = newArrayOf(2, true);
  store(holder, 0, x);
  store(holder, 1, y);
  h.roots[0] = holder;
  const vlInt hashX = rawHashBitsOf(x), hashY = rawHashBitsOf(y);
  vlInt a1 = pairOf(x), a2 = pairOf(y);
  h.roots[1] = a1;
  h.roots[2] = a2;
  ASSERT_EQ(0, becomewithtwoWaycopyHash(a1, a2, 1, 0));
  EXPECT_TRUE(isOopForwarded(x));
  EXPECT_TRUE(isOopForwarded(y));
  EXPECT_EQ(2, markerThrough(holder, 0));
  EXPECT_EQ(300, numSlotsOf(followMaybeForwarded(slot(holder, 0))));
  EXPECT_EQ(integerObjectOf(299), slot(followMaybeForwarded(slot(holder, 0)), 299));
  EXPECT_EQ(1, markerThrough(holder, 1));
  EXPECT_EQ(hashX, hashThrough(holder, 0));
  EXPECT_EQ(hashY, hashThrough(holder, 1));
  // Each array holds, at that index, the clone carrying its old element's identity.
  EXPECT_EQ(followMaybeForwarded(x), slot(a1, 0));
  EXPECT_EQ(followMaybeForwarded(y), slot(a2, 0));
  EXPECT_EQ("", heapCheckOutput());
  // The collection replaces references to forwarders by their targets. From here on the holder is
  // read from h.roots[0], because the local addresses date from before the collection.
  fullGC();
  EXPECT_FALSE(isOopForwarded(slot(h.roots[0], 0)));
  EXPECT_EQ(2, markerThrough(h.roots[0], 0));
  EXPECT_EQ(1, markerThrough(h.roots[0], 1));
  EXPECT_EQ("", heapCheckOutput());
}

// The counterpart of the first test: with copyHash 1, slot 0 of the holder leads to y's former
// contents together with y's former hash. Only the hashes are checked here.
TEST(Become, WithCopyHashTheHashTravelsWithTheContents) {
  GCTestHeap h;
  vlInt x = marked(3, 1, true);
  vlInt y = marked(3, 2, true);
  vlInt holder = newArrayOf(2, true);
  store(holder, 0, x);
  store(holder, 1, y);
  const vlInt hashX = rawHashBitsOf(x), hashY = rawHashBitsOf(y);
  ASSERT_EQ(0, becomewithtwoWaycopyHash(pairOf(x), pairOf(y), 1, 1));
  EXPECT_EQ(hashY, hashThrough(holder, 0));
  EXPECT_EQ(hashX, hashThrough(holder, 1));
}

// x turns into a forwarder in old space whose target y is young. That is an old-to-young reference
// like any other, so x has to be in the remembered set for a scavenge to find and update it.
TEST(Become, OneWayOfAnOldObjectToAYoungOneLeavesTheOldOneRememberedAndTakesItsHash) {
  GCTestHeap h;
  vlInt x = marked(2, 1, true);
  vlInt y = marked(5, 2);
  vlInt holder = newArrayOf(2, true);
  store(holder, 0, x);
  store(holder, 1, y);
  h.roots[0] = holder;
  const vlInt hashX = rawHashBitsOf(x);
  ASSERT_EQ(0, becomewithtwoWaycopyHash(pairOf(x), pairOf(y), 0, 1));
  EXPECT_TRUE(isOopForwarded(x));
  EXPECT_TRUE(isRemembered(x));
  EXPECT_EQ(y, followMaybeForwarded(slot(holder, 0)));
  EXPECT_EQ(hashX, rawHashBitsOf(y));
  EXPECT_EQ("", rememberedSetFault());
  EXPECT_EQ("", heapCheckOutput());
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(2, markerThrough(h.roots[0], 0));
  // After a scavenge slot 0 may still go through the forwarder, so it is followed before the
  // comparison with slot 1, which referred to y directly. After the full collection below both
  // slots must be equal without following.
  EXPECT_EQ(followMaybeForwarded(slot(h.roots[0], 0)), slot(h.roots[0], 1));
  EXPECT_EQ("", heapCheckOutput());
  fullGC();
  EXPECT_EQ(slot(h.roots[0], 0), slot(h.roots[0], 1));
  EXPECT_EQ("", heapCheckOutput());
}

TEST(Become, OneWayToAnImmediateSucceedsOnlyWithoutCopyHash) {
  GCTestHeap h;
  vlInt x = marked(2, 1, true);
  vlInt holder = newArrayOf(1, true);
  store(holder, 0, x);
  h.roots[0] = holder;
  // With copyHash the target would have to take over x's hash, but an immediate has no header to
  // hold one. The refusal must leave x intact, as the same x is used again for the call that
  // succeeds.
  EXPECT_EQ(PrimErrInappropriate, becomewithtwoWaycopyHash(pairOf(x), pairOf(integerObjectOf(5)), 0, 1));
  EXPECT_FALSE(isOopForwarded(x));
  ASSERT_EQ(0, becomewithtwoWaycopyHash(pairOf(x), pairOf(integerObjectOf(5)), 0, 0));
  EXPECT_EQ(integerObjectOf(5), followMaybeForwarded(slot(holder, 0)));
  fullGC();
  EXPECT_EQ(integerObjectOf(5), slot(h.roots[0], 0));
  EXPECT_EQ("", heapCheckOutput());
}

// Failures change nothing: the same objects with the same contents.
struct FailureCase {
  const char* name;
  vlInt expectedCode;
  vlInt twoWay;
  vlInt copyHash;
  std::function<void(vlInt& a1, vlInt& a2, vlInt x, vlInt y)> arrange;
};

// Each row breaks one condition of an otherwise valid become of two pairs. The immediates go into
// slot 1, behind a good pair 0, so they must be found before pair 0 is touched. The first array
// may not hold an immediate even one-way, whereas the second is only refused one in a two-way
// become.
const FailureCase failureCases[] = {
    {"receiver not an Array", PrimErrBadReceiver, 1, 0, [](vlInt& a1, vlInt&, vlInt, vlInt) { a1 = newBytes(4); }},
    {"receiver immediate", PrimErrBadReceiver, 1, 0, [](vlInt& a1, vlInt&, vlInt, vlInt) { a1 = integerObjectOf(3); }},
    {"argument not an Array", PrimErrBadArgument, 1, 0, [](vlInt&, vlInt& a2, vlInt, vlInt) { a2 = newWeakArray(0); }},
    {"mismatched sizes", PrimErrBadArgument, 1, 0, [](vlInt&, vlInt& a2, vlInt, vlInt) { a2 = newArrayOf(3); }},
    {"immediate in the first array", PrimErrInappropriate, 0, 0,
     [](vlInt& a1, vlInt&, vlInt, vlInt) { store(a1, 1, integerObjectOf(1)); }},
    {"immediate in the second array of a two-way become", PrimErrInappropriate, 1, 0,
     [](vlInt&, vlInt& a2, vlInt, vlInt) { store(a2, 1, characterObjectOf(65)); }},
    {"a pinned element", PrimErrObjectIsPinned, 1, 0, [](vlInt&, vlInt&, vlInt x, vlInt) { setIsPinnedOfto(x, true); }},
    {"a pinned second element of a two-way become", PrimErrObjectIsPinned, 1, 0,
     [](vlInt&, vlInt&, vlInt, vlInt y) { setIsPinnedOfto(y, true); }},
};

// The parameter is an index into failureCases.
class BecomeFailures : public testing::TestWithParam<int> {};

TEST_P(BecomeFailures, AnswerTheirCodeAndChangeNothing) {
  const FailureCase& c = failureCases[GetParam()];
  SCOPED_TRACE(c.name);
  GCTestHeap h;
  // The pairs differ in size (3 and 5 slots, 4 and 6) and mix old and young objects, so a become
  // that wrongly went ahead would leave forwarders for the checks below to find.
  vlInt x = marked(3, 1, true), y = marked(5, 2);
  vlInt u = marked(4, 3), v = marked(6, 4, true);
  vlInt a1 = newArrayOf(2), a2 = newArrayOf(2);
  store(a1, 0, x);
  store(a1, 1, u);
  store(a2, 0, y);
  store(a2, 1, v);
  c.arrange(a1, a2, x, y);
  // Taken after arrange, so that the row's own changes do not count as differences. The objects
  // are not stored in h.roots, which is why their markers are also read directly.
  Graph before = reachableGraph();
  EXPECT_EQ(c.expectedCode, becomewithtwoWaycopyHash(a1, a2, c.twoWay, c.copyHash));
  for (vlInt obj : {x, y, u, v}) EXPECT_FALSE(isOopForwarded(obj));
  EXPECT_EQ(1, integerValueOf(slot(x, 0)));
  EXPECT_EQ(2, integerValueOf(slot(y, 0)));
  EXPECT_EQ(3, integerValueOf(slot(u, 0)));
  EXPECT_EQ(4, integerValueOf(slot(v, 0)));
  EXPECT_EQ("", graphDifference(before, reachableGraph(), false));
  setIsPinnedOfto(x, false);
  setIsPinnedOfto(y, false);
  EXPECT_EQ("", heapCheckOutput());
}

// The end of the range is excluded: eight rows give the indices 0 to 7, and an added row is picked
// up by itself.
INSTANTIATE_TEST_SUITE_P(Table, BecomeFailures, testing::Range(0, static_cast<int>(std::size(failureCases))));

TEST(Become, ForwardersInTheArraysAreFollowedFirst) {
  GCTestHeap h;
  vlInt x = marked(3, 1, true), y = marked(3, 2, true), z = marked(3, 3, true);
  ASSERT_EQ(0, becomewithtwoWaycopyHash(pairOf(x), pairOf(z), 0, 0));  // x now forwards to z
  // a1 is deliberately given the forwarder x. Become must replace it by z and then exchange z with
  // y, so z ends with marker 2 and y with marker 3.
  vlInt a1 = pairOf(x), a2 = pairOf(y);
  ASSERT_EQ(0, becomewithtwoWaycopyHash(a1, a2, 1, 0));
  EXPECT_EQ(z, slot(a1, 0));
  EXPECT_EQ(2, integerValueOf(slot(z, 0)));
  EXPECT_EQ(3, integerValueOf(slot(y, 0)));
}

// Old space broken into 16-byte holes and eden past its threshold: the total
// free space would hold the clones, but no chunk can take a large one.
void fragmentFreeSpace() {
  // Uses up old space in 32-byte objects, remembered here so that holes can be cut into them
  // afterwards.
  std::vector<vlInt> fillers;
  while (vlInt start = allocateOldSpaceChunkOfBytes(32)) fillers.push_back(formatAsWordObject(start, 32));
  // The loop above can leave chunks of 16, 24 or 40 bytes, as 32 out of 40 would leave an 8-byte
  // tail, which allocation refuses. Taking 24 first splits 40 into 24 and 16, and the 16-byte pass
  // takes the rest.
  for (vlInt size = 24; size >= 16; size -= 8)
    while (vlInt start = allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(size))) formatAsWordObject(start, static_cast<uvlInt>(size));
  // Only every second filler gets a hole, in its upper half. What follows a hole is never another
  // hole, so the free chunks cannot join into a larger one.
  for (size_t i = 0; i < fillers.size(); i += 2) {
    // Shorten to 16 bytes and free the other 16, keeping the heap walkable.
    vlInt obj = fillers[i];
    // Writes the low header word with format and class index; the slot count is set separately
    // below.
    longAtput(obj, static_cast<vlInt>(headerForSlotsformatclassIndex(2, FirstLongFormat, WordObjectClassIndex)));
    // Byte 7 of the header is the slot count. Two 4-byte slots after the 8-byte header make 16
    // bytes, so a heap walk steps from obj exactly to the chunk at obj + 16.
    byteAtput(obj + 7, 2);
    // freeChunkWithBytesat does not adjust the total, so it is raised here by the same 16 bytes.
    totalFreeOldSpace += 16;
    freeChunkWithBytesat(16, obj + 16);
  }
  // Each object takes 24 bytes, and the loop stops once fewer than 32 bytes remain below the
  // threshold, so the clones cannot be planned in eden.
  while (static_cast<uvlInt>(freeStart) + 32 <= static_cast<uvlInt>(scavengeThreshold))
    allocateNewSpaceSlotsformatclassIndex(4, FirstLongFormat, WordObjectClassIndex);
}

TEST(Become, WhenAnyCloneCannotBeMadeItFailsWithNineAndNothingChanges) {
  GCTestHeap h;
  // Pair 0 could be exchanged out of place with small clones; pair 1 needs a
  // clone no chunk can hold.
  vlInt small1 = marked(1, 1, true), small2 = marked(2, 2, true);
  // big1 takes 8016 bytes: 16 for the overflow word and header, 8000 for the slots. Objects of one
  // or two slots take 16 bytes, just what a hole offers.
  vlInt big1 = marked(2000, 3, true), big2 = marked(3, 4, true);
  vlInt a1 = newArrayOf(2, true), a2 = newArrayOf(2, true);
  store(a1, 0, small1);
  store(a1, 1, big1);
  store(a2, 0, small2);
  store(a2, 1, big2);
  h.roots[0] = a1;
  h.roots[1] = a2;
  fragmentFreeSpace();
  const uvlInt freeBefore = totalFreeOldSpace;
  // Shows that fragmentation, not the total, causes the failure: more than 4 * 8016 = 32064 bytes
  // are free, over 2004 holes of 16 bytes.
  ASSERT_GT(freeBefore, 4u * static_cast<uvlInt>(bytesInObject(big1)));
  Graph before = reachableGraph();
  EXPECT_EQ(PrimErrNoMemory, becomewithtwoWaycopyHash(a1, a2, 1, 0));
  EXPECT_EQ("", graphDifference(before, reachableGraph(), false));
  for (vlInt obj : {small1, small2, big1, big2}) EXPECT_FALSE(isOopForwarded(obj));
  EXPECT_EQ(1, integerValueOf(slot(small1, 0)));
  EXPECT_EQ(2, integerValueOf(slot(small2, 0)));
  EXPECT_EQ(freeBefore, totalFreeOldSpace) << "clones already made are given back";
  EXPECT_EQ("", heapCheckOutput());
}

// The clones were planned in old space (eden is past its threshold); copying
// unmarried contexts into them must take no further memory from eden.
TEST(Become, OfManyContextsOutOfPlaceAllocatesOnlyThePlannedClones) {
  GCTestHeap h;
  constexpr vlInt Pairs = 400;
  vlInt a1 = newArrayOf(Pairs, true), a2 = newArrayOf(Pairs, true);
  h.roots[0] = a1;
  h.roots[1] = a2;
  for (vlInt i = 0; i < Pairs; i++) {
    vlInt context = newContext(1, true);
    store(context, 6, integerObjectOf(i));
    store(a1, i, context);
    store(a2, i, marked(3, 1000 + i, true));
  }
  // A second set of references to the contexts, so the outcome can be seen from outside the two
  // arrays that become itself updates.
  vlInt holder = newArrayOf(Pairs, true);
  for (vlInt i = 0; i < Pairs; i++) store(holder, i, slot(a1, i));
  h.roots[2] = holder;
  while (static_cast<uvlInt>(freeStart) + 32 <= static_cast<uvlInt>(scavengeThreshold))
    allocateNewSpaceSlotsformatclassIndex(4, FirstLongFormat, WordObjectClassIndex);
  // The arrays already exist in old space, so passing them allocates nothing, and any movement of
  // freeStart during the call comes from become.
  const vlInt edenUsed = freeStart;
  ASSERT_EQ(0, becomewithtwoWaycopyHash(a1, a2, 1, 0));
  EXPECT_EQ(edenUsed, freeStart);
  for (vlInt i = 0; i < Pairs; i++) {
    vlInt nowArray = followMaybeForwarded(slot(holder, i));
    ASSERT_EQ(ArrayIndex, classIndexOf(nowArray)) << i;
    EXPECT_EQ(1000 + i, integerValueOf(slot(nowArray, 0)));
    // Read without following: become stores the clones into its argument arrays, while the
    // holder's slots may still refer to forwarders.
    vlInt nowContext = slot(a2, i);
    ASSERT_EQ(ContextIndex, classIndexOf(nowContext)) << i;
    EXPECT_EQ(integerObjectOf(i), slot(nowContext, 6));
  }
  EXPECT_EQ("", heapCheckOutput());
}

// A class's hash is its index in the class table, and instances name their class by that index.
// Entry 60 must therefore hold an object with hash 60 whether or not copyHash asks for hashes to
// travel, and must not be a forwarder.
TEST(Become, OfAClassInTheClassTableKeepsEveryEntryNamingAClassOfItsIndex) {
  for (vlInt copyHash : {0, 1}) {
    SCOPED_TRACE(copyHash);
    GCTestHeap h;
    vlInt cls = makeClassAt(60, NonIndexablePointerFormat, 2);
    vlInt other = newArrayOf(5, true);
    // Kept alive through h.roots, so index 60 is still in use during the full collection.
    vlInt instance = newPointers(60, 2, true);
    h.roots[0] = instance;
    h.roots[1] = other;
    ASSERT_EQ(0, becomewithtwoWaycopyHash(pairOf(cls), pairOf(other), 1, copyHash));
    vlInt entry = classAtIndex(60);
    ASSERT_FALSE(isOopForwarded(entry));
    EXPECT_EQ(60, rawHashBitsOf(entry));
    EXPECT_EQ("", heapCheckOutput());
    fullGC();
    EXPECT_EQ(60, rawHashBitsOf(classAtIndex(60)));
    EXPECT_EQ("", heapCheckOutput());
  }
}

TEST(Forwarding, FollowingFixesSlotsThroughTheWriteBarrierToTheGivenDepth) {
  GCTestHeap h;
  vlInt young = marked(2, 7);
  vlInt old = marked(2, 1, true);
  vlInt inner = newArrayOf(1, true);
  vlInt holder = newArrayOf(2, true);
  store(inner, 0, old);
  store(holder, 0, old);
  store(holder, 1, inner);
  h.roots[0] = holder;
  // Both holder slot 0 and inner slot 0 now refer to the forwarder left in old, at depths 0 and 1
  // from the holder.
  ASSERT_EQ(0, becomewithtwoWaycopyHash(pairOf(old), pairOf(young), 0, 0));
  EXPECT_EQ(1, followForwardedObjectFieldstoDepth(holder, 0));
  EXPECT_EQ(young, slot(holder, 0));
  EXPECT_TRUE(isRemembered(holder)) << "an old object now holding a young one";
  EXPECT_TRUE(isOopForwarded(slot(inner, 0))) << "depth 0 does not reach into the slots' objects";
  // The holder's own slots are already up to date, so the answer 1 comes from the forwarder found
  // in inner, one level down.
  EXPECT_EQ(1, followForwardedObjectFieldstoDepth(holder, 1));
  EXPECT_EQ(young, slot(inner, 0));
  EXPECT_TRUE(isRemembered(inner));
  EXPECT_EQ(0, followForwardedObjectFieldstoDepth(holder, 1)) << "nothing left to follow";
  EXPECT_EQ(young, handleForwardedSelectorFaultFor(old));
  EXPECT_EQ("", rememberedSetFault());
  EXPECT_EQ("", heapCheckOutput());
}

}  // namespace
