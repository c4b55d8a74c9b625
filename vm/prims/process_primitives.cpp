// The process and semaphore primitives: signal and wait, resume, suspend and
// yield, and the critical section's enter, exit and test-and-set.
//
// None checks the class of its receiver; a receiver of another shape is read
// by the slot layout of what it should be. A primitive that switches
// processes ends through the switch ending below and does not come back to
// its caller's code; every failure leaves the lists and the stack unchanged.
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/process/scheduler.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"

namespace {

inline vlInt slot(vlInt index, vlInt object) { return fetchPointerofObject(index, object); }
inline void slotput(vlInt index, vlInt object, vlInt value) { storePointerofObjectwithValue(index, object, value); }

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
SectionAndProcess sectionAndProcess() {
  if (argumentCount > 0) return {stackValue(1), stackTop()};
  return {stackTop(), activeProcess()};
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
  vlInt context = slot(SuspendedContextIndex, process);
  if (isImmediate(context) || classIndexOf(context) != MethodContextClassIndex) {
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
  vlInt next = slot(NextLinkIndex, process);
  if (slot(FirstLinkIndex, list) == process) {
    slotput(FirstLinkIndex, list, next);
    if (slot(LastLinkIndex, list) == process) slotput(LastLinkIndex, list, nilObj);
  } else {
    vlInt previous = slot(FirstLinkIndex, list);
    while (previous != nilObj && slot(NextLinkIndex, previous) != process) previous = slot(NextLinkIndex, previous);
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
  vlInt held = claimSection(sectionAndProcess());
  methodReturnValue(held != 0 ? held : nilObj);
}

}  // extern "C"
