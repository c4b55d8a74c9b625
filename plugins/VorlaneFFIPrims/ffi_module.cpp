// VorlaneFFIPrims' module protocol and export table.
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "platform/modules/manual_surfaces.h"
#include "plugins/VorlaneFFIPrims/ffi_callouts.h"
#include "plugins/VorlaneFFIPrims/ffi_memory_primitives.h"
#include "plugins/VorlaneFFIPrims/vorlane_ffi_prims.h"

namespace {

// Ties the module to the VM: the export table pairs the module name and a function name with an
// address, which fn turns into void* so that functions of different signatures fit one column.
// setInterpreter stores the proxy that initialiseModule and the memory primitives call through, so
// it has to run before them. initialiseModule then sets the state shared with the call-outs from
// the running image. A row of null pointers ends the table.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

}  // namespace

extern "C" {

const char* VorlaneFFIPrims_getModuleName(void) { return "VorlaneFFIPrims"; }

vlInt VorlaneFFIPrims_setInterpreter(VirtualMachine* anInterpreter) {
  // Stored before the version check, so the proxy is set even when the answer is 0.
  interpreterProxy = anInterpreter;
  // Versions 1.13 and 1.20 answer 1; 1.12 and 2.0 answer 0.
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

// A kernel without class ExternalFunction leaves the size 0: nothing is then
// a kind of that class, and every call-out fails before any slot is read.
vlInt VorlaneFFIPrims_initialiseModule(void) {
  ffiLogEnabled = 0;
  vlInt functionClass = interpreterProxy->classExternalFunction();
  // The order matters: slots are counted only once the object is known to be neither immediate nor
  // without pointer slots.
  bool isClass = !interpreterProxy->isImmediate(functionClass) && interpreterProxy->isPointers(functionClass) &&
                 interpreterProxy->slotSizeOf(functionClass) >= 3;
  // Taken from the image because added instance variables move the slots: with size 6 the function
  // name lies at index 6 and its module at 7.
  externalFunctionInstSize = isClass ? interpreterProxy->instanceSizeOf(functionClass) : 0;
  initSurfacePluginFunctionPointers();
  // Answers 1 even without ExternalFunction, since the memory primitives do not use its size.
  return 1;
}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry VorlaneFFIPrims_exports[] = {
    {"VorlaneFFIPrims", "ffiLogCallsTo\0\x7F", fn(ffiLogCallsTo)},
    {"VorlaneFFIPrims", "getModuleName\0\x7F", fn(VorlaneFFIPrims_getModuleName)},
    {"VorlaneFFIPrims", "initialiseModule\0\x7F", fn(VorlaneFFIPrims_initialiseModule)},
    {"VorlaneFFIPrims", "primitiveCallout\0\x02", fn(primitiveCallout)},
    {"VorlaneFFIPrims", "primitiveCalloutWithArgs\0\x04", fn(primitiveCalloutWithArgs)},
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
    {"VorlaneFFIPrims", "primitiveForceLoad\0\x02", fn(primitiveForceLoad)},
    {"VorlaneFFIPrims", "primitiveLoadSymbolFromModule\0\x02", fn(primitiveLoadSymbolFromModule)},
    {"VorlaneFFIPrims", "primitiveLogCallsTo\0\x00", fn(primitiveLogCallsTo)},
    {"VorlaneFFIPrims", "primitiveSetManualSurfacePointer\0\x00", fn(primitiveSetManualSurfacePointer)},
    {"VorlaneFFIPrims", "setInterpreter\0\x7F", fn(VorlaneFFIPrims_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
