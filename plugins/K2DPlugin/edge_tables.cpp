// K2D edge tables and stepping: building and sorting the global edge table,
// the first step and the per-line step of lines and beziers (thin and wide),
// and keeping the active edge table sorted by x.
#include <algorithm>

#include "plugins/K2DPlugin/k2d_internal.h"

namespace k2d {

// Sums wrap in 32 bits: the image may have written any of these words.
inline int32_t wrapAdd(int32_t a, int64_t b) {
  // The sum is formed on unsigned words, where overflow wraps by definition; on signed words it
  // would be undefined. A negative b keeps its low 32 bits, so adding -1 still takes one away.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(static_cast<uint64_t>(b)));
}

// Moves a line down one row. lXInc holds the whole pixels per row and lError gathers the
// remainder; when it rises above 0, x takes one more pixel in the direction lXDir and lErrDown is
// paid back. For dx 5 over dy 3 the fields are increment 1, up 2, down 3 and error 0; x then goes
// 2, 4, 5 while the error goes -1, -2, 0.
void stepLine(int32_t* e) {
  e[eX] = wrapAdd(e[eX], e[lXInc]);
  e[lError] = wrapAdd(e[lError], e[lErrUp]);
  if (e[lError] > 0) {
    e[eX] = wrapAdd(e[eX], e[lXDir]);
    e[lError] = wrapAdd(e[lError], -static_cast<int64_t>(e[lErrDown]));
  }
}

// k line steps at once: an edge that starts far above the clip (a point far
// outside) is brought to its first visible line without a step per line.
// With 0 <= errorAdjUp < errorAdjDown the error stays in (-down, 0] and at
// most one carry falls in each step, so after k steps the carries number
// ceil((error + k up) / down).
void stepLineTimes(int32_t* e, int64_t k) {
  int64_t up = e[lErrUp], down = e[lErrDown], error = e[lError];
  if (k <= 0) return;
  // The closed form below rests on these conditions, so a state outside them is stepped row by
  // row, as is a short run.
  if (k < 64 || up < 0 || down <= 0 || up >= down || error > 0 || error <= -down) {
    for (int64_t i = 0; i < k; i++) stepLine(e);
    return;
  }
  uint64_t product = static_cast<uint64_t>(k) * static_cast<uint64_t>(up);
  uint64_t owed = static_cast<uint64_t>(-error);
  uint64_t carries = 0;
  int64_t rest = error;
  if (product > owed) {
    // t is what the k steps add beyond the debt held in the error. With up 2, down 3, error 0 and
    // k 64, t is 128, carries is 130 / 3 = 43 and rest is -(129 - 128) = -1, the same as 64 calls
    // of stepLine leave.
    uint64_t t = product - owed;
    carries = (t + static_cast<uint64_t>(down) - 1) / static_cast<uint64_t>(down);
    rest = -static_cast<int64_t>(carries * static_cast<uint64_t>(down) - t);
  } else {
    rest = error + static_cast<int64_t>(product);
  }
  int64_t x = e[eX] + k * static_cast<int64_t>(e[lXInc]) + static_cast<int64_t>(carries) * e[lXDir];
  e[eX] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
  e[lError] = static_cast<int32_t>(rest);
}

namespace {

// The flag shares the type word with the edge kind, so it is set and cleared by mask and the other
// bits stay as they are.
inline void setFillsEnabled(int32_t* e, bool enabled) {
  if (enabled) {
    e[oType] &= ~FillsDisabled;
  } else {
    e[oType] |= FillsDisabled;
  }
}

void stepToFirstLine(int32_t* e, int32_t y) {
  // A thin line that has ended gets zero rows, and insertEdgeIntoAET then leaves it out. A wide
  // line must pass this test even when horizontal: its width still gives it rows, and
  // stepToFirstWideLine needs the step fields set below.
  if (!isWideKind(e[oType]) && e[eEndY] <= y) {
    e[eLines] = 0;
    return;
  }
  int64_t dx = static_cast<int64_t>(e[eEndX]) - e[eX], dy = static_cast<int64_t>(e[eEndY]) - e[eY];
  int64_t width, error, errorUp, increment;
  int32_t dir;
  // The two starting errors make both slopes round x up to the next whole pixel. From x 5 with dx
  // -5 and dy 3 the error starts at -2 and x goes 4, 2, 0, where the exact values are 3.33, 1.67
  // and 0.
  if (dx >= 0) {
    dir = 1, width = dx, error = 0;
  } else {
    dir = -1, width = -dx, error = 1 - dy;
  }
  // A horizontal line must not reach the divisions by dy. Its increment is the whole dx, which
  // stepToFirstWideLine then adds to the band.
  if (dy == 0) {
    error = 0, increment = dx, errorUp = 0;
  } else if (width < dy) {
    increment = 0, errorUp = width;
  } else {
    increment = (width / dy) * dir, errorUp = width % dy;
  }
  int32_t endY = e[eEndY];
  e[lXDir] = dir;
  e[eLines] = static_cast<int32_t>(dy);
  e[lXInc] = static_cast<int32_t>(increment);
  e[lError] = static_cast<int32_t>(error);
  e[lErrUp] = static_cast<int32_t>(errorUp);
  e[lErrDown] = static_cast<int32_t>(dy);
  if (y > e[eY]) {
    stepLineTimes(e, static_cast<int64_t>(y) - e[eY]);
    e[eLines] = endY - y;
  }
}

// Moves a wide line down one row, with eX as the left side of the band and wBandWidth as its
// width. wEntry counts rows from 0 and wExit from -n - h, for n rows of the line itself. With n 10
// and width 4 (h 2), the fills come on at step 2, the band starts to close at step 10, the fills
// go off at step 12, and the edge lasts 14 rows.
void stepWideLine(int32_t* e) {
  int32_t w = e[wLineWidth], h = w / 2;
  e[wEntry] += 1;
  e[wExit] += 1;
  if (e[wEntry] >= h) setFillsEnabled(e, true);
  // This test comes second so that the end of the line wins when both conditions hold.
  if (e[wExit] >= 0) setFillsEnabled(e, false);
  int32_t x0 = e[eX];
  stepLine(e);
  int32_t d = e[eX] - x0;
  if (e[wEntry] <= w || e[wExit] + h >= 0) {
    // While the start cap opens, one side of the band stands still and the other follows the line:
    // going left, eX moves and the width grows by the same amount; going right, eX is put back and
    // just the width grows.
    if (e[wEntry] < w) {
      if (e[lXDir] < 0) {
        e[wBandWidth] -= d;
      } else {
        e[wBandWidth] += d;
        e[eX] = x0;
      }
    }
    // On the row where the line itself ends, the lXInc added to the band by stepToFirstWideLine is
    // taken off again. The rows after it close the band from the side the line came from.
    if (e[wExit] + h == 0) {
      if (e[lXDir] <= 0) {
        e[wBandWidth] += e[lXInc];
        e[eX] = x0;
      } else {
        e[wBandWidth] -= e[lXInc];
      }
    } else if (e[wExit] + h > 0) {
      if (e[lXDir] < 0) {
        e[wBandWidth] += d;
        e[eX] = x0;
      } else {
        e[wBandWidth] -= d;
      }
    }
  }
}

void stepToFirstWideLine(int32_t* e, int32_t y) {
  int32_t w = e[wLineWidth], h = w / 2;
  // Passing the line's own first y sets the step fields without skipping rows. The skip has to
  // happen below, through stepWideLine, because the band and the two counters change row by row.
  stepToFirstLine(e, e[eY]);
  int32_t n = e[eLines];
  e[eX] -= h;
  e[eLines] = n + w;
  // The first band also covers the pixels the line travels within its row. For width 4, start x 10
  // and increment -3, eX goes 8, then 5, and the band is 7; with increment 3, eX stays 8 and the
  // band is again 7.
  if (e[lXDir] > 0) {
    e[wBandWidth] = w + e[lXInc];
  } else {
    e[wBandWidth] = w - e[lXInc];
    e[eX] += e[lXInc];
  }
  e[wEntry] = 0;
  e[wExit] = -n - h;
  setFillsEnabled(e, e[wExit] < 0 && h <= 0);
  if (y > e[eY]) {
    int32_t steps = y - e[eY];
    for (int32_t i = 0; i < steps; i++) stepWideLine(e);
    e[eLines] -= steps;
  }
}

// fw points at fwX of one curve (six words: x, y, dx, dy, ddx, ddy).
void stepBezierTo(int32_t* fw, int32_t y) {
  // Positions carry 8 fraction bits and the differences 24, so a difference is rounded with 0x8000
  // and shifted by 16 before it is added. A point already at or below y does not move.
  int64_t target = static_cast<int64_t>(y) * 256;
  // The step count is bounded: each step moves y by the rounded difference,
  // and a difference that rounds to nothing for ever would never arrive.
  for (int guard = 0; fw[1] < target && fw[3] >= 0 && guard < (1 << 20); guard++) {
    fw[0] += static_cast<int32_t>((static_cast<int64_t>(fw[2]) + 0x8000) >> 16);
    fw[2] += fw[4];
    fw[1] += static_cast<int32_t>((static_cast<int64_t>(fw[3]) + 0x8000) >> 16);
    fw[3] += fw[5];
  }
}

void stepToFirstBezier(int32_t* e, int32_t y) {
  if (!isWideKind(e[oType]) && e[eEndY] <= y) {
    e[eLines] = 0;
    return;
  }
  // On entry bFwDx to bFwDDy hold the via and end points as loadWideBezier stored them. They must
  // be read here, since the same words receive the differences below.
  int32_t x0 = e[eX], y0 = e[eY], x1 = e[bFwDx], y1 = e[bFwDy], x2 = e[bFwDDx], y2 = e[bFwDDy];
  uint32_t dy = static_cast<uint32_t>(y2) - static_cast<uint32_t>(y0);
  // The curve is cut into twoDy steps, about two per row. The step 1 / twoDy has 24 fraction bits,
  // and its square is built from 16-bit halves to stay within 32 bits. For dy 4 the scale is
  // 0x200000 (1/8) and scaleSq 0x40000 (1/64). A height of 0 takes the fixed half step, which
  // avoids dividing by 0.
  uint32_t twoDy = 2 * dy;
  uint32_t scale, scaleSq;
  if (static_cast<int32_t>(twoDy) <= 1) {
    scale = 0x800000, scaleSq = 0x400000;
  } else {
    scale = 0x1000000u / twoDy;
    uint32_t lo = scale & 0xFFFF, hi = scale >> 16;
    scaleSq = (((lo * lo) >> 16) + 2 * lo * hi + ((hi * hi) << 16)) >> 8;
  }
  // With P(t) = P0 + b t + a t * t and step s, the first difference is b s + a s * s and the
  // second is 2 a s * s.
  uint32_t ax = static_cast<uint32_t>(x0) - 2 * static_cast<uint32_t>(x1) + static_cast<uint32_t>(x2);
  uint32_t bx = 2 * (static_cast<uint32_t>(x1) - static_cast<uint32_t>(x0));
  uint32_t ay = static_cast<uint32_t>(y0) - 2 * static_cast<uint32_t>(y1) + static_cast<uint32_t>(y2);
  uint32_t by = 2 * (static_cast<uint32_t>(y1) - static_cast<uint32_t>(y0));
  e[bFwDx] = static_cast<int32_t>(bx * scale + ax * scaleSq);
  e[bFwDy] = static_cast<int32_t>(by * scale + ay * scaleSq);
  e[bFwDDx] = static_cast<int32_t>(2 * ax * scaleSq);
  e[bFwDDy] = static_cast<int32_t>(2 * ay * scaleSq);
  e[bFwX] = static_cast<int32_t>(static_cast<uint32_t>(x0) * 256);
  e[bFwY] = static_cast<int32_t>(static_cast<uint32_t>(y0) * 256);
  e[eLines] = static_cast<int32_t>(dy);
  if (y != y0) {
    stepBezierTo(e + bFwX, y);
    e[eX] = e[bFwX] >> 8;
    e[eLines] = y2 - y;
  }
}

void wideBezierBand(int32_t* e) {
  int32_t u = e[bFwX] / 256, l = e[wFw2] / 256;
  int64_t band = std::llabs(static_cast<int64_t>(u) - l);
  e[eX] = u < l ? u : l;
  e[wBandWidth] = static_cast<int32_t>(std::max<int64_t>(e[wLineWidth], band > INT32_MAX ? INT32_MAX : band));
}

void stepWideBezierTo(int32_t* e, int32_t y) {
  int32_t h = e[wLineWidth] / 2;
  e[wEntry] += 1;
  e[wExit] += 1;
  if (e[wEntry] >= h) setFillsEnabled(e, true);
  if (e[wExit] >= 0) setFillsEnabled(e, false);
  if (e[wExit] + h < 0) {
    stepBezierTo(e + bFwX, y);
  } else {
    e[bFwX] = static_cast<int32_t>(static_cast<uint32_t>(e[wEndCapX]) * 256);
  }
  stepBezierTo(e + wFw2, y);
  wideBezierBand(e);
}

void stepToFirstWideBezier(int32_t* e, int32_t y) {
  // x2 is taken before stepToFirstBezier overwrites its word with a difference.
  int32_t w = e[wLineWidth], h = w / 2, x2 = e[bFwDDx], startY = e[eY];
  stepToFirstBezier(e, startY);
  for (int i = 0; i < 6; i++) e[wFw2 + i] = e[bFwX + i];
  bool increasing = e[bFwDx] != 0 ? e[bFwDx] >= 0 : e[bFwDDx] >= 0;
  auto add256 = [](int32_t& word, int64_t v) { word = static_cast<int32_t>(static_cast<uint32_t>(word) + static_cast<uint32_t>(v * 256)); };
  if (increasing) {
    add256(e[bFwX], h);
    add256(e[wFw2], static_cast<int64_t>(h) - w);
    e[wEndCapX] = x2 - h + w;
  } else {
    add256(e[bFwX], -static_cast<int64_t>(h));
    add256(e[wFw2], static_cast<int64_t>(w) - h);
    e[wEndCapX] = x2 - h;
  }
  // The second curve starts w rows lower, so stepBezierTo leaves it at its start for the first w
  // rows while the first curve moves on. In the last w rows the roles change: the first is parked
  // at wEndCapX and the second catches up.
  add256(e[wFw2 + 1], w);
  int32_t n = e[eLines];
  if (n == 0) e[bFwX] = static_cast<int32_t>(static_cast<uint32_t>(e[wEndCapX]) * 256);
  e[eLines] = n + w;
  e[wEntry] = 0;
  e[wExit] = -n - h;
  setFillsEnabled(e, e[wExit] < 0 && h <= 0);
  wideBezierBand(e);
  if (y > startY) {
    for (int32_t yy = startY; yy < y; yy++) stepWideBezierTo(e, yy);
    e[eLines] -= y - startY;
  }
}

void stepToFirstEdge(int32_t* e, int32_t y) {
  switch (e[oType] & 0xFF) {
    case kLineEdge: stepToFirstLine(e, y); break;
    case kWideLineEdge: stepToFirstWideLine(e, y); break;
    case kBezierEdge: stepToFirstBezier(e, y); break;
    case kWideBezierEdge: stepToFirstWideBezier(e, y); break;
    default: break;
  }
}

void stepEdge(int32_t* e, int32_t y) {
  switch (e[oType] & 0xFF) {
    case kLineEdge: stepLine(e); break;
    case kWideLineEdge: stepWideLine(e); break;
    case kBezierEdge:
      stepBezierTo(e + bFwX, y);
      e[eX] = e[bFwX] >> 8;
      break;
    case kWideBezierEdge: stepWideBezierTo(e, y); break;
    default: break;
  }
}

// findNextExternalEntryFromGET stops at the first edge below the current row, so y has to be the
// leading key.
bool getBefore(int32_t a, int32_t b) {
  const int32_t* ea = objectAt(a);
  const int32_t* eb = objectAt(b);
  return ea[eY] != eb[eY] ? ea[eY] < eb[eY] : ea[eX] < eb[eX];
}

// The edge in an AET slot, checked; null marks the buffer corrupt.
int32_t* aetEdge(int32_t slot) {
  int32_t index = aetBuffer[slot];
  return validEdge(index) ? objectAt(index) : nullptr;
}

}  // namespace

void initializeGETProcessing() {
  normaliseAntialiasing();
  int32_t shift = hw(hAAShift);
  if (hw(hClipMinX) < 0) hw(hClipMinX) = 0;
  if (hw(hClipMaxX) > hw(hSpanSize)) hw(hClipMaxX) = hw(hSpanSize);
  auto scaled = [shift](int32_t v) { return clampToInt(static_cast<double>(static_cast<int64_t>(v) << shift)); };
  hw(hFillMinX) = scaled(hw(hClipMinX));
  hw(hFillMaxX) = scaled(hw(hClipMaxX));
  hw(hFillMinY) = scaled(hw(hClipMinY));
  hw(hFillMaxY) = scaled(hw(hClipMaxY));
  hw(hGetUsed) = 0;
  hw(hAetUsed) = 0;
  // Both tables live in the free words after the objects, the AET directly behind the GET. Each
  // edge added to the GET therefore moves aetBuffer up by one word, which works because the AET is
  // still empty here.
  getBuffer = objBuffer + objUsed;
  aetBuffer = getBuffer;
  int32_t maxY = hw(hFillMaxY), minY = hw(hFillMinY), maxX = hw(hFillMaxX);
  for (int32_t index = 0; index < objUsed;) {
    if (!objectFits(index, 4)) return;
    int32_t* o = objectAt(index);
    int32_t length = o[oLength];
    if (!objectFits(index, length)) return;
    int32_t kind = o[oType];
    if (isEdgeKind(kind) && edgeLengthOf(kind) != 0 && length >= edgeLengthOf(kind) && o[eY] < maxY) {
      bool enters = true;
      if (!isExternalEdgeKind(kind)) {
        // Width pushes an edge further down and to the left, so both tests allow for it. An edge
        // left of the clip is kept, because the area to its right still takes its fill from it.
        int64_t w = isWideKind(kind) ? o[wLineWidth] : 0;
        enters = o[eEndY] + w >= minY && (o[eX] - w < maxX || o[eEndX] - w < maxX);
      }
      if (enters) {
        if (!freeWordsBeyondUsed(1)) {
          stopWith(stopNoMoreSpace);
        } else {
          getBuffer[hw(hGetUsed)] = index;
          hw(hGetUsed) += 1;
          aetBuffer = getBuffer + hw(hGetUsed);
        }
      }
    }
    index += length;
  }
  if (engineStopped) return;
  if (hw(hGetUsed) == 0) {
    hw(hCurrentY) = maxY;
    return;
  }
  std::sort(getBuffer, getBuffer + hw(hGetUsed), getBefore);
  int32_t firstY = objectAt(getBuffer[0])[eY];
  hw(hCurrentY) = firstY > minY ? firstY : minY;
  for (int32_t i = 0; i < hw(hSpanSize); i++) spanBuffer[i] = 0;
  // Start at the far end and end at 0 stand for an empty range, which fillSpanFromTo widens by
  // minimum and maximum.
  hw(hSpanStart) = hw(hSpanSize);
  hw(hSpanEnd) = 0;
}

bool findNextExternalEntryFromGET() {
  int32_t y = hw(hCurrentY);
  if (hw(hGetStart) < 0 || hw(hGetStart) > hw(hGetUsed)) return markCorrupt(), false;
  while (hw(hGetStart) < hw(hGetUsed)) {
    int32_t index = getBuffer[hw(hGetStart)];
    if (!validEdge(index)) return false;
    int32_t* e = objectAt(index);
    if (e[eY] > y) break;
    // The external edge stays at hGetStart and outside the AET; moving past it is left to the
    // caller. A false answer means that no more edges start by this row, or that an error ended
    // the search.
    if (isExternalEdgeKind(e[oType])) return true;
    if (!freeWordsBeyondUsed(1)) {
      stopWith(stopNoMoreSpace);
      return false;
    }
    stepToFirstEdge(e, y);
    insertEdgeIntoAET(index);
    if (engineStopped) return false;
    hw(hGetStart) += 1;
  }
  return false;
}

void insertEdgeIntoAET(int32_t edge) {
  int32_t* e = objectAt(edge);
  // The table must not hold an edge without rows: findNextExternalUpdateFromAET removes an edge
  // when its count is exactly 1, and a count of 0 would slip past that test.
  if (e[eLines] <= 0) return;
  if (!freeWordsBeyondUsed(1)) {
    stopWith(stopNoMoreSpace);
    return;
  }
  int32_t used = hw(hAetUsed), at = 0;
  for (; at < used; at++) {
    int32_t* other = aetEdge(at);
    if (other == nullptr) return;
    if (other[eX] > e[eX] || (other[eX] == e[eX] && other[eY] >= e[eY])) break;
  }
  for (int32_t i = used; i > at; i--) aetBuffer[i] = aetBuffer[i - 1];
  aetBuffer[at] = edge;
  hw(hAetUsed) = used + 1;
}

// Moves the edge at hAetStart left to its place by x. The entries before it are already stepped
// and in order, so one insertion pass is enough; equal x stops the move.
void resortFirstAETEntry() {
  int32_t at = hw(hAetStart);
  if (at < 0 || at >= hw(hAetUsed)) return markCorrupt();
  int32_t* e = aetEdge(at);
  if (e == nullptr) return;
  int32_t edge = aetBuffer[at];
  while (at > 0) {
    int32_t* before = aetEdge(at - 1);
    if (before == nullptr) return;
    if (!(e[eX] < before[eX])) break;
    aetBuffer[at] = aetBuffer[at - 1];
    at--;
  }
  aetBuffer[at] = edge;
}

void removeFirstAETEntry() {
  int32_t at = hw(hAetStart), used = hw(hAetUsed);
  if (at < 0 || at >= used) return markCorrupt();
  for (int32_t i = at; i < used - 1; i++) aetBuffer[i] = aetBuffer[i + 1];
  hw(hAetUsed) = used - 1;
}

bool findNextExternalUpdateFromAET() {
  if (hw(hAetStart) < 0) return markCorrupt(), false;
  while (hw(hAetStart) < hw(hAetUsed)) {
    int32_t* e = aetEdge(hw(hAetStart));
    if (e == nullptr) return false;
    // The row just finished was this edge's last. Removal slides the next entry into the same
    // slot, so hAetStart must not advance.
    if (e[eLines] == 1) {
      removeFirstAETEntry();
      continue;
    }
    e[eLines] -= 1;
    if (isExternalEdgeKind(e[oType])) return true;
    stepEdge(e, hw(hCurrentY));
    resortFirstAETEntry();
    if (bufferCorrupt) return false;
    hw(hAetStart) += 1;
  }
  return false;
}

}  // namespace k2d
