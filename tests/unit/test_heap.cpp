// The object-memory tests' heap: built from scratch in a fresh block.
#include "tests/unit/test_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/os_memory.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

namespace {

constexpr vlInt TestClassIndex = 40;
constexpr vlInt HiddenRootsClassIndex = 19;

// The next unused old-space address while the constructor lays down the fixed objects. What lies
// beyond it at the end becomes the free chunk.
vlInt bump = 0;

// Writes the header at bump and moves bump past the object, leaving the slots for the caller to
// fill. A large object first gets an 8-byte word with its real slot count. With 1024 slots, that
// word goes at bump, the header at bump + 8 says 255, and the answer is the header's address.
vlInt place(vlInt slots, vlInt format, vlInt classIndex) {
  vlInt obj = bump;
  if (slots >= OverflowSlotsMarker) {
    long64Atput(obj, (static_cast<uvlLong>(OverflowWordHigh) << 32) | static_cast<uvlInt>(slots));
    obj += 8;
  }
  long64Atput(obj, headerForSlotsformatclassIndex(slots < 255 ? slots : 255, format, classIndex));
  bump = addressAfter(obj);
  return obj;
}

// The stores are unchecked because the remembered set does not exist yet while the fixed objects
// are being filled.
void fillSlots(vlInt obj, vlInt value) {
  for (vlInt i = 0, n = numSlotsOf(obj); i < n; i++) storePointerUncheckedofObjectwithValue(i, obj, value);
}

}  // namespace

TestHeap::TestHeap(const TestHeapOptions& options) {
  numStackPages = options.numStackPages;
  edenBytes = options.edenBytes;
  const uvlInt newSpaceBytes = static_cast<uvlInt>(edenBytes + interpreterAllocationReserveBytes());
  void* memoryBlock = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(
      newSpaceBytes + options.oldSpaceBytes, reinterpret_cast<void*>(0x10000000), &blockBytes);
  if (memoryBlock == nullptr) {
    ADD_FAILURE() << "no memory for the test heap";
    return;
  }
  block = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(memoryBlock));
  memory = block;
  // Uses the size the allocation reported in blockBytes, not the size requested, so the segment
  // reaches the real end of the block.
  const vlInt limit = block + static_cast<vlInt>(blockBytes);
  setHeapBasememoryLimitendOfMemory(block, limit, limit - BridgeBytes);

  bump = oldSpaceStart;
  // nilObj must be placed first, at oldSpaceStart, because walkOldSpace begins its walk there.
  nilObj = place(0, EmptyFormat, TestClassIndex);
  falseObj = place(0, EmptyFormat, TestClassIndex + 1);
  trueObj = place(0, EmptyFormat, TestClassIndex + 2);
  freeListsObj = place(NumFreeLists, FirstLongFormat, WordObjectClassIndex);
  fillSlots(freeListsObj, 0);
  hiddenRootsObj = place(HiddenRootsSlots, ArrayFormat, HiddenRootsClassIndex);
  fillSlots(hiddenRootsObj, nilObj);
  classTableFirstPage = place(ClassTablePageSize, ArrayFormat, ClassTablePageClassIndex);
  fillSlots(classTableFirstPage, nilObj);
  storePointerUncheckedofObjectwithValue(0, hiddenRootsObj, classTableFirstPage);
  numClassTablePages = 1;
  classTableIndex = 64;
  vlInt set = place(options.rememberedSetSlots, FirstLongFormat, WordObjectClassIndex);
  fillSlots(set, 0);
  // rememberedSet below is a raw pointer to this object's first field, so the object must not
  // move. Pinning keeps it in place.
  setIsPinnedOfto(set, true);
  storePointerUncheckedofObjectwithValue(RememberedSetRootIndex, hiddenRootsObj, set);
  rememberedSet = reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(firstFixedField(set)));
  rememberedSetSize = 0;
  rememberedSetLimit = options.rememberedSetSlots;
  // With the default 64 slots the red zone starts at 48 entries.
  rememberedSetRedZone = rememberedSetLimit * 3 / 4;
  specialObjectsOop = nilObj;

  allocateOrExtendSegmentInfos();
  numSegments = 1;
  segments[0] = SegmentInfo{oldSpaceStart, static_cast<uvlInt>(limit - oldSpaceStart), 0, 1, 0, 0};
  bridgeFromto(&segments[0], nullptr);
  endOfMemory = freeOldSpaceStart = limit - BridgeBytes;

  freeLists = reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(firstFixedField(freeListsObj)));
  freeListsMask = 0;
  totalFreeOldSpace = 0;
  // All the space between the last fixed object and the bridge becomes one chunk, so a walk finds
  // no gap. The free lists are already zeroed and reachable through freeLists when the chunk is
  // freed.
  uvlInt rest = static_cast<uvlInt>(endOfMemory - bump);
  firstFree = freeChunkWithBytesat(rest, bump);
  totalFreeOldSpace = rest;
  initializeNewSpaceVariables();

  growHeadroom = 0x1000000;
  shrinkThreshold = 0x2000000;
  maxOldSpaceSize = 0;
  statGrowMemory = statShrinkMemory = 0;
  needGCFlag = 0;
  checkForLeaks = 0;
}

TestHeap::~TestHeap() {
  // Stops at segment 1, because segment 0 lies inside block and is released with it below. The
  // sizes are read from segments, so that table is freed only afterwards.
  for (vlInt i = numSegments - 1; i >= 1; i--)
    vlDeallocateMemorySegmentAtOfSize(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(segments[i].start)),
                                      segments[i].size);
  if (block != 0) vlDeallocateMemorySegmentAtOfSize(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(block)), blockBytes);
  free(segments);
  segments = nullptr;
  numSegments = numSegInfos = 0;
  memory = 0;
  freeLists = nullptr;
  rememberedSet = nullptr;
  checkForLeaks = 0;
  needGCFlag = 0;
}

vlInt formatAsWordObject(vlInt start, uvlInt bytes) {
  // A plain header takes 8 bytes and holds at most 254 slots, which makes 1024 bytes. At 1032
  // bytes it would need 256 slots, so the overflow form is used: 16 bytes of headers and (1032 -
  // 16) / 4 = 254 slots.
  if (bytes >= 1032) {
    long64Atput(start, (static_cast<uvlLong>(OverflowWordHigh) << 32) | ((bytes - 16) / 4));
    long64Atput(start + 8, headerForSlotsformatclassIndex(255, FirstLongFormat, WordObjectClassIndex));
    return start + 8;
  }
  long64Atput(start, headerForSlotsformatclassIndex(static_cast<vlInt>((bytes - 8) / 4), FirstLongFormat,
                                                    WordObjectClassIndex));
  return start;
}

vlInt allocateOldWordObject(uvlInt bytes) {
  vlInt start = allocateOldSpaceChunkOfBytes(bytes);
  return start == 0 ? 0 : formatAsWordObject(start, bytes);
}

std::vector<vlInt> walkOldSpace() {
  std::vector<vlInt> objects;
  vlInt obj = nilObj;
  // Compared as unsigned, because an address from 0x80000000 up is negative as a vlInt.
  while (static_cast<uvlInt>(obj) < static_cast<uvlInt>(endOfMemory)) {
    objects.push_back(obj);
    vlInt after = addressAfter(obj);
    // Checked before stepping on, so an object with a damaged size ends the walk with a failure
    // and the objects found so far.
    if (static_cast<uvlInt>(after) > static_cast<uvlInt>(endOfMemory)) {
      ADD_FAILURE() << "object " << std::hex << obj << " reaches past endOfMemory " << endOfMemory;
      return objects;
    }
    obj = objectAfterlimit(obj, endOfMemory);
  }
  EXPECT_EQ(endOfMemory, obj) << "the walk must end exactly at endOfMemory";
  return objects;
}
