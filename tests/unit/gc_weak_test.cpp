// Weak arrays and ephemerons under both collectors, as a table of cases run
// by a scavenge and by a full collection, with the containers young and old:
// dead weak referents are nilled, ephemerons fire only when nothing but
// ephemerons reaches their keys, fired ones are queued once with format 1,
// and what the mourn queue holds stays alive.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "vm/gc/become.h"
#include "vm/memory/free_space.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/marking.h"
#include "vm/memory/obj_stacks.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

// Runs the scavenger and the full collector over small graphs of weak arrays and ephemerons and
// checks what was cleared, fired, queued and kept. In the table-driven part a case builds its
// graph on the fixture's roots and returns a closure, which the parameterised test runs after
// collecting. Collections move objects, so checks reread the roots and compare identity hashes.
// The later tests cover survival through the mourn queue, a key behind a forwarder, old weak
// referents and the stack pages that hold the queue.
enum class Collector { Scavenge, Full };

void collect(Collector collector) {
  if (collector == Collector::Scavenge) scavengingGCTenuringIf(TenureByAge);
  else fullGC();
}

// Copies the queue without popping it, so a test can look at it repeatedly. The oops are good only
// until the next collection.
std::vector<vlInt> mourners() {
  std::vector<vlInt> queued;
  vlInt queue = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
  if (queue != nilObj) forEachObjStackEntry(queue, [&](vlInt* entry) { queued.push_back(*entry); });
  return queued;
}

vlInt hashOf(vlInt obj) { return rawHashBitsOf(obj); }

// The returned check outlives build's locals, so it captures hashes by value and the heap by
// reference; an oop captured before the collection could be stale.
struct WeakCase {
  const char* name;
  // Builds the objects (containers old when asked; referents always young, so
  // that a scavenge can decide about them) and answers a check to run after
  // the collection, which answers "" or what is wrong.
  std::function<std::function<std::string()>(GCTestHeap&, bool containersOld)> build;
};

std::string expect(bool condition, const char* what) { return condition ? "" : what; }

const WeakCase weakCases[] = {
    {"weak slots whose referents only they reach become nil, once",
     [](GCTestHeap& h, bool old) {
       vlInt strongField = newArrayOf(1);
       vlInt alive = newArrayOf(2);
       vlInt dead = newArrayOf(3);
       vlInt weak = newWeakArray(2, old);
       store(weak, 0, strongField);
       store(weak, 1, alive);
       store(weak, 2, dead);
       h.roots[0] = weak;
       // Only dead is left without another holder: alive is held by this root and strongField by
       // the array's fixed slot 0.
       h.roots[1] = alive;
       const vlInt aliveId = hashOf(alive), strongId = hashOf(strongField);
       return std::function<std::string()>([&h, aliveId, strongId] {
         vlInt w = h.roots[0];
         if (hashOf(slot(w, 0)) != strongId) return std::string("the strong slot lost its referent");
         if (hashOf(slot(w, 1)) != aliveId) return std::string("a live weak referent was lost");
         if (slot(w, 2) != nilObj) return std::string("a dead weak referent was kept");
         std::vector<vlInt> queued = mourners();
         if (queued.size() != 1 || queued[0] != w) return std::string("the weak array is not queued once");
         if (pendingFinalizationSignals != 1) return std::string("one finalisation signal is owed");
         return std::string();
       });
     }},
    {"an ephemeron whose key only it reaches fires; key and value survive",
     [](GCTestHeap& h, bool old) {
       vlInt key = newArrayOf(1);
       vlInt value = newArrayOf(2);
       // The value refers back to the key, but the value itself is held only by the ephemeron, so
       // this path must not count as keeping the key alive.
       store(value, 0, key);
       h.roots[0] = newEphemeron(key, value, old);
       const vlInt keyId = hashOf(key), valueId = hashOf(value);
       return std::function<std::string()>([&h, keyId, valueId] {
         vlInt e = h.roots[0];
         if (formatOf(e) != NonIndexablePointerFormat) return std::string("the ephemeron did not fire");
         if (hashOf(slot(e, 0)) != keyId || hashOf(slot(e, 1)) != valueId) return std::string("key or value lost");
         if (hashOf(slot(slot(e, 1), 0)) != keyId) return std::string("the value no longer reaches the key");
         std::vector<vlInt> queued = mourners();
         if (queued.size() != 1 || queued[0] != e) return std::string("the ephemeron is not queued once");
         return expect(pendingFinalizationSignals == 1, "one finalisation signal is owed");
       });
     }},
    {"two ephemerons, the second's key only in the first's value, the first's key reachable: neither fires",
     [](GCTestHeap& h, bool old) {
       vlInt key1 = newArrayOf(1);
       vlInt key2 = newArrayOf(1);
       vlInt e1 = newEphemeron(key1, key2, old);
       // key1 is held by a root, so e1's value, key2, is live, and with it e2's key. A collector
       // that judged e2 before following e1's value would fire it wrongly.
       vlInt e2 = newEphemeron(key2, newArrayOf(4), old);
       vlInt both = newArrayOf(2, old);
       store(both, 0, e1);
       store(both, 1, e2);
       h.roots[0] = both;
       h.roots[1] = key1;
       const vlInt key2Id = hashOf(key2);
       return std::function<std::string()>([&h, key2Id] {
         vlInt first = slot(h.roots[0], 0);
         vlInt second = slot(h.roots[0], 1);
         if (formatOf(first) != EphemeronFormat || formatOf(second) != EphemeronFormat)
           return std::string("an ephemeron fired");
         if (hashOf(slot(second, 0)) != key2Id || hashOf(slot(first, 1)) != key2Id)
           return std::string("the second key was lost");
         if (!mourners().empty() || pendingFinalizationSignals != 0) return std::string("something was queued");
         return std::string();
       });
     }},
    {"ephemerons whose keys nothing else reaches all fire in the same round",
     [](GCTestHeap& h, bool old) {
       vlInt both = newArrayOf(2, old);
       // The values are integers, so neither ephemeron can keep the other's key alive and both
       // keys are dead at once.
       store(both, 0, newEphemeron(newArrayOf(1), integerObjectOf(1), old));
       store(both, 1, newEphemeron(newBytes(8), integerObjectOf(2), old));
       h.roots[0] = both;
       return std::function<std::string()>([&h] {
         for (vlInt i = 0; i < 2; i++) {
           vlInt e = slot(h.roots[0], i);
           if (formatOf(e) != NonIndexablePointerFormat) return std::string("an ephemeron did not fire");
           if (isImmediate(slot(e, 0)) || slot(e, 0) == nilObj) return std::string("a key was lost");
         }
         if (mourners().size() != 2) return std::string("both must be queued");
         return expect(pendingFinalizationSignals == 2, "two finalisation signals are owed");
       });
     }},
    {"an ephemeron with an immediate key never fires",
     [](GCTestHeap& h, bool old) {
       h.roots[0] = newEphemeron(integerObjectOf(7), newArrayOf(1), old);
       return std::function<std::string()>([&h] {
         return expect(formatOf(h.roots[0]) == EphemeronFormat && mourners().empty(), "it fired");
       });
     }},
};

class WeakAndEphemeronCases : public testing::TestWithParam<std::tuple<int, Collector, bool>> {};

TEST_P(WeakAndEphemeronCases, BehaveAsSpecified) {
  const auto [index, collector, containersOld] = GetParam();
  const WeakCase& c = weakCases[index];
  SCOPED_TRACE(c.name);
  GCTestHeap h;
  // Set after the fixture is made, because its constructor clears this flag.
  newFinalization = 1;
  std::function<std::string()> check = c.build(h, containersOld);
  collect(collector);
  EXPECT_EQ("", check());
  EXPECT_EQ("", heapCheckOutput());
  EXPECT_EQ("", rememberedSetFault());
  // Mourning happens once: the next collections queue and owe nothing more.
  const size_t queued = mourners().size();
  const vlInt owed = pendingFinalizationSignals;
  // A fired ephemeron is by now a plain pointer object and a cleared weak slot holds nil, so
  // neither gives a reason to queue again. The closing full collection also covers what a scavenge
  // left behind.
  collect(collector);
  collect(Collector::Full);
  EXPECT_EQ(queued, mourners().size());
  EXPECT_EQ(owed, pendingFinalizationSignals);
  EXPECT_EQ("", heapCheckOutput());
}

// Five cases, two collectors and two container ages make 20 tests; a case added to the table is
// picked up through its size.
INSTANTIATE_TEST_SUITE_P(Table, WeakAndEphemeronCases,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(weakCases))),
                                          testing::Values(Collector::Scavenge, Collector::Full), testing::Bool()));

// The first full collection fires and queues the ephemeron. Clearing the root leaves the queue as
// its only holder, and two more collections must keep it with its key and value. The first pop
// answers it, the second 0 for an empty queue.
TEST(MournQueue, ItsEntriesSurviveAFullCollectionThatNothingElseReaches) {
  GCTestHeap h;
  vlInt key = newArrayOf(3);
  vlInt value = newBytes(10);
  h.roots[0] = newEphemeron(key, value, true);
  const vlInt keyId = hashOf(key), valueId = hashOf(value);
  fullGC();
  h.roots[0] = nilObj;
  fullGC();
  fullGC();
  EXPECT_EQ("", heapCheckOutput());
  vlInt queue = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
  vlInt mourner = popObjStack(queue);
  ASSERT_NE(0, mourner);
  EXPECT_EQ(NonIndexablePointerFormat, formatOf(mourner));
  EXPECT_EQ(keyId, hashOf(slot(mourner, 0)));
  EXPECT_EQ(valueId, hashOf(slot(mourner, 1)));
  EXPECT_EQ(0, popObjStack(queue));
}

// An old key one-way-becomed into a young object is young: it survives a
// scavenge only once copied. The scavenge keeps it (the old forwarder is
// remembered, so a root) and the ephemeron does not fire; the key field ends
// at the copy. The full collection, where forwarders are no roots, fires it.
TEST(Ephemerons, AnOldKeyBecomedIntoAYoungObjectSurvivesOnlyOnceCopied) {
  GCTestHeap h;
  newFinalization = 1;
  vlInt oldKey = newArrayOf(1, true);
  vlInt youngKey = newArrayOf(2);
  h.roots[0] = newEphemeron(oldKey, newArrayOf(3), true);
  // The one-way become turns oldKey into a forwarder to youngKey, and with copyHash 0 youngKey
  // keeps its own hash, which is why keyId is taken from it. Neither array is rooted, so they do
  // not keep the key alive.
  vlInt from = newArrayOf(1), to = newArrayOf(1);
  store(from, 0, oldKey);
  store(to, 0, youngKey);
  const vlInt keyId = hashOf(youngKey);
  ASSERT_EQ(0, becomewithtwoWaycopyHash(from, to, 0, 0));
  ASSERT_TRUE(isOopForwarded(oldKey));
  EXPECT_EQ(0, isScavengeSurvivor(oldKey)) << "its chain ends at an uncopied young object";
  EXPECT_EQ(0, isScavengeSurvivor(youngKey));
  EXPECT_EQ(1, isScavengeSurvivor(h.roots[0]));

  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(EphemeronFormat, formatOf(h.roots[0]));
  EXPECT_TRUE(mourners().empty());
  vlInt key = followMaybeForwarded(slot(h.roots[0], 0));
  EXPECT_EQ(keyId, hashOf(key));
  EXPECT_EQ("", heapCheckOutput());
  EXPECT_EQ("", rememberedSetFault());

  fullGC();
  EXPECT_EQ(NonIndexablePointerFormat, formatOf(h.roots[0]));
  EXPECT_EQ(keyId, hashOf(slot(h.roots[0], 0)));
  EXPECT_EQ(std::vector<vlInt>{h.roots[0]}, mourners());
  EXPECT_EQ("", heapCheckOutput());
}

// A scavenge does not judge old objects, so the otherwise unreferenced array stays in the weak
// slot until a full collection finds it unmarked. Slot 1 is the first weak one, after the fixed
// field. The plain oop is still good after the scavenge, which moves only young objects.
TEST(WeakArrays, AScavengeKeepsOldReferentsAndAFullCollectionDropsUnmarkedOnes) {
  GCTestHeap h;
  vlInt oldReferent = newArrayOf(1, true);
  vlInt weak = newWeakArray(1);
  store(weak, 1, oldReferent);
  h.roots[0] = weak;
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_EQ(hashOf(oldReferent), hashOf(slot(h.roots[0], 1)));
  fullGC();
  EXPECT_EQ(nilObj, slot(h.roots[0], 1));
  EXPECT_EQ("", heapCheckOutput());
}

}  // namespace

namespace {

TEST(ObjStacks, PushAndPopAcrossPagesReusingSparePages) {
  GCTestHeap h;
  // With ObjStackLimit entries to a page, this fills two pages and puts 10 entries on a third, so
  // pushing and popping both cross page boundaries.
  const vlInt count = 2 * ObjStackLimit + 10;
  std::vector<vlInt> objects;
  for (vlInt i = 0; i < 7; i++) objects.push_back(newArrayOf(1, true));
  h.roots[0] = newArrayOf(7, true);
  for (vlInt i = 0; i < 7; i++) store(h.roots[0], i, objects[static_cast<size_t>(i)]);
  // Seven objects in rotation make neighbouring entries differ, so a skipped or repeated entry
  // shows when popping. The array in roots[0] keeps them reachable.
  auto objectFor = [&objects](vlInt i) { return objects[static_cast<size_t>(i % 7)]; };
  for (vlInt i = 0; i < count; i++) queueMourner(objectFor(i));
  vlInt top = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
  EXPECT_EQ(count, sizeOfObjStack(top));
  EXPECT_EQ(top, mournQueue);
  const uvlInt freeAfterGrowth = totalFreeOldSpace;
  // Expects last in, first out. The root is read again for each pop, since the top page changes as
  // pages empty.
  for (vlInt i = count - 1; i >= 0; i--)
    ASSERT_EQ(objectFor(i), popObjStack(fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj))) << i;
  EXPECT_EQ(0, popObjStack(fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj)));
  // Pushing the same number again must take no new memory, so total free space has to equal its
  // value after the first growth.
  for (vlInt i = 0; i < count; i++) queueMourner(objectFor(i));
  EXPECT_EQ(freeAfterGrowth, totalFreeOldSpace) << "the emptied pages were kept as spares";
  EXPECT_EQ("", heapCheckOutput());
  // The death test runs in a child process, so the abort leaves this heap alone; 4100 is an index
  // the call has no case for.
  EXPECT_DEATH(ensureRoomOnObjStackAt(4100), "Case not found and no otherwise clause");
}

}  // namespace
