// Full collection: marking old and new space, scavenging new space with the
// marks in force, sweeping into one address-ordered free list, sliding live
// objects down into free chunks, eliminating the forwarders that leaves, and
// rebuilding the free lists and tree.
//
// Between the sweep and the end of compaction the free lists and the tree are
// empty and every free chunk is on the address-ordered list (its slot 0 the
// XOR of its neighbours): nothing may be allocated then. Objects only ever
// move to lower addresses; pinned objects, bridges and the other objects of
// class index 0 to 8 never move. After a full collection no forwarder is left
// in old space and every object is unmarked except the bridges.
#pragma once

#include "vm/vltypes.h"

extern "C" {

extern vlInt numCompactionPasses;   // 2; a snapshot uses 3
extern vlInt statFullGCs;
extern uvlLong statFullGCUsecs;
extern vlInt statCompactPassCount;
extern vlInt statCoalesces;
extern vlInt statMarkCount;

// The whole collection; answers the bytes of the largest free chunk of 256
// bytes or more, or 0.
vlInt fullGC(void);
void freeUnmarkedObjectsAndSortAndCoalesceFreeSpaceForPigCompact(void);
void compact(void);
void followForwardedInObjStackatIndex(vlInt stackPage, vlInt hiddenRootsIndex);

}  // extern "C"
