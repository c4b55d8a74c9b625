// BitBltPlugin's module protocol, export table and primitives: the transfer,
// line drawing, glyph strings, reading one pixel and the colour comparison.
// Every failure is the generic one and leaves the stack as it was.
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/BitBltPlugin/bitblt_internal.h"
#include "plugins/BitBltPlugin/bitblt_plugin.h"

using namespace bitblt;

namespace {

// The export rows keep functions of different signatures in one pointer type, so each goes in as
// void*. Whoever binds one has to cast it back to its exact signature before calling it.
template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// Zero-based slots of the BitBlt object. primitiveDrawLoop stores both back after the last step,
// primitiveDisplayString the first one only.
constexpr vlInt BBDestXIndex = 4, BBDestYIndex = 5;

bool loadReceiver(vlInt receiver) { return loadBitBltFromwarping(receiver, 0) != 0; }

void showAffected() {
  vm().showDisplayBitsLeftTopRightBottom(destForm, affectedL, affectedT, affectedR, affectedB);
}

// A position stored back into the BitBlt: a SmallInteger, or a boxed 32-bit
// integer beyond its range; false when even that cannot hold it.
bool storePosition(vlInt index, int64_t value) {
  // The range test has to come before the narrowing cast, which would otherwise drop the high bits
  // and store a wrong position.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  vlInt boxed = vm().signed32BitIntegerFor(static_cast<vlInt>(value));
  if (vm().failed()) return false;
  vm().storePointerofObjectwithValue(index, bitBltOop, boxed);
  return true;
}

}  // namespace

extern "C" {

const char* BitBltPlugin_getModuleName(void) { return "BitBltPlugin Kolbrin.ulvet-qzt.2040 (i)"; }

vlInt BitBltPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  // Version 1.13 and later 1.x answer 1; 1.12 and any other major version answer 0.
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

vlInt BitBltPlugin_initialiseModule(void) {
  // opTable holds null pointers until this runs, so no transfer may come before it.
  initialiseRuleTable();
  initialiseDitherTable();
  return 1;
}

vlInt BitBltPlugin_moduleUnloaded(const char* moduleName) {
  if (moduleName != nullptr && strcmp(moduleName, "SurfacePlugin") == 0) forgetSurfaceFunctions();
  return 0;
}

vlInt BitBltPlugin_loadBitBltFrom(vlInt bitBltObject) { return loadBitBltFromwarping(bitBltObject, 0); }

void primitiveCopyBits(void) {
  vlInt argumentCount = vm().methodArgumentCount();
  // The receiver lies just below the arguments, so its depth on the stack equals the argument
  // count.
  if (!loadReceiver(vm().stackValue(argumentCount))) {
    vm().primitiveFail();
    return;
  }
  copyBitsClipped();
  if (vm().failed()) return;
  showAffected();
  if (vm().failed()) return;
  // The arguments go only after both the transfer and the display update succeeded, so a failure
  // finds the stack untouched. The receiver then stays as the answer, except for rules 22 and 32,
  // where the difference gathered in bitCount replaces it.
  vm().pop(argumentCount);
  if (combinationRule == 22 || combinationRule == 32) {
    vm().pop(1);
    vm().pushInteger(bitCount);
  }
}

void primitiveDrawLoop(void) {
  if (vm().methodArgumentCount() != 2) {
    vm().primitiveFail();
    return;
  }
  vlInt xOop = vm().stackValue(1), yOop = vm().stackValue(0);
  // The load is the last of the three tests, so wrong arguments are turned down before the loaded
  // state is overwritten.
  if (!vm().isIntegerObject(xOop) || !vm().isIntegerObject(yOop) || !loadReceiver(vm().stackValue(2))) {
    vm().primitiveFail();
    return;
  }
  vlInt xDelta = vm().integerValueOf(xOop), yDelta = vm().integerValueOf(yOop);
  vlInt dx1 = xDelta > 0 ? 1 : xDelta < 0 ? -1 : 0, dy1 = yDelta > 0 ? 1 : yDelta < 0 ? -1 : 0;
  // px is the vertical distance and py the horizontal one: each is what the error term loses per
  // step along the other axis.
  vlInt px = yDelta < 0 ? -yDelta : yDelta, py = xDelta < 0 ? -xDelta : xDelta;
  // Inside out, this rectangle stands for nothing drawn since the last display update; each
  // transfer that touched pixels widens it by minimum and maximum.
  vlInt affL = 9999, affT = 9999, affR = -9999, affB = -9999;
  // Draws at the current destX and destY and gathers the affected rectangle. After a failure it
  // shows what the failed transfer left as affected and answers false, on which the loop returns
  // with the arguments still on the stack.
  auto oneTransfer = [&]() -> bool {
    copyBitsClipped();
    if (vm().failed()) {
      showAffected();
      return false;
    }
    if (affectedL < affectedR && affectedT < affectedB) {
      affL = affectedL < affL ? affectedL : affL;
      affR = affectedR > affR ? affectedR : affR;
      affT = affectedT < affT ? affectedT : affT;
      affB = affectedB > affB ? affectedB : affB;
      // Gathering saves display updates, but a long slanted line would make the rectangle mostly
      // untouched pixels. Above 4000 pixels it is shown and started anew: 80 x 50 is still kept,
      // 81 x 50 is shown. The product is taken in 64 bits so that it can't wrap.
      if (static_cast<int64_t>(affR - affL) * (affB - affT) > 4000) {
        affectedL = affL, affectedR = affR, affectedT = affT, affectedB = affB;
        showAffected();
        affL = affT = 9999;
        affR = affB = -9999;
      }
    }
    return true;
  };
  bool moreHorizontal = py > px;
  vlInt steps = moreHorizontal ? py : px;
  // The error term starts at half the longer distance, which centres the side steps. For deltas 5
  // and 2 it starts at 2 and runs 0, -2 (y moves, back to 3), 1, -1 (y moves, back to 4), 2: five
  // steps in x, two in y.
  vlInt p = steps >> 1;
  for (vlInt i = 1; i <= steps; i++) {
    if (moreHorizontal) {
      destX += dx1;
      p -= px;
      if (p < 0) {
        destY += dy1;
        p += py;
      }
    } else {
      destY += dy1;
      p -= py;
      if (p < 0) {
        destX += dx1;
        p += px;
      }
    }
    // The position moves before each transfer and the last step only moves. So neither the start
    // nor the end point is drawn here, and two zero deltas draw nothing.
    if (i < steps && !oneTransfer()) return;
  }
  affectedL = affL, affectedR = affR, affectedT = affT, affectedB = affB;
  // The end position goes back into the object, so that the next line can start from it.
  if (!storePosition(BBDestXIndex, destX) || !storePosition(BBDestYIndex, destY)) {
    vm().primitiveFail();
    return;
  }
  showAffected();
  if (!vm().failed()) vm().pop(2);
}

void primitiveDisplayString(void) {
  if (vm().methodArgumentCount() != 6) {
    vm().primitiveFail();
    return;
  }
  vlInt kernOop = vm().stackValue(0), xTable = vm().stackValue(1), glyphMap = vm().stackValue(2);
  vlInt stopOop = vm().stackValue(3), startOop = vm().stackValue(4), string = vm().stackValue(5);
  // The map must have exactly 256 slots because a byte of the string indexes it below with no
  // further test.
  if (!vm().isIntegerObject(kernOop) || !vm().isIntegerObject(stopOop) || !vm().isIntegerObject(startOop) ||
      vm().isImmediate(xTable) || vm().isImmediate(glyphMap) || vm().isImmediate(string) || !vm().isArray(xTable) ||
      !vm().isArray(glyphMap) || vm().slotSizeOf(glyphMap) != 256 || !vm().isBytes(string)) {
    vm().primitiveFail();
    return;
  }
  vlInt startIndex = vm().integerValueOf(startOop), stopIndex = vm().integerValueOf(stopOop);
  vlInt kernDelta = vm().integerValueOf(kernOop);
  // Both indexes count from 1. A start beyond the stop passes: the loop then runs no turn and the
  // position stays as it was.
  if (startIndex <= 0 || stopIndex <= 0 || vm().byteSizeOf(string) < stopIndex) {
    vm().primitiveFail();
    return;
  }
  // Rules 30 and 31 read an argument of their own from the running primitive, and here the stack
  // holds the string's arguments instead.
  if (!loadReceiver(vm().stackValue(6)) || combinationRule == 30 || combinationRule == 31) {
    vm().primitiveFail();
    return;
  }
  // Glyph g spans xTable slots g and g + 1, so the last usable glyph is the size less 2: with 10
  // slots, glyph 8. An empty table gives -2, and every glyph fails.
  vlInt maxGlyph = vm().slotSizeOf(xTable) - 2;
  // Direct mode runs the pixel loop without the locking of copyBitsClipped, so both Forms must
  // already have their bits. It is chosen when pixels need mapping or differ in depth or order
  // between two distinct Forms.
  bool directMode = dest.bits != nullptr && !noSource && source.bits != nullptr && sourceForm != destForm &&
                    (cmFlags != 0 || source.msb != dest.msb || source.depth != dest.depth);
  int64_t left = destX;
  const uint8_t* bytes = static_cast<const uint8_t*>(vm().firstIndexableField(string));
  for (vlInt index = startIndex; index <= stopIndex; index++) {
    vlInt glyphOop = vm().fetchPointerofObject(bytes[index - 1], glyphMap);
    if (!vm().isIntegerObject(glyphOop)) {
      vm().primitiveFail();
      return;
    }
    vlInt glyphIndex = vm().integerValueOf(glyphOop);
    if (glyphIndex > maxGlyph || glyphIndex < 0) {
      vm().primitiveFail();
      return;
    }
    vlInt glyphLeft = vm().fetchPointerofObject(glyphIndex, xTable);
    vlInt glyphRight = vm().fetchPointerofObject(glyphIndex + 1, xTable);
    if (!vm().isIntegerObject(glyphLeft) || !vm().isIntegerObject(glyphRight)) {
      vm().primitiveFail();
      return;
    }
    sourceX = vm().integerValueOf(glyphLeft);
    // Widened before the subtraction, as the difference of two table entries can exceed 32 bits.
    width = static_cast<int64_t>(vm().integerValueOf(glyphRight)) - sourceX;
    clipRange();
    if (bbW > 0 && bbH > 0) {
      if (directMode) {
        // The masks and pointers depend on the rectangle just clipped, so they are set up anew for
        // each glyph before the loop runs.
        destMaskAndPointerInit();
        copyLoopPixMap();
        affectedL = dx, affectedT = dy, affectedR = dx + bbW, affectedB = dy + bbH;
      } else {
        copyBitsClipped();
      }
    }
    if (vm().failed()) return;
    // The position advances also for a glyph clipped away entirely, so later glyphs keep their
    // places.
    destX += width + kernDelta;
  }
  // The last transfer left only its own glyph's rectangle. Its left edge is moved back to where
  // the string began, clamped to 32 bits, so that one display update spans the whole run.
  affectedL = static_cast<vlInt>(left < INT32_MIN ? INT32_MIN : left > INT32_MAX ? INT32_MAX : left);
  vm().showDisplayBitsLeftTopRightBottom(destForm, affectedL, affectedT, affectedR, affectedB);
  if (!storePosition(BBDestXIndex, destX)) {
    vm().primitiveFail();
    return;
  }
  vm().pop(6);
}

void primitivePixelValueAt(void) {
  if (vm().methodArgumentCount() != 2) {
    vm().primitiveFail();
    return;
  }
  vlInt xOop = vm().stackValue(1), yOop = vm().stackValue(0), form = vm().stackValue(2);
  if (!vm().isIntegerObject(xOop) || !vm().isIntegerObject(yOop)) {
    vm().primitiveFail();
    return;
  }
  vlInt x = vm().integerValueOf(xOop), y = vm().integerValueOf(yOop);
  // A position outside the Form answers 0 and is no failure; negative ones are answered before the
  // receiver is looked at.
  if (x < 0 || y < 0) {
    vm().popthenPush(3, vm().integerObjectOf(0));
    return;
  }
  if (vm().isImmediate(form) || !vm().isPointers(form) || vm().slotSizeOf(form) <= 3) {
    vm().primitiveFail();
    return;
  }
  vlInt bits = vm().fetchPointerofObject(0, form);
  vlInt w = vm().fetchPointerofObject(1, form), h = vm().fetchPointerofObject(2, form);
  vlInt d = vm().fetchPointerofObject(3, form);
  if (vm().isImmediate(bits) || !vm().isWordsOrBytes(bits) || !vm().isIntegerObject(w) || !vm().isIntegerObject(h) ||
      !vm().isIntegerObject(d)) {
    vm().primitiveFail();
    return;
  }
  vlInt formWidth = vm().integerValueOf(w), formHeight = vm().integerValueOf(h), depth = vm().integerValueOf(d);
  if (x >= formWidth || y >= formHeight) {
    vm().popthenPush(3, vm().integerObjectOf(0));
    return;
  }
  // Only the six depths divide a word into whole pixels.
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 32) {
    vm().primitiveFail();
    return;
  }
  int64_t ppw = 32 / depth;
  // Rows are padded to whole words: 10 pixels at depth 8 take (10 + 3) / 4 = 3 words.
  int64_t wordsPerRow = (formWidth + ppw - 1) / ppw;
  if (static_cast<int64_t>(vm().byteSizeOf(bits)) < wordsPerRow * formHeight * 4) {
    vm().primitiveFail();
    return;
  }
  const uint32_t* words = static_cast<const uint32_t*>(vm().firstIndexableField(bits));
  uint32_t word = words[y * wordsPerRow + x / ppw];
  // The leftmost pixel sits in the highest bits. At depth 8, x = 5 is pixel 1 of word 1: the shift
  // is 32 - 2 * 8 = 16 and the mask 0xFF. At depth 32 both shifts are 0 and the word passes whole.
  uint32_t pixel = shr(word, 32 - ((x & (ppw - 1)) + 1) * depth) & shr(0xFFFFFFFF, 32 - depth);
  vlInt answer = vm().positive32BitIntegerFor(pixel);
  if (vm().failed()) return;
  vm().popthenPush(3, answer);
}

void primitiveCompareColors(void) {
  if (vm().methodArgumentCount() == 3) {
    vm().positive32BitValueOf(vm().stackValue(2));
    vm().positive32BitValueOf(vm().stackValue(1));
    vm().stackIntegerValue(0);
  }
  vm().primitiveFail();
}

// Ascending by name; each primitive's name is followed by its accessor
// depth. copyBits is offered to other modules only: the state it works on is
// the last load's, good only inside the primitive that loaded it, so it is no
// primitive of its own.
ExportEntry BitBltPlugin_exports[] = {
    {"BitBltPlugin", "copyBits\0\x7F", fn(BitBltPlugin_copyBits)},
    {"BitBltPlugin", "copyBitsFromtoat\0\x7F", fn(BitBltPlugin_copyBitsFromtoat)},
    {"BitBltPlugin", "getModuleName\0\x7F", fn(BitBltPlugin_getModuleName)},
    {"BitBltPlugin", "initialiseModule\0\x7F", fn(BitBltPlugin_initialiseModule)},
    {"BitBltPlugin", "loadBitBltFrom\0\x7F", fn(BitBltPlugin_loadBitBltFrom)},
    {"BitBltPlugin", "moduleUnloaded\0\x7F", fn(BitBltPlugin_moduleUnloaded)},
    {"BitBltPlugin", "primitiveCompareColors\0\x03", fn(primitiveCompareColors)},
    {"BitBltPlugin", "primitiveCopyBits\0\x03", fn(primitiveCopyBits)},
    {"BitBltPlugin", "primitiveDisplayString\0\x03", fn(primitiveDisplayString)},
    {"BitBltPlugin", "primitiveDrawLoop\0\x03", fn(primitiveDrawLoop)},
    {"BitBltPlugin", "primitivePixelValueAt\0\x01", fn(primitivePixelValueAt)},
    {"BitBltPlugin", "primitiveWarpBits\0\x03", fn(primitiveWarpBits)},
    {"BitBltPlugin", "setInterpreter\0\x7F", fn(BitBltPlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

static_assert(sizeof BitBltPlugin_exports / sizeof BitBltPlugin_exports[0] == 13 + 1,
              "BitBltPlugin_exports: 6 primitives, 4 protocol rows, 3 offered functions and the end row");

}  // extern "C"
