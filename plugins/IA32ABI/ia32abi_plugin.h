// IA32ABI: Quorl objects (byte objects holding native data inline or pointing
// to native memory), their accessors, native memory, libraries and symbols,
// call-outs with Quorl and Smalltalk arguments, and callback thunks.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry IA32ABI_exports[];

}  // extern "C"
