// The process scheduler: lists, run queues, the process switch, preemption
// and semaphore signals.
#include "vm/process/scheduler.h"

#include "platform/host/messages.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/debug/trace_log.h"

extern "C" {

vlInt highestRunnableProcessPriority;
uvlLong statProcessSwitch;
vlInt preemptionYields;

}  // extern "C"

namespace {

constexpr vlInt TraceProcessSwitch = 3;

inline vlInt slot(vlInt index, vlInt object) { return fetchPointerofObject(index, object); }
// The store goes through the write barrier, which matters here because an old process or list can
// be made to point at a young context or process.
inline void slotput(vlInt index, vlInt object, vlInt value) { storePointerofObjectwithValue(index, object, value); }

vlInt processLists() { return slot(ProcessListsIndex, schedulerPointer()); }

inline vlInt priorityOf(vlInt process) { return integerValueOf(slot(PriorityIndex, process)); }

// Ring order after moving frames to a fresh page: the fresh page goes behind
// the free pages that follow it, so that they are taken first and it becomes
// the least recently used page in use.
void placeBehindFreePages(StackPage* fresh) {
  // With free pages A and B and used page C, the ring fresh, A, B, C becomes A, B, fresh, C.
  StackPage* inUse = fresh->nextPage;
  while (inUse != fresh && isFreeStackPage(inUse)) inUse = inUse->nextPage;
  // When every other page is free the walk comes back to fresh itself; linking fresh in front of
  // itself would cut it out of the ring.
  if (inUse == fresh || inUse->prevPage == fresh) return;
  fresh->prevPage->nextPage = fresh->nextPage;
  fresh->nextPage->prevPage = fresh->prevPage;
  fresh->nextPage = inUse;
  fresh->prevPage = inUse->prevPage;
  inUse->prevPage->nextPage = fresh;
  inUse->prevPage = fresh;
}

// The page on which context's frame is the head frame, ready to resume.
StackPage* pageToResume(vlInt context) {
  if (isMarriedOrWidowedContext(context) && !isWidowedContext(context)) {
    char* fp = frameOfMarriedContext(context);
    StackPage* page = stackPageFor(fp);
    if (fp == page->headFP) return page;
    StackPage* fresh = newStackPage();
    // Taking the fresh page may have divorced the frames of this very page;
    // the context is then single and gets a base frame below.
    if (isMarriedOrWidowedContext(context) && !isWidowedContext(context)) {
      // The frames above the context's frame move to the fresh page, which leaves that frame as
      // the head of its old page. That old page is therefore the one to resume.
      moveFramesInthroughtoPage(page, findFrameAboveinPage(fp, page), fresh);
      placeBehindFreePages(fresh);
      return page;
    }
  }
  // A single or widowed context has no frame to return to, so one is built from the context.
  return makeBaseFrameFor(context);
}

}  // namespace

bool isSemaphoreObject(vlInt oop) {
  // A class's hash bits serve as the class index of its instances, so this matches direct
  // instances of Semaphore only, not those of subclasses. Immediates are ruled out first because
  // they have no header to read.
  return isNonImmediate(oop) && classIndexOf(oop) == rawHashBitsOf(splObj(ClassSemaphore));
}

// A priority outside the scheduler's queues would index past its Array: that
// image is broken beyond repair.
vlInt runQueueFor(vlInt process) {
  vlInt priority = slot(PriorityIndex, process);
  vlInt lists = processLists();
  // The tag is tested before the value is decoded. With 80 lists, priorities 1 to 80 pass, and 80
  // selects slot 79.
  if (!isIntegerObject(priority) || integerValueOf(priority) < 1 || integerValueOf(priority) > numSlotsOf(lists)) {
    vlError("process priority outside the scheduler's run queues");
  }
  return slot(integerValueOf(priority) - 1, lists);
}

extern "C" {

vlInt activeProcess(void) { return slot(ActiveProcessIndex, schedulerPointer()); }

void addLastLinktoList(vlInt process, vlInt list) {
  if (slot(FirstLinkIndex, list) == nilObj) {
    slotput(FirstLinkIndex, list, process);
  } else {
    slotput(NextLinkIndex, slot(LastLinkIndex, list), process);
  }
  slotput(LastLinkIndex, list, process);
  slotput(MyListIndex, process, list);
}

vlInt removeFirstLinkOfList(vlInt list) {
  vlInt first = slot(FirstLinkIndex, list);
  // A single entry is both first and last, so both ends become nil. On an empty list first would
  // be nil, and the nextLink store below would write into the nil object. The removed process
  // keeps its myList, which queueing overwrites and transferTofrom clears.
  if (first == slot(LastLinkIndex, list)) {
    slotput(FirstLinkIndex, list, nilObj);
    slotput(LastLinkIndex, list, nilObj);
  } else {
    slotput(FirstLinkIndex, list, slot(NextLinkIndex, first));
  }
  slotput(NextLinkIndex, first, nilObj);
  return first;
}

void putToSleepyieldingIf(vlInt process, vlInt yieldFlag) {
  vlInt priority = priorityOf(process);
  vlInt queue = runQueueFor(process);
  // Raises the hint so that wakeHighestPriority doesn't start its scan below this queue: with 40
  // recorded, a process of priority 50 makes it 50. Zero stays zero, since it already makes the
  // scan start at the top.
  if (priority > highestRunnableProcessPriority && highestRunnableProcessPriority != 0) {
    highestRunnableProcessPriority = priority;
  }
  if (yieldFlag) {
    addLastLinktoList(process, queue);
    return;
  }
  vlInt oldFirst = slot(FirstLinkIndex, queue);
  slotput(FirstLinkIndex, queue, process);
  if (oldFirst == nilObj) {
    slotput(LastLinkIndex, queue, process);
  } else {
    slotput(NextLinkIndex, process, oldFirst);
  }
  slotput(MyListIndex, process, queue);
}

vlInt wakeHighestPriority(void) {
  stackPage->headFP = framePointer;
  stackPage->headSP = stackPointer;
  vlInt lists = processLists();
  vlInt p = highestRunnableProcessPriority;
  if (p == 0 || p > numSlotsOf(lists)) p = numSlotsOf(lists);
  for (; p >= 1; p--) {
    vlInt queue = slot(p - 1, lists);
    // Removing a dead process may uncover a live one behind it, so the same queue is retried until
    // it is empty.
    while (slot(FirstLinkIndex, queue) != nilObj) {
      vlInt process = removeFirstLinkOfList(queue);
      if (isLiveContext(followFieldofObject(SuspendedContextIndex, process))) {
        // Every queue above p has just been found empty, so p is a valid upper bound for the next
        // scan.
        highestRunnableProcessPriority = p;
        return process;
      }
      vlWarnPrintf("\n%s\n", "evicted zombie process from run queue");
    }
  }
  vlError("scheduler could not find a runnable process");
}

// The process must already be out of its list: myList is cleared here, but nothing is unlinked.
void transferTofrom(vlInt process, vlInt reason) {
  statProcessSwitch++;
  // A suspended page keeps its resume address on top of its stack. The end of this method pops the
  // same word from the page it switches to.
  stackPointer -= BytesPerWord;
  *reinterpret_cast<vlInt*>(stackPointer) = static_cast<vlInt>(instructionPointer);
  stackPage->headFP = framePointer;
  stackPage->headSP = stackPointer;
  instructionPointer = 0;
  vlInt oldProcess = activeProcess();
  if (traceFlags & TraceLogSwitchesAndGCs) addToTraceLog(TraceProcessSwitch, oldProcess, reason);

  // Adding one word leaves the instruction pointer just pushed out of the stack extent given to
  // the new context.
  vlInt oldContext = frameHasContext(framePointer) ? frameContext(framePointer)
                                                   : marryFrameSP(framePointer, stackPointer + BytesPerWord);
  slotput(SuspendedContextIndex, oldProcess, oldContext);
  slotput(ActiveProcessIndex, schedulerPointer(), process);

  slotput(MyListIndex, process, nilObj);
  // The context is read before the slot is cleared, because a running process has a nil
  // suspendedContext.
  vlInt context = followFieldofObject(SuspendedContextIndex, process);
  slotput(SuspendedContextIndex, process, nilObj);

  StackPage* page = pageToResume(context);
  setStackPageAndLimit(page);
  framePointer = page->headFP;
  stackPointer = page->headSP;
  // Only an interpreter frame supplies the method and bytecode set registers; for a machine code
  // frame they keep their old values.
  if (!isMachineCodeFrame(framePointer)) {
    method = iframeMethod(framePointer);
    bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOf(method));
  }
  instructionPointer = static_cast<uvlInt>(*reinterpret_cast<vlInt*>(stackPointer));
  stackPointer += BytesPerWord;
}

vlInt resumepreemptedYieldingIffrom(vlInt process, vlInt yieldFlag, vlInt reason) {
  vlInt active = activeProcess();
  // Equal priority does not preempt: with the active process at 40, one at 40 is queued and one at
  // 41 takes over.
  if (priorityOf(active) >= priorityOf(process)) {
    putToSleepyieldingIf(process, 1);
    return 0;
  }
  // Queueing the active process leaves the scheduler's activeProcess slot alone, so transferTofrom
  // can still find it there as the one to suspend.
  putToSleepyieldingIf(active, yieldFlag);
  transferTofrom(process, reason);
  return 1;
}

vlInt synchronousSignal(vlInt semaphore) {
  if (slot(FirstLinkIndex, semaphore) == nilObj) {
    vlInt excess = slot(ExcessSignalsIndex, semaphore);
    if (isIntegerObject(excess) && isIntegerValue(integerValueOf(excess) + 1)) {
      // The value is a SmallInteger, so the store needs no write barrier.
      storePointerUncheckedofObjectwithValue(ExcessSignalsIndex, semaphore, integerObjectOf(integerValueOf(excess) + 1));
    } else if (primFailCode == 0) {
      primFailCode = 1;
    }
    return 0;
  }
  vlInt first = followFieldofObject(FirstLinkIndex, semaphore);
  // The result is dropped; the call is made for its effect on the slot. removeFirstLinkOfList
  // compares first and last by identity, so both must hold the direct reference.
  followFieldofObject(LastLinkIndex, semaphore);
  followFieldofObject(SuspendedContextIndex, first);
  return resumepreemptedYieldingIffrom(removeFirstLinkOfList(semaphore), preemptionYields, SwitchFromSignal);
}

vlInt signalNoResume(vlInt semaphore) {
  // Without a waiter the signal is not counted in the semaphore, unlike in synchronousSignal; the
  // caller learns of it from the answer 1.
  if (slot(FirstLinkIndex, semaphore) == nilObj) return 1;
  putToSleepyieldingIf(removeFirstLinkOfList(semaphore), 1);
  return 0;
}

vlInt doSignalSemaphoreWithIndex(vlInt index) {
  vlInt externalObjects = splObj(ExternalObjectsArray);
  if (isImmediate(externalObjects) || index < 1 || index > numSlotsOf(externalObjects)) return 0;
  vlInt semaphore = slot(index - 1, externalObjects);
  // An answer of 0 covers an ignored index as well as a signal that was delivered without a
  // switch.
  return isSemaphoreObject(semaphore) ? synchronousSignal(semaphore) : 0;
}

}  // extern "C"
