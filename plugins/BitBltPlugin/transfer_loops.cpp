// BitBlt transfer loops: copyBits and its row form for other modules, the
// dispatch of one transfer, the destination masks, the overlap rule for a
// Form copied onto itself, the source skew, and the word, no-source and pixel
// loops. Every loop reads source words only inside the source rectangle's
// words of the row it is on, and writes only the destination rectangle's.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "plugins/BitBltPlugin/bitblt_internal.h"

namespace bitblt {

// Carries out one clipped transfer on the loaded state. copyBitsClipped clips, locks, reads the
// rule's arguments, runs a loop and unlocks. destMaskAndPointerInit must come before any loop, as
// it sets the edge masks, the word count and the forward directions; transferLockedAndClipped may
// then reverse a direction, which means moving the starts, swapping the masks and setting the
// destination pointer again. destMask holds the mask in force while a rule function runs and goes
// back to all ones afterwards.
uint32_t mask1, mask2, destMask = 0xFFFFFFFF;
vlInt nWords, hDir, vDir;
vlInt bitCount, sourceAlpha;
uint32_t componentAlphaModeColor, componentAlphaModeAlpha;
const uint8_t* gammaLookupTable;
const uint8_t* ungammaLookupTable;

namespace {

uint8_t* destIndex;
vlInt destDelta;
vlInt skew, preload;

// Answers all ones without a halftone, so that masking a source word with it changes nothing. The
// row is counted from the top of the destination Form, so the pattern does not shift with the
// rectangle.
uint32_t halftoneAt(vlInt y) {
  if (noHalftone) return 0xFFFFFFFF;
  return halftoneBase[static_cast<uint32_t>(y) % static_cast<uint32_t>(halftoneHeight)];
}

void setDestIndexAndDelta() {
  destIndex = dest.bits + static_cast<int64_t>(dy) * dest.pitch + (dx / dest.ppw) * 4;
  // Undoes the walk along a row and steps to the next: a pitch of 40 with 3 words, going right and
  // down, gives 40 - 12 = 28.
  destDelta = dest.pitch * vDir - 4 * nWords * hDir;
}

// Stores result under mask at the destination word.
inline void storeMasked(uint32_t* word, uint32_t result, uint32_t mask) { *word = (result & mask) | (*word & ~mask); }

// The source words of one row that hold the rectangle's pixels; a word read
// outside them (the skew's one word ahead) reads as 0, its bits being masked
// away in the destination anyway.
struct SourceRow {
  const uint32_t* first;
  const uint32_t* last;
  uint32_t at(const uint8_t* address) const {
    const uint32_t* word = reinterpret_cast<const uint32_t*>(address);
    // Both ends are inclusive. The address is compared before it is read, because the word ahead
    // may lie outside the Form's memory.
    return word >= first && word <= last ? *word : 0;
  }
};

// Words of one value, four at a time (the build targets SSE2).
void fillWords(uint32_t* word, vlInt count, uint32_t value) {
  const __m128i four = _mm_set1_epi32(static_cast<int>(value));
  vlInt i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(word + i), four);
  for (; i < count; i++) word[i] = value;
}

void noSourceLoop() {
  Rule rule = opTable[combinationRule + 1];
  uint8_t* row = destIndex;
  for (vlInt i = 0; i < bbH; i++, row += dest.pitch) {
    uint32_t halftoneWord = halftoneAt(dy + i);
    uint32_t* word = wordAt(row);
    destMask = mask1;
    storeMasked(word, rule(halftoneWord, *word), mask1);
    word++;
    destMask = 0xFFFFFFFF;
    // Rule 3 stores the source operand, here the halftone word, whatever the destination holds, so
    // the middle words can be filled without calling the rule.
    if (combinationRule == 3) {
      if (nWords > 2) {
        fillWords(word, nWords - 2, halftoneWord);
        word += nWords - 2;
      }
    } else {
      for (vlInt w = 2; w < nWords; w++, word++) *word = rule(halftoneWord, *word);
    }
    if (nWords > 1) {
      destMask = mask2;
      storeMasked(word, rule(halftoneWord, *word), mask2);
      destMask = 0xFFFFFFFF;
    }
  }
}

// How two neighbouring source words combine into one destination word: positive counts shift left,
// negative ones right, and each mask drops the bits that its shift would push out.
struct SkewShifts {
  vlInt skew, unskew;
  uint32_t skewMask, notSkewMask;
};

// Needs equal depths and pixel order, since it uses dest.ppw for both sides. At depth 8, high
// pixel first, sx 1, dx 0 and a wide row, it preloads one word and gives skew 8 - 32 = -24 and
// unskew 8. The delta also takes back the preloaded word.
SkewShifts sourceSkewAndPointersInit(const uint8_t** sourceIndex, vlInt* sourceDelta) {
  vlInt pixPerM1 = dest.ppw - 1;
  vlInt sxLow = sx & pixPerM1, dxLow = dx & pixPerM1;
  vlInt dWid;
  if (hDir > 0) {
    dWid = bbW < dest.ppw - dxLow ? bbW : dest.ppw - dxLow;
    // dWid is the number of pixels in the first destination word; if they straddle two source
    // words, one must be read before the row starts.
    preload = sxLow + dWid > pixPerM1;
  } else {
    dWid = bbW < dxLow + 1 ? bbW : dxLow + 1;
    preload = sxLow - dWid + 1 < 0;
  }
  skew = source.msb ? (sxLow - dxLow) * dest.depth : (dxLow - sxLow) * dest.depth;
  if (preload) skew += skew < 0 ? 32 : -32;
  *sourceIndex = source.bits + static_cast<int64_t>(sy) * source.pitch + (sx / (32 / source.depth)) * 4;
  *sourceDelta = source.pitch * vDir - 4 * nWords * hDir - (preload ? 4 * hDir : 0);
  SkewShifts s{};
  if (skew == -32) {
    s = {0, 0, 0, 0};
  } else if (skew < 0) {
    s = {skew, skew + 32, shl(0xFFFFFFFF, -skew), 0};
  } else if (skew == 0) {
    s = {0, 0, 0xFFFFFFFF, 0};
  } else {
    s = {skew, skew - 32, shr(0xFFFFFFFF, skew), 0};
  }
  s.notSkewMask = ~s.skewMask;
  return s;
}

// Handles equal depths and pixel order without a colour map, in either direction. The pointers run
// on from row to row, so each path through the middle words must advance both by exactly nWords -
// 2 words.
void copyLoop() {
  const uint8_t* sourceIndex;
  vlInt sourceDelta;
  SkewShifts k = sourceSkewAndPointersInit(&sourceIndex, &sourceDelta);
  Rule rule = opTable[combinationRule + 1];
  const vlInt hInc = 4 * hDir;
  // The source words of the rectangle's first row, in walking order.
  vlInt sppw = 32 / source.depth;
  // Walking left, sx is the rightmost pixel: sx 19 with bbW 10 covers pixels 10 to 19.
  vlInt leftPixel = hDir > 0 ? sx : sx - bbW + 1, rightPixel = hDir > 0 ? sx + bbW - 1 : sx;
  vlInt y = dy;
  // Rule 3 without halftone or shift moves whole words: the source word of
  // the same place (no skew) or of the word before (skew of a whole word).
  const bool plainMove = combinationRule == 3 && noHalftone && k.skew == 0 && k.unskew == 0;
  const bool movesThisWord = k.skewMask == 0xFFFFFFFF;
  for (vlInt i = 0; i < bbH; i++) {
    const uint8_t* sourceRow = source.bits + static_cast<int64_t>(sy + i * vDir) * source.pitch;
    SourceRow bounds{reinterpret_cast<const uint32_t*>(sourceRow) + leftPixel / sppw,
                     reinterpret_cast<const uint32_t*>(sourceRow) + rightPixel / sppw};
    uint32_t halftoneWord = halftoneAt(y);
    y += vDir;
    uint32_t prevWord = 0;
    if (preload) {
      prevWord = bounds.at(sourceIndex);
      sourceIndex += hInc;
    }
    // Each call leaves its word in prevWord for the next, so it must be called once per source
    // word, in walking order.
    auto skewed = [&](uint32_t thisWord) {
      uint32_t w = shiftBy(prevWord & k.notSkewMask, k.unskew) | shiftBy(thisWord & k.skewMask, k.skew);
      prevWord = thisWord;
      return w;
    };
    uint32_t* word = wordAt(destIndex);
    // First word.
    uint32_t skewWord = skewed(bounds.at(sourceIndex));
    sourceIndex += hInc;
    destMask = mask1;
    storeMasked(word, rule(skewWord & halftoneWord, *word), mask1);
    destIndex += hInc;
    // Middle words: every source word they need lies inside the row.
    destMask = 0xFFFFFFFF;
    if (plainMove && hDir > 0 && nWords > 2) {
      // Walking right the words go in order: a block move (memmove, as a Form
      // moved left onto itself overlaps its own source).
      size_t count = static_cast<size_t>(nWords - 2);
      const uint8_t* from = movesThisWord ? sourceIndex : sourceIndex - 4;
      memmove(destIndex, from, count * 4);
      prevWord = reinterpret_cast<const uint32_t*>(sourceIndex)[count - 1];
      sourceIndex += 4 * count;
      destIndex += 4 * count;
    } else if (plainMove && movesThisWord) {
      for (vlInt w = 2; w < nWords; w++) {
        prevWord = *reinterpret_cast<const uint32_t*>(sourceIndex);
        *wordAt(destIndex) = prevWord;
        sourceIndex += hInc;
        destIndex += hInc;
      }
    } else if (plainMove) {
      for (vlInt w = 2; w < nWords; w++) {
        *wordAt(destIndex) = prevWord;
        prevWord = *reinterpret_cast<const uint32_t*>(sourceIndex);
        sourceIndex += hInc;
        destIndex += hInc;
      }
    } else if (combinationRule == 3) {
      for (vlInt w = 2; w < nWords; w++) {
        *wordAt(destIndex) = skewed(*reinterpret_cast<const uint32_t*>(sourceIndex)) & halftoneWord;
        sourceIndex += hInc;
        destIndex += hInc;
      }
    } else {
      for (vlInt w = 2; w < nWords; w++) {
        uint32_t* d = wordAt(destIndex);
        *d = rule(skewed(*reinterpret_cast<const uint32_t*>(sourceIndex)) & halftoneWord, *d);
        sourceIndex += hInc;
        destIndex += hInc;
      }
    }
    if (nWords > 1) {
      // The last destination word may need no further source word, so this read can fall one past
      // the rectangle and goes through bounds.
      skewWord = skewed(bounds.at(sourceIndex));
      sourceIndex += hInc;
      destMask = mask2;
      uint32_t* d = wordAt(destIndex);
      storeMasked(d, rule(skewWord & halftoneWord, *d), mask2);
      destMask = 0xFFFFFFFF;
      destIndex += hInc;
    }
    sourceIndex += sourceDelta;
    destIndex += destDelta;
  }
}

}  // namespace

// At depth 8, high pixel first, dx 5 and bbW 10 leave 3 pixels in the first word and 3 in the
// last: mask1 is 0x00FFFFFF, mask2 is 0xFFFFFF00 and nWords is (10 - 3 + 3) / 4 + 1 = 3.
void destMaskAndPointerInit() {
  vlInt pixPerM1 = dest.ppw - 1;
  vlInt startBits = dest.ppw - (dx & pixPerM1);
  vlInt endBits = ((dx + bbW - 1) & pixPerM1) + 1;
  if (dest.msb) {
    mask1 = shr(0xFFFFFFFF, 32 - startBits * dest.depth);
    mask2 = shl(0xFFFFFFFF, 32 - endBits * dest.depth);
  } else {
    mask1 = shl(0xFFFFFFFF, 32 - startBits * dest.depth);
    mask2 = shr(0xFFFFFFFF, 32 - endBits * dest.depth);
  }
  // The rectangle starts and ends inside one word, so mask1 must cut both sides: dx 5 with bbW 2
  // gives 0x00FFFF00 in the same setting.
  if (bbW < startBits) {
    mask1 &= mask2;
    mask2 = 0;
    nWords = 1;
  } else {
    nWords = (bbW - startBits + pixPerM1) / dest.ppw + 1;
  }
  hDir = vDir = 1;
  setDestIndexAndDelta();
}

// Converts pixel by pixel, for Forms that differ in depth or pixel order or need a colour map. It
// computes its own row addresses from sy and dy and ignores hDir and vDir.
void copyLoopPixMap() {
  const vlInt sppw = 32 / source.depth;
  const uint32_t sourcePixMask = maskTable[source.depth];
  const uint32_t destPixMask = maskTable[dest.depth];
  const vlInt mapperFlags = cmFlags & ~8;
  Rule rule = opTable[combinationRule + 1];
  const vlInt startBits = bbW < dest.ppw - (dx & (dest.ppw - 1)) ? bbW : dest.ppw - (dx & (dest.ppw - 1));
  const vlInt endBits = ((dx + bbW - 1) & (dest.ppw - 1)) + 1;
  vlInt srcShift = (sx & (sppw - 1)) * source.depth, srcShiftInc = source.depth;
  // With the first pixel in the high bits, shifts count down: depth 8 and sx 1 start at 32 - 8 - 8
  // = 16 and step by -8.
  if (source.msb) {
    srcShift = 32 - source.depth - srcShift;
    srcShiftInc = -source.depth;
  }
  vlInt dstShift = (dx & (dest.ppw - 1)) * dest.depth, dstShiftInc = dest.depth, dstShiftLeft = 0;
  if (dest.msb) {
    dstShiftLeft = 32 - dest.depth;
    dstShift = dstShiftLeft - dstShift;
    dstShiftInc = -dest.depth;
  }
  for (vlInt i = 0; i < bbH; i++) {
    uint32_t halftoneWord = halftoneAt(dy + i);
    const uint32_t* sourceWord = reinterpret_cast<const uint32_t*>(
        source.bits + static_cast<int64_t>(sy + i) * source.pitch + (sx / sppw) * 4);
    uint32_t* word = wordAt(dest.bits + static_cast<int64_t>(dy + i) * dest.pitch + (dx / dest.ppw) * 4);
    vlInt srcBitShift = srcShift, dstBitShift = dstShift;
    uint32_t current = 0;
    bool loaded = false;
    destMask = mask1;
    vlInt nPix = startBits;
    for (vlInt w = 0; w < nWords; w++) {
      uint32_t built = 0;
      for (vlInt p = 0; p < nPix; p++) {
        if (!loaded) {
          // Read only when a pixel of the word is needed, so nothing past the row's last source
          // pixel is fetched.
          current = *sourceWord;
          loaded = true;
        }
        uint32_t sourcePix = (current >> srcBitShift) & sourcePixMask;
        uint32_t destPix = mapperFlags == 5 ? cmLookupTable[sourcePix & cmMask] : mapPixelflags(sourcePix, mapperFlags);
        built |= (destPix & destPixMask) << dstBitShift;
        dstBitShift += dstShiftInc;
        srcBitShift += srcShiftInc;
        // The shift has left the word: -8 becomes 24 with the high pixel first, and 32 becomes 0
        // otherwise.
        if (srcBitShift < 0 || srcBitShift > 31) {
          srcBitShift += source.msb ? 32 : -32;
          sourceWord++;
          loaded = false;
        }
      }
      dstBitShift = dstShiftLeft;
      if (destMask == 0xFFFFFFFF) {
        *word = rule(built & halftoneWord, *word) & destMask;
      } else {
        uint32_t result = rule(built & halftoneWord, *word & destMask);
        storeMasked(word, result, destMask);
      }
      word++;
      // The next word is the last one. With a single word this does not match, and mask1 already
      // covers both edges.
      if (w == nWords - 2) {
        destMask = mask2;
        nPix = endBits;
      } else {
        destMask = 0xFFFFFFFF;
        nPix = dest.ppw;
      }
    }
  }
  destMask = 0xFFFFFFFF;
}

namespace {

// The pixel loop of a Form onto itself: it walks forward only, so it reads
// the source rows from a copy taken before the transfer, which gives what a
// copy through a separate buffer gives and touches nothing outside the two
// rectangles. Answers false when no copy could be made.
bool copyLoopPixMapThroughBuffer() {
  // Whole rows are copied so that sx and the pitch stay valid; only the row origin changes, hence
  // sy 0 during the loop. Bits and sy must be restored, as later steps use the shared state.
  size_t rows = static_cast<size_t>(bbH), pitch = static_cast<size_t>(source.pitch);
  uint8_t* copy = static_cast<uint8_t*>(malloc(rows * pitch));
  if (copy == nullptr) return false;
  memcpy(copy, source.bits + static_cast<int64_t>(sy) * source.pitch, rows * pitch);
  uint8_t* savedBits = source.bits;
  vlInt savedY = sy;
  source.bits = copy;
  sy = 0;
  copyLoopPixMap();
  source.bits = savedBits;
  sy = savedY;
  free(copy);
  return true;
}

// After a backward walk dx and dy name the last column and row, so dx 19 with bbW 10 gives the
// edges 10 and 20, the right one exclusive.
void setAffectedRectangle() {
  if (hDir > 0) {
    affectedL = dx;
    affectedR = dx + bbW;
  } else {
    affectedL = dx - bbW + 1;
    affectedR = dx + 1;
  }
  if (vDir > 0) {
    affectedT = dy;
    affectedB = dy + bbH;
  } else {
    affectedT = dy - bbH + 1;
    affectedB = dy + 1;
  }
}

// stackValue(0) is the last argument, so the first is at count - 1. Rule 41 takes a colour, an
// optional alpha and, with exactly four arguments, two tables; rules 30 and 31 take one alpha from
// 0 to 255.
bool readRuleArguments() {
  if (combinationRule == 41) {
    componentAlphaModeAlpha = 255;
    componentAlphaModeColor = 0xFFFFFF;
    gammaLookupTable = ungammaLookupTable = nullptr;
    vlInt count = vm().methodArgumentCount();
    if (count == 0) return false;
    vlInt colour = vm().stackValue(count - 1);
    if (!vm().isIntegerObject(colour)) return false;
    componentAlphaModeColor = static_cast<uint32_t>(vm().integerValueOf(colour));
    if (count >= 2) {
      vlInt alpha = vm().stackValue(count - 2);
      if (!vm().isIntegerObject(alpha)) return false;
      componentAlphaModeAlpha = static_cast<uint32_t>(vm().integerValueOf(alpha));
    }
    if (count == 4) {
      vlInt gamma = vm().stackValue(1), ungamma = vm().stackValue(0);
      if (vm().isImmediate(gamma) || vm().isImmediate(ungamma)) return false;
      // The tables are indexed by component values 0 to 255.
      if (vm().isBytes(gamma) && vm().byteSizeOf(gamma) >= 256)
        gammaLookupTable = static_cast<const uint8_t*>(vm().firstIndexableField(gamma));
      if (vm().isBytes(ungamma) && vm().byteSizeOf(ungamma) >= 256)
        ungammaLookupTable = static_cast<const uint8_t*>(vm().firstIndexableField(ungamma));
    }
  }
  if (combinationRule == 30 || combinationRule == 31) {
    if (vm().methodArgumentCount() != 1) return false;
    vlInt alpha = vm().stackValue(0);
    if (!vm().isIntegerObject(alpha)) return false;
    sourceAlpha = vm().integerValueOf(alpha);
    if (sourceAlpha < 0 || sourceAlpha > 255) return false;
  }
  return true;
}

}  // namespace

void transferLockedAndClipped() {
  // A true answer ends the transfer here, before any masks or pointers are set up.
  if (tryAlphaFastPath()) return;
  bitCount = 0;
  destMaskAndPointerInit();
  if (noSource) {
    noSourceLoop();
  } else {
    bool pixelLoop = source.depth != dest.depth || cmFlags != 0 || source.msb != dest.msb;
    if (pixelLoop) {
      if (sourceForm == destForm) {
        if (!copyLoopPixMapThroughBuffer()) vm().primitiveFail();
      } else {
        copyLoopPixMap();
      }
    } else {
      if (sourceForm == destForm) {
        // Moving down within one Form goes bottom up: with sy 0 and dy 1, a top-down walk would
        // overwrite row 1 before reading it. Moving right along the same rows goes right to left
        // likewise.
        if (dy > sy) {
          vDir = -1;
          sy += bbH - 1;
          dy += bbH - 1;
        } else if (dy == sy && dx > sx) {
          hDir = -1;
          sx += bbW - 1;
          dx += bbW - 1;
          // The first word walked is now the right-hand one, so the edge masks trade places; a
          // lone word keeps its combined mask1.
          if (nWords > 1) {
            uint32_t t = mask1;
            mask1 = mask2;
            mask2 = t;
          }
        }
        setDestIndexAndDelta();
      }
      copyLoop();
    }
  }
  setAffectedRectangle();
}

void copyBitsLockedAndClipped() {
  if (!readRuleArguments()) {
    vm().primitiveFail();
    return;
  }
  if (vm().failed()) return;
  transferLockedAndClipped();
}

void copyBitsClipped() {
  clipRange();
  if (bbW <= 0 || bbH <= 0) {
    // An empty rectangle is a success that changes nothing, and no surface is locked for it.
    affectedL = affectedR = affectedT = affectedB = 0;
    return;
  }
  if (!lockSurfaces()) {
    vm().primitiveFail();
    return;
  }
  copyBitsLockedAndClipped();
  // Also runs when the rule's arguments were refused, so that a failed call does not leave the
  // surfaces locked.
  unlockSurfaces();
}

}  // namespace bitblt

extern "C" {

vlInt BitBltPlugin_copyBits(void) {
  if (!bitblt::stateLoaded) {
    bitblt::vm().primitiveFail();
    return 0;
  }
  bitblt::copyBitsClipped();
  return 0;
}

// Copies pixels startX up to but not including stopX, so 10 and 25 give a width of 15. Source and
// destination share the same column, while sourceY and height stay as last loaded; a stopX at or
// before startX leaves an empty rectangle.
vlInt BitBltPlugin_copyBitsFromtoat(vlInt startX, vlInt stopX, vlInt yValue) {
  using namespace bitblt;
  if (!stateLoaded) {
    vm().primitiveFail();
    return 0;
  }
  destX = sourceX = startX;
  width = static_cast<int64_t>(stopX) - startX;
  destY = yValue;
  copyBitsClipped();
  vm().showDisplayBitsLeftTopRightBottom(destForm, affectedL, affectedT, affectedR, affectedB);
  return 0;
}

}  // extern "C"
