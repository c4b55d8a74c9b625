// Shared by old-space allocation and the pinned-segment allocator: splitting
// a chunk of a larger exact-size list, so both search the lists alike.
#pragma once

#include "vm/vltypes.h"

// Unlinks and answers the chunk of the list at *head that the caller may use,
// or 0 when the list holds none (the list is then left as it was).
using FreeListTake = vlInt (*)(vlInt* head);

// The list's first chunk, unlinked; 0 for an empty list.
vlInt takeFirstChunkFrom(vlInt* head);

// Takes a chunk of list index with take, frees its tail beyond bytes and
// answers its start; 0 when take finds none. An empty list loses its bit.
vlInt takeFromListSplitting(vlInt index, uvlInt bytes, FreeListTake take);

// Exact list i (bytes / 8) could not serve: split a chunk of a larger list.
// Multiples of the request come first (2i, 4i, ...), then i + 2 upwards;
// never i + 1, whose 8-byte tail could not be a chunk.
vlInt allocateFromLargerList(vlInt i, uvlInt bytes, FreeListTake take);
