// The primitive support interface: stack access, conversions, boxing,
// failure reporting and the Smalltalk-level helpers that primitives and
// plug-ins share.
#include "vm/prims/primitive_support.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/messages.h"
#include "platform/host/text_encoding.h"
#include "vm/debug/frame_printers.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/memory/free_space.h"
#include "vm/image/image_loader.h"  // classNameIndex
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/lookup.h"
#include "vm/exec/method_header.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives_internal.h"
#include "vm/exec/stack_pages.h"

namespace {

// The stack grows towards lower addresses in 4-byte slots, so index 0 is the top and larger
// indexes reach values pushed earlier.
vlInt* sp() { return reinterpret_cast<vlInt*>(stackPointer); }

// Sets failure code 1 unless a code is set already.
void failGeneric() {
  // Keeping an earlier code lets a specific reason set deeper in a call survive the generic
  // failure of its callers.
  if (primFailCode == 0) primFailCode = PrimErrGenericFailure;
}

// Magnitude bytes of a large integer, least significant first.
vlInt largeIntegerBytes(vlInt oop) { return numBytesOf(oop); }
uvlLong largeIntegerMagnitude(vlInt oop, vlInt bytes) {
  // The single load takes in the whole first word, so for a size below 4 the padding bytes must be
  // zero; newLargeInteger and its full-word stores ensure that for its own results.
  if (bytes <= 4) return static_cast<uvlInt>(fetchLong32ofObject(0, oop));
  uvlLong value = 0;
  // Callers admit at most 8 bytes, since a ninth would shift the top one out. The bytes 1, 0, 0,
  // 0, 2 are gathered from the last down and give 0x0200000001.
  for (vlInt i = bytes - 1; i >= 0; i--) value = (value << 8) | static_cast<uvlLong>(fetchByteofObject(i, oop));
  return value;
}

// A new large integer of exactly `bytes` (4 to 8) magnitude bytes.
vlInt newLargeInteger(vlInt classIndex, uvlLong magnitude, vlInt bytes) {
  vlInt slots = (bytes + 3) / 4;
  // The low part of a byte format counts the unused bytes of the last slot: 5 magnitude bytes take
  // 2 slots and the format FirstByteFormat + 3.
  vlInt format = FirstByteFormat + (4 * slots - bytes);
  vlInt large = allocateSmallNewSpaceSlotsformatclassIndex(slots, format, classIndex);
  // Whole slots are written, so the bytes past the size become zero as long as the magnitude fits
  // in `bytes`.
  storeLong32ofObjectwithValue(0, large, static_cast<vlInt>(static_cast<uvlInt>(magnitude)));
  if (slots > 1) storeLong32ofObjectwithValue(1, large, static_cast<vlInt>(static_cast<uvlInt>(magnitude >> 32)));
  return large;
}

// Answers 4 to 8, never fewer than 4, because the smaller magnitudes still fill one slot. For
// 0x100000000 the shift by 32 leaves 1 and the shift by 40 leaves 0, giving 5. The bound of 8 also
// stops the loop before a shift by 64, which C++ leaves undefined.
vlInt bytesNeededFor(uvlLong magnitude) {
  vlInt bytes = 4;
  while (bytes < 8 && (magnitude >> (8 * bytes)) != 0) bytes++;
  return bytes;
}

// An object without an indexable part fails as a receiver, since no index could be right for it;
// for the other formats the index is at fault.
vlInt badIndexCode(vlInt format) { return format <= NonIndexablePointerFormat ? PrimErrBadReceiver : PrimErrBadIndex; }

// The live frame of a context (null when it is single or widowed) through
// fp, when its stack holds element index (from 1); otherwise the primitive
// fails with a bad index and the answer is false. The current page's head
// pointers are written first, so that the frame walk sees the running frame.
bool contextElementInRange(vlInt context, vlInt index, char*& fp) {
  prims::writeBackCurrentFrame();
  fp = prims::liveFrameOf(context);
  // While a frame is live, its depth comes from the frame; the stack pointer stored in the context
  // counts only when there is none.
  vlInt size = fp ? stackPointerIndexForFrame(fp) : contextStackPointerOf(context);
  // As an unsigned number, index 0 becomes 0xFFFFFFFF after the subtraction, so one comparison
  // checks both ends.
  if (static_cast<uvlInt>(index - 1) < static_cast<uvlInt>(size)) return true;
  primitiveFailFor(PrimErrBadIndex);
  return false;
}

// The position (slot, element or byte) of element index (from 1) of a
// non-context object; -1 when the index lies outside its elements or among a
// compiled method's literals, the primitive then failing.
vlInt elementPositionOrFail(vlInt array, vlInt format, vlInt index) {
  vlInt fixed = prims::fixedFieldsOf(array, format);
  vlInt size = lengthOfformat(array, format) - fixed;
  // A method's header word and literals come before its bytecodes, 4 bytes each. With 3 literals
  // they fill bytes 1 to 16, so the lowest index allowed is 4 * 3 + 5 = 17.
  vlInt lowest = format >= FirstCompiledMethodFormat ? 4 * literalCountOf(array) + 5 : 1;
  // A negative index turns into a huge unsigned value and fails the upper test; 0 fails the lower
  // one.
  if (static_cast<uvlInt>(index) < static_cast<uvlInt>(lowest) || static_cast<uvlInt>(index) > static_cast<uvlInt>(size)) {
    primitiveFailFor(badIndexCode(format));
    return -1;
  }
  // Skips the fixed fields and turns the index into one from 0: index 1 of an object with 2 fixed
  // fields is position 2.
  return fixed + index - 1;
}

}  // namespace

// ---- Stack access ----------------------------------------------------------------------

extern "C" vlInt stackValue(vlInt offset) { return sp()[offset]; }
extern "C" vlInt stackTop(void) { return sp()[0]; }
extern "C" vlInt* getStackPointer(void) { return sp(); }
// During a primitive this is also the stack offset of the receiver, which lies just below its
// arguments.
extern "C" vlInt methodArgumentCount(void) { return argumentCount; }

// A failed conversion answers 0, which is also a valid integer, so callers must look at the
// failure code before they trust the value. The same holds for the other numeric accessors here.
extern "C" vlInt stackIntegerValue(vlInt offset) { return checkedIntegerValueOf(sp()[offset]); }

// Answers 0 and fails when the slot holds an immediate, so a nonzero result has a header that may
// be read.
extern "C" vlInt stackObjectValue(vlInt offset) {
  vlInt oop = sp()[offset];
  if (isNonImmediate(oop)) return oop;
  failGeneric();
  return 0;
}

extern "C" double stackFloatValue(vlInt offset) { return floatValueOf(sp()[offset]); }

extern "C" uvlInt stackPositiveMachineIntegerValue(vlInt offset) { return positiveMachineIntegerValueOf(sp()[offset]); }

extern "C" vlInt stackSignedMachineIntegerValue(vlInt offset) { return signedMachineIntegerValueOf(sp()[offset]); }

// ---- Stack update --------------------------------------------------------------------------

extern "C" vlInt pop(vlInt nItems) {
  // Adding to the pointer drops items because the stack grows downwards; the slots themselves are
  // left as they were.
  stackPointer += 4 * nItems;
  return 0;
}

extern "C" vlInt popStack(void) {
  vlInt top = sp()[0];
  stackPointer += 4;
  return top;
}

extern "C" vlInt push(vlInt object) {
  // The slot is claimed before it is written, so the pointer again addresses the top value.
  stackPointer -= 4;
  sp()[0] = object;
  return object;
}

extern "C" vlInt pushBool(vlInt trueOrFalse) { return push(trueOrFalse ? trueObj : falseObj); }
extern "C" vlInt pushInteger(vlInt integerValue) { return push(integerObjectOf(integerValue)); }
// The Float is allocated while the stack is still unchanged; push moves the pointer only after the
// box exists.
extern "C" vlInt pushFloat(double value) { return push(floatObjectOf(value)); }

extern "C" vlInt popthenPush(vlInt nItems, vlInt object) {
  // The last item popped gives its slot to the new object. With nItems 3 the pointer rises by 8
  // bytes and the third slot is overwritten; with nItems 0 it falls by 4, a plain push.
  stackPointer += 4 * (nItems - 1);
  sp()[0] = object;
  return object;
}

// The extra one is the receiver: with 2 arguments, 3 values go and the result stands where the
// receiver was, the balance checkStackBalance tests for.
extern "C" vlInt methodReturnValue(vlInt object) { return popthenPush(argumentCount + 1, object); }

// ---- Conversions -------------------------------------------------------------------------------

extern "C" vlInt checkedIntegerValueOf(vlInt oop) {
  if (isIntegerObject(oop)) return integerValueOf(oop);
  failGeneric();
  return 0;
}

extern "C" uvlInt positive32BitValueOf(vlInt oop) {
  if (isIntegerObject(oop)) {
    vlInt value = integerValueOf(oop);
    // A negative integer falls out of this test to the failure below rather than wrapping to a
    // large unsigned value.
    if (value >= 0) return static_cast<uvlInt>(value);
  } else if (isLargePositiveIntegerObject(oop) && largeIntegerBytes(oop) <= 4) {
    return static_cast<uvlInt>(fetchLong32ofObject(0, oop));
  }
  failGeneric();
  return 0;
}

extern "C" uvlInt positiveMachineIntegerValueOf(vlInt oop) { return positive32BitValueOf(oop); }

extern "C" vlInt signed32BitValueOf(vlInt oop) {
  if (isIntegerObject(oop)) return integerValueOf(oop);
  if (isLargeIntegerObject(oop) && largeIntegerBytes(oop) <= 4) {
    uvlInt magnitude = static_cast<uvlInt>(fetchLong32ofObject(0, oop));
    if (isLargePositiveIntegerObject(oop)) {
      // A magnitude with the top bit set has no positive signed counterpart, so 0x80000000 fails
      // here although the negative branch takes it.
      if (magnitude <= 0x7FFFFFFFu) return static_cast<vlInt>(magnitude);
    } else if (magnitude <= 0x80000000u) {
      // Negation is done unsigned, where wrapping is defined: 0x80000000 stays 0x80000000 and
      // reads as -2147483648.
      return static_cast<vlInt>(0u - magnitude);
    }
  }
  failGeneric();
  return 0;
}

extern "C" vlInt signedMachineIntegerValueOf(vlInt oop) { return signed32BitValueOf(oop); }

extern "C" uvlLong positive64BitValueOf(vlInt oop) {
  if (isIntegerObject(oop)) {
    vlInt value = integerValueOf(oop);
    if (value >= 0) return static_cast<uvlLong>(value);
  } else if (isLargePositiveIntegerObject(oop)) {
    vlInt bytes = largeIntegerBytes(oop);
    // More than 8 bytes fail on size alone, even if the leading ones are zero.
    if (bytes <= 8) return largeIntegerMagnitude(oop, bytes);
  }
  failGeneric();
  return 0;
}

extern "C" vlLong signed64BitValueOf(vlInt oop) {
  if (isIntegerObject(oop)) return integerValueOf(oop);
  if (isLargeIntegerObject(oop)) {
    vlInt bytes = largeIntegerBytes(oop);
    if (bytes <= 8) {
      uvlLong magnitude = largeIntegerMagnitude(oop, bytes);
      if (isLargePositiveIntegerObject(oop)) {
        // The same asymmetry as in signed32BitValueOf, at 64 bits: the magnitude 2^63 is accepted
        // only for a negative integer.
        if (magnitude < (1ull << 63)) return static_cast<vlLong>(magnitude);
      } else if (magnitude <= (1ull << 63)) {
        return static_cast<vlLong>(0ull - magnitude);
      }
    }
  }
  failGeneric();
  return 0;
}

// Integers are not converted: what isFloatObject refuses fails and answers 0.0.
extern "C" double floatValueOf(vlInt oop) {
  if (isFloatObject(oop)) return floatValueOfFloatObject(oop);
  failGeneric();
  return 0.0;
}

extern "C" vlInt booleanValueOf(vlInt oop) {
  // Compares identities, so there is no truthiness. Both false and a non-Boolean answer 0; only
  // the failure code tells them apart.
  if (oop == trueObj) return 1;
  if (oop != falseObj) failGeneric();
  return 0;
}

extern "C" void* arrayValueOf(vlInt oop) {
  if (isNonImmediate(oop) && isWordsOrBytesNonImm(oop)) {
    // This is the address of the object's own data, not a copy, so it goes stale once a collection
    // moves the object. Fetch it again after anything that may allocate.
    return reinterpret_cast<void*>(static_cast<uvlIntptr_t>(oop + BaseHeaderSize));
  }
  failGeneric();
  return nullptr;
}

extern "C" vlInt fetchIntegerofObject(vlInt fieldIndex, vlInt objectPointer) {
  return checkedIntegerValueOf(fetchPointerofObject(fieldIndex, objectPointer));
}

extern "C" double fetchFloatofObject(vlInt fieldIndex, vlInt objectPointer) {
  return floatValueOf(fetchPointerofObject(fieldIndex, objectPointer));
}

extern "C" void* fetchArrayofObject(vlInt fieldIndex, vlInt objectPointer) {
  return arrayValueOf(fetchPointerofObject(fieldIndex, objectPointer));
}

extern "C" vlInt sizeOfSTArrayFromCPrimitive(void* cPtr) {
  // Undoes arrayValueOf by stepping back over the header. The pointer must be the start of an
  // object's data, since the word before it is read as a header.
  vlInt oop = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(cPtr)) - BaseHeaderSize;
  if (!isWordsOrBytes(oop)) {
    failGeneric();
    return 0;
  }
  return lengthOf(oop);
}

// Makes a zero-terminated copy that the caller owns and must release with free. Null has two
// meanings: nil and an empty string give it without failing, while a wrong class or exhausted C
// memory gives it with a failure code.
extern "C" char* cStringOrNullFor(vlInt oop) {
  if (oop == nilObj) return nullptr;
  // The class must be exactly ByteString; an instance of a subclass has another class index and is
  // refused.
  if (isImmediate(oop) || classIndexOf(oop) != ByteStringClassIndex) {
    primitiveFailFor(PrimErrBadArgument);
    return nullptr;
  }
  vlInt length = numBytesOf(oop);
  if (length == 0) return nullptr;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!copy) {
    primitiveFailFor(PrimErrNoCMemory);
    return nullptr;
  }
  std::memcpy(copy, reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(oop + BaseHeaderSize)),
              static_cast<size_t>(length));
  copy[length] = 0;
  return copy;
}

// ---- Boxing ----------------------------------------------------------------------------------------

extern "C" vlInt positive32BitIntegerFor(uvlInt integerValue) {
  // Small integers end at 2^30 - 1: 1073741823 is tagged in place, while 1073741824 needs a large
  // integer of 4 bytes.
  if (integerValue < (1u << 30)) return integerObjectOf(static_cast<vlInt>(integerValue));
  return newLargeInteger(LargePositiveIntegerClassIndex, integerValue, 4);
}

extern "C" vlInt positiveMachineIntegerFor(uvlInt integerValue) { return positive32BitIntegerFor(integerValue); }

extern "C" vlInt signed32BitIntegerFor(vlInt integerValue) {
  if (isIntegerValue(integerValue)) return integerObjectOf(integerValue);
  if (integerValue > 0) return newLargeInteger(LargePositiveIntegerClassIndex, static_cast<uvlInt>(integerValue), 4);
  // Subtracting as unsigned avoids the overflow that negating -2147483648 would cause; its
  // magnitude becomes 0x80000000.
  return newLargeInteger(LargeNegativeIntegerClassIndex, 0u - static_cast<uvlInt>(integerValue), 4);
}

extern "C" vlInt positive64BitIntegerFor(uvlLong integerValue) {
  // Values with an empty high word take the 32-bit path, which may still find them small enough to
  // tag; past this line the size is at least 5 bytes.
  if ((integerValue >> 32) == 0) return positive32BitIntegerFor(static_cast<uvlInt>(integerValue));
  return newLargeInteger(LargePositiveIntegerClassIndex, integerValue, bytesNeededFor(integerValue));
}

extern "C" vlInt signed64BitIntegerFor(vlLong integerValue) {
  if (integerValue >= -(1ll << 30) && integerValue < (1ll << 30)) {
    return integerObjectOf(static_cast<vlInt>(integerValue));
  }
  bool negative = integerValue < 0;
  // The magnitude is formed unsigned so that -2^63, which has no positive counterpart, yields
  // 2^63.
  uvlLong magnitude = negative ? 0ull - static_cast<uvlLong>(integerValue) : static_cast<uvlLong>(integerValue);
  return newLargeInteger(negative ? LargeNegativeIntegerClassIndex : LargePositiveIntegerClassIndex, magnitude,
                         bytesNeededFor(magnitude));
}

extern "C" vlInt floatObjectOf(double value) {
  // Two 4-byte slots hold the 8 bytes of the double, which are copied unchanged in the machine's
  // own byte order.
  vlInt result = allocateSmallNewSpaceSlotsformatclassIndex(2, FirstLongFormat, FloatClassIndex);
  std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(result + BaseHeaderSize)), &value, sizeof value);
  return result;
}

extern "C" vlInt makePointwithxValueyValue(vlInt xValue, vlInt yValue) {
  vlInt pointClass = splObj(ClassPoint);
  vlInt slots = instanceSizeOf(pointClass);
  // The two stores below need slots 0 and 1 whatever instance size the class declares.
  if (slots < 2) slots = 2;
  // A class's identity hash serves as its class index, so the new point's header can name its
  // class directly.
  vlInt point = allocateSmallNewSpaceSlotsformatclassIndex(slots, instSpecOfClassFormat(formatOfClass(pointClass)),
                                                           rawHashBitsOf(pointClass));
  // Tagged integers are not pointers, so the unchecked store is enough. Both coordinates must lie
  // in the small integer range, as they are tagged without a test.
  storePointerUncheckedofObjectwithValue(0, point, integerObjectOf(xValue));
  storePointerUncheckedofObjectwithValue(1, point, integerObjectOf(yValue));
  // A class with more than two instance variables gets nil in the rest, so that no slot keeps
  // stale memory the collector would take for a pointer.
  for (vlInt i = 2; i < slots; i++) storePointerUncheckedofObjectwithValue(i, point, nilObj);
  return point;
}

extern "C" vlInt stringForCString(const char* nullTerminatedCString) {
  vlInt length = static_cast<vlInt>(std::strlen(nullTerminatedCString));
  vlInt slots = (length + 3) / 4;
  // The low two bits of the negated length count the unused bytes: length 5 gives 3, length 8
  // gives 0.
  vlInt format = FirstByteFormat + ((-length) & 3);
  vlInt bytes = objectBytesForSlots(slots);
  vlInt string;
  // The string is carved straight from new space while it ends at or below the scavenge threshold;
  // otherwise it goes to old space.
  if (static_cast<uvlInt>(freeStart + bytes) <= static_cast<uvlInt>(scavengeThreshold)) {
    vlInt chunk = freeStart;
    // A slot count too large for the header field goes into a word of its own ahead of the header.
    // The object then begins after that word, and its header holds just the marker.
    if (slots >= OverflowSlotsMarker) {
      long64Atput(chunk, (static_cast<uvlLong>(OverflowWordHigh) << 32) | static_cast<uvlInt>(slots));
      string = chunk + OverflowWordSize;
    } else {
      string = chunk;
    }
    long64Atput(string, headerForSlotsformatclassIndex(slots < OverflowSlotsMarker ? slots : OverflowSlotsMarker,
                                                       format, ByteStringClassIndex));
    // The allocation is complete only now, and it counts from chunk, so that an overflow word is
    // included.
    freeStart = chunk + bytes;
  } else {
    // The collection is requested once and left to the next interrupt check; the flag keeps
    // further strings from asking again.
    if (!needGCFlag) {
      needGCFlag = 1;
      forceInterruptCheck();
    }
    string = allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(bytes), format,
                                                          ByteStringClassIndex);
    // No failure code is set here, so callers must test for 0 themselves.
    if (!string) return 0;
  }
  // Clears the padding before the copy: a string of 5 characters leaves bytes 5 to 7 zero. An
  // empty string has no last slot to clear.
  if (slots > 0) storeLong32ofObjectwithValue(slots - 1, string, 0);
  std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(string + BaseHeaderSize)), nullTerminatedCString,
              static_cast<size_t>(length));
  return string;
}

// ---- Failure ---------------------------------------------------------------------------------------

extern "C" vlInt primitiveFail(void) {
  failGeneric();
  return 0;
}

extern "C" vlInt primitiveFailFor(vlInt reasonCode) {
  // Unlike the generic failure, this replaces a code already set, and a reason of 0 clears the
  // failure.
  primFailCode = reasonCode;
  return reasonCode;
}

extern "C" vlInt success(vlInt aBoolean) {
  // A true argument does not undo an earlier failure, so several checks can be chained and tested
  // once at the end.
  if (!aBoolean) failGeneric();
  return aBoolean;
}

extern "C" vlInt failed(void) { return primFailCode; }
extern "C" vlInt primitiveFailureCode(void) { return primFailCode; }

// ---- Method information ---------------------------------------------------------------------------

extern "C" vlInt primitiveMethod(void) { return newMethod; }

extern "C" vlInt methodPrimitiveIndex(void) {
  // newMethod is not always a method: primitiveDoPrimitiveWithArgs puts a tagged primitive number
  // there during its call, and the answer is then -1.
  if (!isOopCompiledMethod(newMethod)) return -1;
  return primitiveIndexOf(newMethod);
}

extern "C" vlInt primitiveIndexOf(vlInt methodPointer) {
  // Reads the header unchecked, so the argument must be a compiled method; methodPrimitiveIndex
  // tests for that first.
  return primitiveIndexOfMethodheader(methodPointer, methodHeaderOf(methodPointer));
}

// ---- Objects with Smalltalk semantics ------------------------------------------------------------

extern "C" vlInt stSizeOf(vlInt oop) {
  if (isImmediate(oop)) return 0;
  vlInt format = formatOf(oop);
  // Counts indexable elements only: named instance variables are part of the length and are taken
  // off again.
  return lengthOfformat(oop, format) - prims::fixedFieldsOf(oop, format);
}

// Indexes count from 1 and the array must not be an immediate, since its header is read at once. A
// failure sets the code and answers 0, which is not an object to hand on.
extern "C" vlInt stObjectat(vlInt array, vlInt index) {
  vlInt format = formatOf(array);
  // The common cases first: Arrays and byte objects have no fixed fields.
  if (format == ArrayFormat && static_cast<uvlInt>(index - 1) < static_cast<uvlInt>(numSlotsOf(array))) {
    return fetchPointerofObject(index - 1, array);
  }
  // Compiled methods are kept out of this shortcut because their literal bytes have to be refused,
  // which elementPositionOrFail does.
  if (format >= FirstByteFormat && format < FirstCompiledMethodFormat &&
      static_cast<uvlInt>(index - 1) < static_cast<uvlInt>(lengthOfformat(array, format))) {
    return integerObjectOf(fetchByteofObject(index - 1, array));
  }
  if (prims::isContext(array)) {
    char* fp;
    if (!contextElementInRange(array, index, fp)) return 0;
    // With a live frame the current values are on the stack, and the context's own slots may be
    // out of date.
    return fp ? noInlineTemporaryin(index - 1, fp) : fetchPointerofObject(CtxtTempFrameStart + index - 1, array);
  }
  vlInt position = elementPositionOrFail(array, format, index);
  if (position < 0) return 0;
  // The tests depend on their order: pointer formats are the lowest, then each line takes the
  // highest formats still left, and what falls through has 64-bit elements.
  if (format <= EphemeronFormat) return fetchPointerofObject(position, array);
  if (format >= FirstByteFormat) return integerObjectOf(fetchByteofObject(position, array));
  if (format >= FirstShortFormat) return integerObjectOf(shortAt(array + BaseHeaderSize + 2 * position));
  // Elements are read as unsigned, so a word of all ones answers 4294967295, not -1.
  if (format >= FirstLongFormat) return positive32BitIntegerFor(static_cast<uvlInt>(fetchLong32ofObject(position, array)));
  return positive64BitIntegerFor(long64At(array + BaseHeaderSize + 8 * position));
}

// Answers the value whether or not the store happened, so the failure code alone tells the caller.
// Failing paths leave the object unchanged.
extern "C" vlInt stObjectatput(vlInt array, vlInt index, vlInt value) {
  vlInt format = formatOf(array);
  if (format == ArrayFormat && static_cast<uvlInt>(index - 1) < static_cast<uvlInt>(numSlotsOf(array))) {
    // The checked store lets the collector learn of an old object that now refers to a new one.
    storePointerWithCheck(index - 1, array, value);
    return value;
  }
  if (prims::isContext(array)) {
    char* fp;
    if (!contextElementInRange(array, index, fp)) return value;
    if (fp) {
      // A live frame takes the value on the stack, where the running code and stObjectat will look
      // for it.
      noInlineTemporaryinput(index - 1, fp, value);
    } else {
      storePointerWithCheck(CtxtTempFrameStart + index - 1, array, value);
    }
    return value;
  }
  vlInt position = elementPositionOrFail(array, format, index);
  if (position < 0) return value;
  if (format <= EphemeronFormat) {
    storePointerWithCheck(position, array, value);
  } else if (format >= FirstByteFormat) {
    // The unsigned cast lets one comparison refuse both -1, which becomes 0xFFFFFFFF, and 256.
    if (!isIntegerObject(value) || static_cast<uvlInt>(integerValueOf(value)) > 255) {
      primitiveFailFor(PrimErrBadArgument);
      return value;
    }
    storeByteofObjectwithValue(position, array, integerValueOf(value));
  } else if (format >= FirstShortFormat) {
    if (!isIntegerObject(value) || static_cast<uvlInt>(integerValueOf(value)) > 65535) {
      primitiveFailFor(PrimErrBadArgument);
      return value;
    }
    *reinterpret_cast<uint16_t*>(static_cast<uvlIntptr_t>(array + BaseHeaderSize + 2 * position)) =
        static_cast<uint16_t>(integerValueOf(value));
  } else if (format >= FirstLongFormat) {
    uvlInt word = positive32BitValueOf(value);
    // The conversion reports a bad value only through the failure code, so this test must come
    // before the store. A code left over from earlier would block the store too, so it must be 0
    // on entry.
    if (primFailCode) return value;
    storeLong32ofObjectwithValue(position, array, static_cast<vlInt>(word));
  } else {
    uvlLong word = positive64BitValueOf(value);
    if (primFailCode) return value;
    long64Atput(array + BaseHeaderSize + 8 * position, word);
  }
  return value;
}

extern "C" vlInt storeIntegerofObjectwithValue(vlInt fieldIndex, vlInt objectPointer, vlInt integerValue) {
  if (!isIntegerValue(integerValue)) {
    failGeneric();
    return 0;
  }
  // A tagged integer is no pointer, so the collector need not hear of this store.
  storePointerUncheckedofObjectwithValue(fieldIndex, objectPointer, integerObjectOf(integerValue));
  return integerValue;
}


// ---- Class membership ----------------------------------------------------------------------------

extern "C" vlInt superclassOf(vlInt classPointer) { return followFieldofObject(SuperclassIndex, classPointer); }

// The class-membership walks stop at whatever is no class and at a cycle.
extern "C" vlInt includesBehaviorThatOf(vlInt aClass, vlInt aSuperclass) {
  // The walk ends at nil without comparing it, so nil is never an ancestor; this answers early.
  if (aSuperclass == nilObj) return 0;
  SuperclassWalk walk;
  // Starts at aClass itself, so a class counts as inheriting from itself.
  for (vlInt cls = aClass; cls != nilObj && isClassShaped(cls) && !walk.revisits(cls); cls = superclassOf(cls)) {
    if (cls == aSuperclass) return 1;
  }
  return 0;
}

extern "C" vlInt isKindOfClass(vlInt oop, vlInt aClass) { return includesBehaviorThatOf(fetchClassOf(oop), aClass); }

extern "C" vlInt classNameOfIs(vlInt aClass, const char* className) {
  // Something with too few slots to hold a name is no match, and no slot beyond its end is read.
  if (isImmediate(aClass) || numSlotsOf(aClass) <= classNameIndex) return 0;
  vlInt name = fetchPointerofObject(classNameIndex, aClass);
  if (!isBytes(name)) return 0;
  size_t length = std::strlen(className);
  // Equal lengths are required first, so a mere prefix does not match and the comparison stays
  // within both strings.
  if (static_cast<size_t>(numBytesOf(name)) != length) return 0;
  return std::memcmp(reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(name + BaseHeaderSize)), className,
                     length) == 0;
}

extern "C" vlInt isKindOf(vlInt oop, const char* className) {
  SuperclassWalk walk;
  // Works like includesBehaviorThatOf but matches by name, at the cost of a string comparison for
  // each class on the way up.
  for (vlInt cls = fetchClassOf(oop); cls != nilObj && isClassShaped(cls) && !walk.revisits(cls);
       cls = superclassOf(cls)) {
    if (classNameOfIs(cls, className)) return 1;
  }
  return 0;
}

// Looks at the object's own class only; an instance of a subclass answers 0 here and 1 from
// isKindOf.
extern "C" vlInt isMemberOf(vlInt oop, const char* className) { return classNameOfIs(fetchClassOf(oop), className); }

// ---- Quorl data ---------------------------------------------------------------------------------------

namespace {
// An instance of the Quorl class (or of one inheriting from it) whose size
// word the object itself can back: inline data no longer than the bytes after
// the size word, or room for the address word (and a size whose magnitude is
// a word). The callers read and write the data the size describes, so a size
// beyond the object would reach whatever lies after it.
bool isQuorl(vlInt oop) {
  // The order matters: the size word is read below only after the object is known to have 4 bytes
  // of data.
  if (!isNonImmediate(oop) || !isBytes(oop) || numBytesOf(oop) < 4 ||
      !includesBehaviorThatOf(fetchClassOfNonImm(oop), splObj(ClassQuorl)))
    return false;
  const vlInt size = fetchLong32ofObject(QuorlSizeIndex, oop);
  const vlInt room = numBytesOf(oop) - 4;
  // An object of 12 bytes has room for 8, so size 8 passes and 9 does not. Zero goes on to the
  // address form and needs the second word.
  if (size > 0) return size <= room;
  // The magnitude of the smallest word has no positive counterpart.
  return room >= 4 && size != static_cast<vlInt>(0x80000000u);
}
}  // namespace

extern "C" vlInt sizeOfQuorlData(vlInt oop) {
  if (!isQuorl(oop)) {
    primitiveFailFor(PrimErrBadArgument);
    return 0;
  }
  vlInt size = fetchLong32ofObject(QuorlSizeIndex, oop);
  // The sign only marks where the data lives: 16 means 16 bytes inline, -16 means 16 bytes at an
  // address. Negating is defined because isQuorl refused the smallest word.
  return size < 0 ? -size : size;
}

extern "C" void* startOfQuorlData(vlInt oop) {
  if (!isQuorl(oop)) {
    primitiveFailFor(PrimErrBadArgument);
    return nullptr;
  }
  // Must split the cases as isQuorl does: zero counts as the address form, whose second word was
  // checked there. The inline pointer lies within the object and goes stale if the object moves.
  if (fetchLong32ofObject(QuorlSizeIndex, oop) > 0) {
    return reinterpret_cast<void*>(static_cast<uvlIntptr_t>(oop + BaseHeaderSize + 4));
  }
  return reinterpret_cast<void*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(fetchLong32ofObject(QuorlAddressIndex, oop))));
}

// ---- Old argument accessors --------------------------------------------------------------------------

extern "C" vlInt methodArg(vlInt /*index*/) {
  // Reads no argument whatever the index: it prints a message and the call stack, then fails the
  // primitive and lets the VM run on. The three accessors below all end here.
  vlFatalErrorPrintfNoExit("[VM]: Attempt to access method args beyond range\n");
  printCallStack();
  failGeneric();
  return 0;
}
extern "C" vlInt objectArg(vlInt index) { return methodArg(index); }
extern "C" vlInt integerArg(vlInt index) { return methodArg(index); }
extern "C" double floatArg(vlInt index) {
  methodArg(index);
  return 0.0;
}

// ---- Miscellaneous -------------------------------------------------------------------------------------

extern "C" vlInt vmEndianness(void) { return 0; }

// Reverses the four bytes: 0x11223344 becomes 0x44332211, and a second call restores it.
extern "C" uvlInt byteSwapped(uvlInt w) { return __builtin_bswap32(w); }

extern "C" vlInt ioFilenamefromStringofLengthresolveAliases(char* aCharBuffer, const char* aFilenameString,
                                                            vlInt filenameLength, vlInt /*aBoolean*/) {
  // The alias flag is accepted but has no effect; the host function's result is passed on as it
  // is.
  return vlGetFilenameFromString(aCharBuffer, aFilenameString, filenameLength);
}
