// Old-space free space: free chunks, the 31 exact-size lists and the size tree,
// old-space allocation, freeing and shortening single objects, the
// largest-chunk operations and the address-ordered list used by compaction.
//
// A free chunk is old-space memory written as an object of class index 0,
// format 0; from 1032 bytes on it takes the overflow form. Its slots are the
// links, so free space needs no memory of its own:
//   list chunk (< 256 bytes): slot 0 next chunk of the same size, or 0
//   tree node (>= 256 bytes): slot 0 the node's own list of equal chunks,
//     slot 2 parent, slot 3 smaller sizes, slot 4 larger sizes (0 for none)
// freeLists[0] is the tree's root (one node per distinct size, never
// rebalanced), freeLists[i] for 1 <= i <= 31 the list of chunks of 8i bytes.
// Bit i of freeListsMask is set whenever head i may be non-empty (bit 0 for
// the tree); a flagged head found empty loses its bit. totalFreeOldSpace counts
// the bytes of all free chunks; each operation says whether it changes it.
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

constexpr vlInt NumFreeLists = 32;
constexpr vlInt FreeTreeMinBytes = 256;       // chunks this size or larger live in the tree
constexpr vlInt FreeChunkNextIndex = 0;
constexpr vlInt FreeChunkParentIndex = 2;
constexpr vlInt FreeChunkSmallerIndex = 3;
constexpr vlInt FreeChunkLargerIndex = 4;
// Answered by shortentoIndexableSize when the tail would be 8 bytes, which can
// be neither a free chunk nor a filler: the object is left as it was.
constexpr vlInt ShortenRefused = -1;

extern "C" {

extern vlInt* freeLists;          // the 32 slots of the free-lists object
extern uvlInt freeListsMask;
extern uvlInt totalFreeOldSpace;
extern vlInt firstFreeChunk;      // address-ordered list, during sweeping and compaction
extern vlInt lastFreeChunk;

// Takes a chunk of exactly bytes (a multiple of 8, at least 16) out of free
// space; answers its chunk start, or 0 with nothing changed.
vlInt allocateOldSpaceChunkOfBytes(uvlInt bytes);
// An object of numSlots slots in old space (bytes by the size rule), hash 0,
// slots unset; 0 when free space has no fitting chunk. Never grows old space.
vlInt allocateSlotsInOldSpacebytesformatclassIndex(vlInt numSlots, uvlInt bytes, vlInt format, vlInt classIndex);

// Writes a free-chunk header (and overflow word) at address; answers the chunk.
vlInt initFreeChunkWithBytesat(uvlLong bytes, vlInt address);
// initFreeChunkWithBytesat, then addToFreeListbytes; totalFreeOldSpace unchanged.
vlInt freeChunkWithBytesat(uvlInt bytes, vlInt address);
// Enters a chunk into its list or the tree; totalFreeOldSpace unchanged.
void addToFreeListbytes(vlInt chunk, uvlInt bytes);
// Removes a chunk from its list or the tree and subtracts its bytes from
// totalFreeOldSpace; nothing happens when the chunk is not found.
void detachFreeObject(vlInt chunk);
// Hangs a detached subtree under the node where its root's size belongs.
void addFreeSubTree(vlInt subtreeRoot);
// Removes a tree node whose own list is empty.
void unlinkSolitaryFreeTreeNode(vlInt node);
// Puts chunk (of the node's size) in the node's place in the tree.
void inFreeTreeReplacewith(vlInt node, vlInt chunk);
// The rightmost tree node, or 0.
vlInt findLargestFreeChunk(void);
// Removes and answers the largest chunk, or 0; totalFreeOldSpace unchanged.
vlInt allocateLargestFreeChunk(void);

// Turns an old object into free space, joining a free chunk that follows it.
void freeObject(vlInt obj);
// Shortens an Array or 32-bit word object to n slots in place; answers the
// bytes freed (0 when none), or ShortenRefused.
vlInt shortentoIndexableSize(vlInt obj, vlInt n);
// Address-ordered list step: the successor of chunk given its predecessor.
inline vlInt nextInSortedFreeListLinkgiven(vlInt chunk, vlInt predecessor) {
  return predecessor ^ fetchPointerofObject(FreeChunkNextIndex, chunk);
}

}  // extern "C"
