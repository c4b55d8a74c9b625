// Executing the method a send found: primitive calls and their checks,
// activation as an interpreter frame, quick primitives, and the continuations
// that resume the active frame.
#include "vm/exec/send.h"

#include "jit/compile_admission.h"
#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/lookup.h"
#include "vm/exec/machine_code_entries.h"
#include "vm/exec/method_header.h"
#include "vm/prims/primitive_table.h"
#include "vm/exec/stack_pages.h"
#include "vm/debug/trace_log.h"
#include "vm/vlassert.h"

namespace {

void loadMethodFromFrame() {
  method = iframeMethod(framePointer);
  bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOf(method));
}

}  // namespace

[[noreturn]] void machineCodeUnavailable(const char* where) {
  vlFatalErrorPrintfNoExit("%s: machine code is not available in this build\n", where);
  vlError("machine code reached without a compiler");
}

vlInt quickPrimitiveAnswerFor(vlInt primitiveNumber, vlInt receiver) {
  switch (primitiveNumber) {
    case QuickReturnSelfPrimitive: return receiver;
    case FirstQuickConstantPrimitive: return trueObj;
    case FirstQuickConstantPrimitive + 1: return falseObj;
    case FirstQuickConstantPrimitive + 2: return nilObj;
    case 260: case 261: case 262: case 263: return integerObjectOf(quickPrimitiveIntegerValue(primitiveNumber));
    default: {
      // Any class may hold a method with this primitive: a receiver without
      // the field answers nil rather than a word read past its slots.
      vlInt index = quickPrimitiveInstVarIndex(primitiveNumber);
      if (isImmediate(receiver) || formatOf(receiver) > EphemeronFormat || index >= numSlotsOf(receiver)) return nilObj;
      // A context's fields are read through its frame while it has one.
      if (isMethodContextObject(receiver)) return externalInstVarofContext(index, receiver);
      return fetchPointerofObject(index, receiver);
    }
  }
}

vlInt primitiveErrorObjectFor(vlInt code) {
  vlInt table = splObj(PrimErrTableIndex);
  if (code >= 1 && isNonImmediate(table) && code <= numSlotsOf(table)) return fetchPointerofObject(code - 1, table);
  return integerObjectOf(code);
}

bool checkPrimitiveOutcome(char* savedSP, char* savedFP, vlInt savedArgumentCount) {
  // A primitive that fails in its caller's frame leaves the stack as it found
  // it (a failure the checks below decide on comes after a success).
  vlAssert(primFailCode == 0 || framePointer != savedFP || stackPointer == savedSP);
  if (primFailCode) retryPrimitiveOnFailure();
  if (allocationFillerOverwritten()) primFailCode = PrimErrWritePastObject;
  // A machine-code caller is checked too: it takes the answer from the top
  // of the stack and goes on past the receiver slot.
  if (!primFailCode && framePointer == savedFP && stackPointer != savedSP + 4 * savedArgumentCount) {
    primFailCode = PrimErrBadNumArgs;
    stackPointer = savedSP;
  }
  if (nextProfileTick > 0) checkProfileTick(newMethod);
  return primFailCode == 0;
}

bool callPrimitiveFunction() {
  char* savedSP = stackPointer;
  char* savedFP = framePointer;
  vlInt savedArgumentCount = argumentCount;
  if (traceFlags & TracePrimitives) addToPrimTraceLog(messageSelector);
  primitiveReceiverSlot = savedSP + 4 * savedArgumentCount;
  primFailCode = 0;
  reinterpret_cast<PrimitiveFunction>(primitiveFunctionPointer)();
  return checkPrimitiveOutcome(savedSP, savedFP, savedArgumentCount);
}

extern "C" vlInt externalQuickPrimitiveResponse(void) {
  // A quick method answers without arguments; any the send pushed go too.
  vlInt receiver = liveStackValue(argumentCount);
  stackPointer += 4 * argumentCount;
  *reinterpret_cast<vlInt*>(stackPointer) = quickPrimitiveAnswerFor(primitiveFunctionPointer, receiver);
  return 1;
}

namespace {

// Runs newMethod's primitive, quick or not. On success the answer continues
// through returntoExecutive, which comes back only to an interpreter caller,
// and this answers true; false when there is no primitive or it failed and
// the method itself is to run.
bool primitiveOfNewMethodAnswered(bool inInterpreter) {
  uvlInt fn = static_cast<uvlInt>(primitiveFunctionPointer);
  if (fn == 0) return false;
  if (fn <= static_cast<uvlInt>(LastQuickPrimitive)) {
    externalQuickPrimitiveResponse();
    primFailCode = 0;
  } else if (!callPrimitiveFunction()) {
    return false;
  }
  returntoExecutive(popOffLiveStack(), inInterpreter);
  return true;
}

// Activates newMethod: its machine code when it has some, else an
// interpreter frame; an interpreted caller in an interpreted stretch gets an
// interpreter frame either way.
void activateNewMethodForCaller(bool inInterpreter) {
  if (!methodHasMachineCode(newMethod) || (inInterpreter && jexInterpretedStretchLeft != 0)) {
    activateNewMethod();
    return;
  }
  if (inInterpreter) {
    iframeSavedIPput(framePointer, instructionPointer);
    instructionPointer = jeReturnToInterpreterTrampoline;
  }
  activateJexedNewMethod(inInterpreter);
}

}  // namespace

extern "C" void executeNewMethod(void) {
  bool inInterpreter = !isMachineCodeAddress(instructionPointer);
  if (primitiveOfNewMethodAnswered(inInterpreter)) return;
  if (!methodHasMachineCode(newMethod)) {
    if (literalCountOf(newMethod) > maxLiteralCountForCompile) {
      maybeFlagMethodAsInterpreted(newMethod);
    } else if (jexCompilerPresent) {
      jexselector(newMethod, nilObj);
    }
  }
  activateNewMethodForCaller(inInterpreter);
}

extern "C" void executeNewMethodWithoutCompiling(void) {
  bool inInterpreter = !isMachineCodeAddress(instructionPointer);
  if (primitiveOfNewMethodAnswered(inInterpreter)) return;
  activateNewMethodForCaller(inInterpreter);
}

extern "C" void activateNewMethod(void) {
  vlInt header = methodHeaderOf(newMethod);
  vlInt numArgs = argumentCountOfMethodHeader(header);
  vlInt numTemps = temporaryCountOfMethodHeader(header);
  bool callerInterpreted = !isMachineCodeAddress(instructionPointer);
  vlInt receiver = liveStackValue(numArgs);
  if (instructionPointer == jeReturnToInterpreterTrampoline) instructionPointer = iframeSavedIP(framePointer);
  pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  pushOnLiveStack(reinterpret_cast<vlInt>(framePointer));
  framePointer = stackPointer;
  pushOnLiveStack(newMethod);
  method = newMethod;
  bytecodeSetSelector = bytecodeSetOffsetForHeader(header);
  pushOnLiveStack(nilObj);
  pushOnLiveStack(iframeFlagsFor(numArgs, false, false));
  pushOnLiveStack(0);
  pushOnLiveStack(receiver);
  for (vlInt i = numArgs; i < numTemps; i++) pushOnLiveStack(nilObj);
  instructionPointer = initialInstructionPointerFor(newMethod, header);
  if (methodHeaderHasPrimitive(header) && primFailCode) {
    if (byteAt(static_cast<vlInt>(instructionPointer) + 1) == longStoreBytecodeForHeader(header)) {
      *reinterpret_cast<vlInt*>(stackPointer) = primitiveErrorObjectFor(primFailCode);
    }
    primFailCode = 0;
  }
  vlInt switched = 1;
  if (stackPointer < stackLimit) {
    switched = handleStackOverflowOrEventAllowContextSwitch(canContextSwitchIfActivatingheader(newMethod, header));
  }
  returnToExecutivepostContextSwitch(callerInterpreted, switched);
}

extern "C" vlInt returnToExecutivepostContextSwitch(vlInt inInterpreter, vlInt switched) {
  if (isMachineCodeFrame(framePointer)) resumeMachineCodeFrameAfterSwitch(switched);
  loadMethodFromFrame();
  if (instructionPointer == jeReturnToInterpreterTrampoline) {
    instructionPointer = iframeSavedIP(framePointer);
    vlLongjmp(reenterInterpreter, 1);
  }
  // The interpreter's entry sends cannotReturn: for a frame that must not resume.
  if (instructionPointer == jeCannotResumeTrampoline) vlLongjmp(reenterInterpreter, 1);
  if (inInterpreter) return 0;
  vlLongjmp(reenterInterpreter, 1);
}

extern "C" vlInt returntoExecutive(vlInt value, vlInt inInterpreter) {
  if (isMachineCodeFrame(framePointer)) resumeMachineCodeFrameWith(value);
  pushOnLiveStack(value);
  loadMethodFromFrame();
  if (instructionPointer == jeReturnToInterpreterTrampoline) instructionPointer = iframeSavedIP(framePointer);
  if (instructionPointer == jeCannotResumeTrampoline) vlLongjmp(reenterInterpreter, 1);
  if (inInterpreter) return 0;
  vlLongjmp(reenterInterpreter, 1);
}
