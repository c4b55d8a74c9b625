// LargeIntegers: the primitives on the magnitudes of the image's large
// integers (sum, difference, product, quotient and remainder, shifts, bit
// operations, comparison, normalisation, the Montgomery step). The image's
// classes decide the signs and keep Smalltalk code for every failure.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

// The primitives are reached only through this table.
extern ExportEntry LargeIntegers_exports[];

const char* LargeIntegers_getModuleName(void);
vlInt LargeIntegers_setInterpreter(struct VirtualMachine* anInterpreter);

}  // extern "C"
