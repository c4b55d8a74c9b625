// Obj stacks: pages of the mark stack, the weakling stack and the mourn queue,
// pushing, popping and the spare pages kept for reuse.
#include "vm/memory/obj_stacks.h"

#include "platform/host/messages.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/gc/marking.h"
#include "vm/gc/scavenger.h"

extern "C" {

vlInt markStack;
vlInt weaklingStack;
vlInt mournQueue;

}  // extern "C"

namespace {

vlInt slotOf(vlInt index, vlInt page) { return fetchPointerofObject(index, page); }
void setSlot(vlInt index, vlInt page, vlInt value) { storeLong32ofObjectwithValue(index, page, value); }

void installTopPage(vlInt hiddenRootsIndex, vlInt page) {
  storePointerofObjectwithValue(hiddenRootsIndex, hiddenRootsObj, page);
  objStackCacheFor(hiddenRootsIndex) = page;
}

// A fresh page. During marking, and during the full collection's scavenge
// (whose copies count as alive only when marked), it is marked, so that the
// sweep that follows keeps it.
vlInt allocateObjStackPage() {
  const uvlInt bytes = static_cast<uvlInt>(objectBytesForSlots(ObjStackPageSlots));
  vlInt page = allocateSlotsInOldSpacebytesformatclassIndex(ObjStackPageSlots, bytes, FirstLongFormat,
                                                            WordObjectClassIndex);
  // Old space may be full to the last chunk when a collection starts (a
  // program that fills it with a few large objects): the stack then takes a
  // segment of its own, as tenuring does, and only a heap that cannot grow
  // at all ends the run.
  if (page == 0 && growOldSpaceByAtLeast(bytes) != 0)
    page = allocateSlotsInOldSpacebytesformatclassIndex(ObjStackPageSlots, bytes, FirstLongFormat,
                                                        WordObjectClassIndex);
  if (page == 0) vlError("no memory to allocate or extend obj stack");
  if (marking || (scavengeInProgress && tenureCriterion == MarkOnTenure)) setIsMarkedOfto(page, true);
  setSlot(ObjStackFreex, page, 0);
  return page;
}

}  // namespace

vlInt& objStackCacheFor(vlInt hiddenRootsIndex) {
  switch (hiddenRootsIndex) {
    case MarkStackRootIndex: return markStack;
    case WeaklingStackRootIndex: return weaklingStack;
    case MournQueueRootIndex: return mournQueue;
    default: vlError("Case not found and no otherwise clause");
  }
}

extern "C" {

vlInt ensureRoomOnObjStackAt(vlInt hiddenRootsIndex) {
  objStackCacheFor(hiddenRootsIndex);  // rejects an unknown index first
  vlInt page = fetchPointerofObject(hiddenRootsIndex, hiddenRootsObj);
  if (page != nilObj && slotOf(ObjStackTopx, page) < ObjStackLimit) {
    objStackCacheFor(hiddenRootsIndex) = page;
    return page;
  }
  vlInt fresh = 0;
  if (page != nilObj && slotOf(ObjStackFreex, page) != 0) {
    // The spare keeps the rest of the spare chain in its own slot 2.
    fresh = slotOf(ObjStackFreex, page);
    setSlot(ObjStackFreex, page, 0);
  } else {
    fresh = allocateObjStackPage();
  }
  setSlot(ObjStackTopx, fresh, 0);
  setSlot(ObjStackMyx, fresh, hiddenRootsIndex);
  setSlot(ObjStackNextx, fresh, page == nilObj ? 0 : page);
  installTopPage(hiddenRootsIndex, fresh);
  return fresh;
}

void noCheckPushonObjStack(vlInt entry, vlInt page) {
  vlInt top = slotOf(ObjStackTopx, page);
  if (top >= ObjStackLimit) {
    page = ensureRoomOnObjStackAt(slotOf(ObjStackMyx, page));
    top = 0;
  }
  setSlot(ObjStackFixedSlots + top, page, entry);
  setSlot(ObjStackTopx, page, top + 1);
}

void pushonObjStack(vlInt entry, vlInt page) { noCheckPushonObjStack(entry, page); }

vlInt topOfObjStack(vlInt page) {
  vlInt top = slotOf(ObjStackTopx, page);
  return top == 0 ? 0 : slotOf(ObjStackFixedSlots + top - 1, page);
}

vlInt popObjStack(vlInt page) {
  vlInt top = slotOf(ObjStackTopx, page);
  if (top == 0) return 0;
  top--;
  setSlot(ObjStackTopx, page, top);
  vlInt entry = slotOf(ObjStackFixedSlots + top, page);
  vlInt next = slotOf(ObjStackNextx, page);
  if (top == 0 && next != 0) {
    // The emptied page becomes the spare of the page below, which becomes the top.
    setSlot(ObjStackFreex, next, page);
    setSlot(ObjStackNextx, page, 0);
    installTopPage(slotOf(ObjStackMyx, page), next);
  }
  return entry;
}

vlInt sizeOfObjStack(vlInt page) {
  if (page == 0 || page == nilObj) return 0;
  vlInt size = slotOf(ObjStackTopx, page);
  for (vlInt next = slotOf(ObjStackNextx, page); next != 0; next = slotOf(ObjStackNextx, next)) size += ObjStackLimit;
  return size;
}

bool isEmptyObjStack(vlInt page) { return sizeOfObjStack(page) == 0; }

void queueMourner(vlInt obj) { pushonObjStack(obj, ensureRoomOnObjStackAt(MournQueueRootIndex)); }

void refreshObjStackCaches(void) {
  markStack = fetchPointerofObject(MarkStackRootIndex, hiddenRootsObj);
  weaklingStack = fetchPointerofObject(WeaklingStackRootIndex, hiddenRootsObj);
  mournQueue = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
}

}  // extern "C"
