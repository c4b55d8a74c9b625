// K2DPlugin's shared state and the functions its files call in each other:
// the work buffer's header words, the per-call globals that point into it, the
// object records' words, and the steps of the rasteriser.
//
// What must stay true: the image can write every word of the work buffer, so
// no index read from it (object, GET and AET entries, fill references, stack
// positions, span positions) is used to address memory before it has been
// checked against the buffer's bounds; a bad one fails the primitive (111)
// instead. Nothing here survives a primitive call but the BitBlt binding and
// the profiling switch.
#pragma once

#include <cstdint>

#include "platform/vlVirtualMachine.h"
#include "vm/vltypes.h"

namespace k2d {

VirtualMachine& vm();

// ---- Header words ------------------------------------------------------------------------

enum HeaderWord : int {
  hMagic = 0, hBufferSize = 1, hState = 2, hHeaderSize = 8, hObjUsed = 9, hBufferEnd = 10,
  hGetStart = 11, hGetUsed = 12, hAetStart = 13, hAetUsed = 14, hHasEdgeTransform = 16,
  hHasColorTransform = 17, hEdgeTransform = 18, hColorTransform = 24, hSpanStart = 32, hSpanSize = 33,
  hSpanEnd = 34, hSpanEndAA = 35, hFillMinX = 36, hFillMaxX = 37, hFillMinY = 38, hFillMaxY = 39,
  hClipMinX = 42, hClipMaxX = 43, hClipMinY = 44, hClipMaxY = 45, hDestOffsetX = 46, hDestOffsetY = 47,
  hAALevel = 48, hAAShift = 49, hAAColorShift = 50, hAAColorMask = 51, hAAScanMask = 52, hAAShiftCopy = 53,
  hNeedsFlush = 63, hStopReason = 64, hLastExportedEdge = 65, hLastExportedFill = 66,
  hLastExportedLeftX = 67, hLastExportedRightX = 68, hClearSpanBuffer = 69, hPoint1 = 80, hCurrentY = 88,
  hProfileTimes = 90, hBezierStats = 108, hCurrentZ = 113,
  // Words of the header the layout leaves unused: the rest of a span that
  // was cut short when a stroke's external fill was handed to the image.
  hPendingSpan = 54, hPendingLeftX = 55, hPendingRightX = 56,
};

constexpr int32_t MagicNumber = 0x566F736B;
constexpr int32_t HeaderSize = 128;
constexpr int32_t MinBufferSize = 256;
constexpr int32_t NoRightX = 999999999;

enum State : int32_t {
  stateAccepting = 0, stateScanningGET, stateWaitingForEdge, stateFillingSpans, stateWaitingForFill,
  stateSpanComplete, stateUpdatingAET, stateWaitingForChange, stateFinished,
};

enum StopReason : int32_t {
  stopNoMoreSpace = 1, stopBadState, stopNeedsFlush, stopGETEntry, stopFillEntry, stopAETEntry,
};

// Failure codes of the module.
enum Failure : vlInt {
  failArgCount = 5, failBadArgument = 3, failPending = 100, failEngineImmediate, failEngineNotPointers,
  failEngineTooSmall, failStopped, failBufferImmediate, failBufferNotWords, failBufferTooSmall,
  failBadMagic, failBadSize, failBadHeader, failNoSpace, failEdgeState, failFillState, failSpanBuffer,
  failNewBufferSmaller, failWrongState, failBadFill, failGETEntry, failShape, failCompressed,
  failBadPoint, failBitBlt, failForms,
};

// ---- Object records ----------------------------------------------------------------------

enum ObjectWord : int { oType = 0, oLength = 1, oIndex = 2 };
enum EdgeWord : int {
  eX = 4, eY = 5, eZ = 6, eLines = 7, eLeftFill = 8, eRightFill = 9,
  // lines
  lXDir = 10, lYDir = 11, lXInc = 12, lError = 13, lErrUp = 14, lErrDown = 15,
  // beziers
  bFwX = 10, bFwY = 11, bFwDx = 12, bFwDy = 13, bFwDDx = 14, bFwDDy = 15,
  // wide edges
  wLineFill = 16, wBandWidth = 17, wEntry = 18, wExit = 19, wLineWidth = 20, wEndCapX = 21, wFw2 = 22,
  // where a line or bezier keeps its end point at creation
  eEndX = 14, eEndY = 15,
};
enum FillWord : int {
  fOriginX = 4, fOriginY = 5, fDirX = 6, fDirY = 7, fNormX = 8, fNormY = 9, fRampSize = 10, fRamp = 12,
  fFormWidth = 10, fFormHeight = 11, fFormDepth = 12, fFormBitsSize = 13, fFormRaster = 14,
  fColorMapSize = 15, fTileFlag = 16, fColorMap = 18,
};

enum Kind : int32_t {
  kExternalEdge = 2, kLineEdge = 4, kWideLineEdge = 5, kBezierEdge = 6, kWideBezierEdge = 7,
  kExternalFill = 0x100, kLinearGradient = 0x200, kRadialGradient = 0x300, kBitmapFill = 0x400,
};
constexpr int32_t FillsDisabled = 0x10000;

constexpr bool isEdgeKind(int32_t k) { return (k & 0xFFFF) < 256 && (k & 0xFF) != 0; }
constexpr bool isFillKind(int32_t k) { return (k & 0xFF00) != 0; }
constexpr bool isExternalEdgeKind(int32_t k) { return (k & 0xFE) == 2; }
constexpr bool isWideKind(int32_t k) { return (k & 1) == 1; }
// Words an edge record of kind k must have, 0 for no edge kind.
constexpr int32_t edgeLengthOf(int32_t k) {
  switch (k & 0xFF) {
    case 2: case 3: return 10;
    case 4: case 6: return 16;
    case 5: return 21;
    case 7: return 28;
    default: return 0;
  }
}

// ---- Per-call globals --------------------------------------------------------------------

extern vlInt engine;
extern int32_t* workBuffer;
extern int32_t* objBuffer;
extern int32_t* getBuffer;
extern int32_t* aetBuffer;
extern uint32_t* spanBuffer;
extern int32_t objUsed;
extern bool engineStopped;
// Set when a word the image wrote names something outside the buffer; the
// primitive then fails with 111 and writes nothing more.
extern bool bufferCorrupt;
extern vlInt formArray;
extern bool doProfileStats;

inline int32_t& hw(int word) { return workBuffer[word]; }
inline int32_t* objectAt(int32_t index) { return objBuffer + index; }
inline int32_t usedWords() { return HeaderSize + objUsed + hw(hGetUsed) + hw(hAetUsed); }
inline void stopWith(int32_t reason) {
  hw(hStopReason) = reason;
  engineStopped = true;
}
inline void markCorrupt() {
  bufferCorrupt = true;
  engineStopped = true;
}

// Float results brought into 32 bits: NaN is 0, and anything beyond the
// range is its nearest end (a plain cast of such a value is undefined).
inline int32_t clampToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline float wordAsFloat(int32_t w) {
  float f;
  __builtin_memcpy(&f, &w, 4);
  return f;
}
inline int32_t floatAsWord(float f) {
  int32_t w;
  __builtin_memcpy(&w, &f, 4);
  return w;
}

// ---- Work buffer and state (work_buffer.cpp) -----------------------------------------------

// The load sequence's engine and buffer steps; fail the primitive and answer
// false on a bad engine or buffer.
bool loadEngineFrom(vlInt engineOop);
bool loadWorkBufferFrom(vlInt bufferOop, bool setGlobals);
bool checkState(uint32_t allowedStates);
void storeEngineState();
bool allocateObject(int32_t n, int32_t* indexOut);
bool freeWordsBeyondUsed(int32_t n);
bool pushStack(int32_t m);
void initializeBuffer(int32_t* words, int32_t size);
bool loadPoint(vlInt pointOop, int32_t* x, int32_t* y);
bool loadPointInto(vlInt pointOop, int32_t* xy);
void transformPoint(int32_t* xy);
void transformPointXY(double x, double y, int32_t* xy);
void normaliseAntialiasing();
// An object index naming a whole record of at least n words inside the
// object area, and its kind; false marks the buffer corrupt.
bool objectFits(int32_t index, int32_t n);
bool validEdge(int32_t index);
// A fill reference as the shape primitives take it: 0, a colour or the index
// of a fill object.
bool isValidFill(uint32_t fill);
void profileBegin();
void profileEnd(int stage);

// ---- Fills (fills.cpp) ---------------------------------------------------------------------

uint32_t transformColor(uint32_t fill);
uint32_t uncheckedTransformColor(uint32_t pixel);
void loadFillOrientation(int32_t fill, const int32_t* origin, const int32_t* direction, const int32_t* normal,
                         int32_t width, int32_t height);
bool loadFormsFrom(vlInt forms);
// Writes sub-samples x0 to x1 of the current sub-scan-line; answers true for
// an external fill, whose span the image computes.
bool fillSpanFromTo(uint32_t fill, int32_t x0, int32_t x1);
// The two fill primitives' bodies, after the load sequence (fail themselves).
void addGradientFill(vlInt ramp, vlInt origin, vlInt direction, vlInt normal, bool isRadial);
void addBitmapFill(vlInt form, vlInt colorMap, bool tile, vlInt origin, vlInt direction, vlInt normal,
                   int32_t formIndex);

// ---- Edge construction (edges.cpp) ----------------------------------------------------------

int32_t transformWidth(int32_t w);
void loadWideLine(int32_t width, const int32_t* from, const int32_t* to, uint32_t lineFill, uint32_t leftFill,
                  uint32_t rightFill);
int32_t loadAndSubdivideBezier(const int32_t* start, const int32_t* via, const int32_t* end, bool isWide);
void loadWideBezier(int32_t width, uint32_t lineFill, uint32_t leftFill, uint32_t rightFill, int32_t n);
void loadRect(const int32_t* origin, const int32_t* corner, uint32_t fill, int32_t borderWidth, uint32_t border);
void loadOval(const int32_t* origin, const int32_t* corner, uint32_t fill, int32_t borderWidth, uint32_t border);
// A segment of a bezier shape, its points already transformed.
void loadSegment(const int32_t* p0, const int32_t* p1, const int32_t* p2, int32_t width, uint32_t lineFill,
                 uint32_t leftFill, uint32_t rightFill, bool lineWhenDegenerate);

// ---- Edge tables and stepping (edge_tables.cpp) --------------------------------------------

// One line step (Bresenham), and k of them at once with the same result.
void stepLine(int32_t* e);
void stepLineTimes(int32_t* e, int64_t k);
void initializeGETProcessing();
// Answers true when an external edge waits at getStart.
bool findNextExternalEntryFromGET();
// Answers true when an external edge waits at aetStart.
bool findNextExternalUpdateFromAET();
void insertEdgeIntoAET(int32_t edge);
void resortFirstAETEntry();
void removeFirstAETEntry();

// ---- Spans and output (spans_output.cpp) ----------------------------------------------------

bool findNextExternalFillFromAET();
void clearSpanBufferIfNeeded();
// The display step; answers true when the engine has finished.
bool displaySpanBuffer();
void proceedRenderingScanline();
void proceedRenderingImage();
bool bindBitBlt();
void forgetBitBlt();
bool loadBitBltFrom(vlInt bitBlt);
extern char bbPluginName[256];

}  // namespace k2d
