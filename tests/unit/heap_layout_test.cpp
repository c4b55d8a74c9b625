// Heap layout: the division of new space, growth by new segments placed in a
// gap and above the last one with their bridges, release of empty segments,
// and the address predicates.
#include "vm/memory/heap_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mman.h>

#include "platform/host/os_memory.h"
#include "tests/unit/test_heap.h"
#include "vm/memory/free_space.h"
#include "vm/gc/scavenger.h"

namespace {

constexpr uvlInt MiB = 1u << 20;

vlInt segmentEnd(vlInt i) { return segments[i].start + static_cast<vlInt>(segments[i].size); }

// The four words of segment i's bridge.
std::vector<uvlInt> bridgeWords(vlInt i) {
  vlInt bridge = segmentEnd(i) - 16;
  return {static_cast<uvlInt>(longAt(bridge)), static_cast<uvlInt>(longAt(bridge + 4)),
          static_cast<uvlInt>(longAt(bridge + 8)), static_cast<uvlInt>(longAt(bridge + 12))};
}

std::vector<uvlInt> bridgeSpanning(uvlInt gap) { return {gap / 4, 0xFF000000u, 0x4A000003u, 0xFF800000u}; }
const std::vector<uvlInt> FinalBridge = {0x4A000003u, 0x00800000u, 0, 0};

// Old space walks from nilObj through every segment to endOfMemory, and its
// free chunks are what totalFreeOldSpace counts.
void checkOldSpace() {
  uvlInt free = 0;
  for (vlInt obj : walkOldSpace())
    if (classIndexOf(obj) == FreeChunkClassIndex) free += static_cast<uvlInt>(bytesInObject(obj));
  EXPECT_EQ(free, totalFreeOldSpace);
  EXPECT_EQ(segmentEnd(numSegments - 1) - 16, endOfMemory);
  EXPECT_EQ(endOfMemory, freeOldSpaceStart);
  for (vlInt i = 0; i + 1 < numSegments; i++) EXPECT_LT(segments[i].start, segments[i + 1].start);
}

TEST(HeapLayout, NewSpaceIsDividedBySevenths) {
  TestHeapOptions options;
  options.edenBytes = 4 * 1024 * 1024;
  options.numStackPages = 50;  // a reserve of 50 x 16120 bytes
  TestHeap heap(options);
  const vlInt b = heap.block;
  EXPECT_EQ(b, pastSpace.start);
  EXPECT_EQ(b + 599184, pastSpace.limit);
  EXPECT_EQ(b + 599184, futureSpace.start);
  EXPECT_EQ(b + 1198368, futureSpace.limit);
  EXPECT_EQ(b + 1198368, eden.start);
  EXPECT_EQ(b + 5000304, eden.limit);
  EXPECT_EQ(b + 5000304, newSpaceLimit);
  EXPECT_EQ(newSpaceLimit, oldSpaceStart);
  EXPECT_EQ(b, newSpaceStart);
  EXPECT_EQ(b + 4134899, scavengeThreshold);
  EXPECT_EQ(eden.start, freeStart);
  EXPECT_EQ(pastSpace.start, pastSpaceStart);
  EXPECT_EQ(futureSpace.start, futureSurvivorStart);
  EXPECT_EQ(0.9, tenuringProportion);
  // Survivor spaces exchanged: new space still starts at the lower one.
  std::swap(pastSpace, futureSpace);
  initializeNewSpaceVariables();
  EXPECT_EQ(b, newSpaceStart);
  EXPECT_EQ(b + 599184, pastSpaceStart);
}

TEST(HeapLayout, AllocationFillerMarksFreeEden) {
  checkAllocFiller = 1;
  TestHeap heap;
  checkAllocFiller = 0;
  const vlInt lastBelowThreshold = (scavengeThreshold - 1) & ~3;  // the threshold need not be aligned
  for (vlInt a : {eden.start, eden.start + 4, lastBelowThreshold, eden.limit - 4}) EXPECT_EQ(a, longAt(a));
  longAtput(eden.limit - 4, 0);
  checkAllocFiller = 1;
  initializeNewSpaceVariables();  // refills up to the threshold only
  checkAllocFiller = 0;
  EXPECT_EQ(lastBelowThreshold, longAt(lastBelowThreshold));
  EXPECT_EQ(0, longAt(eden.limit - 4));
}

TEST(HeapLayout, GrowthSizes) {
  struct Row {
    uvlInt request, grown;
  };
  for (Row row : {Row{1, 16 * MiB}, Row{20 * MiB, 32 * MiB}, Row{16 * MiB - 32, 16 * MiB}, Row{16 * MiB, 32 * MiB}}) {
    SCOPED_TRACE(row.request);
    TestHeap heap;
    uvlInt freeBefore = totalFreeOldSpace;
    EXPECT_EQ(row.grown, growOldSpaceByAtLeast(row.request));
    EXPECT_EQ(2, numSegments);
    EXPECT_EQ(1, statGrowMemory);
    EXPECT_EQ(freeBefore + row.grown - 16, totalFreeOldSpace);
    // The new segment is one free chunk, reachable from the tree, and the
    // request fits in it.
    EXPECT_EQ(objectStartingAt(segments[1].start), findLargestFreeChunk());
    EXPECT_EQ(row.grown - 16, static_cast<uvlInt>(bytesInObject(findLargestFreeChunk())));
    checkOldSpace();
    EXPECT_NE(0, allocateOldSpaceChunkOfBytes(std::max<uvlInt>(16, (row.request + 7) & ~7u)));
  }
}

TEST(HeapLayout, GrowthRespectsTheCap) {
  TestHeap heap;
  maxOldSpaceSize = totalBytesInSegments() + 10 * MiB;
  EXPECT_EQ(0u, growOldSpaceByAtLeast(11 * MiB));
  EXPECT_EQ(1, numSegments);
  EXPECT_EQ(10 * MiB, growOldSpaceByAtLeast(1 * MiB));
  EXPECT_EQ(0u, growOldSpaceByAtLeast(1));  // at the cap
  EXPECT_EQ(2, numSegments);
  checkOldSpace();
}

TEST(HeapLayout, GrowthFailsCleanlyWithoutMemory) {
  TestHeap heap;
  uvlInt free = totalFreeOldSpace;
  vlInt end = endOfMemory;
  // Cannot be placed below 2 GiB (and must not shrink to the headroom).
  EXPECT_EQ(0u, growOldSpaceByAtLeast(0x7FF00000u));
  EXPECT_EQ(0u, growOldSpaceByAtLeast(0xFFFFFFF0u));
  EXPECT_EQ(1, numSegments);
  EXPECT_EQ(free, totalFreeOldSpace);
  EXPECT_EQ(end, endOfMemory);
}

// Occupies [address, address + bytes) so that no segment can go there.
struct Placeholder {
  void* at;
  size_t bytes;
  Placeholder(vlInt address, uvlInt size)
      : at(mmap(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(address)), size, PROT_NONE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)),
        bytes(size) {}
  void release() {
    if (at != MAP_FAILED) munmap(at, bytes);
    at = MAP_FAILED;
  }
  ~Placeholder() { release(); }
};

TEST(HeapLayout, SegmentsInAGapAndAboveTheLastAreBridged) {
  TestHeap heap;
  const vlInt firstEnd = segmentEnd(0);
  // Keep 40 MiB above the first segment taken, so that the first growth
  // lands above it and leaves a gap.
  Placeholder hole(firstEnd, 40 * MiB);
  ASSERT_NE(MAP_FAILED, hole.at) << "the range above the test heap is in use";
  ASSERT_EQ(16 * MiB, growOldSpaceByAtLeast(1));
  ASSERT_EQ(2, numSegments);
  EXPECT_GE(segments[1].start, firstEnd + static_cast<vlInt>(40 * MiB));
  uvlInt gap = static_cast<uvlInt>(segments[1].start - firstEnd);
  EXPECT_EQ(bridgeSpanning(gap), bridgeWords(0));
  EXPECT_EQ(FinalBridge, bridgeWords(1));
  checkOldSpace();

  // Now the gap is free: the next segment goes into it, below the last one,
  // and is entered in address order.
  hole.release();
  vlInt last = segments[1].start;
  ASSERT_EQ(16 * MiB, growOldSpaceByAtLeast(1));
  ASSERT_EQ(3, numSegments);
  EXPECT_EQ(firstEnd, segments[1].start);  // the first free address above the first segment
  EXPECT_EQ(last, segments[2].start);
  EXPECT_EQ(FinalBridge, bridgeWords(0));  // adjacent: a 16-byte bridge
  EXPECT_EQ(bridgeSpanning(static_cast<uvlInt>(last - segmentEnd(1))), bridgeWords(1));
  EXPECT_EQ(FinalBridge, bridgeWords(2));
  EXPECT_EQ(segmentEnd(2) - 16, endOfMemory);
  checkOldSpace();

  // Objects can be placed in every segment, and the walk still holds.
  for (uvlInt bytes : {12 * MiB, 12 * MiB, MiB / 2}) EXPECT_NE(0, allocateOldWordObject(bytes));
  checkOldSpace();
}

TEST(HeapLayout, SegmentTableGrowsBySixteenZeroedEntries) {
  TestHeap heap;
  EXPECT_EQ(16, numSegInfos);
  segments[15].size = 77;
  allocateOrExtendSegmentInfos();
  EXPECT_EQ(32, numSegInfos);
  EXPECT_EQ(77u, segments[15].size);
  for (vlInt i = 16; i < 32; i++) EXPECT_EQ(0u, segments[i].size + static_cast<uvlInt>(segments[i].start));
  EXPECT_EQ(oldSpaceStart, segments[0].start);
}

TEST(HeapLayout, EmptySegmentsAreReleasedOnlyAboveTheThreshold) {
  {
    // About 17 MB free, below the 32 MB threshold: nothing happens.
    TestHeap heap;
    growOldSpaceByAtLeast(1);
    releaseEmptySegments();
    EXPECT_EQ(0, statShrinkMemory);
    EXPECT_EQ(2, numSegments);
  }
  {
    // About 49 MB free, 16 MB headroom: the empty 16 MB segment goes, the
    // 32 MB one that holds an object stays.
    TestHeap heap;
    ASSERT_EQ(16 * MiB, growOldSpaceByAtLeast(1));
    ASSERT_EQ(32 * MiB, growOldSpaceByAtLeast(20 * MiB));
    vlInt big = segments[1].size == 32 * MiB ? 1 : 2;
    vlInt small = 3 - big;
    vlInt bigStart = segments[big].start;
    // Take the 32 MB segment's chunk and leave an object at its front.
    vlInt chunk = objectStartingAt(segments[big].start);
    uvlInt chunkBytes = static_cast<uvlInt>(bytesInObject(chunk));
    detachFreeObject(chunk);
    formatAsWordObject(segments[big].start, 64);
    freeChunkWithBytesat(chunkBytes - 64, segments[big].start + 64);
    totalFreeOldSpace += chunkBytes - 64;
    vlInt smallStart = segments[small].start;
    uvlInt free = totalFreeOldSpace;

    releaseEmptySegments();
    EXPECT_EQ(1, statShrinkMemory);
    ASSERT_EQ(2, numSegments);
    EXPECT_EQ(bigStart, segments[1].start);
    EXPECT_EQ(free - (16 * MiB - 16), totalFreeOldSpace);
    for (vlInt i = 0; i < numSegments; i++) EXPECT_NE(smallStart, segments[i].start);
    EXPECT_EQ(FinalBridge, bridgeWords(1));
    if (bigStart != segmentEnd(0)) {
      EXPECT_EQ(bridgeSpanning(static_cast<uvlInt>(bigStart - segmentEnd(0))), bridgeWords(0));
    }
    checkOldSpace();
  }
  {
    // Releasing the last segment lowers endOfMemory to the one below.
    TestHeap heap;
    ASSERT_EQ(64 * MiB, growOldSpaceByAtLeast(40 * MiB));
    growHeadroom = 0;  // so that the whole excess may go
    releaseEmptySegments();
    EXPECT_EQ(1, numSegments);
    EXPECT_EQ(FinalBridge, bridgeWords(0));
    EXPECT_EQ(segmentEnd(0) - 16, endOfMemory);
    checkOldSpace();
  }
}

TEST(HeapLayout, Predicates) {
  TestHeap heap;
  Placeholder hole(segmentEnd(0), 40 * MiB);
  ASSERT_NE(MAP_FAILED, hole.at);
  ASSERT_NE(0u, growOldSpaceByAtLeast(1));
  vlInt young = eden.start;
  freeStart = eden.start + 64;
  const vlInt gapAddress = segmentEnd(0) + 8;
  const vlInt secondSegment = segments[1].start + 64;
  struct Row {
    const char* what;
    vlInt address;
    bool couldBeObj, inMemory, isYoungObj, reallyYoung, old, inOldSpace;
  };
  const Row rows[] = {
      {"nil", nilObj, true, true, false, false, true, true},
      {"used eden", young, true, true, true, true, false, false},
      {"eden past freeStart", eden.start + 64, false, false, true, true, false, false},
      {"misaligned", nilObj + 4, false, true, false, false, true, true},
      {"between segments", gapAddress, true, false, false, false, true, true},
      {"second segment", secondSegment, true, true, false, false, true, true},
      {"endOfMemory", endOfMemory, false, true, false, false, true, false},
      {"below the heap", 0x1000, false, false, true, false, false, false},
      {"future space", futureSpace.start, false, false, true, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.couldBeObj, addressCouldBeObj(row.address));
    EXPECT_EQ(row.inMemory, isInMemory(row.address));
    EXPECT_EQ(row.isYoungObj, isYoungObject(row.address));
    EXPECT_EQ(row.reallyYoung, isReallyYoungObject(row.address));
    EXPECT_EQ(row.old, isOldObject(row.address));
    EXPECT_EQ(row.inOldSpace, isInOldSpace(row.address));
  }
  // During a scavenge the used part of future space counts too.
  futureSurvivorStart = futureSpace.start + 32;
  scavengeInProgress = 1;
  EXPECT_TRUE(addressCouldBeObj(futureSpace.start));
  EXPECT_TRUE(isInMemory(futureSpace.start + 8));
  scavengeInProgress = 0;
  futureSurvivorStart = futureSpace.start;

  EXPECT_TRUE(isYoung(young));
  EXPECT_FALSE(isYoung(integerObjectOf(3)));
  EXPECT_FALSE(isReallyYoung(characterObjectOf(3)));
  EXPECT_TRUE(addressCouldBeOop(integerObjectOf(-1)));
  EXPECT_FALSE(addressCouldBeOop(gapAddress + 4));

  EXPECT_EQ(nullptr, segmentContainingObj(eden.start));
  EXPECT_EQ(&segments[0], segmentContainingObj(nilObj));
  EXPECT_EQ(&segments[0], segmentContainingObj(gapAddress));  // the last one starting below
  EXPECT_EQ(&segments[1], segmentContainingObj(secondSegment));
  EXPECT_EQ(segments[0].size + segments[1].size, totalBytesInSegments());
}

}  // namespace
