// Typed and bulk access: the two words of a Float, signed 16- and 32-bit
// elements, replacing a range, filling, copying all fields, byte comparison
// and sizes in bytes. Every check runs before the first store, so a failure
// leaves the stack and the objects as they were.
#include <cstddef>

#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/gc/scavenger.h"

using namespace prims;

namespace {

inline vlInt body(vlInt obj) { return obj + BaseHeaderSize; }
inline uint16_t* halfWordAt(vlInt address) { return reinterpret_cast<uint16_t*>(static_cast<uvlIntptr_t>(address)); }

// Element count and fixed fields by the element rule of indexed access.
inline vlInt elementCount(vlInt obj) { return lengthOf(obj); }

// Bytes of an object of n slots, header and overflow word included.
uvlLong bytesForSlots(uvlLong slots) {
  if (slots == 0) return 16;
  uvlLong bytes = 4 * ((slots + 1) & ~1ull) + 8;
  return slots >= static_cast<uvlLong>(OverflowSlotsMarker) ? bytes + 8 : bytes;
}

// Not married to a live frame (widowed contexts are single again).
bool isAppropriateForCopy(vlInt obj) {
  if (formatOf(obj) > EphemeronFormat) return false;
  return !isContext(obj) || liveFrameOf(obj) == nullptr;
}

}  // namespace

extern "C" {

// 38 and 39 are meant for Floats; any other receiver would have words read or
// written that it may not have.
void primitiveFloatAt(void) {
  vlInt receiver = operand(1), index = operand(0);
  if (!isFloatObject(receiver)) return failWith(PrimErrBadReceiver);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  vlInt i = integerValueOf(index);
  if (i != 1 && i != 2) return failWith(PrimErrBadIndex);
  // The image counts the most significant half first.
  answer(positive32BitIntegerFor(static_cast<uvlInt>(fetchLong32ofObject(2 - i, receiver))));
}

void primitiveFloatAtPut(void) {
  vlInt receiver = operand(2), index = operand(1), value = operand(0);
  if (!isFloatObject(receiver)) return failWith(PrimErrBadReceiver);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  vlInt i = integerValueOf(index);
  if (i != 1 && i != 2) return failWith(PrimErrBadIndex);
  uvlInt word = positive32BitValueOf(value);
  if (primFailCode != 0) return failWith(PrimErrBadArgument);
  storeLong32ofObjectwithValue(2 - i, receiver, static_cast<vlInt>(word));
  answer(value);
}

// Signed 16-bit units at byte offset 2(i - 1) of any words-or-bytes object.
void primitiveShortAt(void) {
  vlInt obj = operand(1), index = operand(0);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  if (!isWordsOrBytes(obj)) return failWith(PrimErrInappropriate);
  vlInt i = integerValueOf(index);
  if (i < 1 || i > numBytesOf(obj) / 2) return failWith(PrimErrBadIndex);
  answer(integerObjectOf(static_cast<int16_t>(*halfWordAt(body(obj) + 2 * (i - 1)))));
}

void primitiveShortAtPut(void) {
  vlInt obj = operand(2), index = operand(1), value = operand(0);
  if (!isIntegerObject(index) || !isIntegerObject(value)) return failWith(PrimErrBadArgument);
  vlInt v = integerValueOf(value);
  if (v < -32768 || v > 32767) return failWith(PrimErrBadArgument);
  if (!isWordsOrBytes(obj)) return failWith(PrimErrInappropriate);
  vlInt i = integerValueOf(index);
  if (i < 1 || i > numBytesOf(obj) / 2) return failWith(PrimErrBadIndex);
  *halfWordAt(body(obj) + 2 * (i - 1)) = static_cast<uint16_t>(v);
  answer(value);
}

void primitiveIntegerAt(void) {
  vlInt obj = operand(1), index = operand(0);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  if (!isWords(obj)) return failWith(PrimErrInappropriate);
  vlInt i = integerValueOf(index);
  if (i < 1 || i > elementCount(obj)) return failWith(PrimErrBadIndex);
  answer(signed32BitIntegerFor(fetchLong32ofObject(i - 1, obj)));
}

void primitiveIntegerAtPut(void) {
  vlInt obj = operand(2), index = operand(1), value = operand(0);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  vlInt v = signed32BitValueOf(value);
  if (primFailCode != 0) return failWith(PrimErrBadArgument);
  if (!isWords(obj)) return failWith(PrimErrInappropriate);
  vlInt i = integerValueOf(index);
  if (i < 1 || i > elementCount(obj)) return failWith(PrimErrBadIndex);
  storeLong32ofObjectwithValue(i - 1, obj, v);
  answer(value);
}

// receiver replaceFrom: start to: stop with: replacement startingAt: repStart
void primitiveStringReplace(void) {
  vlInt receiver = operand(4), startOop = operand(3), stopOop = operand(2), replacement = operand(1),
        repStartOop = operand(0);
  if (isImmediate(receiver)) return failWith(PrimErrBadReceiver);
  if (!isIntegerObject(startOop) || !isIntegerObject(stopOop) || !isIntegerObject(repStartOop) ||
      isImmediate(replacement))
    return failWith(PrimErrBadArgument);
  const vlLong start = integerValueOf(startOop), stop = integerValueOf(stopOop), repStart = integerValueOf(repStartOop);
  const vlInt format = formatOf(receiver), repFormat = formatOf(replacement);
  const vlLong fixed = fixedFieldsOf(receiver, format);
  const vlLong repFixed = repFormat <= EphemeronFormat ? fixedFieldsOf(replacement, repFormat) : 0;
  // A compiled method's header and literals are not bytes: replacing them
  // would leave a header that is no SmallInteger and literals that are no
  // objects. Its elements start at its first bytecode, as for at:put:.
  const vlLong lowest = format >= FirstCompiledMethodFormat ? 4 * literalCountOf(receiver) + 5 : 1;
  if (start < lowest || start - 1 > stop || stop + fixed > lengthOfformat(receiver, format) || repStart < 1 ||
      (stop - start) + repStart + repFixed > lengthOfformat(replacement, repFormat))
    return failWith(PrimErrBadIndex);
  if (format == SixtyFourBitIndexableFormat) return failWith(PrimErrUnsupported);
  // A context's slots above its stack pointer hold no objects, and a married
  // context's live values are in its frame: neither side may be a context.
  if (isContext(receiver) || isContext(replacement)) return failWith(PrimErrInappropriate);
  bool matches;
  if (format < FirstByteFormat)
    matches = repFormat == format;
  else if (format < FirstCompiledMethodFormat)
    matches = repFormat >= FirstByteFormat && repFormat < FirstCompiledMethodFormat;
  else
    matches = repFormat >= FirstCompiledMethodFormat;
  if (!matches) return failWith(PrimErrInappropriate);

  const vlInt count = static_cast<vlInt>(stop - start + 1);
  const vlInt to = static_cast<vlInt>(fixed + start - 1);
  const vlInt from = static_cast<vlInt>(repFixed + repStart - 1);
  // Ascending order, element by element: what the image sees when receiver
  // and replacement are one object and the ranges overlap.
  if (format <= EphemeronFormat) {
    for (vlInt k = 0; k < count; k++)
      storePointerofObjectwithValue(to + k, receiver, fetchPointerofObject(from + k, replacement));
  } else if (format >= FirstByteFormat) {
    for (vlInt k = 0; k < count; k++) byteAtput(body(receiver) + to + k, byteAt(body(replacement) + from + k));
  } else if (format >= FirstShortFormat) {
    for (vlInt k = 0; k < count; k++) *halfWordAt(body(receiver) + 2 * (to + k)) = *halfWordAt(body(replacement) + 2 * (from + k));
  } else {
    for (vlInt k = 0; k < count; k++) storeLong32ofObjectwithValue(to + k, receiver, fetchLong32ofObject(from + k, replacement));
  }
  answer(receiver);
  methodChangedAfterAnswer(receiver);
}

void primitiveConstantFill(void) {
  vlInt receiver = operand(1);
  uvlLong v = positive64BitValueOf(operand(0));
  if (primFailCode != 0) return failWith(PrimErrGenericFailure);
  if (!isWordsOrBytes(receiver)) return failWith(PrimErrGenericFailure);
  const vlInt format = formatOf(receiver);
  uvlLong pattern;
  if (format >= FirstByteFormat) {
    if (v > 255) return failWith(PrimErrGenericFailure);
    pattern = v * 0x0101010101010101ull;
  } else if (format >= FirstShortFormat) {
    if (v > 65535) return failWith(PrimErrGenericFailure);
    pattern = v * 0x0001000100010001ull;
  } else if (format >= FirstLongFormat) {
    if (v > 0xFFFFFFFFull) return failWith(PrimErrGenericFailure);
    pattern = v * 0x0000000100000001ull;
  } else {
    pattern = v;
  }
  const vlInt slots = numSlotsOf(receiver);
  for (vlInt i = 0; i < slots; i++)
    storeLong32ofObjectwithValue(i, receiver, static_cast<vlInt>(static_cast<uvlInt>(pattern >> (32 * (i & 1)))));
  // The padding the format records stays zero.
  for (vlInt b = numBytesOf(receiver); b < 4 * slots; b++) byteAtput(body(receiver) + b, 0);
  answer(receiver);
}

void primitiveCopyObject(void) {
  if (argumentCount < 1) return failWith(PrimErrBadNumArgs);
  vlInt receiver = operand(1), argument = operand(0);
  if (isImmediate(receiver)) return failWith(PrimErrBadReceiver);
  if (isImmediate(argument) || classIndexOf(argument) != classIndexOf(receiver)) return failWith(PrimErrBadArgument);
  const vlInt format = formatOf(receiver);
  if (format >= SixtyFourBitIndexableFormat && format < FirstCompiledMethodFormat) {
    if (formatOf(argument) != format || numBytesOf(argument) != numBytesOf(receiver)) return failWith(PrimErrBadArgument);
    __builtin_memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(body(receiver))),
                     reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(body(argument))),
                     static_cast<size_t>(numBytesOf(receiver)));
    return answer(receiver);
  }
  writeBackCurrentFrame();
  if (!isAppropriateForCopy(receiver)) return failWith(PrimErrBadReceiver);
  const vlInt slots = numSlotsOf(receiver);
  if (!isAppropriateForCopy(argument) || lengthOf(argument) != slots) return failWith(PrimErrBadArgument);
  for (vlInt i = 0; i < slots; i++) storePointerofObjectwithValue(i, receiver, fetchPointerofObject(i, argument));
  answer(receiver);
}

void primitiveSizeInBytesOfInstance(void) {
  if (argumentCount > 1) return failWith(PrimErrBadNumArgs);
  vlInt cls = operand(argumentCount);
  if (!isClassLike(cls)) return failWith(PrimErrBadReceiver);
  const vlInt classFormat = formatOfClass(cls);
  const vlInt instSpec = instSpecOfClassFormat(classFormat);
  const vlLong fixed = fixedFieldsOfClassFormat(classFormat);
  if (argumentCount == 0) {
    if (!isFixedSizePointerFormat(instSpec)) return failWith(PrimErrBadReceiver);
    return answer(positive64BitIntegerFor(bytesForSlots(static_cast<uvlLong>(fixed))));
  }
  vlInt kOop = operand(0);
  if (!isIntegerObject(kOop)) return failWith(PrimErrBadArgument);
  const vlLong k = integerValueOf(kOop);
  vlLong slots;
  switch (instSpec) {
    case ArrayFormat: slots = k; break;
    case IndexablePointerFormat:
    case WeakArrayFormat: slots = fixed + k; break;
    case SixtyFourBitIndexableFormat: slots = 2 * k; break;
    case FirstLongFormat: slots = k; break;
    case FirstShortFormat: slots = (k + 1) / 2; break;
    case FirstByteFormat:
    case FirstCompiledMethodFormat: slots = (k + 3) / 4; break;
    default: return failWith(PrimErrBadReceiver);
  }
  if (slots < 0 || slots >= (1ll << 30)) return failWith(k < 0 ? PrimErrBadArgument : PrimErrLimitExceeded);
  answer(positive64BitIntegerFor(bytesForSlots(static_cast<uvlLong>(slots))));
}

void primitiveSizeInBytes(void) {
  vlInt obj = operand(0);
  answer(isImmediate(obj) ? integerObjectOf(0) : positive64BitIntegerFor(static_cast<uvlInt>(bytesInObject(obj))));
}

// Reached by name only: receiver compareBytes: argument.
void primitiveCompareBytes(void) {
  if (argumentCount != 1) return failWith(PrimErrGenericFailure);
  vlInt receiver = operand(1), argument = operand(0);
  if (!isBytes(receiver) || !isBytes(argument)) return failWith(PrimErrGenericFailure);
  vlInt size = numBytesOf(receiver);
  bool same = size == numBytesOf(argument) &&
              __builtin_memcmp(reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(body(receiver))),
                               reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(body(argument))),
                               static_cast<size_t>(size)) == 0;
  answerBool(same);
}

}  // extern "C"
