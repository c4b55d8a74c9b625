// Class table maintenance: entering classes, storing entries, class checks.
#include "vm/memory/class_table.h"

#include "platform/host/messages.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/gc/become.h"
#include "vm/gc/scavenger.h"

namespace {

constexpr vlInt ClassTablePageBytes = objectBytesForSlots(ClassTablePageSize);  // 4112, overflow word included
constexpr vlInt ClassTableFull = 15;
constexpr vlInt NoObjectMemory = 9;

// A format of at most 5, seen through a chain of forwarders.
bool couldBePointerObject(vlInt oop) {
  if (!addressCouldBeObj(oop)) return false;
  // Slot 0 of a forwarder names its target. Each target is tested before the loop reads its class
  // index, since that read is only meaningful on something that could be an object.
  while (classIndexOf(oop) == ForwarderClassIndex) {
    oop = fetchPointerofObject(0, oop);
    if (!addressCouldBeObj(oop)) return false;
  }
  return formatOf(oop) <= EphemeronFormat;
}

}  // namespace

extern "C" {

// The index found is written back to classTableIndex although it is now taken, so the next call
// starts there and steps over it. Whoever clears a lower entry must lower classTableIndex too, as
// removeDuplicateEntries does.
vlInt enterIntoClassTable(vlInt cls) {
  vlInt pageIndex = classTableIndex >> ClassTableMajorIndexShift;
  vlInt entry = classTableIndex & ClassTableMinorIndexMask;
  const vlInt startPage = pageIndex;
  for (;;) {
    vlInt page = fetchPointerofObject(pageIndex, hiddenRootsObj);
    if (page == nilObj) {
      page = allocateSlotsInOldSpacebytesformatclassIndex(ClassTablePageSize, ClassTablePageBytes, ArrayFormat,
                                                          ClassTablePageClassIndex);
      // The table, classTableIndex and the hash are still as they were, so the call can be
      // repeated once there is memory.
      if (page == 0) return NoObjectMemory;
      // New slots are unset, and the search below takes only nil entries as free.
      for (vlInt i = 0; i < ClassTablePageSize; i++) storePointerUncheckedofObjectwithValue(i, page, nilObj);
      storePointerofObjectwithValue(pageIndex, hiddenRootsObj, page);
      numClassTablePages++;
      entry = 0;
    }
    for (; entry < ClassTablePageSize; entry++) {
      if (fetchPointerofObject(entry, page) == nilObj) {
        classTableIndex = pageIndex * ClassTablePageSize + entry;
        // The page is old and the class may be young, so this store needs the write barrier.
        storePointerofObjectwithValue(entry, page, cls);
        // The hash must equal the index just filled: page 2, entry 5 gives 2 * 1024 + 5 = 2053.
        setRawHashBitsOfto(cls, classTableIndex);
        return 0;
      }
    }
    // Page 0 holds the fixed classes and is never searched again: a search
    // that began there has seen every page once it wraps.
    if (pageIndex == ClassTableMaxPages - 1) {
      if (startPage == 0) return ClassTableFull;
      pageIndex = 1;
    } else {
      pageIndex++;
    }
    entry = 0;
    if (pageIndex == startPage) return ClassTableFull;
  }
}

vlInt classTagForClass(vlInt cls) {
  vlInt hash = rawHashBitsOf(cls);
  if (hash != 0) return hash;
  if (!objCouldBeClassObj(cls)) return -2;
  if (vlInt failure = enterIntoClassTable(cls)) return -failure;
  return rawHashBitsOf(cls);
}

// Only the entry changes, not the hash of cls; the caller keeps the two in agreement. Storing
// nilObj frees the index.
vlInt classAtIndexput(vlInt index, vlInt cls) {
  vlInt page = classTablePageFor(index);
  if (page == nilObj) vlError("attempt to add class to empty page");
  storePointerofObjectwithValue(index & ClassTableMinorIndexMask, page, cls);
  return cls;
}

bool isValidClassTag(vlInt index) {
  // The unsigned comparison turns away negative indices as well: -1 becomes 4294967295.
  if (static_cast<uvlInt>(index) > ClassIndexMask) return false;
  vlInt entry = classAtIndex(index);
  return entry != 0 && entry != nilObj && rawHashBitsOf(entry) == index;
}

bool classTagChangedByBecome(vlInt index) {
  if (!isValidClassTag(index)) return true;
  // A chain that loops through image code's stores ends the walk as nil does.
  vlInt guard = 1 << 16;
  for (vlInt cls = classAtIndex(index); isNonImmediate(cls) && cls != nilObj && guard-- > 0;) {
    if (isForwarded(cls)) return true;
    // Without pointer slots there is no slot 0 to follow, so the chain ends here unchanged.
    if (formatOf(cls) > EphemeronFormat || numSlotsOf(cls) < 1) return false;
    cls = fetchPointerofObject(0, cls);  // the superclass
  }
  return false;
}

// The slot count is tested before slots 0 to 2 are read. obj must already be an object; for an
// arbitrary word use addressCouldBeClassObj, which tests that first.
bool objCouldBeClassObj(vlInt obj) {
  return formatOf(obj) <= EphemeronFormat && numSlotsOf(obj) >= 3 && couldBePointerObject(fetchPointerofObject(0, obj)) &&
         couldBePointerObject(fetchPointerofObject(1, obj)) && isIntegerObject(fetchPointerofObject(2, obj));
}

bool addressCouldBeClassObj(vlInt address) { return addressCouldBeObj(address) && objCouldBeClassObj(address); }

}  // extern "C"
