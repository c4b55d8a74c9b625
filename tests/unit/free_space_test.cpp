// Old-space free space: the search order of allocation as a table of cases,
// chunk formats, freeing and shortening, and a long randomised run checked
// against a plain model of free intervals.
#include "vm/memory/free_space.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "tests/unit/test_heap.h"
#include "vm/memory/heap_layout.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/new_space.h"
#include "vm/gc/scavenger.h"

namespace {

// Replaces free space by chunks of exactly the given sizes, entered in that
// order, each followed by a 16-byte spacer so that nothing is adjacent.
// Answers each chunk's start.
std::vector<vlInt> layOutFreeChunks(const TestHeap& heap, const std::vector<uvlInt>& sizes) {
  uvlInt rest = static_cast<uvlInt>(bytesInObject(heap.firstFree));
  detachFreeObject(heap.firstFree);
  EXPECT_EQ(0u, totalFreeOldSpace);
  freeListsMask = 0;
  vlInt at = startOfObject(heap.firstFree);
  const vlInt end = at + static_cast<vlInt>(rest);
  std::vector<vlInt> starts;
  for (uvlInt size : sizes) {
    starts.push_back(at);
    freeChunkWithBytesat(size, at);
    totalFreeOldSpace += size;
    at += static_cast<vlInt>(size);
    formatAsWordObject(at, 16);
    at += 16;
  }
  formatAsWordObject(at, static_cast<uvlInt>(end - at));
  return starts;
}

// Sizes of every chunk reachable from the heads and the tree, sorted.
std::multiset<uvlInt> freeChunkSizes() {
  std::multiset<uvlInt> sizes;
  for (vlInt i = 1; i < NumFreeLists; i++)
    for (vlInt c = freeLists[i]; c != 0; c = fetchPointerofObject(0, c)) sizes.insert(static_cast<uvlInt>(bytesInObject(c)));
  std::vector<vlInt> pending = {freeLists[0]};
  while (!pending.empty()) {
    vlInt node = pending.back();
    pending.pop_back();
    if (node == 0) continue;
    for (vlInt c = node; c != 0; c = fetchPointerofObject(0, c)) sizes.insert(static_cast<uvlInt>(bytesInObject(c)));
    pending.push_back(fetchPointerofObject(FreeChunkSmallerIndex, node));
    pending.push_back(fetchPointerofObject(FreeChunkLargerIndex, node));
  }
  return sizes;
}

TEST(FreeSpace, AllocationSearchOrder) {
  struct Case {
    const char* what;
    std::vector<uvlInt> chunks;  // free chunks, entered in this order
    uvlInt request;
    int from;                    // index of the chunk answered, -1 for none
    std::multiset<uvlInt> left;  // free chunk sizes afterwards
  };
  const Case cases[] = {
      {"exact list", {16, 32}, 16, 0, {32}},
      {"list 2 empty, list 4 split into two 16s", {32}, 16, 0, {16}},
      {"multiples before others: 48 before 40", {40, 48}, 24, 1, {40, 24}},
      {"never i + 1: the 8-byte tail of 32 for 24", {32}, 24, -1, {32}},
      {"lists 3, 6, 12, 24 empty: 40 rather than 32", {32, 40}, 24, 1, {32, 16}},
      {"tree: exact 256 before 264", {256, 264}, 256, 0, {264}},
      // The exact fit below a node of request + 8 bytes is found too.
      {"tree: exact 256 under a 264 node", {264, 256}, 256, 1, {264}},
      {"tree: exact fit deep under a node of request + 8", {264, 240, 256, 1000}, 256, 2, {240, 264, 1000}},
      {"tree: 264 alone leaves an 8-byte tail", {264}, 256, -1, {264}},
      {"tree: 272 splits off 16 into list 2", {272}, 256, 0, {16}},
      {"tree: the smallest fitting node on the path", {1000, 400, 304}, 280, 2, {1000, 400, 24}},
      {"no list flagged at or above 16: straight to the tree", {1024}, 16, 0, {1008}},
      {"small request from a tree chunk past empty lists", {16, 600}, 200, 1, {16, 400}},
      {"list chunks skipped when too small, tree used", {24, 24, 2048}, 32, 2, {24, 24, 2016}},
      {"a large request from the largest node", {4096, 20000, 8192}, 10000, 1, {4096, 8192, 10000}},
      {"nothing fits", {16, 256, 512}, 1024, -1, {16, 256, 512}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHeap heap;
    std::vector<vlInt> starts = layOutFreeChunks(heap, c.chunks);
    uvlInt before = totalFreeOldSpace;
    vlInt answer = allocateOldSpaceChunkOfBytes(c.request);
    EXPECT_EQ(c.from < 0 ? 0 : starts[static_cast<size_t>(c.from)], answer);
    EXPECT_EQ(c.left, freeChunkSizes());
    EXPECT_EQ(before - (answer ? c.request : 0), totalFreeOldSpace);
    EXPECT_TRUE(validFreeTree());
    if (answer) formatAsWordObject(answer, c.request);
    EXPECT_TRUE(runLeakCheckerForFreeSpace(LeakCheckFreeSpace));
  }
}

TEST(FreeSpace, TreeNodeGivesAwayItsListFirst) {
  TestHeap heap;
  std::vector<vlInt> starts = layOutFreeChunks(heap, {512, 512, 512});
  vlInt node = freeLists[0];
  EXPECT_EQ(starts[0], node);
  // The node's list holds the later chunks, newest first.
  EXPECT_EQ(starts[2], allocateOldSpaceChunkOfBytes(512));
  EXPECT_EQ(starts[1], allocateOldSpaceChunkOfBytes(512));
  EXPECT_EQ(node, freeLists[0]);
  EXPECT_EQ(starts[0], allocateOldSpaceChunkOfBytes(512));
  EXPECT_EQ(0, freeLists[0]);
}

TEST(FreeSpace, FlaggedEmptyListsLoseTheirBit) {
  TestHeap heap;
  layOutFreeChunks(heap, {40});
  freeListsMask |= (1u << 3) | (1u << 6);  // flagged, but empty
  EXPECT_NE(0, allocateOldSpaceChunkOfBytes(24));
  EXPECT_EQ(0u, freeListsMask & ((1u << 3) | (1u << 6)));
  EXPECT_NE(0u, freeListsMask & (1u << 2));  // the 16-byte tail
}

TEST(FreeSpace, ChunkFormsAt1024And1032Bytes) {
  TestHeap heap;
  vlInt at = startOfObject(heap.firstFree);
  detachFreeObject(heap.firstFree);
  vlInt small = initFreeChunkWithBytesat(1024, at);
  EXPECT_EQ(at, small);
  EXPECT_EQ(254, rawNumSlotsOf(small));
  EXPECT_EQ(1024, bytesInObject(small));
  vlInt large = initFreeChunkWithBytesat(1032, at + 1024);
  EXPECT_EQ(at + 1024 + 8, large);
  EXPECT_EQ(255, rawNumSlotsOf(large));
  EXPECT_EQ(254, longAt(at + 1024));
  EXPECT_EQ(static_cast<vlInt>(0xFF000000u), longAt(at + 1028));
  EXPECT_EQ(1032, bytesInObject(large));
  EXPECT_EQ(0, classIndexOf(large));
  EXPECT_EQ(0, formatOf(large));
  // An allocation of a large chunk answers its start, the overflow word.
  addToFreeListbytes(large, 1032);
  EXPECT_EQ(at + 1024, allocateOldSpaceChunkOfBytes(1032));
}

TEST(FreeSpace, LargestChunk) {
  TestHeap heap;
  std::vector<vlInt> starts = layOutFreeChunks(heap, {2048, 16, 8192, 512, 8192});
  EXPECT_EQ(objectStartingAt(starts[2]), findLargestFreeChunk());
  uvlInt before = totalFreeOldSpace;
  EXPECT_EQ(objectStartingAt(starts[4]), allocateLargestFreeChunk());  // from the node's list
  EXPECT_EQ(objectStartingAt(starts[2]), allocateLargestFreeChunk());  // then the node itself
  EXPECT_EQ(objectStartingAt(starts[0]), allocateLargestFreeChunk());
  EXPECT_EQ(before, totalFreeOldSpace);  // left to the caller
  EXPECT_EQ(objectStartingAt(starts[3]), allocateLargestFreeChunk());
  EXPECT_EQ(0, allocateLargestFreeChunk());  // the tree is empty; list chunks are not answered
  EXPECT_EQ(0, findLargestFreeChunk());
}

TEST(FreeSpace, DetachingFindsChunksAnywhereAndIgnoresStrangers) {
  TestHeap heap;
  std::vector<vlInt> starts = layOutFreeChunks(heap, {48, 48, 48, 304, 400, 304, 352, 1200});
  uvlInt total = totalFreeOldSpace;
  struct Step {
    int chunk;
    uvlInt bytes;
  };
  // Middle of a list, a list head, a tree node with a list (its list chunk
  // takes its place), a node with two subtrees, a leaf.
  for (Step step : {Step{1, 48}, Step{2, 48}, Step{3, 304}, Step{4, 400}, Step{7, 1200}}) {
    detachFreeObject(objectStartingAt(starts[static_cast<size_t>(step.chunk)]));
    total -= step.bytes;
    EXPECT_EQ(total, totalFreeOldSpace);
    EXPECT_TRUE(validFreeTree());
    formatAsWordObject(starts[static_cast<size_t>(step.chunk)], step.bytes);
  }
  EXPECT_EQ((std::multiset<uvlInt>{48, 304, 352}), freeChunkSizes());
  // A chunk that is not in free space changes nothing.
  vlInt stranger = initFreeChunkWithBytesat(48, starts[1]);
  detachFreeObject(stranger);
  vlInt strangerTree = initFreeChunkWithBytesat(400, starts[4]);
  detachFreeObject(strangerTree);
  EXPECT_EQ(total, totalFreeOldSpace);
  EXPECT_EQ((std::multiset<uvlInt>{48, 304, 352}), freeChunkSizes());
}

TEST(FreeSpace, FreeingJoinsOnlyAFollowingChunk) {
  TestHeap heap;
  vlInt a = allocateOldWordObject(64);
  vlInt b = allocateOldWordObject(64);
  vlInt c = allocateOldWordObject(2000);
  uvlInt total = totalFreeOldSpace;
  // b is followed by c (live): freed alone.
  freeObject(b);
  EXPECT_EQ(total + 64, totalFreeOldSpace);
  EXPECT_EQ(0, classIndexOf(b));
  EXPECT_EQ(64, bytesInObject(b));
  // a is followed by b (free): one chunk of both.
  freeObject(a);
  EXPECT_EQ(total + 128, totalFreeOldSpace);
  EXPECT_EQ(128, bytesInObject(a));
  // c is preceded by the free a+b and followed by the big free chunk: it
  // joins the one after it only, in the overflow form.
  uvlInt after = static_cast<uvlInt>(bytesInObject(objectStartingAt(addressAfter(c))));
  freeObject(c);
  vlInt joined = objectStartingAt(startOfObject(c));
  EXPECT_EQ(2000 + after, static_cast<uvlInt>(bytesInObject(joined)));
  EXPECT_EQ(128, bytesInObject(a));
  EXPECT_TRUE(runLeakCheckerForFreeSpace(LeakCheckFreeSpace));
  walkOldSpace();
}

TEST(FreeSpace, FreeingARememberedObjectTakesItOutOfTheSet) {
  TestHeap heap;
  vlInt young = allocateNewSpaceSlotsformatclassIndex(1, ArrayFormat, 51);
  vlInt first = allocateOldWordObject(32);
  vlInt second = allocateOldWordObject(32);
  setFormatOfto(first, ArrayFormat);
  setFormatOfto(second, ArrayFormat);
  storePointerofObjectwithValue(0, first, young);
  storePointerofObjectwithValue(0, second, young);
  ASSERT_EQ(2, rememberedSetSize);
  freeObject(first);
  EXPECT_EQ(1, rememberedSetSize);
  EXPECT_EQ(second, rememberedSet[0]);  // the last entry moved into the gap
}

TEST(FreeSpace, Shortening) {
  struct Case {
    const char* what;
    vlInt format, slots, to;
    bool young;
    vlInt freed;
  };
  const Case cases[] = {
      {"4 to 3 slots: same body", ArrayFormat, 4, 3, false, 0},
      {"same count", FirstLongFormat, 5, 5, false, 0},
      {"4 to 1 would free 8 bytes: refused", ArrayFormat, 4, 1, false, ShortenRefused},
      {"4 to 2 would free 8 bytes: refused", FirstLongFormat, 4, 2, true, ShortenRefused},
      {"6 to 2 frees 16 into list 2", ArrayFormat, 6, 2, false, 16},
      {"300 to 100 keeps the overflow form", FirstLongFormat, 300, 100, false, 800},
      {"young: the tail becomes a hidden filler", ArrayFormat, 10, 1, true, 32},
      {"young, a large tail", FirstLongFormat, 1000, 2, true, 3992},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHeap heap;
    vlInt obj = c.young ? allocateNewSpaceSlotsformatclassIndex(c.slots, c.format, 60)
                        : allocateSlotsInOldSpacebytesformatclassIndex(
                              c.slots, static_cast<uvlInt>(objectBytesForSlots(c.slots)), c.format, 60);
    ASSERT_NE(0, obj);
    bool overflow = rawNumSlotsOf(obj) == 255;
    vlInt bytesBefore = bytesInObject(obj);
    uvlInt totalBefore = totalFreeOldSpace;
    EXPECT_EQ(c.freed, shortentoIndexableSize(obj, c.to));
    vlInt expectedSlots = c.freed == ShortenRefused ? c.slots : c.to;
    EXPECT_EQ(expectedSlots, numSlotsOf(obj));
    EXPECT_EQ(overflow, rawNumSlotsOf(obj) == 255);
    vlInt freed = c.freed == ShortenRefused ? 0 : c.freed;
    EXPECT_EQ(bytesBefore - freed, bytesInObject(obj));
    if (freed > 0) {
      vlInt tail = objectStartingAt(addressAfter(obj));
      EXPECT_EQ(freed, bytesInObject(tail));
      EXPECT_EQ(c.young ? WordObjectClassIndex : FreeChunkClassIndex, classIndexOf(tail));
      EXPECT_EQ(c.young ? FirstLongFormat : 0, formatOf(tail));
    }
    EXPECT_EQ(totalBefore + (c.young ? 0 : static_cast<uvlInt>(freed)), totalFreeOldSpace);
    if (!c.young) {
      EXPECT_TRUE(runLeakCheckerForFreeSpace(LeakCheckFreeSpace));
      walkOldSpace();
    } else {
      vlInt walked = objectStartingAt(eden.start);
      while (walked < freeStart) walked = objectAfterlimit(walked, freeStart);
      EXPECT_EQ(freeStart, walked);
    }
  }
}

TEST(FreeSpaceDeathTest, ShorteningOtherFormatsAborts) {
  TestHeap heap;
  vlInt bytes = allocateSlotsInOldSpacebytesformatclassIndex(4, 24, 16, 60);
  EXPECT_DEATH(shortentoIndexableSize(bytes, 1), "Case not found and no otherwise clause");
}

// ---- Randomised run against a model ------------------------------------------

// Free space as the model sees it: chunk start -> bytes.
using Intervals = std::map<vlInt, uvlInt>;

// Everything the free-space structures must agree with after every step.
void checkAgainstModel(const Intervals& model) {
  uvlInt modelTotal = 0;
  for (auto [start, bytes] : model) modelTotal += bytes;
  ASSERT_EQ(modelTotal, totalFreeOldSpace);

  // The heap walks, and its free chunks are exactly the model's intervals
  // (so nothing overlaps and nothing is lost).
  Intervals walked;
  for (vlInt obj : walkOldSpace())
    if (classIndexOf(obj) == FreeChunkClassIndex) walked[startOfObject(obj)] = static_cast<uvlInt>(bytesInObject(obj));
  ASSERT_EQ(model, walked);

  // Every chunk is reachable exactly once, from the right list or the tree.
  Intervals listed;
  auto enter = [&](vlInt chunk) {
    ASSERT_TRUE(listed.emplace(startOfObject(chunk), static_cast<uvlInt>(bytesInObject(chunk))).second)
        << "chunk listed twice";
  };
  for (vlInt i = 1; i < NumFreeLists; i++) {
    if (freeLists[i] != 0) {
      ASSERT_NE(0u, freeListsMask & (1u << i)) << "head " << i << " not in the mask";
    }
    for (vlInt c = freeLists[i]; c != 0; c = fetchPointerofObject(0, c)) {
      ASSERT_EQ(8 * i, bytesInObject(c));
      enter(c);
    }
  }
  ASSERT_EQ(0, freeLists[1]);
  if (freeLists[0] != 0) {
    ASSERT_NE(0u, freeListsMask & 1u);
  }
  ASSERT_TRUE(validFreeTree());
  // Search-tree order with one node per size; a node's list holds its size.
  struct Bound {
    vlInt node;
    uvlInt above, below;  // sizes strictly between
  };
  std::vector<Bound> pending = {{freeLists[0], 0, 0xFFFFFFFFu}};
  while (!pending.empty()) {
    Bound b = pending.back();
    pending.pop_back();
    if (b.node == 0) continue;
    uvlInt size = static_cast<uvlInt>(bytesInObject(b.node));
    ASSERT_TRUE(size > b.above && size < b.below) << "tree out of order";
    for (vlInt c = b.node; c != 0; c = fetchPointerofObject(0, c)) {
      ASSERT_EQ(size, static_cast<uvlInt>(bytesInObject(c)));
      enter(c);
    }
    pending.push_back({fetchPointerofObject(FreeChunkSmallerIndex, b.node), b.above, size});
    pending.push_back({fetchPointerofObject(FreeChunkLargerIndex, b.node), size, b.below});
  }
  ASSERT_EQ(model, listed);
}

uvlInt randomRequest(std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 9);
  int k = kind(random);
  // Few distinct tree sizes, so that tree nodes get lists of their own.
  if (k < 5) return 8 * std::uniform_int_distribution<uvlInt>(2, 31)(random);
  if (k < 8) return 8 * std::uniform_int_distribution<uvlInt>(32, 40)(random);
  return 8 * std::uniform_int_distribution<uvlInt>(41, 4000)(random);
}

TEST(FreeSpace, RandomisedRunAgreesWithAModelOfFreeIntervals) {
  TestHeapOptions options;
  options.oldSpaceBytes = 512 * 1024;
  TestHeap heap(options);
  std::mt19937 random(20240611);
  Intervals model;
  model[startOfObject(heap.firstFree)] = static_cast<uvlInt>(bytesInObject(heap.firstFree));
  std::vector<vlInt> live;  // objects made from free space, by the test
  checkAgainstModel(model);

  auto takeFromModel = [&](vlInt start, uvlInt bytes) {
    // The chunk answered must start a free interval that can give bytes
    // without leaving an 8-byte rest.
    auto it = model.find(start);
    ASSERT_NE(model.end(), it) << "answer is not the start of a free chunk";
    uvlInt size = it->second;
    ASSERT_TRUE(size == bytes || size >= bytes + 16);
    model.erase(it);
    if (size > bytes) model[start + static_cast<vlInt>(bytes)] = size - bytes;
  };

  for (int step = 0; step < 6000; step++) {
    // Alternate phases that mostly fill and mostly drain, so that free space
    // fragments into many chunks, equal tree sizes among them.
    bool filling = (step / 400) % 2 == 0;
    int op = std::uniform_int_distribution<int>(0, 99)(random);
    op = filling ? (op < 80 ? op * 50 / 80 : 50 + (op - 80) * 50 / 20) : (op < 20 ? op * 50 / 20 : 50 + (op - 20) * 50 / 80);
    if (op < 50) {
      uvlInt bytes = randomRequest(random);
      vlInt start = allocateOldSpaceChunkOfBytes(bytes);
      if (start == 0) {
        for (auto [s, size] : model) ASSERT_FALSE(size == bytes || size >= bytes + 16) << "a fitting chunk was missed";
      } else {
        takeFromModel(start, bytes);
        live.push_back(formatAsWordObject(start, bytes));
      }
    } else if (op < 80 && !live.empty()) {
      size_t index = std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
      vlInt obj = live[index];
      live[index] = live.back();
      live.pop_back();
      vlInt start = startOfObject(obj);
      uvlInt bytes = static_cast<uvlInt>(bytesInObject(obj));
      freeObject(obj);
      auto next = model.find(start + static_cast<vlInt>(bytes));
      if (next != model.end()) {
        bytes += next->second;
        model.erase(next);
      }
      model[start] = bytes;
    } else if (op < 88 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(random));
      auto [start, bytes] = *it;
      detachFreeObject(objectStartingAt(start));
      model.erase(it);
      live.push_back(formatAsWordObject(start, bytes));
    } else if (op < 94) {
      uvlInt largestInTree = 0;
      for (auto [s, size] : model)
        if (size >= 256) largestInTree = std::max(largestInTree, size);
      vlInt found = findLargestFreeChunk();
      ASSERT_EQ(largestInTree, found ? static_cast<uvlInt>(bytesInObject(found)) : 0u);
      vlInt chunk = allocateLargestFreeChunk();
      ASSERT_EQ(largestInTree, chunk ? static_cast<uvlInt>(bytesInObject(chunk)) : 0u);
      if (chunk != 0) {
        vlInt start = startOfObject(chunk);
        totalFreeOldSpace -= largestInTree;  // the caller settles the count
        takeFromModel(start, largestInTree);
        live.push_back(formatAsWordObject(start, largestInTree));
      }
    } else if (!live.empty()) {
      // Shorten a word object in place; its tail becomes a chunk of its own.
      vlInt obj = live[std::uniform_int_distribution<size_t>(0, live.size() - 1)(random)];
      vlInt slots = numSlotsOf(obj);
      vlInt to = std::uniform_int_distribution<vlInt>(0, slots)(random);
      vlInt freed = shortentoIndexableSize(obj, to);
      if (freed > 0) model[addressAfter(obj)] = static_cast<uvlInt>(freed);
      if (freed == ShortenRefused) {
        ASSERT_EQ(slots, numSlotsOf(obj));
      }
    }
    checkAgainstModel(model);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "at step " << step;
      return;
    }
  }
  EXPECT_TRUE(runLeakCheckerForFreeSpace(LeakCheckFreeSpace));
}

}  // namespace
