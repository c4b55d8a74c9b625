// The event and interrupt check: requests from any thread that the VM thread
// look at its events, timers, semaphores and pending collections soon, and
// the check itself.
//
// A request writes all ones into stackLimit and the current page's limit
// (single aligned stores) and then fences: the VM thread's next frame build,
// backward jump or machine-code prologue finds its stack pointer below the
// limit and runs the check. The fast paths test nothing else. The check
// restores the limit, runs deferred work (code-zone compaction, scavenge,
// heap growth) and, when it may switch processes, delivers what has become
// due. Flags set by other threads or by the collectors stay set until a check
// that may switch delivers them.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

using InterruptCheckHook = void (*)(void);

extern "C" {

// Called on the requesting thread after each request, when set.
extern InterruptCheckHook interruptCheckChain;

extern vlInt jexCompiledCodeCompactionCalledFor;
extern vlInt signalLowSpace;
extern vlInt interruptPending;
// UTC microseconds of the next input poll and of the timer semaphore's signal
// (0: no timer).
extern uvlLong nextPollUsecs;
extern uvlLong nextWakeupUsecs;

// The long-running-primitive watch. The heartbeat thread writes the start and
// stop times and the watched method; the VM thread reads them and resets the
// watch. The times are 8-byte aligned for single 8-byte accesses.
extern vlInt longRunningPrimitiveCheckSemaphore;  // 0: no watch
extern vlInt longRunningPrimitiveCheckMethod;
extern uvlInt longRunningPrimitiveCheckSequenceNumber;
alignas(8) extern uvlLong longRunningPrimitiveStartUsecs;
alignas(8) extern uvlLong longRunningPrimitiveStopUsecs;
alignas(8) extern uvlLong longRunningPrimitiveGCUsecs;
extern vlInt longRunningPrimitiveSignalUndelivered;

// Non-zero: heartbeats force no checks, and ioInitHeartbeat starts no thread.
extern vlInt suppressHeartbeatFlag;

// Counters. statForceInterruptCheck is counted by every requesting thread;
// statCheckForEvents is read by the heartbeat.
alignas(8) extern uvlLong statCheckForEvents;
alignas(8) extern uvlLong statForceInterruptCheck;
extern uvlLong statIOProcessEvents;
// Code-zone compactions run by the check, and their total time.
extern vlInt statCodeCompactionCount;
extern vlInt statCodeCompactionUsecs;

// Requests a check; does nothing before the stack zone exists (stackLimit
// 0). Answers 0. Callable from any thread.
vlInt forceInterruptCheck(void);
// The heartbeat's request: keeps the long-running-primitive watch, then
// requests a check; nothing at all while suppressHeartbeatFlag is set.
void forceInterruptCheckFromHeartbeat(void);
// Installs the hook called on every request; answers the previous one.
InterruptCheckHook setInterruptCheckChain(InterruptCheckHook hook);

// VM thread. The check; answers whether a process switch happened.
vlInt checkForEventsMayContextSwitch(vlInt mayContextSwitch);
// VM thread, at a stack-limit trip: a requested check, a real overflow or
// both. Answers whether a process switch happened.
vlInt handleStackOverflowOrEventAllowContextSwitch(vlInt mayContextSwitch);

// A full code zone: the compaction runs at the next check.
void callForJexCompiledCodeCompaction(void);
void commenceJexCompiledCodeCompaction(void);
// Machine code's inline allocation crossed the scavenge threshold.
void jeScheduleScavenge(void);

vlInt getInterruptPending(void);
// Forces a check, then stores the flag.
void setInterruptPending(vlInt flag);

}  // extern "C"
