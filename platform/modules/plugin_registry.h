// The registry of the export tables linked into the program: the VM's own,
// the operating system's and every internal plug-in's. Tables are registered
// at start-up, never removed, and searched in registration order; the first
// matching row wins.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// One row of an export table. Every name is followed, after its NUL, by one
// signed byte: a primitive's accessor depth, or EntryPointMarker for the
// protocol rows (setInterpreter, getModuleName, ...) and plain entry points,
// which take arguments a primitive call cannot give them. A table ends at a
// row whose two names are both null (or both empty).
constexpr signed char EntryPointMarker = 0x7F;  // written "name\0\x7F"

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
// function name. When depthOut is given the caller binds a primitive: rows
// marked as entry points do not match, and the found row's depth byte is
// stored there.
void* findInternalFunctionIn(const char* functionName, const char* pluginName, vlInt nameLength,
                             vlInt* depthOut);

}  // extern "C"
