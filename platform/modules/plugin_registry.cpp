// The registry of internal export tables. No export table is linked into
// this build yet, so there is nothing to register.
#include "platform/modules/plugin_registry.h"

extern "C" {

void ioInitializeInternalPluginPrimitives(void) {}

}  // extern "C"
