// Perform and execute-method: sends whose selector (and arguments) the image
// computes, a send whose lookup starts in a given superclass, and running a
// given method on a given receiver.
//
// Each checks its operands, rearranges the stack into the shape of an
// ordinary send (receiver, then the arguments) and runs the method through
// executeNewMethod, which activates it or enters its machine code. A failed
// check leaves the stack, argumentCount, newMethod and the primitive function
// exactly as the send left them, so the perform method's own code (or the
// primitive retry) sees the original call.
#include "vm/memory/class_table.h"
#include "vm/exec/stack_pages.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/lookup.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_verdicts.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/exec/send.h"
#include "vm/debug/trace_log.h"

using namespace prims;

namespace {

constexpr vlInt MaxPerformArguments = 56;

// The engine state a failed perform restores, with the words it moved.
struct SendState {
  vlInt argumentCount, newMethod, primitiveFunctionPointer;
  char* stackPointer;
  vlInt words[MaxPerformArguments + 6];
  vlInt count;

  // Saves the top n words of the stack.
  void save(vlInt n) {
    argumentCount = ::argumentCount;
    newMethod = ::newMethod;
    primitiveFunctionPointer = ::primitiveFunctionPointer;
    stackPointer = ::stackPointer;
    count = n;
    for (vlInt i = 0; i < n; i++) words[i] = sp()[i];
  }
  void restore(vlInt code) {
    ::stackPointer = stackPointer;
    for (vlInt i = 0; i < count; i++) sp()[i] = words[i];
    ::argumentCount = argumentCount;
    ::newMethod = newMethod;
    ::primitiveFunctionPointer = primitiveFunctionPointer;
    primFailCode = code;
  }
};

// Whether receiver is an instance of the method's class (the value of its
// last literal, the method-class association) or of a subclass. Sends only
// ever run a method on such receivers; run on any other, the method's
// instance-variable bytecodes would read and write past the receiver. A
// method whose class cannot be read has no receiver that fits. The walk up
// the superclasses is bounded, since the image may tie them into a loop.
bool receiverFitsMethod(vlInt receiver, vlInt aMethod) {
  vlInt literalCount = literalCountOf(aMethod);
  if (literalCount < 1 || literalCount >= numSlotsOf(aMethod)) return false;
  vlInt association = followFieldofObject(literalCount, aMethod);
  if (!hasPointerFields(association, ValueIndex + 1)) return false;
  vlInt methodClass = followFieldofObject(ValueIndex, association);
  if (!isClassLike(methodClass)) return false;
  vlInt cls = fetchClassOf(receiver);
  for (vlInt depth = 0; depth < 1 << 16 && isClassLike(cls); depth++) {
    if (cls == methodClass) return true;
    cls = followFieldofObject(SuperclassIndex, cls);
  }
  return false;
}

// A non-method object found by the lookup runs as an object-as-method, whatever the count.
inline bool takesArguments(vlInt found, vlInt n) { return !isOopCompiledMethod(found) || argumentCountOf(found) == n; }

// The primitive function of a method run without a lookup: its table entry
// when it names a primitive of the table, else none.
vlInt primitiveFunctionFor(vlInt compiledMethod) {
  vlInt index = primitiveIndexOf(compiledMethod);
  if (index <= 0 || index > MaxPrimitiveIndex) return 0;
  return reinterpret_cast<vlInt>(primitiveTableEntry(index));
}

// The receiver and the argumentCount arguments on the stack top move down so
// that the receiver lands at target (the receiver slot of the original send).
void moveSendDownTo(vlInt* target) {
  vlInt n = argumentCount + 1;
  vlInt* from = sp() + argumentCount;
  for (vlInt i = 0; i < n; i++) target[-i] = from[-i];
  stackPointer = reinterpret_cast<char*>(target - argumentCount);
}

// 84 and 100 after their own checks: the Array's elements become the
// arguments of a send of selector to receiver, looked up from classTag.
// Answers false (state restored, code 5) when the method found takes another
// number of arguments.
bool sendWithArguments(SendState& saved, vlInt* receiverSlot, vlInt receiver, vlInt selector, vlInt array,
                       vlInt classTag) {
  vlInt size = numSlotsOf(array);
  pushOnLiveStack(newMethod);  // held on the stack across the lookup
  pushOnLiveStack(receiver);
  for (vlInt i = 0; i < size; i++) pushOnLiveStack(fetchPointerofObject(i, array));
  argumentCount = size;
  messageSelector = selector;
  findNewMethodInClassTag(classTag);
  if (!takesArguments(newMethod, argumentCount)) {
    saved.restore(PrimErrBadNumArgs);
    return false;
  }
  moveSendDownTo(receiverSlot);
  executeNewMethod();
  primFailCode = 0;
  return true;
}

// A class's class index, entering it into the class table when it has none:
// 0 with the failure code in code when that cannot be done.
vlInt classTagOfClass(vlInt cls, vlInt& code) {
  vlInt hash = rawHashBitsOf(cls);
  if (hash != 0) return hash;
  if (!objCouldBeClassObj(cls)) {
    code = PrimErrBadReceiver;
    return 0;
  }
  if (vlInt failure = enterIntoClassTable(cls)) {
    code = failure;
    return 0;
  }
  return rawHashBitsOf(cls);
}

}  // namespace

extern "C" {

// receiver perform: selector with: ... : the selector is the first argument.
void primitivePerform(void) {
  const vlInt n = argumentCount;
  if (n < 1 || n > MaxPerformArguments + 1) return failWith(PrimErrGenericFailure);
  SendState saved;
  saved.save(n + 1);
  vlInt receiver = operand(n);
  messageSelector = operand(n - 1);
  // The message arguments move down over the selector.
  for (vlInt i = n - 1; i >= 1; i--) sp()[i] = sp()[i - 1];
  stackPointer += 4;
  argumentCount = n - 1;
  if (traceFlags & TracePrintSends) printTracedSend(fetchClassOf(receiver), messageSelector);
  findNewMethodInClassTag(classTagOf(receiver));
  if (!isOopCompiledMethod(newMethod) || argumentCountOf(newMethod) != argumentCount) {
    saved.restore(PrimErrGenericFailure);
    return;
  }
  executeNewMethod();
  primFailCode = 0;
}

// receiver perform: selector withArguments: anArray
void primitivePerformWithArgs(void) {
  if (argumentCount != 2) return failWith(PrimErrBadNumArgs);
  vlInt array = operand(0);
  if (!isArray(array)) return failWith(PrimErrBadArgument);
  if (numSlotsOf(array) > MaxPerformArguments) return failWith(PrimErrBadNumArgs);
  SendState saved;
  saved.save(3);
  vlInt receiver = operand(2);
  sendWithArguments(saved, sp() + 2, receiver, operand(1), array, classTagOf(receiver));
}

// receiver perform: selector withArguments: anArray inSuperclass: lookupClass,
// or the same with the receiver as a leading argument (the mirror form).
void primitivePerformInSuperclass(void) {
  const vlInt n = argumentCount;
  if (n != 3 && n != 4) return failWith(PrimErrBadNumArgs);
  vlInt lookupClass = operand(0), array = operand(1), selector = operand(2), receiver = operand(3);
  if (n > 3 && isForwarder(receiver)) return failWith(PrimErrGenericFailure);
  vlInt cls = fetchClassOf(receiver);
  SuperclassWalk walk;
  while (cls != lookupClass) {
    if (cls == nilObj || !isClassShaped(cls) || walk.revisits(cls)) return failWith(PrimErrBadArgument);
    cls = followFieldofObject(SuperclassIndex, cls);
  }
  if (!isArray(array)) return failWith(PrimErrBadArgument);
  if (numSlotsOf(array) > MaxPerformArguments) return failWith(PrimErrBadNumArgs);
  vlInt code = 0;
  vlInt classTag = classTagOfClass(lookupClass, code);
  if (classTag == 0) return failWith(code);
  SendState saved;
  saved.save(n + 1);
  sendWithArguments(saved, sp() + n, receiver, selector, array, classTag);
}

// receiver withArgs: anArray executeMethod: aMethod, or with one or two
// leading arguments, the one just below the Array being the receiver.
void primitiveExecuteMethodArgsArray(void) {
  const vlInt n = argumentCount;
  if (n < 2) return failWith(PrimErrBadNumArgs);
  vlInt target = operand(0), array = operand(1);
  if (!isOopCompiledMethod(target) || !isArray(array)) return failWith(PrimErrBadArgument);
  vlInt size = numSlotsOf(array);
  if (argumentCountOf(target) != size) return failWith(PrimErrBadNumArgs);
  if (n > 4) return failWith(PrimErrUnsupported);
  vlInt receiver = operand(n);
  if (n > 2) {
    receiver = operand(2);
    if (isForwarder(receiver)) return failWith(PrimErrUnsupported);
  }
  if (!receiverFitsMethod(receiver, target)) return failWith(PrimErrBadReceiver);
  // No lookup found the method: the verifier has not seen it yet.
  if (!methodCanRun(target)) return failWith(PrimErrBadMethod);
  vlInt* receiverSlot = sp() + n;
  *receiverSlot = receiver;
  stackPointer = reinterpret_cast<char*>(receiverSlot);
  for (vlInt i = 0; i < size; i++) pushOnLiveStack(fetchPointerofObject(i, array));
  newMethod = target;
  primitiveFunctionPointer = primitiveFunctionFor(target);
  argumentCount = size;
  executeNewMethod();
  primFailCode = 0;
}

// receiver executeMethod: aMethod with its arguments before the method.
void primitiveExecuteMethod(void) {
  vlInt target = operand(0);
  if (!isOopCompiledMethod(target)) return failWith(PrimErrBadArgument);
  if (argumentCountOf(target) != argumentCount - 1) return failWith(PrimErrBadNumArgs);
  if (!receiverFitsMethod(operand(argumentCount), target)) return failWith(PrimErrBadReceiver);
  if (!methodCanRun(target)) return failWith(PrimErrBadMethod);
  stackPointer += 4;
  newMethod = target;
  primitiveFunctionPointer = primitiveFunctionFor(target);
  argumentCount = argumentCount - 1;
  executeNewMethod();
  primFailCode = 0;
}

}  // extern "C"
