// Instantiation by instance specification, the allocation size classes shared
// with copying, shallow copies and class change. Pinning lives in pinning.cpp.
#include "vm/memory/instantiation.h"

#include "vm/memory/class_table.h"
#include "vm/exec/contexts.h"
#include "vm/exec/event_check.h"
#include "vm/exec/execution_registers.h"  // primFailCode
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"

namespace {

// Bytes of an object of n slots by the allocation rule, in unsigned arithmetic
// so that the largest objects (n up to MaxSlotsForAlloc) do not overflow.
uvlInt bytesForSlots(uvlInt n) {
  if (n < 2) return 16;
  uvlInt body = 4 * ((n + 1) & ~1u);
  return n >= static_cast<uvlInt>(OverflowSlotsMarker) ? 16 + body : 8 + body;
}

void requestScavenge() {
  if (!needGCFlag) {
    needGCFlag = 1;
    forceInterruptCheck();
  }
}

vlInt failWith(vlInt code) {
  primFailCode = code;
  return 0;
}

// The first (numSlots rounded up to even) words of the body get value.
void fillSlots(vlInt obj, uvlInt numSlots, vlInt value) {
  uvlInt words = (numSlots + 1) & ~1u;
  vlInt* p = reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(obj + BaseHeaderSize));
  for (uvlInt i = 0; i < words; i += 2) {
    p[i] = value;
    p[i + 1] = value;
  }
}

// A slot's value with a forwarder replaced by the end of its chain.
vlInt followedSlot(vlInt value) {
  while (isNonImmediate(value) && classIndexOf(value) == ForwarderClassIndex) value = fetchPointerofObject(0, value);
  return value;
}

}  // namespace

extern "C" vlInt allocateSlotsformatclassIndex(uvlInt numSlots, vlInt format, vlInt classIndex) {
  if (numSlots > MaxSlotsForAlloc) return 0;
  uvlInt bytes = bytesForSlots(numSlots);
  if (numSlots <= MaxSlotsForNewSpace) {
    if (static_cast<uvlInt>(freeStart) + bytes <= static_cast<uvlInt>(scavengeThreshold))
      return allocateNewSpaceSlotsformatclassIndex(static_cast<vlInt>(numSlots), format, classIndex);
    requestScavenge();
  }
  return allocateSlotsInOldSpacebytesformatclassIndex(static_cast<vlInt>(numSlots), bytes, format, classIndex);
}

extern "C" vlInt instantiateClassindexableSize(vlInt cls, uvlInt n) {
  const vlInt classFormat = formatOfClass(cls);
  const vlInt instSpec = instSpecOfClassFormat(classFormat);
  const uvlInt fixed = static_cast<uvlInt>(fixedFieldsOfClassFormat(classFormat));
  uvlInt slots;
  vlInt format = instSpec;
  vlInt fill = nilObj;
  // Each limit is tested before the slot count is computed: the counts are
  // unsigned 32-bit values, and f + n, (n + 1) / 2 or (n + 3) / 4 would wrap
  // for counts near 2^32 and yield a small object.
  switch (instSpec) {
    case EmptyFormat:
    case NonIndexablePointerFormat:
    case EphemeronFormat:
      if (n != 0) return 0;
      slots = fixed;
      break;
    case ArrayFormat:
      if (n > MaxSlotsForAlloc) return failWith(PrimErrUnsupported);
      slots = n;
      break;
    case IndexablePointerFormat:
    case WeakArrayFormat:
      if (n > MaxSlotsForAlloc - fixed) return failWith(PrimErrUnsupported);
      slots = fixed + n;
      break;
    case SixtyFourBitIndexableFormat:
      if (n > 0x0FFFFFFF) return failWith(PrimErrUnsupported);
      slots = 2 * n;
      fill = 0;
      break;
    case FirstLongFormat:
      if (rawHashBitsOf(cls) == FloatClassIndex && n != 2) return failWith(PrimErrBadReceiver);
      if (n > MaxSlotsForAlloc) return failWith(PrimErrUnsupported);
      slots = n;
      fill = 0;
      break;
    case FirstShortFormat:
      if (n > 2 * MaxSlotsForAlloc) return failWith(PrimErrUnsupported);
      slots = (n + 1) / 2;
      format = FirstShortFormat + static_cast<vlInt>(n & 1);
      fill = 0;
      break;
    case FirstByteFormat:
      if (n > 4 * MaxSlotsForAlloc) return failWith(PrimErrUnsupported);
      slots = (n + 3) / 4;
      format = FirstByteFormat + static_cast<vlInt>((4 - n) & 3);
      fill = 0;
      break;
    default:
      return 0;
  }
  vlInt classIndex = classTagForClass(cls);
  if (classIndex < 0) return failWith(-classIndex);
  vlInt obj = allocateSlotsformatclassIndex(slots, format, classIndex);
  if (obj == 0) return 0;
  if (slots > 0) fillSlots(obj, slots, fill);
  return obj;
}

vlInt copySlotsInto(vlInt obj, vlInt copy) {
  const vlInt numSlots = numSlotsOf(obj);
  const vlInt format = formatOf(obj);
  const bool copyIsOld = isOldObject(copy);
  if (format > EphemeronFormat) {
    __builtin_memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(copy + BaseHeaderSize)),
                     reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(obj + BaseHeaderSize)),
                     4 * static_cast<uvlInt>(numSlots));
    if (format >= FirstCompiledMethodFormat) {
      // A method with machine code keeps its header in the code record; the
      // copy has none and gets the header itself.
      if (!isIntegerObject(fetchPointerofObject(0, obj)))
        storePointerUncheckedofObjectwithValue(0, copy, methodHeaderOfMaybeJexed(obj));
      if (copyIsOld && (isYoungObject(obj) || isRemembered(obj))) remember(copy);
    }
    return copy;
  }
  // A context's slots above its stack pointer hold no objects (a context is
  // not filled when it is made): the copy has nil there.
  vlInt pointerSlots = numPointerSlotsOf(obj) < numSlots ? numPointerSlotsOf(obj) : numSlots;
  bool holdsYoung = false;
  for (vlInt i = pointerSlots; i < numSlots; i++) storePointerUncheckedofObjectwithValue(i, copy, nilObj);
  for (vlInt i = 0; i < pointerSlots; i++) {
    vlInt value = followedSlot(fetchPointerofObject(i, obj));
    if (isNonImmediate(value) && isYoungObject(value)) holdsYoung = true;
    storePointerUncheckedofObjectwithValue(i, copy, value);
  }
  if (holdsYoung && copyIsOld) remember(copy);
  return copy;
}

vlInt clone(vlInt obj) {
  vlInt copy = allocateSlotsformatclassIndex(static_cast<uvlInt>(numSlotsOf(obj)), formatOf(obj), classIndexOf(obj));
  return copy == 0 ? 0 : copySlotsInto(obj, copy);
}

extern "C" vlInt changeClassOfto(vlInt obj, vlInt cls) {
  const vlInt classFormat = formatOfClass(cls);
  const vlInt instSpec = instSpecOfClassFormat(classFormat);
  const vlInt fixed = fixedFieldsOfClassFormat(classFormat);
  const vlInt objFormat = formatOf(obj);
  vlInt kind = objFormat;
  if (objFormat >= FirstCompiledMethodFormat) kind = FirstCompiledMethodFormat;
  else if (objFormat >= FirstByteFormat) kind = FirstByteFormat;
  else if (objFormat >= FirstShortFormat) kind = FirstShortFormat;
  else if (objFormat >= FirstLongFormat) kind = FirstLongFormat;

  vlInt classIndex = classTagForClass(cls);
  if (classIndex < 0) return -classIndex;

  vlInt newFormat;
  if (kind == instSpec && kind > EphemeronFormat) {
    newFormat = objFormat;  // same kind: the unused-element bits stay
  } else if (kind <= EphemeronFormat) {
    if (instSpec > EphemeronFormat) return PrimErrInappropriate;
    if (numSlotsOf(obj) < fixed) return PrimErrBadReceiver;
    if (objFormat == IndexablePointerFormat && classIndexOf(obj) == MethodContextClassIndex) {
      // A context whose frame still runs keeps its fields in the frame, which
      // would go on naming it as its context. Any other context loses a stale
      // frame reference and the slots above its stack, which hold no objects
      // and which the new class would have scanned.
      if (checkIsStillMarriedContextcurrentFP(obj, framePointer)) return PrimErrInappropriate;
      // The widow test reads the current page's head frame: it must be the
      // live one, or a frame that has returned since it was recorded is still
      // taken for running.
      writeBackHeadFramePointers();
      if (isMarriedOrWidowedContext(obj)) isWidowedContext(obj);
      ensureContextIsExecutionSafeAfterAssignToStackPointer(obj);
      makeContextSnapshotSafe(obj);
    }
    newFormat = instSpec;
  } else {
    // Only the element sizes a class can have: 9, 10, 12 and 16. The other
    // values in 9 to 23 would record unused elements that the object does not
    // have (and could make its element count negative), so they are refused
    // like any other mismatch.
    if (kind == FirstCompiledMethodFormat || kind < SixtyFourBitIndexableFormat) return PrimErrInappropriate;
    const uvlInt bytes = static_cast<uvlInt>(numBytesOf(obj));
    switch (instSpec) {
      case SixtyFourBitIndexableFormat:
        if (bytes % 8 != 0) return PrimErrBadReceiver;
        newFormat = SixtyFourBitIndexableFormat;
        break;
      case FirstLongFormat:
        if (bytes % 4 != 0) return PrimErrBadReceiver;
        newFormat = FirstLongFormat;
        break;
      case FirstShortFormat:
        if (bytes % 2 != 0) return PrimErrBadReceiver;
        newFormat = FirstShortFormat + static_cast<vlInt>((bytes / 2) & 1);
        break;
      case FirstByteFormat:
        newFormat = FirstByteFormat + static_cast<vlInt>((4 - bytes) & 3);
        break;
      default:
        return PrimErrInappropriate;
    }
  }
  setClassIndexAndFormatOf(obj, classIndex, newFormat);
  return 0;
}
