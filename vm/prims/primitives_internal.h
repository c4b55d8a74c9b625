// Shared by the core primitives' files: the operand stack as the primitives
// see it, answering, the element rule of indexable objects and the cheap
// checks that keep an operand of the wrong kind from being read as if it had
// the layout a primitive expects.
#pragma once

#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/exec/stack_pages.h"

namespace prims {

inline vlInt* sp() { return reinterpret_cast<vlInt*>(stackPointer); }
inline vlInt operand(vlInt n) { return sp()[n]; }

// Drops the argumentCount arguments and replaces the receiver by the answer.
inline void answer(vlInt result) {
  stackPointer += 4 * argumentCount;
  sp()[0] = result;
}
inline void answerBool(bool value) { answer(value ? trueObj : falseObj); }
inline void failWith(vlInt code) { primFailCode = code; }

// Class index 0 (free chunk) or 8 (forwarder): operands the mirror forms
// refuse, so that the retry follows the forwarder.
inline bool isForwardedOrFree(vlInt obj) { return (classIndexOf(obj) & ~ForwarderClassIndex) == 0; }
inline bool isForwarder(vlInt oop) { return isNonImmediate(oop) && classIndexOf(oop) == ForwarderClassIndex; }

// Enough of a class to read its format word: a pointer object whose slot 2
// is a SmallInteger. Primitives that take a class check this first.
inline bool isClassLike(vlInt oop) {
  return isNonImmediate(oop) && formatOf(oop) <= EphemeronFormat && numSlotsOf(oop) > ClassFormatIndex &&
         isIntegerObject(fetchPointerofObject(ClassFormatIndex, oop));
}

inline bool isContext(vlInt oop) { return isNonImmediate(oop) && classIndexOf(oop) == MethodContextClassIndex; }

// Shape checks for primitives that act on the image's own structures. Any
// method of any class may name any primitive, so a primitive never trusts the
// class it is installed in: before it reads or writes a field it checks that
// the field exists (see the rule at the top of primitive_table.cpp).

// A pointer object with at least count slots that the VM does not own: a
// context's fields belong to the frame machinery and a method's are not
// pointers, so neither stands in for a Semaphore or a Process.
inline bool hasPointerFields(vlInt oop, vlInt count) {
  return isNonImmediate(oop) && isPointersNonImm(oop) && classIndexOf(oop) != MethodContextClassIndex &&
         numSlotsOf(oop) >= count;
}

// The receiver of a primitive called with argumentCount arguments.
inline vlInt receiverOperand() { return operand(argumentCount); }

// Records the running frame in the current page, so that walking the page
// sees it with its current pointers.
inline void writeBackCurrentFrame() {
  if (stackPage != nullptr) {
    stackPage->headFP = framePointer;
    stackPage->headSP = stackPointer;
  }
}

// The frame of a context married to a live frame, or null (single, or
// widowed, which the test turns single).
inline char* liveFrameOf(vlInt context) {
  if (!isMarriedOrWidowedContext(context) || isWidowedContext(context)) return nullptr;
  return frameOfMarriedContext(context);
}

// The number of arguments, temporaries and stack values of a context.
inline vlInt contextStackSize(vlInt context) {
  writeBackCurrentFrame();
  if (char* fp = liveFrameOf(context)) return stackPointerIndexForFrame(fp);
  return contextStackPointerOf(context);
}

// Fixed fields before the indexable part. The count of formats 3 to 8 comes
// from the class's format word, which image code may rewrite after its
// instances were made: it is bounded by the object's own length, so that the
// indexable size is never negative and no element lies past the object.
inline vlInt fixedFieldsOf(vlInt obj, vlInt format) {
  if (format == ArrayFormat || format >= SixtyFourBitIndexableFormat) return 0;
  const vlInt length = lengthOfformat(obj, format);
  if (format <= NonIndexablePointerFormat) return length;
  const vlInt fixed = instanceSizeOf(fetchClassOfNonImm(obj));
  return fixed < length ? fixed : length;
}

}  // namespace prims
