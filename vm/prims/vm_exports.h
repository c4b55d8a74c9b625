// The VM's own export table, registered before every other (module name "").
#pragma once

#include "platform/modules/plugin_registry.h"

extern "C" {

extern ExportEntry vm_exports[];

}  // extern "C"
