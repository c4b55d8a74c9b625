// Input, window and clipboard primitives: thin layers over the window-system
// dispatch that move events, points, labels and the clipboard text between
// the window system and the image.
#include <cstring>

#include "platform/window/window_system.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/special_objects.h"
#include "vm/memory/store_check.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"

using namespace prims;

extern "C" {

// Negative while the image has switched event processing off; only recorded
// here, for readers outside the engine.
vlInt inIOProcessEvents;

}  // extern "C"

namespace {

void popArguments(vlInt count) { stackPointer += 4 * count; }

inline bool isBytesObject(vlInt oop) { return isNonImmediate(oop) && formatOf(oop) >= FirstByteFormat; }

// A type-6 word is stored as a reference only when it is an immediate or the
// address of an object of the heap that is neither free nor forwarded;
// anything else is a number, so no stray word ever becomes a pointer.
bool couldBeObjectReference(vlInt word) {
  if (isImmediate(word)) return true;
  return addressCouldBeObj(word) && classIndexOf(word) > LastHiddenClassIndex;
}

vlInt integerForEventWord(int32_t word) {
  if (word >= -(1 << 30) && word < (1 << 30)) return integerObjectOf(word);
  return positiveMachineIntegerFor(static_cast<uvlInt>(word));
}

}  // namespace

extern "C" {

// 94
void primitiveGetNextEvent(void) {
  vlInt array = stackTop();
  if (argumentCount != 1 || !isArray(array) || numSlotsOf(array) != 8) {
    failWith(PrimErrBadArgument);
    return;
  }
  InputEvent event;
  std::memset(&event, 0, sizeof event);
  ioGetNextEvent(&event);
  if (primFailCode) return;
  if (!isIntegerValue(event.type)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  const int32_t* words = &event.type;
  storePointerofObjectwithValue(0, array, integerObjectOf(event.type));
  if (event.type == EventTypeComplex) {
    for (vlInt i = 1; i < 8; i++) {
      vlInt word = words[i];
      storePointerofObjectwithValue(i, array, couldBeObjectReference(word) ? word : integerForEventWord(word));
    }
  } else {
    storePointerofObjectwithValue(1, array, integerObjectOf(event.timeStamp & 0x1FFFFFFF));
    // Boxing a large word may allocate; the Array stays put because
    // allocation never collects.
    for (vlInt i = 2; i < 8; i++) storePointerofObjectwithValue(i, array, integerForEventWord(words[i]));
  }
  popArguments(1);
}

// 93
void primitiveInputSemaphore(void) {
  vlInt index = stackTop();
  if (argumentCount != 1 || !isIntegerObject(index)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  if (!ioSetInputSemaphore(integerValueOf(index))) {
    failWith(PrimErrGenericFailure);
    return;
  }
  popArguments(1);
}

void primitiveEventProcessingControl(void) {
  bool wasOn = inIOProcessEvents >= 0;
  if (argumentCount > 1) {
    failWith(PrimErrBadNumArgs);
    return;
  }
  if (argumentCount == 1) {
    vlInt flag = stackTop();
    if (flag == trueObj) {
      if (inIOProcessEvents < 0) inIOProcessEvents = 0;
    } else if (flag == falseObj) {
      inIOProcessEvents = -1;
    } else {
      failWith(PrimErrBadArgument);
      return;
    }
  }
  answerBool(wasOn);
}

// 90: x and y are signed 16-bit halves, so a screen left of the first reads
// negative.
void primitiveMousePoint(void) {
  vlInt point = ioMousePoint();
  if (primFailCode) return;
  answer(makePointwithxValueyValue(static_cast<int16_t>(point >> 16), static_cast<int16_t>(point & 0xFFFF)));
}

// 107
void primitiveMouseButtons(void) {
  vlInt buttons = ioGetButtonState();
  if (primFailCode) return;
  answer(integerObjectOf(buttons));
}

static void answerKeystroke(vlInt key) {
  if (primFailCode) return;
  answer(key < 0 ? nilObj : integerObjectOf(key));
}

// 108, 109
void primitiveKbdNext(void) { answerKeystroke(ioGetKeystroke()); }
void primitiveKbdPeek(void) { answerKeystroke(ioPeekKeystroke()); }

// 95
void primitiveInputWord(void) { answer(integerObjectOf(0)); }

// 106: width and height are unsigned 16-bit halves.
void primitiveScreenSize(void) {
  uvlInt size = static_cast<uvlInt>(ioScreenSize());
  if (primFailCode) return;
  answer(makePointwithxValueyValue(static_cast<vlInt>(size >> 16), static_cast<vlInt>(size & 0xFFFF)));
}

void primitiveScreenDepth(void) {
  vlInt depth = ioScreenDepth();
  if (primFailCode) return;
  answer(integerObjectOf(depth));
}

void primitiveScreenScaleFactor(void) {
  double factor = ioScreenScaleFactor();
  if (primFailCode) return;
  answer(floatObjectOf(factor));
}

// 91
void primitiveTestDisplayDepth(void) {
  vlInt depth = stackTop();
  if (argumentCount != 1 || !isIntegerObject(depth)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  answerBool(ioHasDisplayDepth(integerValueOf(depth)) != 0);
}

// 92: depth, width, height, full screen; the window system takes width,
// height, depth.
void primitiveSetDisplayMode(void) {
  if (argumentCount != 4) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt fullScreen = operand(0), height = operand(1), width = operand(2), depth = operand(3);
  if ((fullScreen != trueObj && fullScreen != falseObj) || !isIntegerObject(height) || !isIntegerObject(width) ||
      !isIntegerObject(depth)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt done = ioSetDisplayMode(integerValueOf(width), integerValueOf(height), integerValueOf(depth),
                                fullScreen == trueObj);
  if (primFailCode) return;
  answerBool(done != 0);
}

// 233
void primitiveSetFullScreen(void) {
  vlInt flag = stackTop();
  if (argumentCount != 1 || (flag != trueObj && flag != falseObj)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  ioSetFullScreen(flag == trueObj);
  if (primFailCode) return;
  popArguments(1);
}

void primitiveGetWindowLabel(void) {
  const char* label = ioGetWindowLabel();
  if (!label) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt string = stringForCString(label);
  if (!string) {
    failWith(PrimErrNoMemory);
    return;
  }
  answer(string);
}

void primitiveSetWindowLabel(void) {
  vlInt label = stackTop();
  if (argumentCount != 1 || !isBytesObject(label)) {
    failWith(PrimErrGenericFailure);
    return;
  }
  ioSetWindowLabelOfSize(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(label + BaseHeaderSize)),
                         numBytesOf(label));
  if (primFailCode) return;
  popArguments(1);
}

void primitiveGetWindowSize(void) {
  vlInt width = ioGetWindowWidth();
  vlInt height = ioGetWindowHeight();
  if (primFailCode) return;
  answer(makePointwithxValueyValue(width, height));
}

void primitiveSetWindowSize(void) {
  if (argumentCount != 2 || !isIntegerObject(operand(0)) || !isIntegerObject(operand(1))) {
    failWith(PrimErrGenericFailure);
    return;
  }
  ioSetWindowWidthHeight(integerValueOf(operand(1)), integerValueOf(operand(0)));
  if (primFailCode) return;
  popArguments(2);
}

void primitiveIsWindowObscured(void) {
  vlInt obscured = ioIsWindowObscured();
  if (primFailCode) return;
  answerBool(obscured != 0);
}

// 141: no argument reads the clipboard text, one writes it.
void primitiveClipboardText(void) {
  if (argumentCount > 1) {
    failWith(PrimErrGenericFailure);
    return;
  }
  if (argumentCount == 1) {
    vlInt text = stackTop();
    if (!isBytesObject(text)) {
      failWith(PrimErrGenericFailure);
      return;
    }
    clipboardWriteFromAt(numBytesOf(text), text + BaseHeaderSize, 0);
    popArguments(1);
    return;
  }
  vlInt size = clipboardSize();
  if (size < 0) size = 0;
  vlInt string = instantiateClassindexableSize(classString(), static_cast<uvlInt>(size));
  if (!string) {
    failWith(PrimErrGenericFailure);
    return;
  }
  vlInt copied = clipboardReadIntoAt(size, string + BaseHeaderSize, 0);
  // The text may have shrunk since its size was read: the String is cut to
  // what was really copied rather than answering unset bytes.
  if (copied >= 0 && copied < size) {
    vlInt shorter = instantiateClassindexableSize(classString(), static_cast<uvlInt>(copied));
    if (!shorter) {
      failWith(PrimErrGenericFailure);
      return;
    }
    std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(shorter + BaseHeaderSize)),
                reinterpret_cast<void*>(static_cast<uvlIntptr_t>(string + BaseHeaderSize)),
                static_cast<size_t>(copied));
    string = shorter;
  }
  answer(string);
}

}  // extern "C"
