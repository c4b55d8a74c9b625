// Callbacks into the image: the nested-primitive entry and leave, the
// callback-context send to the Quorl class and the return through a callback
// context. Callers: the interpreter proxy and the export table (plug-ins).
#include "vm/exec/callbacks.h"

#include <cstring>

#include "jit/jexit.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/contexts.h"
#include "vm/exec/event_check.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/lookup.h"
#include "vm/exec/machine_code_entries.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/returns.h"
#include "vm/exec/stack_pages.h"
#include "vm/exec/vm_setjmp.h"
#include "platform/host/messages.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/store_check.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/process/scheduler.h"

extern "C" {

vlInt jmpDepth = 0;
vlInt suspendedCallbacks[CallbackLevelSlots];
vlInt suspendedMethods[CallbackLevelSlots];

}  // extern "C"

namespace {

static_assert(sizeof(vlJmpBuf) == sizeof(static_cast<VMCallbackContext*>(nullptr)->savedReentryBuffer) &&
                  sizeof(vlJmpBuf) == sizeof(static_cast<VMCallbackContext*>(nullptr)->returnJumpBuffer),
              "the callback record's jump buffers have the VM's own layout");

// The trace log's names for the process switches of the nested entry
// ("callbackEnter", "callbackLeave").
constexpr vlInt TraceSourceCallbackEnter = 3;
constexpr vlInt TraceSourceCallbackLeave = 4;

vlJmpBuf jmpBuf[MaxCallbackDepth + 1];  // by level; index 0 unused

// The registers of the primitive that made a callback-context send. The
// callback runs primitives of its own, so without this the outer primitive
// would go on with their argument count and function (its pops and its
// stack-access checks would be wrong). Saved by the send, restored by the
// return through the same record; innermost last. The two object slots are
// GC roots while their entry is in use. The receiver slot is not kept: the
// callback may have moved the outer frame to another page, so it is made
// again from the restored stack, as a primitive call makes it.
struct PrimitiveRegisters {
  VMCallbackContext* record;
  vlInt argumentCount;
  vlInt primitiveFunctionPointer;
  vlInt newMethod;
  vlInt messageSelector;
};
constexpr vlInt MaxCallbackContextDepth = 64;
PrimitiveRegisters savedPrimitiveRegisters[MaxCallbackContextDepth];
vlInt savedPrimitiveRegistersCount = 0;

bool pushPrimitiveRegisters(VMCallbackContext* record) {
  if (savedPrimitiveRegistersCount >= MaxCallbackContextDepth) return false;
  PrimitiveRegisters& entry = savedPrimitiveRegisters[savedPrimitiveRegistersCount];
  entry = {record, argumentCount, primitiveFunctionPointer, newMethod, messageSelector};
  if (!addGCRoot(&entry.newMethod)) return false;
  if (!addGCRoot(&entry.messageSelector)) {
    removeGCRoot(&entry.newMethod);
    return false;
  }
  savedPrimitiveRegistersCount++;
  return true;
}

// Restores the registers saved for record and forgets it and every entry of
// a callback nested in it (their thunk frames are cut off by the jump).
void popPrimitiveRegistersFor(VMCallbackContext* record) {
  vlInt found = -1;
  for (vlInt i = savedPrimitiveRegistersCount - 1; i >= 0 && found < 0; i--) {
    if (savedPrimitiveRegisters[i].record == record) found = i;
  }
  if (found < 0) return;
  const PrimitiveRegisters& entry = savedPrimitiveRegisters[found];
  argumentCount = entry.argumentCount;
  primitiveFunctionPointer = entry.primitiveFunctionPointer;
  primitiveReceiverSlot = stackPointer + 4 * argumentCount;
  newMethod = entry.newMethod;
  messageSelector = entry.messageSelector;
  for (vlInt i = savedPrimitiveRegistersCount - 1; i >= found; i--) {
    removeGCRoot(&savedPrimitiveRegisters[i].messageSelector);
    removeGCRoot(&savedPrimitiveRegisters[i].newMethod);
  }
  savedPrimitiveRegistersCount = found;
}

void copyJmpBuf(vlInt* to, const vlInt* from) { std::memcpy(to, from, sizeof(vlJmpBuf)); }

vlInt quorlClass() { return splObj(ClassQuorl); }

// Finds the callback method: the callback selector in the Quorl class's
// metaclass. On a refusal the send's registers are as they were (only the
// method cache may have gained the entry).
bool lookUpCallbackMethod() {
  vlInt receiver = quorlClass();
  if (!isNonImmediate(receiver)) return false;
  vlInt savedSelector = messageSelector, savedMethod = newMethod, savedFunction = primitiveFunctionPointer,
        savedLookupClass = lkupClass;
  messageSelector = splObj(SelectorCallbackEntry);
  vlInt tag = classTagOf(receiver);
  bool found = lookupInMethodCacheSelclassTag(messageSelector, tag) ||
               lookupOrdinaryNoMNUEtcInClass(classAtIndex(tag)) == LookupFound;
  // A method with a primitive would answer without a frame to return through.
  if (found && primitiveFunctionPointer == 0 && isOopCompiledMethod(newMethod)) return true;
  messageSelector = savedSelector;
  newMethod = savedMethod;
  primitiveFunctionPointer = savedFunction;
  lkupClass = savedLookupClass;
  return false;
}

// Builds the callback method's frame on top of the current stack, where the
// receiver and arguments already are, and records it in the page. A method
// that has (or now gets) machine code with a frame gets a machine-code frame
// resuming at its stack check; any other an interpreter frame.
void activateCallbackMethod() {
  vlInt header = methodHeaderOf(newMethod);
  vlInt numArgs = argumentCountOfMethodHeader(header);
  vlInt receiver = liveStackValue(numArgs);
  if (!methodHasMachineCode(newMethod)) {
    if (literalCountOfMethodHeader(header) > maxLiteralCountForCompile) {
      maybeFlagMethodAsInterpreted(newMethod);
    } else if (jexCompilerPresent) {
      jexselector(newMethod, messageSelector);
    }
  } else {
    JexMethod* jm = entryOfSlotZero(fetchPointerofObject(0, newMethod));
    if (jm->selector == nilObj) setSelectorOfto(jm, messageSelector);
  }
  JexMethod* jm = methodHasMachineCode(newMethod) ? entryOfSlotZero(fetchPointerofObject(0, newMethod)) : nullptr;
  vlInt stackCheckOffset = jm != nullptr ? static_cast<vlInt>(jexStackCheckOffset(jm)) : 0;
  if (!isMachineCodeAddress(instructionPointer)) {
    iframeSavedIPput(framePointer, instructionPointer);
    instructionPointer = jeReturnToInterpreterTrampoline;
  }
  if (jm != nullptr && stackCheckOffset != 0) {
    // The words the compiled frame build pushes (see activateJexedNewMethod).
    pushOnLiveStack(static_cast<vlInt>(instructionPointer));
    pushMachineCodeFrameFor(jm, receiver);
    instructionPointer = reinterpret_cast<uvlIntptr_t>(jm) + static_cast<uvlIntptr_t>(stackCheckOffset);
  } else {
    // An interpreter frame, also for machine code without a frame of its own.
    if (instructionPointer == jeReturnToInterpreterTrampoline) instructionPointer = iframeSavedIP(framePointer);
    pushOnLiveStack(static_cast<vlInt>(instructionPointer));
    pushOnLiveStack(reinterpret_cast<vlInt>(framePointer));
    framePointer = stackPointer;
    pushOnLiveStack(newMethod);
    pushOnLiveStack(nilObj);
    pushOnLiveStack(iframeFlagsFor(numArgs, false, false));
    pushOnLiveStack(0);
    pushOnLiveStack(receiver);
    for (vlInt i = numArgs; i < temporaryCountOfMethodHeader(header); i++) pushOnLiveStack(nilObj);
    instructionPointer = initialInstructionPointerFor(newMethod, header);
    method = newMethod;
    bytecodeSetSelector = bytecodeSetOffsetForHeader(header);
    maybeFlagMethodAsInterpreted(newMethod);
  }
  writeBackHeadFramePointers();
  if (stackPointer < stackPage->realStackLimit) handleStackOverflow();
}

// Pushes what the callback method receives and runs it. Does not return.
[[noreturn]] void sendCallback(const vlInt* arguments, vlInt count) {
  pushOnLiveStack(quorlClass());
  for (vlInt i = 0; i < count; i++) pushOnLiveStack(arguments[i]);
  argumentCount = count;
  activateCallbackMethod();
  enterSmalltalkExecutiveImplementation();
  vlError("the executive returned into a callback send");
}

vlInt addressOop(const void* address) {
  return positiveMachineIntegerFor(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(address)));
}

// Steps shared by the return and the re-establishing: the callback context's
// sender becomes the active context. Answers false when the contexts are
// dead (nothing changed); sets *returnedToCaller when the callback's frame
// was the current one and its caller simply takes over.
bool reestablishSender(vlInt callbackMethodContext, bool forReturn, bool* returnedToCaller) {
  *returnedToCaller = false;
  if (!isLiveContext(callbackMethodContext)) return false;
  vlInt sender = externalInstVarofContext(SenderIndex, callbackMethodContext);
  if (!isLiveContext(sender)) return false;
  pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  writeBackHeadFramePointers();

  bool married = isMarriedOrWidowedContext(callbackMethodContext) && isWidowedContext(callbackMethodContext) == 0;
  char* fp = married ? frameOfMarriedContext(callbackMethodContext) : nullptr;
  if (married && fp == framePointer && !isBaseFrame(fp)) {
    instructionPointer = frameReturnAddress(fp);
    stackPointer = fp + frameStackedReceiverOffset(fp) + 4;
    framePointer = frameCallerFP(fp);
    writeBackHeadFramePointers();
    if (forReturn) {
      method = frameMethodObject(framePointer);
      bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOf(method));
    }
    *returnedToCaller = true;
    return true;
  }
  if (married && isBaseFrame(fp)) {
    StackPage* page = stackPageFor(fp);
    freeStackPageNoAssert(page);
    storePointerofObjectwithValue(SenderIndex, callbackMethodContext, nilObj);
    storePointerofObjectwithValue(InstructionPointerIndex, callbackMethodContext, nilObj);
  } else if (married) {
    externalDivorceFrameandContext(fp, callbackMethodContext);
    storePointerofObjectwithValue(SenderIndex, callbackMethodContext, nilObj);
    storePointerofObjectwithValue(InstructionPointerIndex, callbackMethodContext, nilObj);
  } else {
    storePointerofObjectwithValue(SenderIndex, callbackMethodContext, nilObj);
    storePointerofObjectwithValue(InstructionPointerIndex, callbackMethodContext, nilObj);
  }

  StackPage* page;
  char* theFP;
  char* theSP;
  if (isMarriedOrWidowedContext(sender) && isWidowedContext(sender) == 0) {
    theFP = frameOfMarriedContext(sender);
    page = stackPageFor(theFP);
    if (page->headFP == theFP) {
      // Its resume pc is the word at the head (pushed above for the current
      // page).
      theSP = page->headSP;
    } else {
      // The word below the frame's stack top is where the frame above it
      // keeps its return address; the pop below takes the sender's resume pc
      // from there, so it must hold that return address, not the callee's
      // receiver.
      char* callee = findFrameAboveinPage(theFP, page);
      theSP = findSPOfon(theFP, page) - 4;
      if (callee != nullptr) *reinterpret_cast<vlInt*>(theSP) = static_cast<vlInt>(frameReturnAddress(callee));
    }
  } else {
    page = makeBaseFrameFor(sender);
    theFP = page->headFP;
    theSP = page->headSP;
  }
  framePointer = theFP;
  stackPointer = theSP;
  instructionPointer = static_cast<uvlInt>(popOffLiveStack());
  if (forReturn) {
    method = frameMethodObject(framePointer);
    bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOf(method));
  }
  setStackPageAndLimit(page);
  writeBackHeadFramePointers();
  return true;
}

}  // namespace

extern "C" {

vlInt callbackEnter(vlInt* callbackID) {
  if (primitiveFunctionPointer == 0 || jmpDepth >= MaxCallbackDepth || callbackID == nullptr) return 0;
  const vlInt level = ++jmpDepth;
  const bool fromMachineCode = isMachineCodeAddress(instructionPointer);
  suspendedCallbacks[level] = activeProcess();
  suspendedMethods[level] = newMethod;
  const vlInt savedFunction = primitiveFunctionPointer;
  transferTofrom(wakeHighestPriority(), TraceSourceCallbackEnter);
  forceInterruptCheck();

  const uvlIntptr_t savedCStackPointer = CStackPointer;
  const uvlIntptr_t savedCFramePointer = CFramePointer;
  vlJmpBuf savedReenterInterpreter;
  copyJmpBuf(savedReenterInterpreter, reenterInterpreter);
  if (vlSetjmp(jmpBuf[level]) == 0) {
    *callbackID = level;
    enterSmalltalkExecutiveImplementation();
    vlError("the executive returned into callbackEnter");
  }
  CStackPointer = savedCStackPointer;
  CFramePointer = savedCFramePointer;
  copyJmpBuf(reenterInterpreter, savedReenterInterpreter);
  putToSleepyieldingIf(activeProcess(), preemptionYields);
  transferTofrom(suspendedCallbacks[level], TraceSourceCallbackLeave);
  newMethod = suspendedMethods[level];
  argumentCount = argumentCountOf(newMethod);
  primitiveFunctionPointer = savedFunction;
  primitiveReceiverSlot = stackPointer + 4 * argumentCount;
  if (fromMachineCode && !isMachineCodeAddress(instructionPointer)) {
    iframeSavedIPput(framePointer, instructionPointer);
    instructionPointer = jeReturnToInterpreterTrampoline;
  }
  jmpDepth--;
  return 1;
}

vlInt callbackLeave(vlInt callbackID) {
  if (primitiveFunctionPointer == 0 || callbackID <= 0 || callbackID != jmpDepth) return 0;
  vlLongjmp(jmpBuf[jmpDepth], 1);
}

vlInt sendInvokeCallbackContext(VMCallbackContext* vmCallbackContext) {
  if (vmCallbackContext == nullptr) return 0;
  if (traceFlags & TracePrimitives) addToPrimTraceLog(splObj(SelectorCallbackEntry));
  // The registers the lookup writes are the outer primitive's until the send
  // is sure to go ahead.
  const vlInt outerArgumentCount = argumentCount, outerMethod = newMethod, outerSelector = messageSelector,
              outerFunction = primitiveFunctionPointer;
  if (!lookUpCallbackMethod()) return 0;
  const vlInt callbackMethod = newMethod, callbackSelector = messageSelector;
  const vlInt numArgs = argumentCountOf(callbackMethod);
  if (numArgs != 1 && numArgs != 4) {
    newMethod = outerMethod;
    messageSelector = outerSelector;
    primitiveFunctionPointer = outerFunction;
    return 0;
  }
  newMethod = outerMethod;
  messageSelector = outerSelector;
  primitiveFunctionPointer = outerFunction;
  argumentCount = outerArgumentCount;
  if (!pushPrimitiveRegisters(vmCallbackContext)) return 0;
  newMethod = callbackMethod;
  messageSelector = callbackSelector;

  vmCallbackContext->savedNativeStackPointer = CStackPointer;
  vmCallbackContext->savedNativeFramePointer = CFramePointer;
  copyJmpBuf(vmCallbackContext->savedReentryBuffer, reenterInterpreter);
  // Arguments made before the frame: a large integer may allocate, and
  // allocation never collects inside a primitive.
  vlInt arguments[4];
  vlInt count = 0;
  if (numArgs == 4) {
    arguments[count++] = addressOop(vmCallbackContext->thunkAddress);
    arguments[count++] = addressOop(vmCallbackContext->stackArguments);
    arguments[count++] = addressOop(vmCallbackContext->integerRegisterArguments);
  }
  arguments[count++] = addressOop(vmCallbackContext);
  sendCallback(arguments, count);
}

vlInt sendInvokeCallbackStackRegistersJmpbuf(vlInt thunkPtrAsInt, vlInt stackPtrAsInt, vlInt regsPtrAsInt,
                                             vlInt jmpBufPtrAsInt) {
  if (traceFlags & TracePrimitives) addToPrimTraceLog(splObj(SelectorCallbackEntry));
  const vlInt outerArgumentCount = argumentCount, outerMethod = newMethod, outerSelector = messageSelector,
              outerFunction = primitiveFunctionPointer;
  if (!lookUpCallbackMethod()) return 0;
  if (argumentCountOf(newMethod) != 4) {
    argumentCount = outerArgumentCount;
    newMethod = outerMethod;
    messageSelector = outerSelector;
    primitiveFunctionPointer = outerFunction;
    return 0;
  }
  vlInt arguments[4] = {
      positiveMachineIntegerFor(static_cast<uvlInt>(thunkPtrAsInt)),
      positiveMachineIntegerFor(static_cast<uvlInt>(stackPtrAsInt)),
      positiveMachineIntegerFor(static_cast<uvlInt>(regsPtrAsInt)),
      positiveMachineIntegerFor(static_cast<uvlInt>(jmpBufPtrAsInt)),
  };
  sendCallback(arguments, 4);
}

vlInt returnAsThroughCallbackContext(vlInt returnTypeOop, VMCallbackContext* vmCallbackContext,
                                     vlInt callbackMethodContext) {
  if (!isIntegerObject(returnTypeOop) || vmCallbackContext == nullptr) return 0;
  bool returnedToCaller;
  if (!reestablishSender(callbackMethodContext, true, &returnedToCaller)) return 0;
  popPrimitiveRegistersFor(vmCallbackContext);
  CStackPointer = vmCallbackContext->savedNativeStackPointer;
  CFramePointer = vmCallbackContext->savedNativeFramePointer;
  copyJmpBuf(reenterInterpreter, vmCallbackContext->savedReentryBuffer);
  vlLongjmp(vmCallbackContext->returnJumpBuffer, static_cast<int>(integerValueOf(returnTypeOop)));
}

vlInt reestablishContextPriorToCallback(vlInt callbackMethodContext) {
  bool returnedToCaller;
  return reestablishSender(callbackMethodContext, false, &returnedToCaller) ? 1 : 0;
}

}  // extern "C"
