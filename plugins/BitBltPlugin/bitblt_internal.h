// BitBltPlugin's shared state and the functions its files call in each
// other: the loaded transfer state, the clipped rectangle, the transfer
// variables, the rule table and the colour-map state.
//
// What must stay true: after a successful load every Form has a depth of 1, 2,
// 4, 8, 16 or 32, a pitch that fits 31 bits and bits of at least pitch x
// height bytes; after clipRange with bbW and bbH positive the destination
// rectangle (dx, dy, bbW, bbH) lies inside the destination and, with a
// source, (sx, sy, bbW, bbH) inside the source. The loops read and write only
// inside those rectangles (whole words that hold their pixels).
#pragma once

#include <array>
#include <cstdint>

#include "platform/vlVirtualMachine.h"
#include "vm/vltypes.h"

namespace bitblt {

VirtualMachine& vm();

// ---- Loaded state ------------------------------------------------------------------

extern vlInt bitBltOop, destForm, sourceForm, halftoneForm, combinationRule;
// Positions and extents as loaded: 64 bits, so that no sum of two of them
// wraps before clipping brings them inside the Forms.
extern int64_t destX, destY, width, height, sourceX, sourceY, clipX, clipY, clipWidth, clipHeight;

struct FormState {
  uint8_t* bits;  // the first pixel word; null for a surface not locked
  vlInt width, height, depth, msb, ppw, pitch;
};
extern FormState dest, source;

extern vlInt noSource, noHalftone, isWarping, hasSurfaceLock;
// Set by a load that succeeded, cleared when one starts: copyBits and
// copyBitsFromtoat draw nothing from a load that failed half way.
extern vlInt stateLoaded;
extern const uint32_t* halftoneBase;
extern vlInt halftoneHeight;

// ---- Colour map (colour_maps.cpp) ----------------------------------------------------

extern vlInt cmFlags;
extern uint32_t cmMask;
extern const int32_t* cmShiftTable;
extern const uint32_t* cmMaskTable;
extern uint32_t* cmLookupTable;
extern vlInt cmBitsPerColor;

// ---- Clipped rectangle and affected rectangle ----------------------------------------

extern vlInt sx, sy, dx, dy, bbW, bbH;
extern vlInt affectedL, affectedT, affectedR, affectedB;

// ---- Transfer variables ----------------------------------------------------------------

extern uint32_t mask1, mask2, destMask;
extern vlInt nWords, hDir, vDir;
extern vlInt bitCount, sourceAlpha;
extern uint32_t componentAlphaModeColor, componentAlphaModeAlpha;
extern const uint8_t* gammaLookupTable;
extern const uint8_t* ungammaLookupTable;

using Rule = uint32_t (*)(uint32_t sourceWord, uint32_t destinationWord);
// Rule r at index r + 1; filled by initialiseModule.
extern Rule opTable[43];
extern const uint32_t maskTable[33];

// Shifts that answer 0 for a count of 32 or more (the C++ shift does not).
constexpr uint32_t shl(uint32_t w, vlInt n) { return n >= 32 ? 0 : w << n; }
constexpr uint32_t shr(uint32_t w, vlInt n) { return n >= 32 ? 0 : w >> n; }
// Left for n >= 0, logical right by -n otherwise; any count, as colour maps
// bring shifts from the image.
constexpr uint32_t shiftBy(uint32_t w, vlInt n) { return n >= 0 ? shl(w, n) : n <= -32 ? 0 : w >> -n; }

inline uint32_t* wordAt(uint8_t* address) { return reinterpret_cast<uint32_t*>(address); }

// Rule 34, the blend of a source premultiplied by its alpha; inline, as the
// 32-bit fast path calls it for every translucent pixel.
inline uint32_t alphaBlendScaledwith(uint32_t s, uint32_t d) {
  uint32_t u = 255 - (s >> 24);
  uint32_t rb = (s & 0xFF00FF) + ((((d & 0xFF00FF) * u) >> 8) & 0xFF00FF);
  uint32_t ag = ((s >> 8) & 0xFF00FF) + (((((d >> 8) & 0xFF00FF) * u) >> 8) & 0xFF00FF);
  return ((ag & 0xFF00FF) << 8) | ((ag & 0x1000100) * 255) | (rb & 0xFF00FF) | (((rb & 0x1000100) * 255) >> 8);
}

// ---- State loading and clipping (state_loading.cpp) --------------------------------------

// The loader proper: answers 1 when the BitBlt object is valid.
vlInt loadBitBltFromwarping(vlInt bitBltObject, vlInt warping);
// Answers true when the rule is one the loaders accept.
bool isValidRule(vlInt rule);
// The clip rectangle brought inside the destination (the load's last step).
void clampClipRectangle();
void clipRange();
bool lockSurfaces();
void unlockSurfaces();
void forgetSurfaceFunctions();
// Checks a Form's shape as the loader does (depth in the six depths, pitch
// within 31 bits, enough bytes) and fills state from it; the bits are given
// as an address and a byte size. Answers false for a bad shape.
bool setFormFromBits(FormState& form, uint8_t* bits, int64_t byteSize, vlInt formWidth, vlInt formHeight,
                     vlInt signedDepth);

// ---- Transfer loops (transfer_loops.cpp) ---------------------------------------------------

// The transfer proper on loaded, clipped and locked state; reads the rule
// arguments of rules 30, 31 and 41 from the running primitive first.
void copyBitsLockedAndClipped();
// The same with those arguments already set: what it needs is state only.
void transferLockedAndClipped();
// Masks, pointers and walking directions for the destination rectangle.
void destMaskAndPointerInit();
// The pixel loop alone (used by the glyph strings' direct mode).
void copyLoopPixMap();
// copyBits on the loaded state: clip, lock, transfer, unlock.
void copyBitsClipped();

// ---- Combination rules (combination_rules.cpp) ----------------------------------------------

void initialiseRuleTable();

// ---- Colour maps and pixel conversion (colour_maps.cpp) ---------------------------------------

// Step of the loader with a source: reads slot 14. Answers false on a bad map.
bool loadColorMap(vlInt bitBltObject);
void setupColorMasks();
void setupColorMasksFromto(vlInt srcBits, vlInt targetBits);
uint32_t mapPixelflags(uint32_t sourcePixel, vlInt mapperFlags);
uint32_t rgbMapPixelflags(uint32_t sourcePixel, vlInt mapperFlags);
uint32_t rgbMapfromto(uint32_t sourcePixel, vlInt nBitsIn, vlInt nBitsOut);
uint32_t rgbComponentAlpha32with(uint32_t sourceWord, uint32_t destinationWord);
void initialiseDitherTable();
// The default 8-bit palette, through which 8-bit pixels are widened.
extern const std::array<uint32_t, 256> defaultPalette;

// ---- Alpha fast paths (alpha_fast_paths.cpp) ----------------------------------------------

// Runs the fast path of rules 34 and 41 from a 32-bit source when one fits
// and answers true; false leaves the transfer to the general loops.
bool tryAlphaFastPath();

}  // namespace bitblt
