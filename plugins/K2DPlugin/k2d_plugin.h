// K2DPlugin: the 2-D vector rasteriser the image drives step by step; its
// export table and module protocol.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry K2DPlugin_exports[];

const char* K2DPlugin_getModuleName(void);
vlInt K2DPlugin_setInterpreter(struct VirtualMachine* anInterpreter);
vlInt K2DPlugin_initialiseModule(void);
vlInt K2DPlugin_moduleUnloaded(const char* moduleName);

}  // extern "C"
