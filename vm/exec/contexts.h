// Contexts married to frames: marriage, divorce and widowing, the context pc
// encodings, moving frames between pages, base frames for contexts, and the
// mediated reads and writes of a married context's fields.
//
// A context (class index 36, format 3) is single, married or widowed:
//  - single: its slots hold the truth; sender is a context or nil, pc a
//    SmallInteger (bytecode pc when positive, machine-code pc when negative,
//    -1 for "cannot resume") or nil;
//  - married: sender holds its frame pointer + 1 and pc its caller's saved
//    frame pointer + 1 (1 for a base frame), both reading as SmallIntegers;
//    the frame has its has-context flag set and holds the context in its
//    context slot. The frame is the authority: stackp and the slots above the
//    arguments are stale until the frame is divorced;
//  - widowed: married, but the frame is gone. Nobody notices when a frame
//    returns; the next widow test (isWidowedContext) sees that the frame no
//    longer points back and makes the context single with nil sender and pc.
// Only the accessors below read a married context's first three fields right.
//
// A context leaving a machine-code frame (a divorce, its page given to
// another frame, a frame made a base frame) takes the bytecode pc its
// machine-code pc maps to, read from the entry the frame runs, which stays in
// the zone while a frame runs it. So no single context the engine makes ever
// holds a machine-code pc: only frames on the stack pages point into machine
// code, and a compaction or a collection that frees or moves machine code
// visits the stack pages alone, never the heap. (A negative pc the image
// stores itself is still read and resumed through the method's machine code.)
#pragma once

#include "vm/exec/method_header.h"  // context and closure slot indices
#include "vm/memory/object_format.h"
#include "vm/exec/stack_pages.h"
#include "vm/vltypes.h"

// Context sizes: small, or large when the method header asks for it.
constexpr vlInt SmallContextSlots = 22;
constexpr vlInt LargeContextSlots = 62;

// A pc that says "this context must not be resumed".
constexpr vlInt CannotResumePC = -1;
// Machine-code pcs in blocks inside a method are encoded below this value.
constexpr vlInt BlockPCEncodingLimit = -0x10000;

extern "C" {

extern uvlLong statStackPageDivorce;

vlInt marryFrameSP(char* fp, char* sp);
void divorceFramesIn(StackPage* page);
void updateStateOfSpouseContextForFrameWithSP(char* fp, char* sp);
char* moveFramesInthroughtoPage(StackPage* oldPage, char* fp, StackPage* newPage);
vlInt isWidowedContext(vlInt context);
bool isLiveContext(vlInt oop);
bool checkIsStillMarriedContextcurrentFP(vlInt context, char* currentFP);
vlInt findHomeForContext(vlInt context);
vlInt fetchStackPointerOf(vlInt context);
vlInt externalInstVarofContext(vlInt index, vlInt context);
vlInt fetchPointerofMarriedContext(vlInt index, vlInt context);
vlInt externalInstVarofContextput(vlInt index, vlInt context, vlInt value);
char* storeSenderOfFramewithValue(char* fp, vlInt context);
void externalDivorceFrameandContext(char* fp, vlInt context);
char* externalEnsureIsBaseFrame(char* fp);
// After frames were divorced or moved: the registers come back from the
// current page's head when the change was on it, else the current page is
// made the most recently used again.
void resumeCurrentPageAfterFrameChange(bool changedCurrentPage);
vlInt cloneContext(vlInt context);
vlInt contextInstructionPointerframe(uvlInt resumePC, char* fp);
vlInt instructionPointerForFramecurrentFPcurrentIP(char* fp, char* currentFP, uvlInt currentIP);
vlInt mustMapMachineCodePCcontext(vlInt pcValue, vlInt context);
void ensureContextIsExecutionSafeAfterAssignToStackPointer(vlInt context);
void widowOrForceToBytecodePC(vlInt context);
// For a context no frame runs any more: a stale frame reference (a
// SmallInteger sender) becomes nil sender and pc, a machine-code pc becomes
// its bytecode pc, and every slot above the stack becomes nil.
void makeContextSnapshotSafe(vlInt context);
// Whether a single context can run from its pc: its method slot holds a
// compiled method, its closure slot nil or a closure with an argument count,
// and its pc lies in the method's bytecodes (or is a machine-code pc of a
// method that has machine code). The cannot-resume pc -1 answers false. Asked
// where a context is about to be resumed: a context that is wrong in any way
// beyond being dead is reported on the console.
bool isResumableSingleContext(vlInt context);
// A context that cannot resume (nil or -1 pc, or any other that
// isResumableSingleContext refuses) gets a frame at the cannot-resume pc, so
// that resuming it sends cannotReturn: to it.
StackPage* makeBaseFrameFor(vlInt context);
char* establishFrameForContextToReturnTo(vlInt contextOrObject);
void marryContextInNewStackPageAndInitializeInterpreterRegisters(vlInt context);
void loadInitialContext(void);
vlInt fieldofFrame(vlInt index, char* fp);

bool isReadMediatedContextInstVarIndex(vlInt index);
bool isWriteMediatedContextInstVarIndex(vlInt index);
vlInt marryFrameCopiesTemps(void);

}  // extern "C"

// The empty page to use next: the least recently used page, its frames turned
// into contexts first when it is in use. Its place in the ring is left to the
// caller.
StackPage* newStackPage();

// Married: the sender slot holds a tagged frame pointer. The frame may be gone
// (widowed); only isWidowedContext tells.
inline bool isMarriedOrWidowedContext(vlInt context) { return isIntegerObject(fetchPointerofObject(SenderIndex, context)); }
// The frame of a married context.
inline char* frameOfMarriedContext(vlInt context) {
  return reinterpret_cast<char*>(static_cast<uvlIntptr_t>(fetchPointerofObject(SenderIndex, context) - 1));
}
