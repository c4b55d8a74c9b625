// Stack-page overflow: the current frame, and on repeated overflows of the
// same page one more caller each time, moves to a fresh page. Frames in the
// upper three fifths of a page's usable area never move.
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/returns.h"
#include "vm/exec/stack_pages.h"
#include "vm/debug/trace_log.h"

extern "C" void handleStackOverflow(void) {
  if (traceFlags & TraceLogStackOverflows) {
    addToTraceLog(TraceStackOverflow, TraceStackOverflow,
                  isMachineCodeFrame(framePointer) ? TraceSourceMachineCode : TraceSourceInterpreter);
  }
  if (traceFlags & TracePrimitives) addToPrimTraceLog(TraceStackOverflow);
  statStackOverflow++;

  char* fp = framePointer;
  if (reinterpret_cast<StackPage*>(overflowedPage) == stackPage) {
    extraFramesToMoveOnOverflow++;
    char* movableLimit = stackPage->baseAddress - overflowLimit;
    for (vlInt i = 0; i < extraFramesToMoveOnOverflow; i++) {
      char* caller = frameCallerFP(fp);
      if (!caller || caller >= movableLimit || caller == stackPage->baseFP) break;
      fp = caller;
    }
  } else {
    overflowedPage = reinterpret_cast<vlInt>(stackPage);
    extraFramesToMoveOnOverflow = 0;
  }
  // A base frame has nowhere better to go: it already starts a page, and the
  // headroom below the limit holds it.
  if (isBaseFrame(fp)) return;

  // The fresh page's base word must name the caller's context.
  char* caller = frameCallerFP(fp);
  if (!frameHasContext(caller)) marryFrameSP(caller, fp + frameStackedReceiverOffset(fp) + 4);
  stackPage->headFP = framePointer;
  stackPage->headSP = stackPointer;
  StackPage* fresh = newStackPage();
  moveFramesInthroughtoPage(stackPage, fp, fresh);
  setStackPageAndLimit(fresh);
  framePointer = fresh->headFP;
  stackPointer = fresh->headSP;
}
