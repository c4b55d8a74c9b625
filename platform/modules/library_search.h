// Plug-in and foreign libraries on disk: the search by module name, freeing,
// and the lookup of a function and its accessor depth in a loaded library.
#pragma once

#include <cstddef>

#include "vm/vltypes.h"

constexpr size_t ModuleNameBufferSize = 260;
constexpr size_t AccessorDepthNameBufferSize = 256;

extern "C" {

// "%s%s", "%s%s.so", "%slib%s.so": directory prefix, then module name.
extern const char* const moduleNamePatterns[3];
// The file name of the last attempt.
extern char moduleNameBuffer[ModuleNameBufferSize];

// The library for the module name: each pattern in the program's directory
// (vorlanePlugins), then each through the system's own search. Null when
// none loads, and for a name holding '/' or "..": a module is a name, never a
// path. A file name that does not fit the buffer is not tried.
void* ioLoadModule(const char* pluginName);

// 1 when the library was closed, else 0.
vlInt ioFreeModule(void* moduleHandle);

// The library's export of that name, or null. With depthOut, and only when
// the function exists, stores the signed byte exported as the name followed
// by "AccessorDepth", or -1 when there is none; a name too long to carry that
// suffix in its buffer then finds nothing.
void* ioFindExternalFunctionInAccessorDepthInto(const char* lookupName, void* moduleHandle, vlInt* depthOut);

}  // extern "C"
