// The code zone's part in collections and become: the object references
// machine code holds follow the objects when they move, the full collection
// marks through the code of live methods and frees the entries whose objects
// died, and the young-referrers list lets a scavenge visit only the entries
// that refer to new space.
//
// The references of an entry, the same for every collection:
//   every entry        its selector
//   a method           its method object; the 32-bit constant of every
//                      instruction its map annotates as an object reference;
//                      the tag of every send site that holds a selector
//   a closed PIC       the operands of its cases (methods, or 0)
// Class tags are class indices, never references. An open PIC's code embeds
// its selector, which is never young (no open PIC is made for a young
// selector); a become or a compaction that moves it frees the PIC.
// A value counts as an object only if it is not an immediate and lies in the
// heap. Everything here runs inside a collection or a become; none of it
// allocates.
#include "jit/collector_support.h"

#include <type_traits>

#include "jit/call_sites.h"
#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/runtime_routines.h"
#include "jit/send_linking.h"
#include "jit/send_unlinking.h"
#include "platform/host/heap_map.h"
#include "platform/host/messages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/code_words.h"
#include "vm/gc/marking.h"
#include "vm/gc/scavenger.h"

namespace {

// The collection modes the engine passes in.
constexpr vlInt GCModeFull = 1;
constexpr vlInt GCModeNewSpace = 2;
constexpr vlInt GCModeBecome = 8;


uvlIntptr_t addressOf(const JexMethod* entry) { return reinterpret_cast<uvlIntptr_t>(entry); }
JexMethod* entryAt(uvlIntptr_t address) { return reinterpret_cast<JexMethod*>(address); }

bool isHeapObject(vlInt value) {
  return isNonImmediate(value) && static_cast<uvlInt>(value) >= static_cast<uvlInt>(newSpaceStart);
}
bool isYoungHeapObject(vlInt value) { return isHeapObject(value) && isYoungObject(value); }
bool isForwarder(vlInt value) { return isHeapObject(value) && classIndexOf(value) == ForwarderClassIndex; }
// Immediates and values outside the heap count as marked: they never die.
bool isMarkedOrNotAnObject(vlInt value) { return !isHeapObject(value) || isMarked(value); }

// Instructions are not aligned: the words inside them are read and written
// bytewise.
vlInt wordEndingAt(uvlIntptr_t end) { return static_cast<vlInt>(codeWordBefore(end)); }
void putWordEndingAt(uvlIntptr_t end, vlInt value) { codeWordBeforeput(end, static_cast<uvlInt>(value)); }

void remapWord(vlInt* word) {
  if (isHeapObject(*word) && shouldRemapObj(*word)) *word = remapObj(*word);
}
void followForwarderIn(vlInt* word) {
  if (isForwarder(*word)) *word = remapObj(*word);
}

void addToYoungReferrersIfNot(JexMethod* entry) {
  if (!jexRefersToYoung(entry)) addToYoungReferrers(entry);
}

template <typename Visit>
void forEachEntry(Visit visit) {
  if (baseAddress == 0) return;
  for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;
       entry = nextEntryAfter(entry))
    if (jexEntryType(entry) != EntryFree) visit(entry);
}

bool isSendKind(unsigned kind) { return kind >= IsSendCall && kind <= IsDirectedSuperSend; }

// The entry a linked send calls, or null for a send that is not linked.
JexMethod* linkedTargetOf(uvlIntptr_t site) {
  uvlIntptr_t target = callTargetFromReturnAddress(site);
  if (target < methodZoneBase || target >= mzFreeStart) return nullptr;
  bool checked = (static_cast<vlInt>(target) & entryPointMask) == checkedEntryAlignment;
  return entryAt(target - static_cast<uvlIntptr_t>(checked ? jmEntryOffset : jmNoCheckEntryOffset));
}

// Calls visit(word) on a copy of every object reference of entry (see the
// table above) and writes back what the visit changed. Annotated constants
// get the entry's map walk; linked(target) is called for every linked send.
template <typename Visit, typename Linked>
void forEachReferenceOf(JexMethod* entry, Visit&& visit, Linked&& linked) {
  visit(&entry->selector);
  switch (jexEntryType(entry)) {
    case EntryMethod: {
      visit(&entry->methodObject);
      struct Walk {
        std::remove_reference_t<Visit>* visit;
        std::remove_reference_t<Linked>* linked;
      } walk{&visit, &linked};
      forEachMapEntryOf(entry, [](unsigned kind, uvlIntptr_t mcpc, void* arg) {
        Walk* w = static_cast<Walk*>(arg);
        uvlIntptr_t end;
        if (kind == IsObjectReference) {
          end = mcpc;
        } else if (isSendKind(kind)) {
          if (JexMethod* target = linkedTargetOf(mcpc)) (*w->linked)(target);
          if (!sendSiteTagIsSelector(mcpc)) return;
          end = mcpc - 5;  // the tag ends where the call begins
        } else {
          return;
        }
        vlInt word = wordEndingAt(end);
        vlInt before = word;
        (*w->visit)(&word);
        if (word != before) putWordEndingAt(end, word);
      }, &walk);
      return;
    }
    case EntryClosedPIC:
      for (vlInt i = 0, n = closedPICCaseCount(entry); i < n; i++) {
        uvlIntptr_t end = closedPICOperandEndOfCase(entry, i);
        vlInt word = wordEndingAt(end);
        vlInt before = word;
        visit(&word);
        if (word != before) putWordEndingAt(end, word);
      }
      return;
    default:
      return;
  }
}

template <typename Visit>
void forEachReferenceOf(JexMethod* entry, Visit&& visit) {
  forEachReferenceOf(entry, visit, [](JexMethod*) {});
}

// The constants of the generated routines, recorded by the address after
// each instruction; never young.
template <typename Visit>
void forEachRuntimeReference(Visit visit) {
  for (vlInt i = 0; i < runtimeObjectRefIndex; i++) {
    vlInt word = wordEndingAt(objectReferencesInRuntime[i]);
    vlInt before = word;
    visit(&word);
    if (word != before) putWordEndingAt(objectReferencesInRuntime[i], word);
  }
}

// Brings every reference of entry up to date; answers whether one is young
// or a linked send calls an entry with a young selector.
bool remapEntry(JexMethod* entry) {
  bool young = false;
  forEachReferenceOf(
      entry,
      [&](vlInt* word) {
        remapWord(word);
        if (isYoungHeapObject(*word)) young = true;
      },
      [&](JexMethod* target) {
        if (isYoungHeapObject(target->selector)) young = true;
      });
  return young;
}

bool hasYoungOperand(JexMethod* pic) {
  bool young = isYoungHeapObject(pic->selector);
  forEachReferenceOf(pic, [&](vlInt* word) {
    if (isYoungHeapObject(*word)) young = true;
  });
  return young;
}

// Whether case i of a closed PIC jumps to an entry (not to its own aborts)
// that is free, or whose method is unmarked when marking matters.
bool caseTargetIsDead(const JexMethod* pic, vlInt i, bool unmarkedIsDead) {
  uvlIntptr_t target = callTargetFromReturnAddress(closedPICJumpEndOfCase(pic, i));
  if (target >= addressOf(pic) && target < addressOf(pic) + pic->entrySize) return false;
  if (target < methodZoneBase || target >= mzFreeStart) return false;
  const JexMethod* entry = entryAt(target - static_cast<uvlIntptr_t>(jmNoCheckEntryOffset));
  if (jexEntryType(entry) == EntryFree) return true;
  return unmarkedIsDead && jexEntryType(entry) == EntryMethod && !isMarkedOrNotAnObject(entry->methodObject);
}

bool jumpsToFreeEntry(const JexMethod* pic) {
  for (vlInt i = 0, n = closedPICCaseCount(pic); i < n; i++)
    if (caseTargetIsDead(pic, i, false)) return true;
  return false;
}

// After a become: an entry whose method object now names a method that does
// not point back to it no longer belongs to that method.
bool methodWasReplaced(const JexMethod* entry) {
  return rawHeaderOf(entry->methodObject) != slotZeroOfEntry(entry);
}

// An entry whose method was replaced is about to be freed. When the method it
// now names points at another entry that is not that method's own (a two-way
// become exchanged two compiled methods' contents), the method takes back the
// header that entry saved: it stays interpreted rather than name code that
// belongs to, and is freed with, another method.
void disownReplacedMethod(const JexMethod* entry) {
  vlInt method = entry->methodObject;
  vlInt slot0 = rawHeaderOf(method);
  if (!isJexMethodReference(slot0)) return;
  uvlIntptr_t other = static_cast<uvlIntptr_t>(static_cast<uvlInt>(slot0));
  if (other < baseAddress || other >= mzFreeStart) return;
  const JexMethod* otherEntry = entryAt(other);
  vlInt otherMethod = otherEntry->methodObject;
  if (isForwarder(otherMethod)) otherMethod = remapObj(otherMethod);
  if (otherMethod != method) rawHeaderOfput(method, otherEntry->methodHeader);
}

// A frame that runs the entry goes on running it (become lets a method that
// a frame runs become only one that runs the same bytecodes): the entry stays
// while the frame lives, but no send reaches it any more, and a later become
// frees it once no frame runs it.
bool freeIfMethodWasReplaced(JexMethod* entry) {
  if (!methodWasReplaced(entry)) return false;
  if (machineCodeFrameRuns(entry)) {
    if (unlinkSendsToEntry(entry)) unlinkSendsToFree();
    return false;
  }
  disownReplacedMethod(entry);
  freeJexEntry(entry);
  return true;
}

void checkListRoom() {
  if (youngReferrers < mzFreeStart) vlError("youngReferrers list overflowed");
}

// ---- Marking ----

// Marks one value an entry refers to, following a forwarder first (and
// writing its target back); a young result makes the entry a young referrer.
void markReferenceOf(JexMethod* entry, vlInt* word) {
  if (!isHeapObject(*word)) return;
  if (isForwarder(*word)) {
    *word = remapObj(*word);
    if (entry != nullptr && isYoungHeapObject(*word)) addToYoungReferrersIfNot(entry);
  }
  markAndTrace(*word);
}

void markReferencesOf(JexMethod* entry) {
  forEachReferenceOf(
      entry, [&](vlInt* word) { markReferenceOf(entry, word); },
      // A send's unlinking would put its target's selector in the site.
      [&](JexMethod* target) { markReferenceOf(target, &target->selector); });
}

}  // namespace

extern "C" {

vlInt freeJexEntry(JexMethod* entry) {
  if (jexEntryType(entry) == EntryOpenPIC) {
    JexMethod** link = &openPICList;
    while (*link != nullptr && *link != entry)
      link = reinterpret_cast<JexMethod**>(&(*link)->methodObject);
    if (*link == entry) *link = jexNextOpenPIC(entry);
  }
  freeMethod(entry);
  jexRefersToYoungput(entry, false);
  return entry->entrySize;
}

void pruneYoungReferrers(void) {
  if (limitAddress == 0) return;
  uvlIntptr_t* list = reinterpret_cast<uvlIntptr_t*>(youngReferrers);
  uvlIntptr_t* end = reinterpret_cast<uvlIntptr_t*>(limitAddress);
  uvlIntptr_t* kept = end;
  for (uvlIntptr_t* word = end; word-- > list;) {
    JexMethod* entry = entryAt(*word);
    if (jexEntryType(entry) != EntryFree && jexRefersToYoung(entry)) *--kept = *word;
  }
  youngReferrers = reinterpret_cast<uvlIntptr_t>(kept);
}

vlInt remapIfObjectRefpchasYoung(vlInt annotation, uvlIntptr_t mcpc, bool* hasYoung) {
  uvlIntptr_t end;
  if (annotation == IsObjectReference) {
    end = mcpc;
  } else if (annotation >= IsSendCall) {
    JexMethod* target = linkedTargetOf(mcpc);
    if (hasYoung != nullptr && target != nullptr && isYoungHeapObject(target->selector)) *hasYoung = true;
    if (!sendSiteTagIsSelector(mcpc)) return 0;
    end = mcpc - 5;
  } else {
    return 0;
  }
  vlInt word = wordEndingAt(end);
  vlInt before = word;
  remapWord(&word);
  if (word != before) putWordEndingAt(end, word);
  if (hasYoung != nullptr && isYoungHeapObject(word)) *hasYoung = true;
  return 0;
}

bool mapObjectReferencesInClosedPIC(JexMethod* pic) {
  bool young = false;
  for (vlInt i = 0, n = closedPICCaseCount(pic); i < n; i++) {
    uvlIntptr_t end = closedPICOperandEndOfCase(pic, i);
    vlInt word = wordEndingAt(end);
    vlInt before = word;
    remapWord(&word);
    if (word != before) putWordEndingAt(end, word);
    if (isYoungHeapObject(word)) young = true;
  }
  return young;
}

bool closedPICRefersToUnmarkedObject(const JexMethod* pic) {
  if (!isMarkedOrNotAnObject(pic->selector)) return true;
  for (vlInt i = 0, n = closedPICCaseCount(pic); i < n; i++) {
    if (!isMarkedOrNotAnObject(wordEndingAt(closedPICOperandEndOfCase(pic, i)))) return true;
    if (caseTargetIsDead(pic, i, true)) return true;
  }
  return false;
}

// A scavenge visits only the listed entries; a compaction and a become visit
// every entry. A method or closed PIC left with no young reference drops off
// the list (after a full collection the bits stay until the next scavenge).
void mapObjectReferencesInMachineCode(vlInt gcMode) {
  if (limitAddress == 0) return;  // no code zone: nothing to map
  if (gcMode != GCModeNewSpace && gcMode != GCModeFull && gcMode != GCModeBecome)
    vlError("Case not found and no otherwise clause");
  bool freed = false;
  switch (gcMode) {
    case GCModeNewSpace:
      for (uvlIntptr_t word = limitAddress; word > youngReferrers;) {
        word -= 4;
        JexMethod* entry = entryAt(*reinterpret_cast<uvlIntptr_t*>(word));
        if (jexEntryType(entry) == EntryFree || !jexRefersToYoung(entry)) continue;
        if (!remapEntry(entry)) jexRefersToYoungput(entry, false);
      }
      break;
    case GCModeFull:
      // Every PIC was freed before the marking; should an open PIC be left
      // whose selector moved, its code embeds the old address and is freed.
      forEachRuntimeReference(remapWord);
      forEachEntry([&](JexMethod* entry) {
        vlInt selector = entry->selector;
        remapEntry(entry);
        if (jexEntryType(entry) == EntryOpenPIC && entry->selector != selector) {
          freeJexEntry(entry);
          freed = true;
        }
      });
      break;
    case GCModeBecome:
      // A closed PIC never holds a young object, an open PIC's code embeds
      // its selector.
      forEachRuntimeReference(remapWord);
      forEachEntry([&](JexMethod* entry) {
        vlInt selector = entry->selector;
        bool young = remapEntry(entry);
        unsigned type = jexEntryType(entry);
        if (type == EntryMethod && freeIfMethodWasReplaced(entry)) {
          freed = true;
        } else if ((type == EntryClosedPIC && young) || (type == EntryOpenPIC && entry->selector != selector)) {
          freeJexEntry(entry);
          freed = true;
        } else if (young) {
          addToYoungReferrersIfNot(entry);
        } else {
          jexRefersToYoungput(entry, false);
        }
      });
      break;
  }
  pruneYoungReferrers();
  if (freed) unlinkSendsToFree();
  checkListRoom();
}

// Called again and again while marking: whatever the code of a live method
// refers to lives too. An open PIC lives while its selector does.
void markAndTraceMachineCodeOfMarkedMethods(void) {
  forEachRuntimeReference([](vlInt* word) { markReferenceOf(nullptr, word); });
  forEachEntry([](JexMethod* entry) {
    switch (jexEntryType(entry)) {
      case EntryMethod:
        if (isMarkedOrNotAnObject(entry->methodObject)) markReferencesOf(entry);
        return;
      case EntryOpenPIC:
        if (isMarkedOrNotAnObject(entry->selector)) markReferenceOf(entry, &entry->selector);
        return;
      default:
        return;
    }
  });
}

// After marking: a method whose object died, an open PIC whose selector died
// and a closed PIC that refers to a dead object or calls freed code are
// freed, and the sends linked to them unlinked. Methods are freed first, so
// the PICs that call them see them free.
void freeUnmarkedMachineCode(void) {
  bool freed = false;
  forEachEntry([&](JexMethod* entry) {
    bool dead = jexEntryType(entry) == EntryMethod    ? !isMarkedOrNotAnObject(entry->methodObject)
                : jexEntryType(entry) == EntryOpenPIC ? !isMarkedOrNotAnObject(entry->selector)
                                                      : false;
    if (dead) {
      freeJexEntry(entry);
      freed = true;
    }
  });
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) == EntryClosedPIC && closedPICRefersToUnmarkedObject(entry)) {
      freeJexEntry(entry);
      freed = true;
    }
  });
  if (freed) unlinkSendsToFree();
}

// The references of an entry look through the forwarders a become left; a
// young target makes the entry a young referrer.
void followForwardedLiteralsIn(JexMethod* entry) {
  bool young = false;
  forEachReferenceOf(entry, [&](vlInt* word) {
    followForwarderIn(word);
    if (isYoungHeapObject(*word)) young = true;
  });
  if (young) addToYoungReferrersIfNot(entry);
}

// After every become: methods follow the forwarders in their references. An
// open PIC whose selector was forwarded is freed, its code embeds the old one.
void jexitPostGCAction(vlInt gcMode) {
  forgetRefusedMethods();
  if (gcMode != GCModeBecome) return;
  bool freed = false;
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) == EntryMethod) {
      followForwardedLiteralsIn(entry);
    } else if (jexEntryType(entry) == EntryOpenPIC && isForwarder(entry->selector)) {
      freeJexEntry(entry);
      freed = true;
    }
  });
  if (freed) unlinkSendsToFree();
  checkListRoom();
}

// After a become that involved compiled methods: an entry follows its
// method; one whose method was replaced by another is freed, and so is a
// closed PIC that now holds a young operand or calls freed code.
void followForwardedMethods(void) {
  bool freed = false;
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) != EntryMethod) return;
    followForwarderIn(&entry->methodObject);
    if (freeIfMethodWasReplaced(entry)) {
      freed = true;
    } else if (isYoungHeapObject(entry->methodObject)) {
      addToYoungReferrersIfNot(entry);
    }
  });
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) != EntryClosedPIC) return;
    forEachReferenceOf(entry, [](vlInt* word) { followForwarderIn(word); });
    if (hasYoungOperand(entry) || jumpsToFreeEntry(entry)) {
      freeJexEntry(entry);
      freed = true;
    }
  });
  if (freed) unlinkSendsToFree();
}

// An old object became a young one: any entry may now refer to new space.
void addAllToYoungReferrers(void) {
  forEachEntry([](JexMethod* entry) {
    unsigned type = jexEntryType(entry);
    if (type == EntryMethod || type == EntryOpenPIC) addToYoungReferrersIfNot(entry);
  });
}

// Frames name their methods by entry address; the leak check finds them here.
// An entry freed while a frame still runs it (its method was replaced under
// its own activation) stays in the zone, moved by compactions, until no frame
// runs it: frames may name it too.
void addJexMethodsToHeapMap(void) {
  if (baseAddress == 0) return;
  for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;
       entry = nextEntryAfter(entry)) {
    unsigned type = jexEntryType(entry);
    if (type == EntryMethod || type == EntryFree) heapMapAtWordPut(static_cast<vlInt>(addressOf(entry)), 1);
  }
}

}  // extern "C"
