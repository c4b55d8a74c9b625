// Shared by the interpreter's own files (the loop, lookup, sends, returns,
// primitive support): the headers of the other areas whose services the engine
// calls, and the engine's own small helpers.
#pragma once

#include "jit/jexit.h"
#include "vm/gc/become.h"  // forwarders and the send machinery's forwarder faults
#include "vm/memory/class_table.h"
#include "vm/exec/event_check.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/prims/named_primitives.h"  // retryPrimitiveOnFailure
#include "vm/memory/new_space.h"
#include "vm/memory/store_check.h"
#include "vm/memory/object_format.h"
#include "vm/prims/profiling.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/vltypes.h"

// ---- Special selectors -------------------------------------------------------------------

inline vlInt specialSelector(vlInt index) { return fetchPointerofObject(index * 2, splObj(SpecialSelectors)); }
inline vlInt specialSelectorNumArgs(vlInt index) {
  return integerValueOf(fetchPointerofObject(index * 2 + 1, splObj(SpecialSelectors)));
}

// ---- The JIT's services ------------------------------------------------------------

// The selector field of a JexMethod record.
constexpr int JexMethodSelectorOffset = 24;
