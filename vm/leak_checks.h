// Heap self-checks, switched on by the bits of the exported checkForLeaks
// (0 at start; the system never sets it). They print what is wrong on
// standard output and answer whether all was well; the operations that run
// them go on regardless.
#pragma once

#include "vm/vltypes.h"

constexpr vlInt LeakCheckFullGC = 0x01;
constexpr vlInt LeakCheckNewSpaceGC = 0x02;
constexpr vlInt LeakCheckIncremental = 0x04;
constexpr vlInt LeakCheckBecome = 0x08;
constexpr vlInt LeakCheckImageSegment = 0x10;
constexpr vlInt LeakCheckFreeSpace = 0x20;

extern "C" {

extern vlInt checkForLeaks;

// With LeakCheckFreeSpace among the bits: checks that the free lists and the
// tree hold only free chunks, that their links lead to free chunks, and that
// no young object is free and no object's pointer slot refers to a free
// chunk. Answers true when nothing is wrong.
bool runLeakCheckerForFreeSpace(vlInt gcKindBits);
// True when the free tree is well formed from its root.
bool validFreeTree(void);
// The first fault in the subtree at chunk whose parent should be parent, or
// null: "not in old space", "too small", "bad parent".
const char* validFreeTreeChunkparent(vlInt chunk, vlInt parent);

}  // extern "C"
