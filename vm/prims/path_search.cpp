// The reference-path search, a debugging primitive: a path of references
// from the special objects array to a target object, found depth first with
// the mark bits (and a flag in each frame met) recording what was visited and
// the answer Array serving as the search stack of (object, field index) pairs.
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/gc_roots.h"
#include "vm/exec/interpreter.h"
#include "vm/debug/leak_checks.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/gc/scavenger.h"

namespace {

constexpr vlInt ClassField = -1;  // the index that stands for an object's class
constexpr vlInt IFrameVisitedFlag = 2;
constexpr vlInt MFrameVisitedFlag = 4;

bool isFrame(vlInt value) { return pages != nullptr && isInStackZone(reinterpret_cast<char*>(static_cast<uvlIntptr_t>(value))); }
char* asFrame(vlInt value) { return reinterpret_cast<char*>(static_cast<uvlIntptr_t>(value)); }

bool isVisitedFrame(char* fp) {
  return isMachineCodeFrame(fp) ? (frameMethodField(fp) & MFrameVisitedFlag) != 0 : (iframeFlags(fp) & IFrameVisitedFlag) != 0;
}
void markFrameVisited(char* fp) {
  if (isMachineCodeFrame(fp)) frameMethodFieldput(fp, frameMethodField(fp) | MFrameVisitedFlag);
  else iframeFlagsput(fp, iframeFlags(fp) | IFrameVisitedFlag);
}

bool isLiveMarriedContext(vlInt obj) {
  return classIndexOf(obj) == MethodContextClassIndex && contextSenderIsFrame(obj) &&
         isInStackZone(frameOfContextSender(obj)) && isWidowedContext(obj) == 0;
}

// The fields a frame would show as a context.
vlInt frameFieldCount(char* fp) { return CtxtTempFrameStart + stackPointerIndexForFrame(fp); }
vlInt frameField(char* fp, vlInt index) {
  if (index == InstructionPointerIndex || index == StackPointerIndex) return nilObj;
  return fieldofFrame(index, fp);
}

// The number of fields of an object or frame, and field i (ClassField for
// the class, which is visited last).
vlInt fieldCount(vlInt obj) {
  if (isFrame(obj)) return frameFieldCount(asFrame(obj));
  if (formatOf(obj) >= FirstCompiledMethodFormat) return numPointerSlotsOf(obj);
  if (isLiveMarriedContext(obj)) return frameFieldCount(frameOfContextSender(obj));
  if (classIndexOf(obj) == MethodContextClassIndex && formatOf(obj) == IndexablePointerFormat)
    return CtxtTempFrameStart + contextStackPointerOf(obj);
  return numSlotsOf(obj);
}
vlInt fieldAt(vlInt obj, vlInt index) {
  if (isFrame(obj)) return index == ClassField ? 0 : frameField(asFrame(obj), index);
  if (index == ClassField) return fetchClassOfNonImm(obj);
  if (isLiveMarriedContext(obj)) return frameField(frameOfContextSender(obj), index);
  return fetchPointerofObject(index, obj);
}

bool shouldDescendInto(vlInt field, bool followWeak) {
  if (field == 0 || isImmediate(field)) return false;
  if (isFrame(field)) return !isVisitedFrame(asFrame(field));
  if (isMarked(field)) return false;
  vlInt format = formatOf(field);
  if (format == WeakArrayFormat) return followWeak;
  return format <= EphemeronFormat || format >= FirstCompiledMethodFormat;
}

void markVisited(vlInt obj) {
  if (isFrame(obj)) markFrameVisited(asFrame(obj));
  else setIsMarkedOfto(obj, true);
}

void fillWithNil(vlInt array) {
  for (vlInt i = 0, n = numSlotsOf(array); i < n; i++) storePointerUncheckedofObjectwithValue(i, array, nilObj);
}

// The search. Answers 0, with the (object, index) pairs of the path in the
// array and the object holding the target in holder, or a failure code.
vlInt searchPath(vlInt target, vlInt array, bool followWeak, vlInt& used, vlInt& holder) {
  const vlInt capacity = numSlotsOf(array);
  vlInt current = specialObjectsOop;
  vlInt index = fieldCount(current) - 1;
  used = 0;
  for (;;) {
    if (index < ClassField) {
      // This object's fields are exhausted: back to its parent.
      if (used == 0) return PrimErrNotFound;
      used -= 2;
      current = fetchPointerofObject(used, array);
      index = integerValueOf(fetchPointerofObject(used + 1, array)) - 1;
      continue;
    }
    vlInt field = fieldAt(current, index);
    if (field == target) {
      holder = current;
      return 0;
    }
    if (!shouldDescendInto(field, followWeak)) {
      index--;
      continue;
    }
    if (used + 2 >= capacity) return PrimErrBadIndex;
    storePointerUncheckedofObjectwithValue(used, array, current);
    storePointerUncheckedofObjectwithValue(used + 1, array, integerObjectOf(index));
    used += 2;
    markVisited(field);
    current = field;
    index = fieldCount(current) - 1;
  }
}

}  // namespace

extern "C" void primitivePathToUsing(void) {
  if (argumentCount < 2) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  const vlInt followWeak = stackValue(0);
  vlInt array = stackValue(1);
  const vlInt target = stackValue(2);
  if (followWeak != trueObj && followWeak != falseObj) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  if (isImmediate(array) || formatOf(array) != ArrayFormat) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  writeBackHeadFramePointers();
  beRootIfOld(array);
  setIsMarkedOfto(array, true);
  setIsMarkedOfto(specialObjectsOop, true);
  vlInt used = 0;
  vlInt holder = 0;
  const vlInt code = searchPath(target, array, followWeak == trueObj, used, holder);
  unmarkAfterPathTo();
  if (code != 0) {
    fillWithNil(array);
    primitiveFailFor(code);
    return;
  }
  // The objects of the path in order: every parent, then the holder.
  vlInt length = 0;
  for (vlInt i = 0; i < used; i += 2) storePointerUncheckedofObjectwithValue(length++, array, fetchPointerofObject(i, array));
  storePointerUncheckedofObjectwithValue(length++, array, holder);
  for (vlInt i = length, n = numSlotsOf(array); i < n; i++) storePointerUncheckedofObjectwithValue(i, array, nilObj);
  // Frames become their contexts, marrying those that have none.
  pushRemappableOop(array);
  for (vlInt i = 0; i < length; i++) {
    vlInt element = fetchPointerofObject(i, topRemappableOop());
    if (!isFrame(element)) continue;
    char* fp = asFrame(element);
    vlInt context = frameHasContext(fp) ? frameContext(fp) : marryFrameSP(fp, findSPOfon(fp, stackPageFor(fp)));
    storePointerofObjectwithValue(i, topRemappableOop(), context);
  }
  array = popRemappableOop();
  methodReturnValue(array);
}
