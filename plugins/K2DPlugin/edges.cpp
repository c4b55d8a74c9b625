// K2D edge construction: lines and quadratic beziers (thin or wide) made
// from transformed points, bezier subdivision on the bezier stack, and the
// shapes built from them: rectangles, ovals and segment lists.
#include <cmath>
#include <cstdlib>

#include "plugins/K2DPlugin/k2d_internal.h"

namespace k2d {

namespace {

// A bezier stack entry by its distance from the buffer's end.
inline int32_t* stackEntry(int32_t i) { return workBuffer + hw(hBufferSize) - i; }

// Pushes a 6-word entry; answers its index, 0 when the buffer is full.
int32_t pushBezier(const int32_t* p) {
  // Zero can stand for failure because an index is taken after the push: on an empty stack the
  // first entry gets 6 and the next 12.
  if (!pushStack(6)) return 0;
  int32_t index = hw(hBufferSize) - hw(hBufferEnd);
  int32_t* e = stackEntry(index);
  for (int i = 0; i < 6; i++) e[i] = p[i];
  return index;
}

// Splits the curve at t by repeated interpolation; the entry keeps the first part and the second
// is pushed. For (0,0) (10,10) (20,0) at t 0.5 the parts are (0,0) (5,5) (10,5) and (10,5) (15,5)
// (20,0).
int32_t splitAt(int32_t index, double t) {
  int32_t* e = stackEntry(index);
  auto part = [t](int32_t a, int32_t b) { return a + clampToInt(std::trunc(t * (static_cast<double>(b) - a))); };
  int32_t x0 = e[0], y0 = e[1], x1 = e[2], y1 = e[3], x2 = e[4], y2 = e[5];
  int32_t x01 = part(x0, x1), x12 = part(x1, x2), xm = part(x01, x12);
  int32_t y01 = part(y0, y1), y12 = part(y1, y2), ym = part(y01, y12);
  auto clampBetween = [](int32_t v, int32_t a, int32_t b) {
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    return v < lo ? lo : v > hi ? hi : v;
  };
  // Truncation can put a via point slightly outside its end points in y, and the part would turn
  // again. Clamping keeps both parts monotonic in y.
  int32_t leftVia = clampBetween(y01, y0, ym), rightVia = clampBetween(y12, ym, y2);
  const int32_t second[6] = {xm, ym, x12, rightVia, x2, y2};
  // The second part is pushed before the entry is changed, so a full stack leaves the curve whole.
  int32_t created = pushBezier(second);
  if (created == 0) return 0;
  e = stackEntry(index);
  e[2] = x01, e[3] = leftVia, e[4] = xm, e[5] = ym;
  return created;
}

int32_t splitAtHalf(int32_t index) {
  int32_t* e = stackEntry(index);
  // The difference is taken in 64 bits, since two distant 32-bit coordinates can differ by more
  // than 32 bits hold.
  auto half = [](int32_t a, int32_t b) { return static_cast<int32_t>(a + (static_cast<int64_t>(b) - a) / 2); };
  int32_t x0 = e[0], y0 = e[1], x1 = e[2], y1 = e[3], x2 = e[4], y2 = e[5];
  int32_t x01 = half(x0, x1), x12 = half(x1, x2), xm = half(x12, x01);
  int32_t y01 = half(y0, y1), y12 = half(y1, y2), ym = half(y12, y01);
  const int32_t second[6] = {xm, ym, x12, y12, x2, y2};
  int32_t created = pushBezier(second);
  if (created == 0) return 0;
  e = stackEntry(index);
  e[2] = x01, e[3] = y01, e[4] = xm, e[5] = ym;
  return created;
}

// Splits the entry where its coordinate c (0 for x, 1 for y) turns; answers
// the new part, the entry itself when it is monotonic, 0 when full.
int32_t makeMonotonic(int32_t index, int c) {
  int32_t* e = stackEntry(index);
  int64_t d1 = static_cast<int64_t>(e[2 + c]) - e[c], d2 = static_cast<int64_t>(e[4 + c]) - e[2 + c];
  // Legs of opposite sign mean that the curve turns between its ends. The turn lies where the
  // slope is 0, at |d1| / |d2 - d1|: legs of 10 and -10 give 0.5. Opposite signs also keep the
  // divisor from being 0.
  if (d1 * d2 >= 0) return index;
  hw(hBezierStats) += 1;
  return splitAt(index, static_cast<double>(std::llabs(d1)) / static_cast<double>(std::llabs(d2 - d1)));
}

// Halves the entry and its parts until each is flat and small enough;
// answers false when the stack is full.
bool subdivide(int32_t index) {
  int32_t* e = stackEntry(index);
  if (e[1] == e[5]) return true;
  int64_t dy = std::llabs(static_cast<int64_t>(e[5]) - e[1]), dx = std::llabs(static_cast<int64_t>(e[4]) - e[0]);
  // Two kinds of curve are halved: those 256 or more rows high, and those much wider than high.
  // With dy 2 and dx 100, 64 < 100 and the curve is split. The recursion on the shallow ones ends
  // at the latest when a part has no height.
  if (dy >= 256) {
    hw(hBezierStats + 1) += 1;
  } else if (32 * dy < dx) {
    hw(hBezierStats + 2) += 1;
  } else {
    return true;
  }
  int32_t second = splitAtHalf(index);
  if (second == 0) return false;
  return subdivide(index) && subdivide(second);
}

// The fields a new line or Bezier edge takes from the current shape: its
// depth, its fills and, for a wide edge, the line's fill and width.
void setEdgeFills(int32_t* e, bool wide, int32_t width, uint32_t lineFill, uint32_t leftFill, uint32_t rightFill) {
  e[eZ] = hw(hCurrentZ);
  e[eLeftFill] = static_cast<int32_t>(leftFill);
  e[eRightFill] = static_cast<int32_t>(rightFill);
  // A thin record is allocated with 16 words and has no room for these fields, so they must not be
  // written for it.
  if (wide) {
    e[wLineFill] = static_cast<int32_t>(lineFill);
    e[wBandWidth] = width;
    e[wLineWidth] = width;
  }
}

}  // namespace

// Measures how the transform stretches a length along each axis and takes the smaller result. The
// length is multiplied by 256 to keep its fraction, and the transformed origin is subtracted so
// that translation drops out. A transform that scales by 1.5 takes width 3 to 1152, and (1152 +
// 128) / 256 gives 5. A width other than 0 comes out as at least 1, so thin borders do not vanish.
int32_t transformWidth(int32_t w) {
  if (w == 0) return 0;
  int32_t o[2], a[2], b[2];
  double big = 256.0 * w;
  transformPointXY(0, 0, o);
  transformPointXY(big, 0, a);
  transformPointXY(0, big, b);
  double d1 = std::hypot(static_cast<double>(a[0]) - o[0], static_cast<double>(a[1]) - o[1]);
  double d2 = std::hypot(static_cast<double>(b[0]) - o[0], static_cast<double>(b[1]) - o[1]);
  int32_t w1 = static_cast<int32_t>((static_cast<int64_t>(clampToInt(std::trunc(d1))) + 128) / 256);
  int32_t w2 = static_cast<int32_t>((static_cast<int64_t>(clampToInt(std::trunc(d2))) + 128) / 256);
  int32_t m = w1 < w2 ? w1 : w2;
  return m < 1 ? 1 : m;
}

void loadWideLine(int32_t width, const int32_t* from, const int32_t* to, uint32_t lineFill, uint32_t leftFill,
                  uint32_t rightFill) {
  bool wide = width != 0 && lineFill != 0;
  int32_t h = wide ? width / 2 : 0;
  int32_t n = wide ? 21 : 16;
  int32_t edge;
  if (!allocateObject(n, &edge)) return;
  int32_t* e = objectAt(edge);
  const int32_t* p0 = from;
  const int32_t* p1 = to;
  e[lYDir] = 1;
  // The edge tables step downwards, so the upper point becomes the start; lYDir keeps the
  // direction the caller gave.
  if (to[1] < from[1]) p0 = to, p1 = from, e[lYDir] = -1;
  e[oType] = wide ? kWideLineEdge : kLineEdge;
  e[eX] = p0[0];
  // Raising both ends by half the width centres the band on the line, since stepToFirstWideLine
  // adds the full width to the row count.
  e[eY] = p0[1] - h;
  e[eEndX] = p1[0];
  e[eEndY] = p1[1] - h;
  setEdgeFills(e, wide, width, lineFill, leftFill, rightFill);
}

// Pushes the curve, cuts it into steppable pieces and answers how many entries the stack then
// holds, 0 on failure. The stack must be empty on entry, because the count takes in whatever is on
// it.
int32_t loadAndSubdivideBezier(const int32_t* start, const int32_t* via, const int32_t* end, bool isWide) {
  const int32_t p[6] = {start[0], start[1], via[0], via[1], end[0], end[1]};
  int32_t first = pushBezier(p);
  if (first == 0) return 0;
  // stepBezierTo moves only downwards, so a piece must not turn in y. A wide curve must not turn
  // in x either, because stepToFirstWideBezier chooses one side of the curve for its whole length.
  int32_t second = makeMonotonic(first, 1);
  if (second == 0) return 0;
  if (isWide) {
    if (makeMonotonic(first, 0) == 0) return 0;
    if (second != first && makeMonotonic(second, 0) == 0) return 0;
  }
  // The limit is fixed before the loop because subdivide pushes more entries above it, and its own
  // recursion has already dealt with those.
  int32_t highest = hw(hBufferSize) - hw(hBufferEnd);
  for (int32_t i = first; i <= highest; i += 6) {
    if (!subdivide(i)) return 0;
  }
  return (hw(hBufferSize) - hw(hBufferEnd)) / 6;
}

void loadWideBezier(int32_t width, uint32_t lineFill, uint32_t leftFill, uint32_t rightFill, int32_t n) {
  bool wide = width != 0 && lineFill != 0;
  int32_t h = wide ? width / 2 : 0;
  for (int32_t i = 6 * n; i >= 6; i -= 6) {
    int32_t edge;
    if (!allocateObject(wide ? 28 : 16, &edge)) break;
    const int32_t* s = stackEntry(i);
    int32_t* e = objectAt(edge);
    bool firstStarts = s[1] <= s[5];
    const int32_t* a = firstStarts ? s : s + 4;
    const int32_t* b = firstStarts ? s + 4 : s;
    e[oType] = wide ? kWideBezierEdge : kBezierEdge;
    e[eX] = a[0];
    e[eY] = a[1] - h;
    // These four words carry the via and end points for now; stepToFirstBezier reads them and
    // replaces them with differences. The upper end is the start, and the via point is the same in
    // either direction.
    e[bFwDx] = s[2];
    e[bFwDy] = s[3] - h;
    e[bFwDDx] = b[0];
    e[bFwDDy] = b[1] - h;
    setEdgeFills(e, wide, width, lineFill, leftFill, rightFill);
  }
  // The entries are dropped even when allocation failed, so the next curve finds an empty stack.
  hw(hBufferEnd) = hw(hBufferSize);
}

void loadRect(const int32_t* origin, const int32_t* corner, uint32_t fill, int32_t borderWidth, uint32_t border) {
  int32_t p[4][2];
  const int32_t raw[4][2] = {{origin[0], origin[1]}, {corner[0], origin[1]}, {corner[0], corner[1]},
                             {origin[0], corner[1]}};
  // Each corner is transformed once and shared by two sides, so the sides meet exactly and the
  // outline stays closed.
  for (int i = 0; i < 4; i++) transformPointXY(raw[i][0], raw[i][1], p[i]);
  int32_t width = border == 0 || borderWidth <= 0 ? 0 : transformWidth(borderWidth);
  for (int i = 0; i < 4 && !engineStopped; i++) loadWideLine(width, p[i], p[(i + 1) % 4], border, 0, fill);
}

void loadOval(const int32_t* origin, const int32_t* corner, uint32_t fill, int32_t borderWidth, uint32_t border) {
  static double cosTable[33], sinTable[33];
  static bool tables = false;
  if (!tables) {
    for (int j = 0; j <= 32; j++) {
      double angle = j * 11.25 * M_PI / 180.0;
      // Exact at the quarter turns: the last segment must end where the
      // first starts (sin 360 degrees computes as -2.4e-16, which would
      // truncate a pixel short and leave the outline open).
      cosTable[j] = std::round(std::cos(angle) * 1e12) / 1e12;
      sinTable[j] = std::round(std::sin(angle) * 1e12) / 1e12;
    }
    tables = true;
  }
  int32_t width = border == 0 || borderWidth <= 0 ? 0 : transformWidth(borderWidth);
  bool wide = border != 0 && width != 0;
  int64_t cx = (static_cast<int64_t>(corner[0]) + origin[0]) / 2, rx = (static_cast<int64_t>(corner[0]) - origin[0]) / 2;
  int64_t cy = (static_cast<int64_t>(corner[1]) + origin[1]) / 2, ry = (static_cast<int64_t>(corner[1]) - origin[1]) / 2;
  // Sixteen curves of 22.5 degrees make the outline. Curve k uses table entries 2k, 2k + 1 and 2k
  // + 2 as its start, middle and end, so neighbours share a point and the last curve ends at entry
  // 32.
  for (int k = 0; k < 16 && !engineStopped; k++) {
    int32_t pts[3][2];
    for (int j = 0; j < 3; j++) {
      pts[j][0] = clampToInt(std::trunc(cx + rx * cosTable[2 * k + j]));
      pts[j][1] = clampToInt(std::trunc(cy + ry * sinTable[2 * k + j]));
    }
    // Chooses the via point that makes the curve pass through the middle point at t 1/2. For 100,
    // 90 and 70 it is 180 - 85 = 95, and (100 + 2 * 95 + 70) / 4 is 90 again.
    int32_t via[2];
    for (int c = 0; c < 2; c++)
      via[c] = clampToInt(2.0 * pts[1][c] - static_cast<double>((static_cast<int64_t>(pts[0][c]) + pts[2][c]) / 2));
    int32_t s[2] = {pts[0][0], pts[0][1]}, v[2] = {via[0], via[1]}, e[2] = {pts[2][0], pts[2][1]};
    transformPoint(s);
    transformPoint(v);
    transformPoint(e);
    int32_t n = loadAndSubdivideBezier(s, v, e, wide);
    if (engineStopped) break;
    loadWideBezier(width, border, 0, fill, n);
  }
  hw(hBufferEnd) = hw(hBufferSize);
}

void loadSegment(const int32_t* p0, const int32_t* p1, const int32_t* p2, int32_t width, uint32_t lineFill,
                 uint32_t leftFill, uint32_t rightFill, bool lineWhenDegenerate) {
  bool wide = width != 0 && lineFill != 0;
  // A via point lying on one of the ends describes a straight segment. The caller's flag decides
  // whether it becomes a line or is left out.
  bool degenerate = (p0[0] == p1[0] && p0[1] == p1[1]) || (p1[0] == p2[0] && p1[1] == p2[1]);
  if (degenerate) {
    if (lineWhenDegenerate) loadWideLine(width, p0, p2, lineFill, leftFill, rightFill);
    return;
  }
  int32_t n = loadAndSubdivideBezier(p0, p1, p2, wide);
  if (engineStopped) {
    // Pieces pushed before the stop are dropped here, since loadWideBezier, which otherwise
    // empties the stack, is not reached.
    hw(hBufferEnd) = hw(hBufferSize);
    return;
  }
  loadWideBezier(width, lineFill, leftFill, rightFill, n);
}

}  // namespace k2d
