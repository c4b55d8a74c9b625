// The primitive support interface: failure reporting.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// A zero flag sets failure code 1 unless a code is already set; answers the flag.
vlInt success(vlInt flag);

}  // extern "C"
