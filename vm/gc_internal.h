// Shared by the collectors, become, enumeration and the heap checks only: the
// engine state they root and fix, reached through weak references, and the
// small helpers that more than one of them needs.
//
// The engine's registers, trace logs, method cache and callback records belong
// to the engine's modules. The collectors must work (and are tested) in a
// build or a test heap that has none of them, so they refer to that state
// weakly: an absent variable has a null address and is skipped.
#pragma once

#include <cstdint>

#include "jit/jexit.h"
#include "vm/frames.h"
#include "vm/heap_layout.h"
#include "vm/object_format.h"
#include "vm/stack_pages.h"
#include "vm/vltypes.h"

extern "C" {

// Interpreter registers and scratch roots.
__attribute__((weak)) extern vlInt method;
__attribute__((weak)) extern vlInt newMethod;
__attribute__((weak)) extern vlInt messageSelector;
__attribute__((weak)) extern vlInt lkupClass;
__attribute__((weak)) extern vlInt tempOop;
__attribute__((weak)) extern vlInt tempOop2;
__attribute__((weak)) extern vlInt tempOop3;
// Profiling.
__attribute__((weak)) extern vlInt profileProcess;
__attribute__((weak)) extern vlInt profileMethod;
__attribute__((weak)) extern vlInt profileSemaphore;
// The long-running-primitive watch, shared with the heartbeat thread.
__attribute__((weak)) extern vlInt longRunningPrimitiveCheckMethod;
__attribute__((weak)) extern vlInt longRunningPrimitiveCheckSemaphore;
__attribute__((weak)) extern uvlInt longRunningPrimitiveCheckSequenceNumber;
__attribute__((weak)) extern uvlLong statCheckForEvents;
// Callbacks: per nesting level 1 .. jmpDepth.
__attribute__((weak)) extern vlInt jmpDepth;
__attribute__((weak)) extern vlInt suspendedCallbacks[];
__attribute__((weak)) extern vlInt suspendedMethods[];
// Trace logs.
__attribute__((weak)) extern vlInt traceFlags;
__attribute__((weak)) extern vlInt traceLog[];
__attribute__((weak)) extern vlInt traceLogIndex;
__attribute__((weak)) extern vlInt primTraceLog[];
__attribute__((weak)) extern uint8_t primTraceLogIndex;
// The method cache and the interpreter's memo of block methods.
__attribute__((weak)) extern vlInt methodCache[];
__attribute__((weak)) extern vlInt lastUnjexableInterpretedBlockMethod;
__attribute__((weak)) extern vlInt lastJexableInterpretedBlockMethod;
__attribute__((weak)) void flushMethodCache(void);
// Image flag: weak objects that lose referents go on the mourn queue.
__attribute__((weak)) extern vlInt newFinalization;
// Services of other modules.
__attribute__((weak)) vlInt signalSemaphoreWithIndex(vlInt index);
__attribute__((weak)) uvlLong ioUTCMicrosecondsNow(void);
__attribute__((weak)) void reverseDisplayFromto(vlInt startIndex, vlInt endIndex);
__attribute__((weak)) void shortPrintOop(vlInt oop);
__attribute__((weak)) void printFrameThingandFrameat(const char* text, char* fp, char* address);
__attribute__((weak)) vlInt cloneContext(vlInt context);
__attribute__((weak)) vlInt isWidowedContext(vlInt context);
__attribute__((weak)) JexMethod* methodFor(uvlIntptr_t address);

}  // extern "C"

// Contexts: sender and pc slots. A married (or widowed) context's sender holds
// its frame pointer + 1, its pc the caller's frame pointer + 1.
constexpr vlInt ContextSenderIndex = 0;
constexpr vlInt ContextPCIndex = 1;
inline bool contextSenderIsFrame(vlInt context) { return isIntegerObject(fetchPointerofObject(ContextSenderIndex, context)); }
inline char* frameOfContextSender(vlInt context) {
  return reinterpret_cast<char*>(static_cast<uvlIntptr_t>(fetchPointerofObject(ContextSenderIndex, context) - 1));
}

// Layout of the trace logs and the method cache, as their owners keep them.
constexpr vlInt GCTraceLogWords = 256 * 3;
constexpr vlInt GCPrimTraceLogEntries = 256;
constexpr vlInt GCMethodCacheEntries = 1024;
constexpr vlInt GCTraceSwitchesAndGCs = 0x10;
constexpr vlInt GCTracePrimitives = 0x08;

inline bool isInRange(vlInt address, vlInt start, vlInt limit) {
  return static_cast<uvlInt>(address) >= static_cast<uvlInt>(start) &&
         static_cast<uvlInt>(address) < static_cast<uvlInt>(limit);
}
inline bool isOldNonImm(vlInt obj) { return static_cast<uvlInt>(obj) >= static_cast<uvlInt>(oldSpaceStart); }

// The final target of a chain of forwarders (class index 8); the chain may
// end in an immediate.
inline vlInt followForwarderChain(vlInt oop) {
  while (isNonImmediate(oop) && classIndexOf(oop) == ForwarderClassIndex) oop = fetchPointerofObject(0, oop);
  return oop;
}

// Turns obj into a forwarder to target: format 7, class index 8, bits 22, 23
// and 29-31 kept, slot 0 the target; a 0-slot object gets one slot so that
// slot 0 exists for every reader.
inline void forwardTo(vlInt obj, vlInt target) {
  if (rawNumSlotsOf(obj) == 0) byteAtput(obj + 7, 1);
  longAtput(obj, static_cast<vlInt>((headerWord0(obj) & HeaderKeptBitsMask) + 0x07000008u));
  storePointerUncheckedofObjectwithValue(0, obj, target);
}

// Writes the live frame and stack pointers into the current page, so that
// every walk of the stack zone sees the head frame where it really is.
inline void writeBackHeadFramePointers() {
  if (stackPage != nullptr) {
    stackPage->headFP = framePointer;
    stackPage->headSP = stackPointer;
  }
}

// The UTC clock in microseconds (a monotonic one when the platform's is absent).
uvlLong gcMicrosecondsNow();

// ---- Walking the stack zone -------------------------------------------------------

enum class FrameSlotKind {
  Stacked,            // temporaries, stack values and receivers, arguments pushed for a callee
  Context,            // the frame's married context
  InterpreterMethod,  // an interpreter frame's method; ipSlot, when not null, holds a pc into it
  MachineCodeMethod,  // a machine-code frame's method field (the record, with flag bits)
  BaseFrameWords,     // from the base frame's arguments up to and including the page's base word
};

// Visits every word of a page in use that may hold an object, frame by frame
// from the head frame: visit(kind, slot, fp, ipSlot). For the current page the
// head pointers must have been written back first.
template <typename Visit>
void walkStackPageSlots(StackPage* page, Visit&& visit) {
  const bool current = page == stackPage;
  char* fp = page->headFP;
  char* sp = current ? page->headSP : page->headSP + 4;
  char* calleeFP = nullptr;
  for (;;) {
    char* receiver = fp + frameReceiverOffset(fp);
    for (char* p = sp; p <= receiver; p += 4) visit(FrameSlotKind::Stacked, reinterpret_cast<vlInt*>(p), fp, nullptr);
    if (frameHasContext(fp)) visit(FrameSlotKind::Context, &frameWordAt(fp, FrameContextOffset), fp, nullptr);
    if (isMachineCodeFrame(fp)) {
      visit(FrameSlotKind::MachineCodeMethod, &frameWordAt(fp, FrameMethodOffset), fp, nullptr);
    } else {
      vlInt* ipSlot = nullptr;
      if (calleeFP == nullptr) {
        if (!current) ipSlot = reinterpret_cast<vlInt*>(page->headSP);
        else if (frameWord(fp, IFrameSavedIPOffset) != 0) ipSlot = &frameWordAt(fp, IFrameSavedIPOffset);
      } else if (jeReturnToInterpreterTrampoline != 0 &&
                 static_cast<uvlIntptr_t>(static_cast<uvlInt>(frameWord(calleeFP, FrameReturnAddressOffset))) ==
                     jeReturnToInterpreterTrampoline) {
        ipSlot = &frameWordAt(fp, IFrameSavedIPOffset);
      } else {
        ipSlot = &frameWordAt(calleeFP, FrameReturnAddressOffset);
      }
      visit(FrameSlotKind::InterpreterMethod, &frameWordAt(fp, FrameMethodOffset), fp, ipSlot);
    }
    char* callerFP = frameCallerFP(fp);
    if (callerFP == nullptr) {
      for (char* p = fp + FrameFirstArgumentOffset; p <= page->baseAddress; p += 4)
        visit(FrameSlotKind::BaseFrameWords, reinterpret_cast<vlInt*>(p), fp, nullptr);
      return;
    }
    char* stackedReceiver = fp + frameStackedReceiverOffset(fp);
    for (char* p = fp + FrameFirstArgumentOffset; p <= stackedReceiver; p += 4)
      visit(FrameSlotKind::Stacked, reinterpret_cast<vlInt*>(p), fp, nullptr);
    sp = stackedReceiver + 4;
    calleeFP = fp;
    fp = callerFP;
  }
}

// Shifts a pc that points into oldMethod (of oldBytes bytes) by the distance
// the method moved.
inline void relocatePCInto(vlInt* pcSlot, vlInt oldMethod, vlInt oldBytes, vlInt newMethodAddress) {
  uvlInt pc = static_cast<uvlInt>(*pcSlot);
  if (pc > static_cast<uvlInt>(oldMethod) && pc < static_cast<uvlInt>(oldMethod) + static_cast<uvlInt>(oldBytes))
    *pcSlot = static_cast<vlInt>(pc + static_cast<uvlInt>(newMethodAddress - oldMethod));
}

// While set, objects remembered when the remembered set is full are flagged
// and noted instead of growing the set (nothing may be allocated then); the
// notes enter the set when it is cleared again.
void deferRememberedSetGrowth(bool defer);
// Sets the reference counts of young objects and refCountToShrinkRT.
void computeRefCountToShrinkRT();
