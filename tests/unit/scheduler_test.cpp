// The scheduler's lists and signals, the process, clock and timer primitives
// where they do not switch processes, and the event check, on a small heap
// with hand-made processes, semaphores and run queues. Process switches
// themselves are exercised by the image programs under tests/programs.
#include "vm/process/scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/host/clocks.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/heartbeat.h"
#include "test_heap.h"
#include "vm/exec/event_check.h"
#include "vm/exec/frames.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/prims/profiling.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

namespace {

// Exercises process scheduling on a heap where the scheduler, its run queues, the semaphores and
// the processes are built by hand for each test. SetUp links these objects to the special objects
// array and lays out a small stack zone, since the VM code finds both through globals. Tests then
// call primitives through the call helper, or scheduler and event functions directly, and read the
// result from object slots and VM globals. Time is under the tests' control: they write the
// microsecond and millisecond clocks themselves. Globals outlive a test, so SetUp resets the
// common ones and some tests put back others they changed.
constexpr vlInt SemaphoreClassIndex = 60;
constexpr vlInt ProcessClassIndex = 61;
constexpr vlInt LinkedListClassIndex = 62;
constexpr vlInt PlainClassIndex = 63;
// Priorities run from 1 to 8, and the queue of priority p is element p - 1 of the run queue array.
constexpr vlInt Priorities = 8;
// One bit of the 32-bit word is the tag and one the sign, which leaves 2^30 - 1 = 1073741823 as
// the largest value.
constexpr vlInt MaxSmallInteger = (1 << 30) - 1;

class Scheduler : public ::testing::Test {
 protected:
  TestHeap heap;
  // Backs the stack pages. The VM's page pointers point into it, so it must live as long as the
  // test and must not be resized after SetUp.
  std::vector<char> zoneStorage;
  vlInt runQueues = 0;
  vlInt mainProcess = 0;  // the active process, priority 4

  void SetUp() override {
    vlInt specials = object(60, ArrayFormat, ArrayClassIndex);
    // Set before the rest because later lookups of the scheduler and the semaphores start from
    // this array.
    specialObjectsOop = specials;
    vlInt semaphoreClass = object(3, NonIndexablePointerFormat, PlainClassIndex);
    // The hash of the semaphore class is the class index that semaphores carry in their headers,
    // and this ties the two together. The class is not entered in the class table.
    setRawHashBitsOfto(semaphoreClass, SemaphoreClassIndex);
    storePointerUncheckedofObjectwithValue(ClassSemaphore, specials, semaphoreClass);
    runQueues = object(Priorities, ArrayFormat, ArrayClassIndex);
    for (vlInt i = 0; i < Priorities; i++) storePointerUncheckedofObjectwithValue(i, runQueues, list());
    vlInt scheduler = object(2, NonIndexablePointerFormat, PlainClassIndex);
    storePointerUncheckedofObjectwithValue(ProcessListsIndex, scheduler, runQueues);
    vlInt association = object(2, NonIndexablePointerFormat, PlainClassIndex);
    storePointerUncheckedofObjectwithValue(ValueIndex, association, scheduler);
    // The scheduler is reached in steps: special object, association value, scheduler, then its
    // process lists or active process. A missing link would break activeProcess and each run queue
    // lookup.
    storePointerUncheckedofObjectwithValue(SchedulerAssociation, specials, association);
    // The running process has no suspended context and is on no run queue. Its priority of 4 is
    // what the tests measure other priorities against.
    mainProcess = process(4, nilObj);
    storePointerUncheckedofObjectwithValue(ActiveProcessIndex, scheduler, mainProcess);
    highestRunnableProcessPriority = 0;
    preemptionYields = 1;

    zoneStorage.assign(stackZoneBytes(4, 2048) + 16, 0);
    // Rounds the start up to a 16-byte boundary, for which the 16 spare bytes are allocated:
    // 0x1008 + 15 = 0x1017, and clearing the low four bits gives 0x1010.
    char* zone = reinterpret_cast<char*>((reinterpret_cast<uvlIntptr_t>(zoneStorage.data()) + 15) & ~uvlIntptr_t{15});
    initializeStackPagesAt(zone, 4, 2048, 972);
    stackPage = &pages[0];
    // With the limit at its real value no event check is requested; a request shows as a limit
    // raised above it.
    stackLimit = stackPage->realStackLimit;
    framePointer = nullptr;
    stackPointer = stackPage->baseAddress - 64;
    instructionPointer = static_cast<uvlInt>(heapBase) + 64;  // an interpreted caller
    primFailCode = 0;
    // Zero means that no timer is armed.
    nextWakeupUsecs = 0;
    nextPollUsecs = ~uvlLong{0};  // no event polling in these tests
    interruptPending = signalLowSpace = 0;
    lowSpaceThreshold = 0;
  }

  // The zone's storage and the heap are released after this, so the globals that point into them
  // are cleared first.
  void TearDown() override {
    pages = nullptr;
    stackPage = nullptr;
    stackLimit = nullptr;
    mostRecentlyUsedPage = nullptr;
    specialObjectsOop = nilObj;
  }

  // Old space: the event check may scavenge, which moves young objects but
  // not old ones, and these tests keep raw references.
  vlInt object(vlInt slots, vlInt format, vlInt classIndex) {
    // The nil fill carries meaning: a list with nil links is empty, and a process whose list slot
    // is nil is on no list.
    vlInt obj = allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(objectBytesForSlots(slots)), format,
                                                             classIndex);
    for (vlInt i = 0; i < slots; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
    return obj;
  }
  vlInt list() { return object(2, NonIndexablePointerFormat, LinkedListClassIndex); }
  // A semaphore is a linked list with a count in its third slot, so members and the list functions
  // work on it unchanged. The count must be a SmallInteger; a nil there makes a wait fail.
  vlInt semaphore(vlInt excess = 0) {
    vlInt s = object(3, NonIndexablePointerFormat, SemaphoreClassIndex);
    storePointerUncheckedofObjectwithValue(ExcessSignalsIndex, s, integerObjectOf(excess));
    return s;
  }
  // A single context; a nil pc makes it dead.
  vlInt context(bool live = true) {
    // The pc only has to be a SmallInteger for the process to count as alive; these tests never
    // run the context.
    vlInt c = object(CtxtTempFrameStart + 4, IndexablePointerFormat, MethodContextClassIndex);
    if (live) storePointerUncheckedofObjectwithValue(InstructionPointerIndex, c, integerObjectOf(10));
    return c;
  }
  // Makes the process without queueing it; a test puts it on a run queue or semaphore itself.
  vlInt process(vlInt priority, vlInt suspendedContext) {
    vlInt p = object(4, NonIndexablePointerFormat, ProcessClassIndex);
    storePointerUncheckedofObjectwithValue(PriorityIndex, p, integerObjectOf(priority));
    storePointerUncheckedofObjectwithValue(SuspendedContextIndex, p, suspendedContext);
    return p;
  }
  vlInt suspendedProcess(vlInt priority) { return process(priority, context()); }
  vlInt queue(vlInt priority) { return fetchPointerofObject(priority - 1, runQueues); }
  vlInt slot(vlInt index, vlInt obj) { return fetchPointerofObject(index, obj); }
  vlInt excessOf(vlInt s) { return integerValueOf(slot(ExcessSignalsIndex, s)); }

  // The processes of a list, first to last.
  std::vector<vlInt> members(vlInt aList) {
    // Follows the next links up to nil, so a link left behind in a removed process would show up
    // as extra members.
    std::vector<vlInt> result;
    for (vlInt p = slot(FirstLinkIndex, aList); p != nilObj; p = slot(NextLinkIndex, p)) result.push_back(p);
    return result;
  }

  // Calls a primitive with receiver and arguments pushed; answers the failure
  // code and leaves the answer in *answer.
  vlInt call(PrimitiveFunction primitive, vlInt receiver, std::initializer_list<vlInt> arguments, vlInt* answer = nullptr) {
    // Each call starts from the same address, so nothing carries over from the call before. With
    // two arguments three words are pushed, and the primitive is entered with stackPointer at base
    // - 12.
    char* base = stackPage->baseAddress - 64;
    stackPointer = base;
    auto pushWord = [](vlInt w) {
      stackPointer -= 4;
      *reinterpret_cast<vlInt*>(stackPointer) = w;
    };
    pushWord(receiver);
    for (vlInt a : arguments) pushWord(a);
    char* entry = stackPointer;
    argumentCount = static_cast<vlInt>(arguments.size());
    primFailCode = 0;
    primitive();
    if (primFailCode) {
      // A failed primitive is retried as ordinary code that needs the same receiver and arguments,
      // so it may not pop anything.
      EXPECT_EQ(entry, stackPointer) << "a failing primitive leaves the stack as it was";
    } else {
      // However many arguments there were, one word remains at base - 4, where the receiver was
      // pushed. The answer is read only on success, so after a failure the caller's variable keeps
      // its old value.
      EXPECT_EQ(base - 4, stackPointer) << "the answer replaces the receiver";
      if (answer) *answer = *reinterpret_cast<vlInt*>(stackPointer);
    }
    return primFailCode;
  }
  PrimitiveFunction prim(int n) { return primitiveTable[n]; }
};

// ---- Lists and run queues ---------------------------------------------------------

TEST_F(Scheduler, PutToSleepQueuesAtTheEndOrTheFront) {
  vlInt a = suspendedProcess(3), b = suspendedProcess(3), c = suspendedProcess(3);
  // A second argument of 1 appends and 0 puts the process in front, so a, b and then c give the
  // order c, a, b. The last link must stay at b when c goes in at the head.
  putToSleepyieldingIf(a, 1);
  putToSleepyieldingIf(b, 1);
  putToSleepyieldingIf(c, 0);
  EXPECT_EQ((std::vector<vlInt>{c, a, b}), members(queue(3)));
  EXPECT_EQ(b, slot(LastLinkIndex, queue(3)));
  for (vlInt p : {a, b, c}) EXPECT_EQ(queue(3), slot(MyListIndex, p));
  EXPECT_EQ(c, removeFirstLinkOfList(queue(3)));
  // A removed process must drop its next link, or it would drag the rest of the old queue along
  // when it is put on another list.
  EXPECT_EQ(nilObj, slot(NextLinkIndex, c));
  EXPECT_EQ((std::vector<vlInt>{a, b}), members(queue(3)));
}

// Dead processes met on the way are dropped, each with a warning; the search
// falls through to lower priorities.
TEST_F(Scheduler, WakeHighestPriorityEvictsZombies) {
  // Two forms of a dead process: one whose context has a nil pc and one with no context at all.
  // Both sit above the live process, so the search has to pass them first.
  vlInt zombie1 = process(6, context(false)), zombie2 = process(6, nilObj);
  vlInt live = suspendedProcess(2);
  putToSleepyieldingIf(zombie1, 1);
  putToSleepyieldingIf(zombie2, 1);
  putToSleepyieldingIf(live, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(live, wakeHighestPriority());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ("\nevicted zombie process from run queue\n\nevicted zombie process from run queue\n", printed);
  // The search leaves the recorded highest priority at the queue where it found a process, not at
  // 6 where it started.
  EXPECT_EQ(2, highestRunnableProcessPriority);
  EXPECT_TRUE(members(queue(6)).empty());
}

// The active process is not on a run queue, so it does not count as runnable here. The death test
// runs the call in a child process and matches the message against its standard error.
TEST_F(Scheduler, WakeHighestPriorityWithNothingRunnableIsFatal) {
  EXPECT_DEATH(wakeHighestPriority(), "scheduler could not find a runnable process");
}

// ---- Signals without a switch ----------------------------------------------------

TEST_F(Scheduler, SignalCountsExcessSignalsUpToTheLargestSmallInteger) {
  vlInt s = semaphore(0), answer = 0;
  EXPECT_EQ(0, call(prim(85), s, {}, &answer));
  EXPECT_EQ(s, answer);
  EXPECT_EQ(1, excessOf(s));
  // One more signal would take the count out of the SmallInteger range, so the primitive has to
  // fail and leave the count alone.
  vlInt full = semaphore(MaxSmallInteger);
  EXPECT_EQ(PrimErrGenericFailure, call(prim(85), full, {}));
  EXPECT_EQ(MaxSmallInteger, excessOf(full));
}

// A waiter of the active process's priority (or lower) becomes runnable at the
// end of its queue; the active process runs on.
TEST_F(Scheduler, SignalToAnEqualOrLowerPriorityWaiterDoesNotSwitch) {
  for (vlInt priority : {4, 2}) {
    vlInt s = semaphore(), waiter = suspendedProcess(priority), other = suspendedProcess(priority);
    // Another process is already queued at that priority, which lets the test tell an append from
    // an insert at the front.
    putToSleepyieldingIf(other, 1);
    addLastLinktoList(waiter, s);
    EXPECT_EQ(0, call(prim(85), s, {}));
    EXPECT_EQ(mainProcess, activeProcess());
    EXPECT_EQ((std::vector<vlInt>{other, waiter}), members(queue(priority)));
    // The waiter used up the signal, so it must not be counted as an excess one as well.
    EXPECT_EQ(0, excessOf(s));
    EXPECT_TRUE(members(s).empty());
    while (slot(FirstLinkIndex, queue(priority)) != nilObj) removeFirstLinkOfList(queue(priority));
  }
}

TEST_F(Scheduler, WaitConsumesAnExcessSignal) {
  // Three excess signals let the wait return at once with two left. With a count of 0 the process
  // would block, which means a switch.
  vlInt s = semaphore(3);
  EXPECT_EQ(0, call(prim(86), s, {}));
  EXPECT_EQ(2, excessOf(s));
  vlInt broken = semaphore();
  storePointerUncheckedofObjectwithValue(ExcessSignalsIndex, broken, nilObj);
  EXPECT_EQ(PrimErrGenericFailure, call(prim(86), broken, {}));
}

TEST_F(Scheduler, ExternalIndexSignalsOnlySemaphores) {
  vlInt s = semaphore();
  vlInt external = object(3, ArrayFormat, ArrayClassIndex);
  storePointerUncheckedofObjectwithValue(0, external, s);
  storePointerUncheckedofObjectwithValue(1, external, list());
  storePointerUncheckedofObjectwithValue(ExternalObjectsArray, specialObjectsOop, external);
  // Indices start at 1. Index 2 names a plain list, 3 a nil slot and 4 lies past the end of the
  // three-slot array. Index 1 is the real semaphore and also answers 0, so the excess count is
  // what tells that only this signal was delivered.
  EXPECT_EQ(0, doSignalSemaphoreWithIndex(2));
  EXPECT_EQ(0, doSignalSemaphoreWithIndex(3));
  EXPECT_EQ(0, doSignalSemaphoreWithIndex(4));
  EXPECT_EQ(0, doSignalSemaphoreWithIndex(1));
  EXPECT_EQ(1, excessOf(s));
}

// ---- Resume, suspend, yield ----------------------------------------------------------

TEST_F(Scheduler, ResumeAndSuspendFailures) {
  struct Case {
    vlInt expected;
    int primitive;
    vlInt receiver;
  };
  vlInt waiting = suspendedProcess(2);
  vlInt s = semaphore();
  addLastLinktoList(waiting, s);
  // Its list slot names s, but the chain of s holds only the waiting process, so the search runs
  // to the end without finding it.
  vlInt lost = suspendedProcess(2);
  storePointerUncheckedofObjectwithValue(MyListIndex, lost, s);  // claims a list it is not on
  const Case cases[] = {
      {PrimErrGenericFailure, 87, process(2, nilObj)},       // never started or terminated
      {PrimErrGenericFailure, 87, process(2, semaphore())},  // not a context
      {PrimErrInappropriate, 87, waiting},                   // already on a list
      {PrimErrBadReceiver, 88, suspendedProcess(2)},         // already suspended
      {PrimErrGenericFailure, 88, lost},                     // not found on its list
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, call(prim(c.primitive), c.receiver, {})) << "primitive " << c.primitive;
  }
  // None of the failures may alter the semaphore's list.
  EXPECT_EQ((std::vector<vlInt>{waiting}), members(s));
}

TEST_F(Scheduler, ResumeOfALowerPriorityProcessQueuesIt) {
  // Priority 3 is below the active 4, so the process is only queued, and the primitive answers its
  // receiver.
  vlInt p = suspendedProcess(3), answer = 0;
  EXPECT_EQ(0, call(prim(87), p, {}, &answer));
  EXPECT_EQ(p, answer);
  EXPECT_EQ(mainProcess, activeProcess());
  EXPECT_EQ((std::vector<vlInt>{p}), members(queue(3)));
}

TEST_F(Scheduler, SuspendTakesAProcessOffItsList) {
  vlInt s = semaphore();
  vlInt a = suspendedProcess(2), b = suspendedProcess(2), c = suspendedProcess(2);
  for (vlInt p : {a, b, c}) addLastLinktoList(p, s);
  vlInt answer = 0;
  // The order c, a, b takes out the last, the first and then the only member. Removing the last
  // must move the last link back to b, removing the first must move the first link on to b, and
  // removing the only one must set both to nil. The answer is the list the process was on.
  EXPECT_EQ(0, call(prim(88), c, {}, &answer));
  EXPECT_EQ(s, answer);
  EXPECT_EQ((std::vector<vlInt>{a, b}), members(s));
  EXPECT_EQ(b, slot(LastLinkIndex, s));
  EXPECT_EQ(0, call(prim(88), a, {}, &answer));
  EXPECT_EQ((std::vector<vlInt>{b}), members(s));
  EXPECT_EQ(0, call(prim(88), b, {}, &answer));
  EXPECT_TRUE(members(s).empty());
  EXPECT_EQ(nilObj, slot(LastLinkIndex, s));
  for (vlInt p : {a, b, c}) {
    EXPECT_EQ(nilObj, slot(MyListIndex, p));
    EXPECT_EQ(nilObj, slot(NextLinkIndex, p));
  }
}

TEST_F(Scheduler, YieldWithNobodyElseReadyChangesNothing) {
  putToSleepyieldingIf(suspendedProcess(3), 1);  // another priority does not count
  EXPECT_EQ(0, call(prim(167), nilObj, {}));
  EXPECT_EQ(mainProcess, activeProcess());
  EXPECT_TRUE(members(queue(4)).empty());
}

// ---- Critical sections without blocking ------------------------------------------------

TEST_F(Scheduler, CriticalSectionOwnership) {
  vlInt section = object(3, NonIndexablePointerFormat, PlainClassIndex);
  vlInt other = suspendedProcess(4), answer = 0;
  // Primitive 186 enters for the active process: false means the section was free and is now
  // taken, true that the process already owned it. Primitive 187 tries on behalf of its argument
  // and adds nil for a section owned by another process, without waiting. Entering with 186 while
  // another process owns the section is not tried, because that would block.
  EXPECT_EQ(0, call(prim(186), section, {}, &answer));
  EXPECT_EQ(falseObj, answer);
  EXPECT_EQ(mainProcess, slot(CriticalSectionOwnerIndex, section));
  EXPECT_EQ(0, call(prim(186), section, {}, &answer));
  EXPECT_EQ(trueObj, answer);
  EXPECT_EQ(0, call(prim(187), section, {other}, &answer));
  EXPECT_EQ(nilObj, answer);
  EXPECT_EQ(0, call(prim(187), section, {mainProcess}, &answer));
  EXPECT_EQ(trueObj, answer);
  // Leaving with nobody waiting clears the owner, so the next attempt by the other process finds
  // the section free and answers false.
  EXPECT_EQ(0, call(prim(185), section, {}));
  EXPECT_EQ(nilObj, slot(CriticalSectionOwnerIndex, section));
  EXPECT_EQ(0, call(prim(187), section, {other}, &answer));
  EXPECT_EQ(falseObj, answer);
  EXPECT_EQ(other, slot(CriticalSectionOwnerIndex, section));
}

TEST_F(Scheduler, ExitHandsTheSectionToItsFirstWaiter) {
  vlInt section = object(3, NonIndexablePointerFormat, PlainClassIndex);
  storePointerUncheckedofObjectwithValue(CriticalSectionOwnerIndex, section, mainProcess);
  vlInt waiter = suspendedProcess(3);
  addLastLinktoList(waiter, section);
  EXPECT_EQ(0, call(prim(185), section, {}));
  // Ownership passes to the waiter during the exit itself, before the waiter has run, so no other
  // process can take the section in between. The waiter has priority 3 and is only queued.
  EXPECT_EQ(waiter, slot(CriticalSectionOwnerIndex, section));
  EXPECT_TRUE(members(section).empty());
  EXPECT_EQ((std::vector<vlInt>{waiter}), members(queue(3)));
  EXPECT_EQ(mainProcess, activeProcess());
}

// ---- Timer and clock primitives ---------------------------------------------------------

TEST_F(Scheduler, SignalAtMillisecondsArmsTheTimerAcrossTheWrap) {
  constexpr uvlLong Now = 3913056000ULL * 1000000ULL;
  utcMicrosecondClock = Now;
  struct Case {
    uvlLong expected;
    uint32_t clock;
    vlInt time;
  };
  // The time is a value of the wrapping millisecond clock, and the distance is taken modulo its
  // period, mask + 1. From mask - 9 to 5 there are 10 steps to reach 0 and 5 more, 15 ms or 15000
  // microseconds. A target 1 ms behind the clock is therefore mask ms ahead, not overdue.
  const Case cases[] = {
      {Now + 7200000000ULL, 1000, 1000 + 7200000},  // two hours ahead
      {Now, 1000, 1000},                            // due now
      {Now + 15000, MillisecondClockMask - 9, 5},   // just after the wrap
      {Now + 1000ULL * MillisecondClockMask, 1, 0}, // just behind: almost a whole period ahead
  };
  vlInt s = semaphore();
  for (const Case& c : cases) {
    millisecondClock = c.clock;
    EXPECT_EQ(0, call(prim(136), nilObj, {s, integerObjectOf(c.time)}));
    EXPECT_EQ(c.expected, nextWakeupUsecs) << "clock " << c.clock << " time " << c.time;
    EXPECT_EQ(s, splObj(TheTimerSemaphore));
  }
  EXPECT_EQ(PrimErrBadArgument, call(prim(136), nilObj, {s, integerObjectOf(-1)}));
  EXPECT_EQ(PrimErrBadArgument, call(prim(136), nilObj, {list(), integerObjectOf(5)}));
  // A nil semaphore disarms the timer: the registration and the wakeup time are both cleared,
  // whatever time is given.
  EXPECT_EQ(0, call(prim(136), nilObj, {nilObj, integerObjectOf(5)}));
  EXPECT_EQ(nilObj, splObj(TheTimerSemaphore));
  EXPECT_EQ(0u, nextWakeupUsecs);

  // Primitive 242 takes an absolute microsecond time, so no wrap is involved. The value exceeds
  // the SmallInteger range and is passed as a large integer.
  EXPECT_EQ(0, call(prim(242), nilObj, {s, positive64BitIntegerFor(Now + 1)}));
  EXPECT_EQ(Now + 1, nextWakeupUsecs);
  EXPECT_EQ(0, call(prim(242), nilObj, {nilObj, positive64BitIntegerFor(Now + 1)}));
  EXPECT_EQ(nilObj, splObj(TheTimerSemaphore));
  EXPECT_EQ(0u, nextWakeupUsecs);
}

TEST_F(Scheduler, SemaphoreRegistrationAcceptsOnlySemaphores) {
  vlInt s = semaphore();
  for (int primitive : {134, 124}) {
    vlInt index = primitive == 134 ? TheInterruptSemaphore : TheLowSpaceSemaphore;
    EXPECT_EQ(0, call(prim(primitive), nilObj, {s}));
    EXPECT_EQ(s, splObj(index));
    // A rejected argument must leave the earlier registration in place; only nil removes it.
    EXPECT_EQ(PrimErrBadArgument, call(prim(primitive), nilObj, {object(2, ArrayFormat, ArrayClassIndex)}));
    EXPECT_EQ(s, splObj(index));
    EXPECT_EQ(0, call(prim(primitive), nilObj, {nilObj}));
    EXPECT_EQ(nilObj, splObj(index));
  }
}

TEST_F(Scheduler, UtcAndOffsetPrimitives) {
  constexpr uvlLong Now = 3913056000ULL * 1000000ULL + 123456;
  utcMicrosecondClock = Now;
  // The offset is kept in microseconds but answered in seconds, so 3600000000 becomes 3600.
  vmGMTOffset = 3600LL * 1000000;
  vlInt answer = 0;
  ASSERT_EQ(0, call(prim(244), nilObj, {}, &answer));
  EXPECT_EQ(Now, positive64BitValueOf(slot(0, answer)));
  EXPECT_EQ(integerObjectOf(3600), slot(1, answer));
  ASSERT_EQ(0, call(primitiveUtcWithOffset, nilObj, {}, &answer));
  // This primitive gives the same instant counted from a later starting point, so its first
  // element is smaller by a fixed amount.
  EXPECT_EQ(Now - 2177452800000000ULL, positive64BitValueOf(slot(0, answer)));
  // A caller may pass its own array of at least two slots, which is filled and answered instead of
  // a new one. One slot is too few.
  vlInt filled = object(3, ArrayFormat, ArrayClassIndex);
  ASSERT_EQ(0, call(prim(244), nilObj, {filled}, &answer));
  EXPECT_EQ(filled, answer);
  EXPECT_EQ(integerObjectOf(3600), slot(1, filled));
  EXPECT_EQ(PrimErrBadArgument, call(prim(244), nilObj, {object(1, ArrayFormat, ArrayClassIndex)}));
  EXPECT_EQ(PrimErrBadArgument, call(prim(244), nilObj, {integerObjectOf(3)}));
  EXPECT_EQ(PrimErrBadNumArgs, call(prim(244), nilObj, {filled, filled}));
  // The offset is a VM global that SetUp does not reset.
  vmGMTOffset = 0;
}

// The seconds since 1901 have exceeded the SmallInteger range since 1935.
TEST_F(Scheduler, SecondsClockAnswersALargeInteger) {
  vlInt answer = 0;
  ASSERT_EQ(0, call(prim(137), nilObj, {}, &answer));
  // Fatal on purpose: the class index read next needs an object with a header, which a
  // SmallInteger does not have.
  ASSERT_FALSE(isIntegerObject(answer));
  EXPECT_EQ(LargePositiveIntegerClassIndex, classIndexOf(answer));
  // The clock may pass a second boundary between the primitive and this reading, hence the
  // tolerance of one second.
  EXPECT_NEAR(static_cast<double>(ioSecondsNow()), static_cast<double>(positive32BitValueOf(answer)), 1.0);
}

// ---- The event check --------------------------------------------------------------

TEST_F(Scheduler, RequestBeforeTheStackZoneExistsDoesNothing) {
  // A null limit stands for a zone that is not set up yet. The request must then leave both the
  // limit and the statistics count unchanged.
  stackLimit = nullptr;
  uvlLong before = statForceInterruptCheck;
  EXPECT_EQ(0, forceInterruptCheck());
  EXPECT_EQ(nullptr, stackLimit);
  EXPECT_EQ(before, statForceInterruptCheck);
  stackLimit = stackPage->realStackLimit;
  forceInterruptCheck();
  // The stack grows down, so a limit of all one bits lies above any stack pointer and makes the
  // next stack check stop for events. The page keeps its own copy of the limit, and both must be
  // raised together and restored together.
  EXPECT_EQ(reinterpret_cast<char*>(~uvlIntptr_t{0}), stackLimit);
  EXPECT_EQ(stackLimit, stackPage->stackLimit);
  EXPECT_EQ(before + 1, statForceInterruptCheck);
  checkForEventsMayContextSwitch(1);
  EXPECT_EQ(stackPage->realStackLimit, stackLimit);
  EXPECT_EQ(stackPage->realStackLimit, stackPage->stackLimit);
}

TEST_F(Scheduler, TimerFiresOnceItsTimeHasCome) {
  constexpr uvlLong Now = 3913056000ULL * 1000000ULL;
  utcMicrosecondClock = Now;
  vlInt s = semaphore();
  storePointerUncheckedofObjectwithValue(TheTimerSemaphore, specialObjectsOop, s);
  struct Case {
    vlInt expectedSignals;
    uvlLong wakeup;
  };
  // The four cases are no timer armed, one microsecond early, exactly due and five microseconds
  // late. Firing resets the wakeup time to 0 so that the same timer cannot fire again, while a
  // timer not yet due keeps its time.
  const Case cases[] = {{0, 0}, {0, Now + 1}, {1, Now}, {1, Now - 5}};
  for (const Case& c : cases) {
    storePointerUncheckedofObjectwithValue(ExcessSignalsIndex, s, integerObjectOf(0));
    nextWakeupUsecs = c.wakeup;
    checkForEventsMayContextSwitch(1);
    EXPECT_EQ(c.expectedSignals, excessOf(s)) << "wakeup " << c.wakeup;
    EXPECT_EQ(c.expectedSignals ? 0u : c.wakeup, nextWakeupUsecs);
  }
}

// A due profile tick samples the active process and the method (nil when its
// primitive failed) and requests a check; a tick not yet due samples nothing.
TEST_F(Scheduler, ProfileTickSamplesOnlyWhenDue) {
  const vlInt aMethod = object(1, NonIndexablePointerFormat, PlainClassIndex);
  char* const requested = reinterpret_cast<char*>(~uvlIntptr_t{0});
  struct Case {
    vlLong ticksAhead;
    vlInt failCode;
    bool sampled;
  };
  // A tick 2^40 clock units ahead cannot fall due while the test runs. With 0 the clock has
  // reached the tick by the time it is checked, and -5 is already overdue.
  const Case cases[] = {{vlLong{1} << 40, 0, false}, {0, 0, true}, {-5, PrimErrGenericFailure, true}};
  for (const Case& c : cases) {
    profileProcess = profileMethod = nilObj;
    // Puts the limit back to its real value in each round, so that a raised one can only come from
    // this round's check.
    stackLimit = stackPage->stackLimit = stackPage->realStackLimit;
    primFailCode = c.failCode;
    const vlLong tick = static_cast<vlLong>(ioHighResClock()) + c.ticksAhead;
    nextProfileTick = tick;
    checkProfileTick(aMethod);
    if (c.sampled) {
      EXPECT_EQ(mainProcess, profileProcess) << "ahead " << c.ticksAhead;
      EXPECT_EQ(c.failCode == 0 ? aMethod : nilObj, profileMethod) << "ahead " << c.ticksAhead;
      // Zero marks the tick as used up, so one due time gives one sample.
      EXPECT_EQ(0, nextProfileTick) << "ahead " << c.ticksAhead;
      EXPECT_EQ(requested, stackLimit) << "ahead " << c.ticksAhead;
    } else {
      EXPECT_EQ(nilObj, profileProcess) << "ahead " << c.ticksAhead;
      EXPECT_EQ(nilObj, profileMethod) << "ahead " << c.ticksAhead;
      EXPECT_EQ(tick, nextProfileTick) << "ahead " << c.ticksAhead;
      EXPECT_EQ(stackPage->realStackLimit, stackLimit) << "ahead " << c.ticksAhead;
    }
  }
  // Leaves no reference to this heap's objects in the globals and no tick pending for later tests.
  profileProcess = profileMethod = nilObj;
  nextProfileTick = 0;
  primFailCode = 0;
}

// A check that may not switch leaves every signal pending for the next one.
TEST_F(Scheduler, CheckThatMayNotSwitchDefersTheSignals) {
  constexpr uvlLong Now = 3913056000ULL * 1000000ULL;
  utcMicrosecondClock = Now;
  vlInt timer = semaphore(), interrupt = semaphore(), lowSpace = semaphore(), external = semaphore();
  storePointerUncheckedofObjectwithValue(TheTimerSemaphore, specialObjectsOop, timer);
  storePointerUncheckedofObjectwithValue(TheInterruptSemaphore, specialObjectsOop, interrupt);
  storePointerUncheckedofObjectwithValue(TheLowSpaceSemaphore, specialObjectsOop, lowSpace);
  vlInt externals = object(1, ArrayFormat, ArrayClassIndex);
  storePointerUncheckedofObjectwithValue(0, externals, external);
  storePointerUncheckedofObjectwithValue(ExternalObjectsArray, specialObjectsOop, externals);
  // Has to run before the external signal is requested below, which is recorded in the table it
  // prepares.
  ioInitExternalSemaphores();
  // Four sources are made ready at once: a timer due now, the interrupt flag, the low space flag
  // and a request for external semaphore 1, which is slot 0 of the array.
  nextWakeupUsecs = Now;
  setInterruptPending(1);
  signalLowSpace = 1;
  ASSERT_EQ(1, signalSemaphoreWithIndex(1));
  checkForEventsMayContextSwitch(0);
  for (vlInt s : {timer, interrupt, lowSpace, external}) EXPECT_EQ(0, excessOf(s));
  checkForEventsMayContextSwitch(1);
  for (vlInt s : {timer, interrupt, lowSpace, external}) EXPECT_EQ(1, excessOf(s));
  // A third check with nothing new must add no signal, which shows that the second one cleared all
  // four requests.
  checkForEventsMayContextSwitch(1);
  for (vlInt s : {timer, interrupt, lowSpace, external}) EXPECT_EQ(1, excessOf(s));
}

// Low space is flagged once: the threshold drops to 0, and special object 22
// keeps the first process that ran short. (The check scavenges first, which
// moves the young test objects: they are found again through the roots.)
TEST_F(Scheduler, LowSpaceFiresOnce) {
  storePointerUncheckedofObjectwithValue(TheLowSpaceSemaphore, specialObjectsOop, semaphore());
  // Fetches the semaphore again through the special objects each time instead of holding on to its
  // address.
  auto lowSpaceSignals = [] { return integerValueOf(fetchPointerofObject(ExcessSignalsIndex, splObj(TheLowSpaceSemaphore))); };
  growHeadroom = 0;  // nothing to grow
  for (vlInt priority : {4, 5}) {
    // One more than the free space puts the heap just below its threshold, and the GC flag makes
    // the check collect and look at the free space.
    lowSpaceThreshold = totalFreeOldSpace + 1;
    needGCFlag = 1;
    checkForEventsMayContextSwitch(1);
    EXPECT_EQ(0u, lowSpaceThreshold);
    EXPECT_EQ(integerObjectOf(4), slot(PriorityIndex, splObj(ProcessSignalingLowSpace))) << "round " << priority;
    // Makes a process of priority 5 active for the second round. The slot must still hold the one
    // of priority 4, while the semaphore has been signalled in both rounds.
    storePointerofObjectwithValue(ActiveProcessIndex, schedulerPointer(), suspendedProcess(priority + 1));
  }
  EXPECT_EQ(2, lowSpaceSignals()) << "once per threshold set";
  // With a threshold of 0 the free space can never be below it, so a further collection adds no
  // signal.
  lowSpaceThreshold = 0;
  needGCFlag = 1;
  checkForEventsMayContextSwitch(1);
  EXPECT_EQ(2, lowSpaceSignals());
  needGCFlag = 0;
}

// The heartbeat's hook times a primitive that runs across whole beats (no
// check between them); the check signals the watch's semaphore once, and the
// primitive reports the method and the time. A suppressed heartbeat requests
// nothing at all.
TEST_F(Scheduler, HeartbeatHookWatchesLongRunningPrimitives) {
  suppressHeartbeatFlag = 1;
  forceInterruptCheckFromHeartbeat();
  EXPECT_EQ(stackPage->realStackLimit, stackLimit);
  suppressHeartbeatFlag = 0;

  constexpr uvlLong T0 = 3913056000ULL * 1000000ULL;
  vlInt s = semaphore();
  vlInt watched = object(4, FirstCompiledMethodFormat, PlainClassIndex);
  longRunningPrimitiveCheckSemaphore = s;
  longRunningPrimitiveSignalUndelivered = 1;
  newMethod = watched;
  utcMicrosecondClock = T0;
  // The first beat records the start time and the method. A second beat with no event check in
  // between shows that the primitive is still running and records the stop time.
  forceInterruptCheckFromHeartbeat();
  EXPECT_EQ(T0, longRunningPrimitiveStartUsecs);
  EXPECT_EQ(watched, longRunningPrimitiveCheckMethod);
  utcMicrosecondClock = T0 + 4600;
  forceInterruptCheckFromHeartbeat();
  EXPECT_EQ(T0 + 4600, longRunningPrimitiveStopUsecs);

  checkForEventsMayContextSwitch(1);
  checkForEventsMayContextSwitch(1);
  EXPECT_EQ(1, excessOf(s)) << "delivered once";
  vlInt report = 0;
  ASSERT_EQ(0, call(primitiveLongRunningPrimitive, nilObj, {}, &report));
  ASSERT_TRUE(isNonImmediate(report) && numSlotsOf(report) == 3);
  EXPECT_EQ(watched, slot(0, report));
  // The elapsed 4600 microseconds are reported in milliseconds, rounded to 5 rather than cut to 4.
  EXPECT_EQ(integerObjectOf(5), slot(1, report));
  EXPECT_EQ(integerObjectOf(0), slot(2, report));
  // Reading the report clears the watch, so asking again answers nil.
  EXPECT_EQ(0u, longRunningPrimitiveStartUsecs);
  ASSERT_EQ(0, call(primitiveLongRunningPrimitive, nilObj, {}, &report));
  EXPECT_EQ(nilObj, report);

  // A check between two beats means the primitive ended: the watch starts over.
  forceInterruptCheckFromHeartbeat();
  checkForEventsMayContextSwitch(1);
  utcMicrosecondClock = T0 + 9000;
  forceInterruptCheckFromHeartbeat();
  // Had the watch gone on across the check, this beat would have set the stop time. Instead it
  // counts as a first beat and moves the start to T0 + 9000.
  EXPECT_EQ(0u, longRunningPrimitiveStopUsecs);
  EXPECT_EQ(T0 + 9000, longRunningPrimitiveStartUsecs);
  // Switches the watch off, since this global would otherwise keep naming an object of a heap that
  // is about to go.
  longRunningPrimitiveCheckSemaphore = 0;
}

}  // namespace
