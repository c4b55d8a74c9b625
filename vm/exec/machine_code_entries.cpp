// The engine's side of the crossing between interpreter and machine code:
// entering a method's machine code through the generated enilopmarts, the
// routines machine code calls through trampolines (return into an
// interpreted frame, stack overflow, event checks, context fields, a failed
// primitive, profiling) and the continuations into a machine-code frame.
//
// Every entry into machine code replaces the native stack below the
// executive's frame: the routines here never return once they have entered,
// and a routine called from machine code ends by entering machine code again
// or by a long jump to reenterInterpreter.
#include "vm/exec/machine_code_entries.h"

#include "jit/code_zone.h"
#include "jit/engine_services.h"
#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/exec/event_check.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/frames.h"
#include "vm/exec/method_header.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/profiling.h"

namespace {

inline void push(vlInt value) {
  stackPointer -= 4;
  *reinterpret_cast<vlInt*>(stackPointer) = value;
}
inline vlInt pop() {
  vlInt value = *reinterpret_cast<vlInt*>(stackPointer);
  stackPointer += 4;
  return value;
}
inline vlInt stackValue(vlInt n) { return reinterpret_cast<vlInt*>(stackPointer)[n]; }

inline JexMethod* jexMethodOfMethod(vlInt theMethod) {
  return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(fetchPointerofObject(0, theMethod)));
}
inline vlInt entryAddress(const JexMethod* jm, vlInt offset) {
  return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(jm) + static_cast<uvlIntptr_t>(offset));
}

// Where a machine-code frame resumes after a stack-limit trip in its prologue.
inline uvlInt mframeStackCheckAddress(const char* fp) {
  uvlInt record = mframeMethodAddress(fp);
  return record + jexRecordStackCheckOffset(record);
}

}  // namespace

extern "C" {

[[noreturn]] void enterMachineCodeThrough(void (*enilopmart)(void)) {
  if (enilopmart == nullptr) vlError("machine code entered before the code zone was set up");
  enilopmart();
  vlError("not reached");
}

[[noreturn]] void callRegisterArgJexMethodatreceiver(JexMethod* jm, vlInt offset, vlInt receiver) {
  // (receiver, arguments..., return pc) becomes (return pc, entry, receiver,
  // arguments...): the receiver's slot takes the return pc.
  vlInt numArgs = jm->numArgs;
  vlInt* sp = reinterpret_cast<vlInt*>(stackPointer);
  vlInt returnPC = sp[0];
  vlInt arg0 = numArgs >= 1 ? sp[numArgs] : 0;
  vlInt arg1 = numArgs >= 2 ? sp[numArgs - 1] : 0;
  vlInt* receiverSlot = sp + numArgs + 1;
  receiverSlot[0] = returnPC;
  receiverSlot[-1] = entryAddress(jm, offset);
  receiverSlot[-2] = receiver;
  stackPointer = reinterpret_cast<char*>(receiverSlot - 2);
  switch (numArgs) {
    case 0: enterMachineCodeThrough(jeCallJexCodePopReceiverReg);
    case 1:
      push(arg0);
      enterMachineCodeThrough(jeCallJexCodePopReceiverArg0Regs);
    case 2:
      push(arg0);
      push(arg1);
      enterMachineCodeThrough(jeCallJexCodePopReceiverArg1Arg0Regs);
    default: vlError("should not be reached");
  }
}

[[noreturn]] static void executeJexMethodAt(JexMethod* jm, vlInt offset, vlInt receiver) {
  if (jm->numArgs <= numRegArgs()) callRegisterArgJexMethodatreceiver(jm, offset, receiver);
  push(entryAddress(jm, offset));
  push(receiver);
  enterMachineCodeThrough(jeCallJexCodePopReceiverReg);
}

void executeJexMethodfromLinkedSendWithReceiver(JexMethod* jm, vlInt receiver) {
  executeJexMethodAt(jm, jmEntryOffset, receiver);
}

void executeJexMethodfromUnlinkedSendWithReceiver(JexMethod* jm, vlInt receiver) {
  executeJexMethodAt(jm, jmNoCheckEntryOffset, receiver);
}

void executeJexPICfromLinkedSendWithReceiverandCacheTag(JexMethod* pic, vlInt receiver, vlInt cacheTag) {
  push(entryAddress(pic, jmEntryOffset));
  if (pic->numArgs > numRegArgs()) {
    push(receiver);
    push(cacheTag);
    enterMachineCodeThrough(jeCallJexCodePopReceiverAndClassRegs);
  }
  push(cacheTag);
  switch (pic->numArgs) {
    case 0: enterMachineCodeThrough(jeCall0ArgsPIC);
    case 1: enterMachineCodeThrough(jeCall1ArgsPIC);
    case 2: enterMachineCodeThrough(jeCall2ArgsPIC);
    default: vlError("not reached");
  }
}

void activateJexedNewMethod(vlInt inInterpreter) {
  JexMethod* jm = jexMethodOfMethod(newMethod);
  vlInt numArgs = jm->numArgs;
  vlInt receiver = stackValue(numArgs);
  push(static_cast<vlInt>(instructionPointer));
  vlInt stackCheckOffset = static_cast<vlInt>(jexStackCheckOffset(jm));
  if (stackCheckOffset == 0) executeJexMethodAt(jm, jmNoCheckEntryOffset, receiver);

  vlInt header = jm->methodHeader;
  push(reinterpret_cast<vlInt>(framePointer));
  framePointer = stackPointer;
  push(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(jm)));
  push(nilObj);
  push(receiver);
  for (vlInt i = numArgs; i < temporaryCountOfMethodHeader(header); i++) push(nilObj);
  if (methodHeaderHasPrimitive(header) && primFailCode) {
    if (byteAt(static_cast<vlInt>(initialInstructionPointerFor(newMethod, header)) + 1) ==
        longStoreBytecodeForHeader(header))
      *reinterpret_cast<vlInt*>(stackPointer) = primitiveErrorObjectFor(primFailCode);
    primFailCode = 0;
  }
  vlInt resumeAt = entryAddress(jm, stackCheckOffset);
  if (stackPointer < stackLimit) {
    instructionPointer = static_cast<uvlInt>(resumeAt);
    returnToExecutivepostContextSwitch(
        inInterpreter, handleStackOverflowOrEventAllowContextSwitch(canContextSwitchIfActivatingheader(newMethod, header)));
    vlError("should not be reached");
  }
  push(resumeAt);
  push(receiver);
  enterMachineCodeThrough(jeEnterJexCodePopReceiverReg);
}

void resumeMachineCodeFrameWith(vlInt value) {
  push(static_cast<vlInt>(instructionPointer));
  push(value);
  enterMachineCodeThrough(jeEnterJexCodePopReceiverReg);
}

void resumeMachineCodeFrameAfterSwitch(vlInt switched) {
  // A process switch resumes a send the frame made: its result is on the
  // stack; otherwise the frame continues with its receiver in the register.
  vlInt value = frameWord(framePointer, MFrameReceiverOffset);
  if (switched && instructionPointer != mframeStackCheckAddress(framePointer) && isSendReturnPC(instructionPointer))
    value = pop();
  resumeMachineCodeFrameWith(value);
}

// ---- Entered from machine code through trampolines ---------------------------------

void jeReturnToInterpreter(vlInt value) {
  // An event check requested meanwhile keeps its all-ones limit.
  if (stackLimit != reinterpret_cast<char*>(~static_cast<uvlIntptr_t>(0))) stackLimit = stackPage->stackLimit;
  markStackPageMostRecentlyUsed(stackPage);
  method = iframeMethod(framePointer);
  bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOf(method));
  instructionPointer = iframeSavedIP(framePointer);
  push(value);
  vlLongjmp(reenterInterpreter, 1);
}

void jeStackOverflow(vlInt contextSwitchAllowed) {
  stackPointer += 4;  // the abort call's return address
  instructionPointer = mframeStackCheckAddress(framePointer);
  messageSelector = newMethod = method = nilObj;
  returnToExecutivepostContextSwitch(0, handleStackOverflowOrEventAllowContextSwitch(contextSwitchAllowed != 0));
  vlError("should not be reached");
}

void jeCheckForInterrupts(void) {
  returnToExecutivepostContextSwitch(0, checkForEventsMayContextSwitch(1));
  vlError("should not be reached");
}

void jeCannotResume(vlInt value) {
  // Only an interpreted frame can be sent cannotReturn: without machine-code
  // sends; the interpreter's entry sends it with the value on the stack.
  if (isMachineCodeFrame(framePointer))
    vlError("a machine-code frame that cannot resume was resumed; cannotReturn: needs machine-code sends");
  push(value);
  instructionPointer = jeCannotResumeTrampoline;
  vlLongjmp(reenterInterpreter, 1);
}

vlInt jeContextinstVar(vlInt context, vlInt index) {
  if (!isMethodContextObject(context)) return fetchPointerofObject(index, context);
  instructionPointer = static_cast<uvlInt>(pop());
  vlInt value = externalInstVarofContext(index, context);
  push(static_cast<vlInt>(instructionPointer));
  return value;
}

vlInt jeContextinstVarvalue(vlInt context, vlInt index, vlInt value) {
  if (isMethodContextObject(context) && isMarriedOrWidowedContext(context)) {
    instructionPointer = static_cast<uvlInt>(pop());
    externalInstVarofContextput(index, context, value);
    push(static_cast<vlInt>(instructionPointer));
  } else {
    storePointerofObjectwithValue(index, context, value);
  }
  return value;
}

void jeActivateFailingPrimitiveMethod(vlInt theMethod) {
  if (retryPrimitiveOnFailure() && primFailCode == 0) {
    vlInt result = pop();
    push(static_cast<vlInt>(instructionPointer));
    push(result);
    enterMachineCodeThrough(jeEnterJexCodePopReceiverReg);
  }
  if (!methodHasMachineCode(theMethod)) {
    activateNewMethod();
    return;
  }
  activateJexedNewMethod(0);
}

void jeCheckProfileTick(void) {
  if (newMethod == 0) newMethod = nilObj;
  checkProfileTick(newMethod);
}

// Tracing hooks of generated code; this build records nothing through them.
void jeTraceLinkedSend(vlInt) {}
void jeTraceBlockActivation(void) {}
void jeTraceStoreOfinto(vlInt, vlInt) {}

// Sends from machine code look up, link and enter their targets through the
// inline caches; until those exist no method's machine code can reach them.
[[noreturn]] static void noMachineCodeSends(const char* where) {
  vlFatalErrorPrintfNoExit("%s: sends from machine code are not linked in this build\n", where);
  vlError("machine-code send without send linking");
}
void jeSendsupertonumArgs(vlInt, vlInt, vlInt, vlInt) { noMachineCodeSends("jeSendsupertonumArgs"); }
void jeSendabovetonumArgs(vlInt, vlInt, vlInt, vlInt) { noMachineCodeSends("jeSendabovetonumArgs"); }
void jeInterpretMethodFromPICreceiver(vlInt, vlInt) { noMachineCodeSends("jeInterpretMethodFromPICreceiver"); }
void jeMNUFromPICMNUMethodreceiver(vlInt, vlInt) { noMachineCodeSends("jeMNUFromPICMNUMethodreceiver"); }
void jeSendMustBeBoolean(vlInt) { noMachineCodeSends("jeSendMustBeBoolean"); }

}  // extern "C"
