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
// index of its out-pointer array in front. Among them, one segment for each
// check of an object's shape against its class, with one header rewritten so
// that the object no longer fits: start-up makes sure that each one is
// refused and that the segment as stored loads.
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
#include "vm/prims/primitive_table.h"
#include "vm/process/scheduler.h"

namespace {

GCTestHeap* heap;
constexpr int OutPointersRoot = 0, WordArrayRoot = 1, LoadedRoot = 2, KeptRoot = 3;
constexpr vlInt MaxSeeds = 64;
std::vector<std::vector<uint8_t>> seeds;
vlInt numOutArrays;
unsigned long runs;

// Classes of the VM's own layouts, with format words that allow any number
// of slots (no fixed fields), so that only the load's knowledge of those
// layouts can refuse a short instance; and a class of compiled methods.
constexpr vlInt PointIndex = 56, SemaphoreIndex = 57, LinkedListIndex = 58, AssociationIndex = 59,
                SchedulerIndex = 60, ProcessIndex = 61, CompiledMethodIndex = 62;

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

// Stores roots as a segment and adds it to the seeds; its out-pointer array
// joins those the inputs choose from.
void storeSeed(vlInt roots, vlInt outs) {
  vlInt words = newPointers(WordArrayIndex, 2048);
  vlInt outArray = newArrayOf(outs);
  heap->roots[WordArrayRoot] = words;
  heap->roots[LoadedRoot] = outArray;
  heap->roots[KeptRoot] = roots;
  if (storeImageSegmentIntooutPointersroots(words, outArray, roots) != 0) fault("a seed could not be stored");
  if (numOutArrays >= MaxSeeds) fault("too many seeds");
  store(heap->roots[OutPointersRoot], numOutArrays, outArray);
  std::vector<uint8_t> seed{static_cast<uint8_t>(numOutArrays++)};
  for (vlInt i = 0, n = numSlotsOf(words); i < n; i++) {
    uvlInt w = static_cast<uvlInt>(fetchLong32ofObject(i, words));
    for (int b = 0; b < 4; b++) seed.push_back(static_cast<uint8_t>(w >> (8 * b)));
  }
  seeds.push_back(seed);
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
  vlInt outside = newPointers(PlainObjectIndex, PlainObjectFields, true);
  store(specialObjectsOop, 30, outside);

  vlInt shared = newBytes(5);
  vlInt a = newPointers(PlainObjectIndex, PlainObjectFields), b = newPointers(PlainObjectIndex, PlainObjectFields);
  store(a, 0, shared);
  store(a, 1, outside);
  store(a, 2, pinObject(newArrayOf(1)));
  store(b, 0, shared);
  storeSeed(rootsOf({a, b}), 32);

  vlInt cls = newPointers(MetaclassIndex, 3, true);
  store(cls, ClassFormatIndex, integerObjectOf((NonIndexablePointerFormat << 16) | 2));
  setRawHashBitsOfto(cls, 0);
  classTableIndex = ClassTablePageSize + 1;
  if (enterIntoClassTable(cls) != 0) fault("no class index for the seed class");
  vlInt x = newPointers(rawHashBitsOf(cls), 2), y = newPointers(rawHashBitsOf(cls), 2);
  store(x, 0, y);
  store(y, 1, integerObjectOf(42));
  storeSeed(rootsOf({x}), 32);

  vlInt wide = newArrayOf(300);
  for (vlInt i = 0; i < 300; i += 7) store(wide, i, newArrayOf(1));
  store(wide, 299, outside);
  storeSeed(rootsOf({wide}), 32);

  vlInt context = newContext(3);
  store(context, CtxtTempFrameStart, outside);
  storeSeed(rootsOf({context}), 32);
  heap->roots[WordArrayRoot] = heap->roots[LoadedRoot] = heap->roots[KeptRoot] = nilObj;
}

// ---- Shapes ----------------------------------------------------------------------

void makeShapeClasses() {
  makeClassAt(FloatClassIndex, FirstLongFormat, 0);
  makeClassAt(MessageClassIndex, ArrayFormat, 0);
  makeClassAt(BlockClosureClassIndex, IndexablePointerFormat, 0);
  makeClassAt(FullBlockClosureClassIndex, IndexablePointerFormat, 0);
  store(specialObjectsOop, ClassPoint, makeClassAt(PointIndex, ArrayFormat, 0));
  store(specialObjectsOop, ClassSemaphore, makeClassAt(SemaphoreIndex, ArrayFormat, 0));
  store(specialObjectsOop, ClassWaitingProcessList, makeClassAt(LinkedListIndex, ArrayFormat, 0));
  makeClassAt(AssociationIndex, NonIndexablePointerFormat, 0);
  makeClassAt(SchedulerIndex, NonIndexablePointerFormat, 0);
  makeClassAt(ProcessIndex, NonIndexablePointerFormat, 0);
  makeClassAt(CompiledMethodIndex, FirstCompiledMethodFormat, 0);
  // Processor: an association whose value is the scheduler, whose active
  // process names the Process class.
  vlInt association = newPointers(AssociationIndex, 2, true);
  vlInt scheduler = newPointers(SchedulerIndex, 2, true);
  store(association, 1, scheduler);
  store(scheduler, ActiveProcessIndex, newPointers(ProcessIndex, 5, true));
  store(specialObjectsOop, SchedulerAssociation, association);
}

// A method of no literals and the given bytes of bytecodes.
vlInt newMethod(vlInt bytes) {
  vlInt method = newPointers(CompiledMethodIndex, 1 + (bytes + 3) / 4);
  setFormatOfto(method, FirstCompiledMethodFormat + ((4 - bytes) & 3));
  storePointerUncheckedofObjectwithValue(0, method, integerObjectOf(0));
  return method;
}

// The little-endian word at a byte offset of a seed.
uvlInt seedWord(const std::vector<uint8_t>& seed, size_t at) {
  return static_cast<uvlInt>(seed[at]) | static_cast<uvlInt>(seed[at + 1]) << 8 |
         static_cast<uvlInt>(seed[at + 2]) << 16 | static_cast<uvlInt>(seed[at + 3]) << 24;
}

// The byte offset in a seed of the header of the object with the hash.
size_t headerInSeed(const std::vector<uint8_t>& seed, vlInt hash) {
  for (size_t at = 1 + 8; at + 8 <= seed.size();) {
    uvlInt slots = seedWord(seed, at + 4) >> 24;
    if (slots == OverflowSlotsMarker) {
      slots = seedWord(seed, at);
      at += 8;
    }
    if (static_cast<vlInt>(seedWord(seed, at + 4) & HashMask) == hash) return at;
    at += 8 + 4 * bodySlotsFor(slots);
  }
  fault("an object is missing from its seed");
}

constexpr vlInt Keep = -1, ModelsFormat = -2;

// One shape the load must refuse: a victim and a model stored together;
// the victim's header then takes the model's class index (when copyClass),
// a format (the model's, or a given one) and a slot count. Every rewrite
// keeps the victim's body as long as it was. The class the victim then
// names lies in the segment exactly when travels is set.
struct ShapeCase {
  const char* what;
  vlInt (*victim)();
  vlInt (*model)();
  bool copyClass;
  vlInt format;
  vlInt slots;
  bool travels = false;
};

vlInt none() { return nilObj; }

// An instance of 2 fixed fields of a class that only it refers to: the class
// travels in the segment with it.
vlInt newTravellingInstance() {
  vlInt cls = newPointers(MetaclassIndex, 3, true);
  store(cls, ClassFormatIndex, integerObjectOf((NonIndexablePointerFormat << 16) | 2));
  setRawHashBitsOfto(cls, 0);
  if (enterIntoClassTable(cls) != 0) fault("no class index for a travelling class");
  return newPointers(rawHashBitsOf(cls), 2);
}

vlInt newShortContext() {
  vlInt context = newPointers(ContextIndex, 6);
  storePointerUncheckedofObjectwithValue(StackPointerIndex, context, integerObjectOf(0));
  return context;
}

const ShapeCase shapeCases[] = {
    {"bytes as a class of fixed fields", [] { return newBytes(8); },
     [] { return newPointers(PlainObjectIndex, 4); }, true, Keep, Keep},
    {"pointers as a byte class", [] { return newArrayOf(2); }, [] { return newBytes(3); }, true, Keep, Keep},
    {"bytes as a method class", [] { return newBytes(8); }, [] { return newMethod(4); }, true, Keep, Keep},
    {"a method format in a byte class", [] { return newBytes(8); }, none, false, FirstCompiledMethodFormat, Keep},
    {"fewer slots than the fixed fields", [] { return newArrayOf(0); },
     [] { return newPointers(PlainObjectIndex, 4); }, true, ModelsFormat, Keep},
    {"an indexable object short of its fixed fields", [] { return newWeakArray(0); }, none, false, Keep, 0},
    {"fewer slots than a travelling class's fixed fields", newTravellingInstance, none, false, Keep, 1, true},
    {"bytes as a travelling class", [] { return newBytes(8); }, newTravellingInstance, true, Keep, Keep, true},
    {"more unused bytes than bytes", [] { return newBytes(0); }, none, false, FirstByteFormat + 3, Keep},
    {"an unused word in no slots", [] { return newPointers(WordArrayIndex, 0); }, none, false, FirstLongFormat + 1, Keep},
    {"a method whose bytecodes would end before its literals", [] { return newMethod(0); }, none, false,
     FirstCompiledMethodFormat + 3, Keep},
    {"a Float of 4 bytes", [] { return newPointers(FloatClassIndex, 2); }, none, false, Keep, 1},
    {"a Float of 12 bytes", [] { return newPointers(WordArrayIndex, 3); },
     [] { return newPointers(FloatClassIndex, 2); }, true, Keep, Keep},
    {"a Message of 2 slots", [] { return newArrayOf(2); }, [] { return newPointers(MessageClassIndex, 3); }, true, Keep,
     Keep},
    {"a context of 5 slots", newShortContext, none, false, Keep, 5},
    {"a closure of 2 slots", [] { return newArrayOf(2); }, [] { return newPointers(BlockClosureClassIndex, 3); }, true,
     ModelsFormat, Keep},
    {"a full closure of 3 slots", [] { return newArrayOf(3); },
     [] { return newPointers(FullBlockClosureClassIndex, 4); }, true, ModelsFormat, Keep},
    {"a Point of 1 slot", [] { return newPointers(PointIndex, 2); }, none, false, Keep, 1},
    {"a Semaphore of 2 slots", [] { return newArrayOf(2); }, [] { return newPointers(SemaphoreIndex, 3); }, true, Keep,
     Keep},
    {"a list of 1 slot", [] { return newPointers(LinkedListIndex, 2); }, none, false, Keep, 1},
    {"an association of 1 slot", [] { return newArrayOf(1); }, [] { return newPointers(AssociationIndex, 2); }, true,
     ModelsFormat, Keep},
    {"a scheduler of 1 slot", [] { return newArrayOf(1); }, [] { return newPointers(SchedulerIndex, 2); }, true,
     ModelsFormat, Keep},
    {"a Process of 3 slots", [] { return newArrayOf(3); }, [] { return newPointers(ProcessIndex, 5); }, true,
     ModelsFormat, Keep},
};

// Answers whether the class the victim names lies in the segment.
bool rewriteShape(std::vector<uint8_t>& seed, const ShapeCase& c, vlInt victim, vlInt model) {
  auto put = [&seed](size_t at, uvlInt w) {
    for (int b = 0; b < 4; b++) seed[at + b] = static_cast<uint8_t>(w >> (8 * b));
  };
  const size_t v = headerInSeed(seed, rawHashBitsOf(victim));
  uvlInt header = seedWord(seed, v);
  if (c.copyClass || c.format == ModelsFormat) {
    const uvlInt m = seedWord(seed, headerInSeed(seed, rawHashBitsOf(model)));
    if (c.copyClass) header = (header & ~ClassIndexMask) | (m & ClassIndexMask);
    if (c.format == ModelsFormat) header = (header & ~(FormatMask << FormatShift)) | (m & (FormatMask << FormatShift));
  }
  if (c.format >= 0) header = (header & ~(FormatMask << FormatShift)) | static_cast<uvlInt>(c.format) << FormatShift;
  put(v, header);
  if (c.slots != Keep) {
    if (bodySlotsFor(static_cast<uvlInt>(c.slots)) != bodySlotsFor(static_cast<uvlInt>(numSlotsOf(victim))))
      fault("a shape case changes its victim's size");
    seed[v + 7] = static_cast<uint8_t>(c.slots);
  }
  return (((header & ClassIndexMask) - SegmentClassIndexBias) & SegmentOutPointerHashBit) == 0;
}

vlInt loadSeed(const std::vector<uint8_t>& seed);

// Each case's segment as stored loads; rewritten, it is refused as
// inappropriate (the run checks that its words stay as they were) and
// becomes a seed.
[[noreturn]] void caseFault(const ShapeCase& c, const char* what) {
  fprintf(stderr, "segment_fuzz: %s\n", c.what);
  fault(what);
}

void storeShapeSeeds() {
  for (const ShapeCase& c : shapeCases) {
    vlInt victim = c.victim();
    heap->roots[KeptRoot] = victim;
    vlInt model = c.model();
    heap->roots[KeptRoot] = nilObj;
    storeSeed(rootsOf({victim, model}), 8);
    std::vector<uint8_t> stored = seeds.back();
    if (rewriteShape(seeds.back(), c, victim, model) != c.travels)
      caseFault(c, "a shape case's victim names a class on the wrong side of its segment");
    heap->roots[WordArrayRoot] = heap->roots[LoadedRoot] = heap->roots[KeptRoot] = nilObj;
    if (loadSeed(stored) != 0)
      caseFault(c, "a shape case's segment as stored does not load");
    if (loadSeed(seeds.back()) != PrimErrInappropriate)
      caseFault(c, "a segment with an object that does not fit its class is not refused as inappropriate");
  }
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

// Loads one input (see the banner) and checks the outcome; answers the
// load's code.
vlInt loadInput(const uint8_t* data, size_t size) {
  runs++;
  vlInt all = heap->roots[OutPointersRoot];
  vlInt outs = fetchPointerofObject((data[0] & 0x7F) % numOutArrays, all);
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
  return code;
}

vlInt loadSeed(const std::vector<uint8_t>& seed) { return loadInput(seed.data(), seed.size()); }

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
  heap->roots[OutPointersRoot] = newArrayOf(MaxSeeds, true);
  makeShapeClasses();
  storeSeeds();
  storeShapeSeeds();
  fullGC();
  if (!heapIsSound()) fault("the heap is unsound after storing the seeds");
  if (const char* dir = getenv("ZERVAW_SEGMENT_SEED_DIR")) writeSeeds(dir);
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  loadInput(data, size);
  return 0;
}

}  // extern "C"
