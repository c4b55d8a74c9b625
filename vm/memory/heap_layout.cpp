// Heap layout: new-space set-up, the segment table and its bridges, growth
// and release of old-space segments, and the address predicates.
#include "vm/memory/heap_layout.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/messages.h"
#include "platform/host/os_memory.h"
#include "vm/memory/free_space.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/new_space.h"
#include "vm/gc/scavenger.h"
#include "vm/exec/stack_pages.h"

extern "C" {

// Addresses are held in signed 32-bit words, so order tests cast them to unsigned: an address such
// as 0x80000000 would otherwise compare as negative and sort below all of new space.
vlInt memory;
vlInt newSpaceStart;
vlInt newSpaceLimit;
vlInt oldSpaceStart;
vlInt endOfMemory;
vlInt freeOldSpaceStart;
SpaceBounds pastSpace;
SpaceBounds futureSpace;
SpaceBounds eden;
vlInt freeStart;
vlInt pastSpaceStart;
vlInt futureSurvivorStart;
vlInt scavengeThreshold;
vlInt edenBytes;
vlInt needGCFlag;
vlInt checkAllocFiller;

// Sorted by start address. Entries from numSegments up to the capacity numSegInfos are zeroed.
// Both growth and release move entries, so a SegmentInfo pointer must not be kept across either.
SegmentInfo* segments;
vlInt numSegments;
vlInt numSegInfos;

// Set by the image loader (16 MB, 32 MB and just below one third).
uvlInt growHeadroom;
uvlInt shrinkThreshold;
uvlInt maxOldSpaceSize;
uvlInt lowSpaceThreshold;
float heapGrowthToSizeGCRatio;
uvlInt heapSizeAtPreviousGC;
vlInt statGrowMemory;
vlInt statShrinkMemory;

void noRoomInEdenForAllocateNewSpaceSlots(void) { vlError("no room in eden for allocateNewSpaceSlots:format:classIndex:"); }
void noRoomInEdenForSmallAllocation(void) { vlError("no room in eden for allocateSmallNewSpaceSlots:format:classIndex:"); }

}  // extern "C"

namespace {

// Every word of [start, limit) holds its own address, so that a write past
// freeStart can be noticed.
void fillWithOwnAddresses(vlInt start, vlInt limit) {
  for (vlInt a = start; static_cast<uvlInt>(a) < static_cast<uvlInt>(limit); a += 4) longAtput(a, a);
}

vlInt segmentEnd(const SegmentInfo& segment) { return segment.start + static_cast<vlInt>(segment.size); }
vlInt bridgeOf(const SegmentInfo& segment) { return segmentEnd(segment) - BridgeBytes; }

// The gap a segment's bridge spans to the next segment.
uvlInt bridgeSpan(const SegmentInfo& segment) {
  // The bridge may begin with an overflow word, so its object address is found first. A bridge
  // over a 0x1000-byte gap measures 0x1010 bytes and yields 0x1000; one without a gap is 16 bytes
  // and yields 0.
  vlInt bridge = objectStartingAt(bridgeOf(segment));
  return static_cast<uvlInt>(bytesInObject(bridge)) - BridgeBytes;
}

// The segment's only object is one free chunk reaching its bridge.
vlInt emptySegmentChunk(const SegmentInfo& segment) {
  vlInt first = objectStartingAt(segment.start);
  if (classIndexOf(first) != FreeChunkClassIndex || addressAfter(first) != bridgeOf(segment)) return 0;
  return first;
}

// Works in the wider type so that doubling does not wrap for requests near the top of the 32-bit
// range; 1,000,032 gives 1,048,576.
uvlLong smallestPowerOfTwoNotBelow(uvlLong n) {
  uvlLong p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Only the table changes here. The caller must then rewrite the bridge of the segment below, which
// still leads to the removed one.
void removeSegmentAt(vlInt index) {
  memmove(&segments[index], &segments[index + 1], sizeof(SegmentInfo) * static_cast<size_t>(numSegments - index - 1));
  numSegments--;
  memset(&segments[numSegments], 0, sizeof(SegmentInfo));
}

}  // namespace

extern "C" {

// Leaves scavengeThreshold alone; initializeNewSpaceVariables derives it from the eden bounds set
// here, so it has to run afterwards, before allocateSlotsformatclassIndex compares freeStart with
// it.
vlInt setHeapBasememoryLimitendOfMemory(vlInt heapBase, vlInt memoryLimit, vlInt endOfOldSpace) {
  const vlInt reserve = interpreterAllocationReserveBytes();
  // edenBytes covers both survivor spaces and eden, split about 1:1:5, and the mask keeps the
  // boundaries 8-byte aligned relative to heapBase. For 4,000,000 bytes each survivor space gets
  // 571,424 and eden the other 2,857,152, plus the reserve.
  const vlInt survivorBytes = (edenBytes / 7) & ~7;
  pastSpace = {heapBase, heapBase + survivorBytes};
  futureSpace = {heapBase + survivorBytes, heapBase + 2 * survivorBytes};
  eden = {heapBase + 2 * survivorBytes, heapBase + edenBytes + reserve};
  newSpaceStart = heapBase;
  newSpaceLimit = eden.limit;
  oldSpaceStart = newSpaceLimit;
  endOfMemory = memoryLimit;
  freeOldSpaceStart = endOfOldSpace;
  tenuringProportion = 0.9;
  freeStart = eden.start;
  pastSpaceStart = pastSpace.start;
  futureSurvivorStart = futureSpace.start;
  if (checkAllocFiller && memory != 0) fillWithOwnAddresses(eden.start, eden.limit);
  return heapBase;
}

void initializeNewSpaceVariables(void) {
  freeStart = eden.start;
  pastSpaceStart = pastSpace.start;
  // The threshold lies one 64th of eden plus the interpreter's reserve below the limit. With an
  // eden of 6,400,000 bytes and a reserve of 50,000, it is 150,000 bytes before the end.
  scavengeThreshold = eden.limit - (eden.limit - eden.start) / 64 - interpreterAllocationReserveBytes();
  // Past and future space may stand in either order, so the lower start is chosen.
  newSpaceStart = static_cast<uvlInt>(pastSpace.start) < static_cast<uvlInt>(futureSpace.start) ? pastSpace.start
                                                                                                : futureSpace.start;
  // Filling stops at the threshold because allocationFillerOverwritten tests no word at or beyond
  // it.
  if (checkAllocFiller && memory != 0) fillWithOwnAddresses(eden.start, scavengeThreshold);
}

void allocateOrExtendSegmentInfos(void) {
  if (segments == nullptr) {
    segments = static_cast<SegmentInfo*>(calloc(SegmentInfoIncrement, sizeof(SegmentInfo)));
    if (segments == nullptr) vlError("out of memory; cannot allocate more segments");
    numSegInfos = SegmentInfoIncrement;
    return;
  }
  size_t count = static_cast<size_t>(numSegInfos) + SegmentInfoIncrement;
  // The table may move, so callers must form entry addresses after this call.
  auto* grown = static_cast<SegmentInfo*>(realloc(segments, count * sizeof(SegmentInfo)));
  if (grown == nullptr) vlError("out of memory; cannot allocate more segments");
  memset(grown + numSegInfos, 0, SegmentInfoIncrement * sizeof(SegmentInfo));
  segments = grown;
  numSegInfos = static_cast<vlInt>(count);
}

void bridgeFromto(SegmentInfo* segment, SegmentInfo* nextSegment) {
  vlInt bridge = bridgeOf(*segment);
  // nextSegment must lie above segment, or the unsigned gap would come out huge. Adjacent segments
  // and the final bridge both have gap 0.
  uvlInt gap = nextSegment ? static_cast<uvlInt>(nextSegment->start - segmentEnd(*segment)) : 0;
  if (gap / 4 > 0) {
    // Overflow word, then a header with slot byte 255: the body of gap bytes
    // ends at the next segment's start.
    longAtput(bridge, static_cast<vlInt>(gap / 4));
    longAtput(bridge + 4, static_cast<vlInt>(OverflowWordHigh));
    longAtput(bridge + 8, static_cast<vlInt>(BridgeHeaderWord0));
    longAtput(bridge + 12, static_cast<vlInt>(BridgeOverflowHeaderWord1));
  } else {
    // The short form is a complete 16-byte object, so the walk from it arrives exactly at the
    // segment's end.
    longAtput(bridge, static_cast<vlInt>(BridgeHeaderWord0));
    longAtput(bridge + 4, static_cast<vlInt>(BridgeHeaderWord1));
    longAtput(bridge + 8, 0);
    longAtput(bridge + 12, 0);
  }
}

// Only the start is tested: an address in the gap after a segment answers that segment.
SegmentInfo* segmentContainingObj(vlInt address) {
  for (vlInt i = numSegments - 1; i >= 0; i--)
    if (static_cast<uvlInt>(segments[i].start) <= static_cast<uvlInt>(address)) return &segments[i];
  return nullptr;
}

uvlInt totalBytesInSegments(void) {
  uvlInt total = 0;
  for (vlInt i = 0; i < numSegments; i++) total += segments[i].size;
  return total;
}

uvlInt growOldSpaceByAtLeast(uvlInt minimumBytes) {
  statGrowMemory++;
  // The extra 32 bytes cover the 16-byte bridge and leave 16 to spare, so the resulting free chunk
  // can hold minimumBytes. A request for 1,000,000 bytes becomes 1,048,576, then growHeadroom if
  // that is larger.
  const uvlLong needed = static_cast<uvlLong>(minimumBytes) + 32;
  uvlLong size = smallestPowerOfTwoNotBelow(needed);
  // The headroom is compared as a signed number. A size of 2 GiB would read as
  // negative there and shrink to the headroom, answering less than was asked
  // for; it can never lie below the ceiling anyway (refused below).
  if (size < VlMemoryCeiling && static_cast<vlInt>(growHeadroom) > static_cast<vlInt>(size)) size = growHeadroom;
  if (maxOldSpaceSize != 0) {
    uvlInt total = totalBytesInSegments();
    // Tested before the subtraction, which would wrap if the segments already exceeded the cap.
    if (total >= maxOldSpaceSize) return 0;
    uvlInt room = maxOldSpaceSize - total;
    if (room < size) {
      // Under the cap the segment may be smaller than the headroom and no power of two, but never
      // smaller than needed.
      if (room < needed) return 0;
      size = room;
    }
  }
  // Tested after the cap, which may have brought an oversized power of two back below the ceiling.
  if (size >= VlMemoryCeiling) return 0;
  if (numSegments == 0) return 0;

  // Above the first segment whose bridge spans a gap that could take the new
  // segment, else above the last.
  vlInt below = numSegments - 1;
  // The last segment is left out since its bridge spans no gap; it remains the choice when no gap
  // is large enough.
  for (vlInt i = 0; i < numSegments - 1; i++) {
    if (bridgeSpan(segments[i]) >= size) {
      below = i;
      break;
    }
  }
  uvlInt obtained = 0;
  void* block = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(
      static_cast<uvlInt>(size), reinterpret_cast<void*>(static_cast<uvlIntptr_t>(segmentEnd(segments[below]))),
      &obtained);
  if (block == nullptr) return 0;
  const vlInt start = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(block));

  // Must precede the memmove, which writes one entry past the current last one. The insertion
  // index is found from the block's actual address, not from the segment it was requested above.
  if (numSegments == numSegInfos) allocateOrExtendSegmentInfos();
  vlInt index = numSegments;
  while (index > 0 && static_cast<uvlInt>(segments[index - 1].start) > static_cast<uvlInt>(start)) index--;
  memmove(&segments[index + 1], &segments[index], sizeof(SegmentInfo) * static_cast<size_t>(numSegments - index));
  segments[index] = SegmentInfo{start, obtained, 0, 0, 0, 0};
  numSegments++;

  // Blocks are only ever asked for above an existing segment, so one lies below.
  if (index > 0) bridgeFromto(&segments[index - 1], &segments[index]);
  bool last = index == numSegments - 1;
  bridgeFromto(&segments[index], last ? nullptr : &segments[index + 1]);
  // Only a new highest segment moves the end of old space; one placed in a gap is reached through
  // the rewritten bridge below it.
  if (last) endOfMemory = freeOldSpaceStart = bridgeOf(segments[index]);
  vlMakeMemoryNotExecutableFromTo(static_cast<uvlInt>(start), static_cast<uvlInt>(start) + obtained);
  freeChunkWithBytesat(obtained - BridgeBytes, start);
  totalFreeOldSpace += obtained - BridgeBytes;
  // Checked last, once the bridges, the free chunk and the free-space total agree.
  if (checkForLeaks & LeakCheckFreeSpace) runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
  return obtained;
}

void releaseEmptySegments(void) {
  // The second condition also keeps the subtraction below from wrapping.
  if (!(totalFreeOldSpace > shrinkThreshold && totalFreeOldSpace > growHeadroom)) return;
  statShrinkMemory++;
  uvlLong excess = totalFreeOldSpace - growHeadroom;
  for (;;) {
    // The empty segment nearest in size to the excess, not much larger.
    vlInt chosen = -1;
    uvlLong bestDifference = excess;
    for (vlInt i = 0; i < numSegments; i++) {
      if (emptySegmentChunk(segments[i]) == 0) continue;
      uvlLong size = segments[i].size;
      if (chosen < 0) {
        chosen = i;
        continue;
      }
      uvlLong difference = size > excess ? size - excess : excess - size;
      if (static_cast<double>(size) * 0.75 <= static_cast<double>(excess) && difference < bestDifference) {
        chosen = i;
        bestDifference = difference;
      }
    }
    // A segment larger than the remaining excess is kept, so the headroom is not given away. With
    // an excess of 20 MB, releasing 16 MB leaves 4 MB, and another 16 MB segment would end the
    // loop.
    if (chosen < 0 || excess < segments[chosen].size) return;

    // Copied by value, because removing the entry shifts its successors into its place.
    SegmentInfo segment = segments[chosen];
    // The chunk leaves the free-space structures before its memory goes back to the system;
    // otherwise they would still refer to released memory.
    detachFreeObject(emptySegmentChunk(segment));
    vlDeallocateMemorySegmentAtOfSize(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(segment.start)), segment.size);
    vlInt index = -1;
    for (vlInt i = 0; i < numSegments; i++)
      if (segments[i].start == segment.start) index = i;
    if (index < 0) vlError("segment not found");
    removeSegmentAt(index);
    // After the removal, index names the next higher segment, if there is one. The bridge below
    // must span the widened gap or become the final bridge, or a heap walk would step into
    // released memory.
    if (index > 0) bridgeFromto(&segments[index - 1], index < numSegments ? &segments[index] : nullptr);
    vlInt lastBridge = bridgeOf(segments[numSegments - 1]);
    if (static_cast<uvlInt>(lastBridge) <= static_cast<uvlInt>(endOfMemory)) {
      endOfMemory = lastBridge;
      // freeOldSpaceStart can differ from endOfMemory, so it is only lowered, never raised.
      if (static_cast<uvlInt>(freeOldSpaceStart) > static_cast<uvlInt>(endOfMemory)) freeOldSpaceStart = endOfMemory;
    }
    excess -= segment.size;
  }
}

// Old space is tested as a single range, so an aligned address in a gap between segments passes.
// Future space counts only during a scavenge, when it holds copied objects.
bool addressCouldBeObj(vlInt address) {
  if ((address & 7) != 0) return false;
  const uvlInt a = static_cast<uvlInt>(address);
  auto within = [a](vlInt start, vlInt limit) {
    return a >= static_cast<uvlInt>(start) && a < static_cast<uvlInt>(limit);
  };
  return within(oldSpaceStart, endOfMemory) || within(eden.start, freeStart) ||
         within(pastSpace.start, pastSpaceStart) || (scavengeInProgress && within(futureSpace.start, futureSurvivorStart));
}

// Unlike addressCouldBeObj, this needs no alignment, rejects gaps between segments and accepts the
// final bridge.
bool isInMemory(vlInt address) {
  const uvlInt a = static_cast<uvlInt>(address);
  auto within = [a](vlInt start, vlInt limit) {
    return a >= static_cast<uvlInt>(start) && a < static_cast<uvlInt>(limit);
  };
  if (within(newSpaceStart, newSpaceLimit))
    return within(eden.start, freeStart) || within(pastSpace.start, pastSpaceStart) ||
           (scavengeInProgress && within(futureSpace.start, futureSurvivorStart));
  for (vlInt i = 0; i < numSegments; i++) {
    // The table is sorted, so once a segment starts above the address no later one can contain it.
    if (static_cast<uvlInt>(segments[i].start) > a) return false;
    if (within(segments[i].start, segmentEnd(segments[i]))) return true;
  }
  return false;
}

}  // extern "C"
