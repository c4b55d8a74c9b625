// Printers of the memory manager's structures, for a debugger: free chunks,
// lists and the tree, headers, the class table's invalid entries, obj stacks,
// stretches of old space and the remembered set.
#include <cstdio>

#include "vm/debug/object_printers.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/obj_stacks.h"
#include "vm/gc/scavenger.h"

namespace {

// The text lives inside the temporary that hexText returns, so it lasts only to the end of the
// full expression. Use HX directly as a printf argument and never keep the pointer.
#define HX(v) hexText(v).text

// Follows the next links from chunk without tree links. The guard ends the walk after 1 << 24
// (16777216) chunks, so a damaged list that loops back on itself still lets the debugger regain
// control.
void printChunkList(vlInt chunk) {
  for (vlInt guard = 0; chunk != 0 && guard < (1 << 24); guard++) {
    printFreeChunkprintAsTreeNode(chunk, 0);
    chunk = fetchPointerofObject(FreeChunkNextIndex, chunk);
  }
}

// Shifts the letter into lower case when the flag is clear: 'M' - 'A' + 'a' is 'm'. Works only for
// the letters A to Z.
char flagLetter(bool set, char upper) { return set ? upper : static_cast<char>(upper - 'A' + 'a'); }

// The codes are those printObjStack passes: 0 for the head page, 1 for pages on its next chain, 2
// for pages on its free chain.
const char* pageTypeName(vlInt pageType) {
  switch (pageType) {
    case 0: return "head";
    case 1: return "next";
    default: return "free";
  }
}

}  // namespace

extern "C" {

void printFreeChunkprintAsTreeNode(vlInt chunk, vlInt printAsTreeNode) {
  vlInt bytes = bytesInObject(chunk);
  printf("freeChunk %s bytes %ld next %s", HX(chunk), static_cast<long>(bytes),
         HX(fetchPointerofObject(FreeChunkNextIndex, chunk)));
  // The parent, smaller and larger links are read only from a chunk of at least FreeTreeMinBytes.
  // A smaller chunk is printed with its next link alone, even when the caller asks for a tree
  // node.
  if (bytes >= FreeTreeMinBytes && printAsTreeNode)
    printf(" ^ %s < %s > %s", HX(fetchPointerofObject(FreeChunkParentIndex, chunk)),
           HX(fetchPointerofObject(FreeChunkSmallerIndex, chunk)), HX(fetchPointerofObject(FreeChunkLargerIndex, chunk)));
  printf("\n");
}

void printFreeChunk(vlInt chunk) { printFreeChunkprintAsTreeNode(chunk, 1); }

// Accepts a list index or a chunk address. The unsigned comparison makes an address with the top
// bit set large rather than negative, so it is not mistaken for an index. Index 0 prints the root
// of the free tree and its next chain only; printFreeTree shows the rest.
void printFreeList(vlInt indexOrChunk) {
  if (static_cast<uvlInt>(indexOrChunk) < static_cast<uvlInt>(NumFreeLists)) printChunkList(freeLists[indexOrChunk]);
  else printChunkList(indexOrChunk);
}

// Visits the smaller subtree, the node, then the larger subtree, so a well-formed tree prints in
// ascending size. With printList set, the chunks on a node's next chain follow it, indented by a
// tab. Recursion goes as deep as the tree, and a null node ends it.
void inOrderPrintFreeTreeprintList(vlInt node, vlInt printList) {
  if (node == 0) return;
  inOrderPrintFreeTreeprintList(fetchPointerofObject(FreeChunkSmallerIndex, node), printList);
  printFreeChunk(node);
  if (printList) {
    for (vlInt c = fetchPointerofObject(FreeChunkNextIndex, node); c != 0; c = fetchPointerofObject(FreeChunkNextIndex, c)) {
      printf("\t");
      printFreeChunkprintAsTreeNode(c, 0);
    }
  }
  inOrderPrintFreeTreeprintList(fetchPointerofObject(FreeChunkLargerIndex, node), printList);
}

void printFreeTreeChunk(vlInt chunk) { inOrderPrintFreeTreeprintList(chunk, 0); }

void printFreeTree(void) { printFreeTreeChunk(freeLists[0]); }

// Scans memory object by object instead of following the lists, so it also shows a free chunk that
// no list reaches. Old space comes first, from nilObj to endOfMemory, then past space and eden.
void printFreeChunks(void) {
  for (vlInt obj = nilObj; static_cast<uvlInt>(obj) < static_cast<uvlInt>(endOfMemory);
       obj = objectAfterlimit(obj, endOfMemory))
    if (classIndexOf(obj) == FreeChunkClassIndex) printFreeChunk(obj);
  // Captured by reference and shared by both young ranges, so the heading appears once at most,
  // before the first free chunk found in either.
  bool warned = false;
  auto young = [&warned](vlInt start, vlInt limit) {
    // An empty range has no first object, so it must be left before objectStartingAt is asked for
    // one.
    if (static_cast<uvlInt>(start) >= static_cast<uvlInt>(limit)) return;
    for (vlInt obj = objectStartingAt(start); static_cast<uvlInt>(obj) < static_cast<uvlInt>(limit);
         obj = objectAfterlimit(obj, limit)) {
      if (classIndexOf(obj) != FreeChunkClassIndex) continue;
      if (!warned) printf("NewSpace CONTAINS FREE OBJECT(S)!!\n");
      warned = true;
      printFreeChunk(obj);
    }
  };
  young(pastSpace.start, pastSpaceStart);
  young(eden.start, freeStart);
}

// Prints the list heads eight to a line, then the stored mask beside one rebuilt from the heads.
// Bit i stands for a non-empty list i: if only lists 0 and 3 have chunks, the expected mask is
// 0x9. A difference means that freeListsMask is out of step with the lists.
void printFreeListHeads(void) {
  uvlInt expected = 0;
  for (vlInt i = 0; i < NumFreeLists; i++) {
    printf("%s", HX(freeLists[i]));
    printf((i & 7) == 7 ? "\n" : "\t");
    if (freeLists[i] != 0) expected |= 1u << i;
  }
  printf("mask: %s expected: %s\n", HX(static_cast<vlInt>(freeListsMask)), HX(static_cast<vlInt>(expected)));
}

void printHeaderOf(vlInt obj) {
  printf("%s", HX(obj));
  // A raw count below OverflowSlotsMarker is the slot count itself. Otherwise it is just the
  // marker, and the real count comes from numSlotsOf, so both are printed.
  if (rawNumSlotsOf(obj) < OverflowSlotsMarker)
    printf(" hdr8 slots %ld", static_cast<long>(rawNumSlotsOf(obj)));
  else
    printf(" hdr16 slotf %ld slotc %ld", static_cast<long>(rawNumSlotsOf(obj)), static_cast<long>(numSlotsOf(obj)));
  // A capital means the flag is set, a small letter that it is clear.
  printf(" %c%c%c%c%c", flagLetter(isMarked(obj), 'M'), flagLetter(isGrey(obj), 'G'), flagLetter(isPinned(obj), 'P'),
         flagLetter(isRemembered(obj), 'R'), flagLetter(isOopImmutable(obj), 'I'));
  printf(" hash %s fmt %ld cidx %s\n", HX(rawHashBitsOf(obj)), static_cast<long>(formatOf(obj)), HX(classIndexOf(obj)));
}

// Writes neither address nor newline, so it can sit inside a line the caller is building. Clear
// flags show as dots, and the order is immutable, remembered, pinned, marked, grey, which differs
// from printHeaderOf.
void printHeaderTypeOf(vlInt obj) {
  printf(rawNumSlotsOf(obj) < OverflowSlotsMarker ? " hdr8 " : " hdr16 ");
  printf("%c%c%c%c%c", isOopImmutable(obj) ? 'i' : '.', isRemembered(obj) ? 'r' : '.', isPinned(obj) ? 'p' : '.',
         isMarked(obj) ? 'm' : '.', isGrey(obj) ? 'g' : '.');
}

// Checks the shape of the table before reading any entry. Pages in use must be objects of exactly
// ClassTablePageSize slots, and the page slots after them must hold nilObj. The loop stops at the
// first failure, so hiddenRootsObj is not indexed when its own size is wrong.
void printInvalidClassTableEntries(void) {
  bool valid = numSlotsOf(hiddenRootsObj) == HiddenRootsSlots && numClassTablePages >= 2 &&
               numClassTablePages <= ClassTableMaxPages;
  for (vlInt p = 0; valid && p < ClassTableMaxPages; p++) {
    vlInt page = fetchPointerofObject(p, hiddenRootsObj);
    if (p < numClassTablePages) valid = isNonImmediate(page) && page != nilObj && numSlotsOf(page) == ClassTablePageSize;
    else valid = page == nilObj;
  }
  if (!valid) {
    printf("class table invalid; cannot print\n");
    return;
  }
  for (vlInt p = 0; p < numClassTablePages; p++) {
    vlInt page = fetchPointerofObject(p, hiddenRootsObj);
    for (vlInt e = 0; e < ClassTablePageSize; e++) {
      // Page number and offset combine into the class index: entry 5 of page 2 has index (2 <<
      // ClassTableMajorIndexShift) + 5.
      vlInt index = (p << ClassTableMajorIndexShift) + e;
      vlInt entry = fetchPointerofObject(e, page);
      if (entry == nilObj || isImmediate(entry)) continue;
      vlInt hash = rawHashBitsOf(entry);
      // A class's hash must equal the index it is stored at. Masking out the forwarder's bits lets
      // one test catch both class index 0 and a forwarder standing where a class belongs.
      if ((classIndexOf(entry) & ~ForwarderClassIndex) == 0 || hash == 0 || hash != index) {
        printf("entry %ld oop %s hash %ld => ", static_cast<long>(index), HX(entry), static_cast<long>(hash));
        // Shows what the table holds at the entry's own hash, which tells an entry filed in the
        // wrong place from one filed twice.
        printf("%s\n", HX(classAtIndex(hash)));
      }
    }
  }
}

// Prints the found values with the expected ones in parentheses, so a mismatch can be seen at a
// glance. A free page gets no top or next, and only the head page shows the free link, since the
// free chain hangs from it.
void printObjStackPagemyIndexpageType(vlInt page, vlInt myIndex, vlInt pageType) {
  printf("%s %s cx %ld (%ld) fmt %ld (%ld) sz %ld (%ld) myx: %ld (%ld) %s", pageTypeName(pageType), HX(page),
         static_cast<long>(classIndexOf(page)), static_cast<long>(WordObjectClassIndex), static_cast<long>(formatOf(page)),
         static_cast<long>(FirstLongFormat), static_cast<long>(numSlotsOf(page)), static_cast<long>(ObjStackPageSlots),
         static_cast<long>(fetchPointerofObject(ObjStackMyx, page)), static_cast<long>(myIndex),
         isMarked(page) ? "mkd" : "unmkd");
  if (pageType != 2) {
    printf(" topx: %ld next: %s", static_cast<long>(fetchPointerofObject(ObjStackTopx, page)),
           HX(fetchPointerofObject(ObjStackNextx, page)));
    if (pageType == 0) printf(" free: %s", HX(fetchPointerofObject(ObjStackFreex, page)));
  }
  printf("\n");
}

void printObjStack(vlInt stack) {
  if (stack == 0 || stack == nilObj) {
    printf("nil\n");
    return;
  }
  // The head page's index is the expected value for the pages on both chains.
  vlInt myIndex = fetchPointerofObject(ObjStackMyx, stack);
  printObjStackPagemyIndexpageType(stack, myIndex, 0);
  for (vlInt p = fetchPointerofObject(ObjStackNextx, stack); p != 0; p = fetchPointerofObject(ObjStackNextx, p))
    printObjStackPagemyIndexpageType(p, myIndex, 1);
  vlInt slow = fetchPointerofObject(ObjStackFreex, stack);
  // Two cursors detect a loop in the free chain: slow prints and moves one page while fast moves
  // two. In a loop A, B, A the first round leaves slow at B and fast at A, the second brings both
  // to A, so A and B are printed once before the report. They are compared only after moving,
  // because they start equal.
  vlInt fast = slow;
  while (slow != 0) {
    printObjStackPagemyIndexpageType(slow, myIndex, 2);
    slow = fetchPointerofObject(ObjStackFreex, slow);
    for (int step = 0; step < 2 && fast != 0; step++) fast = fetchPointerofObject(ObjStackFreex, fast);
    if (fast != 0 && fast == slow) {
      printf("circularity in free page list!!\n");
      return;
    }
  }
}

void printOopsFromto(vlInt startAddress, vlInt endAddress) {
  vlInt limit = static_cast<uvlInt>(endAddress) < static_cast<uvlInt>(endOfMemory) ? endAddress : endOfMemory;
  // The + 1 lets an object that begins exactly at startAddress count as lying before it. When
  // there is none, the walk starts at nilObj, so a low start address is harmless.
  vlInt obj = objectBefore(startAddress + 1);
  if (obj == 0) obj = nilObj;
  for (; static_cast<uvlInt>(obj) < static_cast<uvlInt>(limit); obj = objectAfterlimit(obj, endOfMemory)) {
    vlInt classIndex = classIndexOf(obj);
    const char* kind = classIndex == FreeChunkClassIndex         ? "free"
                       : classIndex == SegmentBridgeClassIndex   ? "bridge"
                       : classIndex == ForwarderClassIndex       ? "forwarder"
                                                                 : "object";
    printf("%s/%lu %s\n", HX(obj), static_cast<unsigned long>(static_cast<uvlInt>(obj)), kind);
  }
}

void printRememberedSet(void) {
  for (vlInt i = 0; i < rememberedSetSize; i++) {
    printf("%ld ", static_cast<long>(i));
    shortPrintOop(rememberedSet[i]);
  }
}

}  // extern "C"
