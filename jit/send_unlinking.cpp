// Unlinking send sites: every send of every method entry back to its send
// trampoline with its selector as its tag, and the PICs freed, when methods
// change, classes become others, or the method cache is flushed; and the
// selector tags the collectors keep up to date.
#include "jit/call_sites.h"
#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/runtime_routines.h"
#include "jit/send_linking.h"
#include "jit/send_unlinking.h"
#include "vm/memory/object_format.h"
#include "vm/exec/method_header.h"

namespace {

// The tag is the immediate of the site's load, not aligned.
uvlInt tagWordAt(uvlIntptr_t site) {
  uvlInt tag;
  __builtin_memcpy(&tag, reinterpret_cast<const void*>(site - 9), sizeof tag);
  return tag;
}

bool isSendKind(unsigned kind) { return kind >= IsSendCall && kind <= IsDirectedSuperSend; }

// With onlyToFree set, only a send whose target entry was freed is unlinked.
void unlinkSite(unsigned kind, uvlIntptr_t site, void* onlyToFree) {
  if (!isSendKind(kind)) return;
  uvlIntptr_t target = callTargetFromReturnAddress(site);
  if (target < methodZoneBase) return;
  bool checked = (static_cast<vlInt>(target) & entryPointMask) == checkedEntryAlignment;
  JexMethod* entry = reinterpret_cast<JexMethod*>(target - static_cast<uvlIntptr_t>(checked ? jmEntryOffset
                                                                                             : jmNoCheckEntryOffset));
  if (onlyToFree != nullptr && jexEntryType(entry) != EntryFree) return;
  vlInt selector = kind == IsSendCall ? entry->selector : static_cast<vlInt>(tagWordAt(site));
  vlInt n = entry->numArgs < 3 ? entry->numArgs : 3;
  const uvlIntptr_t* table = kind == IsSendCall    ? ordinarySendTrampolines
                             : kind == IsSuperSend ? superSendTrampolines
                                                   : directedSuperSendTrampolines;
  rewriteInlineCacheAttagtarget(site, selector, table[n]);
}

void remapSiteSelector(unsigned kind, uvlIntptr_t site, void* remap) {
  if (!isSendKind(kind) || !sendSiteTagIsSelector(site)) return;
  vlInt tag = static_cast<vlInt>(tagWordAt(site));
  reinterpret_cast<void (*)(vlInt*)>(remap)(&tag);
  __builtin_memcpy(reinterpret_cast<void*>(site - 9), &tag, sizeof tag);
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
  forEachMapEntryOf(entry, remapSiteSelector, reinterpret_cast<void*>(remap));
}

// Every linked send goes back to its trampoline before any PIC is freed, so
// no send is left calling freed code.
void unlinkAllSends(void) {
  if (methodZoneBase == 0) return;
  for (JexMethod* entry = reinterpret_cast<JexMethod*>(baseAddress);
       reinterpret_cast<uvlIntptr_t>(entry) < mzFreeStart && entry->entrySize != 0; entry = nextEntryAfter(entry))
    if (jexEntryType(entry) == EntryMethod) forEachMapEntryOf(entry, unlinkSite, nullptr);
  freeAllPICs();
}

// A freed entry keeps its header until the zone is compacted, so the
// selector its sends go back to is still there.
void unlinkSendsToFree(void) {
  static int onlyToFree = 1;
  if (methodZoneBase == 0) return;
  for (JexMethod* entry = reinterpret_cast<JexMethod*>(baseAddress);
       reinterpret_cast<uvlIntptr_t>(entry) < mzFreeStart && entry->entrySize != 0; entry = nextEntryAfter(entry))
    if (jexEntryType(entry) == EntryMethod) forEachMapEntryOf(entry, unlinkSite, &onlyToFree);
}

// Sends are unlinked wholesale: a method's callers are not recorded, and a
// send linked through a PIC may reach it from any site of its selector.
vlInt unlinkSendsToandFreeIf(vlInt method, vlInt freeIfTrue) {
  unlinkAllSends();
  if (freeIfTrue && methodHasMachineCode(method)) freeMethod(reinterpret_cast<JexMethod*>(
      static_cast<uvlIntptr_t>(static_cast<uvlInt>(fetchPointerofObject(0, method)))));
  return 0;
}

void freeMethod(JexMethod* entry) {
  if (jexEntryType(entry) == EntryMethod && fetchPointerofObject(0, entry->methodObject) ==
                                               static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry)))
    rawHeaderOfput(entry->methodObject, entry->methodHeader);
  entry->typeAndFlags = static_cast<uint8_t>((entry->typeAndFlags & ~7u) | EntryFree);
  methodBytesFreedSinceLastCompaction += entry->entrySize;
}

void unlinkSendsOfisMNUSelector(vlInt /*selector*/, vlInt /*isMNUSelector*/) { unlinkAllSends(); }

void unlinkSendsLinkedForInvalidClasses(void) { unlinkAllSends(); }

}  // extern "C"
