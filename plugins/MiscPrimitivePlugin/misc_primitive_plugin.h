// MiscPrimitivePlugin: class-side string and bitmap methods of the image run
// as primitives (ordered comparison, hashing, searches, translation, 8-bit
// samples, run-length compression of word arrays).
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

// The primitives are reached only through this table.
extern ExportEntry MiscPrimitivePlugin_exports[];

const char* MiscPrimitivePlugin_getModuleName(void);
vlInt MiscPrimitivePlugin_setInterpreter(struct VirtualMachine* anInterpreter);

}  // extern "C"
