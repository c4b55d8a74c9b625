// Image segments: the store (trace, copy, encode) and the load (check, enter
// classes, resolve, forward the word array to the loaded objects).
#include "vm/image/image_segments.h"

#include <array>
#include <cstring>
#include <vector>

#include "vm/debug/leak_checks.h"
#include "vm/exec/contexts.h"
#include "vm/exec/event_check.h"
#include "vm/exec/method_header.h"
#include "vm/gc/become.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/marking.h"
#include "vm/gc/scavenger.h"
#include "vm/image/image_loader.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/process/scheduler.h"

namespace {

// ---- Shared ----------------------------------------------------------------------

// Empty class-table entries hold nil, so nil whose hash is such an index
// would pass for a class without the first test.
bool isClassInClassTable(vlInt obj) {
  if (obj == nilObj) return false;
  vlInt hash = rawHashBitsOf(obj);
  return hash > LastHiddenClassIndex && classAtIndex(hash) == obj;
}

// A class whose format word can be read: a pointer object with a
// SmallInteger in its format slot.
bool hasClassFormatWord(vlInt cls) {
  return formatOf(cls) <= EphemeronFormat && numSlotsOf(cls) > ClassFormatIndex &&
         isIntegerObject(fetchPointerofObject(ClassFormatIndex, cls));
}

bool isMarriedLiveContext(vlInt obj) {
  if (classIndexOf(obj) != MethodContextClassIndex || !contextSenderIsFrame(obj)) return false;
  return isWidowedContext(obj) == 0;
}

// A married context's slots are read through its frame: slot count up to its
// stack pointer.
vlInt marriedContextPointerSlots(vlInt context) {
  return CtxtTempFrameStart + integerValueOf(fetchPointerofMarriedContext(StackPointerIndex, context));
}

// A hidden 32-bit word object of n slots (class index 18) filled with value,
// in eden, or in old space once eden is past its threshold (a scavenge is
// then requested); 0 when there is no room.
vlInt newScratchWords(vlInt n, vlInt value) {
  const vlInt bytes = objectBytesForSlots(n);
  vlInt obj;
  if (static_cast<uvlInt>(freeStart) + static_cast<uvlInt>(bytes) <= static_cast<uvlInt>(scavengeThreshold)) {
    obj = allocateNewSpaceSlotsformatclassIndex(n, FirstLongFormat, WordObjectClassIndex);
  } else {
    if (!needGCFlag) {
      needGCFlag = 1;
      forceInterruptCheck();
    }
    obj = allocateSlotsInOldSpacebytesformatclassIndex(n, static_cast<uvlInt>(bytes), FirstLongFormat,
                                                       WordObjectClassIndex);
    if (obj == 0) return 0;
  }
  for (vlInt i = 0, body = static_cast<vlInt>(bodySlotsFor(static_cast<uvlInt>(n))); i < body; i++)
    storeLong32ofObjectwithValue(i, obj, value);
  return obj;
}

// An Array of n nil slots, placed as newScratchWords places its objects.
vlInt newResultArray(vlInt n) {
  const vlInt bytes = objectBytesForSlots(n);
  vlInt array;
  if (n <= static_cast<vlInt>(MaxSlotsForNewSpace) &&
      static_cast<uvlInt>(freeStart) + static_cast<uvlInt>(bytes) <= static_cast<uvlInt>(scavengeThreshold)) {
    array = allocateNewSpaceSlotsformatclassIndex(n, ArrayFormat, ArrayClassIndex);
  } else {
    if (!needGCFlag) {
      needGCFlag = 1;
      forceInterruptCheck();
    }
    array = allocateSlotsInOldSpacebytesformatclassIndex(n, static_cast<uvlInt>(bytes), ArrayFormat, ArrayClassIndex);
    if (array == 0) return 0;
  }
  for (vlInt i = 0, body = static_cast<vlInt>(bodySlotsFor(static_cast<uvlInt>(n))); i < body; i++)
    storePointerUncheckedofObjectwithValue(i, array, nilObj);
  return array;
}

void clearMarksExceptBridges() {
  auto unmark = [](vlInt obj) {
    if (classIndexOf(obj) != SegmentBridgeClassIndex && isMarked(obj)) setIsMarkedOfto(obj, false);
  };
  walkSpace(nilObj, endOfMemory, unmark);
  walkSpace(pastSpace.start, pastSpaceStart, unmark);
  walkSpace(eden.start, freeStart, unmark);
}

// ---- Storing ------------------------------------------------------------------------

// The state of one store: the object list (in the largest free chunk), the
// two saved-hash buffers and the fill pointers.
struct Store {
  vlInt wordArray = 0, outPointers = 0, roots = 0;
  vlInt chunk = 0, chunkStart = 0, chunkBytes = 0;
  vlInt capacity = 0, count = 0;
  vlInt list = 0;                 // the chunk once it is an Array
  vlInt savedHashes = 0, savedOutHashes = 0;
  vlInt outCount = 0;

  void append(vlInt obj) {
    if (count < capacity) storePointerUncheckedofObjectwithValue(count, chunk, obj);
    count++;
  }

  // Step 15: v becomes out-pointer i, its hash standing for the index.
  vlInt addOutPointer(vlInt v) {
    const vlInt i = outCount;
    // 16 + 0x200000 + i must still fit the 22-bit class-index field.
    if (i >= numSlotsOf(outPointers) || static_cast<uvlInt>(i) >= ClassIndexMask - SegmentOutPointerHashBit - 15)
      return PrimErrBadIndex;
    storePointerofObjectwithValue(i, outPointers, v);
    storeLong32ofObjectwithValue(i, savedOutHashes, rawHashBitsOf(v));
    setRawHashBitsOfto(v, static_cast<vlInt>(SegmentOutPointerHashBit) + i);
    setIsMarkedOfto(v, true);
    outCount++;
    return 0;
  }
  vlInt encode(vlInt v) {
    const uvlInt hash = static_cast<uvlInt>(rawHashBitsOf(v));
    return (hash & SegmentOutPointerHashBit) ? static_cast<vlInt>(SegmentOutPointerSlotBit + 4 * (hash - SegmentOutPointerHashBit))
                                             : static_cast<vlInt>(8 * hash);
  }

  // Hashes and marks back as they were; the scratch objects and the list go.
  void restore() {
    if (savedHashes) restoreObjectsInsavedHashes(list, savedHashes);
    if (savedOutHashes) restoreObjectsInsavedHashes(outPointers, savedOutHashes);
    savedHashes = savedOutHashes = 0;
    if (list) freeObject(list);
    list = 0;
  }
  vlInt failAfterScratch(vlInt code) {
    restore();
    runLeakCheckerFor(LeakCheckImageSegment);
    return code;
  }

  void trace();
  vlInt makeList();
  void moveClassesForward();
  vlInt copyObjects(vlInt* used);
  vlInt encodeCopies(vlInt data, vlInt used);
};

// Steps 4-5: everything reachable from the roots that marking left unmarked,
// with the classes met on the way.
void Store::trace() {
  chunk = allocateLargestFreeChunk();
  if (chunk) {
    chunkStart = startOfObject(chunk);
    chunkBytes = bytesInObject(chunk);
    capacity = numSlotsOf(chunk);
  }
  append(roots);
  std::vector<vlInt> pending;
  auto consider = [&pending](vlInt value) {
    if (isNonImmediate(value) && !isMarked(value)) {
      setIsMarkedOfto(value, true);
      pending.push_back(value);
    }
  };
  // Each root is listed once however often the array holds it (the array
  // itself only as entry 0). nil, false and true stay outside: a copy of nil in the segment would also stand for
  // every nil slot of the segment's objects.
  const vlInt numRoots = numSlotsOf(roots);
  for (vlInt i = 0; i < numRoots; i++) {
    vlInt root = fetchPointerofObject(i, roots);
    if (isNonImmediate(root) && root != roots && root != nilObj && root != falseObj && root != trueObj)
      setIsMarkedOfto(root, false);
  }
  std::vector<vlInt> firstMet;
  for (vlInt i = 0; i < numRoots; i++) {
    vlInt root = fetchPointerofObject(i, roots);
    if (isNonImmediate(root) && !isMarked(root)) {
      setIsMarkedOfto(root, true);
      firstMet.push_back(root);
    }
  }
  pending.assign(firstMet.rbegin(), firstMet.rend());  // popped in the array's order
  while (!pending.empty()) {
    vlInt obj = pending.back();
    pending.pop_back();
    append(obj);
    vlInt cls = fetchClassOfNonImm(obj);
    if (isNonImmediate(cls) && cls != obj) consider(cls);
    if (isMarriedLiveContext(obj)) {
      for (vlInt i = 0, n = marriedContextPointerSlots(obj); i < n; i++)
        consider(followMaybeForwarded(fetchPointerofMarriedContext(i, obj)));
      continue;
    }
    // A compiled method's slot 0 is its header or its machine code, never an object.
    vlInt first = isCompiledMethod(obj) ? 1 : 0;
    for (vlInt i = first, n = numPointerSlotsOf(obj); i < n; i++) consider(followFieldofObject(i, obj));
  }
}

// Steps 7-8: the chunk becomes an Array of exactly the listed objects, or is
// given back (code 9) when they did not all fit or the cut would leave 8 bytes.
vlInt Store::makeList() {
  if (chunk == 0) return PrimErrNoMemory;
  totalFreeOldSpace -= static_cast<uvlInt>(chunkBytes);
  auto giveBack = [this]() {
    freeChunkWithBytesat(static_cast<uvlInt>(chunkBytes), chunkStart);
    totalFreeOldSpace += static_cast<uvlInt>(chunkBytes);
    chunk = 0;
    return PrimErrNoMemory;
  };
  if (count > capacity) return giveBack();
  setClassIndexAndFormatOf(chunk, ArrayClassIndex, ArrayFormat);
  setRawHashBitsOfto(chunk, 0);
  if (shortentoIndexableSize(chunk, count) == ShortenRefused) {
    setClassIndexAndFormatOf(chunk, FreeChunkClassIndex, EmptyFormat);
    return giveBack();
  }
  list = chunk;
  remember(list);
  if ((checkForLeaks & (LeakCheckImageSegment | LeakCheckFreeSpace)) == (LeakCheckImageSegment | LeakCheckFreeSpace))
    runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
  return 0;
}

// Step 10: the classes of the class table follow the array of roots, in
// their relative order.
void Store::moveClassesForward() {
  vlInt firstNonClass = 1;
  for (vlInt i = 1; i < count; i++) {
    vlInt entry = fetchPointerofObject(i, list);
    if (!isClassInClassTable(entry)) continue;
    if (i != firstNonClass) {
      storePointerUncheckedofObjectwithValue(i, list, fetchPointerofObject(firstNonClass, list));
      storePointerUncheckedofObjectwithValue(firstNonClass, list, entry);
    }
    firstNonClass++;
  }
}

// Step 12: the copies, one after another from word 2. *used is the bytes they take.
vlInt Store::copyObjects(vlInt* used) {
  const vlInt data = firstFixedField(wordArray) + 8;
  const uvlInt end = static_cast<uvlInt>(firstFixedField(wordArray)) + 4 * static_cast<uvlInt>(numSlotsOf(wordArray));
  vlInt next = data;
  for (vlInt k = 0; k < count; k++) {
    vlInt obj = fetchPointerofObject(k, list);
    storeLong32ofObjectwithValue(k, savedHashes, rawHashBitsOf(obj));
    const vlInt start = startOfObject(obj);
    const vlInt bytes = bytesInObject(obj);
    const vlInt copy = next + (obj - start);
    const uvlInt offset = static_cast<uvlInt>(copy - data);
    if (offset >= SegmentMaxDataOffset) return PrimErrLimitExceeded;
    if (static_cast<uvlLong>(static_cast<uvlInt>(next)) + static_cast<uvlInt>(bytes) >= end) return PrimErrWritePastObject;
    std::memmove(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(next)),
                 reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(start)), static_cast<size_t>(bytes));
    setIsRememberedOfto(copy, false);
    setIsMarkedOfto(copy, false);
    if (isMarriedLiveContext(obj)) {
      vlInt n = marriedContextPointerSlots(obj);
      for (vlInt i = 0, slots = numSlotsOf(obj); i < slots; i++)
        storePointerUncheckedofObjectwithValue(i, copy, i < n ? fetchPointerofMarriedContext(i, obj) : nilObj);
    } else if (isMethodContextObject(obj) && formatOf(obj) == IndexablePointerFormat) {
      // Slots above the stack pointer are not encoded, so they travel as nil
      // rather than as addresses of this heap.
      for (vlInt i = numPointerSlotsOf(obj), slots = numSlotsOf(obj); i < slots; i++)
        storePointerUncheckedofObjectwithValue(i, copy, nilObj);
    } else if (isCompiledMethod(obj) && !isIntegerObject(fetchPointerofObject(0, obj))) {
      storePointerUncheckedofObjectwithValue(0, copy, methodHeaderOfMaybeJexed(obj));
    } else if (isClassInClassTable(obj)) {
      setRawHashBitsOfto(copy, 0);
      setIsRememberedOfto(copy, true);
    }
    setRawHashBitsOfto(obj, static_cast<vlInt>(offset / 8));
    setIsMarkedOfto(obj, true);
    next += bytes;
  }
  *used = next - data;
  return 0;
}

// Step 14: class indices and pointer slots of the copies encoded, the outside
// objects they meet entered as out-pointers.
vlInt Store::encodeCopies(vlInt data, vlInt used) {
  for (vlInt i = 0, n = numSlotsOf(outPointers); i < n; i++) storePointerUncheckedofObjectwithValue(i, outPointers, nilObj);
  const vlInt limit = data + used;
  for (vlInt copy = objectStartingAt(data); copy < limit; copy = objectAfterlimit(copy, limit)) {
    // Counted while the copy still carries the heap's class index, so that a
    // context is known by its class and not by an encoded number.
    const vlInt pointerSlots = numPointerSlotsOf(copy);
    vlInt cls = classOrNilAtIndex(classIndexOf(copy));
    if (!isMarked(cls)) {
      if (vlInt code = addOutPointer(cls)) return code;
    }
    setClassIndexOfto(copy, SegmentClassIndexBias + rawHashBitsOf(cls));
    for (vlInt i = 0; i < pointerSlots; i++) {
      vlInt v = fetchPointerofObject(i, copy);
      if (!isNonImmediate(v)) continue;
      v = followMaybeForwarded(v);
      if (!isNonImmediate(v)) {
        storePointerUncheckedofObjectwithValue(i, copy, v);
        continue;
      }
      if (!isMarked(v)) {
        if (vlInt code = addOutPointer(v)) return code;
      }
      storePointerUncheckedofObjectwithValue(i, copy, encode(v));
    }
  }
  return 0;
}

// ---- Loading ---------------------------------------------------------------------------

void reverseWords(vlInt obj, vlInt n) {
  for (vlInt i = 0; i < n; i++) storeLong32ofObjectwithValue(i, obj, static_cast<vlInt>(__builtin_bswap32(static_cast<uvlInt>(fetchLong32ofObject(i, obj)))));
}

// The layouts the VM reads by index in instances of its own classes, kept
// whatever the class's format word says: a loaded object of such a class
// that is shorter would have its neighbour's words read as its fields.
struct VMShape {
  vlInt classIndex;  // 0: the image has no such class
  vlInt format;      // the one format allowed, or -1 for any pointer format
  vlInt slots;       // the fewest slots (for a Float: exactly these)
};

// The class index of a class in the class table, else 0.
vlInt indexOfClass(vlInt cls) {
  if (cls == 0 || !isNonImmediate(cls)) return 0;
  cls = followMaybeForwarded(cls);
  return isClassInClassTable(cls) ? rawHashBitsOf(cls) : 0;
}

// Slot i of obj when obj has that many pointer slots, else 0.
vlInt pointerSlotOrZero(vlInt obj, vlInt i) {
  if (obj == 0 || !isNonImmediate(obj)) return 0;
  obj = followMaybeForwarded(obj);
  if (!isPointersNonImm(obj) || numSlotsOf(obj) <= i) return 0;
  vlInt value = fetchPointerofObject(i, obj);
  return value != 0 && isNonImmediate(value) ? followMaybeForwarded(value) : 0;
}

// The class index of obj's class, for the classes known only by one of
// their instances (the Processor association, the scheduler, the active
// process), all of fixed fields: anything else there says nothing of them.
vlInt indexOfClassOf(vlInt obj) {
  if (obj == 0 || formatOf(obj) != NonIndexablePointerFormat) return 0;
  vlInt index = classIndexOf(obj);
  return index > LastHiddenClassIndex ? index : 0;
}

constexpr size_t NumVMShapes = 11;
std::array<VMShape, NumVMShapes> vmShapes() {
  const vlInt association = pointerSlotOrZero(specialObjectsOop, SchedulerAssociation);
  const vlInt scheduler = pointerSlotOrZero(association, 1);
  const vlInt process = pointerSlotOrZero(scheduler, ActiveProcessIndex);
  return {{
      {FloatClassIndex, FirstLongFormat, 2},
      {MessageClassIndex, -1, MessageLookupClassIndex + 1},
      {MethodContextClassIndex, IndexablePointerFormat, CtxtTempFrameStart},
      {BlockClosureClassIndex, IndexablePointerFormat, ClosureFirstCopiedValueIndex},
      {FullBlockClosureClassIndex, IndexablePointerFormat, FullClosureFirstCopiedValueIndex},
      {indexOfClass(maybeSplObj(ClassPoint)), -1, 2},
      {indexOfClass(maybeSplObj(ClassSemaphore)), -1, ExcessSignalsIndex + 1},
      {indexOfClass(maybeSplObj(ClassWaitingProcessList)), -1, LastLinkIndex + 1},
      {indexOfClassOf(association), -1, 2},
      {indexOfClassOf(scheduler), -1, ActiveProcessIndex + 1},
      {indexOfClassOf(process), -1, MyListIndex + 1},
  }};
}

// Formats of one kind differ only in their unused trailing elements; a
// pointer format is a kind of its own.
constexpr vlInt formatKind(vlInt format) {
  if (format >= FirstCompiledMethodFormat) return FirstCompiledMethodFormat;
  if (format >= FirstByteFormat) return FirstByteFormat;
  if (format >= FirstShortFormat) return FirstShortFormat;
  if (format >= FirstLongFormat) return FirstLongFormat;
  return format;
}

// The segment's objects as found by the checks, and what each one needs.
struct Load {
  vlInt wordArray = 0, outPointers = 0;
  vlInt data = 0, end = 0;           // word 2, and the end of the body's words
  vlInt numOut = 0;
  std::vector<vlInt> objects;        // header addresses, in order
  std::vector<vlInt> pointerSlots;   // per object
  std::vector<uint8_t> starts;       // one flag per 8 bytes of data: an object's header is there
  vlInt classesEnd = 1;              // objects [1, classesEnd) enter the class table
  std::array<VMShape, NumVMShapes> shapes{};

  bool isStart(vlInt address) const {
    uvlInt offset = static_cast<uvlInt>(address - data);
    return (offset & 7) == 0 && offset / 8 < starts.size() && starts[offset / 8];
  }
  vlInt outPointerAt(uvlInt i) const { return followMaybeForwarded(fetchPointerofObject(static_cast<vlInt>(i), outPointers)); }

  vlInt checkExtents();
  vlInt checkClassOf(vlInt k, vlInt* cls, bool* outside);
  vlInt checkShapeOf(vlInt k, vlInt cls, bool outside);
  vlInt checkSlot(vlInt value) const;
  vlInt checkAll();
  vlInt resolve(vlInt value) const;
};

// Every object lies wholly inside the body and the last ends exactly at its
// end: overflow word, header and body alike.
vlInt Load::checkExtents() {
  starts.assign(static_cast<size_t>((end - data) / 8), 0);
  uvlInt address = static_cast<uvlInt>(data);
  const uvlInt limit = static_cast<uvlInt>(end);
  while (address < limit) {
    if (limit - address < BaseHeaderSize) return PrimErrBadIndex;
    uvlLong slots = static_cast<uvlLong>(byteAt(static_cast<vlInt>(address) + 7));
    uvlInt obj = address;
    if (slots == OverflowSlotsMarker) {
      if (limit - address < OverflowWordSize + BaseHeaderSize) return PrimErrBadIndex;
      // The overflow word's top byte and the header's slot byte both say so,
      // or the heap's walk would read the two differently.
      if (static_cast<uvlInt>(longAt(static_cast<vlInt>(address) + 4)) != OverflowWordHigh) return PrimErrInappropriate;
      obj = address + OverflowWordSize;
      if (byteAt(static_cast<vlInt>(obj) + 7) != OverflowSlotsMarker) return PrimErrInappropriate;
      slots = static_cast<uvlInt>(longAt(static_cast<vlInt>(address)));
      if (slots > MaxSlotsForAlloc) return PrimErrBadIndex;
    }
    const uvlLong after = static_cast<uvlLong>(obj) + BaseHeaderSize + 4 * static_cast<uvlLong>(bodySlotsFor(static_cast<uvlInt>(slots)));
    if (after > limit) return PrimErrBadIndex;
    starts[(obj - static_cast<uvlInt>(data)) / 8] = 1;
    objects.push_back(static_cast<vlInt>(obj));
    address = static_cast<uvlInt>(after);
  }
  return objects.empty() ? PrimErrBadIndex : 0;
}

// The class an encoded class index names: an out-pointer that is a class of
// the class table, or one of the segment's own classes.
vlInt Load::checkClassOf(vlInt k, vlInt* clsOut, bool* outside) {
  const vlInt c = classIndexOf(objects[k]);
  if (c < SegmentClassIndexBias) return PrimErrBadIndex;
  const uvlInt v = static_cast<uvlInt>(c - SegmentClassIndexBias);
  if (v & SegmentOutPointerHashBit) {
    const uvlInt i = v - SegmentOutPointerHashBit;
    if (i >= static_cast<uvlInt>(numOut)) return PrimErrBadIndex;
    vlInt cls = outPointerAt(i);
    if (!isNonImmediate(cls) || !isClassInClassTable(cls) || !hasClassFormatWord(cls)) return PrimErrInappropriate;
    *clsOut = cls;
    *outside = true;
    return 0;
  }
  const uvlLong target = static_cast<uvlLong>(static_cast<uvlInt>(data)) + 8 * static_cast<uvlLong>(v);
  if (target >= static_cast<uvlInt>(end)) return PrimErrBadIndex;
  vlInt cls = static_cast<vlInt>(target);
  if (!isStart(cls) || rawHashBitsOf(cls) != 0) return PrimErrInappropriate;
  // Only the classes right after the array of roots receive class indices
  // (objects lie in address order, so the run is an address range).
  const vlInt runEnd = classesEnd < static_cast<vlInt>(objects.size()) ? objects[classesEnd] : end;
  if (classesEnd == 1 || cls < objects[1] || cls >= runEnd) return PrimErrInappropriate;
  *clsOut = cls;
  *outside = false;
  return 0;
}

// An object must be what instantiating its class could have made (or a
// class change could have made of such an object), and hold the fields the
// VM reads by index when the class is one of its own: else its slots, or
// the words after it, would be read as fields it does not have. Also the
// formats the heap cannot hold, and the counts that decide how many pointer
// slots the walkers read, which must stay inside the object.
vlInt Load::checkShapeOf(vlInt k, vlInt cls, bool outside) {
  const vlInt obj = objects[k];
  if (isMarked(obj)) return PrimErrInappropriate;
  const vlInt format = formatOf(obj);
  const vlInt slots = numSlotsOf(obj);
  if (format == 6 || format == ForwardedFormat || format == 8) return PrimErrInappropriate;
  // The class's instance specification: an immediate class and the unused
  // formats have no instances in the heap.
  const vlInt instSpec = instSpecOfClassFormat(formatOfClass(cls));
  if (instSpec == 6 || instSpec == ForwardedFormat || instSpec == 8 || formatKind(format) != formatKind(instSpec))
    return PrimErrInappropriate;
  if (outside) {
    const vlInt index = rawHashBitsOf(cls);
    for (const VMShape& shape : shapes) {
      if (shape.classIndex != index) continue;
      if (shape.format < 0 ? format > EphemeronFormat : format != shape.format) return PrimErrInappropriate;
      if (slots < shape.slots || (shape.classIndex == FloatClassIndex && slots != shape.slots)) return PrimErrInappropriate;
    }
  }
  vlInt count = 0;
  if (format <= EphemeronFormat) {
    count = slots;
    // The fixed fields of every pointer object: the VM reads them by index,
    // and the collectors take those of indexable and weak objects from the
    // class. An ephemeron's key is slot 0.
    if (instanceSizeOf(cls) > slots) return PrimErrInappropriate;
    if (format == EphemeronFormat && slots < 1) return PrimErrInappropriate;
    if (format == IndexablePointerFormat && outside && rawHashBitsOf(cls) == MethodContextClassIndex) {
      // A stored context is single: a SmallInteger sender would read as a
      // frame pointer.
      if (slots < CtxtTempFrameStart || isIntegerObject(fetchPointerofObject(SenderIndex, obj))) return PrimErrInappropriate;
      vlInt sp = fetchPointerofObject(StackPointerIndex, obj);
      vlInt stackp = isIntegerObject(sp) ? integerValueOf(sp) : 0;
      if (slots < CtxtTempFrameStart || stackp < 0 || stackp > slots - CtxtTempFrameStart) return PrimErrInappropriate;
      count = CtxtTempFrameStart + stackp;
    }
  } else if (format >= FirstCompiledMethodFormat) {
    if (slots < 1 || !isIntegerObject(fetchPointerofObject(0, obj))) return PrimErrInappropriate;
    count = 1 + literalCountOfHeader(fetchPointerofObject(0, obj));
    // Header and literals, then the bytecodes: a negative bytecode count
    // would be read as a huge one.
    if (count > slots || numBytesOf(obj) < 4 * count) return PrimErrInappropriate;
  } else if (lengthOf(obj) < 0) {
    // More unused trailing elements than the slots hold: the element count
    // would be negative, which bounds checks compare unsigned.
    return PrimErrInappropriate;
  }
  pointerSlots.push_back(count);
  return 0;
}

vlInt Load::checkSlot(vlInt value) const {
  if (isImmediate(value)) return 0;
  const uvlInt v = static_cast<uvlInt>(value);
  if (v & SegmentOutPointerSlotBit) return (v - SegmentOutPointerSlotBit) / 4 < static_cast<uvlInt>(numOut) ? 0 : PrimErrBadIndex;
  if (v & 7) return PrimErrInappropriate;
  if (v >= static_cast<uvlInt>(end - data)) return PrimErrBadIndex;
  return isStart(data + value) ? 0 : PrimErrInappropriate;
}

vlInt Load::resolve(vlInt value) const {
  if (isImmediate(value)) return value;
  const uvlInt v = static_cast<uvlInt>(value);
  if (v & SegmentOutPointerSlotBit) return outPointerAt((v - SegmentOutPointerSlotBit) / 4);
  return data + value;
}

// The whole segment, read only.
vlInt Load::checkAll() {
  if (vlInt code = checkExtents()) return code;
  while (classesEnd < static_cast<vlInt>(objects.size()) && isRemembered(objects[classesEnd])) classesEnd++;
  // The classes first: their format words are what instantiation, indexing
  // and the collectors read, and the checks of their instances below.
  for (vlInt k = 1; k < classesEnd; k++)
    if (!hasClassFormatWord(objects[k])) return PrimErrInappropriate;
  shapes = vmShapes();
  for (vlInt k = 0, n = static_cast<vlInt>(objects.size()); k < n; k++) {
    vlInt cls = 0;
    bool outside = false;
    if (isMarked(objects[k])) return PrimErrInappropriate;
    if (vlInt code = checkClassOf(k, &cls, &outside)) return code;
    if (vlInt code = checkShapeOf(k, cls, outside)) return code;
    for (vlInt i = 0; i < pointerSlots[k]; i++)
      if (vlInt code = checkSlot(fetchPointerofObject(i, objects[k]))) return code;
  }
  return 0;
}

}  // namespace

extern "C" {

vlInt storeImageSegmentIntooutPointersroots(vlInt segmentWordArray, vlInt outPointerArray, vlInt arrayOfRoots) {
  runLeakCheckerFor(LeakCheckImageSegment);
  Store s;
  s.wordArray = segmentWordArray;
  s.outPointers = outPointerArray;
  s.roots = arrayOfRoots;

  // 2-3. The roots and their direct contents are marked first, so that
  // marking from the system's roots stops at them.
  setIsMarkedOfto(arrayOfRoots, true);
  for (vlInt i = 0, n = numSlotsOf(arrayOfRoots); i < n; i++) {
    vlInt root = followFieldofObject(i, arrayOfRoots);
    if (isNonImmediate(root)) setIsMarkedOfto(root, true);
  }
  markObjects(0);

  s.trace();
  clearMarksExceptBridges();
  if (vlInt code = s.makeList()) {
    runLeakCheckerFor(LeakCheckImageSegment);
    return code;
  }

  // 9. Saved hashes, one per listed object and one per out-pointer slot.
  s.savedHashes = newScratchWords(s.count, SegmentUnsavedHash);
  if (s.savedHashes) s.savedOutHashes = newScratchWords(numSlotsOf(outPointerArray), SegmentUnsavedHash);
  if (!s.savedHashes || !s.savedOutHashes) {
    if (s.savedHashes && isInOldSpace(s.savedHashes)) freeObject(s.savedHashes);
    s.savedHashes = 0;
    freeObject(s.list);
    runLeakCheckerFor(LeakCheckImageSegment);
    return PrimErrNoMemory;
  }

  s.moveClassesForward();
  const vlInt version = imageSegmentVersion();
  storeLong32ofObjectwithValue(0, segmentWordArray, version);
  storeLong32ofObjectwithValue(1, segmentWordArray, version);
  vlInt used = 0;
  if (vlInt code = s.copyObjects(&used)) return s.failAfterScratch(code);
  const vlInt usedWords = 2 + used / 4;
  const vlInt tailBytes = 4 * (numSlotsOf(segmentWordArray) - usedWords);
  if (tailBytes >= 1 && tailBytes <= 11) return s.failAfterScratch(PrimErrWritePastObject);
  if (vlInt code = s.encodeCopies(firstFixedField(segmentWordArray) + 8, used)) return s.failAfterScratch(code);

  // 16. The word array is never cut by 8 bytes (the tail rule above). The
  // out-pointer array may be: an 8-byte rest could be neither a free chunk
  // nor a filler, so it then keeps one or two nils beyond the out-pointers
  // found (loading never reads them).
  shortentoIndexableSize(segmentWordArray, usedWords);
  for (vlInt extra = 0; extra <= 2; extra++)
    if (shortentoIndexableSize(outPointerArray, s.outCount + extra) != ShortenRefused) break;
  s.restore();
  runLeakCheckerFor(LeakCheckImageSegment);
  return 0;
}

vlInt loadImageSegmentFromoutPointers(vlInt segmentWordArray, vlInt outPointerArray, vlInt* loadedRoots) {
  runLeakCheckerFor(LeakCheckImageSegment);
  const vlInt words = numSlotsOf(segmentWordArray);
  if (words < 2) return PrimErrBadArgument;

  // 1-2. Version and byte order; a reversed array is put back on any failure.
  bool reversed = false;
  if ((static_cast<uvlInt>(fetchLong32ofObject(0, segmentWordArray)) & ImageSegmentVersionMask) != ImageSegmentFormatVersion) {
    reverseWords(segmentWordArray, words);
    reversed = true;
  }
  const uvlInt version = static_cast<uvlInt>(fetchLong32ofObject(0, segmentWordArray));
  if ((version & ImageSegmentVersionMask) != ImageSegmentFormatVersion ||
      (version >> 24) != (static_cast<uvlInt>(imageSegmentVersion()) >> 24)) {
    if (reversed) reverseWords(segmentWordArray, words);
    return PrimErrBadArgument;
  }

  Load l;
  l.wordArray = segmentWordArray;
  l.outPointers = outPointerArray;
  l.data = firstFixedField(segmentWordArray) + 8;
  l.end = firstFixedField(segmentWordArray) + 4 * words;
  l.numOut = numSlotsOf(outPointerArray);
  auto fail = [&](vlInt code) {
    if (reversed) reverseWords(segmentWordArray, words);
    return code;
  };
  // 3. Every check before any change.
  if (vlInt code = l.checkAll()) return fail(code);
  const vlInt count = static_cast<vlInt>(l.objects.size());
  const bool young = isYoungObject(segmentWordArray);

  // 4. The result, and the old-space homes of pinned objects loaded in new
  // space, are had before anything changes.
  vlInt result = newResultArray(count);
  if (result == 0) return fail(PrimErrNoMemory);
  std::vector<vlInt> pinnedHomes(static_cast<size_t>(count), 0);
  auto freeHomes = [&]() {
    for (vlInt home : pinnedHomes)
      if (home) freeObject(home);
  };
  if (young) {
    for (vlInt k = 0; k < count; k++) {
      vlInt obj = l.objects[k];
      if (!isPinned(obj)) continue;
      vlInt slots = numSlotsOf(obj);
      vlInt home = allocateSlotsForPinningInOldSpacebytesformatclassIndex(
          slots, static_cast<uvlInt>(objectBytesForSlots(slots)), formatOf(obj), WordObjectClassIndex);
      if (home == 0) {
        freeHomes();
        return fail(PrimErrNoMemory);
      }
      pinnedHomes[k] = home;
    }
  }

  // 5. The segment's classes enter the class table; a failure takes them out again.
  for (vlInt k = 1; k < l.classesEnd; k++) {
    vlInt cls = l.objects[k];
    setIsRememberedOfto(cls, false);
    if (vlInt code = enterIntoClassTable(cls)) {
      for (vlInt j = 1; j < k; j++) {
        vlInt entered = l.objects[j];
        vlInt index = rawHashBitsOf(entered);
        classAtIndexput(index, nilObj);
        if (index < classTableIndex) classTableIndex = index;
        setRawHashBitsOfto(entered, 0);
      }
      for (vlInt j = 1; j <= k; j++) setIsRememberedOfto(l.objects[j], true);
      freeHomes();
      return fail(code);
    }
  }

  // 6. Class indices and pointers resolved; pinned objects of new space move
  // to their homes, leaving forwarders.
  for (vlInt k = 0; k < count; k++) {
    const vlInt obj = l.objects[k];
    const uvlInt v = static_cast<uvlInt>(classIndexOf(obj) - SegmentClassIndexBias);
    const vlInt cls = (v & SegmentOutPointerHashBit) ? l.outPointerAt(v - SegmentOutPointerHashBit)
                                                     : l.data + static_cast<vlInt>(8 * v);
    setClassIndexOfto(obj, rawHashBitsOf(cls));
    setIsRememberedOfto(obj, false);
    setWord0Bit(obj, GreyBit, false);
    bool refersToYoung = false;
    for (vlInt i = 0; i < l.pointerSlots[k]; i++) {
      vlInt value = l.resolve(fetchPointerofObject(i, obj));
      storePointerUncheckedofObjectwithValue(i, obj, value);
      refersToYoung = refersToYoung || isYoung(value);
    }
    // A context's slots above its stack pointer were never encoded: nil, so
    // that raising the stack pointer later reads no stray word.
    if (formatOf(obj) <= EphemeronFormat)
      for (vlInt i = l.pointerSlots[k], n = numSlotsOf(obj); i < n; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
    vlInt loaded = obj;
    if (pinnedHomes[k]) {
      loaded = pinnedHomes[k];
      setClassIndexOfto(loaded, classIndexOf(obj));
      setRawHashBitsOfto(loaded, rawHashBitsOf(obj));
      if (headerWord0(obj) & ImmutableBit) setIsImmutableOfto(loaded, true);
      copySlotsInto(obj, loaded);
      forwardTo(obj, loaded);
    } else if (!young) {
      if (refersToYoung) remember(obj);
      if (isPinned(obj)) segmentContainingObj(obj)->holdsPinned = 1;
    }
    storePointerofObjectwithValue(k, result, loaded);
  }

  // 7. The word array shrinks to its two version words, so that the loaded
  // objects follow it as objects of their own, and forwards to the result.
  if (rawNumSlotsOf(segmentWordArray) == OverflowSlotsMarker)
    longAtput(segmentWordArray - OverflowWordSize, 2);
  else
    byteAtput(segmentWordArray + 7, 2);
  longAtput(segmentWordArray, static_cast<vlInt>((headerWord0(segmentWordArray) & HeaderKeptBitsMask) + 0x07000008u));
  storePointerofObjectwithValue(0, segmentWordArray, result);

  runLeakCheckerFor(LeakCheckImageSegment);
  *loadedRoots = fetchPointerofObject(0, result);
  return 0;
}

}  // extern "C"
