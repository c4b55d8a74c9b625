// Send sites as the collectors see them: which tags hold selectors, and the
// walk that keeps those selectors up to date.
#pragma once

#include "jit/jexit.h"

extern "C" {

// True when the send site ending at site holds its selector as its tag.
bool sendSiteTagIsSelector(uvlIntptr_t site);
// Unlinks every send linked to an entry that was freed (a method whose
// object died or was replaced, a PIC), so that no send calls freed code.
void unlinkSendsToFree(void);
// Calls remap on the tag word of every send site of entry that holds a selector.
void remapSendSiteSelectorsIn(const JexMethod* entry, void (*remap)(vlInt* word));

}  // extern "C"
