// Unlinking send sites: sends go back to their send trampolines with their
// selectors as tags when their targets are freed, when a method or a
// selector is flushed from the method cache, and when classes become others;
// PICs that lead to such targets are freed. Also freeing one entry, and the
// selector tags the collectors keep up to date.
//
// What must stay true: no linked send and no live PIC case calls a free
// entry once an operation here has finished.
#include "jit/send_unlinking.h"

#include "jit/call_sites.h"
#include "jit/closed_pic_layout.h"
#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/runtime_routines.h"
#include "jit/send_linking.h"
#include "platform/host/messages.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/layout/send_site.h"
#include "vm/memory/class_table.h"

namespace {

bool isSendKind(unsigned kind) { return kind >= IsSendCall && kind <= IsDirectedSuperSend; }

JexMethod* entryAt(uvlIntptr_t address) { return entryAtAddress(address); }
uvlIntptr_t addressOf(const void* p) { return reinterpret_cast<uvlIntptr_t>(p); }

vlInt tagAt(uvlIntptr_t site) { return static_cast<vlInt>(sendSiteTag(site)); }

template <typename Visit>
void forEachEntry(Visit visit) {
  if (methodZoneBase == 0) return;
  for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;) {
    JexMethod* next = nextEntryAfter(entry);
    visit(entry);
    entry = next;
  }
}

struct LinkedSendWalk {
  void (*visit)(unsigned, uvlIntptr_t, JexMethod*, void*);
  void* arg;
};

void visitIfLinked(unsigned kind, uvlIntptr_t site, void* arg) {
  if (!isSendKind(kind)) return;
  JexMethod* target = linkedSendTarget(site);
  if (target == nullptr) return;
  const LinkedSendWalk* walk = static_cast<const LinkedSendWalk*>(arg);
  walk->visit(kind, site, target, walk->arg);
}

// The inline-cache tag 0 stands for Character, whose class index (the one
// the method cache files it under) is 2.
bool inlineCacheTagChangedByBecome(vlInt tag) { return classTagChangedByBecome(tag == 0 ? 2 : tag); }

// Unlinks, in every method, the linked sends whose target entry satisfies test.
template <typename Test>
void unlinkSendsWhoseTarget(Test test) {
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) != EntryMethod) return;
    forEachLinkedSendOf(entry, [](unsigned kind, uvlIntptr_t site, JexMethod* target, void* t) {
      if ((*static_cast<Test*>(t))(target)) unlinkSendSiteto(kind, site, target, 0);
    }, &test);
  });
}

void freeEntry(JexMethod* entry) { freeMethod(entry); }

bool isPIC(const JexMethod* entry) {
  unsigned type = jexEntryType(entry);
  return type == EntryClosedPIC || type == EntryOpenPIC;
}

// The target of the jump or call whose displacement ends at offset end of pic.
uvlIntptr_t jumpTargetAt(const JexMethod* pic, vlInt end) {
  return callTargetFromReturnAddress(addressOf(pic) + static_cast<uvlIntptr_t>(end));
}

}  // namespace

extern "C" {

bool sendSiteTagIsSelector(uvlIntptr_t site) {
  uvlIntptr_t target = callTargetFromReturnAddress(site);
  if (target < methodZoneBase) return true;
  if ((static_cast<vlInt>(target) & entryPointMask) != checkedEntryAlignment) return true;
  const JexMethod* entry = reinterpret_cast<const JexMethod*>(target - static_cast<uvlIntptr_t>(jmEntryOffset));
  return jexEntryType(entry) == EntryOpenPIC;
}

void remapSendSiteSelectorsIn(const JexMethod* entry, void (*remap)(vlInt* word)) {
  forEachMapEntryOf(entry, [](unsigned kind, uvlIntptr_t site, void* r) {
    if (!isSendKind(kind) || !sendSiteTagIsSelector(site)) return;
    // The tag is the immediate of the site's load, not aligned: work on a copy.
    vlInt tag = tagAt(site);
    reinterpret_cast<void (*)(vlInt*)>(r)(&tag);
    sendSiteTagput(site, static_cast<uvlInt>(tag));
  }, reinterpret_cast<void*>(remap));
}

// Checked and unchecked entries leave different low bits under the mask, so
// the target address alone tells which entry offset to take off.
JexMethod* linkedSendTarget(uvlIntptr_t site) {
  uvlIntptr_t target = callTargetFromReturnAddress(site);
  if (target < methodZoneBase) return nullptr;
  bool checked = (static_cast<vlInt>(target) & entryPointMask) == checkedEntryAlignment;
  return entryAt(target - static_cast<uvlIntptr_t>(checked ? jmEntryOffset : jmNoCheckEntryOffset));
}

// A super send's tag is its selector already (the entry it calls may be
// free, but keeps the selector it was linked for).
void unlinkSendSiteto(unsigned kind, uvlIntptr_t site, const JexMethod* target, vlInt delta) {
  vlInt selector = kind == IsSendCall ? target->selector : tagAt(site);
  vlInt n = target->numArgs < 3 ? target->numArgs : 3;
  const uvlIntptr_t* table = kind == IsSendCall    ? ordinarySendTrampolines
                             : kind == IsSuperSend ? superSendTrampolines
                                                   : directedSuperSendTrampolines;
  if (table[n] < minValidCallAddress) vlError("linking callsite to invalid address");
  rewriteInlineCacheAttagtarget(site, selector, table[n] - static_cast<uvlIntptr_t>(delta));
}

void forEachLinkedSendOf(const JexMethod* entry,
                         void (*visit)(unsigned kind, uvlIntptr_t site, JexMethod* target, void* arg), void* arg) {
  LinkedSendWalk walk{visit, arg};
  forEachMapEntryOf(entry, visitIfLinked, &walk);
}

void freeMethod(JexMethod* entry) {
  unsigned type = jexEntryType(entry);
  if (type == EntryMethod &&
      rawHeaderOf(entry->methodObject) == slotZeroOfEntry(entry))
    rawHeaderOfput(entry->methodObject, entry->methodHeader);
  if (type == EntryOpenPIC) {
    // The list is linked through the method-object fields.
    JexMethod* next = entryAt(static_cast<uvlIntptr_t>(static_cast<uvlInt>(entry->methodObject)));
    if (openPICList == entry) {
      openPICList = next;
    } else {
      for (JexMethod* pic = openPICList; pic != nullptr;
           pic = entryAt(static_cast<uvlIntptr_t>(static_cast<uvlInt>(pic->methodObject)))) {
        if (pic->methodObject == static_cast<vlInt>(addressOf(entry))) {
          pic->methodObject = static_cast<vlInt>(addressOf(next));
          break;
        }
      }
    }
  }
  jexEntryTypeput(entry, EntryFree);
  jexRefersToYoungput(entry, false);
  methodBytesFreedSinceLastCompaction += entry->entrySize;
}

JexMethod* freedEntryOfMethod(vlInt method) {
  JexMethod* found = nullptr;
  for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;
       entry = nextEntryAfter(entry)) {
    // freeMethod gave the method its header back from the entry; the entry
    // keeps its method object, header and map until a compaction moves
    // others over it. The last one is the method's latest machine code.
    if (jexEntryType(entry) == EntryFree && entry->methodObject == method &&
        rawHeaderOf(method) == entry->methodHeader)
      found = entry;
  }
  return found;
}

void unlinkSendsToFree(void) {
  unlinkSendsWhoseTarget([](const JexMethod* target) { return jexEntryType(target) == EntryFree; });
}

// Every linked send goes back to its trampoline before any PIC is freed, so
// no send is left calling freed code.
void unlinkAllSends(void) {
  if (methodZoneBase == 0) return;
  unlinkSendsWhoseTarget([](const JexMethod*) { return true; });
  forEachEntry([](JexMethod* entry) {
    if (isPIC(entry)) freeEntry(entry);
  });
  openPICList = nullptr;
}

void unlinkSendsOfisMNUSelector(vlInt selector, vlInt isMNUSelector) {
  bool matched = false;
  forEachEntry([&](JexMethod* entry) {
    unsigned type = jexEntryType(entry);
    if (type == EntryFree) return;
    if (isMNUSelector && type == EntryClosedPIC && jexPICHasMNUCase(entry)) {
      freeEntry(entry);
      matched = true;
    } else if (entry->selector == selector) {
      matched = true;
      if (type == EntryClosedPIC) freeEntry(entry);
    }
  });
  if (!matched) return;
  unlinkSendsWhoseTarget([selector](const JexMethod* target) {
    return jexEntryType(target) == EntryFree || target->selector == selector;
  });
}

// A closed PIC may lead to the method from any of its six jumps (a slot not
// in use still holds the jump it had), so all six are looked at.
vlInt unlinkSendsToandFreeIf(vlInt method, vlInt freeIfTrue) {
  if (methodZoneBase == 0 || !isOopCompiledMethod(method) || !methodHasMachineCode(method)) return 0;
  JexMethod* target = entryOfSlotZero(rawHeaderOf(method));
  bool freedPIC = unlinkSendsToEntry(target);
  if (freeIfTrue) freeMethod(target);
  if (freedPIC) unlinkSendsToFree();
  return 1;
}

bool unlinkSendsToEntry(const JexMethod* target) {
  unlinkSendsWhoseTarget([target](const JexMethod* linked) { return linked == target; });
  const uvlIntptr_t unchecked = addressOf(target) + static_cast<uvlIntptr_t>(jmNoCheckEntryOffset);
  bool freedPIC = false;
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) != EntryClosedPIC) return;
    bool leads = jumpTargetAt(entry, firstCaseOffset()) == unchecked;
    for (vlInt k = 1; k <= 5 && !leads; k++) leads = jumpTargetAt(entry, slotEnd(k)) == unchecked;
    if (leads) {
      freeEntry(entry);
      freedPIC = true;
    }
  });
  return freedPIC;
}

// What a class become changes: the classes whose entries or superclasses it
// forwarded find other methods (ordinary sends and closed-PIC cases, the
// doesNotUnderstand: ones included, carry such classes' tags), and a super
// send's lookup starts above the sending method's class, which may be one of
// them or below one: super sends are unlinked whatever their class. Sends
// linked to open PICs probe the method cache, which the become has purged of
// the same classes.
void unlinkSendsLinkedForInvalidClasses(void) {
  if (methodZoneBase == 0) return;
  forEachEntry([](JexMethod* entry) {
    if (jexEntryType(entry) != EntryMethod) return;
    forEachLinkedSendOf(entry, [](unsigned kind, uvlIntptr_t site, JexMethod* target, void*) {
      if (kind != IsSendCall || (jexEntryType(target) != EntryOpenPIC && inlineCacheTagChangedByBecome(tagAt(site))))
        unlinkSendSiteto(kind, site, target, 0);
    }, nullptr);
  });
  bool freedPIC = false;
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) != EntryClosedPIC || closedPICCaseCount(entry) < 2) return;
    for (vlInt i = 1; i < closedPICCaseCount(entry); i++) {
      if (inlineCacheTagChangedByBecome(closedPICTagOfCase(entry, i))) {
        freeEntry(entry);
        freedPIC = true;
        return;
      }
    }
  });
  if (freedPIC) unlinkSendsToFree();
}

}  // extern "C"
