// Shared by the collectors, become, enumeration and the heap checks only: the
// small helpers that more than one of them needs (forwarders, context sender
// slots, the stack-page walk). Each file includes the engine state it roots
// and fixes from that state's owner.
#pragma once

#include <cstdint>

#include "jit/jexit.h"  // jeReturnToInterpreterTrampoline, for the stack walk
#include "vm/exec/frames.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

// Contexts: sender and pc slots. A married (or widowed) context's sender holds
// its frame pointer + 1, its pc the caller's frame pointer + 1.
inline bool contextSenderIsFrame(vlInt context) { return isIntegerObject(fetchPointerofObject(SenderIndex, context)); }
inline char* frameOfContextSender(vlInt context) {
  return reinterpret_cast<char*>(static_cast<uvlIntptr_t>(fetchPointerofObject(SenderIndex, context) - 1));
}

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

// The strong slots of a weak object: its class's fixed fields, never more
// than the object holds (image code may rewrite a class's format word after
// its instances were made).
inline vlInt weakFixedFieldsOf(vlInt weak) {
  const vlInt fixed = instanceSizeOf(followForwarderChain(fetchClassOfNonImm(weak)));
  const vlInt slots = numSlotsOf(weak);
  return fixed < slots ? fixed : slots;
}

// Turns obj into a forwarder to target: format 7, class index 8, bits 22, 23
// and 29-31 kept, slot 0 the target; a 0-slot object gets one slot so that
// slot 0 exists for every reader.
inline void forwardTo(vlInt obj, vlInt target) {
  if (rawNumSlotsOf(obj) == 0) byteAtput(obj + 7, 1);
  longAtput(obj, static_cast<vlInt>((headerWord0(obj) & HeaderKeptBitsMask) + 0x07000008u));
  storePointerUncheckedofObjectwithValue(0, obj, target);
}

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
