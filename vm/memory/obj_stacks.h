// Obj stacks: the paged stacks of the collectors (the mark stack, the
// weakling stack and the mourn queue), kept in old space and rooted in the
// hidden-roots object.
//
// A page is a word object (class index 18, format 10) of 4092 slots: slot 0
// the number of entries on the page, slot 1 the hidden-roots index of its
// stack, slot 2 the first spare page (spares chain through their slot 2),
// slot 3 the full page below, slots 4 .. 4091 the entries, oldest first. The
// top page is held in the stack's hidden-roots slot and cached in markStack,
// weaklingStack or mournQueue; nil means the stack has never been made.
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

constexpr vlInt ObjStackPageSlots = 4092;
constexpr vlInt ObjStackLimit = 4088;      // entries per page
constexpr vlInt ObjStackTopx = 0;
constexpr vlInt ObjStackMyx = 1;
constexpr vlInt ObjStackFreex = 2;
constexpr vlInt ObjStackNextx = 3;
constexpr vlInt ObjStackFixedSlots = 4;

extern "C" {

extern vlInt markStack;
extern vlInt weaklingStack;
extern vlInt mournQueue;

// The stack's top page when it has room, else a new top page (a spare one
// when there is one). No memory for a page is fatal.
vlInt ensureRoomOnObjStackAt(vlInt hiddenRootsIndex);
void pushonObjStack(vlInt entry, vlInt page);
void noCheckPushonObjStack(vlInt entry, vlInt page);
// The top entry, removed; 0 when the top page is empty.
vlInt popObjStack(vlInt page);
vlInt topOfObjStack(vlInt page);
// Entries on the whole stack.
vlInt sizeOfObjStack(vlInt page);
bool isEmptyObjStack(vlInt page);
// Pushes on the mourn queue, making it when needed.
void queueMourner(vlInt obj);
// Re-reads the three cached top pages from the hidden roots.
void refreshObjStackCaches(void);

}  // extern "C"

// The cached top page of the stack with the given hidden-roots index.
vlInt& objStackCacheFor(vlInt hiddenRootsIndex);

// Visits every page of a stack from the top page down (spare pages excluded).
template <typename Visit>
void forEachObjStackPage(vlInt page, Visit&& visit) {
  while (page != 0 && page != nilObj) {
    vlInt next = fetchPointerofObject(ObjStackNextx, page);
    visit(page);
    page = next;
  }
}
// Visits the address of every entry of a stack, newest first.
template <typename Visit>
void forEachObjStackEntry(vlInt page, Visit&& visit) {
  forEachObjStackPage(page, [&](vlInt p) {
    for (vlInt i = fetchPointerofObject(ObjStackTopx, p) - 1; i >= 0; i--)
      visit(reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(p + BaseHeaderSize + 4 * (ObjStackFixedSlots + i))));
  });
}
