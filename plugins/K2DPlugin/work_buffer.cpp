// K2D work buffer and engine state: the load sequence every primitive runs,
// the allocation rule for objects and stacks, reading and transforming
// points, and the profile counters.
#include <cmath>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/K2DPlugin/k2d_internal.h"

namespace k2d {

VirtualMachine& vm() { return *interpreterProxy; }

vlInt engine = 0;
// Points into the image's own buffer object, so writes through it are seen by the image at once.
int32_t* workBuffer = nullptr;
int32_t* objBuffer = nullptr;
// The GET follows the objects and the AET follows the GET, so both pointers move whenever an
// object is allocated.
int32_t* getBuffer = nullptr;
int32_t* aetBuffer = nullptr;
uint32_t* spanBuffer = nullptr;
// Working copy of hObjUsed; the header word is out of date from an allocation until
// storeEngineState runs.
int32_t objUsed = 0;
bool engineStopped = false;
bool bufferCorrupt = false;
vlInt formArray = 0;
bool doProfileStats = false;

namespace {
// A single start time, so profileBegin and profileEnd pairs cannot be nested.
vlInt geProfileTime = 0;

// Always false, so that a check can fail and return in one statement.
bool fail(vlInt code) {
  vm().primitiveFailFor(code);
  return false;
}
}  // namespace

bool loadEngineFrom(vlInt engineOop) {
  if (vm().failed()) return fail(failPending);
  // Must come before the other tests, which inspect an object that an immediate value does not
  // have.
  if (vm().isImmediate(engineOop)) return fail(failEngineImmediate);
  if (!vm().isPointers(engineOop)) return fail(failEngineNotPointers);
  if (vm().slotSizeOf(engineOop) < 12) return fail(failEngineTooSmall);
  engine = engineOop;
  return true;
}

// Besides the checks every load makes, the counts and the stack position
// must be non-negative and in order: every walk of the buffer relies on
// header + objects + GET + AET <= bufferEnd <= bufferSize.
bool loadWorkBufferFrom(vlInt bufferOop, bool setGlobals) {
  if (vm().isImmediate(bufferOop)) return fail(failBufferImmediate);
  if (!vm().isWords(bufferOop)) return fail(failBufferNotWords);
  vlInt size = vm().slotSizeOf(bufferOop);
  // The size is checked before any header word is read through the pointer.
  if (size < MinBufferSize) return fail(failBufferTooSmall);
  int32_t* words = static_cast<int32_t*>(vm().firstIndexableField(bufferOop));
  if (words[hMagic] != MagicNumber) return fail(failBadMagic);
  // Later walks take their bounds from this word, so it must equal the object's real size.
  if (words[hBufferSize] != size) return fail(failBadSize);
  if (words[hHeaderSize] != HeaderSize) return fail(failBadHeader);
  // Held in 64 bits so that the sums below cannot wrap: two counts of 2,000,000,000 would already
  // overflow 32 bits.
  int64_t o = words[hObjUsed], g = words[hGetUsed], a = words[hAetUsed], end = words[hBufferEnd];
  if (o < 0 || g < 0 || a < 0 || HeaderSize + o + g + a > size) return fail(failNoSpace);
  if (end < HeaderSize + o + g + a || end > size) return fail(failNoSpace);
  // Without setGlobals the buffer is only checked and the engine keeps the one it has.
  if (setGlobals) {
    workBuffer = words;
    objBuffer = words + HeaderSize;
    // With 40 object words and 5 GET entries, the GET starts 40 words after the header and the AET
    // 45.
    getBuffer = objBuffer + o;
    aetBuffer = getBuffer + g;
    engineStopped = false;
    bufferCorrupt = false;
    objUsed = static_cast<int32_t>(o);
  }
  return true;
}

// Bit s of allowedStates admits state s, so a mask of binary 10100 admits states 2 and 4. The
// range test comes first because shifting by a negative or too large count is undefined.
bool checkState(uint32_t allowedStates) {
  int32_t s = hw(hState);
  if (s >= 0 && s <= 8 && (allowedStates & (1u << s)) != 0) {
    // The image may have written the derived anti-aliasing words; once
    // processing runs they are taken from the level again.
    if (s != stateAccepting) normaliseAntialiasing();
    return true;
  }
  hw(hStopReason) = stopBadState;
  return fail(failWrongState);
}

// Must run after allocations and before the next load, which locates the GET and AET from
// hObjUsed.
void storeEngineState() { hw(hObjUsed) = objUsed; }

// The free space is the gap between the tables growing up and the stack growing down; a request
// that fills it exactly still succeeds.
bool freeWordsBeyondUsed(int32_t n) { return hw(hBufferEnd) >= static_cast<int64_t>(usedWords()) + n; }

// Makes room at the end of the objects by shifting the GET and AET up n words. Object indices stay
// valid, but a pointer into either table taken before the call is stale.
bool allocateObject(int32_t n, int32_t* indexOut) {
  if (!freeWordsBeyondUsed(n)) {
    stopWith(stopNoMoreSpace);
    return false;
  }
  int32_t tables = hw(hGetUsed) + hw(hAetUsed);
  // Copies from the top down because the ranges overlap: with n = 4, going upward would overwrite
  // word 4 before it had been moved.
  for (int32_t i = tables - 1; i >= 0; i--) getBuffer[i + n] = getBuffer[i];
  getBuffer += n;
  aetBuffer += n;
  int32_t index = objUsed;
  int32_t* record = objectAt(index);
  // These words may still hold old table entries, so they are cleared.
  for (int32_t i = 0; i < n; i++) record[i] = 0;
  record[oLength] = n;
  objUsed += n;
  *indexOut = index;
  return true;
}

// The new words keep their old contents; the caller has to fill them in.
bool pushStack(int32_t m) {
  if (!freeWordsBeyondUsed(m)) {
    stopWith(stopNoMoreSpace);
    return false;
  }
  hw(hBufferEnd) -= m;
  return true;
}

void initializeBuffer(int32_t* words, int32_t size) {
  for (int32_t i = 0; i < HeaderSize; i++) words[i] = 0;
  words[hMagic] = MagicNumber;
  words[hBufferSize] = size;
  words[hState] = stateAccepting;
  words[hHeaderSize] = HeaderSize;
  // Counts the four-word placeholder written below. It occupies index 0, so no allocated object
  // gets index 0 and a fill of 0 can mean no fill.
  words[hObjUsed] = 4;
  words[hBufferEnd] = size;
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 6; i++) words[hEdgeTransform + i] = floatAsWord(identity[i]);
  for (int i = 0; i < 4; i++) {
    words[hColorTransform + 2 * i] = floatAsWord(1.0f);
    words[hColorTransform + 2 * i + 1] = floatAsWord(0.0f);
  }
  int32_t* placeholder = words + HeaderSize;
  placeholder[oType] = kExternalFill;
  placeholder[oLength] = 4;
  placeholder[oIndex] = 0;
  placeholder[3] = 0;
}

// x and y are written only after both coordinates have converted, so a failure leaves them
// untouched.
bool loadPoint(vlInt pointOop, int32_t* x, int32_t* y) {
  if (vm().isImmediate(pointOop) || vm().fetchClassOf(pointOop) != vm().classPoint()) {
    vm().primitiveFail();
    return false;
  }
  int32_t out[2];
  for (int i = 0; i < 2; i++) {
    vlInt v = vm().fetchPointerofObject(i, pointOop);
    if (vm().isIntegerObject(v)) {
      out[i] = static_cast<int32_t>(vm().integerValueOf(v));
    } else if (vm().isFloatObject(v)) {
      // Cuts toward zero, so -2.7 becomes -2, then clamps to the integer range.
      out[i] = clampToInt(std::trunc(vm().floatValueOf(v)));
    } else {
      vm().primitiveFail();
      return false;
    }
  }
  *x = out[0];
  *y = out[1];
  return true;
}

bool loadPointInto(vlInt pointOop, int32_t* xy) {
  if (!loadPoint(pointOop, &xy[0], &xy[1])) return false;
  transformPoint(xy);
  return true;
}

// Uses either the edge transform or the destination offset, not both, then scales to sub-pixels.
void transformPointXY(double x, double y, int32_t* xy) {
  int32_t level = hw(hAALevel) < 1 ? 1 : hw(hAALevel);
  if (hw(hHasEdgeTransform) != 0) {
    double m[6];
    for (int i = 0; i < 6; i++) m[i] = wordAsFloat(hw(hEdgeTransform + i));
    // Scaling before truncation keeps the sub-pixel part: under the identity at level 4, 2.3
    // becomes 9.2 and then 9, not 8.
    xy[0] = clampToInt(std::trunc(level * (m[0] * x + m[1] * y + m[2])));
    xy[1] = clampToInt(std::trunc(level * (m[3] * x + m[4] * y + m[5])));
  } else {
    // In 64 bits and clamped: the image chooses offsets and points freely.
    xy[0] = clampToInt((static_cast<int64_t>(x) + hw(hDestOffsetX)) * static_cast<double>(level));
    xy[1] = clampToInt((static_cast<int64_t>(y) + hw(hDestOffsetY)) * static_cast<double>(level));
  }
}

// Works in place, since both coordinates are passed by value before xy is written.
void transformPoint(int32_t* xy) { transformPointXY(xy[0], xy[1], xy); }

// Rounds the level down to 1, 2 or 4, so 3 becomes 2 and 0 becomes 1, and derives the other words
// from it. The level is 1 << shift, the scan mask is level - 1, and the colour mask clears the low
// colorShift bits of each byte.
void normaliseAntialiasing() {
  int32_t level = hw(hAALevel);
  int32_t shift, colorShift, scanMask;
  uint32_t colorMask;
  if (level >= 4) {
    level = 4, shift = 2, colorShift = 4, colorMask = 0xF0F0F0F0, scanMask = 3;
  } else if (level >= 2) {
    level = 2, shift = 1, colorShift = 2, colorMask = 0xFCFCFCFC, scanMask = 1;
  } else {
    level = 1, shift = 0, colorShift = 0, colorMask = 0xFFFFFFFF, scanMask = 0;
  }
  hw(hAALevel) = level;
  hw(hAAShift) = shift;
  hw(hAAColorShift) = colorShift;
  hw(hAAColorMask) = static_cast<int32_t>(colorMask);
  hw(hAAScanMask) = scanMask;
  hw(hAAShiftCopy) = shift;
}

// Adds in 64 bits so that a huge index cannot wrap past the test; a misfit marks the buffer
// corrupt.
bool objectFits(int32_t index, int32_t n) {
  if (index < 0 || n < 4 || static_cast<int64_t>(index) + n > objUsed) {
    markCorrupt();
    return false;
  }
  return true;
}

// Checks in two steps: four words must fit before the type can be read, and only the type tells
// how many words the edge really needs.
bool validEdge(int32_t index) {
  if (!objectFits(index, 4)) return false;
  int32_t kind = objectAt(index)[oType];
  int32_t n = edgeLengthOf(kind);
  if (!isEdgeKind(kind) || n == 0) {
    markCorrupt();
    return false;
  }
  return objectFits(index, n);
}

// Zero and values above 0xFFFFFF pass without a lookup; the rest are object indices. With only the
// placeholder present, fill 1 is refused because 1 + 4 exceeds 4. Unlike validEdge, a refusal does
// not mark the buffer corrupt.
bool isValidFill(uint32_t fill) {
  if (fill == 0 || fill > 0xFFFFFF) return true;
  if (static_cast<int64_t>(fill) + 4 > objUsed) return false;
  return isFillKind(objectAt(static_cast<int32_t>(fill))[oType]);
}

void profileBegin() {
  if (doProfileStats) geProfileTime = vm().ioMicroMSecs();
}

// Each stage owns two words, total time and number of runs; stage 2 uses offsets 4 and 5.
void profileEnd(int stage) {
  if (!doProfileStats) return;
  hw(hProfileTimes + 2 * stage) += static_cast<int32_t>(vm().ioMicroMSecs() - geProfileTime);
  hw(hProfileTimes + 2 * stage + 1) += 1;
}

}  // namespace k2d
