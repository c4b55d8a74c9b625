// Whether the code zone takes a new compile now: the compile policy's gate
// that keeps what a small zone cannot hold interpreted, so that a working set
// larger than the zone never compiles the same methods again and again.
//
// What must stay true: the gate only ever refuses; a refusal leaves the method
// interpreted (always correct), and the callers that must have machine code
// (a context resumed at a machine-code pc, the method xray) never ask it.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Sends left in the interpreted stretch that follows a compaction: while it
// is non-zero nothing is compiled, and an interpreted frame runs its callees
// interpreted even where they have machine code, so that code the zone keeps
// is entered only from machine code. The interpreter reads it inline and
// counts it down at each send whose method it finds in the method cache.
extern uvlInt jexInterpretedStretchLeft;

// Whether the compile policy may compile method (a CompiledMethod or a
// CompiledBlock without machine code) now. Refuses while a compaction is
// pending, in an interpreted stretch (counting it down), for a while after
// compactions that freed too little, and a method freed by a compaction (or
// too big for the zone's room) until it has been asked for often enough to
// show it is hot again.
bool jexZoneAdmitsCompileOf(vlInt method);

// A compile found the zone full: the compaction is asked for, and the method
// has to prove itself hot again before the policy retries it.
void noteCompileFoundZoneFull(vlInt method, vlInt header);
// A compaction freed a method's machine code; header is the method's own.
void noteMethodFreedByCompaction(vlInt method, vlInt header);
// A compaction ran: whether it freed the quarter of the zone it aims for, and
// whether it freed anything at all. The first compaction of an episode that
// frees nothing warns once, on standard error; the episode lasts until a
// compaction frees again.
void noteCompactionOutcome(bool reachedGoal, bool freedAnything);
// The zone was set up or emptied: nothing is held off.
void forgetCompileAdmission(void);

}  // extern "C"
