// SocketPlugin: the named primitives through which the image uses TCP, UDP
// and raw sockets and the name resolver, under the socket hooks of
// SecurityPlugin, bound by name when the module starts.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry SocketPlugin_exports[];

}  // extern "C"
