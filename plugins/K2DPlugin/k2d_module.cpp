// K2DPlugin's module protocol and export table: its name, the proxy check,
// binding the BitBlt module's functions by name, and every primitive with its
// accessor depth.
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/K2DPlugin/k2d_plugin.h"
#include "plugins/K2DPlugin/primitive_support.h"

using namespace k2d;

namespace {
template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}
}  // namespace

extern "C" {

const char* K2DPlugin_getModuleName(void) { return "K2DPlugin Kolbrin.ulvet-qzt.2040 (i)"; }

vlInt K2DPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

vlInt K2DPlugin_initialiseModule(void) { return bindBitBlt() ? 1 : 0; }

vlInt K2DPlugin_moduleUnloaded(const char* moduleName) {
  if (moduleName != nullptr && strcmp(moduleName, bbPluginName) == 0) forgetBitBlt();
  return 0;
}

#define K2D_ROW(name, depth) {"K2DPlugin", #name "\0" depth, fn(name)}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry K2DPlugin_exports[] = {
    {"K2DPlugin", "getModuleName\0\x7F", fn(K2DPlugin_getModuleName)},
    {"K2DPlugin", "initialiseModule\0\x7F", fn(K2DPlugin_initialiseModule)},
    {"K2DPlugin", "moduleUnloaded\0\x7F", fn(K2DPlugin_moduleUnloaded)},
    K2D_ROW(primitiveAbortProcessing, "\x02"),
    K2D_ROW(primitiveAddActiveEdgeEntry, "\x03"),
    K2D_ROW(primitiveAddBezier, "\x02"),
    K2D_ROW(primitiveAddBezierShape, "\x03"),
    K2D_ROW(primitiveAddBitmapFill, "\x02"),
    K2D_ROW(primitiveAddCompressedShape, "\x02"),
    K2D_ROW(primitiveAddGradientFill, "\x02"),
    K2D_ROW(primitiveAddLine, "\x02"),
    K2D_ROW(primitiveAddOval, "\x02"),
    K2D_ROW(primitiveAddPolygon, "\x02"),
    K2D_ROW(primitiveAddRect, "\x02"),
    K2D_ROW(primitiveChangedActiveEdgeEntry, "\x02"),
    K2D_ROW(primitiveCopyBuffer, "\x01"),
    K2D_ROW(primitiveDisplaySpanBuffer, "\x02"),
    K2D_ROW(primitiveDoProfileStats, "\x00"),
    K2D_ROW(primitiveFinishedProcessing, "\x02"),
    K2D_ROW(primitiveGetAALevel, "\x02"),
    K2D_ROW(primitiveGetBezierStats, "\x02"),
    K2D_ROW(primitiveGetClipRect, "\x02"),
    K2D_ROW(primitiveGetCounts, "\x02"),
    K2D_ROW(primitiveGetDepth, "\x02"),
    K2D_ROW(primitiveGetFailureReason, "\x02"),
    K2D_ROW(primitiveGetOffset, "\x02"),
    K2D_ROW(primitiveGetTimes, "\x02"),
    K2D_ROW(primitiveInitializeBuffer, "\x01"),
    K2D_ROW(primitiveInitializeProcessing, "\x02"),
    K2D_ROW(primitiveMergeFillFrom, "\x02"),
    K2D_ROW(primitiveNeedsFlush, "\x02"),
    K2D_ROW(primitiveNeedsFlushPut, "\x02"),
    K2D_ROW(primitiveNextActiveEdgeEntry, "\x02"),
    K2D_ROW(primitiveNextFillEntry, "\x03"),
    K2D_ROW(primitiveNextGlobalEdgeEntry, "\x02"),
    K2D_ROW(primitiveRegisterExternalEdge, "\x02"),
    K2D_ROW(primitiveRegisterExternalFill, "\x02"),
    K2D_ROW(primitiveRenderImage, "\x03"),
    K2D_ROW(primitiveRenderScanline, "\x03"),
    K2D_ROW(primitiveSetAALevel, "\x02"),
    K2D_ROW(primitiveSetBitBltPlugin, "\x01"),
    K2D_ROW(primitiveSetClipRect, "\x02"),
    K2D_ROW(primitiveSetColorTransform, "\x02"),
    K2D_ROW(primitiveSetDepth, "\x02"),
    K2D_ROW(primitiveSetEdgeTransform, "\x02"),
    K2D_ROW(primitiveSetOffset, "\x02"),
    {"K2DPlugin", "setInterpreter\0\x7F", fn(K2DPlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

static_assert(sizeof K2DPlugin_exports / sizeof K2DPlugin_exports[0] == 43 + 4 + 1,
              "K2DPlugin_exports: 43 primitives, 4 protocol rows and the end row");

}  // extern "C"
