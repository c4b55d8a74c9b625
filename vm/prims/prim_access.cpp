// Indexed access: at:, at:put:, size, string access, the literal frame of
// compiled methods, named instance variables, raw slots and the contents of
// contexts. The element rule itself (formats, fixed fields, the first index
// of a compiled method's bytecodes, contexts read through their frames) is
// shared with the support interface's stObjectat and stObjectatput.
//
// Operands are addressed from the top of the stack: the object is at
// stackPointer[1] for reads and stackPointer[2] for writes, whether it is the
// receiver or, in the mirror form (one argument more), the first argument.
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/gc/scavenger.h"

using namespace prims;

namespace {

constexpr uvlInt MaxCharacterElementWord = 0x3FFFFFFF;

inline bool isMirrorForm(vlInt normalArgs) { return argumentCount > normalArgs; }

// The common checks of at: and at:put: on the object and the index; false
// with the failure code set.
bool checkObjectAndIndex(vlInt obj, vlInt index, vlInt normalArgs) {
  if (isImmediate(obj)) {
    failWith(PrimErrInappropriate);
    return false;
  }
  if (!isIntegerObject(index) || (isMirrorForm(normalArgs) && isForwardedOrFree(obj))) {
    failWith(PrimErrBadArgument);
    return false;
  }
  return true;
}

// Whether header's primitive bit agrees with the method's bytecodes: a
// method with the bit begins with the callPrimitive of the set the header
// selects, whose operands the send and the activation read.
bool primitiveBitAgreesWithBytecodes(vlInt compiledMethod, vlInt header) {
  if (!methodHeaderHasPrimitive(header)) return true;
  vlInt pc = startPCOfMethodHeader(header);
  return pc + sizeOfCallPrimitiveBytecode(header) <= numBytesOf(compiledMethod) &&
         fetchByteofObject(pc, compiledMethod) == (header < 0 ? AlternateCallPrimitiveBytecode : PrimaryCallPrimitiveBytecode);
}

// The header of a compiled method lives in slot 0, or in its machine-code
// record while it has one.
void storeMethodHeader(vlInt compiledMethod, vlInt header) {
  vlInt slot0 = fetchPointerofObject(0, compiledMethod);
  if (isIntegerObject(slot0))
    storePointerUncheckedofObjectwithValue(0, compiledMethod, header);
  else
    longAtput(slot0 + JexMethodHeaderFieldOffset, header);
}

// Raw slot i (1-based) of a context: the six fixed fields and the stack as
// the context shows them (through a live frame), nil beyond the stack.
vlInt contextSlotAt(vlInt context, vlInt i) {
  if (i <= CtxtTempFrameStart) return externalInstVarofContext(i - 1, context);
  vlInt stackIndex = i - CtxtTempFrameStart;
  if (stackIndex > contextStackSize(context)) return nilObj;
  return stObjectat(context, stackIndex);
}

// The literal-frame index (1 the header, 2 on the literals) that index names
// in a compiled method, or 0 with the failure code set.
vlInt literalFrameIndex(vlInt compiledMethod, vlInt index) {
  if (!isIntegerObject(index)) {
    failWith(PrimErrBadArgument);
    return 0;
  }
  if (!isOopCompiledMethod(compiledMethod)) {
    failWith(PrimErrBadReceiver);
    return 0;
  }
  vlInt i = integerValueOf(index);
  if (i < 1 || i > literalCountOfMethodHeader(methodHeaderOf(compiledMethod)) + 1) {
    failWith(PrimErrBadIndex);
    return 0;
  }
  return i;
}

// The named instance variable (from 1) that index names in obj, or 0 with
// the failure code set: immediateCode for an immediate, 3 for a forwarder in
// the mirror form, 4 outside the named fields.
vlInt namedFieldIndex(vlInt obj, vlInt index, vlInt immediateCode, vlInt normalArgs) {
  if (!isIntegerObject(index)) {
    failWith(PrimErrBadArgument);
    return 0;
  }
  if (isImmediate(obj)) {
    failWith(immediateCode);
    return 0;
  }
  if (isMirrorForm(normalArgs) && isForwarder(obj)) {
    failWith(PrimErrBadArgument);
    return 0;
  }
  vlInt format = formatOf(obj);
  vlInt fields = format <= EphemeronFormat && format != ArrayFormat ? fixedFieldsOf(obj, format) : 0;
  vlInt i = integerValueOf(index);
  if (i < 1 || i > fields) {
    failWith(PrimErrBadIndex);
    return 0;
  }
  return i;
}

}  // namespace

extern "C" {

void primitiveAt(void) {
  vlInt obj = operand(1), index = operand(0);
  if (!checkObjectAndIndex(obj, index, 1)) return;
  vlInt value = stObjectat(obj, integerValueOf(index));
  if (primFailCode != 0) return;
  answer(value);
}

void primitiveAtPut(void) {
  vlInt obj = operand(2), index = operand(1), value = operand(0);
  if (!checkObjectAndIndex(obj, index, 2)) return;
  stObjectatput(obj, integerValueOf(index), value);
  if (primFailCode != 0) return;
  answer(value);
  methodChangedAfterAnswer(obj);
}

void primitiveSize(void) {
  vlInt obj = operand(0);
  if (isImmediate(obj) || formatOf(obj) <= NonIndexablePointerFormat) return failWith(PrimErrBadReceiver);
  // A forwarder's size would be read through a class it does not have.
  if (isForwardedOrFree(obj)) return failWith(PrimErrBadArgument);
  answer(integerObjectOf(isContext(obj) ? contextStackSize(obj) : stSizeOf(obj)));
}

// The element as a Character: a SmallInteger element gives the Character of
// its value (the unsigned word limit keeps the value a Character value), a
// Character element answers itself. Any other element (an object, a boxed
// large element) has no character value: answering the Character of its
// address would make one from a pointer, so the primitive fails.
void primitiveStringAt(void) {
  vlInt obj = operand(1), index = operand(0);
  if (!checkObjectAndIndex(obj, index, 1)) return;
  vlInt element = stObjectat(obj, integerValueOf(index));
  if (primFailCode != 0) return;
  if (isCharacterObject(element)) return answer(element);
  if (!isIntegerObject(element) || static_cast<uvlInt>(element) > MaxCharacterElementWord)
    return failWith(PrimErrBadReceiver);
  answer(characterObjectOf(integerValueOf(element)));
}

void primitiveStringAtPut(void) {
  vlInt obj = operand(2), index = operand(1), character = operand(0);
  if (!checkObjectAndIndex(obj, index, 2)) return;
  if (!isCharacterObject(character)) return failWith(PrimErrBadArgument);
  stObjectatput(obj, integerValueOf(index), integerObjectOf(characterValueOf(character)));
  if (primFailCode != 0) return;
  answer(character);
  methodChangedAfterAnswer(obj);
}

// 68 and 69 read and write the header and literals of a compiled method.
// They are meant for compiled methods only, but perform and the explicit-
// argument primitive reach them with any receiver, which must not be read
// as a literal frame.
void primitiveObjectAt(void) {
  vlInt compiledMethod = operand(1);
  vlInt i = literalFrameIndex(compiledMethod, operand(0));
  if (i == 0) return;
  answer(i == 1 ? methodHeaderOf(compiledMethod) : fetchPointerofObject(i - 1, compiledMethod));
}

void primitiveObjectAtPut(void) {
  vlInt compiledMethod = operand(2), value = operand(0);
  vlInt i = literalFrameIndex(compiledMethod, operand(1));
  if (i == 0) return;
  if (i == 1) {
    if (!isIntegerObject(value) ||
        literalCountOfMethodHeader(value) != literalCountOfMethodHeader(methodHeaderOf(compiledMethod)) ||
        !primitiveBitAgreesWithBytecodes(compiledMethod, value))
      return failWith(PrimErrBadArgument);
    storeMethodHeader(compiledMethod, value);
  } else {
    storePointerofObjectwithValue(i - 1, compiledMethod, value);
  }
  answer(value);
  // Machine code holds the method's literals as constants and selector tags,
  // and was made for its header: a method whose header or literal changed
  // runs from its bytecodes until compiled again.
  methodChangedAfterAnswer(compiledMethod);
}

// Named instance variables: all slots of formats 0 and 1, the class's fixed
// fields of formats 3 to 5, none otherwise.
void primitiveInstVarAt(void) {
  vlInt obj = operand(1);
  vlInt i = namedFieldIndex(obj, operand(0), PrimErrInappropriate, 1);
  if (i == 0) return;
  answer(isContext(obj) ? externalInstVarofContext(i - 1, obj) : fetchPointerofObject(i - 1, obj));
}

void primitiveInstVarAtPut(void) {
  vlInt obj = operand(2), value = operand(0);
  vlInt i = namedFieldIndex(obj, operand(1), PrimErrBadReceiver, 2);
  if (i == 0) return;
  if (isContext(obj))
    externalInstVarofContextput(i - 1, obj, value);
  else
    storePointerofObjectwithValue(i - 1, obj, value);
  answer(value);
}

// Raw slots counted from the first field, whatever the fixed fields.
void primitiveSlotAt(void) {
  vlInt obj = operand(1), index = operand(0);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  if (isImmediate(obj)) return failWith(PrimErrBadReceiver);
  vlInt format = formatOf(obj);
  if (format > EphemeronFormat && format < SixtyFourBitIndexableFormat) return failWith(PrimErrBadReceiver);
  if (format >= FirstCompiledMethodFormat) return failWith(PrimErrUnsupported);
  vlInt i = integerValueOf(index);
  if (static_cast<uvlInt>(i - 1) >= static_cast<uvlInt>(lengthOfformat(obj, format))) return failWith(PrimErrBadIndex);
  vlInt position = i - 1;
  vlInt body = obj + BaseHeaderSize;
  if (format <= EphemeronFormat) return answer(isContext(obj) ? contextSlotAt(obj, i) : fetchPointerofObject(position, obj));
  if (format >= FirstByteFormat) return answer(integerObjectOf(byteAt(body + position)));
  if (format >= FirstShortFormat) return answer(integerObjectOf(shortAt(body + 2 * position)));
  if (format >= FirstLongFormat) return answer(positive32BitIntegerFor(static_cast<uvlInt>(longAt(body + 4 * position))));
  answer(positive64BitIntegerFor(long64At(body + 8 * position)));
}

void primitiveSlotAtPut(void) {
  vlInt obj = operand(2), index = operand(1), value = operand(0);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  if (isImmediate(obj)) return failWith(PrimErrBadReceiver);
  vlInt format = formatOf(obj);
  vlInt i = integerValueOf(index);
  vlInt position = i - 1;
  if (format <= EphemeronFormat) {
    if (static_cast<uvlInt>(position) >= static_cast<uvlInt>(numSlotsOf(obj))) return failWith(PrimErrBadIndex);
    if (isContext(obj))
      externalInstVarofContextput(position, obj, value);
    else
      storePointerofObjectwithValue(position, obj, value);
    return answer(value);
  }
  uvlInt word = positive32BitValueOf(value);
  if (primFailCode != 0) return failWith(PrimErrBadArgument);
  if (format >= FirstCompiledMethodFormat) return failWith(PrimErrUnsupported);
  if (format < FirstLongFormat) return failWith(PrimErrBadReceiver);  // 6-8 and 64-bit elements
  if ((format >= FirstByteFormat && word > 255) || (format >= FirstShortFormat && format < FirstByteFormat && word > 65535))
    return failWith(PrimErrBadArgument);
  if (static_cast<uvlInt>(position) >= static_cast<uvlInt>(lengthOfformat(obj, format))) return failWith(PrimErrBadIndex);
  vlInt body = obj + BaseHeaderSize;
  if (format >= FirstByteFormat)
    byteAtput(body + position, static_cast<vlInt>(word));
  else if (format >= FirstShortFormat)
    *reinterpret_cast<uint16_t*>(static_cast<uvlIntptr_t>(body + 2 * position)) = static_cast<uint16_t>(word);
  else
    longAtput(body + 4 * position, static_cast<vlInt>(word));
  answer(value);
}

// 210-212 are meant for contexts; any other object is treated as at:, at:put:
// and basicSize treat it. An immediate has no slots to read and fails.
void primitiveContextAt(void) {
  vlInt obj = operand(1), index = operand(0);
  if (isImmediate(obj)) return failWith(PrimErrBadReceiver);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  vlInt value = stObjectat(obj, integerValueOf(index));
  if (primFailCode != 0) return;
  answer(value);
}

void primitiveContextAtPut(void) {
  vlInt obj = operand(2), index = operand(1), value = operand(0);
  if (isImmediate(obj)) return failWith(PrimErrBadReceiver);
  if (!isIntegerObject(index)) return failWith(PrimErrBadArgument);
  stObjectatput(obj, integerValueOf(index), value);
  if (primFailCode != 0) return;
  answer(value);
  methodChangedAfterAnswer(obj);
}

void primitiveContextSize(void) {
  vlInt obj = operand(0);
  if (isImmediate(obj) || isForwardedOrFree(obj)) return failWith(PrimErrBadReceiver);
  answer(integerObjectOf(isContext(obj) ? contextStackSize(obj) : stSizeOf(obj)));
}

}  // extern "C"
