// Heap layout: where each space lies, the division of new space, old space as
// a sorted table of segments joined by bridges, growth by a new segment,
// release of empty segments, and the predicates that classify an address.
//
// Memory map, low to high: code zone [memory, heap base), new space
// [newSpaceStart, newSpaceLimit) = two survivor spaces then eden, old space
// from oldSpaceStart = newSpaceLimit. Old space lies wholly above new space, so
// a young object is simply one below newSpaceLimit. The last 16 bytes of every
// segment hold a bridge whose body reaches exactly to the next segment's first
// byte: walking objects from nilObj steps through every segment as if old
// space were contiguous, and ends at endOfMemory, the last segment's bridge.
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

// A space of new space: [start, limit).
struct SpaceBounds {
  vlInt start;
  vlInt limit;
};

// One old-space segment, an entry of the sorted table `segments`.
struct SegmentInfo {
  vlInt start;                // first byte of the segment
  uvlInt size;                // bytes, the final 16-byte bridge included
  vlInt loadDisplacement;     // while loading: address now minus address in the image
  vlInt holdsPinned;          // the segment contains pinned objects
  uvlInt sizeBeforeSnapshot;  // saved while a snapshot shortens the segment
  vlInt trailingFreeChunk;    // during a snapshot: the free chunk ending at the bridge, or 0
};
static_assert(sizeof(SegmentInfo) == 24);

constexpr vlInt BridgeBytes = 16;
constexpr uvlInt SegmentInfoIncrement = 16;
// First words of the two bridge forms: format 10, class index 3, pinned and
// marked; with a body spanning a gap, the header carries slot byte 255.
constexpr uvlInt BridgeHeaderWord0 = 0x4A000003;
constexpr uvlInt BridgeHeaderWord1 = 0x00800000;
constexpr uvlInt BridgeOverflowHeaderWord1 = 0xFF800000;

extern "C" {

// ---- Spaces -------------------------------------------------------------------

extern vlInt memory;              // base of the start-up reservation (code zone first)
extern vlInt newSpaceStart;       // the lower of the two survivor-space starts
extern vlInt newSpaceLimit;       // end of eden; everything below it is young
extern vlInt oldSpaceStart;       // = newSpaceLimit
extern vlInt endOfMemory;         // the bridge at the end of the last segment
extern vlInt freeOldSpaceStart;   // = endOfMemory except while a snapshot is written
extern SpaceBounds pastSpace;     // holds the survivors of the last scavenge
extern SpaceBounds futureSpace;   // empty between scavenges
extern SpaceBounds eden;
extern vlInt freeStart;           // next free byte of eden
extern vlInt pastSpaceStart;      // end of the objects in past space
extern vlInt futureSurvivorStart; // end of the objects copied into future space
extern vlInt scavengeThreshold;   // eden allocation beyond it asks for a scavenge
extern vlInt edenBytes;           // desired eden size, from the image header
extern vlInt needGCFlag;          // the next event check scavenges
extern vlInt checkAllocFiller;    // fill free eden with its own addresses (exported switch)

// With the filler on: whether the word at freeStart no longer holds its own
// address, that is, something wrote past the end of eden's last object.
inline bool allocationFillerOverwritten(void) {
  return checkAllocFiller && static_cast<uvlInt>(freeStart) < static_cast<uvlInt>(scavengeThreshold) &&
         longAt(freeStart) != freeStart;
}

// ---- Segments -----------------------------------------------------------------

extern SegmentInfo* segments;
extern vlInt numSegments;
extern vlInt numSegInfos;

// ---- Growth and shrinking thresholds --------------------------------------------

extern uvlInt growHeadroom;         // old space grows by at least this much
extern uvlInt shrinkThreshold;      // empty segments go back only while free space exceeds it
extern uvlInt maxOldSpaceSize;      // cap on the sum of segment sizes; 0 is no cap
extern uvlInt lowSpaceThreshold;
extern float heapGrowthToSizeGCRatio;
extern uvlInt heapSizeAtPreviousGC;
extern vlInt statGrowMemory;
extern vlInt statShrinkMemory;

// Lays out new space from heapBase (edenBytes and the interpreter's reserve
// must be set): sets the spaces and fill pointers, oldSpaceStart, endOfMemory
// := memoryLimit and freeOldSpaceStart := endOfOldSpace. Answers heapBase.
vlInt setHeapBasememoryLimitendOfMemory(vlInt heapBase, vlInt memoryLimit, vlInt endOfOldSpace);
// Empties eden and past space and computes scavengeThreshold.
void initializeNewSpaceVariables(void);
// Creates the 16-entry segment table, or grows it by 16 zeroed entries.
void allocateOrExtendSegmentInfos(void);
// Writes the bridge at the end of segment to nextSegment (or the final
// bridge when there is none).
void bridgeFromto(SegmentInfo* segment, SegmentInfo* nextSegment);
// The highest segment whose start is not above address; null below the first.
SegmentInfo* segmentContainingObj(vlInt address);
uvlInt totalBytesInSegments(void);
// Adds a segment of at least minimumBytes as one free chunk; answers its
// size, or 0 when the cap is reached or the system gives no memory.
uvlInt growOldSpaceByAtLeast(uvlInt minimumBytes);
// Gives empty segments back while free space exceeds shrinkThreshold and
// growHeadroom (run by the full collection after compaction).
void releaseEmptySegments(void);

// ---- Predicates ---------------------------------------------------------------

bool addressCouldBeObj(vlInt address);
bool isInMemory(vlInt address);

inline bool isYoungObject(vlInt address) { return static_cast<uvlInt>(address) < static_cast<uvlInt>(newSpaceLimit); }
inline bool isYoung(vlInt oop) { return isNonImmediate(oop) && isYoungObject(oop); }
inline bool isReallyYoungObject(vlInt address) {
  return static_cast<uvlInt>(address) >= static_cast<uvlInt>(newSpaceStart) &&
         static_cast<uvlInt>(address) < static_cast<uvlInt>(newSpaceLimit);
}
inline bool isReallyYoung(vlInt oop) { return isNonImmediate(oop) && isReallyYoungObject(oop); }
inline bool isOldObject(vlInt address) { return static_cast<uvlInt>(address) >= static_cast<uvlInt>(oldSpaceStart); }
inline bool isInOldSpace(vlInt address) {
  return isOldObject(address) && static_cast<uvlInt>(address) < static_cast<uvlInt>(endOfMemory);
}
inline bool addressCouldBeOop(vlInt oop) { return isImmediate(oop) || addressCouldBeObj(oop); }

}  // extern "C"
