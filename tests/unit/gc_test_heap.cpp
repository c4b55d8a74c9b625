// The collectors' test heap: classes, special objects, roots, object builders
// and the reachable-graph picture.
#include "tests/unit/gc_test_heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_set>

#include "vm/gc/become.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/debug/leak_checks.h"
#include "vm/gc/marking.h"
#include "vm/memory/new_space.h"
#include "vm/memory/obj_stacks.h"
#include "vm/memory/object_format.h"
#include "vm/prims/profiling.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"
#include "vm/debug/trace_log.h"

namespace {

// Builds a small, known object heap for collector tests and compares what is reachable before and
// after a collection. The fixture's constructor points this variable at itself, clears the
// collector's globals and fills the class table; the builders then take identity hashes from it
// and the graph walkers read its roots. Collections move objects, so graphs are matched by hash,
// not by address. Because this pointer and the collector's state are global, only one fixture can
// be in use at a time.
GCTestHeap* current = nullptr;

// Packs the instance specification above the low 16 bits and the field count into them, then tags
// the word as an integer: specification 1 with 4 fields is 0x10004 before tagging. A field count
// of 65536 or more would run into the specification.
vlInt classFormatWord(vlInt instSpec, vlInt fixedFields) { return integerObjectOf((instSpec << 16) | fixedFields); }

// Runs at both ends of a fixture's life. These globals outlive any one heap, so a count or oop
// left by one test would send the next test's collector into memory that is gone. It zeroes
// extraRootCount, so roots must be registered after it.
void resetCollectorState() {
  remapBufferCount = 0;
  extraRootCount = 0;
  gcMode = 0;
  gcSemaphoreIndex = 0;
  pendingFinalizationSignals = 0;
  tenureThreshold = 0;
  tenuringProportion = 0.9;
  scavengeInProgress = 0;
  marking = 0;
  heapSizeAtPreviousGC = 0;
  newFinalization = 0;
  markStack = weaklingStack = mournQueue = 0;
  becomeEffectsFlags = 0;
  stackPage = nullptr;
  pages = nullptr;
  framePointer = stackPointer = nullptr;
  // The interpreter's own roots, which every collection maps: a test run
  // earlier in the same process may have left them naming its heap.
  method = newMethod = 0;
  instructionPointer = 0;
  profileProcess = profileMethod = profileSemaphore = 0;
  std::memset(traceLog, 0, sizeof traceLog);
  std::memset(primTraceLog, 0, sizeof primTraceLog);
}

// Uses new space unless old is set, the object has 65536 slots or more, or it would pass
// scavengeThreshold. It asks for no collection, and the builders rely on that: they hold plain
// oops of earlier objects across further allocations.
vlInt allocateRaw(vlInt slots, vlInt format, vlInt classIndex, bool old) {
  const vlInt bytes = objectBytesForSlots(slots);
  if (!old && slots < 65536 &&
      static_cast<uvlInt>(freeStart) + static_cast<uvlInt>(bytes) <= static_cast<uvlInt>(scavengeThreshold))
    return allocateNewSpaceSlotsformatclassIndex(slots, format, classIndex);
  vlInt obj = allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(bytes), format, classIndex);
  if (obj == 0) {
    EXPECT_NE(0u, growOldSpaceByAtLeast(static_cast<uvlInt>(bytes)));
    obj = allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(bytes), format, classIndex);
  }
  EXPECT_NE(0, obj);
  return obj;
}

// Fills the body and assigns the next identity hash. The store skips the write barrier, which
// suits the two fills used, nilObj and 0. Hashes count up from 1000, above the fixture's class
// indices and the 900 to 902 of nil, false and true, so they stay distinct.
vlInt finishNew(vlInt obj, vlInt fill) {
  for (vlInt i = 0, n = static_cast<vlInt>(bodySlotsFor(static_cast<uvlInt>(numSlotsOf(obj)))); i < n; i++)
    storePointerUncheckedofObjectwithValue(i, obj, fill);
  setRawHashBitsOfto(obj, current->nextHash++);
  return obj;
}

vlInt hashOfObjectSlot(vlInt value) {
  if (isImmediate(value)) return value;
  return integerObjectOf(rawHashBitsOf(followMaybeForwarded(value)));
}

bool isBitsFormat(vlInt format) { return format >= SixtyFourBitIndexableFormat; }

vlInt fixedFieldsOfObject(vlInt obj) { return instanceSizeOf(fetchClassOfNonImm(obj)); }

}  // namespace

// Makes a three-slot class in old space and enters it in the two-level class table: the high bits
// of the index pick a page, the low bits an entry, so 51 lands in page 0 at entry 51. The page
// must exist already. The class's identity hash is its index.
vlInt makeClassAt(vlInt index, vlInt instSpec, vlInt fixedFields) {
  vlInt cls = allocateSlotsInOldSpacebytesformatclassIndex(3, static_cast<uvlInt>(objectBytesForSlots(3)),
                                                           NonIndexablePointerFormat, MetaclassIndex);
  storePointerUncheckedofObjectwithValue(0, cls, nilObj);
  storePointerUncheckedofObjectwithValue(1, cls, nilObj);
  storePointerUncheckedofObjectwithValue(2, cls, classFormatWord(instSpec, fixedFields));
  setRawHashBitsOfto(cls, index);
  vlInt page = fetchPointerofObject(index >> ClassTableMajorIndexShift, hiddenRootsObj);
  storePointerofObjectwithValue(index & ClassTableMinorIndexMask, page, cls);
  return cls;
}

// The order matters: finishNew reaches the hash counter through current, newPointers reads its
// format from a class that must already be in the table, and the roots hold nilObj before the
// collector learns of them.
GCTestHeap::GCTestHeap(const GCTestHeapOptions& options)
    : heap(TestHeapOptions{options.edenBytes, 0, options.oldSpaceBytes, options.rememberedSetSlots}) {
  current = this;
  resetCollectorState();
  for (vlInt& r : roots) r = nilObj;
  makeClassAt(MetaclassIndex, NonIndexablePointerFormat, 3);
  makeClassAt(UndefinedObjectIndex, EmptyFormat, 0);
  makeClassAt(UndefinedObjectIndex + 1, EmptyFormat, 0);
  makeClassAt(UndefinedObjectIndex + 2, EmptyFormat, 0);
  makeClassAt(PlainObjectIndex, NonIndexablePointerFormat, PlainObjectFields);
  makeClassAt(WeakArrayIndex, WeakArrayFormat, WeakArrayFixedFields);
  makeClassAt(EphemeronIndex, EphemeronFormat, EphemeronFields);
  makeClassAt(ByteArrayIndex, FirstByteFormat, 0);
  makeClassAt(WordArrayIndex, FirstLongFormat, 0);
  makeClassAt(ArrayIndex, ArrayFormat, 0);
  makeClassAt(ContextIndex, IndexablePointerFormat, 6);
  // Fixed hashes below the counter's range. graphDifference recognises a cleared weak slot by
  // nil's 900, so the two must change together.
  setRawHashBitsOfto(nilObj, 900);
  setRawHashBitsOfto(falseObj, 901);
  setRawHashBitsOfto(trueObj, 902);
  specialObjectsOop = newPointers(ArrayIndex, 60, true);
  storePointerUncheckedofObjectwithValue(0, specialObjectsOop, nilObj);
  storePointerUncheckedofObjectwithValue(1, specialObjectsOop, falseObj);
  storePointerUncheckedofObjectwithValue(2, specialObjectsOop, trueObj);
  for (vlInt& r : roots) addGCRoot(&r);
}

GCTestHeap::~GCTestHeap() {
  resetCollectorState();
  specialObjectsOop = 0;
  current = nullptr;
}

vlInt newPointers(vlInt classIndex, vlInt slots, bool old) {
  vlInt format = instSpecOfClassFormat(formatOfClass(classAtIndex(classIndex)));
  return finishNew(allocateRaw(slots, format, classIndex, old), nilObj);
}

vlInt newArrayOf(vlInt slots, bool old) { return newPointers(ArrayIndex, slots, old); }

// Rounds up to whole 4-byte slots and adds the number of unused tail bytes to the format: 10 bytes
// take 3 slots, and (4 - 10) & 3 gives 2 unused. The contents are derived from the object's hash,
// so different objects normally get different bytes.
vlInt newBytes(vlInt bytes, bool old) {
  vlInt slots = (bytes + 3) / 4;
  vlInt obj = finishNew(allocateRaw(slots, FirstByteFormat + ((4 - bytes) & 3), ByteArrayIndex, old), 0);
  for (vlInt i = 0; i < bytes; i++) storeByteofObjectwithValue(i, obj, static_cast<vlInt>((i * 7 + rawHashBitsOf(obj)) & 0xFF));
  return obj;
}

vlInt newWeakArray(vlInt weakSlots, bool old) { return newPointers(WeakArrayIndex, WeakArrayFixedFields + weakSlots, old); }

// Stores through the barrier because an old ephemeron may be given a young key or value. The third
// field stays nil.
vlInt newEphemeron(vlInt key, vlInt value, bool old) {
  vlInt e = newPointers(EphemeronIndex, EphemeronFields, old);
  store(e, 0, key);
  store(e, 1, value);
  return e;
}

// The 22 slots leave room for a stack pointer from 0 to 16, since slot 5 + sp must not pass slot
// 21.
vlInt newContext(vlInt sp, bool old) {
  vlInt context = newPointers(ContextIndex, 22, old);
  storePointerUncheckedofObjectwithValue(2, context, integerObjectOf(sp));
  return context;
}

void store(vlInt obj, vlInt index, vlInt value) { storePointerofObjectwithValue(index, obj, value); }
vlInt slot(vlInt obj, vlInt index) { return fetchPointerofObject(index, obj); }

// The first flush keeps earlier buffered output out of the answer, the second gets all of fn's
// output into it. GoogleTest allows one stdout capture at a time, so fn must not start another.
std::string capturedOutput(void (*fn)(void*), void* data) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn(data);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string heapCheckOutput() {
  return capturedOutput(
      [](void*) {
        vlInt saved = checkForLeaks;
        checkForLeaks = 0x3F;
        runLeakCheckerFor(LeakCheckFullGC | LeakCheckNewSpaceGC | LeakCheckBecome);
        runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
        if (!validFreeTree()) printf("invalid free tree\n");
        checkForLeaks = saved;
      },
      nullptr);
}

uvlInt freeBytesByWalking() {
  uvlInt total = 0;
  for (vlInt obj : walkOldSpace())
    if (classIndexOf(obj) == FreeChunkClassIndex) total += static_cast<uvlInt>(bytesInObject(obj));
  return total;
}

// Checks both directions: first the members of the set, then the objects of old space against the
// collected members. Free chunks are skipped because they hold no references, and flagged objects
// need no slot scan.
std::string rememberedSetFault() {
  std::unordered_set<vlInt> members;
  char text[160];
  for (vlInt i = 0; i < rememberedSetSize; i++) {
    vlInt obj = rememberedSet[i];
    if (!members.insert(obj).second) {
      snprintf(text, sizeof text, "0x%x is in the set twice", static_cast<unsigned>(obj));
      return text;
    }
    if (!isRemembered(obj) || isYoungObject(obj)) {
      snprintf(text, sizeof text, "member 0x%x is young or unflagged", static_cast<unsigned>(obj));
      return text;
    }
  }
  for (vlInt obj : walkOldSpace()) {
    if (classIndexOf(obj) == FreeChunkClassIndex) continue;
    if (isRemembered(obj) != (members.count(obj) != 0)) {
      snprintf(text, sizeof text, "0x%x flag and membership differ", static_cast<unsigned>(obj));
      return text;
    }
    if (isRemembered(obj)) continue;
    for (vlInt s = 0, n = numPointerSlotsOf(obj); s < n; s++) {
      vlInt value = fetchPointerofObject(s, obj);
      if (isNonImmediate(value) && isYoungObject(value)) {
        snprintf(text, sizeof text, "0x%x refers to young 0x%x but is not remembered", static_cast<unsigned>(obj),
                 static_cast<unsigned>(value));
        return text;
      }
    }
  }
  return "";
}

namespace {

std::vector<vlInt> rootObjects(bool withMourners) {
  std::vector<vlInt> work;
  auto visitRoot = [&](vlInt value) {
    if (isNonImmediate(value) && value != 0) work.push_back(value);
  };
  for (vlInt r : current->roots) visitRoot(r);
  for (vlInt i = 1; i <= remapBufferCount; i++) visitRoot(remapBuffer[i]);
  visitRoot(specialObjectsOop);
  vlInt queue = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
  if (withMourners && queue != nilObj) forEachObjStackEntry(queue, [&](vlInt* entry) { visitRoot(*entry); });
  return work;
}

// Leaves out the weak slots of weak arrays but follows an ephemeron's key like any other slot,
// since a fired ephemeron keeps its key. Forwarders are looked through, so the identities are
// those of the final objects.
std::set<vlInt> stronglyReachableIdentities(bool withMourners) {
  std::set<vlInt> strong;
  std::unordered_set<vlInt> seen;
  std::vector<vlInt> work = rootObjects(withMourners);
  while (!work.empty()) {
    vlInt obj = followMaybeForwarded(work.back());
    work.pop_back();
    if (isImmediate(obj) || !seen.insert(obj).second) continue;
    strong.insert(rawHashBitsOf(obj));
    vlInt format = formatOf(obj);
    if (isBitsFormat(format)) continue;
    vlInt count = format == WeakArrayFormat ? fixedFieldsOfObject(obj) : numPointerSlotsOf(obj);
    for (vlInt i = 0; i < count; i++) {
      vlInt value = fetchPointerofObject(i, obj);
      if (isNonImmediate(value) && value != nilObj && !seen.count(value)) work.push_back(value);
    }
  }
  return strong;
}

}  // namespace

// Also records objects reached only through weak slots, so a node may rightly be gone afterwards;
// the strong set tells which may not. The forwarder count is of encounters, not of distinct
// forwarders: one held in a slot counts when the slot is read and again when it is popped.
Graph reachableGraph(int* forwardersSeen) {
  Graph graph;
  std::vector<vlInt> work = rootObjects(false);
  int forwarders = 0;
  while (!work.empty()) {
    vlInt obj = work.back();
    work.pop_back();
    while (isOopForwarded(obj)) {
      forwarders++;
      obj = fetchPointerofObject(0, obj);
    }
    if (isImmediate(obj)) continue;
    vlInt id = rawHashBitsOf(obj);
    if (graph.nodes.count(id)) continue;
    GraphNode node{classIndexOf(obj), formatOf(obj), numSlotsOf(obj), {}, {}, 0, isYoungObject(obj)};
    if (isBitsFormat(node.format)) {
      uvlLong sum = 1469598103934665603ull;
      for (vlInt i = 0, n = numBytesOf(obj); i < n; i++)
        sum = (sum ^ static_cast<uvlLong>(fetchByteofObject(i, obj))) * 1099511628211ull;
      node.bytesChecksum = sum;
    } else {
      vlInt count = numPointerSlotsOf(obj);
      vlInt firstWeak = node.format == WeakArrayFormat ? fixedFieldsOfObject(obj) : count;
      for (vlInt i = 0; i < count; i++) {
        vlInt value = fetchPointerofObject(i, obj);
        if (isNonImmediate(value) && isOopForwarded(value)) forwarders++;
        node.slots.push_back(hashOfObjectSlot(value));
        node.weak.push_back(i >= firstWeak);
        if (isNonImmediate(value) && value != nilObj) work.push_back(value);
      }
    }
    graph.nodes[id] = node;
  }
  graph.strong = stronglyReachableIdentities(false);
  graph.kept = stronglyReachableIdentities(true);
  if (forwardersSeen) *forwardersSeen = forwarders;
  return graph;
}

// A missing node is an error only if it was strongly reachable. Age is not compared, because a
// collection may promote an object, and one change of format is allowed: a fired ephemeron becomes
// a plain pointer object.
std::string graphDifference(const Graph& before, const Graph& after, bool weakMustBeExact) {
  const std::set<vlInt>& strong = before.strong;
  char text[200];
  for (const auto& [id, node] : before.nodes) {
    auto it = after.nodes.find(id);
    if (it == after.nodes.end()) {
      if (strong.count(id)) {
        snprintf(text, sizeof text, "object %ld is lost", static_cast<long>(id));
        return text;
      }
      continue;
    }
    const GraphNode& now = it->second;
    bool fired = node.format == EphemeronFormat && now.format == NonIndexablePointerFormat;
    if (now.classIndex != node.classIndex || (now.format != node.format && !fired) || now.numSlots != node.numSlots ||
        now.bytesChecksum != node.bytesChecksum || now.slots.size() != node.slots.size()) {
      snprintf(text, sizeof text, "object %ld changed its header or bits", static_cast<long>(id));
      return text;
    }
    for (size_t i = 0; i < node.slots.size(); i++) {
      const vlInt was = node.slots[i];
      // Uses kept, not strong, because objects held by the mourn queue survive too. Say a weak
      // slot held object 1005: if 1005 is not kept, 900 is right and 1005 is an error only under
      // weakMustBeExact; if it is kept, 900 is an error.
      const bool referentDead =
          isIntegerObject(was) && before.nodes.count(integerValueOf(was)) && !before.kept.count(integerValueOf(was));
      if (now.slots[i] == was) {
        if (node.weak[i] && weakMustBeExact && referentDead) {
          snprintf(text, sizeof text, "object %ld weak slot %zu kept a dead referent", static_cast<long>(id), i);
          return text;
        }
        continue;
      }
      if (node.weak[i] && now.slots[i] == integerObjectOf(900)) {
        if (!referentDead && isIntegerObject(was) && before.nodes.count(integerValueOf(was))) {
          snprintf(text, sizeof text, "object %ld weak slot %zu lost a live referent", static_cast<long>(id), i);
          return text;
        }
        continue;
      }
      snprintf(text, sizeof text, "object %ld slot %zu changed", static_cast<long>(id), i);
      return text;
    }
  }
  for (const auto& [id, node] : after.nodes) {
    if (!before.nodes.count(id)) {
      snprintf(text, sizeof text, "object %ld appeared", static_cast<long>(id));
      return text;
    }
  }
  return "";
}
