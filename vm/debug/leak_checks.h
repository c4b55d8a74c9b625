// Heap self-checks, switched on by the bits of the exported checkForLeaks
// (0 at start; the system never sets it). They print what is wrong on
// standard output, one line per fault, and answer whether all was well; the
// operations that run them go on regardless. The leak checks record in the
// heap map where the accessible objects (or, for the free-space check, the
// free chunks) start. A second family, the okay checks and the printers, has
// no caller in the system and serves a native debugger.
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

// ---- Leak and integrity checks ------------------------------------------------------

// When any of the bits is set in checkForLeaks: maps the accessible objects
// and runs the heap, interpreter, stack and machine-code checks.
vlInt runLeakCheckerFor(vlInt gcKindBits);
// With LeakCheckFreeSpace among the bits: checks that the free lists and the
// tree hold only free chunks, that their links lead to free chunks, and that
// no young object is free and no object's pointer slot refers to a free
// chunk. Answers true when nothing is wrong.
bool runLeakCheckerForFreeSpace(vlInt gcKindBits);
void clearLeakMapAndMapAccessibleObjects(void);
vlInt checkHeapIntegrityclassIndicesShouldBeValid(vlInt excludeUnmarkedObjs, vlInt classIndicesShouldBeValid);
vlInt checkInterpreterIntegrity(void);
vlInt checkOopIntegritynamed(vlInt oop, const char* name);
vlInt checkOopIntegritynamedindex(vlInt oop, const char* name, vlInt index);
vlInt checkStackIntegrity(void);
vlInt leakCheckFullGC(void);
vlInt leakCheckNewSpaceGC(void);
vlInt leakCheckIncremental(void);
vlInt leakCheckBecome(void);
// True when the free tree is well formed from its root.
bool validFreeTree(void);
// The first fault in the subtree at chunk whose parent should be parent, or
// null: "not in old space", "too small", "bad parent".
const char* validFreeTreeChunkparent(vlInt chunk, vlInt parent);
vlInt checkTraversableSortedFreeList(void);
// Clears what the reference-path search leaves: frame flags and marks.
void unmarkAfterPathTo(void);
void countMarkedAndUnmarkdObjects(vlInt printFlags);

// ---- Okay checks (for a debugger) ------------------------------------------------------

vlInt checkOkayOop(vlInt oop);
vlInt checkOopHasOkayClass(vlInt obj);
vlInt checkOkayFields(vlInt oop);
vlInt checkAllAccessibleObjectsOkay(void);
vlInt checkOkayInterpreterObjects(vlInt writeBack);

// ---- Printers (for a debugger) ---------------------------------------------------------

void printFreeChunkprintAsTreeNode(vlInt chunk, vlInt printAsTreeNode);
void printFreeChunk(vlInt chunk);
void printFreeList(vlInt indexOrChunk);
void printFreeTree(void);
void printFreeTreeChunk(vlInt chunk);
void inOrderPrintFreeTreeprintList(vlInt node, vlInt printList);
void printFreeChunks(void);
void printFreeListHeads(void);
void printHeaderOf(vlInt obj);
void printHeaderTypeOf(vlInt obj);
void printInvalidClassTableEntries(void);
void printObjStack(vlInt stack);
void printObjStackPagemyIndexpageType(vlInt page, vlInt myIndex, vlInt pageType);
void printOopsFromto(vlInt startAddress, vlInt endAddress);
void printRememberedSet(void);

}  // extern "C"

// "0x%lx" right-aligned in 10 characters, as the heap printers show addresses.
struct HexText {
  char text[16];
};
HexText hexText(vlInt value);
