// Fuzz target for image-segment loading: each input picks one of the
// out-pointer arrays made at start and new or old space (first byte) and is
// the body of the segment word array (the rest, as little-endian words). A malformed segment
// must fail with its word array unchanged; one that loads must leave a heap
// that passes every heap check, before and after a scavenge and a full
// collection. AddressSanitizer turns any access outside the heap into a
// report.
//
// With ZERVAW_SEGMENT_SEED_DIR set, start-up stores a few object graphs with
// the real store primitive and writes them there as seeds, each with the
// index of its out-pointer array in front.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "vm/debug/leak_checks.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/scavenger.h"
#include "vm/image/image_segments.h"
#include "vm/memory/class_table.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

GCTestHeap* heap;
constexpr int OutPointersRoot = 0, WordArrayRoot = 1, LoadedRoot = 2, KeptRoot = 3;
std::vector<std::vector<uint8_t>> seeds;
unsigned long runs;

[[noreturn]] void fault(const char* what) {
  fflush(stdout);
  fprintf(stderr, "segment_fuzz: %s\n", what);
  abort();
}

bool heapIsSound() {
  vlInt saved = checkForLeaks;
  checkForLeaks = 0x3F;
  bool ok = runLeakCheckerFor(LeakCheckFullGC | LeakCheckNewSpaceGC | LeakCheckBecome) != 0;
  ok = runLeakCheckerForFreeSpace(LeakCheckFreeSpace) && ok;
  ok = validFreeTree() && ok;
  checkForLeaks = saved;
  std::string remembered = rememberedSetFault();
  if (!remembered.empty()) fprintf(stderr, "segment_fuzz: %s\n", remembered.c_str());
  return ok && remembered.empty();
}

vlInt storeSeed(vlInt roots, vlInt outs) {
  vlInt words = newPointers(WordArrayIndex, 2048);
  vlInt outArray = newArrayOf(outs);
  heap->roots[WordArrayRoot] = words;
  heap->roots[LoadedRoot] = outArray;
  heap->roots[KeptRoot] = roots;
  if (storeImageSegmentIntooutPointersroots(words, outArray, roots) != 0) fault("a seed could not be stored");
  std::vector<uint8_t> seed{static_cast<uint8_t>(seeds.size())};
  for (vlInt i = 0, n = numSlotsOf(words); i < n; i++) {
    uvlInt w = static_cast<uvlInt>(fetchLong32ofObject(i, words));
    for (int b = 0; b < 4; b++) seed.push_back(static_cast<uint8_t>(w >> (8 * b)));
  }
  seeds.push_back(seed);
  return outArray;
}

vlInt rootsOf(std::initializer_list<vlInt> objects) {
  vlInt roots = newArrayOf(static_cast<vlInt>(objects.size()));
  vlInt i = 0;
  for (vlInt obj : objects) store(roots, i++, obj);
  return roots;
}

// The graphs: shared objects, an outside object and a pinned one; a class
// with its instances; a wide array in the overflow form; a context.
void storeSeeds() {
  vlInt all = newArrayOf(4, true);
  heap->roots[OutPointersRoot] = all;
  vlInt outside = newPointers(PlainObjectIndex, PlainObjectFields, true);
  store(specialObjectsOop, 30, outside);

  vlInt shared = newBytes(5);
  vlInt a = newPointers(PlainObjectIndex, PlainObjectFields), b = newPointers(PlainObjectIndex, PlainObjectFields);
  store(a, 0, shared);
  store(a, 1, outside);
  store(a, 2, pinObject(newArrayOf(1)));
  store(b, 0, shared);
  store(all, 0, storeSeed(rootsOf({a, b}), 32));

  vlInt cls = newPointers(MetaclassIndex, 3, true);
  store(cls, ClassFormatIndex, integerObjectOf((NonIndexablePointerFormat << 16) | 2));
  setRawHashBitsOfto(cls, 0);
  classTableIndex = ClassTablePageSize + 1;
  if (enterIntoClassTable(cls) != 0) fault("no class index for the seed class");
  vlInt x = newPointers(rawHashBitsOf(cls), 2), y = newPointers(rawHashBitsOf(cls), 2);
  store(x, 0, y);
  store(y, 1, integerObjectOf(42));
  store(all, 1, storeSeed(rootsOf({x}), 32));

  vlInt wide = newArrayOf(300);
  for (vlInt i = 0; i < 300; i += 7) store(wide, i, newArrayOf(1));
  store(wide, 299, outside);
  store(all, 2, storeSeed(rootsOf({wide}), 32));

  vlInt context = newContext(3);
  store(context, CtxtTempFrameStart, outside);
  store(all, 3, storeSeed(rootsOf({context}), 32));
  heap->roots[WordArrayRoot] = heap->roots[LoadedRoot] = heap->roots[KeptRoot] = nilObj;
}

// Each seed twice: loaded from new space and from old space.
void writeSeeds(const char* dir) {
  for (size_t i = 0; i < seeds.size(); i++) {
    for (uint8_t space : {0, 0x80}) {
      std::vector<uint8_t> seed = seeds[i];
      seed[0] |= space;
      std::string path = std::string(dir) + "/segment-seed-" + std::to_string(i) + (space ? "-old" : "-young");
      FILE* f = fopen(path.c_str(), "wb");
      if (!f || fwrite(seed.data(), 1, seed.size(), f) != seed.size() || fclose(f) != 0) fault("cannot write a seed");
    }
  }
}

}  // namespace

extern "C" {

int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  GCTestHeapOptions options;
  options.oldSpaceBytes = 16 * 1024 * 1024;
  heap = new GCTestHeap(options);
  const char* name = "doesNotUnderstand:";
  vlInt selector = newBytes(18, true);
  for (int i = 0; i < 18; i++) storeByteofObjectwithValue(i, selector, name[i]);
  store(specialObjectsOop, SelectorDoesNotUnderstand, selector);
  storeSeeds();
  fullGC();
  if (!heapIsSound()) fault("the heap is unsound after storing the seeds");
  if (const char* dir = getenv("ZERVAW_SEGMENT_SEED_DIR")) writeSeeds(dir);
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  runs++;
  vlInt all = heap->roots[OutPointersRoot];
  vlInt outs = fetchPointerofObject((data[0] & 0x7F) % numSlotsOf(all), all);
  const size_t words = (size - 1) / 4;
  if (words > 65536) return 0;
  // Bit 7 of the first byte puts the word array in old space.
  vlInt wordArray = newPointers(WordArrayIndex, static_cast<vlInt>(words), (data[0] & 0x80) != 0);
  std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(wordArray))), data + 1, 4 * words);
  heap->roots[WordArrayRoot] = wordArray;

  vlInt loaded = 0;
  const vlInt code = loadImageSegmentFromoutPointers(wordArray, outs, &loaded);
  if (code != 0) {
    if (code != 3 && code != 4 && code != 6 && code != 9 && code != 15) fault("a failure code the load never answers");
    if (std::memcmp(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(wordArray))), data + 1, 4 * words) != 0)
      fault("a failed load changed the word array");
    if ((runs & 255) == 0 && !heapIsSound()) fault("the heap is unsound after a failed load");
  } else {
    heap->roots[LoadedRoot] = loaded;
    if (!heapIsSound()) fault("the heap is unsound after a load");
    scavengingGCTenuringIf(TenureByAge);
    fullGC();
    if (!heapIsSound()) fault("the heap is unsound after collecting the loaded objects");
  }
  heap->roots[WordArrayRoot] = heap->roots[LoadedRoot] = nilObj;
  if (static_cast<uvlInt>(freeStart) > static_cast<uvlInt>(eden.start + (scavengeThreshold - eden.start) / 2))
    scavengingGCTenuringIf(TenureByAge);
  if ((runs & 4095) == 0) fullGC();
  return 0;
}

}  // extern "C"
