// Binding module and function names to native code: the VM's own and the
// internal plug-ins' export tables, library plug-ins found by the library
// search, and libraries bound for foreign calls. A module is bound once, on
// first use, and stays bound until the image unloads it.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// The function that module exports under that name, binding the module as a
// plug-in first; null when either cannot be found. A name of 256 bytes or
// more answers null. The depth form also stores the function's accessor depth
// (-1 when the module declares none), and only when the function is found.
void* ioLoadExternalFunctionOfLengthFromModuleOfLength(vlInt functionName, vlInt functionLength,
                                                      vlInt moduleName, vlInt moduleLength);
void* ioLoadExternalFunctionOfLengthFromModuleOfLengthAccessorDepthInto(
    vlInt functionName, vlInt functionLength, vlInt moduleName, vlInt moduleLength, vlInt* accessorDepthOut);

// Unbinds a module after its shutdownModule agreed; 0 when it refused or the
// name is empty, else 1 (also when no such module is bound).
vlInt ioUnloadModuleOfLength(vlInt moduleName, vlInt moduleLength);

// The n-th (from 1) linked-in plug-in and the n-th bound module (newest
// first), by the name they give themselves; null past the end.
const char* ioListBuiltinModule(vlInt moduleIndex);
const char* ioListLoadedModule(vlInt moduleIndex);

}  // extern "C"
