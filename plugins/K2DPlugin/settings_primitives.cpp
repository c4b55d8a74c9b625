// K2D primitives on the buffer and the engine's settings: making and copying
// work buffers, the getters and setters of the header's settings, the BitBlt
// module's name and profiling.
#include <cmath>
#include <cstring>

#include "plugins/K2DPlugin/primitive_support.h"

using namespace k2d;

namespace {

// Six or eight numbers from a Words object of floats or a pointer object of
// SmallIntegers and Floats; false for any other shape.
bool numbersFrom(vlInt oop, int n, float* out) {
  // An immediate has no class format or slots to look at, so it is refused before the shape tests.
  if (vm().isImmediate(oop)) return false;
  if (vm().isWords(oop)) {
    if (vm().slotSizeOf(oop) != n) return false;
    const int32_t* words = static_cast<const int32_t*>(vm().firstIndexableField(oop));
    // The words hold the bit patterns of 32-bit floats; they are reinterpreted, not converted from
    // integers.
    for (int i = 0; i < n; i++) out[i] = wordAsFloat(words[i]);
    return true;
  }
  // The size must match exactly in both forms, so a transform with too many numbers is refused
  // like one with too few.
  if (!vm().isPointers(oop) || vm().slotSizeOf(oop) != n) return false;
  for (int i = 0; i < n; i++) {
    vlInt v = vm().fetchPointerofObject(i, oop);
    if (vm().isIntegerObject(v)) {
      out[i] = static_cast<float>(vm().integerValueOf(v));
    } else if (vm().isFloatObject(v)) {
      out[i] = static_cast<float>(vm().floatValueOf(v));
    } else {
      // Part of out may already be filled at this point. Callers must drop it on false, as both
      // transform primitives do by failing.
      return false;
    }
  }
  return true;
}

// Adds n header words to the Words object on the stack, reading every stride-th word from first.
// It adds rather than stores, so the image can sum the counters of several buffers in one object;
// the object has to start at zero for plain readings.
bool addCounters(int first, int stride, int n) {
  vlInt target = vm().stackValue(0);
  // The target is checked ahead of the engine. Its address is taken later, once loadEngine has
  // succeeded, and used at once.
  if (vm().isImmediate(target) || !vm().isWords(target) || vm().slotSizeOf(target) < n)
    return failWith(failBadArgument);
  if (!loadEngine(1, anyState)) return false;
  int32_t* words = static_cast<int32_t*>(vm().firstIndexableField(target));
  for (int i = 0; i < n; i++) words[i] += hw(first + stride * i);
  answerReceiver(1);
  return true;
}

}  // namespace

namespace k2d {

// The class must be Bitmap itself; a subclass or another Words object is refused.
bool isBitmap(vlInt oop) { return !vm().isImmediate(oop) && vm().fetchClassOf(oop) == vm().classBitmap(); }

bool loadSpanBuffer() {
  vlInt span = vm().fetchPointerofObject(1, engine);
  if (!isBitmap(span)) return false;
  int32_t slots = static_cast<int32_t>(vm().slotSizeOf(span));
  // A raw address into an object is good until objects move, so the primitives that work on spans
  // bind it anew through this function.
  spanBuffer = static_cast<uint32_t*>(vm().firstIndexableField(span));
  // A size the image left negative or too large becomes one less than the slots: with 2049 slots
  // 5000 becomes 2048, while 1000 stays. The spare word lies beyond the span.
  if (hw(hSpanSize) < 0 || hw(hSpanSize) > slots - 1) hw(hSpanSize) = slots - 1;
  return true;
}

}  // namespace k2d

extern "C" {

// Does not go through loadEngine, because a new buffer has no header to load yet. It asks for a
// Words object of at least MinBufferSize slots and answers that buffer in place of the receiver.
void primitiveInitializeBuffer(void) {
  if (vm().methodArgumentCount() != 1) {
    vm().primitiveFail();
    return;
  }
  vlInt buffer = vm().stackValue(0);
  if (vm().isImmediate(buffer) || !vm().isWords(buffer) || vm().slotSizeOf(buffer) < MinBufferSize) {
    vm().primitiveFail();
    return;
  }
  initializeBuffer(static_cast<int32_t*>(vm().firstIndexableField(buffer)),
                   static_cast<int32_t>(vm().slotSizeOf(buffer)));
  vm().popthenPush(2, buffer);
}

void primitiveCopyBuffer(void) {
  if (vm().methodArgumentCount() != 2) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  vlInt oldBuffer = vm().stackValue(1), newBuffer = vm().stackValue(0);
  // The old buffer is loaded before its header words are used as copy lengths. When this fails
  // nothing has been written to the new one.
  if (!loadWorkBufferFrom(oldBuffer, false)) return;
  if (vm().isImmediate(newBuffer)) {
    vm().primitiveFailFor(failBufferImmediate);
    return;
  }
  // Both must have the same class, so the copy is again an object that loads as a work buffer.
  if (vm().fetchClassOf(newBuffer) != vm().fetchClassOf(oldBuffer)) {
    vm().primitiveFailFor(failSpanBuffer);
    return;
  }
  vlInt oldSize = vm().slotSizeOf(oldBuffer), newSize = vm().slotSizeOf(newBuffer);
  if (newSize < oldSize) {
    vm().primitiveFailFor(failNewBufferSmaller);
    return;
  }
  const int32_t* from = static_cast<const int32_t*>(vm().firstIndexableField(oldBuffer));
  int32_t* to = static_cast<int32_t*>(vm().firstIndexableField(newBuffer));
  int32_t end = from[hBufferEnd];
  // The extra room opens between the two used parts. With 1000 old words, 1500 new ones and an end
  // of 900, grow is 500: words 0 to 899 stay in place and the last 100 move to 1400 to 1499.
  int32_t grow = static_cast<int32_t>(newSize - oldSize);
  // memmove allows the same object to be given twice; grow is then 0 and both copies leave it as
  // it is.
  memmove(to, from, static_cast<size_t>(end) * 4);
  memmove(to + end + grow, from + end, static_cast<size_t>(oldSize - end) * 4);
  // The header was copied with the old numbers, so size and end are corrected before the new
  // buffer is loaded below. In the example they become 1500 and 1400.
  to[hBufferSize] = from[hBufferSize] + grow;
  to[hBufferEnd] = end + grow;
  if (!loadWorkBufferFrom(newBuffer, false)) return;
  vm().pop(2);
}

void primitiveAbortProcessing(void) {
  if (!loadEngine(0, anyState)) return;
  // Works from any state, also while an edge or fill is out with the image. Afterwards
  // primitiveFinishedProcessing answers true and primitiveNextActiveEdgeEntry finds nothing to do.
  hw(hState) = stateFinished;
  answerReceiver(0);
}

// Repeats the receiver checks by hand instead of calling loadEngine, which sets hStopReason to 0
// and would erase the very word asked for.
void primitiveGetFailureReason(void) {
  if (vm().methodArgumentCount() != 0) {
    vm().primitiveFailFor(failArgCount);
    return;
  }
  vlInt receiver = vm().stackValue(0);
  if (vm().isImmediate(receiver)) {
    vm().primitiveFailFor(failEngineImmediate);
    return;
  }
  if (!vm().isPointers(receiver)) {
    vm().primitiveFailFor(failEngineNotPointers);
    return;
  }
  if (vm().slotSizeOf(receiver) < 12) {
    vm().primitiveFailFor(failEngineTooSmall);
    return;
  }
  engine = receiver;
  if (!loadWorkBufferFrom(vm().fetchPointerofObject(0, engine), true)) return;
  answerValue(0, vm().integerObjectOf(hw(hStopReason)));
}

void primitiveGetAALevel(void) {
  if (loadEngine(0, anyState)) answerValue(0, vm().integerObjectOf(hw(hAALevel)));
}

void primitiveGetDepth(void) {
  if (loadEngine(0, anyState)) answerValue(0, vm().integerObjectOf(hw(hCurrentZ)));
}

void primitiveNeedsFlush(void) {
  if (loadEngine(0, anyState)) answerBool(0, hw(hNeedsFlush) != 0);
}

void primitiveNeedsFlushPut(void) {
  // The argument is looked at only when the count is right; with another count stackValue(0) is
  // something else, and loadEngine reports the wrong count. The setters below follow the same
  // pattern.
  if (vm().methodArgumentCount() == 1 && !isBoolean(vm().stackValue(0))) {
    vm().primitiveFailFor(failBadArgument);
    return;
  }
  if (!loadEngine(1, anyState)) return;
  hw(hNeedsFlush) = vm().stackValue(0) == vm().trueObject() ? 1 : 0;
  answerReceiver(1);
}

void primitiveGetOffset(void) {
  if (!loadEngine(0, anyState)) return;
  // Both numbers are copied out and the engine state is stored before the Point is made, since
  // allocating it may move the work buffer.
  int32_t x = hw(hDestOffsetX), y = hw(hDestOffsetY);
  storeEngineState();
  vlInt point = vm().makePointwithxValueyValue(x, y);
  // On a failed allocation the stack keeps its receiver, as a failing primitive must leave it.
  if (!vm().failed()) vm().popthenPush(1, point);
}

void primitiveGetClipRect(void) {
  vlInt target = vm().stackValue(0);
  if (vm().methodArgumentCount() == 1 &&
      (vm().isImmediate(target) || !vm().isPointers(target) || vm().slotSizeOf(target) < 2)) {
    vm().primitiveFailFor(failBadArgument);
    return;
  }
  if (!loadEngine(1, anyState)) return;
  int32_t minX = hw(hClipMinX), minY = hw(hClipMinY), maxX = hw(hClipMaxX), maxY = hw(hClipMaxY);
  storeEngineState();
  // Making the Points may move every object: the buffer is not touched after.
  vm().pushRemappableOop(target);
  vlInt minPoint = vm().makePointwithxValueyValue(minX, minY);
  // The second allocation can move the first Point too, so it goes on the remap stack beside the
  // target. They are popped in reverse order, and before the failure test, so that stack is
  // balanced on either path.
  vm().pushRemappableOop(minPoint);
  vlInt maxPoint = vm().makePointwithxValueyValue(maxX, maxY);
  minPoint = vm().popRemappableOop();
  target = vm().popRemappableOop();
  if (vm().failed()) return;
  vm().storePointerofObjectwithValue(0, target, minPoint);
  vm().storePointerofObjectwithValue(1, target, maxPoint);
  vm().popthenPush(2, target);
}

void primitiveGetBezierStats(void) { addCounters(hBezierStats, 1, 4); }
// Times and counts alternate in the header: the nine times sit at offsets 0, 2 up to 16 from
// hProfileTimes and the nine counts at 1, 3 up to 17.
void primitiveGetTimes(void) { addCounters(hProfileTimes, 2, 9); }
void primitiveGetCounts(void) { addCounters(hProfileTimes + 1, 2, 9); }

void primitiveFinishedProcessing(void) {
  if (!loadEngine(0, anyState)) return;
  profileBegin();
  bool finished = hw(hState) == stateFinished;
  profileEnd(1);
  answerBool(0, finished);
}

void primitiveSetAALevel(void) {
  int32_t level = 0;
  if (vm().methodArgumentCount() == 1 && !intArgument(vm().stackValue(0), &level)) return;
  if (!loadEngine(1, onlyState(stateAccepting))) return;
  // The level goes in as given and is then normalised at once. primitiveMergeFillFrom reads level,
  // shift and colour mask together, so they must not be left out of step.
  hw(hAALevel) = level;
  normaliseAntialiasing();
  answerReceiver(1);
}

void primitiveSetDepth(void) {
  int32_t depth = 0;
  if (vm().methodArgumentCount() == 1 && !intArgument(vm().stackValue(0), &depth)) return;
  if (!loadEngine(1, onlyState(stateAccepting))) return;
  hw(hCurrentZ) = depth;
  answerReceiver(1);
}

void primitiveSetOffset(void) {
  int32_t x = 0, y = 0;
  if (vm().methodArgumentCount() == 1 && !loadPoint(vm().stackValue(0), &x, &y)) {
    vm().primitiveFailFor(failBadArgument);
    return;
  }
  if (!loadEngine(1, onlyState(stateAccepting))) return;
  // Set the offset before the edge transform: primitiveSetEdgeTransform adds the offset of that
  // moment into its matrix, and a later change here does not alter the stored matrix.
  hw(hDestOffsetX) = x;
  hw(hDestOffsetY) = y;
  answerReceiver(1);
}

void primitiveSetClipRect(void) {
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  if (vm().methodArgumentCount() == 1) {
    vlInt rect = vm().stackValue(0);
    if (vm().isImmediate(rect) || !vm().isPointers(rect) || vm().slotSizeOf(rect) < 2 ||
        !loadPoint(vm().fetchPointerofObject(0, rect), &minX, &minY) ||
        !loadPoint(vm().fetchPointerofObject(1, rect), &maxX, &maxY)) {
      vm().primitiveFailFor(failBadArgument);
      return;
    }
  }
  // The corners were converted into locals first, so a bad Point leaves the old clip rectangle
  // whole.
  if (!loadEngine(1, onlyState(stateAccepting))) return;
  hw(hClipMinX) = minX;
  hw(hClipMinY) = minY;
  hw(hClipMaxX) = maxX;
  hw(hClipMaxY) = maxY;
  answerReceiver(1);
}

void primitiveSetEdgeTransform(void) {
  float m[6];
  bool isNil = false;
  if (vm().methodArgumentCount() == 1) {
    vlInt arg = vm().stackValue(0);
    isNil = arg == vm().nilObject();
    if (!isNil && !numbersFrom(arg, 6, m)) {
      vm().primitiveFailFor(failBadArgument);
      return;
    }
  }
  if (!loadEngine(1, onlyState(stateAccepting))) return;
  // The flag is cleared first and raised again once the six words are in place; nil therefore
  // switches the transform off.
  hw(hHasEdgeTransform) = 0;
  if (!isNil) {
    // Elements 2 and 5 are the x and y translations. With a destination offset of 10, a
    // translation of 2.5 is stored as 12.5.
    m[2] += static_cast<float>(hw(hDestOffsetX));
    m[5] += static_cast<float>(hw(hDestOffsetY));
    for (int i = 0; i < 6; i++) hw(hEdgeTransform + i) = floatAsWord(m[i]);
    hw(hHasEdgeTransform) = 1;
  }
  answerReceiver(1);
}

void primitiveSetColorTransform(void) {
  if (!loadEngine(1, onlyState(stateAccepting))) return;
  vlInt arg = vm().stackValue(0);
  // Unlike the edge transform, the argument is converted after this point, so one of the wrong
  // shape fails with no colour transform in force.
  hw(hHasColorTransform) = 0;
  if (arg != vm().nilObject()) {
    float m[8];
    if (!numbersFrom(arg, 8, m)) {
      vm().primitiveFailFor(failShape);
      return;
    }
    // The values at odd places are stored times 256, so 0.5 becomes 128; those at even places go
    // in unchanged.
    for (int i = 0; i < 8; i++) hw(hColorTransform + i) = floatAsWord(i % 2 == 1 ? m[i] * 256.0f : m[i]);
    hw(hHasColorTransform) = 1;
  }
  answerReceiver(1);
}

void primitiveSetBitBltPlugin(void) {
  if (vm().methodArgumentCount() != 1) {
    vm().primitiveFail();
    return;
  }
  vlInt name = vm().stackValue(0);
  // A plain byte object: a CompiledMethod answers isBytes too, but has no
  // indexable bytes to read.
  if (vm().isImmediate(name) || !vm().isBytes(name) || vm().firstIndexableField(name) == nullptr ||
      vm().byteSizeOf(name) > 255) {
    vm().primitiveFail();
    return;
  }
  vlInt length = vm().byteSizeOf(name);
  const char* bytes = static_cast<const char*>(vm().firstIndexableField(name));
  // The name already in use needs no new binding, so this case ends early with the receiver as the
  // answer.
  if (static_cast<vlInt>(strlen(bbPluginName)) == length && memcmp(bbPluginName, bytes, length) == 0) {
    vm().pop(1);
    return;
  }
  // The bytes of a Smalltalk string carry no terminator, so one is added. The limit of 255 bytes
  // makes room for it in 256. The name must be in place before bindBitBlt, which takes no
  // argument.
  memcpy(bbPluginName, bytes, static_cast<size_t>(length));
  bbPluginName[length] = '\0';
  if (!bindBitBlt()) {
    vm().primitiveFail();
    return;
  }
  vm().pop(1);
}

void primitiveDoProfileStats(void) {
  if (vm().methodArgumentCount() != 1 || !isBoolean(vm().stackValue(0))) {
    vm().primitiveFail();
    return;
  }
  // The switch belongs to the plugin and not to a work buffer, so no engine is loaded. The earlier
  // setting is the answer, which lets the image put it back later.
  bool previous = doProfileStats;
  doProfileStats = vm().stackValue(0) == vm().trueObject();
  vm().popthenPush(2, previous ? vm().trueObject() : vm().falseObject());
}

}  // extern "C"
