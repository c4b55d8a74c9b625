// Returns that leave the current stack page: the return from a page's base
// frame, the non-local return of a block with its unwind and cannot-return
// cases, and rebuilding a frame so that cannotReturn: can be sent. One core
// each, shared by the interpreter and the machine-code routines.
#include "vm/exec/returns.h"

#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/machine_code_entries.h"
#include "vm/exec/method_header.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"

namespace {

// The frame's context, marrying the frame at the current stack pointer when
// it has none (the current frame only).
vlInt ensureCurrentFrameContext() {
  if (frameHasContext(framePointer)) return frameContext(framePointer);
  return marryFrameSP(framePointer, stackPointer);
}

void writeBackHeadPointers() {
  stackPage->headFP = framePointer;
  stackPage->headSP = stackPointer;
}

// Pushes receiver and arguments and names the send for the caller to make.
ReturnOutcome prepareSend(vlInt selectorIndex, vlInt receiver, vlInt arg1, vlInt arg2, vlInt numArgs) {
  pushOnLiveStack(receiver);
  pushOnLiveStack(arg1);
  if (numArgs > 1) pushOnLiveStack(arg2);
  messageSelector = splObj(selectorIndex);
  argumentCount = numArgs;
  return ReturnOutcome::Send;
}

// Moves the frames above fp on its page (fp is married and not the head) to
// a fresh page, so that fp becomes its page's head frame.
void moveFramesAbove(char* fp, StackPage* page) {
  char* callee = findFrameAboveinPage(fp, page);
  if (!callee) vlError("did not find theFP in stack page");
  StackPage* fresh = newStackPage();
  moveFramesInthroughtoPage(page, callee, fresh);
  markStackPageMostRecentlyUsed(fresh);
}

// Resumes the head frame of page with value in its resume-pc slot.
void resumePageWithValue(StackPage* page, vlInt value) {
  setStackPageAndLimit(page);
  framePointer = page->headFP;
  stackPointer = page->headSP;
  instructionPointer = *reinterpret_cast<uvlInt*>(stackPointer);
  *reinterpret_cast<vlInt*>(stackPointer) = value;
}

}  // namespace

extern "C" {
vlInt overflowedPage = 0;
vlInt extraFramesToMoveOnOverflow = 0;
uvlLong statStackOverflow = 0;
}

vlInt homeContextOfCurrentBlock() {
  vlInt closure = frameStackedReceiver(framePointer);
  for (;;) {
    vlInt context = followFieldofObject(ClosureOuterContextIndex, closure);
    vlInt outerClosure = followFieldofObject(ClosureIndex, context);
    if (outerClosure == nilObj) return context;
    closure = outerClosure;
  }
}

ReturnOutcome nonLocalReturnCore(vlInt value) {
  vlInt home = homeContextOfCurrentBlock();
  writeBackHeadPointers();
  vlInt unwind = findUnwindThroughContext(home);
  if (unwind == nilObj) {
    return prepareSend(SelectorCannotReturn, ensureCurrentFrameContext(), value, 0, 1);
  }
  if (unwind != 0) {
    vlInt current = ensureCurrentFrameContext();
    return prepareSend(SelectorReturnThroughUnwind, current, value, unwind, 2);
  }

  // The frame to return to.
  char* target = nullptr;
  if (isMarriedOrWidowedContext(home)) {
    char* homeFP = frameOfMarriedContext(home);
    if (!isBaseFrame(homeFP)) {
      target = frameCallerFP(homeFP);
    } else {
      target = establishFrameForContextToReturnTo(stackPageBaseCallerContext(stackPageFor(homeFP)));
    }
  } else {
    vlInt sender = fetchPointerofObject(SenderIndex, home);
    if (isMethodContextObject(sender) && isMarriedOrWidowedContext(sender) && !isWidowedContext(sender)) {
      target = frameOfMarriedContext(sender);
    } else {
      target = establishFrameForContextToReturnTo(sender);
    }
  }
  if (!target) return prepareSend(SelectorCannotReturn, ensureCurrentFrameContext(), value, 0, 1);

  StackPage* targetPage = stackPageFor(target);
  if (targetPage != stackPage) {
    // Every page between here and the target is returned through: free it,
    // and make the single contexts on the way dead (nil sender and pc).
    StackPage* page = stackPage;
    vlInt context = stackPageBaseCallerContext(page);
    freeStackPageNoAssert(page);
    for (;;) {
      if (!isMethodContextObject(context)) break;  // a broken chain: nothing more to cut
      if (!isMarriedOrWidowedContext(context)) {
        vlInt next = fetchPointerofObject(SenderIndex, context);
        storePointerUncheckedofObjectwithValue(SenderIndex, context, nilObj);
        storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context, nilObj);
        context = next;
        continue;
      }
      char* fp = frameOfMarriedContext(context);
      StackPage* contextPage = stackPageFor(fp);
      if (contextPage == targetPage) break;
      if (fp != contextPage->headFP) moveFramesAbove(fp, contextPage);
      context = stackPageBaseCallerContext(contextPage);
      freeStackPageNoAssert(contextPage);
    }
    setStackPageAndLimit(targetPage);
    framePointer = targetPage->headFP;
    stackPointer = targetPage->headSP;
  }

  // The resume pc: a suspended head frame keeps it at headSP; otherwise it is
  // the return address of the frame just above the target, whose frames are
  // cut back so that the value replaces its stacked receiver.
  if (target == stackPage->headFP) {
    stackPointer = stackPage->headSP;
    instructionPointer = *reinterpret_cast<uvlInt*>(stackPointer);
  } else {
    char* above = findFrameAboveinPage(target, stackPage);
    if (!above) vlError("did not find theFP in stack page");
    instructionPointer = frameReturnAddress(above);
    stackPointer = above + frameStackedReceiverOffset(above);
  }
  framePointer = target;
  *reinterpret_cast<vlInt*>(stackPointer) = value;
  return ReturnOutcome::Continue;
}

ReturnOutcome baseFrameReturnCore(vlInt value) {
  StackPage* page = stackPage;
  vlInt caller = stackPageBaseCallerContext(page);
  vlInt returning = *reinterpret_cast<vlInt*>(page->baseAddress - 4);
  freeStackPageNoAssert(page);
  if (isMethodContextObject(caller)) {
    if (isMarriedOrWidowedContext(caller) && !isWidowedContext(caller)) {
      char* fp = frameOfMarriedContext(caller);
      StackPage* callerPage = stackPageFor(fp);
      if (fp != callerPage->headFP) moveFramesAbove(fp, callerPage);
      resumePageWithValue(callerPage, value);
      return ReturnOutcome::Continue;
    }
    if (isResumableSingleContext(caller)) {
      resumePageWithValue(makeBaseFrameFor(caller), value);
      return ReturnOutcome::Continue;
    }
  }
  tearDownAndRebuildFrameForCannotReturnBaseFrameReturnFromtoreturnValue(returning, caller, value);
  return prepareSend(SelectorCannotReturn, returning, value, 0, 1);
}

extern "C" void tearDownAndRebuildFrameForCannotReturnBaseFrameReturnFromtoreturnValue(vlInt from, vlInt to,
                                                                                       vlInt value) {
  if (isMarriedOrWidowedContext(from)) isWidowedContext(from);
  storePointerWithCheck(SenderIndex, from, to);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, from, integerObjectOf(CannotResumePC));
  instructionPointer = 0;
  StackPage* page = makeBaseFrameFor(from);
  setStackPageAndLimit(page);
  framePointer = page->headFP;
  stackPointer = page->headSP;
  *reinterpret_cast<vlInt*>(stackPointer) = value;
  instructionPointer = jeCannotResumeTrampoline;
}

// ---- Entered from machine code ------------------------------------------------------
// Only machine code calls these, and no method has machine code before the
// JIT exists; they are complete up to the machine-code sends they end in.

extern "C" void jeNonLocalReturn(vlInt value) {
  // instructionPointer holds the call's return address: a send made here
  // returns to the code after the return.
  if (nonLocalReturnCore(value) == ReturnOutcome::Send) sendForMachineCodeFrame();
  stackPointer += 4;  // the value is pushed again by the continuation
  returntoExecutive(value, 0);
  vlError("should not be reached");
}

extern "C" void jeBaseFrameReturn(vlInt value) {
  if (baseFrameReturnCore(value) == ReturnOutcome::Send) sendForMachineCodeFrame();
  if (isMachineCodeFrame(framePointer)) {
    vlInt result = *reinterpret_cast<vlInt*>(stackPointer);
    stackPointer += 4;
    resumeMachineCodeFrameWith(result);
  }
  if (instructionPointer == jeReturnToInterpreterTrampoline) instructionPointer = iframeSavedIP(framePointer);
  method = iframeMethod(framePointer);
  bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOf(method));
  vlLongjmp(reenterInterpreter, 1);
}

