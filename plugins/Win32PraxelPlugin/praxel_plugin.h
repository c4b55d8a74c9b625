// Win32PraxelPlugin: the operating-system processes the image can reach: its
// own identities and standard handles, pipes, the environment and working
// directory, child processes and their exit statuses, and the threads that
// report children's ends and single bytes read through external semaphores.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry Win32PraxelPlugin_exports[];

}  // extern "C"
