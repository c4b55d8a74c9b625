// BitBltPlugin: bit-block transfers between Forms under 42 combination
// rules, with colour maps, warps, lines and glyph strings; the module's
// protocol rows and the functions other modules bind by name.
#pragma once

#include "platform/modules/plugin_registry.h"
#include "vm/vltypes.h"

extern "C" {

extern ExportEntry BitBltPlugin_exports[];

const char* BitBltPlugin_getModuleName(void);
vlInt BitBltPlugin_setInterpreter(struct VirtualMachine* anInterpreter);
vlInt BitBltPlugin_initialiseModule(void);
vlInt BitBltPlugin_moduleUnloaded(const char* moduleName);

// Bound by name ("loadBitBltFrom", "copyBits", "copyBitsFromtoat") by the
// engine's forwarders and by other plug-ins. The state a load leaves is good
// only for the rest of the primitive that loaded it: the object pointers and
// bit addresses it holds move with the next collection.
vlInt BitBltPlugin_loadBitBltFrom(vlInt bitBltObject);
vlInt BitBltPlugin_copyBits(void);
vlInt BitBltPlugin_copyBitsFromtoat(vlInt startX, vlInt stopX, vlInt yValue);

void primitiveCompareColors(void);
void primitiveCopyBits(void);
void primitiveDisplayString(void);
void primitiveDrawLoop(void);
void primitivePixelValueAt(void);
void primitiveWarpBits(void);

}  // extern "C"
