// Matrix2x3Plugin: 2-D affine transforms held as six 32-bit floats (a11 a12
// a13 a21 a22 a23): composition, and points and rectangles mapped by a
// matrix or its inverse, rounded to SmallInteger coordinates.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

// The primitives are reached only through this table.
extern ExportEntry Matrix2x3Plugin_exports[];

const char* Matrix2x3Plugin_getModuleName(void);
vlInt Matrix2x3Plugin_setInterpreter(struct VirtualMachine* anInterpreter);

}  // extern "C"
