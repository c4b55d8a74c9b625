// The process and semaphore primitives: signal and wait, resume, suspend and
// yield, and the critical section's enter, exit and test-and-set.
//
// None checks the class of its receiver, but each checks the shape of what it
// touches: the receiver (2) and a process argument (3) must have the fields
// the layout names, a list's links must be objects with a next link, and a
// process about to be resumed must have a run-queue priority and a context
// to resume. A primitive that switches
// processes ends through the switch ending below and does not come back to
// its caller's code; every failure leaves the lists and the stack unchanged.
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/process/scheduler.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"

namespace {

using prims::hasPointerFields;

constexpr vlInt ProcessSlots = MyListIndex + 1;
constexpr vlInt LinkedListSlots = LastLinkIndex + 1;
constexpr vlInt SemaphoreSlots = ExcessSignalsIndex + 1;
constexpr vlInt CriticalSectionSlots = CriticalSectionOwnerIndex + 1;

inline vlInt slot(vlInt index, vlInt object) { return fetchPointerofObject(index, object); }
inline void slotput(vlInt index, vlInt object, vlInt value) { storePointerofObjectwithValue(index, object, value); }

// A link of a list: nil or an object with a next link.
inline bool isLinkOrNil(vlInt link) { return link == nilObj || hasPointerFields(link, NextLinkIndex + 1); }

// A list whose first and last links can be followed and appended to.
bool isListShaped(vlInt list, vlInt slots) {
  return hasPointerFields(list, slots) && isLinkOrNil(slot(FirstLinkIndex, list)) &&
         isLinkOrNil(slot(LastLinkIndex, list)) &&
         (slot(FirstLinkIndex, list) == nilObj) == (slot(LastLinkIndex, list) == nilObj);
}

// A process the scheduler can queue: all its fields, and a priority that
// names one of the run queues (runQueueFor stops the VM on any other).
bool isProcessShaped(vlInt process) {
  if (!hasPointerFields(process, ProcessSlots)) return false;
  vlInt priority = slot(PriorityIndex, process);
  vlInt lists = fetchPointerofObject(ProcessListsIndex, schedulerPointer());
  return isIntegerObject(priority) && integerValueOf(priority) >= 1 && hasPointerFields(lists, integerValueOf(priority)) &&
         isListShaped(slot(integerValueOf(priority) - 1, lists), LinkedListSlots);
}

// A process that may be switched to: queueable, with a context to resume (a
// dead one too: resuming it sends cannotReturn:).
bool isResumableProcess(vlInt process) {
  return isProcessShaped(process) && isMethodContextObject(followFieldofObject(SuspendedContextIndex, process));
}

// The first waiter of a list, when there is one, can be resumed.
inline bool firstWaiterIsResumable(vlInt list) {
  vlInt first = slot(FirstLinkIndex, list);
  return first == nilObj || isResumableProcess(followFieldofObject(FirstLinkIndex, list));
}

// Whether the primitive's caller is interpreted (its pc lies in the heap);
// noted before the switch.
inline bool callerIsInterpreted() { return !isMachineCodeAddress(instructionPointer); }

// Continues the process the switch made active.
void switchEnding(bool callerInterpreted) {
  if (nextProfileTick > 0) checkProfileTick(newMethod);
  returnToExecutivepostContextSwitch(callerInterpreted ? 1 : 0, 1);
}

// The active process stops and the highest runnable one takes over.
void suspendActiveAndSwitch(vlInt reason) {
  bool interpreted = callerIsInterpreted();
  transferTofrom(wakeHighestPriority(), reason);
  switchEnding(interpreted);
}

// The section and the process a critical-section primitive acts for: the
// argument when there is one, else the active process.
struct SectionAndProcess {
  vlInt section;
  vlInt process;
};
// Null section when the operands have the wrong shape (the code is set).
SectionAndProcess sectionAndProcess() {
  if (argumentCount > 1) {
    primitiveFailFor(PrimErrBadNumArgs);
    return {0, 0};
  }
  SectionAndProcess acting =
      argumentCount > 0 ? SectionAndProcess{stackValue(1), stackTop()} : SectionAndProcess{stackTop(), activeProcess()};
  if (!isListShaped(acting.section, CriticalSectionSlots)) {
    primitiveFailFor(PrimErrBadReceiver);
    return {0, 0};
  }
  if (!isProcessShaped(acting.process)) {
    primitiveFailFor(PrimErrBadArgument);
    return {0, 0};
  }
  return acting;
}

// A free section becomes the process's: false. The process's own: true.
// Another's: 0, and nothing changes.
vlInt claimSection(SectionAndProcess acting) {
  vlInt owner = slot(CriticalSectionOwnerIndex, acting.section);
  if (owner == nilObj) {
    slotput(CriticalSectionOwnerIndex, acting.section, acting.process);
    return falseObj;
  }
  return owner == acting.process ? trueObj : 0;
}

}  // namespace

extern "C" {

// 85: resumes the first waiting process, or counts an excess signal.
void primitiveSignal(void) {
  vlInt semaphore = stackValue(argumentCount);
  if (!isListShaped(semaphore, SemaphoreSlots) || !firstWaiterIsResumable(semaphore)) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  bool interpreted = callerIsInterpreted();
  if (synchronousSignal(semaphore)) {
    switchEnding(interpreted);
    return;
  }
  if (!primFailCode) pop(argumentCount);
}

// 86: consumes an excess signal, or waits.
void primitiveWait(void) {
  vlInt semaphore = stackValue(argumentCount);
  if (!isListShaped(semaphore, SemaphoreSlots)) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  vlInt excess = slot(ExcessSignalsIndex, semaphore);
  if (!isIntegerObject(excess)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  pop(argumentCount);
  if (integerValueOf(excess) > 0) {
    storePointerUncheckedofObjectwithValue(ExcessSignalsIndex, semaphore, integerObjectOf(integerValueOf(excess) - 1));
    return;
  }
  addLastLinktoList(activeProcess(), semaphore);
  suspendActiveAndSwitch(SwitchFromWait);
}

// 87: makes a suspended process runnable, switching to it when it has the
// higher priority. A process already on a list (runnable or waiting) is
// refused: linking it into a second list would tie the lists into a loop.
void primitiveResume(void) {
  vlInt process = stackValue(argumentCount);
  if (!isProcessShaped(process)) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  if (!isMethodContextObject(followFieldofObject(SuspendedContextIndex, process))) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  if (slot(MyListIndex, process) != nilObj) {
    primitiveFailFor(PrimErrInappropriate);
    return;
  }
  pop(argumentCount);
  bool interpreted = callerIsInterpreted();
  if (resumepreemptedYieldingIffrom(process, preemptionYields, SwitchFromResume)) switchEnding(interpreted);
}

// 88: takes a process off its list; the active process stops running and
// sees nil as the answer when it is resumed.
void primitiveSuspend(void) {
  vlInt process = stackValue(argumentCount);
  if (!hasPointerFields(process, ProcessSlots)) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  if (process == activeProcess()) {
    pop(argumentCount);
    *reinterpret_cast<vlInt*>(stackPointer) = nilObj;
    suspendActiveAndSwitch(SwitchFromSuspend);
    return;
  }
  vlInt list = followFieldofObject(MyListIndex, process);
  if (list == nilObj) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  if (!isListShaped(list, LinkedListSlots)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  vlInt next = slot(NextLinkIndex, process);
  if (slot(FirstLinkIndex, list) == process) {
    slotput(FirstLinkIndex, list, next);
    if (slot(LastLinkIndex, list) == process) slotput(LastLinkIndex, list, nilObj);
  } else {
    vlInt previous = slot(FirstLinkIndex, list);
    while (previous != nilObj && slot(NextLinkIndex, previous) != process) {
      previous = slot(NextLinkIndex, previous);
      if (!isLinkOrNil(previous)) break;
    }
    if (!isLinkOrNil(previous)) previous = nilObj;
    if (previous == nilObj) {
      primitiveFailFor(PrimErrGenericFailure);
      return;
    }
    slotput(NextLinkIndex, previous, next);
    if (slot(LastLinkIndex, list) == process) slotput(LastLinkIndex, list, previous);
  }
  slotput(NextLinkIndex, process, nilObj);
  slotput(MyListIndex, process, nilObj);
  methodReturnValue(list);
}

// 167: lets the other ready processes of the active priority run first.
void primitiveYield(void) {
  vlInt active = activeProcess();
  vlInt queue = runQueueFor(active);
  pop(argumentCount);
  if (slot(FirstLinkIndex, queue) == nilObj) return;
  addLastLinktoList(active, queue);
  suspendActiveAndSwitch(SwitchFromYield);
}

// 185: hands the section to its first waiter, or frees it.
void primitiveExitCriticalSection(void) {
  vlInt section = stackValue(argumentCount);
  if (!isListShaped(section, CriticalSectionSlots) || !firstWaiterIsResumable(section)) {
    primitiveFailFor(PrimErrBadReceiver);
    return;
  }
  pop(argumentCount);
  if (slot(FirstLinkIndex, section) == nilObj) {
    slotput(CriticalSectionOwnerIndex, section, nilObj);
    return;
  }
  vlInt owner = removeFirstLinkOfList(section);
  slotput(CriticalSectionOwnerIndex, section, owner);
  bool interpreted = callerIsInterpreted();
  if (resumepreemptedYieldingIffrom(owner, preemptionYields, SwitchFromExitCriticalSection)) switchEnding(interpreted);
}

// 186: answers whether the process held the section already; waits while
// another holds it, and then owns it and sees false.
void primitiveEnterCriticalSection(void) {
  SectionAndProcess acting = sectionAndProcess();
  if (acting.section == 0) return;
  if (vlInt held = claimSection(acting)) {
    methodReturnValue(held);
    return;
  }
  methodReturnValue(falseObj);
  addLastLinktoList(acting.process, acting.section);
  suspendActiveAndSwitch(SwitchFromEnterCriticalSection);
}

// 187: as 186 without ever waiting: nil when another process owns it.
void primitiveTestAndSetOwnershipOfCriticalSection(void) {
  SectionAndProcess acting = sectionAndProcess();
  if (acting.section == 0) return;
  vlInt held = claimSection(acting);
  methodReturnValue(held != 0 ? held : nilObj);
}

}  // extern "C"
