// Marking: the mark phase, the mark stack's scan loop, weaklings and deferred
// ephemerons, stack pages traced once reached, and the class-table sweep.
#include "vm/gc/marking.h"

#include "jit/jexit.h"
#include "vm/exec/callbacks.h"
#include "vm/exec/contexts.h"
#include "vm/exec/execution_registers.h"
#include "vm/gc/become.h"
#include "vm/exec/event_check.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/gc_roots.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/obj_stacks.h"
#include "vm/gc/scavenger.h"
#include "vm/prims/profiling.h"

extern "C" {

vlInt marking;
vlInt pendingFinalizationSignals;
vlInt newFinalization;
UnscannedEphemerons unscannedEphemerons;

}  // extern "C"

namespace {

// Free memory lent to the deferred-ephemeron array, or 0 when the array
// lives in free eden. It is the lower half of the largest free chunk, taken
// out of free space for the whole mark phase: the obj-stack pages that marking
// allocates can never be placed on top of the array, and the upper half stays
// free for them.
vlInt lentStart = 0;
uvlInt lentBytes = 0;

vlInt markStackTop() { return fetchPointerofObject(MarkStackRootIndex, hiddenRootsObj); }
vlInt weaklingStackTop() { return fetchPointerofObject(WeaklingStackRootIndex, hiddenRootsObj); }
void pushMarkStack(vlInt entry) { noCheckPushonObjStack(entry, markStackTop()); }
vlInt popMarkStack() { return popObjStack(markStackTop()); }

bool isPureBitsFormat(vlInt format) { return format >= SixtyFourBitIndexableFormat && format < FirstCompiledMethodFormat; }

// Slots the mark phase scans in an object it traces: as the scavenger counts
// them, with a married context's frame page flagged for tracing first.
vlInt slotsToTrace(vlInt obj) {
  vlInt format = formatOf(obj);
  if (format <= EphemeronFormat) {
    if (format == IndexablePointerFormat && classIndexOf(obj) == MethodContextClassIndex) {
      setTraceFlagOnContextsFramesPageIfNeeded(obj);
      return CtxtTempFrameStart + contextStackPointerOf(obj);
    }
    if (format == WeakArrayFormat) return weakFixedFieldsOf(obj);
    return numSlotsOf(obj);
  }
  if (format == ForwardedFormat) return 1;
  if (format >= FirstCompiledMethodFormat) return 1 + literalCountOfHeader(methodHeaderOfMaybeJexed(obj));
  return 0;
}

// The slot's value with a forwarder fixed.
vlInt fieldFollowed(vlInt index, vlInt obj) {
  vlInt field = fetchPointerofObject(index, obj);
  if (isOopForwarded(field)) field = fixFollowedFieldofObjectwithInitialValue(index, obj, field);
  return field;
}

// Marks a field met during a scan. Answers true when it must be scanned in its
// turn; bits objects, weak objects and deferred ephemerons are dealt with here.
bool markField(vlInt field) {
  if (isImmediate(field) || isMarked(field)) return false;
  setIsMarkedOfto(field, true);
  vlInt format = formatOf(field);
  if (isPureBitsFormat(format)) {
    if (classIndexOf(field) > LastHiddenClassIndex) markAndTraceClassOf(field);
    return false;
  }
  if (format == WeakArrayFormat) {
    noCheckPushonObjStack(field, ensureRoomOnObjStackAt(WeaklingStackRootIndex));
    return false;
  }
  if (format == EphemeronFormat && activeAndDeferredScan(field)) return false;
  return true;
}

// Scans slots [0, from) of obj downwards. Answers the next object to scan: a
// field that must be scanned (with obj and its resume index pushed when slots
// remain), or the next entry of the mark stack.
vlInt scanSlotsBelow(vlInt obj, vlInt from) {
  for (vlInt i = from - 1; i >= 0; i--) {
    vlInt field = fieldFollowed(i, obj);
    if (!markField(field)) continue;
    if (from <= MarkStackLargeObjectSlots) {
      pushMarkStack(field);
      continue;
    }
    // A large object: switch to the field and come back for the rest.
    if (i > 0) {
      pushMarkStack(obj);
      pushMarkStack(integerObjectOf(i));
    }
    return field;
  }
  return popMarkStack();
}

// Scans until the mark stack is empty. Every object on the mark stack is
// marked and not yet scanned; a SmallInteger on top is the index at which the
// object beneath it resumes.
void scanFrom(vlInt objToScan) {
  while (objToScan != 0) {
    if (isIntegerObject(objToScan)) {
      vlInt resumeIndex = integerValueOf(objToScan);
      vlInt large = popMarkStack();
      objToScan = scanSlotsBelow(large, resumeIndex);
      continue;
    }
    markAndTraceClassOf(objToScan);
    objToScan = scanSlotsBelow(objToScan, slotsToTrace(objToScan));
  }
}

void drainMarkStack() { scanFrom(popMarkStack()); }

void markWithoutTracing(vlInt obj) {
  if (isNonImmediate(obj) && obj != 0) setIsMarkedOfto(obj, true);
}

// Marks a root variable's object after following (and fixing) a forwarder.
void markRootVariable(vlInt& variable) {
  if (variable == 0 || isImmediate(variable)) return;
  variable = followMaybeForwarded(variable);
  markAndTrace(variable);
}

// The k-th entry of an obj stack counted from its oldest.
vlInt objStackEntryFromBottom(vlInt topPage, vlInt k) {
  vlInt above = sizeOfObjStack(topPage);
  for (vlInt page = topPage; page != 0; page = fetchPointerofObject(ObjStackNextx, page)) {
    vlInt top = fetchPointerofObject(ObjStackTopx, page);
    above -= top;
    if (k >= above) return fetchPointerofObject(ObjStackFixedSlots + (k - above), page);
  }
  return 0;
}

void setUpUnscannedEphemerons() {
  const vlInt edenFreeBytes = eden.limit - freeStart;
  const vlInt largest = findLargestFreeChunk();
  const uvlInt half = largest == 0 ? 0 : (static_cast<uvlInt>(bytesInObject(largest)) / 2) & ~7u;
  lentStart = 0;
  if (half / 4 > static_cast<uvlInt>(edenFreeBytes) / 4) {
    vlInt chunk = allocateLargestFreeChunk();
    const uvlInt bytes = static_cast<uvlInt>(bytesInObject(chunk));
    lentStart = startOfObject(chunk);
    lentBytes = half;
    freeChunkWithBytesat(bytes - half, lentStart + static_cast<vlInt>(half));
    // Walkable as a free chunk with no links while it is lent.
    vlInt lent = initFreeChunkWithBytesat(lentBytes, lentStart);
    for (vlInt i = 0; i <= FreeChunkLargerIndex; i++) storePointerUncheckedofObjectwithValue(i, lent, 0);
    unscannedEphemerons.start = lent + BaseHeaderSize + 4 * (FreeChunkLargerIndex + 1);
    unscannedEphemerons.limit = lentStart + static_cast<vlInt>(lentBytes);
  } else {
    unscannedEphemerons.start = freeStart;
    unscannedEphemerons.limit = eden.limit;
  }
  unscannedEphemerons.top = unscannedEphemerons.start;
}

void returnLentChunk() {
  if (lentStart == 0) return;
  freeChunkWithBytesat(lentBytes, lentStart);
  lentStart = 0;
}

vlInt& deferredAt(vlInt address) { return *reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(address)); }

vlInt ephemeronKeyFollowed(vlInt ephemeron) { return fieldFollowed(0, ephemeron); }

// Traces the deferred ephemerons whose keys are now marked; answers whether
// any was.
bool traceEphemeronsWithMarkedKeys() {
  bool any = false;
  for (vlInt p = unscannedEphemerons.start; p < unscannedEphemerons.top;) {
    vlInt ephemeron = deferredAt(p);
    vlInt key = ephemeronKeyFollowed(ephemeron);
    if (isImmediate(key) || isMarked(key)) {
      unscannedEphemerons.top -= 4;
      deferredAt(p) = deferredAt(unscannedEphemerons.top);
      setIsMarkedOfto(ephemeron, false);
      markAndTrace(ephemeron);
      any = true;
    } else {
      p += 4;
    }
  }
  return any;
}

void emptyUnscannedEphemerons() {
  while (unscannedEphemerons.top > unscannedEphemerons.start) {
    vlInt ephemeron = deferredAt(unscannedEphemerons.start);
    unscannedEphemerons.top -= 4;
    deferredAt(unscannedEphemerons.start) = deferredAt(unscannedEphemerons.top);
    setIsMarkedOfto(ephemeron, false);
    markAndTrace(ephemeronKeyFollowed(ephemeron));
    markAndTrace(ephemeron);
  }
}

// The strong slots of weak objects pushed since count, newest first, until
// tracing them pushes no more. Answers the new count.
vlInt traceWeaklingsFrom(vlInt count) {
  for (;;) {
    vlInt size = sizeOfObjStack(weaklingStackTop());
    if (size <= count) return count;
    for (vlInt k = size - 1; k >= count; k--) {
      vlInt weak = objStackEntryFromBottom(weaklingStackTop(), k);
      markAndTraceClassOf(weak);
      drainMarkStack();
      for (vlInt i = 0, n = weakFixedFieldsOf(weak); i < n; i++) {
        vlInt field = fieldFollowed(i, weak);
        if (isNonImmediate(field) && !isMarked(field)) markAndTrace(field);
      }
    }
    count = size;
  }
}

void markRootsOfInterpreter() {
  // The VM holds these directly as well as through the special objects.
  markAndTrace(nilObj);
  markAndTrace(falseObj);
  markAndTrace(trueObj);
  forEachTraceLogObjectSlot([](vlInt* slot, void*) { markAndTrace(*slot); }, nullptr);
  markAndTrace(specialObjectsOop);
  if (isNonImmediate(newMethod) && newMethod != 0) markAndTrace(newMethod);
  markRootVariable(profileProcess);
  markRootVariable(profileMethod);
  markRootVariable(profileSemaphore);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  // The sequence number holds the low 32 bits of the check count.
  if (longRunningPrimitiveCheckMethod != 0 &&
      longRunningPrimitiveCheckSequenceNumber != static_cast<uvlInt>(statCheckForEvents))
    markRootVariable(longRunningPrimitiveCheckMethod);
  markRootVariable(longRunningPrimitiveCheckSemaphore);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  markRootVariable(tempOop);
  markRootVariable(tempOop2);
  markRootVariable(tempOop3);
  for (vlInt i = 1; i <= remapBufferCount; i++)
    if (!isIntegerObject(remapBuffer[i]) && remapBuffer[i] != 0) markAndTrace(remapBuffer[i]);
  for (vlInt level = 1; level <= jmpDepth; level++) {
    if (!isIntegerObject(suspendedCallbacks[level]) && suspendedCallbacks[level] != 0)
      markAndTrace(suspendedCallbacks[level]);
    if (!isIntegerObject(suspendedMethods[level]) && suspendedMethods[level] != 0) markAndTrace(suspendedMethods[level]);
  }
}

void markHiddenRoots() {
  markAndTraceObjStackandContents(markStackTop(), 0);
  markAndTraceObjStackandContents(weaklingStackTop(), 0);
  markAndTraceObjStackandContents(fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj), 1);
  markWithoutTracing(fetchPointerofObject(RememberedSetRootIndex, hiddenRootsObj));
  markWithoutTracing(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(freeLists)) - BaseHeaderSize);
  if (formatOf(classTableFirstPage) == WeakArrayFormat) {
    markAndTrace(hiddenRootsObj);
    return;
  }
  // Page 0 holds the classes with fixed indices; a class in a later page
  // survives only when something else reaches it.
  setIsMarkedOfto(hiddenRootsObj, true);
  markAndTrace(classTableFirstPage);
  for (vlInt i = 1; i < numClassTablePages; i++) markWithoutTracing(fetchPointerofObject(i, hiddenRootsObj));
}

void markExtraRoots() {
  for (vlInt i = 1; i <= extraRootCount; i++) {
    vlInt value = *extraRoots[i];
    if (isNonImmediate(value) && value != 0 && classIndexOf(value) != 0) markAndTrace(value);
  }
}

bool isLiveMarriedContext(vlInt context) {
  if (isImmediate(context) || context == 0 || classIndexOf(context) != MethodContextClassIndex) return false;
  if (!contextSenderIsFrame(context)) return false;
  if (!isInStackZone(frameOfContextSender(context))) return false;
  return !isWidowedContext(context);
}

void markStackPagesFromTheCurrentOne() {
  if (pages == nullptr || stackPage == nullptr || isFreeStackPage(stackPage)) return;
  StackPage* page = stackPage;
  for (;;) {
    markAndTraceStackPage(page);
    vlInt caller = stackPageBaseCallerContext(page);
    if (!isLiveMarriedContext(caller)) return;
    page = stackPageFor(frameOfContextSender(caller));
    if (page->trace == 2) return;
  }
}

bool anyUntracedReachableStackPage() {
  if (pages == nullptr) return false;
  for (vlInt i = 0; i < numStackPages; i++)
    if (!isFreeStackPage(&pages[i]) && pages[i].trace == 1) return true;
  return false;
}

void freeUntracedStackPages() {
  if (pages == nullptr) return;
  for (vlInt i = 0; i < numStackPages; i++)
    if (!isFreeStackPage(&pages[i]) && pages[i].trace == 0) freeStackPageNoAssert(&pages[i]);
}

void lowerClassTableIndex(vlInt index) {
  if (index < classTableIndex) classTableIndex = index;
}

// Pages from 1 on: unmarked classes (when expunging) and entries whose class
// does not carry their index leave the table. Page 0 is never swept; a page
// that does not exist is skipped.
void sweepClassTable(vlInt expungeFlag) {
  for (vlInt pageIndex = 1; pageIndex < numClassTablePages; pageIndex++) {
    vlInt page = fetchPointerofObject(pageIndex, hiddenRootsObj);
    if (page == nilObj || isImmediate(page)) continue;
    for (vlInt entry = 0; entry < ClassTablePageSize; entry++) {
      vlInt index = (pageIndex << ClassTableMajorIndexShift) + entry;
      vlInt cls = fetchPointerofObject(entry, page);
      if (cls == nilObj) {
        lowerClassTableIndex(index);
      } else if ((expungeFlag && !isMarked(cls)) || rawHashBitsOf(cls) != index) {
        storePointerUncheckedofObjectwithValue(entry, page, nilObj);
        lowerClassTableIndex(index);
      }
    }
  }
}

void setTraceOfEveryPage(vlInt trace) {
  if (pages == nullptr) return;
  for (vlInt i = 0; i < numStackPages; i++) pages[i].trace = trace;
}

}  // namespace

namespace {

// A finalisation signal is owed: the event check delivers it.
void oweFinalizationSignal() {
  forceInterruptCheck();
  pendingFinalizationSignals++;
}

}  // namespace

void noteWeakObjectLostReferents(vlInt weakObj) {
  if (newFinalization) queueMourner(weakObj);
  oweFinalizationSignal();
}

void fireEphemeron(vlInt ephemeron) {
  queueMourner(ephemeron);
  setFormatOfto(ephemeron, NonIndexablePointerFormat);
  oweFinalizationSignal();
}

extern "C" {

void markAndTrace(vlInt oop) {
  if (isImmediate(oop) || oop == 0 || isMarked(oop)) return;
  setIsMarkedOfto(oop, true);
  vlInt format = formatOf(oop);
  if (isPureBitsFormat(format)) {
    if (classIndexOf(oop) > LastHiddenClassIndex) markAndTraceClassOf(oop);
    drainMarkStack();
    return;
  }
  if (format == WeakArrayFormat) {
    noCheckPushonObjStack(oop, ensureRoomOnObjStackAt(WeaklingStackRootIndex));
    return;
  }
  if (format == EphemeronFormat && activeAndDeferredScan(oop)) return;
  scanFrom(oop);
}

void markAndTraceClassOf(vlInt obj) {
  vlInt index = classIndexOf(obj);
  vlInt cls = classOrNilAtIndex(index);
  if (isImmediate(cls) || cls == 0) return;
  // Instances of a duplicate entry take the class's own index.
  vlInt hash = rawHashBitsOf(cls);
  if (cls != nilObj && hash != index && hash != 0 && index > LastHiddenClassIndex) setClassIndexOfto(obj, hash);
  if (!isMarked(cls)) {
    setIsMarkedOfto(cls, true);
    markAndTraceClassOf(cls);
    pushMarkStack(cls);
  }
}

vlInt activeAndDeferredScan(vlInt ephemeron) {
  vlInt key = ephemeronKeyFollowed(ephemeron);
  if (isImmediate(key) || isMarked(key)) return 0;
  if (unscannedEphemerons.top >= unscannedEphemerons.limit) return 0;
  deferredAt(unscannedEphemerons.top) = ephemeron;
  unscannedEphemerons.top += 4;
  return 1;
}

void markAndTraceStackPage(StackPage* page) {
  page->trace = 2;
  walkStackPageSlots(page, [](FrameSlotKind kind, vlInt* slot, char* fp, vlInt*) {
    vlInt value = *slot;
    if (kind == FrameSlotKind::MachineCodeMethod) {
      // The method object of the frame's home record.
      markAndTrace(jexMethodObject(mframeHomeMethod(fp)));
      return;
    }
    if (value != 0) markAndTrace(value);
  });
}

void markAndTraceUntracedReachableStackPages(void) {
  if (pages == nullptr) return;
  for (bool traced = true; traced;) {
    traced = false;
    for (vlInt i = 0; i < numStackPages; i++) {
      if (!isFreeStackPage(&pages[i]) && pages[i].trace == 1) {
        markAndTraceStackPage(&pages[i]);
        traced = true;
      }
    }
  }
}

void markAndTraceObjStackandContents(vlInt page, vlInt traceContents) {
  if (page == nilObj || page == 0) return;
  for (vlInt p = page; p != 0; p = fetchPointerofObject(ObjStackNextx, p)) {
    setIsMarkedOfto(p, true);
    for (vlInt spare = fetchPointerofObject(ObjStackFreex, p); spare != 0 && !isMarked(spare);
         spare = fetchPointerofObject(ObjStackFreex, spare))
      setIsMarkedOfto(spare, true);
  }
  if (traceContents) forEachObjStackEntry(page, [](vlInt* entry) { markAndTrace(*entry); });
}

void nilUnmarkedWeaklingSlots(void) {
  vlInt top = weaklingStackTop();
  if (top == nilObj) return;
  forEachObjStackEntry(top, [](vlInt* entry) {
    vlInt weak = *entry;
    bool nilled = false;
    for (vlInt i = weakFixedFieldsOf(weak), n = numSlotsOf(weak); i < n; i++) {
      vlInt referent = fieldFollowed(i, weak);
      if (isNonImmediate(referent) && !isMarked(referent)) {
        storePointerUncheckedofObjectwithValue(i, weak, nilObj);
        nilled = true;
      }
    }
    if (nilled) noteWeakObjectLostReferents(weak);
  });
  // Empty the stack: its further pages become spares of the top page.
  top = weaklingStackTop();
  storeLong32ofObjectwithValue(ObjStackTopx, top, 0);
  vlInt next = fetchPointerofObject(ObjStackNextx, top);
  storeLong32ofObjectwithValue(ObjStackNextx, top, 0);
  while (next != 0) {
    vlInt below = fetchPointerofObject(ObjStackNextx, next);
    storeLong32ofObjectwithValue(ObjStackTopx, next, 0);
    storeLong32ofObjectwithValue(ObjStackNextx, next, 0);
    storeLong32ofObjectwithValue(ObjStackFreex, next, fetchPointerofObject(ObjStackFreex, top));
    storeLong32ofObjectwithValue(ObjStackFreex, top, next);
    next = below;
  }
}

void markObjects(vlInt expungeFlag) {
  runLeakCheckerFor(LeakCheckFullGC);
  setUpUnscannedEphemerons();
  ensureRoomOnObjStackAt(MarkStackRootIndex);
  ensureRoomOnObjStackAt(WeaklingStackRootIndex);
  refreshObjStackCaches();
  marking = 1;
  writeBackHeadFramePointers();
  setTraceOfEveryPage(0);

  markHiddenRoots();
  markExtraRoots();
  markStackPagesFromTheCurrentOne();
  markRootsOfInterpreter();

  // Until nothing is left: pages reached through contexts, the strong slots
  // of new weaklings, and deferred ephemerons. Ephemerons fire only after a
  // whole pass found none of their keys marked.
  vlInt weaklingsTraced = 0;
  for (;;) {
    markAndTraceUntracedReachableStackPages();
    markAndTraceMachineCodeOfMarkedMethods();
    weaklingsTraced = traceWeaklingsFrom(weaklingsTraced);
    if (unscannedEphemerons.top != unscannedEphemerons.start) {
      if (!traceEphemeronsWithMarkedKeys()) {
        for (vlInt p = unscannedEphemerons.start; p < unscannedEphemerons.top; p += 4) fireEphemeron(deferredAt(p));
      }
      emptyUnscannedEphemerons();
      continue;
    }
    if (anyUntracedReachableStackPage() || sizeOfObjStack(weaklingStackTop()) > weaklingsTraced) continue;
    break;
  }

  markAndTraceUntracedReachableStackPages();
  markAndTraceMachineCodeOfMarkedMethods();
  freeUntracedStackPages();
  freeUnmarkedMachineCode();
  sweepClassTable(expungeFlag);
  nilUnmarkedWeaklingSlots();
  returnLentChunk();
  refreshObjStackCaches();
  marking = 0;
}

}  // extern "C"
