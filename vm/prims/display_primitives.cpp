// Display, cursor and text-scanning primitives, and the display path they
// share with BitBlt: the engine clips the rectangle and checks the display
// Form's shape before handing the window system anything to copy.
#include "vm/prims/display_primitives.h"

#include <cstring>

#include "platform/modules/module_loader.h"
#include "platform/window/window_system.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/special_objects.h"
#include "vm/memory/store_check.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"

using namespace prims;

extern "C" {

// Validates image objects slot by slot, then hands raw pixel addresses and plain integers to the
// window system. Pixels are shown through displayBitsOfLeftTopRightBottom, whether a primitive,
// the proxy or the heap checks' mark asks; it reads the Form afresh on each call and reports
// trouble through primFailCode, having no result. The cursor and printing primitives make their
// own, stricter size checks. Two pieces of state last between calls: the deferral flag, consulted
// by showDisplayBitsLeftTopRightBottom alone, and the cached surface function. Arguments are
// popped after the work has succeeded, so a failing primitive leaves them on the stack.
vlInt deferDisplayUpdates;

}  // extern "C"

namespace {

constexpr vlInt FormBitsIndex = 0;
constexpr vlInt FormWidthIndex = 1;
constexpr vlInt FormHeightIndex = 2;
constexpr vlInt FormDepthIndex = 3;
// Read for cursors alone, which is why they need more than 4 slots where other Forms need more
// than 3.
constexpr vlInt FormOffsetIndex = 4;

using ShowSurface = vlInt (*)(vlInt handle, vlInt x, vlInt y, vlInt width, vlInt height);
// Null until a display whose bits are a surface handle is first shown. moduleUnloaded must clear
// it, or the next show would jump into unloaded code.
ShowSurface showSurfaceFn;

// The heap checks call the display path on heaps without a display (or
// without special objects yet), so the Form is first checked to be an object.
bool isFormLike(vlInt oop, vlInt moreThanSlots) {
  // The order matters: the address is tested before anything is read from the object. A
  // moreThanSlots of 3 makes slots 0 to 3 readable and says nothing about what they hold.
  return isNonImmediate(oop) && addressCouldBeObj(oop) && isPointersNonImm(oop) && numSlotsOf(oop) > moreThanSlots;
}

bool isWordBits(vlInt oop) {
  return isNonImmediate(oop) && (formatOf(oop) == FirstLongFormat || formatOf(oop) == FirstLongFormat + 1);
}

// Non-pointer bits (words or bytes) are what the window system may copy.
bool isRawBits(vlInt oop) {
  // The upper bound keeps out compiled methods, which hold object pointers as well as bytes.
  return isNonImmediate(oop) && formatOf(oop) >= FirstLongFormat && formatOf(oop) < FirstCompiledMethodFormat;
}

// The stack grows downwards in 4-byte slots, so adding drops the arguments and leaves the receiver
// on top as the primitive's answer.
void popArguments(vlInt count) { stackPointer += 4 * count; }

}  // namespace

extern "C" {

// Clips the rectangle to the Form, then takes one of two routes: a SmallInteger in the bits slot
// is a surface handle and goes to the surface function, anything else must be an object with raw
// bits for ioShowDisplay. A Form that is not the display, or a rectangle wholly outside it,
// returns without failing.
void displayBitsOfLeftTopRightBottom(vlInt aForm, vlInt l, vlInt t, vlInt r, vlInt b) {
  if (aForm != displayObject()) return;
  if (!isFormLike(aForm, 3)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  vlInt bits = fetchPointerofObject(FormBitsIndex, aForm);
  vlInt widthOop = fetchPointerofObject(FormWidthIndex, aForm);
  vlInt heightOop = fetchPointerofObject(FormHeightIndex, aForm);
  vlInt depthOop = fetchPointerofObject(FormDepthIndex, aForm);
  if (!isIntegerObject(widthOop) || !isIntegerObject(heightOop) || !isIntegerObject(depthOop)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  vlInt width = integerValueOf(widthOop), height = integerValueOf(heightOop), depth = integerValueOf(depthOop);
  // On a 640 x 480 display, l = -10, t = 20, r = 700, b = 100 clips to left 0, top 20, right 640,
  // bottom 100. With l = 650 and r = 700 the left edge stays 650 while right becomes 640, so
  // nothing is shown.
  vlInt left = l > 0 ? l : 0;
  vlInt right = r < width ? r : width;
  vlInt top = t > 0 ? t : 0;
  vlInt bottom = b < height ? b : height;
  if (right < left || bottom < top) return;
  if (isIntegerObject(bits)) {
    if (!showSurfaceFn) showSurfaceFn = reinterpret_cast<ShowSurface>(ioLoadFunctionFrom("ioShowSurface", "SurfacePlugin"));
    if (!showSurfaceFn) {
      primitiveFailFor(PrimErrGenericFailure);
      return;
    }
    // The surface function takes a corner and an extent, while ioShowDisplay below takes the edges
    // in the order left, right, top, bottom. Mixing the two conventions would still compile.
    showSurfaceFn(integerValueOf(bits), left, top, right - left, bottom - top);
    return;
  }
  // The window system copies whole rows of width x depth bits from the bits'
  // first word: a Form whose bits are too short, of a pointer format, or of
  // no real depth would have it read past the object.
  if (!isRawBits(bits) || width < 0 || height < 0 || depth < 1 || depth > 32 ||
      static_cast<uvlLong>(numBytesOf(bits)) * 8 <
          static_cast<uvlLong>(width) * static_cast<uvlLong>(height) * static_cast<uvlLong>(depth)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  ioShowDisplay(firstIndexableField(bits), width, height, depth, left, right, top, bottom);
}

vlInt showDisplayBitsLeftTopRightBottom(vlInt aForm, vlInt l, vlInt t, vlInt r, vlInt b) {
  if (!deferDisplayUpdates) displayBitsOfLeftTopRightBottom(aForm, l, t, r, b);
  return 0;
}

// Calls the display path directly, so a deferral in force does not hold it back. Without a usable
// display Form it returns quietly; a Form with a non-integer extent sets the failure code.
vlInt fullDisplayUpdate(void) {
  vlInt display = displayObject();
  if (!isFormLike(display, 3)) return 0;
  vlInt width = fetchPointerofObject(FormWidthIndex, display);
  vlInt height = fetchPointerofObject(FormHeightIndex, display);
  if (isIntegerObject(width) && isIntegerObject(height)) {
    displayBitsOfLeftTopRightBottom(display, 0, 0, integerValueOf(width), integerValueOf(height));
  } else {
    primitiveFailFor(PrimErrGenericFailure);
  }
  ioForceDisplayUpdate();
  return 0;
}

// Inverting the same words again restores them. A display on a surface handle is left alone, since
// its bits slot holds no object with words to invert.
void reverseDisplayFromto(vlInt startIndex, vlInt endIndex) {
  vlInt display = displayObject();
  if (!isFormLike(display, 3) || !isIntegerObject(fetchPointerofObject(FormWidthIndex, display))) return;
  vlInt bits = fetchPointerofObject(FormBitsIndex, display);
  if (!isRawBits(bits)) return;
  // Showing the row may set primFailCode; the caller's value is put back at the end so that
  // drawing the mark cannot change the outcome of whatever was running.
  vlInt savedCode = primFailCode;
  // Index of the last whole word: 64 bytes of bits give 15. Empty bits give -1, and the loop then
  // never runs.
  vlInt lastWord = numBytesOf(bits) / 4 - 1;
  if (endIndex > lastWord) endIndex = lastWord;
  uint32_t* words = reinterpret_cast<uint32_t*>(static_cast<uvlIntptr_t>(firstIndexableField(bits)));
  for (vlInt i = startIndex < 0 ? 0 : startIndex; i <= endIndex; i++) words[i] = ~words[i];
  displayBitsOfLeftTopRightBottom(display, 0, 0, integerValueOf(fetchPointerofObject(FormWidthIndex, display)), 1);
  ioForceDisplayUpdate();
  primFailCode = savedCode;
}

void moduleUnloaded(const char* moduleName) {
  if (moduleName && std::strcmp(moduleName, "SurfacePlugin") == 0) showSurfaceFn = nullptr;
}

// 102
void primitiveBeDisplay(void) {
  vlInt form = receiverOperand();
  if (argumentCount != 0 || !isFormLike(form, 3)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  // Four slots are all that is asked of the new display here; the types of its fields are tested
  // whenever it is shown. Nothing is popped, so the Form itself is the answer.
  storePointerofObjectwithValue(TheDisplay, specialObjectsOop, form);
}

// 127: left, right, top, bottom.
void primitiveShowDisplayRect(void) {
  if (argumentCount != 4) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt left = operand(3), right = operand(2), top = operand(1), bottom = operand(0);
  if (!isIntegerObject(left) || !isIntegerObject(right) || !isIntegerObject(top) || !isIntegerObject(bottom)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  displayBitsOfLeftTopRightBottom(displayObject(), integerValueOf(left), integerValueOf(top),
                                  integerValueOf(right), integerValueOf(bottom));
  // A malformed display has set the failure code by now; returning here keeps the four arguments
  // on the stack. A rectangle clipped to nothing is no failure and still forces the update.
  if (primFailCode) return;
  ioForceDisplayUpdate();
  popArguments(4);
}

// 126
void primitiveDeferDisplayUpdates(void) {
  vlInt flag = stackTop();
  if (argumentCount != 1 || (flag != trueObj && flag != falseObj)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  deferDisplayUpdates = flag == trueObj;
  popArguments(1);
}

// 231
void primitiveForceDisplayUpdate(void) {
  ioForceDisplayUpdate();
  // Accepts any number of arguments and ignores them.
  popArguments(argumentCount);
}

// 232: horizontal scale, vertical scale, landscape.
void primitiveFormPrint(void) {
  if (argumentCount != 3) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt landscape = operand(0), vScale = operand(1), hScale = operand(2), form = operand(3);
  auto isFloat = [](vlInt oop) { return isNonImmediate(oop) && classIndexOf(oop) == FloatClassIndex; };
  if ((landscape != trueObj && landscape != falseObj) || !isFloat(vScale) || !isFloat(hScale) ||
      !isFormLike(form, 3)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt bits = fetchPointerofObject(FormBitsIndex, form);
  vlInt w = fetchPointerofObject(FormWidthIndex, form), h = fetchPointerofObject(FormHeightIndex, form),
        d = fetchPointerofObject(FormDepthIndex, form);
  if (!isIntegerObject(w) || !isIntegerObject(h) || !isIntegerObject(d) || !isRawBits(bits)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt width = integerValueOf(w), height = integerValueOf(h), depth = integerValueOf(d);
  // The depth limits also guard the division below: a depth of 0 would divide by zero, and one
  // above 32 would make pixelsPerWord 0.
  if (width <= 0 || height <= 0 || depth < 1 || depth > 32) {
    failWith(PrimErrGenericFailure);
    return;
  }
  // Rows are padded to whole 32-bit words. A width of 100 at depth 1 has 32 pixels per word, so
  // (100 + 31) / 32 = 4 words, or 16 bytes, per row. The bits must match height times that
  // exactly; longer bits fail too.
  uvlLong pixelsPerWord = static_cast<uvlLong>(32 / depth);
  uvlLong wordsPerRow = (static_cast<uvlLong>(width) + pixelsPerWord - 1) / pixelsPerWord;
  if (static_cast<uvlLong>(numBytesOf(bits)) != static_cast<uvlLong>(height) * wordsPerRow * 4) {
    failWith(PrimErrGenericFailure);
    return;
  }
  if (!ioFormPrint(firstIndexableField(bits), width, height, depth, floatValueOfFloatObject(hScale),
                   floatValueOfFloatObject(vScale), landscape == trueObj)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  popArguments(3);
}

}  // extern "C"

namespace {

struct CursorShape {
  vlInt bits, width, height, depth, x, y;
};

// A cursor Form: more than 4 slots, SmallInteger extent and depth, an offset
// of SmallInteger x and y. The mask Form's offset is never read.
bool readCursorForm(vlInt form, bool withOffset, CursorShape& shape) {
  if (!isFormLike(form, withOffset ? 4 : 3)) return false;
  vlInt w = fetchPointerofObject(FormWidthIndex, form), h = fetchPointerofObject(FormHeightIndex, form),
        d = fetchPointerofObject(FormDepthIndex, form);
  if (!isIntegerObject(w) || !isIntegerObject(h) || !isIntegerObject(d)) return false;
  shape = {fetchPointerofObject(FormBitsIndex, form), integerValueOf(w), integerValueOf(h), integerValueOf(d), 0, 0};
  if (!withOffset) return true;
  vlInt offset = fetchPointerofObject(FormOffsetIndex, form);
  if (!isFormLike(offset, 1)) return false;
  vlInt x = fetchPointerofObject(0, offset), y = fetchPointerofObject(1, offset);
  if (!isIntegerObject(x) || !isIntegerObject(y)) return false;
  shape.x = integerValueOf(x);
  shape.y = integerValueOf(y);
  return true;
}

bool isOneBitCursor(const CursorShape& c) {
  // 16 rows of one 32-bit word each make the 64 bytes, though a row uses just 16 bits of its word.
  return c.width == 16 && c.height == 16 && c.depth == 1 && isWordBits(c.bits) && numBytesOf(c.bits) == 64;
}

}  // namespace

extern "C" {

// 101: the receiver is the cursor; an argument, its mask.
void primitiveBeCursor(void) {
  if (argumentCount > 1) {
    failWith(PrimErrGenericFailure);
    return;
  }
  CursorShape cursor, mask;
  // The receiver lies below the arguments, so its operand number equals the argument count: 0
  // without a mask, 1 with one.
  if (!readCursorForm(operand(argumentCount), true, cursor)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  // A 32-bit cursor takes no mask; given one, it falls through to the one-bit test and fails there
  // on its depth.
  if (cursor.depth == 32 && argumentCount == 0) {
    // The offset is zero or negative and reaches at most one full extent back: for a 32 x 32
    // cursor, x and y run from -32 to 0, and the bits must be 4096 bytes. ioSetCursorARGB stands
    // last in the chain, so it is called with checked values, and a zero answer from it fails the
    // primitive.
    if (cursor.width <= 0 || cursor.height <= 0 || cursor.x < -cursor.width || cursor.x > 0 ||
        cursor.y < -cursor.height || cursor.y > 0 || !isWordBits(cursor.bits) ||
        static_cast<uvlLong>(numBytesOf(cursor.bits)) !=
            4 * static_cast<uvlLong>(cursor.width) * static_cast<uvlLong>(cursor.height) ||
        !ioSetCursorARGB(firstIndexableField(cursor.bits), cursor.width, cursor.height, cursor.x, cursor.y)) {
      failWith(PrimErrGenericFailure);
      return;
    }
    return;
  }
  if (!isOneBitCursor(cursor) || cursor.x < -16 || cursor.x > 0 || cursor.y < -16 || cursor.y > 0) {
    failWith(PrimErrGenericFailure);
    return;
  }
  if (argumentCount == 1) {
    if (!readCursorForm(operand(0), false, mask) || !isOneBitCursor(mask)) {
      failWith(PrimErrGenericFailure);
      return;
    }
    ioSetCursorWithMask(firstIndexableField(cursor.bits), firstIndexableField(mask.bits), cursor.x, cursor.y);
    popArguments(1);
    return;
  }
  ioSetCursor(firstIndexableField(cursor.bits), cursor.x, cursor.y);
}

// 103: start index, stop index, source string, right x, stop conditions, kern.
void primitiveScanCharacters(void) {
  if (argumentCount != 6) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt kern = operand(0), stops = operand(1), rightX = operand(2), source = operand(3), stopIndex = operand(4),
        startIndex = operand(5), scanner = operand(6);
  auto fail = [] { failWith(PrimErrGenericFailure); };
  // The stop array needs 258 entries: 0 to 255 for the byte values, 256 for reaching the stop
  // index and 257 for crossing the right edge.
  if (!isIntegerObject(kern) || !isIntegerObject(rightX) || !isIntegerObject(stopIndex) ||
      !isIntegerObject(startIndex) || !isArray(stops) || numSlotsOf(stops) < 258 || !isNonImmediate(source) ||
      formatOf(source) < FirstByteFormat)
    return fail();
  vlInt start = integerValueOf(startIndex), stop = integerValueOf(stopIndex);
  if (stop <= 0 || start <= 0 || stop > numBytesOf(source)) return fail();
  // Slots 0, 1, 4 and 5 of the scanner are used below: the x position, the last index, the table
  // of glyph edges and the map from byte to glyph.
  if (!isFormLike(scanner, 5)) return fail();
  vlInt destX = fetchPointerofObject(0, scanner);
  vlInt xTable = fetchPointerofObject(4, scanner);
  vlInt map = fetchPointerofObject(5, scanner);
  if (!isIntegerObject(destX) || !isIntegerObject(fetchPointerofObject(1, scanner)) || !isArray(xTable) ||
      !isArray(map) || numSlotsOf(map) != 256)
    return fail();
  // Kept in 64 bits so that adding up widths and kerns cannot overflow; the range is checked once,
  // after the loop.
  vlLong x = integerValueOf(destX);
  const vlLong right = integerValueOf(rightX), kerning = integerValueOf(kern);
  const vlInt xTableSize = numSlotsOf(xTable);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(static_cast<uvlIntptr_t>(firstIndexableField(source)));
  vlInt result;
  vlInt lastIndex;
  for (vlInt i = start;; i++) {
    // Tested before the byte is read, so a start beyond stop reads nothing and answers the
    // end-of-run entry with stop as the last index.
    if (i > stop) {
      lastIndex = stop;
      result = fetchPointerofObject(256, stops);
      break;
    }
    vlInt c = bytes[i - 1];
    vlInt stopObject = fetchPointerofObject(c, stops);
    if (stopObject != nilObj) {
      lastIndex = i;
      result = stopObject;
      break;
    }
    vlInt glyph = fetchPointerofObject(c, map);
    if (!isIntegerObject(glyph)) return fail();
    vlInt g = integerValueOf(glyph);
    // A glyph's width is the difference between its edge and the next, so g + 1 must exist too: a
    // table of 5 entries allows glyphs 0 to 3.
    if (g < 0 || g > xTableSize - 2) return fail();
    vlInt left = fetchPointerofObject(g, xTable), next = fetchPointerofObject(g + 1, xTable);
    if (!isIntegerObject(left) || !isIntegerObject(next)) return fail();
    vlLong w = static_cast<vlLong>(integerValueOf(next)) - integerValueOf(left);
    // A glyph ending exactly on the right edge fits: with x = 90 and w = 10 it passes for right =
    // 100 and stops the scan for right = 99, leaving x at 90. The kern is left out of the test and
    // added afterwards.
    if (x + w > right) {
      lastIndex = i;
      result = fetchPointerofObject(257, stops);
      break;
    }
    x += w + kerning;
  }
  // The SmallInteger range, -2^30 to 2^30 - 1. This is the last test that can fail, and the
  // scanner is written after it, so a failed scan leaves the scanner unchanged.
  if (x < -(vlLong{1} << 30) || x >= (vlLong{1} << 30)) return fail();
  storePointerUncheckedofObjectwithValue(0, scanner, integerObjectOf(static_cast<vlInt>(x)));
  storePointerUncheckedofObjectwithValue(1, scanner, integerObjectOf(lastIndex));
  answer(result);
}

}  // extern "C"
