// What K2D's primitive files share: the load sequence as the primitives run
// it, argument conversions, and the names of the primitives for the export
// table.
#pragma once

#include "plugins/K2DPlugin/k2d_internal.h"

namespace k2d {

constexpr uint32_t anyState = 0x1FF;
constexpr uint32_t onlyState(int32_t s) { return 1u << s; }

inline bool failWith(vlInt code) {
  vm().primitiveFailFor(code);
  return false;
}

// Steps 1 to 5 of the load sequence: argument count, engine, buffer, the
// quick load and the state. Conversions of arguments run before it.
inline bool loadEngine(vlInt nArgs, uint32_t states) {
  if (vm().methodArgumentCount() != nArgs) return failWith(failArgCount);
  if (!loadEngineFrom(vm().stackValue(nArgs))) return false;
  if (!loadWorkBufferFrom(vm().fetchPointerofObject(0, engine), true)) return false;
  hw(hStopReason) = 0;
  return checkState(states);
}

// Answers on success: the buffer's objUsed is written back first.
inline void answerReceiver(vlInt nArgs) {
  storeEngineState();
  vm().pop(nArgs);
}
inline void answerValue(vlInt nArgs, vlInt oop) {
  storeEngineState();
  vm().popthenPush(nArgs + 1, oop);
}
inline void answerBool(vlInt nArgs, bool b) { answerValue(nArgs, b ? vm().trueObject() : vm().falseObject()); }

// The failure a primitive leaves when its work stopped: 111 when a word the
// image wrote was out of bounds, else the given code.
inline void failStoppedWith(vlInt code) { vm().primitiveFailFor(bufferCorrupt ? failNoSpace : code); }

inline bool isBoolean(vlInt oop) { return oop == vm().trueObject() || oop == vm().falseObject(); }

// A fill argument: an unsigned 32-bit value; false (failed with 3) otherwise.
inline bool fillArgument(vlInt oop, uint32_t* out) {
  uvlInt v = vm().positive32BitValueOf(oop);
  if (vm().failed()) return failWith(failBadArgument);
  *out = static_cast<uint32_t>(v);
  return true;
}

inline bool intArgument(vlInt oop, int32_t* out) {
  if (!vm().isIntegerObject(oop)) return failWith(failBadArgument);
  *out = static_cast<int32_t>(vm().integerValueOf(oop));
  return true;
}

// Binds the span buffer of engine slot 1; false when it is not a Bitmap. The
// span size kept in the buffer is brought within the Bitmap.
bool loadSpanBuffer();
bool isBitmap(vlInt oop);

}  // namespace k2d

extern "C" {
void primitiveInitializeBuffer(void);
void primitiveCopyBuffer(void);
void primitiveAbortProcessing(void);
void primitiveGetFailureReason(void);
void primitiveGetAALevel(void);
void primitiveGetDepth(void);
void primitiveNeedsFlush(void);
void primitiveNeedsFlushPut(void);
void primitiveGetOffset(void);
void primitiveGetClipRect(void);
void primitiveGetBezierStats(void);
void primitiveGetTimes(void);
void primitiveGetCounts(void);
void primitiveFinishedProcessing(void);
void primitiveSetAALevel(void);
void primitiveSetDepth(void);
void primitiveSetOffset(void);
void primitiveSetClipRect(void);
void primitiveSetEdgeTransform(void);
void primitiveSetColorTransform(void);
void primitiveSetBitBltPlugin(void);
void primitiveDoProfileStats(void);
void primitiveAddLine(void);
void primitiveAddRect(void);
void primitiveAddOval(void);
void primitiveAddPolygon(void);
void primitiveAddBezier(void);
void primitiveAddBezierShape(void);
void primitiveAddCompressedShape(void);
void primitiveAddGradientFill(void);
void primitiveAddBitmapFill(void);
void primitiveRegisterExternalFill(void);
void primitiveRegisterExternalEdge(void);
void primitiveInitializeProcessing(void);
void primitiveNextGlobalEdgeEntry(void);
void primitiveAddActiveEdgeEntry(void);
void primitiveNextFillEntry(void);
void primitiveMergeFillFrom(void);
void primitiveDisplaySpanBuffer(void);
void primitiveNextActiveEdgeEntry(void);
void primitiveChangedActiveEdgeEntry(void);
void primitiveRenderImage(void);
void primitiveRenderScanline(void);
}
