// DropPlugin: the names and open handles of the files dropped on the VM's
// window, by 1-based index, through the window system's drop operations.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry DropPlugin_exports[];

}  // extern "C"
