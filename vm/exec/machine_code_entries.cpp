// The engine's side of the crossing between interpreter and machine code:
// entering a method's machine code through the generated enilopmarts, the
// routines machine code calls through trampolines (return into an
// interpreted frame, stack overflow, event checks, context fields, a failed
// primitive, profiling, tracing) and the continuations into a machine-code
// frame.
//
// Every entry into machine code replaces the native stack below the
// executive's frame: the routines here never return once they have entered,
// and a routine called from machine code ends by entering machine code again
// or by a long jump to reenterInterpreter.
#include "vm/exec/machine_code_entries.h"

#include "jit/code_zone.h"
#include "jit/engine_services.h"
#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/exec/event_check.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/frames.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"
#include "vm/debug/trace_log.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/profiling.h"

namespace {

inline JexMethod* jexMethodOfMethod(vlInt theMethod) {
  return entryOfSlotZero(fetchPointerofObject(0, theMethod));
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
      pushOnLiveStack(arg0);
      enterMachineCodeThrough(jeCallJexCodePopReceiverArg0Regs);
    case 2:
      pushOnLiveStack(arg0);
      pushOnLiveStack(arg1);
      enterMachineCodeThrough(jeCallJexCodePopReceiverArg1Arg0Regs);
    default: vlError("should not be reached");
  }
}

[[noreturn]] static void executeJexMethodAt(JexMethod* jm, vlInt offset, vlInt receiver) {
  if (jm->numArgs <= numRegArgs()) callRegisterArgJexMethodatreceiver(jm, offset, receiver);
  pushOnLiveStack(entryAddress(jm, offset));
  pushOnLiveStack(receiver);
  enterMachineCodeThrough(jeCallJexCodePopReceiverReg);
}

void executeJexMethodfromLinkedSendWithReceiver(JexMethod* jm, vlInt receiver) {
  executeJexMethodAt(jm, jmEntryOffset, receiver);
}

void executeJexMethodfromUnlinkedSendWithReceiver(JexMethod* jm, vlInt receiver) {
  executeJexMethodAt(jm, jmNoCheckEntryOffset, receiver);
}

void executeJexPICfromLinkedSendWithReceiverandCacheTag(JexMethod* pic, vlInt receiver, vlInt cacheTag) {
  pushOnLiveStack(entryAddress(pic, jmEntryOffset));
  if (pic->numArgs > numRegArgs()) {
    pushOnLiveStack(receiver);
    pushOnLiveStack(cacheTag);
    enterMachineCodeThrough(jeCallJexCodePopReceiverAndClassRegs);
  }
  pushOnLiveStack(cacheTag);
  switch (pic->numArgs) {
    case 0: enterMachineCodeThrough(jeCall0ArgsPIC);
    case 1: enterMachineCodeThrough(jeCall1ArgsPIC);
    case 2: enterMachineCodeThrough(jeCall2ArgsPIC);
    default: vlError("not reached");
  }
}

void pushMachineCodeFrameFor(JexMethod* jm, vlInt receiver) {
  // Built as the compiled frame build does: each push lands on the next word
  // of the machine-code layout below the new frame pointer.
  static_assert(FrameReturnAddressOffset == 4 && FrameSavedFPOffset == 0 && FrameMethodOffset == -4 &&
                    FrameContextOffset == -8 && MFrameReceiverOffset == -12 && MFrameFirstTempOffset == -16,
                "the pushes below follow the machine-code frame's words");
  pushOnLiveStack(reinterpret_cast<vlInt>(framePointer));
  framePointer = stackPointer;
  pushOnLiveStack(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(jm)));
  pushOnLiveStack(nilObj);
  pushOnLiveStack(receiver);
  for (vlInt i = jm->numArgs; i < temporaryCountOfMethodHeader(jm->methodHeader); i++) pushOnLiveStack(nilObj);
}

void activateJexedNewMethod(vlInt inInterpreter) {
  JexMethod* jm = jexMethodOfMethod(newMethod);
  vlInt numArgs = jm->numArgs;
  vlInt receiver = liveStackValue(numArgs);
  pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  vlInt stackCheckOffset = static_cast<vlInt>(jexStackCheckOffset(jm));
  if (stackCheckOffset == 0) executeJexMethodAt(jm, jmNoCheckEntryOffset, receiver);

  vlInt header = jm->methodHeader;
  pushMachineCodeFrameFor(jm, receiver);
  if (methodHeaderHasPrimitive(header) && primFailCode) {
    if (byteAt(static_cast<vlInt>(initialInstructionPointerFor(newMethod, header)) + 1) ==
        longStoreBytecodeForHeader(header))
      *reinterpret_cast<vlInt*>(stackPointer) = primitiveErrorObjectFor(primFailCode);
    primFailCode = 0;
  }
  vlInt resumeAt = entryAddress(jm, stackCheckOffset);
  if (stackPointer < stackLimit) {
    instructionPointer = static_cast<uvlInt>(resumeAt);
    // Answers only when the check switched to a process whose frame is
    // interpreted and the caller is the interpreter, which then runs it.
    returnToExecutivepostContextSwitch(
        inInterpreter, handleStackOverflowOrEventAllowContextSwitch(canContextSwitchIfActivatingheader(newMethod, header)));
    return;
  }
  pushOnLiveStack(resumeAt);
  pushOnLiveStack(receiver);
  enterMachineCodeThrough(jeEnterJexCodePopReceiverReg);
}

void executeJexBlockatclosure(uvlIntptr_t entry, vlInt closure, bool throughDispatch) {
  if (!isMachineCodeAddress(instructionPointer)) {
    iframeSavedIPput(framePointer, instructionPointer);
    instructionPointer = jeReturnToInterpreterTrampoline;
  }
  pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  // A method's block dispatch is called and answers the block's body, where
  // jeContinueAtBlockBody goes on (the engine has checked the closure fits).
  if (throughDispatch) pushOnLiveStack(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(&jeContinueAtBlockBody)));
  pushOnLiveStack(static_cast<vlInt>(entry));
  pushOnLiveStack(closure);
  enterMachineCodeThrough(jeCallJexCodePopReceiverReg);
}

void resumeMachineCodeFrameWith(vlInt value) {
  pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  pushOnLiveStack(value);
  enterMachineCodeThrough(jeEnterJexCodePopReceiverReg);
}

void resumeMachineCodeFrameAfterSwitch(vlInt switched) {
  // A process switch resumes a send the frame made: its result is on the
  // stack; otherwise the frame continues with its receiver in the register.
  vlInt value = frameWord(framePointer, MFrameReceiverOffset);
  if (switched && instructionPointer != mframeStackCheckAddress(framePointer) && isSendReturnPC(instructionPointer))
    value = popOffLiveStack();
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
  pushOnLiveStack(value);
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
  // A machine-code frame is sent cannotReturn: by the engine, and comes back
  // here when it answers; an interpreted one by the interpreter's entry, with
  // the value on the stack.
  if (isMachineCodeFrame(framePointer)) {
    vlInt context = frameHasContext(framePointer) ? frameContext(framePointer) : marryFrameSP(framePointer, stackPointer);
    pushOnLiveStack(context);
    pushOnLiveStack(value);
    messageSelector = splObj(SelectorCannotReturn);
    argumentCount = 1;
    instructionPointer = jeCannotResumeTrampoline;
    sendForMachineCodeFrame();
  }
  pushOnLiveStack(value);
  instructionPointer = jeCannotResumeTrampoline;
  vlLongjmp(reenterInterpreter, 1);
}

vlInt jeContextinstVar(vlInt context, vlInt index) {
  if (!isMethodContextObject(context)) return fetchPointerofObject(index, context);
  instructionPointer = static_cast<uvlInt>(popOffLiveStack());
  vlInt value = externalInstVarofContext(index, context);
  pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  return value;
}

vlInt jeContextinstVarvalue(vlInt context, vlInt index, vlInt value) {
  if (isMethodContextObject(context) && isMarriedOrWidowedContext(context)) {
    instructionPointer = static_cast<uvlInt>(popOffLiveStack());
    externalInstVarofContextput(index, context, value);
    pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  } else {
    storePointerofObjectwithValue(index, context, value);
  }
  // Machine code keeps the object in its receiver register after the store.
  return context;
}

void jeActivateFailingPrimitiveMethod(vlInt theMethod) {
  if (retryPrimitiveOnFailure() && primFailCode == 0) {
    vlInt result = popOffLiveStack();
    pushOnLiveStack(static_cast<vlInt>(instructionPointer));
    pushOnLiveStack(result);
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

// ---- Tracing, called from machine code compiled with tracing on --------------------
// The trampoline has recorded the Smalltalk stack pointer: its top is the
// return address of the call in the machine code being entered.

// A method compiled with TraceLogSends and TraceMachineCodeSends calls this
// first thing after its inline-cache check, so every entry into it records
// the receiver's class and the method's selector, whatever the flags are now.
void jeTraceLinkedSend(vlInt receiver) {
  uvlIntptr_t returnAddress = *reinterpret_cast<uvlInt*>(stackPointer);
  const JexMethod* jm = reinterpret_cast<const JexMethod*>(returnAddress - static_cast<uvlIntptr_t>(traceLinkedSendOffset()));
  vlInt cls = classAtIndex(classTagOf(receiver));
  addToTraceLog(cls, jm->selector, TraceSourceMachineCode);
  if (traceFlags & TracePrintSends) printTracedSend(cls, jm->selector);
}

// A block compiled with TraceLogMachineBlocks calls this once its frame (or
// frameless set-up) is built. Its code lies in its home method's entry,
// which the return address finds also for a frameless block, whose frame
// pointer is still its caller's.
void jeTraceBlockActivation(void) {
  if (!(traceFlags & TraceLogMachineBlocks)) return;
  const JexMethod* home = methodFor(*reinterpret_cast<uvlInt*>(stackPointer));
  if (home == nullptr) return;
  addToTraceLog(TraceBlockActivation, home->methodObject, TraceSourceMachineCode);
  if (traceFlags & TracePrintSends) printTracedBlockActivation(home->methodObject);
}

void jeTraceStoreOfinto(vlInt, vlInt) {}

}  // extern "C"
