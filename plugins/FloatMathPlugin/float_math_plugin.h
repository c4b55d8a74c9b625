// FloatMathPlugin: the elementary functions of boxed Floats. They call the
// host's libm (fdlibm is not packaged for this platform), whose results may
// differ from fdlibm's in the last bit.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

// The primitives are reached only through this table.
extern ExportEntry FloatMathPlugin_exports[];

const char* FloatMathPlugin_getModuleName(void);
vlInt FloatMathPlugin_setInterpreter(struct VirtualMachine* anInterpreter);

}  // extern "C"
