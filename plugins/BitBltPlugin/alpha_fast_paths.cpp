// BitBlt alpha fast paths: a 32-bit source blended per pixel (rule 34,
// premultiplied alpha) or per component (rule 41) onto 32-, 16- and 8-bit
// destinations, with the dithering of 32-bit colour to 16 bits.
#include <emmintrin.h>

#include "plugins/BitBltPlugin/bitblt_internal.h"

namespace bitblt {

namespace {

// Blends 32-bit source pixels straight into the destination's words, with one row loop for each
// destination depth. tryAlphaFastPath checks the rule and the depths, runs the matching loop over
// the bbW by bbH rectangle and records the area touched. The 16- and 8-bit loops take a blend
// function that answers a new pixel, or a negative number to keep the old one. Positions, sizes
// and forms come from shared state that must be set up beforehand, and initialiseDitherTable must
// have run before any 16-bit blend.
constexpr uint8_t ditherMatrix4x4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
// Indexed by the three bits lost when a component shrinks from 8 to 5 bits. Matrix values run from
// 0 to 15, so entry 0 never rounds up and entry 16 always does.
constexpr uint8_t ditherThresholds16[8] = {0, 2, 4, 6, 8, 12, 14, 16};
uint8_t dither8Lookup[16 * 256];

// Taking one off leaves room for the dither step: 255 gives 31, then 30, and rounding up brings it
// to 31, still within five bits.
uint32_t ditherValue16(uint32_t v) { return v == 0 ? 0 : v - 1; }

// Each table entry is at most 31, so the three 5-bit fields can be added without a carry into the
// next.
uint32_t dither32To16(uint32_t w, uint32_t threshold) {
  const uint8_t* row = dither8Lookup + threshold * 256;
  return (static_cast<uint32_t>(row[(w >> 16) & 255]) << 10) + (static_cast<uint32_t>(row[(w >> 8) & 255]) << 5) +
         row[w & 255];
}

// Moves each 5-bit field to the top of its byte and makes the pixel opaque: 0x7FFF becomes
// 0xFFF8F8F8.
uint32_t widen16(uint32_t p) { return ((p & 0x7C00) << 9) | ((p & 0x3E0) << 6) | ((p & 0x1F) << 3) | 0xFF000000; }

const uint32_t* sourceRow(vlInt y) {
  return reinterpret_cast<const uint32_t*>(source.bits + static_cast<int64_t>(sy + y) * source.pitch) + sx;
}

// Unlike sourceRow, this stops at the start of the row, because the step for dx depends on the
// destination's depth.
uint8_t* destRow(vlInt y) { return dest.bits + static_cast<int64_t>(dy + y) * dest.pitch; }

// Rule 34 on four pixels at once: each component is the source's plus the
// destination's scaled by 255 - alpha (>> 8), saturated, which is what
// alphaBlendScaledwith computes; a source of alpha 0 leaves its pixel.
inline __m128i alphaBlendScaled4(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  __m128i alpha = _mm_srli_epi32(s, 24);
  __m128i keep = _mm_cmpeq_epi32(alpha, zero);
  // Copies alpha into all four bytes of its pixel, 0x80 becoming 0x80808080, so that the inversion
  // below gives 255 - alpha for each component.
  alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));
  alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
  __m128i unAlpha = _mm_xor_si128(alpha, _mm_set1_epi32(-1));
  // Bytes are widened to 16 bits because a product can reach 255 * 255 = 65025. Source 100 with
  // alpha 128 over destination 200 gives 100 + (200 * 127 >> 8) = 199.
  __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(s, zero),
                              _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(unAlpha, zero)), 8));
  __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(s, zero),
                               _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(unAlpha, zero)), 8));
  __m128i blended = _mm_packus_epi16(low, high);
  return _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, blended));
}

void alphaSourceBlendBits32() {
  for (vlInt y = 0; y < bbH; y++) {
    const uint32_t* s = sourceRow(y);
    uint32_t* d = reinterpret_cast<uint32_t*>(destRow(y)) + dx;
    vlInt x = 0;
    // Unaligned loads and stores are needed since a row may start at any pixel; the loop below
    // finishes the last one to three.
    for (; x + 4 <= bbW; x += 4) {
      __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      __m128i* at = reinterpret_cast<__m128i*>(d + x);
      _mm_storeu_si128(at, alphaBlendScaled4(four, _mm_loadu_si128(at)));
    }
    for (; x < bbW; x++) {
      uint32_t w = s[x], a = w >> 24;
      if (a == 255) {
        d[x] = w;
      } else if (a != 0) {
        d[x] = alphaBlendScaledwith(w, d[x]);
      }
    }
  }
}

// The source's colour bits decide whether a pixel is touched: when all three components are 0 the
// destination stays, whatever the top byte holds.
void componentAlphaBits32() {
  for (vlInt y = 0; y < bbH; y++) {
    const uint32_t* s = sourceRow(y);
    uint32_t* d = reinterpret_cast<uint32_t*>(destRow(y)) + dx;
    for (vlInt x = 0; x < bbW; x++)
      if ((s[x] & 0xFFFFFF) != 0) d[x] = rgbComponentAlpha32with(s[x], d[x]);
  }
}

// One 16-bit pixel from its 32-bit source, the destination pixel and the
// dither threshold; a negative answer leaves the pixel as it is.
template <typename Blend>
void blendBits16(Blend blend) {
  for (vlInt y = 0; y < bbH; y++) {
    const uint32_t* s = sourceRow(y);
    uint8_t* row = destRow(y);
    // The pattern repeats every four rows: destination row 5 uses matrix row 1, which is 12, 4,
    // 14, 6.
    const uint8_t* dither = ditherMatrix4x4 + ((dy + y) & 3) * 4;
    for (vlInt x = 0; x < bbW; x++) {
      vlInt px = dx + x;
      // Two pixels share a word. Pixel 5 lies in word 2 at shift 16, or at shift 0 when the form
      // is msb.
      uint32_t* word = reinterpret_cast<uint32_t*>(row) + px / 2;
      vlInt shift = (px & 1) * 16;
      if (dest.msb) shift = 16 - shift;
      uint32_t destPixel = (*word >> shift) & 0xFFFF;
      int64_t value = blend(s[x], destPixel, dither[(sx + x) & 3]);
      if (value < 0) continue;
      // A blended pixel is never stored as 0; the nearest value, 1, takes its place.
      if (value == 0) value = 1;
      *word = (*word & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    }
  }
}

int64_t alphaBlend16(uint32_t w, uint32_t destPixel, uint32_t threshold) {
  uint32_t a = w >> 24;
  if (a == 0) return -1;
  // An opaque source needs no destination colour, only dithering.
  if (a == 255) return dither32To16(w, threshold);
  return dither32To16(alphaBlendScaledwith(w, widen16(destPixel)), threshold);
}

int64_t componentAlpha16(uint32_t w, uint32_t destPixel, uint32_t threshold) {
  if ((w & 0xFFFFFF) == 0) return -1;
  return dither32To16(rgbComponentAlpha32with(w, widen16(destPixel)), threshold);
}

// One 8-bit pixel from its 32-bit source (already adjusted) and the
// destination pixel widened through the palette; negative leaves it.
template <typename Blend>
void blendBits8(Blend blend) {
  // The flip at each row's start comes before first use, so with dx and dy of equal parity the
  // first row begins unadjusted.
  uint32_t adjust = ((dx & 1) == (dy & 1)) ? 0x1F1F1F1F : 0;
  const vlInt mapperFlags = cmFlags & ~8;
  for (vlInt y = 0; y < bbH; y++) {
    adjust ^= 0x1F1F1F1F;
    const uint32_t* s = sourceRow(y);
    uint8_t* row = destRow(y);
    for (vlInt x = 0; x < bbW; x++) {
      vlInt px = dx + x;
      uint32_t* word = reinterpret_cast<uint32_t*>(row) + px / 4;
      vlInt shift = (px & 3) * 8;
      if (dest.msb) shift = 24 - shift;
      // Sets the low five bits of every byte on alternate pixels, alpha included: 0x40 becomes
      // 0x5F.
      uint32_t w = (s[x] & ~adjust) + adjust;
      adjust ^= 0x1F1F1F1F;
      int64_t value = blend(w, (*word >> shift) & 255);
      if (value < 0) continue;
      // A map may hold values wider than a pixel: only its low 8 bits are stored.
      uint32_t mapped = mapPixelflags(static_cast<uint32_t>(value), mapperFlags) & 255;
      *word = (*word & ~(0xFFu << shift)) | (mapped << shift);
    }
  }
}

int64_t alphaBlend8(uint32_t w, uint32_t destPixel) {
  uint32_t a = w >> 24;
  // The limits fit the adjustment: alpha 0 to 31 becomes at most 31 and 224 or more stays above
  // 223, so both kinds of pixel take the same branch.
  if (a <= 31) return -1;
  if (a <= 223) return alphaBlendScaledwith(w, defaultPalette[destPixel]);
  return w;
}

int64_t componentAlpha8(uint32_t w, uint32_t destPixel) {
  // The average of the three components stands in for alpha here; above 224 the source counts as
  // full in every component.
  uint32_t a = ((w & 255) + ((w >> 8) & 255) + ((w >> 16) & 255)) / 3;
  if (a <= 31) return -1;
  uint32_t widened = defaultPalette[destPixel];
  if (a > 224) w = 0xFFFFFFFF;
  return w != 0 ? rgbComponentAlpha32with(w, widened) : widened;
}

}  // namespace

// Component 100 has 100 >> 3 = 12, stored as 11, and low bits 4 with threshold 8: it becomes 12
// for t below 8 and 11 from there on.
void initialiseDitherTable() {
  for (uint32_t t = 0; t < 16; t++)
    for (uint32_t v = 0; v < 256; v++)
      dither8Lookup[t * 256 + v] =
          static_cast<uint8_t>(ditherValue16(v >> 3) + (ditherThresholds16[v & 7] > t ? 1 : 0));
}

bool tryAlphaFastPath() {
  // The loops run forwards and take no care of overlap, so a copy within one form is refused.
  // Every refusal comes before any pixel is written.
  if (noSource || source.depth != 32 || sourceForm == destForm) return false;
  if (combinationRule == 34) {
    if (dest.depth == 32) {
      alphaSourceBlendBits32();
    } else if (dest.depth == 16) {
      blendBits16(alphaBlend16);
    } else if (dest.depth == 8 && cmFlags != 0) {
      // Rule 34 needs colour-map flags at this depth, while rule 41 below goes ahead without them.
      blendBits8(alphaBlend8);
    } else {
      return false;
    }
  } else if (combinationRule == 41) {
    if (dest.depth == 32) {
      componentAlphaBits32();
    } else if (dest.depth == 16) {
      blendBits16(componentAlpha16);
    } else if (dest.depth == 8) {
      blendBits8(componentAlpha8);
    } else {
      return false;
    }
  } else {
    return false;
  }
  // Right and bottom are exclusive: dx 10 with bbW 5 gives 10 to 15.
  affectedL = dx;
  affectedT = dy;
  affectedR = dx + bbW;
  affectedB = dy + bbH;
  return true;
}

}  // namespace bitblt
