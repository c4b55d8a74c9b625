// The code zone's part in collections and become: the object references
// held by machine-code entries (the method, the selector, and the constants
// their code loads) follow the objects when they move, and the entries of
// methods that died are freed.
//
// What must stay true: an entry of type EntryMethod names a live method whose
// slot 0 points back to it, and every object its code embeds is one the
// method itself refers to (a literal or a fixed object), so marking the
// method marks them too.
#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "jit/jexit.h"
#include "jit/method_map.h"
#include "jit/send_unlinking.h"
#include "platform/host/heap_map.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

extern "C" {

// The collectors' services and modes (the collectors define them).
constexpr vlInt GCModeNewSpace = 2;
constexpr vlInt GCModeBecome = 8;
vlInt remapObj(vlInt obj);
vlInt shouldRemapObj(vlInt obj);

}  // extern "C"

namespace {

bool youngSelectorSeen;

void remapWord(vlInt* word) {
  if (isNonImmediate(*word) && *word != 0 && shouldRemapObj(*word)) *word = remapObj(*word);
}

// The object pointer in the last four bytes of an instruction ending at mcpc;
// instructions are not aligned, so it is read and written bytewise.
vlInt embeddedObjectAt(uvlIntptr_t mcpc) {
  vlInt object;
  __builtin_memcpy(&object, reinterpret_cast<const void*>(mcpc - 4), sizeof object);
  return object;
}

void remapObjectReference(unsigned kind, uvlIntptr_t mcpc, void*) {
  if (kind != IsObjectReference) return;
  vlInt object = embeddedObjectAt(mcpc);
  remapWord(&object);
  __builtin_memcpy(reinterpret_cast<void*>(mcpc - 4), &object, sizeof object);
}

template <typename Visit>
void forEachMethodEntry(Visit visit) {
  for (JexMethod* entry = reinterpret_cast<JexMethod*>(baseAddress);
       reinterpret_cast<uvlIntptr_t>(entry) < mzFreeStart && entry->entrySize != 0; entry = nextEntryAfter(entry))
    if (jexEntryType(entry) == EntryMethod) visit(entry);
}

void freeEntry(JexMethod* entry) {
  entry->typeAndFlags = static_cast<uint8_t>((entry->typeAndFlags & ~7u) | EntryFree);
  methodBytesFreedSinceLastCompaction += entry->entrySize;
}

void remapEntry(JexMethod* entry) {
  remapWord(&entry->methodObject);
  remapWord(&entry->selector);
  forEachMapEntryOf(entry, remapObjectReference, nullptr);
  remapSendSiteSelectorsIn(entry, remapWord);
}

void noteYoungSelector(vlInt* word) {
  if (isYoung(*word)) youngSelectorSeen = true;
}

void noteYoungReference(unsigned kind, uvlIntptr_t mcpc, void* found) {
  if (kind == IsObjectReference && isYoung(embeddedObjectAt(mcpc))) *static_cast<bool*>(found) = true;
}

bool entryRefersToYoung(JexMethod* entry) {
  bool found = isYoung(entry->methodObject) || isYoung(entry->selector);
  if (!found) forEachMapEntryOf(entry, noteYoungReference, &found);
  if (!found) {
    youngSelectorSeen = false;
    remapSendSiteSelectorsIn(entry, noteYoungSelector);
    found = youngSelectorSeen;
  }
  return found;
}

// After a become: an entry whose method was replaced no longer belongs to it.
void followEntry(JexMethod* entry) {
  remapEntry(entry);
  if (fetchPointerofObject(0, entry->methodObject) != static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry)))
    freeEntry(entry);
}

}  // namespace

extern "C" {

// After a scavenge only the entries on the young-referrers list can refer to
// objects that moved; an entry left with no young referent leaves the list.
// After a compaction or a become every entry is visited.
void mapObjectReferencesInMachineCode(vlInt gcMode) {
  if (gcMode != GCModeNewSpace) {
    forEachMethodEntry(remapEntry);
    return;
  }
  if (limitAddress == 0) return;  // no code zone: nothing refers to young objects
  uvlIntptr_t* list = reinterpret_cast<uvlIntptr_t*>(youngReferrers);
  uvlIntptr_t* end = reinterpret_cast<uvlIntptr_t*>(limitAddress);
  uvlIntptr_t* kept = end;
  for (uvlIntptr_t* word = end; word-- > list;) {
    JexMethod* entry = reinterpret_cast<JexMethod*>(*word);
    if (jexEntryType(entry) == EntryMethod) remapEntry(entry);
    if (jexEntryType(entry) == EntryMethod && entryRefersToYoung(entry)) {
      *--kept = *word;
    } else {
      entry->typeAndFlags &= static_cast<uint8_t>(~(1u << 3));
    }
  }
  youngReferrers = reinterpret_cast<uvlIntptr_t>(kept);
}

// The constants an entry's code embeds are its method's literals and fixed
// objects, marked with the method.
void markAndTraceMachineCodeOfMarkedMethods(void) {}

// Young objects are not marked by the full collection's marking; their
// entries are kept.
void freeUnmarkedMachineCode(void) {
  forEachMethodEntry([](JexMethod* entry) {
    if (!isYoungObject(entry->methodObject) && !isMarked(entry->methodObject)) {
      freeEntry(entry);
      return;
    }
    if (isNonImmediate(entry->selector) && !isYoungObject(entry->selector) && !isMarked(entry->selector))
      entry->selector = nilObject();
  });
}

// After a become every reference an entry holds looks through the forwarders
// it left.
void jexitPostGCAction(vlInt gcMode) {
  if (gcMode == GCModeBecome) forEachMethodEntry(remapEntry);
}
void followForwardedLiteralsIn(JexMethod* entry) { forEachMapEntryOf(entry, remapObjectReference, nullptr); }
// Sends linked to an entry that was freed go back to their trampolines.
void followForwardedMethods(void) {
  forEachMethodEntry(followEntry);
  unlinkAllSends();
}
// An old object became a young one: any entry may now refer to new space.
void addAllToYoungReferrers(void) {
  forEachMethodEntry([](JexMethod* entry) {
    if (!jexRefersToYoung(entry)) addToYoungReferrers(entry);
  });
}
// Frames name their methods by entry address; the leak check finds them here.
void addJexMethodsToHeapMap(void) {
  forEachMethodEntry([](JexMethod* entry) { heapMapAtWordPut(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry)), 1); });
}

}  // extern "C"
