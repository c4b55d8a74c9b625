// Binding module and function names to native code: the VM's own and the
// internal plug-ins' export tables, library plug-ins found by the library
// search, and libraries bound for foreign calls. A module is bound once, on
// first use, and stays bound until the image unloads it.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// One bound module. Allocated zero-filled with the name's length + 16 bytes.
struct ModuleEntry {
  ModuleEntry* next;  // the next older entry
  void* handle;       // the library; null for an internal plug-in and the VM's own entry
  int ffiLoaded;      // 1: bound for foreign calls (no module protocol) or the VM's own entry
  char name[];        // as requested, NUL-terminated
};

// The bound modules, newest first; the VM's own entry is not among them.
extern ModuleEntry* firstModule;
// The VM's own entry (empty name, no handle), made by the first lookup.
extern ModuleEntry* vorlaneModule;

// The bound module of that name, binding it first: a library is tried before
// an internal table. A plug-in binding (ffiLoad 0) runs the module protocol
// (getModuleName, setInterpreter, initialiseModule) and leaves no trace when
// any refuses; a foreign-call binding (ffiLoad 1) only loads a library. A
// null or empty name answers the VM's own entry.
ModuleEntry* findOrLoadModule(const char* pluginName, vlInt ffiLoad);

// The function of that name in the module, binding the module as a plug-in
// first; with a null function name, (void*)1 when the module is bound.
void* ioLoadFunctionFrom(const char* functionName, const char* pluginName);

// A library bound for foreign calls, by counted name (under 256 bytes); its
// handle or null.
void* ioLoadModuleOfLength(vlInt moduleNameIndex, vlInt moduleLength);
// A symbol of that counted name (under 256 bytes) in the library with that
// handle, or in the VM's own tables for a null handle. A handle that is not
// one of the bound libraries' finds nothing.
void* ioLoadSymbolOfLengthFromModule(vlInt functionNameIndex, vlInt functionLength, vlInt moduleHandle);

// Unbinds the module after its shutdownModule agreed, telling every other
// bound module (newest first) through its moduleUnloaded. 0 when refused or
// the name is empty, else 1 (also when no such module is bound).
vlInt ioUnloadModule(const char* moduleName);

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
