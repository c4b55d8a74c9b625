// Unwinding and context primitives: the unwind and handler searches, cutting
// a sender chain, a context's stack pointer, how a context or method is
// represented, voiding the VM's state, and the cache flushes.
//
// Most activations are frames on stack pages with a context only when one was
// asked for; the searches walk frames in place and marry a frame only when its
// context is the answer. Every primitive that walks frames first records the
// live frame and stack pointers as the current page's head, so that the
// current page can be walked like any other.
#include <cstring>

#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/exec/event_check.h"
#include "vm/exec/frames.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/method_verdicts.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/image/snapshot.h"
#include "vm/prims/primitives.h"
#include "vm/exec/stack_pages.h"

namespace {

// The operands of a context or method primitive: argumentCount must be the
// primitive's own (5), and the receiver a MethodContext or a CompiledMethod
// (2). Answers whether the primitive may go on.
bool hasContextReceiver(vlInt arguments) {
  if (argumentCount != arguments) return primitiveFailFor(PrimErrBadNumArgs), false;
  if (!isMethodContextObject(stackValue(arguments))) return primitiveFailFor(PrimErrBadReceiver), false;
  return true;
}
bool hasMethodReceiver() {
  if (argumentCount != 0) return primitiveFailFor(PrimErrBadNumArgs), false;
  if (!isOopCompiledMethod(stackTop())) return primitiveFailFor(PrimErrBadReceiver), false;
  return true;
}

// Married to a frame that still exists.
inline bool isLiveMarriedContext(vlInt oop) {
  return isMethodContextObject(oop) && isMarriedOrWidowedContext(oop) && isWidowedContext(oop) == 0;
}

inline vlInt asOop(const void* address) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)); }

// The CompiledMethod a frame runs (a machine-code frame's home method).
vlInt methodOfFrame(char* fp) {
  return isMachineCodeFrame(fp) ? jexMethodObject(mframeHomeMethod(fp)) : iframeMethod(fp);
}

vlInt primitiveIndexOfMethod(vlInt aMethod) {
  if (!isOopCompiledMethod(aMethod)) return 0;
  return primitiveIndexOfMethodheader(aMethod, methodHeaderOf(aMethod));
}

// The context of fp, marrying it when it has none; callee is the frame above
// fp on its page, whose stacked receiver ends fp's stack.
vlInt contextOfFrame(char* fp, char* callee) {
  if (frameHasContext(fp)) return frameContext(fp);
  return marryFrameSP(fp, callee + frameStackedReceiverOffset(callee) + BytesPerWord);
}

// The unwind search from the caller of a live married context's frame.
vlInt findNextUnwindContextFromFrame(char* fp, vlInt stopContext) {
  StackPage* page = stackPageFor(fp);
  for (;;) {
    if (isBaseFrame(fp)) {
      vlInt caller = stackPageBaseCallerContext(page);
      return isMethodContextObject(caller)
                 ? findMethodWithPrimitiveFromContextUpToContext(PrimNumberUnwindMarker, caller, stopContext)
                 : nilObj;
    }
    char* callee = fp;
    fp = frameCallerFP(fp);
    if (frameHasContext(fp) && frameContext(fp) == stopContext) return nilObj;
    if (!frameIsBlockActivation(fp) && primitiveIndexOfMethod(methodOfFrame(fp)) == PrimNumberUnwindMarker) {
      return contextOfFrame(fp, callee);
    }
  }
}

// The frames of the current page's head frame move down the page to sit
// directly on aFP, replacing the frames between; the moved frame returns to
// aFP at the pc that the frame directly above aFP would have returned to.
void moveCurrentFrameOnto(char* aFP, vlInt receiver) {
  char* above = findFrameAboveinPage(aFP, stackPage);
  uvlInt returnAddress = frameReturnAddress(above);
  char* target = above + frameStackedReceiverOffset(above);
  char* source = framePointer + frameStackedReceiverOffset(framePointer);
  vlInt delta = static_cast<vlInt>(target - source);
  memmove(stackPointer + delta, stackPointer, static_cast<size_t>(source + BytesPerWord - stackPointer));
  framePointer += delta;
  stackPointer += delta;
  frameCallerFPput(framePointer, aFP);
  if (isMachineCodeFrame(framePointer) && !isMachineCodeAddress(returnAddress)) {
    iframeSavedIPput(aFP, returnAddress);
    returnAddress = jeReturnToInterpreterTrampoline;
  }
  frameReturnAddressput(framePointer, returnAddress);
  storePointerUncheckedofObjectwithValue(SenderIndex, receiver, asOop(framePointer) + 1);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, receiver, asOop(aFP) + 1);
  writeBackHeadFramePointers();
}

StackPage* pageOfLiveMarried(vlInt context) {
  return isLiveMarriedContext(context) ? stackPageFor(frameOfMarriedContext(context)) : nullptr;
}

// Terminates every context from start up to (not including) stopContext,
// which lies on start's sender chain (or is nil).
void terminateFromto(vlInt start, vlInt stopContext) {
  StackPage* stopPage = pageOfLiveMarried(stopContext);
  vlInt context = start;
  while (context != stopContext && isMethodContextObject(context)) {
    if (!isLiveMarriedContext(context)) {
      vlInt sender = fetchPointerofObject(SenderIndex, context);
      storePointerUncheckedofObjectwithValue(SenderIndex, context, nilObj);
      storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context, nilObj);
      context = sender;
      continue;
    }
    char* fp = frameOfMarriedContext(context);
    StackPage* page = stackPageFor(fp);
    if (page == stackPage) {
      // Split the running frames off, so that this page can be cut below.
      char* above = findFrameAboveinPage(fp, page);
      if (above == nullptr) return;  // the running frame itself: nothing to cut
      externalEnsureIsBaseFrame(above);
      stopPage = pageOfLiveMarried(stopContext);
      continue;
    }
    if (page == stopPage) {
      char* stopFP = frameOfMarriedContext(stopContext);
      char* above = findFrameAboveinPage(stopFP, page);
      if (above != nullptr) {
        char* headSP = above + frameStackedReceiverOffset(above);
        *reinterpret_cast<vlInt*>(headSP) = static_cast<vlInt>(frameReturnAddress(above));
        page->headFP = stopFP;
        page->headSP = headSP;
      }
      return;
    }
    context = stackPageBaseCallerContext(page);
    freeStackPageNoAssert(page);
  }
}

void forEachMethodContextInHeap(void (*visit)(vlInt context, vlInt method), vlInt theMethod) {
  auto visitContext = [&](vlInt obj) {
    if (classIndexOf(obj) == MethodContextClassIndex && formatOf(obj) == IndexablePointerFormat) visit(obj, theMethod);
  };
  walkSpace(pastSpace.start, pastSpaceStart, visitContext);
  walkSpace(eden.start, freeStart, visitContext);
  walkSpace(nilObj, endOfMemory, visitContext);
}

void widowIfRunning(vlInt context, vlInt theMethod) {
  if (fetchPointerofObject(MethodIndex, context) == theMethod) widowOrForceToBytecodePC(context);
}

// Method-cache entries matching in the given word (selector or method) lose
// their selector.
void invalidateMethodCacheEntries(vlInt wordIndex, vlInt value) {
  for (vlInt p = 0; p < MethodCacheWords - 1; p += 4) {
    if (methodCache[p + wordIndex] == value) methodCache[p + MethodCacheSelector] = 0;
  }
}

}  // namespace

extern "C" {

// 195: the next unwind-protected activation after the receiver, never the
// receiver itself, stopping (nil) at the stop context.
void primitiveFindNextUnwindContext(void) {
  if (!hasContextReceiver(1)) return;
  vlInt stopContext = stackTop();
  vlInt receiver = stackValue(1);
  if (stopContext != nilObj && !isMethodContextObject(stopContext)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  writeBackHeadFramePointers();
  vlInt found;
  if (isLiveMarriedContext(receiver)) {
    found = findNextUnwindContextFromFrame(frameOfMarriedContext(receiver), stopContext);
  } else {
    vlInt sender = fetchPointerofObject(SenderIndex, receiver);
    found = isMethodContextObject(sender)
                ? findMethodWithPrimitiveFromContextUpToContext(PrimNumberUnwindMarker, sender, stopContext)
                : nilObj;
  }
  methodReturnValue(found == 0 ? nilObj : found);
}

// 197: the first exception-handler activation from the receiver on.
void primitiveFindHandlerContext(void) {
  if (!hasContextReceiver(0)) return;
  writeBackHeadFramePointers();
  vlInt found = findMethodWithPrimitiveFromContextUpToContext(PrimNumberHandlerMarker, stackTop(), nilObj);
  methodReturnValue(found == 0 ? nilObj : found);
}

// 196: terminates every context between the receiver and the argument, which
// becomes the receiver's sender.
void primitiveTerminateTo(void) {
  if (!hasContextReceiver(1)) return;
  vlInt newSender = stackTop();
  vlInt receiver = stackValue(1);
  if ((newSender != nilObj && !isMethodContextObject(newSender)) || newSender == receiver) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  writeBackHeadFramePointers();
  if (isLiveMarriedContext(receiver) && frameOfMarriedContext(receiver) == framePointer &&
      pageOfLiveMarried(newSender) == stackPage) {
    char* senderFP = frameOfMarriedContext(newSender);
    if (frameCallerFP(framePointer) != senderFP) moveCurrentFrameOnto(senderFP, receiver);
    pop(1);
    return;
  }
  vlInt start;
  if (isLiveMarriedContext(receiver)) {
    char* fp = externalEnsureIsBaseFrame(frameOfMarriedContext(receiver));
    start = stackPageBaseCallerContext(stackPageFor(fp));
  } else {
    start = fetchPointerofObject(SenderIndex, receiver);
  }
  if (findMethodWithPrimitiveFromContextUpToContext(-1, receiver, newSender) == 0) terminateFromto(start, newSender);
  if (isLiveMarriedContext(receiver)) {
    frameCallerContextput(frameOfMarriedContext(receiver), newSender);
  } else {
    storePointerofObjectwithValue(SenderIndex, receiver, newSender);
  }
  pop(1);
}

// 76: sets a context's stack pointer; slots it uncovers become nil.
void primitiveStoreStackp(void) {
  if (!hasContextReceiver(1)) return;
  vlInt newStackp = stackTop();
  vlInt context = stackValue(1);
  if (!isIntegerObject(newStackp) || integerValueOf(newStackp) < 0 ||
      integerValueOf(newStackp) > numSlotsOf(context) - CtxtTempFrameStart) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  // The widow test reads the current page's head frame: it must be the live one.
  writeBackHeadFramePointers();
  if (isLiveMarriedContext(context)) {
    char* fp = frameOfMarriedContext(context);
    if (fp == framePointer) {
      primitiveFailFor(PrimErrGenericFailure);
      return;
    }
    StackPage* current = stackPage;
    bool onCurrentPage = stackPageFor(fp) == current;
    externalDivorceFrameandContext(fp, context);
    resumeCurrentPageAfterFrameChange(onCurrentPage);
  }
  vlInt oldStackp = fetchPointerofObject(StackPointerIndex, context);
  vlInt from = isIntegerObject(oldStackp) ? integerValueOf(oldStackp) : 0;
  for (vlInt i = from + 1; i <= integerValueOf(newStackp); i++) {
    storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + i - 1, context, nilObj);
  }
  storePointerUncheckedofObjectwithValue(StackPointerIndex, context, newStackp);
  ensureContextIsExecutionSafeAfterAssignToStackPointer(context);
  pop(1);
}

// 213: 1 married (or was), 2 still married to a live frame, 4 that frame is
// machine code, 8 a machine-code pc, 16 the method has machine code.
void primitiveContextXray(void) {
  if (!hasContextReceiver(0)) return;
  vlInt context = stackTop();
  vlInt flags = 0;
  if (isIntegerObject(fetchPointerofObject(SenderIndex, context))) {
    flags = 1;
    if (checkIsStillMarriedContextcurrentFP(context, framePointer)) {
      flags = 3;
      if (isMachineCodeFrame(frameOfMarriedContext(context))) flags = 7;
    }
  }
  // A married context's pc slot holds its caller's frame pointer, tagged; the
  // stack zone lies below 0x80000000, so only a machine-code pc is negative.
  vlInt pc = fetchPointerofObject(InstructionPointerIndex, context);
  if (isIntegerObject(pc) && integerValueOf(pc) < 0) flags += 8;
  vlInt theMethod = fetchPointerofObject(MethodIndex, context);
  if (isNonImmediate(theMethod) && formatOf(theMethod) >= FirstCompiledMethodFormat && methodHasMachineCode(theMethod)) {
    flags += 16;
  }
  methodReturnValue(integerObjectOf(flags));
}

// 216: 1 compilable, 2 has machine code, 4 frameless, 8 refers to young
// objects. Machine code made only to answer is freed again.
void primitiveMethodXray(void) {
  if (!hasMethodReceiver()) return;
  vlInt theMethod = stackTop();
  if (literalCountOf(theMethod) > maxLiteralCountForCompile) {
    methodReturnValue(integerObjectOf(0));
    return;
  }
  bool hadMachineCode = methodHasMachineCode(theMethod);
  if (!hadMachineCode && jexMustCompileselector(theMethod, nilObj) == nullptr && jexCompiledCodeCompactionCalledFor) {
    commenceJexCompiledCodeCompaction();
    jexMustCompileselector(theMethod, nilObj);
  }
  vlInt flags = 1;
  if (methodHasMachineCode(theMethod)) {
    JexMethod* entry = entryOfSlotZero(fetchPointerofObject(0, theMethod));
    flags += 2;
    if (jexStackCheckOffset(entry) == 0) flags += 4;
    if (jexRefersToYoung(entry)) flags += 8;
    if (!hadMachineCode) freeMethod(entry);
  }
  methodReturnValue(integerObjectOf(flags));
}

// 214: every frame becomes a context, every context snapshot-safe, and all
// machine code goes; execution resumes from the active context with the
// receiver as the send's answer.
void primitiveVoidVMState(void) {
  pop(argumentCount);
  stackPointer -= BytesPerWord;
  *reinterpret_cast<vlInt*>(stackPointer) = static_cast<vlInt>(instructionPointer);
  vlInt activeContext = voidVMStateForSnapshotFlushingExternalPrimitivesIf(0);
  marryContextInNewStackPageAndInitializeInterpreterRegisters(activeContext);
  vlLongjmp(reenterInterpreter, 1);
}

// 215: no activation of the method (the receiver) is left running its
// machine code; contexts running it go back to bytecode pcs.
void primitiveVoidVMStateForMethod(void) {
  if (!hasMethodReceiver()) return;
  voidVMStateForMethodAfterAnswer(stackTop());
}

// Machine code and cached lookups are made from a method's header and
// bytecodes (the cache keeps the primitive that the header and the
// callPrimitive bytecode name): after any store into them they go, so that
// every send from then on runs the method as it now is, compiled or not.
void methodChangedAfterAnswer(vlInt obj) {
  if (!isNonImmediate(obj) || formatOf(obj) < FirstCompiledMethodFormat) return;
  // The verifier's verdict was on the method as it was.
  forgetVerdictsOf(obj);
  if (methodHasMachineCode(obj)) return voidVMStateForMethodAfterAnswer(obj);
  invalidateMethodCacheEntries(MethodCacheMethod, obj);
}

// The answer of the primitive under way is on the stack already; the rest
// of 215 for theMethod.
void voidVMStateForMethodAfterAnswer(vlInt theMethod) {
  invalidateMethodCacheEntries(MethodCacheMethod, theMethod);
  flushExternalPrimitiveOf(theMethod);
  vlInt activeContext = frameHasContext(framePointer) ? frameContext(framePointer)
                                                      : marryFrameSP(framePointer, stackPointer);
  if (isMachineCodeAddress(instructionPointer)) {
    stackPointer -= BytesPerWord;
    *reinterpret_cast<vlInt*>(stackPointer) = static_cast<vlInt>(instructionPointer);
  } else {
    iframeSavedIPput(framePointer, instructionPointer);
    stackPointer -= BytesPerWord;
    *reinterpret_cast<vlInt*>(stackPointer) = static_cast<vlInt>(jeReturnToInterpreterTrampoline);
  }
  writeBackHeadFramePointers();
  bool machineCode = methodHasMachineCode(theMethod);
  if (machineCode) {
    uvlInt record = static_cast<uvlInt>(fetchPointerofObject(0, theMethod));
    // Newest page first; every divorce changes the pages, so start again.
    for (bool divorced = true; divorced;) {
      divorced = false;
      StackPage* page = mostRecentlyUsedPage;
      for (vlInt n = 0; n < numStackPages && !divorced; n++, page = page->prevPage) {
        if (isFreeStackPage(page)) continue;
        char* callee = nullptr;
        for (char* fp = page->headFP; fp != nullptr && !divorced; callee = fp, fp = frameCallerFP(fp)) {
          if (!isMachineCodeFrame(fp) || mframeHomeMethod(fp) != record) continue;
          // The active frame runs the method: its pc, pushed above, is no
          // value of its stack, and goes again before the frame's stack is
          // read into its context (instructionPointer still holds it).
          bool active = page == stackPage && fp == framePointer;
          if (active) {
            stackPointer += BytesPerWord;
            page->headSP = stackPointer;
          }
          vlInt context = frameHasContext(fp) ? frameContext(fp)
                                              : marryFrameSP(fp, callee ? callee + frameStackedReceiverOffset(callee) + BytesPerWord
                                                                        : findSPOfon(fp, page));
          externalDivorceFrameandContext(fp, context);
          // The page is left as a suspended one, a return pc on its top; the
          // active context goes on a new page below.
          if (active) stackPage = nullptr;
          divorced = true;
        }
      }
    }
  }
  forEachMethodContextInHeap(widowIfRunning, theMethod);
  if (machineCode) unlinkSendsToandFreeIf(theMethod, 1);
  if (checkIsStillMarriedContextcurrentFP(activeContext, nullptr)) {
    StackPage* page = stackPageFor(frameOfMarriedContext(activeContext));
    setStackPageAndLimit(page);
    framePointer = page->headFP;
    stackPointer = page->headSP;
    instructionPointer = static_cast<uvlInt>(*reinterpret_cast<vlInt*>(stackPointer));
    stackPointer += BytesPerWord;
    return;
  }
  marryContextInNewStackPageAndInitializeInterpreterRegisters(activeContext);
  vlLongjmp(reenterInterpreter, 1);
}

// 89
void primitiveFlushCache(void) {
  flushMethodCache();
  pop(argumentCount);
}

// 116: forgets the receiver (a method) wherever sends were bound to it.
void primitiveFlushCacheByMethod(void) {
  vlInt theMethod = stackTop();
  invalidateMethodCacheEntries(MethodCacheMethod, theMethod);
  flushExternalPrimitiveOf(theMethod);
  unlinkSendsToandFreeIf(theMethod, 0);
}

// 119: forgets the sends of the receiver (a selector).
void primitiveFlushCacheBySelector(void) {
  vlInt selector = stackTop();
  invalidateMethodCacheEntries(MethodCacheSelector, selector);
  unlinkSendsOfisMNUSelector(selector, selector == splObj(SelectorDoesNotUnderstand));
}

}  // extern "C"
