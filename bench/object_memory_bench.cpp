// Micro-benchmarks of the allocation fast paths: eden allocation (a bump and
// one threshold compare) and old-space allocation from an exact free list (a
// mask test and a list pop).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/os_memory.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/new_space.h"
#include "vm/exec/stack_pages.h"

namespace {

constexpr uvlInt HeapBytes = 64u << 20;
constexpr vlInt ListChunkBytes = 32;
constexpr vlInt ChunksPerRefill = 1 << 16;

vlInt freeListHeads[NumFreeLists];

// New space of 16 MB, then old space for the free-list chunks.
void setUpHeap() {
  static bool done = false;
  if (done) return;
  done = true;
  numStackPages = 0;
  edenBytes = 16 << 20;
  uvlInt size = 0;
  void* block = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(HeapBytes, reinterpret_cast<void*>(0x10000000), &size);
  if (block == nullptr) {
    fprintf(stderr, "no memory for the benchmark heap\n");
    exit(1);
  }
  vlInt base = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(block));
  setHeapBasememoryLimitendOfMemory(base, base + static_cast<vlInt>(size), base + static_cast<vlInt>(size) - 16);
  initializeNewSpaceVariables();
  freeLists = freeListHeads;
}

// Pushes ChunksPerRefill chunks of 32 bytes onto their list.
void refillList() {
  for (vlInt i = 0; i < ChunksPerRefill; i++) {
    freeChunkWithBytesat(ListChunkBytes, oldSpaceStart + i * ListChunkBytes);
    totalFreeOldSpace += ListChunkBytes;
  }
}

void BM_EdenAllocation(benchmark::State& state) {
  setUpHeap();
  const vlInt slots = static_cast<vlInt>(state.range(0));
  const vlInt bytes = objectBytesForSlots(slots);
  for (auto _ : state) {
    if (freeStart + bytes > scavengeThreshold) freeStart = eden.start;  // as a scavenge would
    benchmark::DoNotOptimize(allocateNewSpaceSlotsformatclassIndex(slots, ArrayFormat, 51));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EdenAllocation)->Arg(2)->Arg(6)->Arg(300);

void BM_ExactListAllocation(benchmark::State& state) {
  setUpHeap();
  vlInt left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      refillList();
      left = ChunksPerRefill;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(allocateOldSpaceChunkOfBytes(ListChunkBytes));
    left--;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExactListAllocation);

}  // namespace

BENCHMARK_MAIN();
