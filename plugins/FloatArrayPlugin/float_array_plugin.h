// FloatArrayPlugin: element-wise arithmetic, reductions, comparison and
// element access on Words objects read as 32-bit IEEE floats.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

// The primitives are reached only through this table.
extern ExportEntry FloatArrayPlugin_exports[];

const char* FloatArrayPlugin_getModuleName(void);
vlInt FloatArrayPlugin_setInterpreter(struct VirtualMachine* anInterpreter);

}  // extern "C"
