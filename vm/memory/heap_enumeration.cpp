// Heap enumeration: the walking steps and the two enumerations, whose answers
// are written into the largest free chunk.
#include "vm/memory/heap_enumeration.h"

#include "vm/memory/class_table.h"
#include "vm/exec/event_check.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/new_space.h"
#include "vm/gc/scavenger.h"

namespace {

constexpr vlInt AnswerHeaderBytes = 16;  // overflow word and header of an answer built in place

bool isVisible(vlInt obj) { return classIndexOf(obj) > LastHiddenClassIndex; }

template <typename Visit>
void walkHeapInEnumerationOrder(Visit&& visit) {
  walkSpace(nilObj, endOfMemory, visit);
  walkSpace(pastSpace.start, pastSpaceStart, visit);
  walkSpace(eden.start, freeStart, visit);
}

// The answers under construction: entries from `entries` up to the chunk's end.
struct AnswerChunk {
  vlInt chunk = 0;
  vlInt start = 0;   // where the chunk's memory begins
  vlInt bytes = 0;
  vlInt entries = 0;
  vlInt capacity = 0;
  vlInt count = 0;

  void take(vlInt entriesOffset) {
    chunk = allocateLargestFreeChunk();
    if (chunk == 0) return;
    start = startOfObject(chunk);
    bytes = bytesInObject(chunk);
    entries = start + entriesOffset;
    capacity = (bytes - entriesOffset) / 4;
  }
  void add(vlInt obj) {
    if (count < capacity) longAtput(entries + 4 * count, obj);
    count++;
  }
  vlInt entryAt(vlInt i) const { return longAt(entries + 4 * i); }
  vlInt answerBytes() const { return AnswerHeaderBytes + 4 * static_cast<vlInt>(bodySlotsFor(static_cast<uvlInt>(count))); }
  bool allStored() const { return chunk != 0 && count <= capacity; }
  // The answer fits in place when its rest is nothing or a whole free chunk.
  bool fitsInPlace() const {
    if (!allStored() || entries != start + AnswerHeaderBytes) return false;
    vlInt rest = bytes - answerBytes();
    return rest == 0 || rest >= 16;
  }
  void giveBack() {
    if (chunk != 0) freeChunkWithBytesat(static_cast<uvlInt>(bytes), start);
    chunk = 0;
  }
  // The chunk becomes an Array of the entries, in the overflow form from its
  // first byte; the rest becomes a free chunk.
  vlInt buildInPlace() {
    const vlInt answerSize = answerBytes();
    if (count & 1) longAtput(entries + 4 * count, nilObj);
    long64Atput(start, (static_cast<uvlLong>(OverflowWordHigh) << 32) | static_cast<uvlInt>(count));
    vlInt answer = start + OverflowWordSize;
    long64Atput(answer, headerForSlotsformatclassIndex(OverflowSlotsMarker, ArrayFormat, ArrayClassIndex));
    if (bytes > answerSize) freeChunkWithBytesat(static_cast<uvlInt>(bytes - answerSize), start + answerSize);
    totalFreeOldSpace -= static_cast<uvlInt>(answerSize);
    chunk = 0;
    remember(answer);
    return answer;
  }
};

void checkFreeSpaceAfterEnumeration() {
  if ((checkForLeaks & (LeakCheckFullGC | LeakCheckFreeSpace)) == (LeakCheckFullGC | LeakCheckFreeSpace))
    runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
}

// The answer built in place, or, when it does not fit there, its count as a
// SmallInteger with the chunk given back (the heap is then unchanged).
vlInt answerInPlaceOrCount(AnswerChunk& answer) {
  if (!answer.fitsInPlace()) {
    answer.giveBack();
    checkFreeSpaceAfterEnumeration();
    return integerObjectOf(answer.count);
  }
  vlInt array = answer.buildInPlace();
  checkFreeSpaceAfterEnumeration();
  runLeakCheckerFor(LeakCheckFullGC);
  return array;
}

// A new Array of n slots, nil-filled, in eden, or in old space when eden is
// past its threshold (a scavenge is then requested); 0 when there is no room.
vlInt newArray(vlInt slots) {
  const vlInt bytes = objectBytesForSlots(slots);
  vlInt array;
  if (static_cast<uvlInt>(freeStart) + static_cast<uvlInt>(bytes) <= static_cast<uvlInt>(scavengeThreshold)) {
    array = allocateNewSpaceSlotsformatclassIndex(slots, ArrayFormat, ArrayClassIndex);
  } else {
    if (!needGCFlag) {
      needGCFlag = 1;
      forceInterruptCheck();
    }
    array = allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(bytes), ArrayFormat, ArrayClassIndex);
    if (array == 0) return 0;
  }
  for (vlInt i = 0, n = static_cast<vlInt>(bodySlotsFor(static_cast<uvlInt>(slots))); i < n; i++)
    storePointerUncheckedofObjectwithValue(i, array, nilObj);
  return array;
}

// Visits every class-table index above the hidden ones, other than index,
// that holds aClass, until a visit answers false.
template <typename Visit>
void forEachDuplicateEntry(vlInt aClass, vlInt index, Visit&& visit) {
  for (vlInt p = 0; p < numClassTablePages; p++) {
    vlInt page = fetchPointerofObject(p, hiddenRootsObj);
    if (page == nilObj) continue;
    for (vlInt e = 0; e < ClassTablePageSize; e++) {
      vlInt i = (p << ClassTableMajorIndexShift) + e;
      if (i != index && i > LastHiddenClassIndex && fetchPointerofObject(e, page) == aClass && !visit(i)) return;
    }
  }
}

bool hasDuplicateEntry(vlInt aClass, vlInt index) {
  bool found = false;
  forEachDuplicateEntry(aClass, index, [&found](vlInt) {
    found = true;
    return false;
  });
  return found;
}

void removeDuplicateEntries(vlInt aClass, vlInt index) {
  forEachDuplicateEntry(aClass, index, [](vlInt i) {
    classAtIndexput(i, nilObj);
    if (i < classTableIndex) classTableIndex = i;
    return true;
  });
}

}  // namespace

void forEachVisibleObject(void (*visit)(vlInt obj, void* data), void* data) {
  walkHeapInEnumerationOrder([&](vlInt obj) {
    if (isVisible(obj)) visit(obj, data);
  });
}

extern "C" {

vlInt objectAfter(vlInt obj) {
  vlInt limit;
  if (!isYoungObject(obj)) limit = endOfMemory;
  else if (isInRange(obj, eden.start, freeStart)) limit = freeStart;
  else if (isInRange(obj, pastSpace.start, pastSpaceStart)) limit = pastSpaceStart;
  else limit = futureSurvivorStart;
  return objectAfterlimit(obj, limit);
}

vlInt objectBefore(vlInt address) {
  vlInt before = 0;
  auto search = [&](vlInt start, vlInt limit) {
    walkSpace(start, limit, [&](vlInt obj) {
      if (static_cast<uvlInt>(obj) < static_cast<uvlInt>(address)) before = obj;
    });
  };
  if (isYoungObject(address)) {
    search(pastSpace.start, pastSpaceStart);
    if (static_cast<uvlInt>(pastSpaceStart) < static_cast<uvlInt>(address)) search(eden.start, freeStart);
  } else {
    search(nilObj, endOfMemory);
  }
  return before;
}

vlInt allObjects(void) {
  AnswerChunk answer;
  answer.take(AnswerHeaderBytes);
  walkHeapInEnumerationOrder([&](vlInt obj) {
    if (isVisible(obj)) answer.add(obj);
  });
  return answerInPlaceOrCount(answer);
}

vlInt allInstancesOf(vlInt aClass) {
  const vlInt index = rawHashBitsOf(aClass);
  if (index == 0) {
    vlInt empty = newArray(0);
    return empty;
  }
  AnswerChunk answer;
  answer.take(BaseHeaderSize);
  if (answer.chunk != 0 && rawNumSlotsOf(answer.chunk) == OverflowSlotsMarker) {
    // Entries from the first slot, which for the overflow form is where an
    // answer built in place keeps them.
    answer.entries = answer.chunk + BaseHeaderSize;
    answer.capacity = (answer.bytes - AnswerHeaderBytes) / 4;
  }
  if (!hasDuplicateEntry(aClass, index)) {
    walkHeapInEnumerationOrder([&](vlInt obj) {
      if (classIndexOf(obj) == index) answer.add(obj);
    });
  } else {
    walkHeapInEnumerationOrder([&](vlInt obj) {
      vlInt classIndex = classIndexOf(obj);
      if (classIndex <= LastHiddenClassIndex || classOrNilAtIndex(classIndex) != aClass) return;
      answer.add(obj);
      if (classIndex != index) setClassIndexOfto(obj, index);
    });
    removeDuplicateEntries(aClass, index);
  }
  if (!answer.allStored()) {
    answer.giveBack();
    checkFreeSpaceAfterEnumeration();
    return integerObjectOf(answer.count);
  }
  if (answer.count >= OverflowSlotsMarker) return answerInPlaceOrCount(answer);
  vlInt array = newArray(answer.count);
  if (array == 0) {
    answer.giveBack();
    return integerObjectOf(answer.count);
  }
  for (vlInt i = 0; i < answer.count; i++) storePointerUncheckedofObjectwithValue(i, array, answer.entryAt(i));
  answer.giveBack();
  beRootIfOld(array);
  checkFreeSpaceAfterEnumeration();
  return array;
}

}  // extern "C"
