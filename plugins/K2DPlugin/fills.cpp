// K2D fills: the colour transform, gradient and bitmap fill records, the
// forms the bitmap fills read, and writing one span of a fill into the span
// buffer at each anti-aliasing level.
#include <cmath>

#include "plugins/K2DPlugin/k2d_internal.h"

namespace k2d {

namespace {

// The fraction is cut off before clamping: 254.9 gives 254, -3 gives 0 and 300 gives 255.
inline uint32_t clampByte(double v) {
  int32_t i = clampToInt(std::trunc(v));
  return static_cast<uint32_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// The eight words hold floats as bit patterns: a scale and an offset each for red, green, blue and
// alpha, in that order.
inline float colorTransformAt(int i) { return wordAsFloat(hw(hColorTransform + i)); }

// Three-part writing of a span at levels 2 and 4 (leading sub-samples, whole
// pixels, trailing sub-samples); at level 1 a store per pixel. colourAt
// answers the colour of sub-sample x and may step its own coordinates; it is
// called once per sample in order (the whole-pixel part calls it once per
// pixel with the pixel's first sub-sample, and then skip for the rest).
template <typename ColourAt, typename Skip>
void writeSpan(int32_t x0, int32_t x1, ColourAt colourAt, Skip skip) {
  int32_t level = hw(hAALevel), shift = hw(hAAShift);
  if (level == 1) {
    for (int32_t x = x0; x < x1; x++) spanBuffer[x] = colourAt(x);
    return;
  }
  // With anti-aliasing, samples are added into the pixel, so the buffer must have been cleared for
  // the row. The masks remove the low bits of each channel first, as the shift would otherwise
  // carry them into the channel below.
  uint32_t mask = static_cast<uint32_t>(hw(hAAColorMask));
  int32_t colorShift = hw(hAAColorShift);
  int32_t x = x0;
  // At level 4 a span from 5 to 14 has firstWhole 8 and lastWhole 12: samples 5 to 7 lead, pixel 8
  // to 11 is written whole, and 12 and 13 trail. A span inside one pixel ends at x1 already in the
  // lead. One that ends on a pixel boundary still writes its last pixel sample by sample.
  int32_t firstWhole = (x0 + level - 1) & ~(level - 1);
  int32_t lead = x1 < firstWhole ? x1 : firstWhole;
  for (; x < lead; x++) spanBuffer[x >> shift] += (colourAt(x) & mask) >> colorShift;
  int32_t lastWhole = (x1 - 1) & ~(level - 1);
  uint32_t pixelMask = (mask >> shift) | 0xF0F0F0F0;
  for (; x < lastWhole; x += level) {
    // One whole pixel stands for all its samples on this row, so the colour is divided by the
    // level alone; the other sub-rows add the rest.
    spanBuffer[x >> shift] += (colourAt(x) & pixelMask) >> shift;
    skip(level - 1);
  }
  for (; x < x1; x++) spanBuffer[x >> shift] += (colourAt(x) & mask) >> colorShift;
}

void fillColorSpan(uint32_t c, int32_t x0, int32_t x1) {
  writeSpan(x0, x1, [c](int32_t) { return c; }, [](int32_t) {});
}

// The ramp of a gradient, checked against its record and the object area.
bool rampOf(const int32_t* fill, int32_t index, const uint32_t** ramp, int32_t* n) {
  int32_t size = fill[fRampSize];
  // Comparing size with objUsed first keeps fRamp + size from overflowing in the tests that
  // follow.
  if (size <= 0 || size > objUsed || !objectFits(index, fRamp + size) || fill[oLength] < fRamp + size) return false;
  *ramp = reinterpret_cast<const uint32_t*>(fill + fRamp);
  *n = size;
  return true;
}

void fillLinearGradient(int32_t index, int32_t x0, int32_t x1) {
  const int32_t* fill = objectAt(index);
  const uint32_t* ramp;
  int32_t n;
  if (!rampOf(fill, index, &ramp, &n)) return;
  // f is the ramp index with 16 fraction bits, in the scale prepared by loadFillOrientation; dirX
  // is its change per sample.
  int64_t dirX = fill[fDirX];
  int64_t f = (static_cast<int64_t>(x0) - fill[fOriginX]) * dirX +
              (static_cast<int64_t>(hw(hCurrentY)) - fill[fOriginY]) * fill[fDirY];
  // Lead: the colour of the first sample inside the ramp.
  int64_t probe = f;
  // Looks ahead without touching f. If no sample of the span falls inside the ramp, the side on
  // which the probe ended picks the first or last colour for the span.
  int32_t inside = x0;
  while (inside < x1 && (probe / 65536 < 0 || probe / 65536 >= n)) probe += dirX, inside++;
  uint32_t leadColour = inside < x1 ? ramp[probe / 65536] : (probe / 65536 < 0 ? ramp[0] : ramp[n - 1]);
  int phase = 0;  // 0 lead, 1 inside, 2 beyond
  uint32_t tail = 0;
  auto colourAt = [&](int32_t x) -> uint32_t {
    int64_t i = f / 65536;
    uint32_t c;
    if (phase == 0 && x < inside) {
      c = leadColour;
    } else {
      if (phase == 0) phase = 1;
      if (phase == 1 && i >= 0 && i < n) {
        c = ramp[i];
      } else {
        // The first sample past the ramp fixes the tail to the colour of the end it left by. f
        // moves in one direction along a row, so the ramp is not entered again.
        if (phase == 1) tail = ramp[i < 0 ? 0 : n - 1], phase = 2;
        c = tail;
      }
    }
    f += dirX;
    return c;
  };
  // The whole-pixel loop asks for one colour per pixel; skip advances f over the remaining
  // samples, which keeps it in step with x.
  writeSpan(x0, x1, colourAt, [&](int32_t k) { f += dirX * k; });
}

inline int32_t roundedRoot(int64_t q) {
  static const int32_t table[32] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4,
                                    4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6};
  if (q <= 31) return table[q < 0 ? 0 : q];
  // Adding 0.5 before truncation rounds to the nearest whole: 42 gives 6 and 43 gives 7.
  return clampToInt(std::trunc(std::sqrt(static_cast<double>(q)) + 0.5));
}

// Paints by distance from the origin. u and v are the sample's coordinates along the two axes,
// counted in ramp entries with 16 fraction bits, and q is the squared distance. Along a row the
// distance falls until originX and grows after it, so k is moved a little from sample to sample
// instead of taking a root for each one.
void fillRadialGradient(int32_t index, int32_t x0, int32_t x1) {
  const int32_t* fill = objectAt(index);
  const uint32_t* ramp;
  int32_t n;
  if (!rampOf(fill, index, &ramp, &n)) return;
  int64_t dy = static_cast<int64_t>(hw(hCurrentY));
  int64_t u = (static_cast<int64_t>(x0) - fill[fOriginX]) * fill[fDirX] + (dy - fill[fOriginY]) * fill[fDirY];
  int64_t v = (static_cast<int64_t>(x0) - fill[fOriginX]) * fill[fNormX] + (dy - fill[fOriginY]) * fill[fNormY];
  int64_t du = fill[fDirX], dv = fill[fNormX];
  int64_t l2 = static_cast<int64_t>(n - 1) * (n - 1);
  int32_t originX = fill[fOriginX];
  int64_t k = -1;
  bool beyond = false, leading = true, growing = false;
  // On an axis the distance is the other coordinate itself, so no rounding is needed.
  auto startIndex = [&](int64_t U, int64_t V, int64_t q) -> int64_t {
    if (U == 0) return V < 0 ? -V : V;
    if (V == 0) return U < 0 ? -U : U;
    return roundedRoot(q);
  };
  auto colourAt = [&](int32_t x) -> uint32_t {
    int64_t U = u / 65536, V = v / 65536;
    // Kept within 63 bits: coordinates far outside any ramp only need to
    // compare as large.
    if (U > 3000000000LL || U < -3000000000LL) U = U < 0 ? -3000000000LL : 3000000000LL;
    if (V > 3000000000LL || V < -3000000000LL) V = V < 0 ? -3000000000LL : 3000000000LL;
    int64_t q = U * U + V * V;
    // The coordinates advance before the early returns, so that they stay in step with x on those
    // paths too.
    u += du, v += dv;
    if (beyond) return ramp[n - 1];
    if (leading) {
      if (q >= l2) return ramp[n - 1];
      leading = false;
    }
    // k falls while q is below (k - 1) squared: from k 5, q 17 leaves it at 5 and q 15 makes it 4.
    // From originX on it is computed afresh and rises instead, and once q reaches l2 there, the
    // rest of the span takes the last colour.
    if (x < originX) {
      if (k < 0) k = startIndex(U, V, q);
      while (k > 0 && q < (k - 1) * (k - 1)) k--;
    } else {
      if (!growing) {
        growing = true;
        k = startIndex(U, V, q);
        if (q >= l2) {
          beyond = true;
          return ramp[n - 1];
        }
      }
      if (q > (k + 1) * (k + 1)) {
        while (q > (k + 1) * (k + 1)) k++;
        if (q >= l2) {
          beyond = true;
          return ramp[n - 1];
        }
      }
    }
    return ramp[k < 0 ? 0 : k >= n ? n - 1 : k];
  };
  writeSpan(x0, x1, colourAt, [&](int32_t s) { u += du * s, v += dv * s; });
}

// Reads one pixel from rows of 32-bit words, with the leftmost pixel in the highest bits. At depth
// 8, px 5 lies in word 1 of its row and is shifted down by 16. A position outside the bits reads
// as 0, which is transparent.
uint32_t formPixel(const uint32_t* bits, const int32_t* fill, int32_t px, int32_t py) {
  int32_t d = fill[fFormDepth], raster = fill[fFormRaster];
  int32_t ppw = 32 / d;
  int64_t at = static_cast<int64_t>(py) * raster + px / ppw;
  if (at < 0 || at >= fill[fFormBitsSize]) return 0;
  uint32_t word = bits[at];
  // A 32-bit pixel with colour but no alpha is made opaque; a pixel of 0 stays transparent.
  if (d == 32) return word != 0 && word <= 0xFFFFFF ? word | 0xFF000000 : word;
  if (d == 16) {
    uint32_t p = (px & 1) == 0 ? word >> 16 : word & 0xFFFF;
    if (p == 0) return 0;
    uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    // Five bits become eight by repeating the top three at the bottom, so 31 gives 255 and 16
    // gives 132.
    return 0xFF000000 | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
  }
  uint32_t p = (word >> (32 - d - d * (px % ppw))) & ((1u << d) - 1);
  // Without a colour map, pixels of depth 8 or less come out transparent.
  if (fill[fColorMapSize] == 0) return 0;
  return static_cast<uint32_t>(fill[fColorMap + p]);
}

// Paints a span from a form. The record holds the form's index in formArray and not a pointer to
// its bits, so loadFormsFrom must have run first, and the bits are looked up again for each span.
void fillBitmap(int32_t index, int32_t x0, int32_t x1) {
  const int32_t* fill = objectAt(index);
  if (!objectFits(index, fColorMap)) return;
  int32_t d = fill[fFormDepth], mapSize = fill[fColorMapSize], w = fill[fFormWidth], h = fill[fFormHeight];
  // formPixel divides by the depth and shifts by it, so other depths must be turned away before it
  // is called.
  if ((d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32) || w <= 0 || h <= 0) return;
  // A pixel value below 1 << d indexes the map directly, so the map must have exactly that many
  // entries and lie inside the object area.
  if (mapSize != 0 && (d > 8 || mapSize != (1 << d) || !objectFits(index, fColorMap + mapSize))) return;
  if (fill[fFormRaster] < 0) return;
  if (formArray == 0 || fill[oIndex] < 0 || fill[oIndex] >= vm().slotSizeOf(formArray)) return;
  vlInt form = vm().fetchPointerofObject(fill[oIndex], formArray);
  vlInt bitsOop = vm().fetchPointerofObject(0, form);
  // The form may differ from the one the record was made for. formPixel tests its index against
  // fFormBitsSize, which is a valid bound only while the bits have that size.
  if (vm().slotSizeOf(bitsOop) != fill[fFormBitsSize]) return;
  const uint32_t* bits = static_cast<const uint32_t*>(vm().firstIndexableField(bitsOop));
  int64_t rx = static_cast<int64_t>(x0) - fill[fOriginX], ry = static_cast<int64_t>(hw(hCurrentY)) - fill[fOriginY];
  int64_t u = rx * fill[fDirX] + ry * fill[fDirY], v = rx * fill[fNormX] + ry * fill[fNormY];
  int64_t du = fill[fDirX], dv = fill[fNormX];
  int64_t wSpan = static_cast<int64_t>(w) * 65536, hSpan = static_cast<int64_t>(h) * 65536;
  bool tile = fill[fTileFlag] != 0;
  auto colourAt = [&](int32_t) -> uint32_t {
    int32_t px, py;
    if (tile) {
      // The remainder keeps the sign of u, so a negative one is lifted by a full span: in a tile 8
      // wide, pixel -1 becomes 7. Without tiling, the border pixels are repeated outward.
      int64_t tu = u % wSpan, tv = v % hSpan;
      if (tu < 0) tu += wSpan;
      if (tv < 0) tv += hSpan;
      px = static_cast<int32_t>(tu >> 16), py = static_cast<int32_t>(tv >> 16);
    } else {
      int64_t pu = u / 65536, pv = v / 65536;
      px = static_cast<int32_t>(pu < 0 ? 0 : pu >= w ? w - 1 : pu);
      py = static_cast<int32_t>(pv < 0 ? 0 : pv >= h ? h - 1 : pv);
    }
    u += du, v += dv;
    return uncheckedTransformColor(formPixel(bits, fill, px, py));
  };
  writeSpan(x0, x1, colourAt, [&](int32_t s) { u += du * s, v += dv * s; });
}

}  // namespace

// Prepares a colour for drawing; values from 1 to 0xFFFFFF are fill indexes and pass unchanged. It
// can stop the engine, so a caller must look at engineStopped afterwards.
uint32_t transformColor(uint32_t fill) {
  if (fill >= 1 && fill <= 0xFFFFFF) return fill;
  uint32_t a = fill >> 24, r = (fill >> 16) & 255, g = (fill >> 8) & 255, b = fill & 255;
  // A colour of alpha 0 is only ever 0 here (any other is a fill index):
  // no fill, and nothing to divide by.
  if (a == 0) return 0;
  if (hw(hHasColorTransform) != 0) {
    // s is the ratio of new to old alpha and scales the channels as well, which keeps them in
    // proportion to alpha. Alpha 200 at scale 0.5 gives s 0.5, so a red of 100 at scale 1 becomes
    // 50 and alpha 100.
    double s = (a * static_cast<double>(colorTransformAt(6)) + colorTransformAt(7)) / a;
    r = clampByte((r * static_cast<double>(colorTransformAt(0)) + colorTransformAt(1)) * s);
    g = clampByte((g * static_cast<double>(colorTransformAt(2)) + colorTransformAt(3)) * s);
    b = clampByte((b * static_cast<double>(colorTransformAt(4)) + colorTransformAt(5)) * s);
    a = clampByte(a * s);
  }
  if (a == 0) return 0;
  // A colour that is not opaque stops the engine while hNeedsFlush is set.
  if (a != 255 && hw(hNeedsFlush) != 0) stopWith(stopNeedsFlush);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// The form of the transform used for bitmap pixels. Unlike transformColor it does not stop the
// engine and does not scale the channels by the alpha ratio, and an alpha of 15 or less makes the
// pixel fully transparent.
uint32_t uncheckedTransformColor(uint32_t pixel) {
  if (hw(hHasColorTransform) == 0) return pixel;
  float a = static_cast<float>(pixel >> 24) * colorTransformAt(6) + colorTransformAt(7);
  uint32_t alpha = clampByte(a);
  if (alpha <= 15) return 0;
  uint32_t r = clampByte(((pixel >> 16) & 255) * colorTransformAt(0) + colorTransformAt(1));
  uint32_t g = clampByte(((pixel >> 8) & 255) * colorTransformAt(2) + colorTransformAt(3));
  uint32_t b = clampByte((pixel & 255) * colorTransformAt(4) + colorTransformAt(5));
  return (alpha << 24) | (r << 16) | (g << 8) | b;
}

// Works out how far the fill's own coordinates move per device pixel. The direction and normal are
// transformed as points and the origin subtracted, so translation has no effect on them.
void loadFillOrientation(int32_t fill, const int32_t* origin, const int32_t* direction, const int32_t* normal,
                         int32_t width, int32_t height) {
  int32_t o[2], d[2], nn[2];
  transformPointXY(origin[0], origin[1], o);
  transformPointXY(static_cast<double>(origin[0]) + direction[0], static_cast<double>(origin[1]) + direction[1], d);
  transformPointXY(static_cast<double>(origin[0]) + normal[0], static_cast<double>(origin[1]) + normal[1], nn);
  double dx = static_cast<double>(d[0]) - o[0], dy = static_cast<double>(d[1]) - o[1];
  double nx = static_cast<double>(nn[0]) - o[0], ny = static_cast<double>(nn[1]) - o[1];
  int32_t* record = objectAt(fill);
  record[fOriginX] = o[0];
  record[fOriginY] = o[1];
  double dLen = dx * dx + dy * dy, nLen = nx * nx + ny * ny;
  // Dividing by the squared length makes a walk along the whole vector add exactly width. For a
  // vector (100, 0) and width 256 the step is 167772, or 2.56 entries per pixel, which is 256
  // after 100 pixels. A vector of length 0 gives step 0 instead of a division by 0.
  record[fDirX] = dLen == 0 ? 0 : clampToInt(std::trunc(width * dx * 65536.0 / dLen));
  record[fDirY] = dLen == 0 ? 0 : clampToInt(std::trunc(width * dy * 65536.0 / dLen));
  record[fNormX] = nLen == 0 ? 0 : clampToInt(std::trunc(height * nx * 65536.0 / nLen));
  record[fNormY] = nLen == 0 ? 0 : clampToInt(std::trunc(height * ny * 65536.0 / nLen));
}

bool loadFormsFrom(vlInt forms) {
  if (vm().isImmediate(forms) || !vm().isArray(forms)) return false;
  vlInt n = vm().slotSizeOf(forms);
  for (vlInt i = 0; i < n; i++) {
    vlInt form = vm().fetchPointerofObject(i, forms);
    if (vm().isImmediate(form) || !vm().isPointers(form) || vm().slotSizeOf(form) < 5) return false;
    vlInt bits = vm().fetchPointerofObject(0, form);
    if (vm().isImmediate(bits) || vm().fetchClassOf(bits) != vm().classBitmap()) return false;
    vlInt w = vm().fetchPointerofObject(1, form), h = vm().fetchPointerofObject(2, form);
    vlInt d = vm().fetchPointerofObject(3, form);
    if (!vm().isIntegerObject(w) || !vm().isIntegerObject(h) || !vm().isIntegerObject(d)) return false;
    int64_t width = vm().integerValueOf(w), height = vm().integerValueOf(h), depth = vm().integerValueOf(d);
    if (width < 0 || height < 0 || depth < 1 || depth > 32) return false;
    int64_t ppw = 32 / depth;
    // A row takes whole words: width 33 at depth 1 needs (33 + 31) / 32 = 2.
    if (vm().slotSizeOf(bits) != height * ((width + ppw - 1) / ppw)) return false;
  }
  // The array is adopted after the last form has passed, so a failure leaves the earlier one in
  // place.
  formArray = forms;
  return true;
}

// Clips the span and paints it. True is answered for an external fill alone, whose index and
// limits the caller finds in the hLastExported words.
bool fillSpanFromTo(uint32_t fill, int32_t x0, int32_t x1) {
  int32_t shift = hw(hAAShift);
  if (x0 < hw(hFillMinX)) x0 = hw(hFillMinX);
  // hSpanEndAA marks how far this row has been painted. Starting there keeps a sample from being
  // added twice, which would make the pixel too bright.
  if (x0 < hw(hSpanEndAA)) x0 = hw(hSpanEndAA);
  // The image may have written fillMinX: never below the buffer's start.
  if (x0 < 0) x0 = 0;
  // The shift is done in 64 bits so that a large span size does not overflow.
  int64_t limit = static_cast<int64_t>(hw(hSpanSize)) << shift;
  if (x1 > limit) x1 = static_cast<int32_t>(limit);
  if (x1 > hw(hFillMaxX)) x1 = hw(hFillMaxX);
  if (x0 < hw(hSpanStart)) hw(hSpanStart) = x0;
  if (x1 > hw(hSpanEnd)) hw(hSpanEnd) = x1;
  if (x1 > hw(hSpanEndAA)) hw(hSpanEndAA) = x1;
  if (x0 >= x1) return false;
  // Anything above 0xFFFFFF has alpha bits and is a colour; smaller values index a fill record.
  if (fill > 0xFFFFFF) {
    fillColorSpan(fill, x0, x1);
    return false;
  }
  int32_t index = static_cast<int32_t>(fill);
  if (!objectFits(index, 4)) return false;
  hw(hLastExportedFill) = index;
  hw(hLastExportedLeftX) = x0;
  hw(hLastExportedRightX) = x1;
  switch (objectAt(index)[oType]) {
    case kExternalFill: return true;
    case kLinearGradient: fillLinearGradient(index, x0, x1); break;
    case kRadialGradient: fillRadialGradient(index, x0, x1); break;
    case kBitmapFill: fillBitmap(index, x0, x1); break;
    default: break;
  }
  return false;
}

void addGradientFill(vlInt ramp, vlInt origin, vlInt direction, vlInt normal, bool isRadial) {
  int32_t o[2], d[2], n[2];
  if (!loadPoint(origin, &o[0], &o[1]) || !loadPoint(direction, &d[0], &d[1]) || !loadPoint(normal, &n[0], &n[1])) {
    vm().primitiveFailFor(failBadPoint);
    return;
  }
  if (vm().isImmediate(ramp) || vm().fetchClassOf(ramp) != vm().classBitmap()) {
    vm().primitiveFailFor(failShape);
    return;
  }
  int32_t size = static_cast<int32_t>(vm().slotSizeOf(ramp));
  int32_t fill;
  if (!allocateObject(fRamp + size, &fill)) {
    vm().primitiveFailFor(failStopped);
    return;
  }
  int32_t* record = objectAt(fill);
  record[oType] = isRadial ? kRadialGradient : kLinearGradient;
  record[fRampSize] = size;
  const uint32_t* colours = static_cast<const uint32_t*>(vm().firstIndexableField(ramp));
  for (int32_t i = 0; i < size; i++)
    record[fRamp + i] = static_cast<int32_t>(hw(hHasColorTransform) != 0 ? transformColor(colours[i]) : colours[i]);
  // The ramp size serves as both width and height, so the index covers the ramp once along either
  // axis.
  loadFillOrientation(fill, o, d, n, size, size);
  // transformColor may have stopped the engine on one of the ramp's colours. The primitive then
  // fails before the state is stored or the stack changed.
  if (engineStopped) {
    vm().primitiveFailFor(failStopped);
    return;
  }
  storeEngineState();
  // The five arguments and the receiver make way for the index of the new fill.
  vm().popthenPush(6, vm().integerObjectOf(fill));
}

void addBitmapFill(vlInt form, vlInt colorMap, bool tile, vlInt origin, vlInt direction, vlInt normal,
                   int32_t formIndex) {
  int32_t o[2], d[2], n[2];
  if (!loadPoint(origin, &o[0], &o[1]) || !loadPoint(direction, &d[0], &d[1]) || !loadPoint(normal, &n[0], &n[1])) {
    vm().primitiveFailFor(failBadPoint);
    return;
  }
  auto bad = []() { vm().primitiveFailFor(failShape); };
  if (vm().isImmediate(form) || !vm().isPointers(form) || vm().slotSizeOf(form) <= 4) return bad();
  vlInt bits = vm().fetchPointerofObject(0, form);
  vlInt wOop = vm().fetchPointerofObject(1, form), hOop = vm().fetchPointerofObject(2, form);
  vlInt dOop = vm().fetchPointerofObject(3, form);
  if (vm().isImmediate(bits) || vm().fetchClassOf(bits) != vm().classBitmap() || !vm().isIntegerObject(wOop) ||
      !vm().isIntegerObject(hOop) || !vm().isIntegerObject(dOop))
    return bad();
  int64_t w = vm().integerValueOf(wOop), h = vm().integerValueOf(hOop), depth = vm().integerValueOf(dOop);
  if (w < 0 || h < 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 32))
    return bad();
  int32_t mapSize = 0;
  // A nil map is accepted and leaves mapSize 0. Otherwise the depth must be 8 or less, with one
  // entry per pixel value: 16 at depth 4.
  if (colorMap != vm().nilObject()) {
    if (vm().isImmediate(colorMap) || vm().fetchClassOf(colorMap) != vm().classBitmap() || depth > 8 ||
        vm().slotSizeOf(colorMap) != (1 << depth))
      return bad();
    mapSize = 1 << depth;
  }
  int64_t ppw = 32 / depth, raster = (w + ppw - 1) / ppw;
  // formPixel finds rows by the raster, so the bitmap must be exactly h rows of that many words.
  if (vm().slotSizeOf(bits) != h * raster) return bad();
  int32_t fill;
  if (!allocateObject(fColorMap + mapSize, &fill)) {
    vm().primitiveFailFor(failStopped);
    return;
  }
  int32_t* record = objectAt(fill);
  record[oType] = kBitmapFill;
  // The caller counts forms from 1, while formArray is read from slot 0.
  record[oIndex] = formIndex - 1;
  record[fFormWidth] = static_cast<int32_t>(w);
  record[fFormHeight] = static_cast<int32_t>(h);
  record[fFormDepth] = static_cast<int32_t>(depth);
  // Kept so that fillBitmap can compare it with the form it finds at drawing time.
  record[fFormBitsSize] = static_cast<int32_t>(vm().slotSizeOf(bits));
  record[fFormRaster] = static_cast<int32_t>(raster);
  record[fColorMapSize] = mapSize;
  record[fTileFlag] = tile ? 1 : 0;
  if (mapSize != 0) {
    const uint32_t* map = static_cast<const uint32_t*>(vm().firstIndexableField(colorMap));
    for (int32_t i = 0; i < mapSize; i++)
      record[fColorMap + i] = static_cast<int32_t>(hw(hHasColorTransform) != 0 ? transformColor(map[i]) : map[i]);
  }
  // Width and height are in form pixels here, so direction spans the form once across and normal
  // once down.
  loadFillOrientation(fill, o, d, n, static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (engineStopped) {
    vm().primitiveFailFor(failStopped);
    return;
  }
  storeEngineState();
  vm().popthenPush(8, vm().integerObjectOf(fill));
}

}  // namespace k2d
