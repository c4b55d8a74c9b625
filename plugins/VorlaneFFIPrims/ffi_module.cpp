// VorlaneFFIPrims' module protocol and export table.
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "platform/modules/manual_surfaces.h"
#include "plugins/VorlaneFFIPrims/ffi_internal.h"
#include "plugins/VorlaneFFIPrims/vorlane_ffi_prims.h"

namespace {

template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

}  // namespace

extern "C" {

const char* VorlaneFFIPrims_getModuleName(void) { return "VorlaneFFIPrims"; }

vlInt VorlaneFFIPrims_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

vlInt VorlaneFFIPrims_initialiseModule(void) {
  initSurfacePluginFunctionPointers();
  return 1;
}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry VorlaneFFIPrims_exports[] = {
    {"VorlaneFFIPrims", "getModuleName\0\x7F", fn(VorlaneFFIPrims_getModuleName)},
    {"VorlaneFFIPrims", "initialiseModule\0\x7F", fn(VorlaneFFIPrims_initialiseModule)},
    {"VorlaneFFIPrims", "primitiveCreateManualSurface\0\x00", fn(primitiveCreateManualSurface)},
    {"VorlaneFFIPrims", "primitiveDestroyManualSurface\0\x00", fn(primitiveDestroyManualSurface)},
    {"VorlaneFFIPrims", "primitiveFFIAllocate\0\x01", fn(primitiveFFIAllocate)},
    {"VorlaneFFIPrims", "primitiveFFIDoubleAt\0\x01", fn(primitiveFFIDoubleAt)},
    {"VorlaneFFIPrims", "primitiveFFIDoubleAtPut\0\x01", fn(primitiveFFIDoubleAtPut)},
    {"VorlaneFFIPrims", "primitiveFFIFloatAt\0\x01", fn(primitiveFFIFloatAt)},
    {"VorlaneFFIPrims", "primitiveFFIFloatAtPut\0\x01", fn(primitiveFFIFloatAtPut)},
    {"VorlaneFFIPrims", "primitiveFFIFree\0\x01", fn(primitiveFFIFree)},
    {"VorlaneFFIPrims", "primitiveFFIGetLastError\0\xFF", fn(primitiveFFIGetLastError)},
    {"VorlaneFFIPrims", "primitiveFFIIntegerAt\0\x01", fn(primitiveFFIIntegerAt)},
    {"VorlaneFFIPrims", "primitiveFFIIntegerAtPut\0\x01", fn(primitiveFFIIntegerAtPut)},
    {"VorlaneFFIPrims", "primitiveSetManualSurfacePointer\0\x00", fn(primitiveSetManualSurfacePointer)},
    {"VorlaneFFIPrims", "setInterpreter\0\x7F", fn(VorlaneFFIPrims_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
