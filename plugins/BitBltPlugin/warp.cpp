// BitBlt warp: fills the clipped destination rectangle with pixels sampled
// from a quadrilateral of the source in 14-bit fixed point, optionally
// averaging n x n samples, and combines each word by the rule.
#include <cmath>

#include "plugins/BitBltPlugin/bitblt_internal.h"
#include "plugins/BitBltPlugin/bitblt_plugin.h"

namespace bitblt {

namespace {

// primitiveWarpBits loads and clips the operands, locks the surfaces and leaves the drawing to
// warpLoop. That walks two opposite edges of the quadrilateral row by row and steps from one to
// the other across each row, getting a pixel at each stop from pickSourcePixel, or from
// smoothedPixel when several samples are averaged. The functions share the variables here, so two
// warps cannot overlap: setupWarpState has to fill the shifts and masks from the source format
// before a pixel is picked, and warpX and warpY carry the position along the row.
vlInt warpSrcShift, warpAlignShift;
uint32_t warpSrcMask, warpAlignMask;
vlInt warpBitShiftTable[32];
// Source point of the current pixel, fixed point. 64 bits: the steps added
// over a row may take it far outside the 32-bit range; such points sample 0.
int64_t warpX, warpY;

// base + k * delta, held within 2^61 either way: far enough for every point
// such a value stands for to sample 0, near enough that the steps added to it
// over a row or a column never leave 64 bits.
int64_t farPoint(int64_t base, int64_t k, int64_t delta) {
  constexpr int64_t limit = int64_t{1} << 61;
  int64_t product, sum;
  if (__builtin_mul_overflow(k, delta, &product) || __builtin_add_overflow(base, product, &sum))
    return (k < 0) != (delta < 0) ? -limit : limit;
  return sum < -limit ? -limit : sum > limit ? limit : sum;
}

// Widens the span from a to b by one pixel (16384) and splits it into n + 1 steps, rounded away
// from zero. From 0 to 49152 (pixel 3) with n = 3 the step is 65536 / 4 + 1 = 16385, and the stops
// 0, 16385, 32770 and 49155 fall on pixels 0 to 3.
int64_t deltaFrom(int64_t a, int64_t b, int64_t n) {
  if (b > a) return (b - a + 16384) / (n + 1) + 1;
  if (b == a) return 0;
  return -((a - b + 16384) / (n + 1) + 1);
}

bool fixedPointSlot(vlInt index, int64_t* value) {
  vlInt oop = vm().fetchPointerofObject(index, bitBltOop);
  if (vm().isIntegerObject(oop)) {
    *value = vm().integerValueOf(oop);
    return true;
  }
  if (!vm().isFloatObject(oop)) return false;
  double v = vm().floatValueOf(oop);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused before
  // the cast.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
  *value = static_cast<int64_t>(std::trunc(v));
  return true;
}

uint32_t pickSourcePixel(int64_t xx, int64_t yy) {
  if (xx < 0 || yy < 0) return 0;
  int64_t x = xx >> 14, y = yy >> 14;
  if (x >= source.width || y >= source.height) return 0;
  // With 8-bit pixels warpAlignShift is 2 and warpAlignMask 3, so x = 5 is read from word 1 at
  // place 1: shift 16 when the source is msb, 8 when not.
  uint32_t word = wordAt(source.bits + y * source.pitch)[x >> warpAlignShift];
  return (word >> warpBitShiftTable[x & warpAlignMask]) & warpSrcMask;
}

void setupWarpState() {
  warpSrcShift = source.depth == 1 ? 0 : source.depth == 2 ? 1 : source.depth == 4 ? 2 : source.depth == 8 ? 3
                 : source.depth == 16 ? 4 : 5;
  warpSrcMask = maskTable[source.depth];
  warpAlignShift = 5 - warpSrcShift;
  warpAlignMask = shl(1, warpAlignShift) - 1;
  for (uint32_t i = 0; i <= warpAlignMask; i++)
    warpBitShiftTable[i] = source.msb ? 32 - static_cast<vlInt>((i + 1) << warpSrcShift)
                                      : static_cast<vlInt>(i << warpSrcShift);
}

uint32_t sampleColour(uint32_t p, const uint32_t* sourceMap) {
  if (source.depth < 16) return sourceMap[p];
  if (source.depth == 16) return ((p & 0x7C00) << 9) | ((p & 0x3E0) << 6) | ((p & 0x1F) << 3);
  return p;
}

struct RowStep {
  int64_t xDelta, yDelta, xdv, ydv;
};

uint32_t smoothedPixel(vlInt n, const RowStep& step, const uint32_t* sourceMap) {
  // The grid advances by one n-th of the row step inside and one n-th of the first edge's column
  // step outside. It works on copies, since warpLoop moves warpX and warpY itself.
  int64_t xdh = step.xDelta / n, ydh = step.yDelta / n;
  uint32_t a = 0, r = 0, g = 0, b = 0, count = 0;
  int64_t rowX = warpX, rowY = warpY;
  for (vlInt j = 0; j < n; j++) {
    int64_t px = rowX, py = rowY;
    for (vlInt k = 0; k < n; k++) {
      uint32_t p = pickSourcePixel(px, py);
      px += xdh;
      py += ydh;
      if (combinationRule == 25 && p == 0) continue;
      uint32_t c = sampleColour(p, sourceMap);
      a += c >> 24;
      r += (c >> 16) & 255;
      g += (c >> 8) & 255;
      b += c & 255;
      count++;
    }
    rowX += step.xdv;
    rowY += step.ydv;
  }
  // The average is over the counted samples only. Under rule 25 samples of 0 were skipped, and too
  // few left make the pixel 0: for n = 2 one sample is too few, two are enough. Testing count also
  // keeps zero out of the divisions.
  if (count == 0 || (combinationRule == 25 && count < static_cast<uint32_t>(n * n) / 2)) return 0;
  uint32_t pixel = ((a / count) << 24) + ((r / count) << 16) + ((g / count) << 8) + b / count;
  return mapPixelflags(pixel, cmFlags);
}

// Answers false (with the failure recorded) for a bad slot or argument.
bool warpLoop() {
  if (vm().slotSizeOf(bitBltOop) <= 26) return false;
  int64_t nStepsV = height - 1 > 0 ? height - 1 : 1;
  int64_t c[8];
  const vlInt slots[8] = {15, 16, 18, 19, 24, 25, 21, 22};
  for (int i = 0; i < 8; i++)
    if (!fixedPointSlot(slots[i], &c[i])) return false;
  int64_t pAx = c[0], pAy = c[1], pBx = c[4], pBy = c[5];
  int64_t deltaP12x = deltaFrom(c[0], c[2], nStepsV);
  // A falling edge starts from a point worked back from its end, so that the last row lands on the
  // end point. From 49152 to 0 in 3 steps of -16385 it starts at 49155 and stops at 0; started at
  // 49152 it would stop at -3, which samples 0.
  if (deltaP12x < 0) pAx = farPoint(c[2], -nStepsV, deltaP12x);
  int64_t deltaP12y = deltaFrom(c[1], c[3], nStepsV);
  if (deltaP12y < 0) pAy = farPoint(c[3], -nStepsV, deltaP12y);
  int64_t deltaP43x = deltaFrom(c[4], c[6], nStepsV);
  if (deltaP43x < 0) pBx = farPoint(c[6], -nStepsV, deltaP43x);
  int64_t deltaP43y = deltaFrom(c[5], c[7], nStepsV);
  if (deltaP43y < 0) pBy = farPoint(c[7], -nStepsV, deltaP43y);

  vlInt n = 1;
  const uint32_t* sourceMap = nullptr;
  if (vm().methodArgumentCount() == 2) {
    vlInt smoothing = vm().stackValue(1), map = vm().stackValue(0);
    if (!vm().isIntegerObject(smoothing)) return false;
    n = vm().integerValueOf(smoothing);
    // The samples of one pixel are counted in 32 bits.
    if (n < 1 || n > 256) return false;
    if (map == vm().nilObject()) {
      if (source.depth < 16) return false;
    } else {
      // The map is read as 32-bit words, one per source pixel value.
      if (vm().isImmediate(map) || !vm().isWords(map)) return false;
      vlInt needed = source.depth < 32 ? 1 << source.depth : 1;
      if (vm().slotSizeOf(map) < needed) return false;
      sourceMap = static_cast<const uint32_t*>(vm().firstIndexableField(map));
    }
  }
  int64_t nStepsH = width - 1 > 0 ? width - 1 : 1;
  // Pixels in the first and last words of a row. With 4 pixels per word, dx = 6 and bbW = 5, the
  // first word takes 2 and the last 3.
  vlInt startBits = bbW < dest.ppw - (dx & (dest.ppw - 1)) ? bbW : dest.ppw - (dx & (dest.ppw - 1));
  vlInt endBits = ((dx + bbW - 1) & (dest.ppw - 1)) + 1;
  if (destY < clipY) {
    int64_t rows = clipY - destY;
    pAx = farPoint(pAx, rows, deltaP12x);
    pAy = farPoint(pAy, rows, deltaP12y);
    pBx = farPoint(pBx, rows, deltaP43x);
    pBy = farPoint(pBy, rows, deltaP43y);
  }
  setupWarpState();
  // Averages have 8 bits per channel whatever the source depth, so the masks are set up from 8
  // bits before smoothedPixel maps its first pixel.
  if (n > 1 && (cmFlags & 8) == 0) {
    if ((cmFlags & 4) != 0) {
      setupColorMasksFromto(8, cmBitsPerColor);
    } else if (dest.depth == 16) {
      setupColorMasksFromto(8, 5);
    }
  }
  const vlInt mapperFlags = cmFlags & ~8;
  vlInt dstShiftInc = dest.depth, dstShiftLeft = 0;
  if (dest.msb) {
    dstShiftLeft = 32 - dest.depth;
    dstShiftInc = -dest.depth;
  }
  Rule rule = opTable[combinationRule + 1];
  const uint32_t destPixMask = maskTable[dest.depth];
  for (vlInt i = 0; i < bbH; i++) {
    RowStep step{deltaFrom(pAx, pBx, nStepsH), deltaFrom(pAy, pBy, nStepsH), deltaP12x / n, deltaP12y / n};
    warpX = step.xDelta >= 0 ? pAx : farPoint(pBx, -nStepsH, step.xDelta);
    warpY = step.yDelta >= 0 ? pAy : farPoint(pBy, -nStepsH, step.yDelta);
    vlInt dstBitShift = dest.msb ? 32 - (((dx & (dest.ppw - 1)) + 1) * dest.depth) : (dx & (dest.ppw - 1)) * dest.depth;
    if (destX < clipX) {
      warpX = farPoint(warpX, clipX - destX, step.xDelta);
      warpY = farPoint(warpY, clipX - destX, step.yDelta);
    }
    uint32_t halftoneWord = noHalftone ? 0xFFFFFFFF
                                       : halftoneBase[static_cast<uint32_t>(dy + i) % static_cast<uint32_t>(halftoneHeight)];
    uint32_t* word = wordAt(dest.bits + static_cast<int64_t>(dy + i) * dest.pitch + (dx / dest.ppw) * 4);
    destMask = mask1;
    vlInt nPix = startBits;
    for (vlInt w = 0; w < nWords; w++) {
      uint32_t built = 0;
      for (vlInt p = 0; p < nPix; p++) {
        uint32_t pixel;
        if (n == 1) {
          uint32_t picked = pickSourcePixel(warpX, warpY);
          pixel = mapperFlags == 5 ? cmLookupTable[picked & cmMask] : mapPixelflags(picked, mapperFlags);
        } else {
          pixel = smoothedPixel(n, step, sourceMap);
        }
        built |= shl(pixel & destPixMask, dstBitShift);
        dstBitShift += dstShiftInc;
        warpX += step.xDelta;
        warpY += step.yDelta;
      }
      dstBitShift = dstShiftLeft;
      if (destMask == 0xFFFFFFFF) {
        *word = rule(built & halftoneWord, *word);
      } else {
        // Only the bits under destMask change; pixels that share the word but lie outside the
        // rectangle are written back as they were.
        uint32_t result = rule(built & halftoneWord, *word & destMask);
        *word = (result & destMask) | (*word & ~destMask);
      }
      word++;
      // Prepares the next word: the last one gets mask2 and endBits. In a one-word row this never
      // holds, and mask1 and startBits cover it alone.
      if (w == nWords - 2) {
        destMask = mask2;
        nPix = endBits;
      } else {
        destMask = 0xFFFFFFFF;
        nPix = dest.ppw;
      }
    }
    destMask = 0xFFFFFFFF;
    pAx += deltaP12x;
    pAy += deltaP12y;
    pBx += deltaP43x;
    pBy += deltaP43y;
  }
  return true;
}

}  // namespace

}  // namespace bitblt

extern "C" void primitiveWarpBits(void) {
  using namespace bitblt;
  vlInt receiver = vm().stackValue(vm().methodArgumentCount());
  vlInt argumentCount = vm().methodArgumentCount();
  if (argumentCount != 0 && argumentCount != 2) {
    vm().primitiveFail();
    return;
  }
  if (!loadBitBltFromwarping(receiver, 1)) {
    vm().primitiveFail();
    return;
  }
  vlInt savedNoSource = noSource;
  // Clipping runs as if there were no source: the quadrilateral need not match the destination's
  // size, and pickSourcePixel checks the source bounds point by point.
  noSource = 1;
  clipRange();
  noSource = savedNoSource;
  if (noSource || bbW <= 0 || bbH <= 0) {
    affectedL = affectedT = affectedR = affectedB = 0;
  } else {
    if (!lockSurfaces()) {
      vm().primitiveFail();
      return;
    }
    destMaskAndPointerInit();
    // A failure here does not return at once, because the locked surfaces must first reach
    // unlockSurfaces.
    if (!warpLoop()) vm().primitiveFail();
    affectedL = dx;
    affectedT = dy;
    affectedR = dx + bbW;
    affectedB = dy + bbH;
    unlockSurfaces();
    if (vm().failed()) return;
  }
  vm().showDisplayBitsLeftTopRightBottom(destForm, affectedL, affectedT, affectedR, affectedB);
  if (vm().failed()) return;
  // Leaves the receiver as the result; after a failure the arguments stay on the stack.
  vm().pop(argumentCount);
}
