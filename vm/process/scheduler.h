// The process scheduler: run queues, semaphores, the process switch that
// moves execution between stack pages, and preemption.
//
// A process is running (the scheduler's activeProcess: its suspendedContext
// is nil and its frames are on the stack pages), runnable (in the run queue of
// its priority; myList is that queue), waiting (in a Semaphore or a critical
// section's list) or suspended (in no list). The run queue for priority p is
// element p - 1 of the scheduler's Array of LinkedLists; the number of
// priorities is that Array's size. Every store into a process, list,
// semaphore or the scheduler goes through the write barrier.
//
// Everything here runs on the VM thread. Other threads request signals only
// by external semaphore index; the event check turns them into
// synchronousSignal calls here.
#pragma once

#include "vm/vltypes.h"

// Process slots.
constexpr vlInt NextLinkIndex = 0;
constexpr vlInt SuspendedContextIndex = 1;
constexpr vlInt PriorityIndex = 2;
constexpr vlInt MyListIndex = 3;
// LinkedList, Semaphore and critical-section slots.
constexpr vlInt FirstLinkIndex = 0;
constexpr vlInt LastLinkIndex = 1;
constexpr vlInt ExcessSignalsIndex = 2;
constexpr vlInt CriticalSectionOwnerIndex = 2;
// ProcessorScheduler slots.
constexpr vlInt ProcessListsIndex = 0;
constexpr vlInt ActiveProcessIndex = 1;

// Why a process switch happened, as the trace log records it.
constexpr vlInt SwitchFromCallbackEntry = 4;
constexpr vlInt SwitchFromEnterCriticalSection = 5;
constexpr vlInt SwitchFromExitCriticalSection = 6;
constexpr vlInt SwitchFromResume = 7;
constexpr vlInt SwitchFromSignal = 8;
constexpr vlInt SwitchFromSuspend = 9;
constexpr vlInt SwitchFromWait = 10;
constexpr vlInt SwitchFromYield = 11;

extern "C" {

// The highest priority that may have a runnable process; 0: unknown.
extern vlInt highestRunnableProcessPriority;
extern uvlLong statProcessSwitch;
// From the image header: a preempted process goes to the back of its run
// queue (yields) rather than the front.
extern vlInt preemptionYields;

vlInt activeProcess(void);

void addLastLinktoList(vlInt process, vlInt list);
// The list must not be empty; the answer's nextLink is nil.
vlInt removeFirstLinkOfList(vlInt list);
// Puts a runnable process into its run queue: at the end when yieldFlag is
// set, at the front otherwise.
void putToSleepyieldingIf(vlInt process, vlInt yieldFlag);
// Takes the first live process out of the highest non-empty run queue; dead
// ones met on the way are dropped with a warning. None at all is fatal.
vlInt wakeHighestPriority(void);
// Suspends the active process and makes process active, loading the
// interpreter registers from its context; the caller then continues it.
void transferTofrom(vlInt process, vlInt reason);
// A process became runnable: switches to it when its priority is above the
// active one's (the active one goes to sleep by yieldFlag), else queues it at
// the end of its run queue. Answers whether a switch happened.
vlInt resumepreemptedYieldingIffrom(vlInt process, vlInt yieldFlag, vlInt reason);
// Answers whether a switch happened. An excess-signal count that would leave
// the SmallInteger range stays, and sets primFailCode 1 if none was set.
vlInt synchronousSignal(vlInt semaphore);
// Makes the first waiter runnable without switching; answers whether there
// was no waiter.
vlInt signalNoResume(vlInt semaphore);
// Signals the Semaphore at a 1-based index of the external-objects array
// (anything else there is left alone); answers whether a switch happened.
vlInt doSignalSemaphoreWithIndex(vlInt index);

}  // extern "C"

// Whether oop is an instance of the Semaphore class (special object 18).
bool isSemaphoreObject(vlInt oop);
// The run queue of the process's priority.
vlInt runQueueFor(vlInt process);
