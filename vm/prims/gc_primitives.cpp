// The memory and collection primitives: explicit collections, enumeration of
// objects and instances, become, pinning, identity hashes, growth and the
// low-space threshold, and fetching objects to finalise.
#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/gc/become.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/gc_internal.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/instantiation.h"
#include "vm/exec/interpreter.h"
#include "vm/memory/obj_stacks.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/gc/scavenger.h"

namespace {

// Runs the image's requests on the heap: each primitive reads its operands from the stack, calls
// the collector, allocator or become, and answers through methodReturnValue or by popping its
// arguments. Operands stay on the stack until success, except in primitiveSomeObject, which cannot
// fail. The object walks step through eden, past space and old space by address, starting old
// space at nil, and share firstObjectIn. Entry points that collect on request, or test a context
// against its frame, first write back the head frame pointers.
constexpr vlInt MaxSmallInteger = 0x3FFFFFFF;

vlInt smallIntegerForBytes(uvlLong bytes) {
  // Compared in 64 bits before narrowing: 0x80000000 bytes answers 0x3FFFFFFF, where a plain cast
  // to a signed 32-bit value would turn negative.
  return integerObjectOf(bytes > static_cast<uvlLong>(MaxSmallInteger) ? MaxSmallInteger : static_cast<vlInt>(bytes));
}

bool isBoolean(vlInt oop) { return oop == trueObj || oop == falseObj; }

// The first object of [start, limit) at or after from whose class index
// satisfies the test, or 0.
template <typename Test>
vlInt firstObjectIn(vlInt from, vlInt limit, Test&& test) {
  // Addresses are compared unsigned because those from 2 GB up are negative as vlInt.
  for (vlInt obj = from; static_cast<uvlInt>(obj) < static_cast<uvlInt>(limit); obj = objectAfterlimit(obj, limit))
    if (test(obj)) return obj;
  return 0;
}
vlInt firstObjectOfSpace(vlInt start, vlInt limit) {
  // An empty space has no object to find at its start; answering the limit makes the scan in
  // firstObjectIn end at once.
  return static_cast<uvlInt>(start) < static_cast<uvlInt>(limit) ? objectStartingAt(start) : limit;
}

// The primitives' enumeration order: eden, past space, old space.
template <typename Test>
vlInt nextObjectAfter(vlInt obj, Test&& test) {
  // The scan goes on from obj through the rest of its own space and then the later ones, never
  // back, so repeated calls end. An object in neither eden nor past space is taken to be in old
  // space.
  if (isInRange(obj, eden.start, freeStart)) {
    if (vlInt found = firstObjectIn(objectAfterlimit(obj, freeStart), freeStart, test)) return found;
    if (vlInt found = firstObjectIn(firstObjectOfSpace(pastSpace.start, pastSpaceStart), pastSpaceStart, test)) return found;
    return firstObjectIn(nilObj, endOfMemory, test);
  }
  if (isInRange(obj, pastSpace.start, pastSpaceStart)) {
    if (vlInt found = firstObjectIn(objectAfterlimit(obj, pastSpaceStart), pastSpaceStart, test)) return found;
    return firstObjectIn(nilObj, endOfMemory, test);
  }
  return firstObjectIn(objectAfterlimit(obj, endOfMemory), endOfMemory, test);
}

// With argumentsToPop 1, the receiver array is at stack slot 1 and the argument array at 0.
// Popping the argument leaves the receiver as the answer; on a failure code nothing is popped.
vlInt becomeWithReceiverAndArgument(vlInt twoWay, vlInt copyHash, vlInt argumentsToPop) {
  vlInt array1 = stackValue(argumentsToPop);
  vlInt array2 = stackValue(argumentsToPop - 1);
  vlInt code = becomewithtwoWaycopyHash(array1, array2, twoWay, copyHash);
  if (code != 0) return primitiveFailFor(code);
  pop(argumentsToPop);
  return 0;
}

// The enumeration's answer is an Array, or the count of an answer that did
// not fit, or 0 when not even an empty Array could be made.
bool isEnumerationArray(vlInt answer) { return answer != 0 && !isIntegerObject(answer); }

// An enumeration that did not fit answered its count (0 counts as none):
// grow old space once by enough for it and try again.
vlInt enumerateGrowingOnce(vlInt (*enumerate)(vlInt), vlInt argument) {
  vlInt answer = enumerate(argument);
  if (!isEnumerationArray(answer)) {
    const vlInt count = answer == 0 ? 0 : integerValueOf(answer);
    // Room for one 4-byte slot per object plus 16 bytes: a count of 1000 asks for 4016, raised to
    // growHeadroom when that is larger. A request that does not fit in 32 bits skips the growth,
    // and the second try runs anyway.
    uvlLong wanted = 4 * static_cast<uvlLong>(count) + 16;
    if (wanted < growHeadroom) wanted = growHeadroom;
    if (wanted <= 0xFFFFFFFFull) growOldSpaceByAtLeast(static_cast<uvlInt>(wanted));
    // The retry takes its operand from the stack top, not from the parameter, so callers must
    // leave the receiver there. primitiveAllObjects passes a function that ignores it.
    answer = enumerate(stackValue(0));
  }
  return answer;
}

bool isMarriedLiveContext(vlInt obj) {
  // isWidowedContext is asked only once the sender field is known to refer to a frame. A context
  // that is not widowed still has its frame running.
  if (classIndexOf(obj) != MethodContextClassIndex || !contextSenderIsFrame(obj)) return false;
  return isWidowedContext(obj) == 0;
}

}  // namespace

extern "C" {

void primitiveArrayBecomeOneWay(void) { becomeWithReceiverAndArgument(0, 1, 1); }

void primitiveArrayBecome(void) { becomeWithReceiverAndArgument(1, 0, 1); }

void primitiveArrayBecomeOneWayCopyHash(void) {
  vlInt copyHash = stackValue(0);
  if (!isBoolean(copyHash)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // The flag is on top, the argument array at 1 and the receiver array at 2; popping two leaves
  // the receiver.
  vlInt code = becomewithtwoWaycopyHash(stackValue(2), stackValue(1), 0, copyHash == trueObj);
  if (code != 0) {
    primitiveFailFor(code);
    return;
  }
  pop(2);
}

void primitiveFullGC(void) {
  writeBackHeadFramePointers();
  vlInt largest = fullGC();
  methodReturnValue(smallIntegerForBytes(static_cast<uvlInt>(largest)));
}

void primitiveIncrementalGC(void) {
  writeBackHeadFramePointers();
  scavengingGCTenuringIf(TenureByAge);
  // Free room in eden, past space and old space, less the interpreter's reserve. The reserve can
  // exceed the rest, so the sum is signed and 64 bits wide, and a negative result answers 0.
  vlLong free = static_cast<vlLong>(eden.limit - freeStart) + (pastSpace.limit - pastSpaceStart) +
                static_cast<vlLong>(totalFreeOldSpace) - interpreterAllocationReserveBytes();
  methodReturnValue(smallIntegerForBytes(free < 0 ? 0 : static_cast<uvlLong>(free)));
}

void primitiveSomeObject(void) {
  // The receiver and arguments are dropped before the collection. The walk then starts at nil,
  // from which primitiveNextObject goes through old space alone.
  pop(argumentCount + 1);
  tenuringIncrementalGC();
  push(nilObj);
}

// Unlike nextObjectAfter, this walk skips hidden objects and answers nil explicitly when new space
// is exhausted; the next call then continues from nil through old space. SmallInteger 0 marks the
// end, and is also the answer for an immediate receiver.
void primitiveNextObject(void) {
  vlInt obj = stackValue(0);
  if (isImmediate(obj)) {
    methodReturnValue(integerObjectOf(0));
    return;
  }
  auto visible = [](vlInt o) { return classIndexOf(o) > LastHiddenClassIndex; };
  vlInt next;
  if (isInRange(obj, eden.start, freeStart)) {
    next = firstObjectIn(objectAfterlimit(obj, freeStart), freeStart, visible);
    if (next == 0) next = firstObjectIn(firstObjectOfSpace(pastSpace.start, pastSpaceStart), pastSpaceStart, visible);
    if (next == 0) next = nilObj;
  } else if (isInRange(obj, pastSpace.start, pastSpaceStart)) {
    next = firstObjectIn(objectAfterlimit(obj, pastSpaceStart), pastSpaceStart, visible);
    if (next == 0) next = nilObj;
  } else {
    next = firstObjectIn(objectAfterlimit(obj, endOfMemory), endOfMemory, visible);
    if (next == 0) next = integerObjectOf(0);
  }
  methodReturnValue(next);
}

void primitiveSomeInstance(void) {
  // An immediate has no header to read a hash from.
  const vlInt index = isImmediate(stackValue(0)) ? 0 : rawHashBitsOf(stackValue(0));
  if (index == 0) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  // Must be set before the scavenge, whose TenureByClass policy relies on it. The searches
  // afterwards compare this number rather than the class's address, so they still hold if the
  // scavenge moves the class.
  tenuringClassIndex = index;
  scavengingGCTenuringIf(TenureByClass);
  auto ofClass = [index](vlInt o) { return classIndexOf(o) == index; };
  vlInt found = firstObjectIn(firstObjectOfSpace(pastSpace.start, pastSpaceStart), pastSpaceStart, ofClass);
  if (found == 0) found = firstObjectIn(firstObjectOfSpace(eden.start, freeStart), freeStart, ofClass);
  if (found == 0)
    found = firstObjectIn(nilObj, endOfMemory, [index](vlInt o) { return classIndexOf(o) > 7 && classIndexOf(o) == index; });
  if (found == 0) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  methodReturnValue(found);
}

void primitiveNextInstance(void) {
  vlInt obj = stackValue(0);
  if (isImmediate(obj)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  const vlInt index = classIndexOf(obj);
  vlInt next = nextObjectAfter(obj, [index](vlInt o) { return classIndexOf(o) == index; });
  // Failing is how the image learns that there are no more instances.
  if (next == 0) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  methodReturnValue(next);
}

void primitiveAllInstances(void) {
  if (isImmediate(stackValue(0))) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  vlInt answer = enumerateGrowingOnce(allInstancesOf, stackValue(0));
  if (!isEnumerationArray(answer)) {
    primitiveFailFor(PrimErrNoMemory);
    return;
  }
  methodReturnValue(answer);
}

void primitiveAllObjects(void) {
  vlInt answer = enumerateGrowingOnce([](vlInt) { return allObjects(); }, 0);
  if (!isEnumerationArray(answer)) {
    primitiveFailFor(PrimErrNoMemory);
    return;
  }
  methodReturnValue(answer);
}

void primitiveGrowMemoryByAtLeast(void) {
  vlInt request = stackValue(0);
  if (!isIntegerObject(request) || integerValueOf(request) < 0) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // A request of 0 is accepted. The answer is the number of bytes actually added, and no growth at
  // all counts as out of memory.
  uvlInt added = growOldSpaceByAtLeast(static_cast<uvlInt>(integerValueOf(request)));
  if (added == 0) {
    primitiveFailFor(PrimErrNoMemory);
    return;
  }
  methodReturnValue(smallIntegerForBytes(added));
}

void primitiveSignalAtBytesLeft(void) {
  vlInt bytes = stackValue(0);
  if (!isIntegerObject(bytes) || integerValueOf(bytes) < 0) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  lowSpaceThreshold = static_cast<uvlInt>(integerValueOf(bytes));
  // Grows by the shortfall: a threshold of 1,000,000 with 400,000 bytes free asks for 600,000
  // more. The threshold stays set, and the primitive succeeds, whatever the growth yields.
  if (lowSpaceThreshold > totalFreeOldSpace) growOldSpaceByAtLeast(lowSpaceThreshold - totalFreeOldSpace);
  pop(1);
}

void primitiveFetchNextMourner(void) {
  vlInt queue = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
  // A queue that was never created is nil and is treated like an empty one: both fail with not
  // found.
  vlInt mourner = queue == nilObj ? 0 : popObjStack(queue);
  if (mourner == 0) {
    primitiveFailFor(PrimErrNotFound);
    return;
  }
  refreshObjStackCaches();
  methodReturnValue(mourner);
}

void primitivePin(void) {
  vlInt obj = stackValue(1);
  vlInt pin = stackValue(0);
  if (isImmediate(obj) || isOopForwarded(obj)) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  if (!isBoolean(pin)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // The answer is the state before the call, so pinning an unpinned object answers false. Asking
  // for the state the object already has changes nothing.
  const bool wasPinned = isPinned(obj);
  if (pin == falseObj) {
    if (wasPinned) unpinObject(obj);
    methodReturnValue(wasPinned ? trueObj : falseObj);
    return;
  }
  if (wasPinned) {
    methodReturnValue(trueObj);
    return;
  }
  // The widow test reads the current page's head frame: it must be the live one.
  writeBackHeadFramePointers();
  if (isMarriedLiveContext(obj)) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  if (pinObject(obj) == 0) {
    primitiveFailFor(PrimErrNoMemory);
    return;
  }
  methodReturnValue(falseObj);
}

// Without arguments, tells whether the receiver has a hash yet; an immediate answers false. With
// one argument, sets the hash; with two, the flag on top says whether to enter the receiver in the
// class table as well.
void primitiveSetOrHasIdentityHash(void) {
  const vlInt args = argumentCount;
  if (args == 0) {
    vlInt obj = stackValue(0);
    methodReturnValue(isNonImmediate(obj) && rawHashBitsOf(obj) != 0 ? trueObj : falseObj);
    return;
  }
  if (args > 2) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  // With one argument the hash is at 0 and the receiver at 1; with two, the flag is at 0, the hash
  // at 1 and the receiver at 2.
  const vlInt hash = stackValue(args - 1);
  const vlInt obj = stackValue(args);
  const vlInt classFlag = args == 2 ? stackValue(0) : falseObj;
  // The flag is checked before the hash and receiver: a bad flag fails with
  // 3 whatever else is wrong.
  if (!isBoolean(classFlag)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  if (!isIntegerObject(hash) || isImmediate(obj)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  // The hash field has 22 bits; a larger value would spill into the mark bit
  // and the slot count.
  const vlInt newHash = integerValueOf(hash);
  if (newHash < 0 || newHash > static_cast<vlInt>(HashMask)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // A class can only be entered where a class-table page exists.
  if (classFlag == trueObj && classTablePageFor(newHash) == nilObj) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  // An object without a hash gets a fresh one first, so the answer is a proper former hash. All
  // checks lie above, so a failed call leaves the hash as it was.
  if (rawHashBitsOf(obj) == 0) setRawHashBitsOfto(obj, newObjectHash());
  const vlInt previous = rawHashBitsOf(obj);
  setRawHashBitsOfto(obj, newHash);
  if (classFlag == trueObj) {
    classAtIndexput(newHash, obj);
    allInstancesOf(obj);
  }
  methodReturnValue(integerObjectOf(previous));
}

}  // extern "C"
