// The okay checks, for a debugger: header and class sanity of single objects,
// of every accessible object and of the objects the interpreter holds.
#include <cstdio>

#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_cache.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/heap_enumeration.h"  // walkSpace
#include "vm/debug/leak_checks.h"
#include "vm/gc/scavenger.h"

namespace {

// Checks heap objects from a debugger, answering 1 when nothing is wrong and 0 after printing the
// first fault. The checks build on one another: the field check starts with the header and class
// checks of the object, then repeats those two on what its fields point to, going no deeper. Two
// wider entry points apply the field check to past space, eden and old space, or to the
// interpreter's roots, method cache, remap buffer and stack pages, and end at the first failure. A
// faulty header in a class goes to vlError instead of giving a 0.
#define HX(v) hexText(v).text

constexpr uvlInt UnusedBit22 = 1u << 22;
constexpr uvlInt YoungUnusedBits = 0xE0000000;

// The first fault of an object's header, or null.
const char* headerFault(vlInt obj) {
  // The address test has to come first, because the tests after it read memory at obj.
  if (!addressCouldBeObj(obj)) return " is not a valid address";
  // Both sides are compared unsigned, so addresses from 0x80000000 up still order correctly. Young
  // objects are exempt because endOfMemory bounds old space only.
  if (static_cast<uvlInt>(addressAfter(obj)) > static_cast<uvlInt>(endOfMemory) && !isYoungObject(obj))
    return " size would make it extend beyond the end of memory";
  if (classIndexOf(obj) <= 15) return " is a free chunk, or bridge, not an object";
  // The marker in the slot count means that the real count is in an overflow word before the
  // header. The half of it at obj - 4 must then have all the OverflowWordHigh bits set.
  if (rawNumSlotsOf(obj) == OverflowSlotsMarker &&
      (static_cast<uvlInt>(longAt(obj - 4)) & OverflowWordHigh) != OverflowWordHigh)
    return " header has overflow header word, but overflow word does not have a saturated numSlots field";
  vlInt format = formatOf(obj);
  if (format == 6 || format == 8) return " has an unknown format type";
  // The two sides must agree: either both format and class index say forwarded, or neither does.
  if ((format == ForwardedFormat) != (classIndexOf(obj) == ForwarderClassIndex))
    return " has mis-matched format/classIndex fields; only one of them is the isForwarded value";
  if ((headerWord0(obj) & UnusedBit22) || (headerWord1(obj) & UnusedBit22))
    return " has some unused header bits set; should be zero";
  if (isYoungObject(obj) && (headerWord0(obj) & YoungUnusedBits))
    return " has some header bits unused in young objects set; should be zero";
  return nullptr;
}

// The class's own header faults abort: a broken class means a broken heap.
const char* classFaultText(const char* objectFault) {
  struct Pair {
    const char* objectText;
    const char* classText;
  };
  static const Pair texts[] = {
      {" is not a valid address", "oop is not a valid address"},
      {" size would make it extend beyond the end of memory", "oop size would make it extend beyond the end of memory"},
      {" is a free chunk, or bridge, not an object", "oop is a free chunk, or bridge, not an object"},
      {" header has overflow header word, but overflow word does not have a saturated numSlots field",
       "oop header has overflow header word, but overflow word does not have a saturated numSlots field"},
      {" has an unknown format type", "oop has an unknown format type"},
      {" has mis-matched format/classIndex fields; only one of them is the isForwarded value",
       "oop has mis-matched format/classIndex fields; only one of them is the isForwarded value"},
      {" has some unused header bits set; should be zero", "oop some unused header bits are set; should be zero"},
      {" has some header bits unused in young objects set; should be zero",
       "oop some header bits unused in young objects are set; should be zero"},
  };
  // A text with no match in the table is returned unchanged, so vlError still gets a reason.
  for (const Pair& p : texts)
    if (p.objectText == objectFault) return p.classText;
  return objectFault;
}

// Folds all method formats into one value and all byte formats into another, so that an instance
// and its class's instance spec compare equal when they differ only within such a range.
vlInt formatKind(vlInt format) {
  if (format >= FirstCompiledMethodFormat) return FirstCompiledMethodFormat;
  if (format >= FirstByteFormat) return FirstByteFormat;
  return format;
}

bool checkFieldsOfStackPages(vlInt writeBack) {
  if (pages == nullptr) return true;
  // Stores the live head pointers into their page first, so that the walk covers the newest frames
  // too.
  if (writeBack) writeBackHeadFramePointers();
  bool ok = true;
  for (vlInt i = 0; i < numStackPages && ok; i++) {
    if (isFreeStackPage(&pages[i])) continue;
    walkStackPageSlots(&pages[i], [&ok](FrameSlotKind kind, vlInt* slot, char* fp, vlInt*) {
      // The slot walk cannot be cut short from here, so after a failure the remaining slots are
      // passed over and ok stays false.
      if (!ok) return;
      if (kind == FrameSlotKind::MachineCodeMethod) {
        // This slot refers to machine code rather than to an object, so the method object behind
        // it is checked.
        ok = checkOkayFields(jexMethodObject(mframeHomeMethod(fp))) != 0;
        return;
      }
      ok = checkOkayFields(*slot) != 0;
    });
  }
  return ok;
}

}  // namespace

extern "C" {

vlInt checkOkayOop(vlInt oop) {
  // Immediates carry their value in the word itself and have no header to check.
  if (isImmediate(oop)) return 1;
  if (const char* fault = headerFault(oop)) {
    printf("oop %s%s\n", HX(oop), fault);
    return 0;
  }
  return 1;
}

vlInt checkOopHasOkayClass(vlInt obj) {
  if (!checkOkayOop(obj)) return 0;
  // The VM's own hidden objects (class-table pages, word objects of the
  // collector) have no class to check.
  if (classIndexOf(obj) <= LastHiddenClassIndex) return 1;
  vlInt cls = fetchClassOfNonImm(obj);
  if (isImmediate(cls)) {
    printf("obj %s an immediate is not a valid class or behavior\n", HX(obj));
    return 0;
  }
  if (const char* fault = headerFault(cls)) vlError(classFaultText(fault));
  // The size test protects the next step, which takes the format from a field of the class.
  if (formatOf(cls) > EphemeronFormat || numSlotsOf(cls) < 3) {
    printf("obj %s a class (behavior) must be a pointers object of size >= 3\n", HX(obj));
    return 0;
  }
  if (formatKind(instSpecOfClassFormat(formatOfClass(cls))) != formatKind(formatOf(obj))) {
    printf("obj %s and its class (behavior) formats differ\n", HX(obj));
    return 0;
  }
  return 1;
}

// Zero counts as okay, so callers can pass roots and slots that are not set. Fields get only the
// header and class checks, which keeps cyclic structures from recursing.
vlInt checkOkayFields(vlInt oop) {
  if (oop == 0 || isImmediate(oop)) return 1;
  if (!checkOkayOop(oop) || !checkOopHasOkayClass(oop)) return 0;
  const vlInt format = formatOf(oop);
  // Objects in this format range hold raw data, so there are no fields to follow.
  if (format >= 6 && format < FirstCompiledMethodFormat) return 1;
  vlInt count = numPointerSlotsOf(oop);
  vlInt first = 0;
  if (format >= FirstCompiledMethodFormat) {
    vlInt header = fetchPointerofObject(0, oop);
    // Slot 0 of a method holds either a SmallInteger header or the address of its jex method. A
    // nonzero address must resolve to a known jex method, and the loop below starts at slot 1
    // because slot 0 is never an object.
    if (!isIntegerObject(header) && header != 0 && methodFor(static_cast<uvlIntptr_t>(header)) == nullptr) {
      printf("method %s has an invalid jex method reference\n", HX(oop));
      return 0;
    }
    first = 1;
  }
  bool young = false;
  for (vlInt i = first; i < count; i++) {
    vlInt field = fetchPointerofObject(i, oop);
    if (isImmediate(field)) continue;
    if (!checkOkayOop(field) || !checkOopHasOkayClass(field)) return 0;
    if (isYoungObject(field)) young = true;
  }
  // An old object that refers to a young one must be in the remembered set, or a scavenge would
  // miss the reference. The header bit and the set itself are tested separately, as either can be
  // wrong alone.
  if (young && !isYoungObject(oop)) {
    if (!isRemembered(oop)) {
      printf("remembered bit is not set in %s\n", HX(oop));
      return 0;
    }
    if (!isInRememberedSet(oop)) {
      printf("%s has remembered bit set but is not in remembered set\n", HX(oop));
      return 0;
    }
  }
  return 1;
}

vlInt checkAllAccessibleObjectsOkay(void) {
  bool ok = true;
  auto check = [&ok](vlInt obj) {
    // The answer tells walkSpace whether to go on, so ok keeps the result of the failing object.
    ok = checkOkayFields(obj) != 0;
    return ok;
  };
  walkSpace(pastSpace.start, pastSpaceStart, check);
  if (ok) walkSpace(eden.start, freeStart, check);
  if (ok)
    walkSpace(nilObj, endOfMemory, [&ok](vlInt obj) {
      // Class indices 0 to 7 are skipped in old space, since headerFault would report them as free
      // chunks or bridges.
      if (classIndexOf(obj) > 7) ok = checkOkayFields(obj) != 0;
      return ok;
    });
  return ok ? 1 : 0;
}

vlInt checkOkayInterpreterObjects(vlInt writeBack) {
  vlInt roots[] = {nilObj,
                   falseObj,
                   trueObj,
                   specialObjectsOop,
                   messageSelector,
                   newMethod,
                   lkupClass};
  for (vlInt root : roots)
    if (!checkOkayFields(root)) return 0;
  for (vlInt e = 0; e < MethodCacheEntries; e++) {
    // Entries are four words long and start at index 1, so entry 0 begins at word 1 and entry 1 at
    // word 5. Words 0 and 2 of an entry are checked as objects, and a zero in word 0 marks an
    // empty entry.
    const vlInt* entry = &methodCache[4 * e + 1];
    if (entry[0] == 0) continue;
    if (!checkOkayFields(entry[0]) || !checkOkayFields(entry[2])) return 0;
  }
  // The remap buffer is filled from index 1, so its last used slot is remapBufferCount itself.
  for (vlInt i = 1; i <= remapBufferCount; i++)
    if (!checkOkayFields(remapBuffer[i])) return 0;
  return checkFieldsOfStackPages(writeBack) ? 1 : 0;
}

}  // extern "C"
