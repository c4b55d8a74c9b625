// VorlaneFFIPrims: calls into native libraries with typed arguments and
// results (ExternalFunction objects), the call log, native memory held in
// ExternalAddress objects, and manual drawing surfaces.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry VorlaneFFIPrims_exports[];

}  // extern "C"
