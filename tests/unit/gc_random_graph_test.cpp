// Randomised graphs against the real object memory: objects of every kind
// (cycles, large objects, weak arrays, ephemerons, pinned objects, contexts)
// linked through the write barrier, with scavenges, full collections and
// becomes in random order. After each operation the graph reachable from the
// roots is the one expected, no stale forwarder is reachable, the remembered
// set is exact, free space adds up and the heap checks print nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "tests/unit/gc_test_heap.h"
#include "vm/gc/become.h"
#include "vm/memory/free_space.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

struct World {
  explicit World(unsigned seed) : heap(GCTestHeapOptions{64 * 1024, 2 * 1024 * 1024, 64}), rng(seed) {
    for (int i = 0; i < GCTestHeap::NumRoots; i++) heap.roots[i] = newArrayOf(16, i % 2 == 0);
  }

  GCTestHeap heap;
  std::mt19937 rng;
  std::map<vlInt, vlInt> pinnedAddresses;  // identity -> address that must not change
  int largeObjects = 0;
  // Becomes that happened, by kind: two-way, one-way, one-way copying the hash.
  int becomes[3] = {0, 0, 0};

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  // Every object reachable from the roots, forwarders followed.
  std::vector<vlInt> reachable() {
    std::vector<vlInt> found;
    std::unordered_set<vlInt> seen;
    std::vector<vlInt> work(std::begin(heap.roots), std::end(heap.roots));
    while (!work.empty()) {
      vlInt obj = followMaybeForwarded(work.back());
      work.pop_back();
      if (isImmediate(obj) || obj == 0 || !seen.insert(obj).second) continue;
      found.push_back(obj);
      if (formatOf(obj) > EphemeronFormat) continue;
      for (vlInt i = 0, n = numPointerSlotsOf(obj); i < n; i++) {
        vlInt value = fetchPointerofObject(i, obj);
        if (isNonImmediate(value) && value != nilObj && !seen.count(value)) work.push_back(value);
      }
    }
    return found;
  }

  bool isOrdinary(vlInt obj) {
    return obj != nilObj && obj != trueObj && obj != falseObj && obj != specialObjectsOop;
  }

  // A pointer object's slot that may be overwritten: not a context's fixed
  // fields (their sender and pc have meanings of their own).
  bool pickSlot(const std::vector<vlInt>& objects, vlInt& obj, vlInt& index) {
    for (int tries = 0; tries < 8; tries++) {
      obj = objects[static_cast<size_t>(pick(static_cast<int>(objects.size())))];
      if (!isOrdinary(obj) || formatOf(obj) > EphemeronFormat || numPointerSlotsOf(obj) == 0) continue;
      vlInt first = classIndexOf(obj) == ContextIndex ? 6 : 0;
      vlInt n = numPointerSlotsOf(obj);
      if (n <= first) continue;
      index = first + pick(n - first);
      return true;
    }
    return false;
  }

  vlInt randomValue(const std::vector<vlInt>& objects) {
    switch (pick(6)) {
      case 0: return integerObjectOf(pick(1000) - 500);
      case 1: return nilObj;
      default: return objects[static_cast<size_t>(pick(static_cast<int>(objects.size())))];
    }
  }

  vlInt newRandomObject(const std::vector<vlInt>& objects) {
    bool old = chance(20);
    switch (pick(10)) {
      case 0: return newBytes(pick(40), old);
      case 1: {
        vlInt weak = newWeakArray(1 + pick(6), old);
        for (vlInt i = 0; i < numSlotsOf(weak); i++) store(weak, i, randomValue(objects));
        return weak;
      }
      case 2: return newEphemeron(randomValue(objects), randomValue(objects), old);
      case 3: {
        vlInt context = newContext(pick(12), old);
        for (vlInt i = 6; i < numPointerSlotsOf(context); i++) store(context, i, randomValue(objects));
        return context;
      }
      case 4: {
        if (largeObjects < 6 && chance(30)) {
          largeObjects++;
          return newArrayOf(largeObjects == 3 ? 66000 : 300 + pick(200), old);
        }
        vlInt pinned = newPointers(PlainObjectIndex, PlainObjectFields, true);
        setIsPinnedOfto(pinned, true);
        pinnedAddresses[rawHashBitsOf(pinned)] = pinned;
        return pinned;
      }
      case 5: return newPointers(PlainObjectIndex, PlainObjectFields, old);
      default: {
        vlInt array = newArrayOf(pick(20), old);
        for (vlInt i = 0; i < numSlotsOf(array); i++)
          if (chance(50)) store(array, i, randomValue(objects));
        return array;
      }
    }
  }

  // Objects stay where they are between collections and becomes, so the
  // reachable objects are listed once per collection; objects made since are
  // added, and objects dropped since are still intact memory until then.
  std::vector<vlInt> known;
  void forgetKnown() { known.clear(); }

  void mutate() {
    if (known.empty()) known = reachable();
    std::vector<vlInt>& objects = known;
    vlInt obj = 0, index = 0;
    if (!pickSlot(objects, obj, index)) return;
    if (chance(75)) {
      // Objects may only be made while eden has room below its threshold;
      // past it the driver collects, as the event check would.
      if (needGCFlag) return;
      vlInt fresh = newRandomObject(objects);
      store(obj, index, fresh);
      objects.push_back(fresh);
      if (chance(30)) store(fresh, 0, obj);  // a cycle
    } else if (chance(90)) {
      store(obj, index, randomValue(objects));
    } else {
      store(obj, index, nilObj);
    }
  }

  std::string checkHeap(bool afterFullGC) {
    std::string fault = heapCheckOutput();
    if (!fault.empty()) return "heap check: " + fault;
    fault = rememberedSetFault();
    if (!fault.empty()) return "remembered set: " + fault;
    if (totalFreeOldSpace != freeBytesByWalking()) return "totalFreeOldSpace differs from the free chunks";
    std::map<vlInt, vlInt> reachableByIdentity;
    for (vlInt o : reachable()) reachableByIdentity[rawHashBitsOf(o)] = o;
    for (auto it = pinnedAddresses.begin(); it != pinnedAddresses.end();) {
      auto found = reachableByIdentity.find(it->first);
      if (found == reachableByIdentity.end()) {
        it = pinnedAddresses.erase(it);  // dead: its memory may be reused
        continue;
      }
      if (found->second != it->second) return "a pinned object moved";
      ++it;
    }
    int forwarders = 0;
    reachableGraph(&forwarders);
    if (afterFullGC) {
      if (forwarders != 0) return "a forwarder is reachable after a full collection";
      for (vlInt o : walkOldSpace())
        if (classIndexOf(o) == ForwarderClassIndex) return "a forwarder is left in old space";
    }
    for (vlInt o : reachable())
      if (isYoungObject(o) && !(o >= pastSpace.start && o < pastSpaceStart) && freeStart == eden.start)
        return "a reachable young object outside the survivors";
    return "";
  }

  void scavenge() {
    forgetKnown();
    Graph before = reachableGraph();
    if (chance(15)) tenuringIncrementalGC();
    else scavengingGCTenuringIf(TenureByAge);
    ASSERT_EQ("", graphDifference(before, reachableGraph(), false));
    ASSERT_EQ("", checkHeap(false));
  }

  void fullCollection() {
    forgetKnown();
    Graph before = reachableGraph();
    fullGC();
    numCompactionPasses = 2;
    ASSERT_EQ("", graphDifference(before, reachableGraph(), true));
    ASSERT_EQ("", checkHeap(true));
  }

  // The predicted graph without what its roots no longer reach; its strong
  // part is what they reach through strong slots.
  Graph prunedToRoots(const Graph& graph) {
    std::vector<vlInt> rootIds;
    for (vlInt r : heap.roots) rootIds.push_back(rawHashBitsOf(followMaybeForwarded(r)));
    rootIds.push_back(rawHashBitsOf(specialObjectsOop));
    Graph pruned;
    auto traverse = [&](bool strongOnly, auto&& visit) {
      std::set<vlInt> seen;
      std::vector<vlInt> work = rootIds;
      while (!work.empty()) {
        vlInt id = work.back();
        work.pop_back();
        auto it = graph.nodes.find(id);
        if (it == graph.nodes.end() || !seen.insert(id).second) continue;
        visit(id, it->second);
        for (size_t i = 0; i < it->second.slots.size(); i++)
          if (isIntegerObject(it->second.slots[i]) && !(strongOnly && it->second.weak[i]))
            work.push_back(integerValueOf(it->second.slots[i]));
      }
    };
    traverse(false, [&](vlInt id, const GraphNode& node) { pruned.nodes[id] = node; });
    traverse(true, [&](vlInt id, const GraphNode&) { pruned.strong.insert(id); });
    pruned.kept = pruned.strong;
    return pruned;
  }

  // The graph a become leaves, predicted from the one before.
  static Graph predictTwoWay(Graph graph, vlInt a, vlInt b) {
    std::swap(graph.nodes[a], graph.nodes[b]);
    return graph;
  }
  static Graph predictOneWay(Graph graph, vlInt from, vlInt to, bool copyHash) {
    vlInt survivor = copyHash ? from : to;
    vlInt gone = copyHash ? to : from;
    GraphNode kept = graph.nodes[to];
    graph.nodes.erase(from);
    graph.nodes.erase(to);
    graph.nodes[survivor] = kept;
    for (auto& [id, node] : graph.nodes) {
      (void)id;
      for (vlInt& v : node.slots)
        if (v == integerObjectOf(gone)) v = integerObjectOf(survivor);
    }
    return graph;
  }

  void become() {
    forgetKnown();
    std::vector<vlInt> objects = reachable();
    vlInt x = objects[static_cast<size_t>(pick(static_cast<int>(objects.size())))];
    vlInt y = objects[static_cast<size_t>(pick(static_cast<int>(objects.size())))];
    if (!isOrdinary(x) || !isOrdinary(y) || x == y || needGCFlag) return;
    vlInt a1 = newArrayOf(1);
    vlInt a2 = newArrayOf(1);
    store(a1, 0, x);
    store(a2, 0, y);
    const vlInt idX = rawHashBitsOf(x);
    const vlInt idY = rawHashBitsOf(y);
    const bool twoWay = chance(60);
    const bool copyHash = !twoWay && chance(50);
    Graph before = reachableGraph();
    vlInt result = becomewithtwoWaycopyHash(a1, a2, twoWay, copyHash);
    Graph after = reachableGraph();
    if (isPinned(x) || (twoWay && isPinned(y))) {
      ASSERT_EQ(PrimErrObjectIsPinned, result);
      ASSERT_EQ("", graphDifference(before, after, false));
      return;
    }
    ASSERT_EQ(0, result);
    becomes[twoWay ? 0 : copyHash ? 2 : 1]++;
    Graph expected = prunedToRoots(twoWay ? predictTwoWay(before, idX, idY) : predictOneWay(before, idX, idY, copyHash));
    ASSERT_EQ("", graphDifference(expected, after, false));
    ASSERT_EQ("", checkHeap(false));
    if (!twoWay) pinnedAddresses.erase(idX);
  }

  void step() {
    int op = pick(100);
    if (needGCFlag || op < 3) scavenge();
    else if (op < 5) fullCollection();
    else if (op < 8) become();
    else mutate();
  }
};

class GCRandomGraph : public testing::TestWithParam<unsigned> {};

TEST_P(GCRandomGraph, CollectionsAndBecomesKeepTheReachableGraph) {
  World world(GetParam());
  for (int i = 0; i < 1500 && !HasFatalFailure(); i++) {
    SCOPED_TRACE(i);
    world.step();
  }
  if (!HasFatalFailure()) world.fullCollection();
  // The run checked each kind of become, not collections alone.
  EXPECT_GT(world.becomes[0], 0) << "no two-way become happened";
  EXPECT_GT(world.becomes[1], 0) << "no one-way become happened";
  EXPECT_GT(world.becomes[2], 0) << "no one-way become copying the hash happened";
}

INSTANTIATE_TEST_SUITE_P(Seeds, GCRandomGraph, testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
