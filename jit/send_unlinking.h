// Send sites as the unlinking, the compaction and the collectors see them:
// which tags hold selectors, which entry a linked send calls, unlinking one
// site, and the walks over a method's linked sends and selector tags.
#pragma once

#include "jit/jexit.h"

extern "C" {

// True when the send site ending at site holds its selector as its tag.
bool sendSiteTagIsSelector(uvlIntptr_t site);
// Unlinks every send linked to the method entry target and frees the closed
// PICs that lead to it; true when it freed one (unlinkSendsToFree is then due).
bool unlinkSendsToEntry(const JexMethod* target);
// Unlinks every send linked to an entry that was freed (a method whose
// object died or was replaced, a PIC), so that no send calls freed code.
void unlinkSendsToFree(void);
// Calls remap on the tag word of every send site of entry that holds a selector.
void remapSendSiteSelectorsIn(const JexMethod* entry, void (*remap)(vlInt* word));

// The entry a send site is linked to (a method, a closed or an open PIC), or
// null when the site calls a routine below the method zone (unlinked).
JexMethod* linkedSendTarget(uvlIntptr_t site);
// Unlinks the send of kind (an annotation 7-9) ending at site, linked to
// target: the tag becomes the selector and the call the unlinked-send routine
// of the kind for target's argument count. The call is aimed delta bytes
// below the routine: a site that is about to move by delta reaches it from
// its new place.
void unlinkSendSiteto(unsigned kind, uvlIntptr_t site, const JexMethod* target, vlInt delta);
// Calls visit(kind, site, target, arg) for every linked send of a method entry.
void forEachLinkedSendOf(const JexMethod* entry,
                         void (*visit)(unsigned kind, uvlIntptr_t site, JexMethod* target, void* arg), void* arg);

}  // extern "C"
