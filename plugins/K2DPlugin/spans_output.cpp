// K2D spans and output: the fill stack, the walk of the active edge table
// that writes each span with its topmost fill, clearing the span buffer, the
// hand-over of finished rows to BitBlt, and the steps of one sub-scan-line.
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/K2DPlugin/k2d_internal.h"

namespace k2d {

// bindBitBlt reads this name at each lookup, so a change has no effect on function pointers that
// are already bound.
char bbPluginName[256] = "BitBltPlugin";

namespace {

using LoadFn = vlInt (*)(vlInt);
using CopyFn = vlInt (*)(vlInt, vlInt, vlInt);
// Both pointers stay null until bindBitBlt finds the functions, and forgetBitBlt makes them null
// again.
LoadFn loadBBFn = nullptr;
CopyFn copyBitsFn = nullptr;

// ---- Fill stack: entries fill, depth, rightX from bufferEnd up; the top at
// bufferSize - 3.

enum { sFill = 0, sDepth = 1, sRightX = 2 };

// The stack grows downward from bufferSize, so with bufferSize 1000 and bufferEnd 994 it holds 6
// words, which is two entries.
inline int32_t stackWords() { return hw(hBufferSize) - hw(hBufferEnd); }
// False (and the buffer marked corrupt) when the image left a stack that is
// not whole entries.
inline bool stackIsWhole() {
  if (stackWords() % 3 == 0) return true;
  markCorrupt();
  return false;
}
// Meaningful only while the stack holds an entry; on an empty one this points at words below the
// stack.
inline int32_t* topEntry() { return workBuffer + hw(hBufferSize) - 3; }
inline int32_t* lowestEntry() { return workBuffer + hw(hBufferEnd); }
inline bool stackEmpty() { return stackWords() <= 0; }

// The greater depth wins, and at equal depth the smaller fill does. Fills compare unsigned, so one
// with its top bit set counts as large, not negative. An entry never beats its equal.
inline bool beats(const int32_t* a, const int32_t* b) {
  return a[sDepth] > b[sDepth] ||
         (a[sDepth] == b[sDepth] && static_cast<uint32_t>(a[sFill]) < static_cast<uint32_t>(b[sFill]));
}

inline void swapEntries(int32_t* a, int32_t* b) {
  for (int i = 0; i < 3; i++) {
    int32_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Fill and depth must both match, since one fill may be on the stack at several depths.
int32_t* findEntry(uint32_t fill, int32_t depth) {
  for (int32_t i = hw(hBufferEnd); i < hw(hBufferSize); i += 3) {
    int32_t* entry = workBuffer + i;
    if (static_cast<uint32_t>(entry[sFill]) == fill && entry[sDepth] == depth) return entry;
  }
  return nullptr;
}

// Removes an entry by moving the lowest one into its place and raising bufferEnd. Only the top has
// a fixed rank and the entries below it are unordered, so the best of those left must be searched
// for and swapped to the top.
bool hideFill(uint32_t fill, int32_t depth) {
  int32_t* entry = findEntry(fill, depth);
  if (entry == nullptr) return false;
  int32_t* lowest = lowestEntry();
  if (entry != lowest) {
    for (int i = 0; i < 3; i++) entry[i] = lowest[i];
  }
  hw(hBufferEnd) += 3;
  // With fewer than two entries left, the remaining one is already the top.
  if (stackWords() >= 6) {
    int32_t* best = topEntry();
    for (int32_t i = hw(hBufferEnd); i < hw(hBufferSize); i += 3) {
      if (beats(workBuffer + i, best)) best = workBuffer + i;
    }
    if (best != topEntry()) swapEntries(best, topEntry());
  }
  return true;
}

// Pushes a new entry at the bottom and lets it rise to the top when it beats
// the top.
void pushFill(uint32_t fill, int32_t depth, int32_t rightX) {
  // On failure pushStack has already stopped the engine and left the stack as it was.
  if (!pushStack(3)) return;
  int32_t* entry = lowestEntry();
  entry[sFill] = static_cast<int32_t>(fill);
  entry[sDepth] = depth;
  entry[sRightX] = rightX;
  // The old top beat or equalled the rest, so comparing with it alone is enough.
  if (stackWords() > 3 && beats(entry, topEntry())) swapEntries(entry, topEntry());
}

// Crossing two edges with the same fill and depth shows the fill at the first and hides it at the
// second.
void toggleFill(uint32_t fill, int32_t depth) {
  if (hideFill(fill, depth)) return;
  pushFill(fill, depth, NoRightX);
}

// Tests only the top. An ended entry further down stays until it becomes the top, and is dropped
// then.
void expireAt(int32_t x) {
  while (!stackEmpty() && topEntry()[sRightX] <= x) hideFill(static_cast<uint32_t>(topEntry()[sFill]), topEntry()[sDepth]);
}

// Answers true when an external fill's span must be computed by the image.
bool drawSpan(int32_t a, int32_t b) {
  if (stackEmpty()) return false;
  // Each round draws the part the top fill covers before it ends. For a = 10 and b = 50, a stroke
  // ending at 20 gets 10 to 20, and a lower fill that reaches 50 gets 20 to 50.
  while (topEntry()[sRightX] < b) {
    int32_t right = topEntry()[sRightX];
    uint32_t fill = static_cast<uint32_t>(topEntry()[sFill]);
    // Fill 0 draws nothing, but the walk still moves on past its range.
    if (fill != 0 && fillSpanFromTo(fill, a, right)) {
      // The fills below the stroke go on from its end once the image has
      // merged its part.
      hw(hPendingSpan) = 1;
      hw(hPendingLeftX) = right;
      hw(hPendingRightX) = b;
      return true;
    }
    if (bufferCorrupt) return false;
    a = right;
    // Drops at least the current top, whose rightX equals right, so the loop advances.
    expireAt(right);
    if (stackEmpty()) return false;
  }
  uint32_t fill = static_cast<uint32_t>(topEntry()[sFill]);
  // No pending span is recorded here, because this fill covers everything up to b.
  return fill != 0 && fillSpanFromTo(fill, a, b);
}

inline int32_t* edgeInAET(int32_t slot) {
  int32_t index = aetBuffer[slot];
  return validEdge(index) ? objectAt(index) : nullptr;
}

// The part of a span left when a stroke's external fill stopped the walk.
bool resumePendingSpan() {
  // The flag is cleared before drawing because drawSpan sets it again when another external stroke
  // ends inside the remainder.
  if (hw(hPendingSpan) == 0) return false;
  hw(hPendingSpan) = 0;
  int32_t a = hw(hPendingLeftX);
  expireAt(a);
  return drawSpan(a, hw(hPendingRightX));
}

}  // namespace

// Walks the active edges from left to right, updating the fill stack at each edge and drawing the
// span up to the next. It returns true when the image must supply a span; hAetStart, the stack and
// the pending words then hold the position for the next call.
bool findNextExternalFillFromAET() {
  if (!stackIsWhole()) return false;
  if (resumePendingSpan()) return true;
  if (bufferCorrupt) return false;
  int32_t maxX = hw(hFillMaxX), minX = hw(hFillMinX);
  // Starting at maxX keeps a call made after the last edge from drawing the final span twice.
  int32_t left = maxX;
  if (hw(hAetStart) < 0) return markCorrupt(), false;
  while (hw(hAetStart) < hw(hAetUsed)) {
    int32_t* e = edgeInAET(hw(hAetStart));
    if (e == nullptr) return false;
    int32_t x = e[eX];
    left = x;
    if (x >= maxX) return false;
    expireAt(x);
    // Doubling leaves a free depth above each edge's fills: z = 3 puts them at 6 and its stroke at
    // 7, still below the 8 of z = 4. The unsigned multiplication avoids signed overflow.
    int32_t depth2 = static_cast<int32_t>(static_cast<uint32_t>(e[eZ]) * 2);
    if (isWideKind(e[oType]) && e[wLineFill] != 0) {
      if (freeWordsBeyondUsed(3)) {
        uint32_t stroke = static_cast<uint32_t>(e[wLineFill]);
        int32_t rightX = clampToInt(static_cast<double>(x) + e[wBandWidth]);
        int32_t* entry = findEntry(stroke, depth2 + 1);
        // A stroke already on the stack is extended, not toggled, so overlapping pieces of one
        // line stay filled.
        if (entry != nullptr) {
          if (rightX > entry[sRightX]) entry[sRightX] = rightX;
        } else {
          pushFill(stroke, depth2 + 1, rightX);
        }
        expireAt(x);
      } else {
        stopWith(stopNoMoreSpace);
      }
    }
    if ((e[oType] & FillsDisabled) == 0) {
      // Room for two entries is checked first, as both toggles below may push one.
      if (!freeWordsBeyondUsed(6)) {
        stopWith(stopNoMoreSpace);
        return false;
      }
      if (e[eLeftFill] != 0) toggleFill(static_cast<uint32_t>(e[eLeftFill]), depth2);
      if (e[eRightFill] != 0) toggleFill(static_cast<uint32_t>(e[eRightFill]), depth2);
      expireAt(x);
      if (engineStopped) return false;
    }
    // Advanced before drawing, so that a call after an external fill goes on with the next edge.
    hw(hAetStart) += 1;
    if (hw(hAetStart) < hw(hAetUsed)) {
      int32_t* nextEdge = edgeInAET(hw(hAetStart));
      if (nextEdge == nullptr) return false;
      int32_t next = nextEdge[eX];
      // Spans that end left of minX are skipped, though their edges have still updated the stack.
      if (next >= minX && drawSpan(left, next)) return true;
      if (bufferCorrupt) return false;
      left = next;
    }
  }
  if (left < maxX) return drawSpan(left, maxX);
  return false;
}

// Clears once per output row, on its first sub-scan-line, so the later ones add to the same
// pixels. Only the range recorded as used is cleared: start 10 and end 21 at shift 2 clear pixels
// 2 to 5.
void clearSpanBufferIfNeeded() {
  if (hw(hClearSpanBuffer) != 0 && (hw(hCurrentY) & hw(hAAScanMask)) == 0) {
    int32_t shift = hw(hAAShift);
    int32_t from = hw(hSpanStart) >> shift;
    if (from < 0) from = 0;
    int64_t to = (static_cast<int64_t>(hw(hSpanEnd)) >> shift) + 1;
    if (to > hw(hSpanSize)) to = hw(hSpanSize);
    for (int64_t i = from; i < to; i++) spanBuffer[i] = 0;
    // A start at the size and an end of 0 denote an empty range.
    hw(hSpanStart) = hw(hSpanSize);
    hw(hSpanEnd) = 0;
  }
  // Dropping the request keeps a return from an external fill from wiping spans already drawn on
  // this line.
  hw(hClearSpanBuffer) = 0;
}

bool bindBitBlt() {
  loadBBFn = reinterpret_cast<LoadFn>(vm().ioLoadFunctionFrom("loadBitBltFrom", bbPluginName));
  copyBitsFn = reinterpret_cast<CopyFn>(vm().ioLoadFunctionFrom("copyBitsFromtoat", bbPluginName));
  return loadBBFn != nullptr && copyBitsFn != nullptr;
}

void forgetBitBlt() {
  loadBBFn = nullptr;
  copyBitsFn = nullptr;
}

bool loadBitBltFrom(vlInt bitBlt) {
  if (loadBBFn == nullptr && !bindBitBlt()) return false;
  if (loadBBFn == nullptr || copyBitsFn == nullptr) return false;
  return loadBBFn(bitBlt) != 0;
}

// Acts only on the last sub-scan-line of a row, so both the output and the test for the end of the
// image happen on whole rows.
bool displaySpanBuffer() {
  int32_t scanMask = hw(hAAScanMask), shift = hw(hAAShift);
  if ((hw(hCurrentY) & scanMask) != scanMask) return false;
  int32_t y = hw(hCurrentY) >> shift;
  if (y >= hw(hClipMinY)) {
    int32_t left = hw(hSpanStart) >> shift;
    if (left < hw(hClipMinX)) left = hw(hClipMinX);
    if (left < hw(hClipMaxX) && y < hw(hClipMaxY)) {
      // Rounds up so that a partly covered last pixel is included: end 21 at level 4 gives 24 >> 2
      // = 6.
      int32_t right = static_cast<int32_t>((static_cast<int64_t>(hw(hSpanEnd)) + hw(hAALevel) - 1) >> shift);
      if (right > hw(hClipMaxX)) right = hw(hClipMaxX);
      if (right >= hw(hClipMinX)) {
        if (copyBitsFn == nullptr) bindBitBlt();
        if (copyBitsFn != nullptr) copyBitsFn(left, right, y);
      }
    }
  }
  // Finished when no edge is waiting or active, or when the bottom of the fill area is reached.
  return (hw(hGetStart) >= hw(hGetUsed) && hw(hAetUsed) == 0) || hw(hCurrentY) >= hw(hFillMaxY);
}

// Runs the stages of one sub-scan-line in order, storing each new state before its stage begins. A
// call can therefore enter at any stage, and one that stops partway leaves hState naming the stage
// to resume.
void proceedRenderingScanline() {
  int32_t state = hw(hState);
  if (state == stateAccepting) {
    profileBegin();
    initializeGETProcessing();
    profileEnd(0);
    if (engineStopped) return;
    state = stateScanningGET;
    hw(hState) = state;
  }
  if (state == stateScanningGET) {
    profileBegin();
    bool external = findNextExternalEntryFromGET();
    profileEnd(2);
    if (engineStopped) return;
    if (external) {
      hw(hState) = stateWaitingForEdge;
      stopWith(stopGETEntry);
      return;
    }
    // Fresh start for the span stage: first active edge, clear requested, nothing pending, empty
    // fill stack. A resumed span stage skips this block and keeps its position.
    hw(hAetStart) = 0;
    hw(hClearSpanBuffer) = 1;
    hw(hPendingSpan) = 0;
    hw(hBufferEnd) = hw(hBufferSize);
    state = stateFillingSpans;
    hw(hState) = state;
  }
  if (state == stateFillingSpans) {
    profileBegin();
    clearSpanBufferIfNeeded();
    bool external = findNextExternalFillFromAET();
    profileEnd(4);
    if (engineStopped) return;
    if (external) {
      hw(hState) = stateWaitingForFill;
      stopWith(stopFillEntry);
      return;
    }
    hw(hSpanEndAA) = 0;
    // Fills still open at the right border must not carry over into the next line.
    hw(hBufferEnd) = hw(hBufferSize);
    state = stateSpanComplete;
    hw(hState) = state;
  }
  if (state == stateSpanComplete) {
    profileBegin();
    bool finished = displaySpanBuffer();
    profileEnd(6);
    if (engineStopped) return;
    if (finished) {
      hw(hState) = stateFinished;
      return;
    }
    hw(hCurrentY) += 1;
    hw(hAetStart) = 0;
    state = stateUpdatingAET;
    hw(hState) = state;
  }
  if (state == stateUpdatingAET) {
    profileBegin();
    bool external = findNextExternalUpdateFromAET();
    profileEnd(7);
    if (engineStopped) return;
    if (external) {
      hw(hState) = stateWaitingForChange;
      stopWith(stopAETEntry);
      return;
    }
    hw(hState) = stateScanningGET;
  }
}

// The first step runs without testing engineStopped; after it the loop goes on until the engine
// stops or the state is finished.
void proceedRenderingImage() {
  proceedRenderingScanline();
  while (!engineStopped && hw(hState) != stateFinished) proceedRenderingScanline();
}

}  // namespace k2d
