// BitBlt state loading: reading a BitBlt object and its Forms into the
// plug-in's state, clipping the transfer rectangle, and locking Forms whose
// bits are a handle of the outside surface module.
#include <cmath>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/BitBltPlugin/bitblt_internal.h"

namespace bitblt {

// Fills shared variables from the slots of one BitBlt object, so the state describes one transfer
// at a time and the transfer code takes no parameters. loadBitBltFromwarping reads the object and
// clamps its clip rectangle; clipRange then derives sx, sy, dx, dy, bbW and bbH, which
// lockSurfaces needs to name the area to lock. A Form whose bits slot is a SmallInteger has null
// bits until lockSurfaces supplies an address, and unlockSurfaces sets them back to null once the
// transfer has recorded its affected rectangle.
VirtualMachine& vm() { return *interpreterProxy; }

vlInt bitBltOop, destForm, sourceForm, halftoneForm, combinationRule;
// Kept in 64 bits so that sums such as destX + width in clipRange cannot overflow when both slots
// are near the 32-bit limits.
int64_t destX, destY, width, height, sourceX, sourceY, clipX, clipY, clipWidth, clipHeight;
FormState dest, source;
vlInt noSource, noHalftone, isWarping, hasSurfaceLock, stateLoaded;
const uint32_t* halftoneBase;
vlInt halftoneHeight;
// The clipped rectangle; bbW and bbH are both 0 when nothing is left to transfer. A backward
// transfer moves these starts to the last row or column.
vlInt sx, sy, dx, dy, bbW, bbH;
vlInt affectedL, affectedT, affectedR, affectedB;

namespace {

constexpr vlInt BBDestFormIndex = 0, BBSourceFormIndex = 1, BBHalftoneFormIndex = 2, BBRuleIndex = 3;
constexpr vlInt BBDestXIndex = 4, BBDestYIndex = 5, BBWidthIndex = 6, BBHeightIndex = 7;
constexpr vlInt BBSourceXIndex = 8, BBSourceYIndex = 9, BBClipXIndex = 10, BBClipYIndex = 11;
constexpr vlInt BBClipWidthIndex = 12, BBClipHeightIndex = 13;
constexpr vlInt FormBitsIndex = 0, FormWidthIndex = 1, FormHeightIndex = 2, FormDepthIndex = 3;

using GetSurfaceFormat = int (*)(int handle, int* width, int* height, int* depth, int* isMSB);
using LockSurface = vlInt (*)(int handle, int* pitch, int x, int y, int w, int h);
using UnlockSurface = int (*)(int handle, int x, int y, int w, int h);
// Null until a surface is first needed and again after forgetSurfaceFunctions; users test for null
// and look them up on demand.
GetSurfaceFormat querySurfaceFn;
LockSurface lockSurfaceFn;
UnlockSurface unlockSurfaceFn;

bool loadSurfaceFunctions() {
  querySurfaceFn = reinterpret_cast<GetSurfaceFormat>(vm().ioLoadFunctionFrom("ioGetSurfaceFormat", "SurfacePlugin"));
  lockSurfaceFn = reinterpret_cast<LockSurface>(vm().ioLoadFunctionFrom("ioLockSurface", "SurfacePlugin"));
  unlockSurfaceFn = reinterpret_cast<UnlockSurface>(vm().ioLoadFunctionFrom("ioUnlockSurface", "SurfacePlugin"));
  return querySurfaceFn != nullptr && lockSurfaceFn != nullptr && unlockSurfaceFn != nullptr;
}

// A slot that holds a SmallInteger, nil (the default) or a Float within the
// 32-bit range, truncated toward zero; anything else records the failure.
int64_t intOrFloatIfNil(vlInt oop, int64_t valueIfNil) {
  if (vm().isIntegerObject(oop)) return vm().integerValueOf(oop);
  if (oop == vm().nilObject()) return valueIfNil;
  if (!vm().isFloatObject(oop)) {
    vm().primitiveFail();
    return 0;
  }
  double value = vm().floatValueOf(oop);
  // The range test is negated so that NaN, for which both comparisons are false, is refused before
  // the cast. A value of -2.7 passes and becomes -2.
  if (!(value >= -2147483648.0 && value <= 2147483647.0)) {
    vm().primitiveFail();
    return 0;
  }
  return static_cast<int64_t>(std::trunc(value));
}

vlInt slot(vlInt index, vlInt oop) { return vm().fetchPointerofObject(index, oop); }

bool isFormObject(vlInt oop) { return !vm().isImmediate(oop) && vm().isPointers(oop) && vm().slotSizeOf(oop) > 3; }

// A SmallInteger slot, or 0 with the failure recorded.
vlInt integerSlot(vlInt index, vlInt oop) {
  vlInt value = slot(index, oop);
  if (vm().isIntegerObject(value)) return vm().integerValueOf(value);
  vm().primitiveFail();
  return 0;
}

// Extent slots of a source Form: SmallIntegers or truncated Floats.
vlInt extentSlot(vlInt index, vlInt oop) {
  int64_t value = intOrFloatIfNil(slot(index, oop), 0);
  // intOrFloatIfNil lets nil through as 0, which suits an offset but not an extent, so nil becomes
  // a failure here.
  if (slot(index, oop) == vm().nilObject()) vm().primitiveFail();
  return static_cast<vlInt>(value);
}

bool isValidDepth(vlInt depth) {
  return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
}

bool loadSurfaceForm(FormState& form, vlInt handle) {
  if (querySurfaceFn == nullptr && !loadSurfaceFunctions()) return false;
  int w = 0, h = 0, d = 0, msb = 0;
  if (!querySurfaceFn(handle, &w, &h, &d, &msb)) return false;
  if (w < 0 || h < 0 || !isValidDepth(d)) return false;
  form.width = w;
  form.height = h;
  form.depth = d;
  form.msb = msb != 0;
  form.pitch = 0;
  // Null bits mark a surface still to be locked; lockSurfaces tests for this and fills in both
  // bits and pitch.
  form.bits = nullptr;
  form.ppw = 32 / d;
  return true;
}

// Steps 4 and 5 of the load for one Form; source Forms may hold Floats.
bool loadForm(FormState& form, vlInt formOop, bool isSource) {
  if (!isFormObject(formOop)) return false;
  vlInt bitsOop = slot(FormBitsIndex, formOop);
  form.width = isSource ? extentSlot(FormWidthIndex, formOop) : integerSlot(FormWidthIndex, formOop);
  form.height = isSource ? extentSlot(FormHeightIndex, formOop) : integerSlot(FormHeightIndex, formOop);
  if (form.width < 0 || form.height < 0) return false;
  vlInt depthValue = integerSlot(FormDepthIndex, formOop);
  // The slot readers answer 0 after a failure, which passes the sign test above, so the failure
  // flag must be read before the values are used.
  if (vm().failed()) return false;
  if (vm().isIntegerObject(bitsOop)) {
    return loadSurfaceForm(form, vm().integerValueOf(bitsOop));
  }
  if (vm().isImmediate(bitsOop) || !vm().isWordsOrBytes(bitsOop)) return false;
  return setFormFromBits(form, static_cast<uint8_t*>(vm().firstIndexableField(bitsOop)), vm().byteSizeOf(bitsOop),
                         form.width, form.height, depthValue);
}

// Takes either a Form-like object, with its words in slot 0 and row count in slot 2, or a bare
// words object holding one row per word. halftoneBase stays null without a pattern, so users test
// noHalftone first.
bool loadHalftone() {
  halftoneBase = nullptr;
  halftoneHeight = 0;
  if (noHalftone) return true;
  if (vm().isImmediate(halftoneForm)) return false;
  if (vm().isPointers(halftoneForm)) {
    if (vm().slotSizeOf(halftoneForm) <= 3) return false;
    vlInt bits = slot(FormBitsIndex, halftoneForm);
    vlInt rows = slot(FormHeightIndex, halftoneForm);
    if (!vm().isIntegerObject(rows)) return false;
    // Bits that are not words count as no halftone, not as a failure; unless noHalftone changes
    // here, halftoneAt would index a null base.
    if (vm().isImmediate(bits) || !vm().isWords(bits)) {
      noHalftone = 1;
      return true;
    }
    halftoneHeight = vm().integerValueOf(rows);
    // The loops index the pattern by row modulo its height: a pattern of no
    // rows, or one taller than its bits, is refused here.
    if (halftoneHeight <= 0 || halftoneHeight > vm().slotSizeOf(bits)) return false;
    halftoneBase = static_cast<const uint32_t*>(vm().firstIndexableField(bits));
    return true;
  }
  if (!vm().isWords(halftoneForm)) return false;
  halftoneHeight = vm().slotSizeOf(halftoneForm);
  if (halftoneHeight <= 0) return false;
  halftoneBase = static_cast<const uint32_t*>(vm().firstIndexableField(halftoneForm));
  return true;
}

bool ignoresSourceAndHalftone(vlInt rule) { return rule == 0 || rule == 5 || rule == 10 || rule == 15; }

}  // namespace

bool isValidRule(vlInt rule) { return rule >= 0 && rule <= 41 && rule != 16 && rule != 17; }

void forgetSurfaceFunctions() {
  querySurfaceFn = nullptr;
  lockSurfaceFn = nullptr;
  unlockSurfaceFn = nullptr;
}

// Rows are padded to whole 32-bit words: at depth 8 a width of 10 gives ppw 4 and (10 + 3) / 4 * 4
// = 12 bytes. Fields may already have changed when this answers false.
bool setFormFromBits(FormState& form, uint8_t* bits, int64_t byteSize, vlInt formWidth, vlInt formHeight,
                     vlInt signedDepth) {
  // A depth outside the six would leave no whole number of pixels per word.
  vlInt depth = signedDepth < 0 ? -signedDepth : signedDepth;
  if (!isValidDepth(depth) || formWidth < 0 || formHeight < 0) return false;
  form.width = formWidth;
  form.height = formHeight;
  form.depth = depth;
  form.msb = signedDepth > 0;
  form.ppw = 32 / depth;
  int64_t pitch = (static_cast<int64_t>(formWidth) + form.ppw - 1) / form.ppw * 4;
  // The limit lets the pitch fit in vlInt and keeps the product inside 64 bits; the product must
  // not exceed the bytes present, as the rows are addressed by pitch alone.
  if (pitch > 0x7FFFFFFF || pitch * formHeight > byteSize) return false;
  form.pitch = static_cast<vlInt>(pitch);
  form.bits = bits;
  return true;
}

// Answers 1 when the whole state is usable, otherwise 0. stateLoaded is cleared first and set
// last, so a load that stops halfway leaves the copy entry points refusing to run.
vlInt loadBitBltFromwarping(vlInt bitBltObject, vlInt warping) {
  stateLoaded = 0;
  bitBltOop = bitBltObject;
  isWarping = warping;
  if (vm().isImmediate(bitBltObject) || !vm().isPointers(bitBltObject) || vm().slotSizeOf(bitBltObject) < 15)
    return 0;
  vlInt ruleOop = slot(BBRuleIndex, bitBltObject);
  if (!vm().isIntegerObject(ruleOop)) return 0;
  combinationRule = vm().integerValueOf(ruleOop);
  if (!isValidRule(combinationRule)) return 0;
  sourceForm = slot(BBSourceFormIndex, bitBltObject);
  noSource = sourceForm == vm().nilObject() || ignoresSourceAndHalftone(combinationRule);
  halftoneForm = slot(BBHalftoneFormIndex, bitBltObject);
  noHalftone = halftoneForm == vm().nilObject() || ignoresSourceAndHalftone(combinationRule);
  destForm = slot(BBDestFormIndex, bitBltObject);
  // The destination comes before the rectangle because its extent is the default for a nil width,
  // height or clip extent.
  if (!loadForm(dest, destForm, false)) return 0;
  destX = intOrFloatIfNil(slot(BBDestXIndex, bitBltObject), 0);
  destY = intOrFloatIfNil(slot(BBDestYIndex, bitBltObject), 0);
  width = intOrFloatIfNil(slot(BBWidthIndex, bitBltObject), dest.width);
  height = intOrFloatIfNil(slot(BBHeightIndex, bitBltObject), dest.height);
  if (vm().failed()) return 0;
  if (noSource) {
    sourceX = sourceY = 0;
  } else {
    if (!loadForm(source, sourceForm, true)) return 0;
    if (!loadColorMap(bitBltObject)) return 0;
    sourceX = intOrFloatIfNil(slot(BBSourceXIndex, bitBltObject), 0);
    sourceY = intOrFloatIfNil(slot(BBSourceYIndex, bitBltObject), 0);
  }
  if (!loadHalftone()) return 0;
  clipX = intOrFloatIfNil(slot(BBClipXIndex, bitBltObject), 0);
  clipY = intOrFloatIfNil(slot(BBClipYIndex, bitBltObject), 0);
  clipWidth = intOrFloatIfNil(slot(BBClipWidthIndex, bitBltObject), dest.width);
  clipHeight = intOrFloatIfNil(slot(BBClipHeightIndex, bitBltObject), dest.height);
  if (vm().failed()) return 0;
  clampClipRectangle();
  stateLoaded = 1;
  return 1;
}

// Moving a negative edge to 0 takes the same amount off the extent, so the far edge stays put:
// clipX -5 with clipWidth 20 becomes 0 and 15. An extent may end negative, as when clipX lies
// beyond the Form; clipRange then finds an empty rectangle.
void clampClipRectangle() {
  if (clipX < 0) {
    clipWidth += clipX;
    clipX = 0;
  }
  if (clipY < 0) {
    clipHeight += clipY;
    clipY = 0;
  }
  if (clipX + clipWidth > dest.width) clipWidth = dest.width - clipX;
  if (clipY + clipHeight > dest.height) clipHeight = dest.height - clipY;
}

// Cuts the destination to the clip rectangle, then to what the source can supply. Each cut on the
// left or top moves both starts together, so every pixel keeps its partner.
void clipRange() {
  int64_t csx, csy, cdx, cdy, cw, ch;
  if (destX >= clipX) {
    csx = sourceX;
    cdx = destX;
    cw = width;
  } else {
    // With destX 3, clipX 10, width 20 and sourceX 0 the start moves by 7, giving csx 7, cdx 10
    // and cw 13.
    csx = sourceX + (clipX - destX);
    cw = width - (clipX - destX);
    cdx = clipX;
  }
  if (cdx + cw > clipX + clipWidth) cw -= (cdx + cw) - (clipX + clipWidth);
  if (destY >= clipY) {
    csy = sourceY;
    cdy = destY;
    ch = height;
  } else {
    csy = sourceY + (clipY - destY);
    ch = height - (clipY - destY);
    cdy = clipY;
  }
  if (cdy + ch > clipY + clipHeight) ch -= (cdy + ch) - (clipY + clipHeight);
  if (!noSource) {
    if (csx < 0) {
      // The right edge stays where it was, so the clip limits already applied still hold: csx -4
      // adds 4 to cdx and takes 4 from cw.
      cdx -= csx;
      cw += csx;
      csx = 0;
    }
    if (csx + cw > source.width) cw -= (csx + cw) - source.width;
    if (csy < 0) {
      cdy -= csy;
      ch += csy;
      csy = 0;
    }
    if (csy + ch > source.height) ch -= (csy + ch) - source.height;
  }
  // Only a rectangle that is not empty lies inside the Forms; an empty one is
  // stored as 0 by 0 so that no value outside 32 bits is kept.
  if (cw <= 0 || ch <= 0) {
    sx = sy = dx = dy = bbW = bbH = 0;
    return;
  }
  sx = static_cast<vlInt>(csx);
  sy = static_cast<vlInt>(csy);
  dx = static_cast<vlInt>(cdx);
  dy = static_cast<vlInt>(cdy);
  bbW = static_cast<vlInt>(cw);
  bbH = static_cast<vlInt>(ch);
}

// Runs after clipRange, whose rectangle it passes on. The loops add full row and column offsets to
// the address, so the lock's answer is used as the position of pixel 0, 0, not of the rectangle's
// corner.
bool lockSurfaces() {
  hasSurfaceLock = 0;
  bool sourceNeedsLock = !noSource && source.bits == nullptr;
  if (dest.bits == nullptr) {
    if (lockSurfaceFn == nullptr && !loadSurfaceFunctions()) return false;
    vlInt destHandle = vm().integerValueOf(slot(FormBitsIndex, destForm));
    // Two Forms on one surface share a single lock whose area covers both rectangles.
    if (sourceNeedsLock && vm().integerValueOf(slot(FormBitsIndex, sourceForm)) == destHandle) {
      int l, t, r, b;
      if (isWarping) {
        l = 0, t = 0, r = source.width, b = source.height;
      } else {
        l = sx < dx ? sx : dx;
        t = sy < dy ? sy : dy;
        // Despite their names r and b hold extents, as the lock function takes a width and a
        // height: sx 10, dx 30 and bbW 20 give l 10 and r 30 + 20 - 10 = 40.
        r = (sx > dx ? sx : dx) + bbW - l;
        b = (sy > dy ? sy : dy) + bbH - t;
      }
      int pitch = 0;
      vlInt address = lockSurfaceFn(destHandle, &pitch, l, t, r, b);
      source.bits = dest.bits = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(address));
      source.pitch = dest.pitch = pitch;
      hasSurfaceLock = 1;
      return address != 0;
    }
    int pitch = 0;
    dest.bits = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(lockSurfaceFn(destHandle, &pitch, dx, dy, bbW, bbH)));
    dest.pitch = pitch;
    hasSurfaceLock = 1;
    if (!sourceNeedsLock) return dest.bits != nullptr;
  }
  if (sourceNeedsLock) {
    vlInt handleOop = slot(FormBitsIndex, sourceForm);
    if (!vm().isIntegerObject(handleOop)) return false;
    if (lockSurfaceFn == nullptr && !loadSurfaceFunctions()) return false;
    int pitch = 0;
    vlInt address = isWarping ? lockSurfaceFn(vm().integerValueOf(handleOop), &pitch, 0, 0, source.width, source.height)
                              : lockSurfaceFn(vm().integerValueOf(handleOop), &pitch, sx, sy, bbW, bbH);
    source.bits = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(address));
    source.pitch = pitch;
    hasSurfaceLock = 1;
    return dest.bits != nullptr && source.bits != nullptr;
  }
  return true;
}

void unlockSurfaces() {
  if (!hasSurfaceLock) return;
  if (unlockSurfaceFn == nullptr && !loadSurfaceFunctions()) return;
  vlInt destBitsOop = slot(FormBitsIndex, destForm);
  bool destIsSurface = vm().isIntegerObject(destBitsOop);
  if (destIsSurface) {
    unlockSurfaceFn(vm().integerValueOf(destBitsOop), affectedL, affectedT, affectedR - affectedL,
                    affectedB - affectedT);
    dest.pitch = 0;
    // Null again, so that another transfer from the same loaded state locks the surface anew.
    dest.bits = nullptr;
  }
  if (!noSource) {
    vlInt sourceBitsOop = slot(FormBitsIndex, sourceForm);
    if (vm().isIntegerObject(sourceBitsOop)) {
      // The source has no changed area to report, and a handle shared with the destination was
      // locked once, so it is unlocked once.
      if (!(destIsSurface && sourceBitsOop == destBitsOop)) unlockSurfaceFn(vm().integerValueOf(sourceBitsOop), 0, 0, 0, 0);
      source.pitch = 0;
      source.bits = nullptr;
    }
  }
  hasSurfaceLock = 0;
}

}  // namespace bitblt
