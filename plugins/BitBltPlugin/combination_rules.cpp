// BitBlt combination rules: the 42 functions of opTable that merge an aligned
// source word with a destination word. Pixel and component rules read the
// destination depth and the store mask of the word from the transfer state.
#include "plugins/BitBltPlugin/bitblt_internal.h"

namespace bitblt {

Rule opTable[43];
// Indexed by field width: the lowest n bits for widths 1, 2, 4, 5, 8, 16 and 32, and 0 for the
// others. A depth outside these would select no bits, and rgbAddwith would divide by 0.
const uint32_t maskTable[33] = {0, 1, 3, 0, 15, 31, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 65535,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF};

namespace {

// ---- Components ---------------------------------------------------------------------
// A word's components: four bytes at depth 32, three 5-bit fields in each of
// the two pixels at depth 16 (bits 15 and 31 unused), else one per pixel.

struct Components {
  vlInt count, bits;
  vlInt shift(vlInt i) const {
    // Two pixels of 16 bits with three fields each: component 4 is the middle field of the upper
    // pixel, at 16 + 5 = 21.
    if (bits == 5) return (i / 3) * 16 + (i % 3) * 5;
    return i * bits;
  }
};

Components componentsOfDepth() {
  if (dest.depth == 32) return {4, 8};
  if (dest.depth == 16) return {6, 5};
  return {dest.ppw, dest.depth};
}

// Applies f to each pair of fields, passing the field's largest value as third argument. The
// result is cut to the field, so an overflow can't spill into the neighbour; at depth 16 the
// unused bits come out 0.
template <typename F>
uint32_t perComponent(uint32_t s, uint32_t d, F f) {
  Components c = componentsOfDepth();
  uint32_t m = shl(1, c.bits) - 1, result = 0;
  for (vlInt i = 0; i < c.count; i++) {
    vlInt at = c.shift(i);
    result |= (f((s >> at) & m, (d >> at) & m, m) & m) << at;
  }
  return result;
}

// The pixel fields of w that are 0, as a mask of whole fields.
uint32_t zeroFieldMask(uint32_t w) {
  if (dest.depth == 32) return w == 0 ? 0xFFFFFFFF : 0;
  uint32_t m = maskTable[dest.depth], mask = 0;
  for (vlInt i = 0; i < dest.ppw; i++) {
    vlInt at = i * dest.depth;
    if (((w >> at) & m) == 0) mask |= m << at;
  }
  return mask;
}

// ---- Bitwise rules ----------------------------------------------------------------------

uint32_t clearWordwith(uint32_t, uint32_t) { return 0; }
uint32_t bitAndwith(uint32_t s, uint32_t d) { return s & d; }
uint32_t bitAndInvertwith(uint32_t s, uint32_t d) { return s & ~d; }
uint32_t sourceWordwith(uint32_t s, uint32_t) { return s; }
uint32_t bitInvertAndwith(uint32_t s, uint32_t d) { return ~s & d; }
uint32_t destinationWordwith(uint32_t, uint32_t d) { return d; }
uint32_t bitXorwith(uint32_t s, uint32_t d) { return s ^ d; }
uint32_t bitOrwith(uint32_t s, uint32_t d) { return s | d; }
uint32_t bitInvertAndInvertwith(uint32_t s, uint32_t d) { return ~(s | d); }
uint32_t bitInvertXorwith(uint32_t s, uint32_t d) { return ~s ^ d; }
uint32_t bitInvertDestinationwith(uint32_t, uint32_t d) { return ~d; }
uint32_t bitOrInvertwith(uint32_t s, uint32_t d) { return s | ~d; }
uint32_t bitInvertSourcewith(uint32_t s, uint32_t) { return ~s; }
uint32_t bitInvertOrwith(uint32_t s, uint32_t d) { return ~s | d; }
uint32_t bitInvertOrInvertwith(uint32_t s, uint32_t d) { return ~(s & d); }
// The whole word is one number here, so carries run from pixel to pixel, unlike in rgbAddwith.
uint32_t addWordwith(uint32_t s, uint32_t d) { return s + d; }
uint32_t subWordwith(uint32_t s, uint32_t d) { return s - d; }

// ---- Component rules ----------------------------------------------------------------------

// Saturating add of every component at once, the carries of each field's top
// bit gathered and spread over the field.
uint32_t rgbAddwith(uint32_t s, uint32_t d) {
  if (dest.depth == 32 || dest.depth == 16) {
    // c marks the top bit of each field and low the rest, so adding the low parts can't cross
    // fields. For bytes 0xC0 and 0x50 the low sum is 0x90, the carry is set, and (carry >> 7) *
    // 255 fills the byte with 0xFF.
    uint32_t c = dest.depth == 32 ? 0x80808080 : 0x42104210;
    uint32_t low = dest.depth == 32 ? 0x7F7F7F7F : 0x3DEF3DEF;
    vlInt top = dest.depth == 32 ? 7 : 4;
    uint32_t m = dest.depth == 32 ? 255 : 31;
    uint32_t lo = (s & low) + (d & low);
    uint32_t carry = (s & d & c) | ((s | d) & c & lo);
    return (lo ^ ((s ^ d) & c)) | ((carry >> top) * m);
  }
  vlInt n = dest.depth;
  uint32_t m = maskTable[n];
  // Dividing all ones by the field mask gives a 1 at the bottom of each field: at depth 4 that is
  // 0x11111111, shifted to 0x88888888.
  uint32_t c = (0xFFFFFFFFu / m) << (n - 1);
  uint32_t hs = s & c, hd = d & c;
  uint32_t lo = (s ^ hs) + (d ^ hd);
  uint32_t carry = (s & d & c) | ((s | d) & c & lo);
  return (hs ^ hd ^ lo) | ((carry >> (n - 1)) * m);
}

uint32_t rgbSubwith(uint32_t s, uint32_t d) {
  // The absolute difference, so the order of the operands doesn't matter and nothing goes below 0.
  return perComponent(s, d, [](uint32_t a, uint32_t b, uint32_t) { return a > b ? a - b : b - a; });
}

uint32_t rgbMaxwith(uint32_t s, uint32_t d) {
  return perComponent(s, d, [](uint32_t a, uint32_t b, uint32_t) { return a > b ? a : b; });
}

uint32_t rgbMinwith(uint32_t s, uint32_t d) {
  return perComponent(s, d, [](uint32_t a, uint32_t b, uint32_t) { return a < b ? a : b; });
}

uint32_t rgbMinInvertwith(uint32_t s, uint32_t d) {
  return perComponent(s, d, [](uint32_t a, uint32_t b, uint32_t m) { return (m - a) < b ? m - a : b; });
}

// Every field is multiplied, also beyond the fourth at depths below 8.
uint32_t rgbMulwith(uint32_t s, uint32_t d) {
  Components c = componentsOfDepth();
  vlInt bits = c.bits;
  // The added ones make the largest value act as 1: 255 times b gives b, and 0 times 255 gives (1
  // * 256 - 1) >> 8 = 0.
  return perComponent(s, d, [bits](uint32_t a, uint32_t b, uint32_t) { return ((a + 1) * (b + 1) - 1) >> bits; });
}

// ---- Difference counts and tallies ---------------------------------------------------------

uint32_t absDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// The difference of one pixel: 1 per differing pixel below 16 bits, else the
// sum of the three colour components' differences.
vlInt pixelDifference(uint32_t s, uint32_t d) {
  if (dest.depth < 16) return s != d ? 1 : 0;
  vlInt bits = dest.depth == 16 ? 5 : 8;
  uint32_t m = shl(1, bits) - 1;
  vlInt sum = 0;
  for (vlInt c = 0; c < 3; c++) sum += static_cast<vlInt>(absDiff((s >> (c * bits)) & m, (d >> (c * bits)) & m));
  return sum;
}

template <bool Masked>
uint32_t differenceCount(uint32_t s, uint32_t d) {
  uint32_t m = maskTable[dest.depth];
  for (vlInt i = 0; i < dest.ppw; i++) {
    vlInt at = i * dest.depth;
    // The masked form leaves out pixels outside the store mask, which the word holds but the
    // rectangle doesn't.
    if (Masked && ((destMask >> at) & m) == 0) continue;
    bitCount += pixelDifference((s >> at) & m, (d >> at) & m);
  }
  // Answering the destination stores the word unchanged; the result is what gathers in bitCount,
  // which primitiveCopyBits answers.
  return d;
}

uint32_t tallyIndexOf(uint32_t pixel) {
  if (dest.depth < 16) return pixel;
  // Pixels with components are narrowed to the bits per colour the lookup table is built for;
  // smaller ones index it directly.
  return rgbMapfromto(pixel, dest.depth == 16 ? 5 : 8, cmBitsPerColor);
}

template <bool Masked>
uint32_t tally(uint32_t, uint32_t d) {
  // Counting needs a map that is present (1) and has a lookup table (4); without one the pointer
  // may be null.
  if ((cmFlags & 5) != 5) return d;
  uint32_t m = maskTable[dest.depth];
  for (vlInt i = 0; i < dest.ppw; i++) {
    vlInt at = i * dest.depth;
    if (Masked && ((destMask >> at) & m) == 0) continue;
    // The counts go straight into the colour map's own table, and the mask keeps the index inside
    // it. The destination is counted and the source plays no part.
    cmLookupTable[tallyIndexOf((d >> at) & m) & cmMask]++;
  }
  return d;
}

// ---- Alpha rules ------------------------------------------------------------------------------

uint32_t blendComponent(uint32_t a, uint32_t sc, uint32_t dc) {
  uint32_t x = a * sc + (255 - a) * dc;
  // Divides x by 255, rounding up, without a division: x = 255 gives 1 and x = 256 gives 2. With a
  // from 0 to 255 the result stays within a byte.
  return (x + ((x + 254) >> 8) + 255) >> 8;
}

uint32_t alphaBlendwith(uint32_t s, uint32_t d) {
  uint32_t a = s >> 24;
  if (a == 0) return d;
  if (a == 255) return s;
  uint32_t result = 0;
  for (int c = 0; c < 4; c++) {
    // The source is not premultiplied. Its alpha component is taken as 255, so the result's alpha
    // is the source's plus what it leaves of the destination's: a = 128 over 0 gives 128.
    uint32_t sc = c == 3 ? 255 : (s >> (8 * c)) & 255;
    result |= blendComponent(a, sc, (d >> (8 * c)) & 255) << (8 * c);
  }
  return result;
}

template <bool Paint>
uint32_t alphaConst(uint32_t s, uint32_t d) {
  // In the paint form a source of 0 is transparent: tested here for the whole word and below for
  // each 16-bit pixel.
  if (Paint && s == 0) return d;
  if (dest.depth < 16) return d;
  uint32_t a = static_cast<uint32_t>(sourceAlpha);
  if (dest.ppw == 1) {
    uint32_t result = 0;
    for (int c = 0; c < 4; c++) result |= blendComponent(a, (s >> (8 * c)) & 255, (d >> (8 * c)) & 255) << (8 * c);
    return result;
  }
  uint32_t result = d;
  for (int pixel = 0; pixel < 2; pixel++) {
    vlInt at = pixel * 16;
    // Blending again outside the mask would be wasted work, so such pixels keep their destination
    // value.
    if (((destMask >> at) & 0xFFFF) == 0) continue;
    uint32_t sp = (s >> at) & 0xFFFF, dp = (d >> at) & 0xFFFF;
    if (Paint && sp == 0) continue;
    uint32_t blended = 0;
    for (int c = 0; c < 3; c++) {
      uint32_t sc = (sp >> (5 * c)) & 31, dc = (dp >> (5 * c)) & 31;
      // Adding 254 before dividing by 255 rounds up, as blendComponent does.
      blended |= ((a * sc + (255 - a) * dc + 254) / 255) << (5 * c);
    }
    result = (result & ~(0xFFFFu << at)) | (blended << at);
  }
  return result;
}

// A source pixel of 0 lets the destination through: at depth 8, 0x00120034 over 0xAABBCCDD gives
// 0xAA12CC34. pixMaskwith keeps those same destination pixels and clears the others, giving
// 0xAA00CC00.
uint32_t pixPaintwith(uint32_t s, uint32_t d) { return s == 0 ? d : s | (d & zeroFieldMask(s)); }
uint32_t pixMaskwith(uint32_t s, uint32_t d) { return d & zeroFieldMask(s); }

uint32_t pixSwapwith(uint32_t, uint32_t d) {
  if (dest.ppw == 1) return d;
  uint32_t m = maskTable[dest.depth], result = 0;
  // Mirrors the pixels within the word: at depth 8, 0x11223344 becomes 0x44332211.
  for (vlInt i = 0; i < dest.ppw; i++) result |= ((d >> (i * dest.depth)) & m) << ((dest.ppw - 1 - i) * dest.depth);
  return result;
}

uint32_t pixClearwith(uint32_t s, uint32_t d) {
  if (dest.depth == 32) return s == d ? 0 : d;
  uint32_t m = maskTable[dest.depth], result = d;
  for (vlInt i = 0; i < dest.ppw; i++) {
    vlInt at = i * dest.depth;
    // A destination pixel equal to the source pixel becomes 0, the others stay.
    if (((s >> at) & m) == ((d >> at) & m)) result &= ~(m << at);
  }
  return result;
}

uint32_t fixAlphawith(uint32_t s, uint32_t d) {
  // Fills in an alpha only where a 32-bit pixel has colour but none; a pixel wholly 0 stays
  // transparent.
  if (dest.depth != 32 || d == 0 || (d & 0xFF000000) != 0) return d;
  return d | (s & 0xFF000000);
}

// Each 5-bit field goes to the top of its byte with low bits 0, and the alpha is full: 0x7FFF
// becomes 0xFFF8F8F8. narrow32 undoes this and drops the alpha.
uint32_t widen16(uint32_t p) { return ((p & 0x7C00) << 9) | ((p & 0x3E0) << 6) | ((p & 0x1F) << 3) | 0xFF000000; }
uint32_t narrow32(uint32_t w) { return ((w >> 9) & 0x7C00) | ((w >> 6) & 0x3E0) | ((w >> 3) & 0x1F); }

// Below 16 bits a pixel has no components to blend: the destination stays.
uint32_t rgbComponentAlphawith(uint32_t s, uint32_t d) {
  if (s == 0) return d;
  if (dest.depth == 32) return rgbComponentAlpha32with(s, d);
  if (dest.depth != 16) return d;
  uint32_t result = d;
  for (int pixel = 0; pixel < 2; pixel++) {
    vlInt at = pixel * 16;
    uint32_t sp = (s >> at) & 0xFFFF;
    if (sp == 0) continue;
    uint32_t v = narrow32(rgbComponentAlpha32with(widen16(sp), widen16((d >> at) & 0xFFFF)));
    // A pixel blended to black is stored as 1, so that it doesn't read as transparent.
    if (v == 0) v = 1;
    result = (result & ~(0xFFFFu << at)) | (v << at);
  }
  return result;
}

}  // namespace

void initialiseRuleTable() {
  static constexpr Rule rules[42] = {
      clearWordwith, bitAndwith, bitAndInvertwith, sourceWordwith, bitInvertAndwith, destinationWordwith,
      bitXorwith, bitOrwith, bitInvertAndInvertwith, bitInvertXorwith, bitInvertDestinationwith,
      bitOrInvertwith, bitInvertSourcewith, bitInvertOrwith, bitInvertOrInvertwith, destinationWordwith,
      destinationWordwith, destinationWordwith, addWordwith, subWordwith, rgbAddwith, rgbSubwith,
      differenceCount<false>, tally<false>, alphaBlendwith, pixPaintwith, pixMaskwith, rgbMaxwith, rgbMinwith,
      rgbMinInvertwith, alphaConst<false>, alphaConst<true>, differenceCount<true>, tally<true>,
      alphaBlendScaledwith, alphaBlendScaledwith, alphaBlendScaledwith, rgbMulwith, pixSwapwith, pixClearwith,
      fixAlphawith, rgbComponentAlphawith,
  };
  static_assert(sizeof rules / sizeof rules[0] == 42, "one function per combination rule 0 to 41");
  // Slot 0 belongs to no rule and leaves the destination as it is. The list above is in rule
  // order, so its place decides the number: rules 5 and 15 to 17 share one function, and so do 34
  // to 36.
  opTable[0] = destinationWordwith;
  for (int r = 0; r < 42; r++) opTable[r + 1] = rules[r];
}

}  // namespace bitblt
