// Module binding in its least form: no export table is registered yet, so no
// name binds and there is no module to unload or list. The registry and the
// library search replace it.
#include "platform/modules/module_loader.h"

extern "C" {

void* ioLoadExternalFunctionOfLengthFromModuleOfLength(vlInt, vlInt, vlInt, vlInt) { return nullptr; }

void* ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(vlInt, vlInt, vlInt, vlInt, vlInt*) {
  return nullptr;
}

vlInt ioUnloadModuleOfLength(vlInt, vlInt) { return 0; }

const char* ioListBuiltinModule(vlInt) { return nullptr; }

const char* ioListLoadedModule(vlInt) { return nullptr; }

}  // extern "C"
