// K2DPlugin's module protocol and export table: its name, the proxy check,
// binding the BitBlt module's functions by name, and every primitive with its
// accessor depth.
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/K2DPlugin/k2d_plugin.h"
#include "plugins/K2DPlugin/primitive_support.h"

using namespace k2d;

namespace {
// F is deduced from the argument, so this one helper accepts every signature in the export table:
// setInterpreter takes a VirtualMachine pointer, moduleUnloaded a string, and getModuleName takes
// nothing and returns text.
template <typename F>
void* fn(F* f) {
  // The cast drops the signature, and the compiler no longer checks it. Whoever takes the pointer
  // out of the table must cast it back to the function's exact type before calling. Turning a
  // function pointer into a void pointer is only conditionally supported by C++, and
  // reinterpret_cast is not allowed in a constant expression, so the table cannot be made
  // constexpr.
  return reinterpret_cast<void*>(f);
}
}  // namespace

extern "C" {

// The result is a string literal with static lifetime, so callers may keep the pointer but must
// not write to it or free it.
const char* K2DPlugin_getModuleName(void) { return "K2DPlugin Kolbrin.ulvet-qzt.2040 (i)"; }

vlInt K2DPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  // The pointer is stored before the versions are compared, so interpreterProxy is set even when
  // the answer is 0. The argument must not be null, since the next line calls through it.
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

// Turns the bool from bindBitBlt into the protocol's 1 or 0, so a failed binding is reported as a
// failed initialisation.
vlInt K2DPlugin_initialiseModule(void) { return bindBitBlt() ? 1 : 0; }

// Drops the BitBlt binding when the module it came from goes away, because that binding outlives
// primitive calls and its functions would otherwise be called after their module was gone.
vlInt K2DPlugin_moduleUnloaded(const char* moduleName) {
  // The null test must stay first, as strcmp on a null pointer is undefined. The match is exact
  // and case-sensitive against bbPluginName, so the unloading of a module with another name leaves
  // the binding alone.
  if (moduleName != nullptr && strcmp(moduleName, bbPluginName) == 0) forgetBitBlt();
  return 0;
}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry K2DPlugin_exports[] = {
    {"K2DPlugin", "getModuleName\0\x7F", fn(K2DPlugin_getModuleName)},
    {"K2DPlugin", "initialiseModule\0\x7F", fn(K2DPlugin_initialiseModule)},
    {"K2DPlugin", "moduleUnloaded\0\x7F", fn(K2DPlugin_moduleUnloaded)},
    {"K2DPlugin", "primitiveAbortProcessing\0\x02", fn(primitiveAbortProcessing)},
    {"K2DPlugin", "primitiveAddActiveEdgeEntry\0\x03", fn(primitiveAddActiveEdgeEntry)},
    {"K2DPlugin", "primitiveAddBezier\0\x02", fn(primitiveAddBezier)},
    {"K2DPlugin", "primitiveAddBezierShape\0\x03", fn(primitiveAddBezierShape)},
    {"K2DPlugin", "primitiveAddBitmapFill\0\x02", fn(primitiveAddBitmapFill)},
    {"K2DPlugin", "primitiveAddCompressedShape\0\x02", fn(primitiveAddCompressedShape)},
    {"K2DPlugin", "primitiveAddGradientFill\0\x02", fn(primitiveAddGradientFill)},
    {"K2DPlugin", "primitiveAddLine\0\x02", fn(primitiveAddLine)},
    {"K2DPlugin", "primitiveAddOval\0\x02", fn(primitiveAddOval)},
    {"K2DPlugin", "primitiveAddPolygon\0\x02", fn(primitiveAddPolygon)},
    {"K2DPlugin", "primitiveAddRect\0\x02", fn(primitiveAddRect)},
    {"K2DPlugin", "primitiveChangedActiveEdgeEntry\0\x02", fn(primitiveChangedActiveEdgeEntry)},
    {"K2DPlugin", "primitiveCopyBuffer\0\x01", fn(primitiveCopyBuffer)},
    {"K2DPlugin", "primitiveDisplaySpanBuffer\0\x02", fn(primitiveDisplaySpanBuffer)},
    {"K2DPlugin", "primitiveDoProfileStats\0\x00", fn(primitiveDoProfileStats)},
    {"K2DPlugin", "primitiveFinishedProcessing\0\x02", fn(primitiveFinishedProcessing)},
    {"K2DPlugin", "primitiveGetAALevel\0\x02", fn(primitiveGetAALevel)},
    {"K2DPlugin", "primitiveGetBezierStats\0\x02", fn(primitiveGetBezierStats)},
    {"K2DPlugin", "primitiveGetClipRect\0\x02", fn(primitiveGetClipRect)},
    {"K2DPlugin", "primitiveGetCounts\0\x02", fn(primitiveGetCounts)},
    {"K2DPlugin", "primitiveGetDepth\0\x02", fn(primitiveGetDepth)},
    {"K2DPlugin", "primitiveGetFailureReason\0\x02", fn(primitiveGetFailureReason)},
    {"K2DPlugin", "primitiveGetOffset\0\x02", fn(primitiveGetOffset)},
    {"K2DPlugin", "primitiveGetTimes\0\x02", fn(primitiveGetTimes)},
    {"K2DPlugin", "primitiveInitializeBuffer\0\x01", fn(primitiveInitializeBuffer)},
    {"K2DPlugin", "primitiveInitializeProcessing\0\x02", fn(primitiveInitializeProcessing)},
    {"K2DPlugin", "primitiveMergeFillFrom\0\x02", fn(primitiveMergeFillFrom)},
    {"K2DPlugin", "primitiveNeedsFlush\0\x02", fn(primitiveNeedsFlush)},
    {"K2DPlugin", "primitiveNeedsFlushPut\0\x02", fn(primitiveNeedsFlushPut)},
    {"K2DPlugin", "primitiveNextActiveEdgeEntry\0\x02", fn(primitiveNextActiveEdgeEntry)},
    {"K2DPlugin", "primitiveNextFillEntry\0\x03", fn(primitiveNextFillEntry)},
    {"K2DPlugin", "primitiveNextGlobalEdgeEntry\0\x02", fn(primitiveNextGlobalEdgeEntry)},
    {"K2DPlugin", "primitiveRegisterExternalEdge\0\x02", fn(primitiveRegisterExternalEdge)},
    {"K2DPlugin", "primitiveRegisterExternalFill\0\x02", fn(primitiveRegisterExternalFill)},
    {"K2DPlugin", "primitiveRenderImage\0\x03", fn(primitiveRenderImage)},
    {"K2DPlugin", "primitiveRenderScanline\0\x03", fn(primitiveRenderScanline)},
    {"K2DPlugin", "primitiveSetAALevel\0\x02", fn(primitiveSetAALevel)},
    {"K2DPlugin", "primitiveSetBitBltPlugin\0\x01", fn(primitiveSetBitBltPlugin)},
    {"K2DPlugin", "primitiveSetClipRect\0\x02", fn(primitiveSetClipRect)},
    {"K2DPlugin", "primitiveSetColorTransform\0\x02", fn(primitiveSetColorTransform)},
    {"K2DPlugin", "primitiveSetDepth\0\x02", fn(primitiveSetDepth)},
    {"K2DPlugin", "primitiveSetEdgeTransform\0\x02", fn(primitiveSetEdgeTransform)},
    {"K2DPlugin", "primitiveSetOffset\0\x02", fn(primitiveSetOffset)},
    {"K2DPlugin", "setInterpreter\0\x7F", fn(K2DPlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

// The array takes its length from its initialiser, so this catches a row added or lost without the
// count being updated: 43 + 4 + 1 = 48 rows, the last being the null one that ends the table. A
// new primitive needs 43 raised to 44. Only the number is checked, so a wrong order, a repeated
// name or a wrong depth byte still compiles.
static_assert(sizeof K2DPlugin_exports / sizeof K2DPlugin_exports[0] == 43 + 4 + 1,
              "K2DPlugin_exports: 43 primitives, 4 protocol rows and the end row");

}  // extern "C"
