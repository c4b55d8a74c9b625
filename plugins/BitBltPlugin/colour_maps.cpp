// BitBlt colour maps and pixel conversion: loading a map from the BitBlt
// object, the automatic component conversion between 16 and 32 bits, pixel
// mapping, component narrowing and widening, dithering tables, the default
// 8-bit palette and the per-pixel rule of component alpha.
#include <array>

#include "plugins/BitBltPlugin/bitblt_internal.h"

namespace bitblt {

vlInt cmFlags;
uint32_t cmMask;
// These pointers lead either into the map object's own tables or to the automatic ones below. The
// former hold only until the objects move, so each load sets them afresh.
const int32_t* cmShiftTable;
const uint32_t* cmMaskTable;
uint32_t* cmLookupTable;
vlInt cmBitsPerColor;

namespace {

constexpr vlInt BBColorMapIndex = 14;
// mapPixelflags does nothing without the first flag. The tally rules in combination_rules.cpp test
// the first and third together as the literal 5, so the values can't change here alone.
constexpr vlInt ColorMapPresent = 1, ColorMapFixedPart = 2, ColorMapIndexedPart = 4, ColorMapNewStyle = 8;

// One shared pair of tables: each call of setupColorMasksFromto that finds differing widths
// overwrites the last conversion.
int32_t automaticShifts[4];
uint32_t automaticMasks[4];

constexpr std::array<uint32_t, 256> buildDefaultPalette() {
  std::array<uint32_t, 256> p{};
  p[0] = 0;
  p[1] = 0xFF000001;
  p[2] = 0xFFFFFFFF;
  p[3] = 0xFF808080;
  const uint32_t primaries[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
  for (int i = 0; i < 6; i++) p[4 + i] = primaries[i];
  const uint32_t greys[6] = {0x20, 0x40, 0x60, 0x9F, 0xBF, 0xDF};
  // The multiplication copies the level into all three components: 0x20 becomes 0x202020.
  for (int i = 0; i < 6; i++) p[10 + i] = 0xFF000000 | greys[i] * 0x010101;
  const uint32_t levels[24] = {8, 16, 24, 40, 48, 56, 72, 80, 88, 104, 112, 120,
                               135, 143, 151, 167, 175, 183, 199, 207, 215, 231, 239, 247};
  for (int i = 0; i < 24; i++) p[16 + i] = 0xFF000000 | levels[i] * 0x010101;
  // A 6 x 6 x 6 colour cube in steps of 51, green running fastest and red slowest. Index 77 gives
  // k = 37, so red 51, blue 0 and green 51: 0xFF333300.
  for (int index = 40; index < 256; index++) {
    uint32_t k = static_cast<uint32_t>(index - 40);
    uint32_t red = (k / 36) * 51, blue = ((k / 6) % 6) * 51, green = (k % 6) * 51;
    p[index] = 0xFF000000 | red << 16 | green << 8 | blue;
  }
  // The cube's black would have colour bits of 0; it gets the same near black as entry 1.
  p[40] = 0xFF000001;
  return p;
}

bool isPowerOfTwoOrZero(vlInt n) { return (n & (n - 1)) == 0; }

// Step 5 of a map load: the lookup table's size decides mask and bits.
bool lookupTableRules(vlInt size) {
  if (!isPowerOfTwoOrZero(size)) return false;
  // With a power of two, size - 1 masks any pixel to a valid index: 512 entries give 0x1FF.
  cmMask = static_cast<uint32_t>(size - 1);
  // These three sizes hold one entry per RGB triple of 3, 4 or 5 bits a component, as 2^(3 * 3) =
  // 512. With 0 the conversion goes by the destination depth instead.
  cmBitsPerColor = size == 512 ? 3 : size == 4096 ? 4 : size == 32768 ? 5 : 0;
  if (size != 0) {
    cmFlags |= ColorMapIndexedPart;
  } else {
    // For an empty table size - 1 has become 0xFFFFFFFF, so the mask is put back to 0.
    cmLookupTable = nullptr;
    cmMask = 0;
  }
  return true;
}

// A shift or mask table: nil, or a Words object of exactly 4 elements.
template <typename T>
const T* fourWordTable(vlInt oop) {
  if (oop == vm().nilObject()) return nullptr;
  if (vm().isImmediate(oop) || !vm().isWords(oop) || vm().slotSizeOf(oop) != 4) {
    // Nil and a bad table both answer null; only the failure flag tells them apart, which is why
    // loadColorMap ends by testing it.
    vm().primitiveFail();
    return nullptr;
  }
  return static_cast<const T*>(vm().firstIndexableField(oop));
}

// Needs both tables present. Such a map gives each pixel back unchanged, so the caller can drop it
// and spare the work per pixel.
bool isIdentityFixedPart() {
  static constexpr uint32_t identityMasks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  for (int i = 0; i < 4; i++)
    if (cmShiftTable[i] != 0 || cmMaskTable[i] != identityMasks[i]) return false;
  return true;
}

}  // namespace

// Built at compile time, so it is ready before any start-up code could read it.
constinit const std::array<uint32_t, 256> defaultPalette = buildDefaultPalette();

bool loadColorMap(vlInt bitBltObject) {
  // Cleared first, as a rejected map must not leave pointers from an earlier load.
  cmBitsPerColor = 0;
  cmMask = 0;
  cmFlags = 0;
  cmShiftTable = nullptr;
  cmMaskTable = nullptr;
  cmLookupTable = nullptr;
  vlInt map = vm().fetchPointerofObject(BBColorMapIndex, bitBltObject);
  if (map == vm().nilObject()) {
    setupColorMasks();
    return true;
  }
  if (vm().isImmediate(map)) return false;
  if (vm().isWords(map)) {
    cmFlags = ColorMapPresent;
    cmLookupTable = static_cast<uint32_t*>(vm().firstIndexableField(map));
    if (!lookupTableRules(vm().slotSizeOf(map))) return false;
    // Comes after lookupTableRules because it reads cmBitsPerColor: the automatic conversion must
    // narrow to what the table is indexed by.
    setupColorMasks();
    return true;
  }
  if (!vm().isPointers(map) || vm().slotSizeOf(map) < 3) return false;
  cmFlags = ColorMapPresent | ColorMapNewStyle;
  cmShiftTable = fourWordTable<int32_t>(vm().fetchPointerofObject(0, map));
  cmMaskTable = fourWordTable<uint32_t>(vm().fetchPointerofObject(1, map));
  vlInt lookup = vm().fetchPointerofObject(2, map);
  vlInt size = 0;
  if (lookup != vm().nilObject()) {
    if (vm().isImmediate(lookup) || !vm().isWords(lookup)) return false;
    cmLookupTable = static_cast<uint32_t*>(vm().firstIndexableField(lookup));
    size = vm().slotSizeOf(lookup);
  }
  if (!lookupTableRules(size)) return false;
  // The fixed part needs both tables; one alone is ignored. A map of this style gets no automatic
  // conversion, only what it brings itself.
  if (cmShiftTable != nullptr && cmMaskTable != nullptr) {
    if (isIdentityFixedPart()) {
      cmShiftTable = nullptr;
      cmMaskTable = nullptr;
    } else {
      cmFlags |= ColorMapFixedPart;
    }
  } else {
    cmShiftTable = nullptr;
    cmMaskTable = nullptr;
  }
  return !vm().failed();
}

void setupColorMasks() {
  vlInt bits = 0, targetBits = 0;
  // Pixels of 8 bits or fewer are palette indexes with no components to convert.
  if (source.depth <= 8) return;
  bits = source.depth == 16 ? 5 : source.depth == 32 ? 8 : 0;
  if (cmBitsPerColor != 0) {
    targetBits = cmBitsPerColor;
  } else {
    if (dest.depth <= 8) return;
    targetBits = dest.depth == 16 ? 5 : dest.depth == 32 ? 8 : 0;
  }
  setupColorMasksFromto(bits, targetBits);
}

void setupColorMasksFromto(vlInt srcBits, vlInt targetBits) {
  vlInt delta = targetBits - srcBits;
  if (delta == 0) return;
  uint32_t m;
  if (delta > 0) {
    // Widening masks first and then shifts up. From 5 to 8 bits the masks are 0x7C00, 0x3E0 and
    // 0x1F and the shifts 9, 6 and 3; the new low bits stay 0, so white becomes 0xF8F8F8.
    m = shl(1, srcBits) - 1;
    automaticMasks[0] = shl(m, 2 * srcBits);
    automaticMasks[1] = shl(m, srcBits);
    automaticMasks[2] = m;
  } else {
    // Narrowing keeps each component's top bits. From 8 to 5 the masks are 0xF80000, 0xF800 and
    // 0xF8 and the shifts -9, -6 and -3, which pack the fields side by side.
    m = shl(1, targetBits) - 1;
    automaticMasks[0] = shl(m, 2 * srcBits - delta);
    automaticMasks[1] = shl(m, srcBits - delta);
    automaticMasks[2] = shl(m, -delta);
  }
  // An empty fourth mask drops the source's alpha.
  automaticMasks[3] = 0;
  automaticShifts[0] = 3 * delta;
  automaticShifts[1] = 2 * delta;
  automaticShifts[2] = delta;
  automaticShifts[3] = 0;
  cmFlags |= ColorMapPresent | ColorMapFixedPart;
  cmShiftTable = automaticShifts;
  cmMaskTable = automaticMasks;
}

uint32_t rgbMapPixelflags(uint32_t sourcePixel, vlInt mapperFlags) {
  (void)mapperFlags;
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= shiftBy(sourcePixel & cmMaskTable[i], cmShiftTable[i]);
  // 0 counts as transparent in the paint rules, so a pixel that was not 0 must not become 0:
  // opaque black 0xFF000000, stripped of its alpha, comes out as 1.
  return v == 0 && sourcePixel != 0 ? 1 : v;
}

uint32_t mapPixelflags(uint32_t sourcePixel, vlInt mapperFlags) {
  if ((mapperFlags & ColorMapPresent) == 0) return sourcePixel;
  // The fixed part comes first, since the lookup table is indexed by the converted pixel.
  uint32_t v = (mapperFlags & ColorMapFixedPart) != 0 ? rgbMapPixelflags(sourcePixel, mapperFlags) : sourcePixel;
  if ((mapperFlags & ColorMapIndexedPart) != 0) v = cmLookupTable[v & cmMask];
  return v;
}

uint32_t rgbMapfromto(uint32_t sourcePixel, vlInt nBitsIn, vlInt nBitsOut) {
  if (nBitsOut > nBitsIn) {
    vlInt d = nBitsOut - nBitsIn;
    uint32_t k = shl(1, nBitsIn) - 1;
    // Each field moves up by one more multiple of d than the field below it. From 5 to 8 bits,
    // 0x7FFF becomes 0xF8F8F8.
    return (shl(sourcePixel, d) & shl(k, d)) + (shl(sourcePixel, 2 * d) & shl(k, d + nBitsOut)) +
           (shl(sourcePixel, 3 * d) & shl(k, d + 2 * nBitsOut));
  }
  if (nBitsOut == nBitsIn) {
    if (nBitsIn == 5) return sourcePixel & 0x7FFF;
    if (nBitsIn == 8) return sourcePixel & 0xFFFFFF;
    return sourcePixel;
  }
  if (sourcePixel == 0) return 0;
  vlInt d = nBitsIn - nBitsOut;
  uint32_t k = shl(1, nBitsOut) - 1;
  // The reverse packing: from 8 to 3 bits d is 5, and 0xFFFFFF becomes 0x1FF, the last index of a
  // 512-entry table.
  uint32_t v = (shr(sourcePixel, d) & k) + (shr(sourcePixel, 2 * d) & shl(k, nBitsOut)) +
               (shr(sourcePixel, 3 * d) & shl(k, 2 * nBitsOut));
  return v == 0 ? 1 : v;
}

// The source word is no colour but a coverage for each component; the colour painted comes from
// componentAlphaModeColor.
uint32_t rgbComponentAlpha32with(uint32_t sourceWord, uint32_t destinationWord) {
  uint32_t alpha = componentAlphaModeAlpha & 255;
  uint32_t a[4] = {sourceWord & 255, (sourceWord >> 8) & 255, (sourceWord >> 16) & 255, sourceWord >> 24};
  // Full alpha skips the scaling, since 255 * 255 >> 8 would lower full coverage to 254.
  if (alpha != 255)
    for (uint32_t& component : a) component = (component * alpha) >> 8;
  uint32_t result = 0;
  for (int c = 0; c < 3; c++) {
    uint32_t dc = (destinationWord >> (8 * c)) & 255;
    uint32_t cc = (componentAlphaModeColor >> (8 * c)) & 255;
    // Both colours are taken through the ungamma table before blending and the result back through
    // the gamma table after it; either step drops out when its table is absent.
    if (ungammaLookupTable != nullptr) {
      dc = ungammaLookupTable[dc];
      cc = ungammaLookupTable[cc];
    }
    uint32_t v = ((cc * a[c]) >> 8) + ((dc * (255 - a[c])) >> 8);
    // Keeps v a valid index into the 256 gamma entries.
    if (v > 255) v = 255;
    if (gammaLookupTable != nullptr) v = gammaLookupTable[v];
    result |= v << (8 * c);
  }
  uint32_t alphaValue = a[3] + (((255 - a[3]) * (destinationWord >> 24)) >> 8);
  if (alphaValue > 255) alphaValue = 255;
  return result | alphaValue << 24;
}

}  // namespace bitblt
