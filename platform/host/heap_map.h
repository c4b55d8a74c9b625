// The heap map: one bit per 32-bit word of the address space, kept in 1 MiB
// pages allocated on first use (one per 16 MiB of addresses). The heap
// checkers record object starts in it.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Sets (flag non-zero) or clears the bit of the word at address.
void heapMapAtWordPut(vlInt address, vlInt flag);
// Non-zero when the word's bit is set; 0 when clear or never allocated.
vlInt heapMapAtWord(vlInt address);
// Clears every allocated page; the pages are kept.
void clearHeapMap(void);

}  // extern "C"
