// The image loader: reads an image file into the one heap allocation, converts
// a foreign byte order, relocates every pointer, sets up the object memory's
// and interpreter's state from the loaded heap and hands the code zone to the
// JIT. It runs once per process, before anything else touches the heap.
//
// A bad file never gets far: every size read from it is checked against what
// the file and the heap can hold before anything is read or written, the
// roots it names are checked to be objects inside old space, and any failure
// ends the process with a message (a wrong format with status 1, a kernel
// class at the wrong index with status 255, anything else through vlError).
#pragma once

#include <cstdint>

#include "platform/host/image_file.h"
#include "vm/vltypes.h"

extern "C" {

// Header values the next snapshot writes back (after any change through
// virtual-machine parameters).
extern uvlInt imageHeaderFlags;
extern uvlInt savedWindowSize;
extern vlInt the2ndUnknownShort;
extern uvlInt extraVMMemory;          // headroom asked for by the image
extern vlInt desiredNumStackPages;    // start-up setting, then the header's value
extern vlInt desiredJexCodeSize;      // start-up setting (bytes); the header never changes it
extern vlInt desiredEdenBytes;        // start-up setting, then the header's value
extern vlInt maxExtSemTabSizeSet;     // the header named a table size

// Header flags as the engine reads them. The loader also sets those that live
// with their users: flagInterpretedMethods (lookup.h), preemptionYields
// (scheduler.h) and newFinalization (marking.h).
extern vlInt fullScreenFlag;
extern vlInt imageFloatsBigEndian;    // Floats are stored with their words exchanged

// Sizes chosen at load.
extern uvlInt jexCodeSize;
extern uvlInt firstSegmentSize;

// True while pointers are being relocated (swizzleObj is valid only then).
extern vlInt canSwizzle;

// Class-shape indexes the object printers use.
extern vlInt metaclassNumSlots;
extern vlInt thisClassIndex;
extern vlInt classNameIndex;

// Non-zero identifier of this run; file and socket records carry it.
extern vlInt globalSessionID;

// Loads the image whose header starts at imageOffset (0, or a 512-byte
// prefix is looked for). desiredHeapSize is not used. Answers the data size;
// every failure ends the process.
vlInt readImageFromFileHeapSizeStartingAt(vlImageFile file, vlInt desiredHeapSize, int64_t imageOffset);

// A saved address plus the displacement of the segment that held it.
vlInt swizzleObj(vlInt savedAddress);

// Relocates the obj stack in the given hidden-roots slot; answers it, or nil.
vlInt swizzleObjStackAt(vlInt hiddenRootsIndex);

// Byte offset of an object's last pointer field as relocation sees it:
// contexts are not limited by their stack pointer.
vlInt lastPointerOfWhileSwizzling(vlInt obj);

// 6521 with the top byte of the heap's byte order (from the doesNotUnderstand:
// selector's first data word); the image-segment primitives compare it.
vlInt imageSegmentVersion(void);

// Gives each object of the array its saved identity hash (the word array's
// element at the same index, keeping the rest of the header word) and clears
// its mark bit, stopping at the first saved value above 0x3FFFFF or at the end
// of the shorter array; then frees the word array when it lies in old space.
void restoreObjectsInsavedHashes(vlInt arrayOfObjects, vlInt savedHashes);

// Reports a kernel class that does not stand at its fixed class index and
// exits with status -1.
[[noreturn]] void invalidCompactClassError(const char* className);

}  // extern "C"
