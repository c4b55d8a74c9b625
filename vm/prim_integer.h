// What the integer primitives offer the rest of the system besides their
// table entries.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// The number of significant bits of u: the 1-based position of its highest
// set bit, 0 for 0.
vlInt highBit(uvlInt u);

}  // extern "C"
