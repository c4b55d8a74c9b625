// The registry of the export tables linked into the program: the VM's own,
// the operating system's and every internal plug-in's. Tables are registered
// at start-up, never removed, and searched in registration order; the first
// matching row wins.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// One row of an export table. A primitive's name is followed, after its NUL,
// by one signed byte: its accessor depth. The protocol rows (setInterpreter,
// getModuleName, ...) and plain entry points carry no such byte. A table ends
// at a row whose two names are both null (or both empty).
struct ExportEntry {
  const char* pluginName;     // null or "" for the VM's own and the window system's rows
  const char* primitiveName;
  void* address;
};

// Null-terminated; pluginExportsSize tables in use, room for
// pluginExportsCapacity before the array grows (its last slot stays null).
extern ExportEntry** pluginExports;
extern vlInt pluginExportsSize;
extern vlInt pluginExportsCapacity;

// The operating system's own table: empty on this platform.
extern ExportEntry os_exports[];

// Appends one table and answers it.
ExportEntry* ioAddInternalPluginPrimitives(ExportEntry* table);

// Registers the VM's own table, the operating system's, then every internal
// plug-in's, in that fixed order. The window system appends its own later.
void ioInitializeInternalPluginPrimitives(void);

// The function of that name in the tables of pluginName (null or "" for the
// VM's own rows); a null (or "") function name matches a module row without a
// function name. When depthOut is given and the row is found, it receives
// the accessor-depth byte that follows the row's name.
void* findInternalFunctionIn(const char* functionName, const char* pluginName, vlInt nameLength,
                             vlInt* depthOut);

}  // extern "C"
