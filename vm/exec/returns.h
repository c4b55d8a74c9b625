// Returns that leave the current stack page, unwinding, and stack overflow:
// the base-frame return, the non-local return of a block to its home's
// sender (with its unwind and cannot-return cases), the search for unwind
// contexts, and moving frames to a fresh page when a page overflows.
//
// The interpreter and the machine-code routines share one implementation of
// each: the cores below work on the externalised registers (framePointer,
// stackPointer, instructionPointer, stackPage) and either leave them on the
// frame to continue in, or leave a send for the caller to make.
#pragma once

#include "vm/vltypes.h"

// What a return core leaves for its caller.
enum class ReturnOutcome {
  Continue,  // framePointer is the target frame, stackPointer the slot holding
             // the value, instructionPointer the resume pc (maybe machine code)
  Send,      // receiver and arguments pushed; messageSelector and
             // argumentCount set: the caller makes the send
};

extern "C" {

extern vlInt overflowedPage;                 // descriptor address of the page that overflowed last
extern vlInt extraFramesToMoveOnOverflow;
extern uvlLong statStackOverflow;

// Moves the current frame (and, on repeated overflows of the same page, more
// of its callers) to a fresh page and makes it current.
void handleStackOverflow(void);
// 0 when no unwind-protected activation lies between the current frame and
// home; that activation's context when one does; nil when home is not on the
// current call chain.
vlInt findUnwindThroughContext(vlInt home);
// Rebuilds a frame for `from` (whose frame is gone) so that cannotReturn:
// can be sent to it; `from` then resumes through the cannot-resume pc.
void tearDownAndRebuildFrameForCannotReturnBaseFrameReturnFromtoreturnValue(vlInt from, vlInt to, vlInt value);

// Routines entered from machine code; none returns.
[[noreturn]] void jeNonLocalReturn(vlInt value);
[[noreturn]] void jeBaseFrameReturn(vlInt value);
[[noreturn]] void jeCannotResume(vlInt value);

}  // extern "C"

// The home context of the block activation at framePointer.
vlInt homeContextOfCurrentBlock();
// Non-local return of value from the block frame at framePointer; the head
// pointers of the current page must be written first.
ReturnOutcome nonLocalReturnCore(vlInt value);
// Return of value from the base frame at framePointer into the context its
// page's base word names.
ReturnOutcome baseFrameReturnCore(vlInt value);
