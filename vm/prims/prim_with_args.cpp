// Primitive calls with explicit arguments: a numbered primitive (118) or a
// method's named primitive, looked up afresh (218), run on a receiver and an
// argument Array of the image's choosing.
//
// Both rearrange the stack into the shape of an ordinary primitive call, run
// the primitive with its retry and checks, and on failure put back exactly
// the stack, argumentCount and newMethod they found, so the failure code
// reaches the calling method as for any primitive. What must survive a
// collection inside the called primitive sits in the scratch roots; since
// they are single variables, neither primitive may run inside the other.
// Neither binds or caches anything.
#include "platform/modules/module_loader.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/stack_pages.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/send.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"

using namespace prims;

namespace {

constexpr vlInt MaxArgumentsOfCall = 56;

// The codes these two answer beside the called primitive's own.
constexpr vlInt PrimErrCallNotFound = -1;
constexpr vlInt PrimErrCallBadArguments = -2;
constexpr vlInt PrimErrCallBadOperand = -3;
constexpr vlInt PrimErrCallNoPrimitive = -4;
constexpr vlInt PrimErrCallBadNumArgs = -7;
constexpr vlInt PrimErrCallTooManyArguments = -15;

// 218's state Array: its first four slots are the four operands in stack
// order, copied and restored as a run (the arguments and method slots are
// named here only for that layout).
[[maybe_unused]] constexpr vlInt StateArgumentsIndex = 0;
constexpr vlInt StateReceiverIndex = 1;
[[maybe_unused]] constexpr vlInt StateMethodIndex = 2;
constexpr vlInt StateMessageReceiverIndex = 3;
constexpr vlInt StateCallerMethodIndex = 4;
constexpr vlInt StateSlots = 5;

inline bool isArgumentArray(vlInt oop) { return isNonImmediate(oop) && formatOf(oop) == ArrayFormat; }
inline bool isPlainBytes(vlInt oop) {
  return isNonImmediate(oop) && formatOf(oop) >= FirstByteFormat && formatOf(oop) < FirstCompiledMethodFormat;
}

// A quick primitive answers as a method without arguments does, reading an
// instance variable straight from the receiver: refused when the Array holds
// arguments or the receiver lacks the variable.
bool quickPrimitiveCanAnswer(vlInt number, vlInt receiver, vlInt numArgs) {
  if (numArgs != 0) return false;
  if (!isQuickInstVarPrimitive(number)) return true;
  return isNonImmediate(receiver) && formatOf(receiver) <= EphemeronFormat &&
         quickPrimitiveInstVarIndex(number) < numSlotsOf(receiver);
}

// After a successful call in the frame it was made in, the answer must stand
// in the receiver slot; else the call fails with 5 and the stack pointer goes
// back to where the call started. A machine-code caller is checked too: its
// primitive call takes the answer from the top of the stack and returns past
// the receiver slot, so an unbalanced stack would shift every value of the
// caller's frame by the difference.
void checkStackBalance(char* calledSP, char* calledFP, vlInt numArgs) {
  if (primFailCode == 0 && framePointer == calledFP && stackPointer != calledSP + 4 * numArgs) {
    primFailCode = PrimErrBadNumArgs;
    stackPointer = calledSP;
  }
}

}  // namespace

extern "C" {

void primitiveDoPrimitiveWithArgs(void) {
  const vlInt self = reinterpret_cast<vlInt>(&primitiveDoPrimitiveWithArgs);
  const vlInt callCount = argumentCount;
  if (callCount != 2 && callCount != 3) return failWith(PrimErrCallBadNumArgs);
  vlInt argumentArray = operand(0);
  vlInt numberOop = operand(1);
  if (!isArgumentArray(argumentArray) || !isIntegerObject(numberOop)) return failWith(PrimErrCallBadOperand);
  vlInt numArgs = numSlotsOf(argumentArray);
  if (numArgs > MaxArgumentsOfCall) return failWith(PrimErrCallTooManyArguments);
  vlInt number = integerValueOf(numberOop);
  PrimitiveFunction function = number >= 0 && number <= MaxPrimitiveIndex ? primitiveTableEntry(number) : nullptr;
  // 118 and 218 inside 118 would overwrite the scratch roots the outer call
  // still needs.
  if (function == nullptr || function == &primitiveDoPrimitiveWithArgs ||
      function == &primitiveDoNamedPrimitiveWithArgs) {
    primitiveFunctionPointer = self;
    return failWith(PrimErrCallNoPrimitive);
  }
  vlInt* receiverSlot = sp() + callCount;
  vlInt receiver = callCount == 3 ? followMaybeForwarded(operand(2)) : receiverSlot[0];
  bool quick = reinterpret_cast<uvlInt>(function) <= static_cast<uvlInt>(LastQuickPrimitive);
  if (quick && !quickPrimitiveCanAnswer(number, receiver, numArgs)) {
    primitiveFunctionPointer = self;
    return failWith(PrimErrCallBadOperand);
  }

  primitiveFunctionPointer = reinterpret_cast<vlInt>(function);
  if (callCount == 3) {
    tempOop2 = receiverSlot[0];
    receiverSlot[0] = receiver;
  }
  stackPointer = reinterpret_cast<char*>(receiverSlot);
  argumentCount = numArgs;
  for (vlInt i = 0; i < numArgs; i++) pushOnLiveStack(fetchPointerofObject(i, argumentArray));
  if (quick) {
    externalQuickPrimitiveResponse();
    tempOop2 = 0;
    return;
  }

  tempOop = argumentArray;
  tempOop3 = newMethod;
  newMethod = integerObjectOf(number);
  if (traceFlags & TracePrimitives) addToPrimTraceLog(messageSelector);
  char* calledSP = stackPointer;
  char* calledFP = framePointer;
  primitiveReceiverSlot = reinterpret_cast<char*>(receiverSlot);
  primFailCode = 0;
  function();
  if (primFailCode != 0) retryPrimitiveOnFailure();
  if (allocationFillerOverwritten()) primFailCode = PrimErrWritePastObject;
  checkStackBalance(calledSP, calledFP, numArgs);
  if (nextProfileTick > 0) checkProfileTick(newMethod);
  newMethod = tempOop3;
  tempOop3 = 0;

  if (primFailCode != 0) {
    // The collectors kept the receiver slot, tempOop and tempOop2 current.
    if (callCount == 3) {
      receiverSlot[-1] = receiverSlot[0];
      receiverSlot[0] = tempOop2;
    }
    receiverSlot[1 - callCount] = numberOop;
    receiverSlot[-callCount] = tempOop;
    stackPointer = reinterpret_cast<char*>(receiverSlot - callCount);
    argumentCount = callCount;
    primitiveFunctionPointer = self;
  }
  tempOop = 0;
  tempOop2 = 0;
}

void primitiveDoNamedPrimitiveWithArgs(void) {
  const vlInt self = reinterpret_cast<vlInt>(&primitiveDoNamedPrimitiveWithArgs);
  // The operands are read by position: only the three-argument form has them.
  if (argumentCount != 3) return failWith(PrimErrCallBadNumArgs);
  vlInt argumentArray = operand(0);
  vlInt theMethod = operand(2);
  if (!isArgumentArray(argumentArray) || !isOopCompiledMethod(theMethod)) return failWith(PrimErrCallBadArguments);
  vlInt numArgs = numSlotsOf(argumentArray);
  if (numArgs > MaxArgumentsOfCall) return failWith(PrimErrCallBadArguments);
  vlInt header = methodHeaderOf(theMethod);
  if (literalCountOfMethodHeader(header) <= 2) return failWith(PrimErrCallBadOperand);
  vlInt literal = literalofMethod(0, theMethod);
  if (!isNonImmediate(literal) || classIndexOf(literal) != ArrayClassIndex || formatOf(literal) != ArrayFormat ||
      numSlotsOf(literal) != ExternalCallLiteralSlots || !methodHeaderHasPrimitive(header) ||
      primitiveIndexOfMethodheader(theMethod, header) != ExternalCallPrimitiveIndex)
    return failWith(PrimErrCallBadOperand);
  if (argumentCountOfMethodHeader(header) != numArgs) return failWith(PrimErrCallBadArguments);
  vlInt moduleName = fetchPointerofObject(ExternalCallModuleIndex, literal);
  vlInt functionName = fetchPointerofObject(ExternalCallFunctionIndex, literal);
  if ((moduleName != nilObj && !isPlainBytes(moduleName)) || !isPlainBytes(functionName))
    return failWith(PrimErrCallBadOperand);
  static const char noName[1] = {0};
  vlInt moduleBytes = moduleName == nilObj ? reinterpret_cast<vlInt>(noName) : firstIndexableField(moduleName);
  vlInt moduleLength = moduleName == nilObj ? 0 : numBytesOf(moduleName);
  auto function = reinterpret_cast<void (*)(void)>(ioLoadExternalFunctionOfLengthFromModuleOfLength(
      firstIndexableField(functionName), numBytesOf(functionName), moduleBytes, moduleLength));
  if (function == nullptr) return failWith(PrimErrCallNotFound);

  vlInt state = allocateNewSpaceSlotsformatclassIndex(StateSlots, ArrayFormat, ArrayClassIndex);
  for (vlInt i = 0; i < 4; i++) storePointerUncheckedofObjectwithValue(i, state, operand(i));
  storePointerUncheckedofObjectwithValue(StateCallerMethodIndex, state, newMethod);
  tempOop = state;
  vlInt* receiverSlot = sp() + 3;
  receiverSlot[0] = fetchPointerofObject(StateReceiverIndex, state);
  stackPointer = reinterpret_cast<char*>(receiverSlot);
  argumentCount = numArgs;
  for (vlInt i = 0; i < numArgs; i++) pushOnLiveStack(fetchPointerofObject(i, argumentArray));
  // The retry rule finds the named-primitive literal, and so the depth, here.
  newMethod = theMethod;

  char* calledSP = stackPointer;
  char* calledFP = framePointer;
  primitiveFunctionPointer = reinterpret_cast<vlInt>(function);
  primitiveReceiverSlot = reinterpret_cast<char*>(receiverSlot);
  primFailCode = 0;
  function();
  if (allocationFillerOverwritten()) primFailCode = PrimErrWritePastObject;
  if (primFailCode != 0) retryPrimitiveOnFailure();
  // As for 118: a function that leaves the stack unbalanced fails, so that
  // the stack is rebuilt below instead of holding what the function left.
  checkStackBalance(calledSP, calledFP, numArgs);
  newMethod = fetchPointerofObject(StateCallerMethodIndex, tempOop);

  if (primFailCode != 0) {
    for (vlInt i = 0; i < 4; i++) receiverSlot[-i] = fetchPointerofObject(StateMessageReceiverIndex - i, tempOop);
    stackPointer = reinterpret_cast<char*>(receiverSlot - 3);
    argumentCount = 3;
    primitiveFunctionPointer = self;
    // The image's error table would name code 1; -1 tells it the call failed.
    if (primFailCode == PrimErrGenericFailure) primFailCode = PrimErrCallNotFound;
  }
  tempOop = 0;
}

}  // extern "C"
