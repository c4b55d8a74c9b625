// Making objects: instances of a class by its instance specification, shallow
// copies, changing an object's class in place, and pinning (which may move an
// object into a segment that already holds pinned objects, leaving a
// forwarder behind).
//
// None of these collects. Objects of up to 65535 slots are born in eden while
// it has room below scavengeThreshold; past it they go to old space and a
// scavenge is requested for the next event check. From 65536 slots on they go
// to old space directly. 0x1FFFFFFF slots is the largest object there is.
#pragma once

#include "vm/vltypes.h"

constexpr uvlInt MaxSlotsForNewSpace = 65535;
constexpr uvlInt MaxSlotsForAlloc = 0x1FFFFFFF;

extern "C" {

// A new instance of cls with n indexable elements, every field nil (pointer
// formats) or 0; 0 on failure. Refusals by size (including counts that would
// wrap the size arithmetic) set code 7, a Float class with n != 2 code 2, a
// class that cannot be entered into the class table 2, 9 or 15. Other
// refusals and a full old space answer 0 and leave the code to the caller.
vlInt instantiateClassindexableSize(vlInt cls, uvlInt n);

// An object of numSlots slots by the size classes above, with a fresh header
// (hash 0, no flags) and its slots unset; 0 when numSlots exceeds
// MaxSlotsForAlloc or old space has no room.
vlInt allocateSlotsformatclassIndex(uvlInt numSlots, vlInt format, vlInt classIndex);

// Changes the object's class index and format in place; answers 0, or the
// failure code 2 or 6 (or the class table's 9 or 15) with the object untouched.
vlInt changeClassOfto(vlInt obj, vlInt cls);

// Sets the pinned bit, first copying a young object (or one outside the
// segments that hold pinned objects) into such a segment and turning the
// source into a forwarder to the copy. Answers the pinned object, or 0 when
// no copy could be made (nothing changes then).
vlInt pinObject(vlInt obj);

// A copy of obj pinned from birth in a segment that holds pinned objects, or 0.
vlInt cloneInOldSpaceForPinning(vlInt obj);

// Old-space allocation that prefers segments already holding pinned objects;
// the header has the pinned bit set. 0 when free space has no fitting chunk.
vlInt allocateSlotsForPinningInOldSpacebytesformatclassIndex(vlInt numSlots, uvlInt bytes, vlInt format,
                                                             vlInt classIndex);

}  // extern "C"

// A shallow copy with a fresh header, or 0 when old space has no room. C++
// linkage: the C library already exports a function of this name, which an
// exported C symbol would interpose for every library in the process.
vlInt clone(vlInt obj);
// Fills copy, an object of obj's size and format whose header is written,
// with obj's slots: pointer slots with forwarders followed, a compiled
// method's header taken from its machine code. An old copy is remembered when
// it may refer to young objects. Answers copy.
vlInt copySlotsInto(vlInt obj, vlInt copy);
