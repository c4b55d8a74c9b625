// Operating-system memory: the one start-up reservation of the heap, old-space
// segments above a given address, their release, and switching ranges between
// executable and not executable.
//
// Every block answered lies below 0x80000000: object pointers are signed words
// and some comparisons are signed. Called on the VM thread only.
#pragma once

#include "vm/vltypes.h"

// No block reaches this address.
constexpr uvlInt VlMemoryCeiling = 0x80000000u;

extern "C" {

// Page size and its negation, and the lowest and highest addresses open to
// the process; set by the first vlAllocateMemory, whose having run is marked
// by pageSize being non-zero.
extern uvlInt pageSize;
extern uvlInt pageMask;
extern uvlInt minAppAddr;
extern uvlInt maxAppAddr;

// The system's page size, known before (and apart from) the start-up
// allocation: the image loader lays the code zone out in whole pages with it.
uvlInt vlSystemPageSize(void);

// The start-up block (code zone, new space and old space), placed at the
// lowest free address above the program's data and the C heap. minimumSize is
// not used. A second call, or no memory, ends the process with a message.
void* vlAllocateMemory(uvlInt minimumSize, uvlInt desiredSize);

// A committed read-write block of at least size bytes at or above
// minimumAddress, or null; the committed size (whole pages) goes to
// *allocatedSizeOut.
void* vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(uvlInt size, void* minimumAddress,
                                                          uvlInt* allocatedSizeOut);

// Releases a block obtained above; non-zero on success, 0 after a warning
// box on failure.
int vlDeallocateMemorySegmentAtOfSize(void* address, uvlInt size);

// Pages of [start, end) become read-write-execute / read-write. Non-zero on
// success; a refusal is reported and answers 0.
int vlMakeMemoryExecutableFromTo(uvlInt start, uvlInt end);
int vlMakeMemoryNotExecutableFromTo(uvlInt start, uvlInt end);

}  // extern "C"
