// LocalePlugin: the user's regional settings, each primitive without
// arguments answering a new object.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry LocalePlugin_exports[];

}  // extern "C"
