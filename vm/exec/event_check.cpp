// The event and interrupt check: the request any thread may make, the
// heartbeat's request with its long-running-primitive watch, and the check
// the VM thread runs when its stack limit trips.
#include "vm/exec/event_check.h"

#include "jit/jexit.h"
#include "platform/host/atomic_words.h"
#include "platform/host/clocks.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/heartbeat.h"
#include "platform/host/platform_stubs.h"
#include "platform/window/window_system.h"
#include "vm/memory/free_space.h"
#include "vm/gc/full_gc.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/gc/marking.h"
#include "vm/prims/primitives.h"  // the memo of block methods a compaction clears
#include "vm/prims/profiling.h"
#include "vm/exec/returns.h"
#include "vm/process/scheduler.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"
#include "vm/debug/leak_checks.h"
#include "vm/debug/trace_log.h"

extern "C" {

InterruptCheckHook interruptCheckChain;
vlInt jexCompiledCodeCompactionCalledFor;
vlInt signalLowSpace;
vlInt interruptPending;
uvlLong nextPollUsecs;
uvlLong nextWakeupUsecs;

vlInt longRunningPrimitiveCheckSemaphore;
vlInt longRunningPrimitiveCheckMethod;
uvlInt longRunningPrimitiveCheckSequenceNumber;
alignas(8) uvlLong longRunningPrimitiveStartUsecs;
alignas(8) uvlLong longRunningPrimitiveStopUsecs;
alignas(8) uvlLong longRunningPrimitiveGCUsecs;
vlInt longRunningPrimitiveSignalUndelivered;

vlInt suppressHeartbeatFlag;

alignas(8) uvlLong statCheckForEvents;
alignas(8) uvlLong statForceInterruptCheck;
uvlLong statIOProcessEvents;
vlInt statCodeCompactionCount;
vlInt statCodeCompactionUsecs;

}  // extern "C"

namespace {

constexpr vlInt TraceCodeCompaction = 13;
constexpr uvlLong EventPollMicroseconds = 20000;

char* const AllOnes = reinterpret_cast<char*>(~static_cast<uvlIntptr_t>(0));

// A semaphore slot of the special objects array: signalled when it holds a
// Semaphore; nil (or anything else) is skipped, the request still consumed.
bool signalSpecialSemaphore(vlInt index) {
  vlInt semaphore = splObj(index);
  return isSemaphoreObject(semaphore) && synchronousSignal(semaphore);
}

// Old-space bytes in use, all unsigned 32-bit as the thresholds are.
uvlInt oldSpaceBytesInUse() {
  return static_cast<uvlInt>(endOfMemory) - static_cast<uvlInt>(nilObj) - totalFreeOldSpace;
}

// Scavenges, collects fully when old space has grown by the ratio since the
// last full collection, keeps the headroom by growing, and flags low space.
void collectAsScheduled() {
  scavengingGCTenuringIf(TenureByAge);
  // A heap that shrank since the last full collection has not grown: the
  // unsigned difference would otherwise read as enormous growth and collect
  // fully at every scavenge.
  uvlInt inUse = oldSpaceBytesInUse();
  uvlInt growth = inUse > heapSizeAtPreviousGC ? inUse - heapSizeAtPreviousGC : 0;
  if (heapSizeAtPreviousGC != 0 &&
      static_cast<double>(growth) / static_cast<double>(heapSizeAtPreviousGC) >= heapGrowthToSizeGCRatio) {
    fullGC();
  }
  while (totalFreeOldSpace < growHeadroom) {
    if (growOldSpaceByAtLeast(0) == 0) break;
    if (totalFreeOldSpace >= growHeadroom) return;
  }
  if (totalFreeOldSpace < lowSpaceThreshold) {
    signalLowSpace = 1;
    lowSpaceThreshold = 0;
    if (splObj(ProcessSignalingLowSpace) == nilObj) {
      storePointerofObjectwithValue(ProcessSignalingLowSpace, specialObjectsOop, activeProcess());
    }
    forceInterruptCheck();
  }
}

inline bool isNilOrZero(vlInt oop) { return oop == 0 || oop == nilObj; }

}  // namespace

extern "C" {

vlInt forceInterruptCheck(void) {
  if (stackLimit == nullptr) return 0;
  if (StackPage* page = stackPage) page->stackLimit = AllOnes;
  stackLimit = AllOnes;
  vlFullFence();
  if (InterruptCheckHook chain = interruptCheckChain) chain();
  // Other threads count too: an 8-byte locked add.
  __atomic_fetch_add(&statForceInterruptCheck, 1, __ATOMIC_RELAXED);
  return 0;
}

void forceInterruptCheckFromHeartbeat(void) {
  if (__atomic_load_n(&suppressHeartbeatFlag, __ATOMIC_RELAXED)) return;
  if (__atomic_load_n(&longRunningPrimitiveCheckSemaphore, __ATOMIC_RELAXED) != 0) {
    vlInt watchedMethod = __atomic_load_n(&newMethod, __ATOMIC_RELAXED);
    uvlInt checks = static_cast<uvlInt>(vlLoad64(&statCheckForEvents));
    if (vlLoad64(&longRunningPrimitiveStartUsecs) != 0 &&
        watchedMethod == __atomic_load_n(&longRunningPrimitiveCheckMethod, __ATOMIC_RELAXED) &&
        checks == __atomic_load_n(&longRunningPrimitiveCheckSequenceNumber, __ATOMIC_RELAXED)) {
      vlStore64(&longRunningPrimitiveStopUsecs, ioUTCMicroseconds());
    } else if (vlLoad64(&longRunningPrimitiveStopUsecs) == 0) {
      __atomic_store_n(&longRunningPrimitiveCheckSequenceNumber, checks, __ATOMIC_RELAXED);
      __atomic_store_n(&longRunningPrimitiveCheckMethod, watchedMethod, __ATOMIC_RELAXED);
      vlStore64(&longRunningPrimitiveStartUsecs, ioUTCMicroseconds());
      vlFullFence();
    }
  }
  vlFullFence();
  forceInterruptCheck();
}

InterruptCheckHook setInterruptCheckChain(InterruptCheckHook hook) {
  InterruptCheckHook previous = interruptCheckChain;
  interruptCheckChain = hook;
  return previous;
}

vlInt checkForEventsMayContextSwitch(vlInt mayContextSwitch) {
  vlStore64(&statCheckForEvents, vlLoad64(&statCheckForEvents) + 1);
  stackPage->stackLimit = stackPage->realStackLimit;
  stackLimit = stackPage->realStackLimit;
  stackPage->headFP = framePointer;
  stackPage->headSP = stackPointer;
  // Requests made from here on trip the limit again; every flag read below
  // was set before its request.
  vlFullFence();
  ioSynchronousCheckForEvents();
  if (jexCompiledCodeCompactionCalledFor) commenceJexCompiledCodeCompaction();
  if (needGCFlag) collectAsScheduled();
  if (!mayContextSwitch) return 0;

  bool switched = false;
  if (!isNilOrZero(profileProcess) || (nextProfileTick > 0 && static_cast<vlLong>(ioHighResClock()) >= nextProfileTick)) {
    nextProfileTick = 0;
    if (isNilOrZero(profileProcess)) {
      profileProcess = activeProcess();
      profileMethod = nilObj;
    }
    if (isSemaphoreObject(profileSemaphore) && synchronousSignal(profileSemaphore)) switched = true;
  }

  vlFullFence();
  uvlLong stop = vlLoad64(&longRunningPrimitiveStopUsecs);
  uvlLong start = vlLoad64(&longRunningPrimitiveStartUsecs);
  if (stop > start && longRunningPrimitiveCheckSemaphore != 0 && longRunningPrimitiveSignalUndelivered) {
    longRunningPrimitiveSignalUndelivered = 0;
    bool collectedInside = gcStartUsecs < stop && statGCEndUsecs > start;
    vlStore64(&longRunningPrimitiveGCUsecs, collectedInside ? statGCEndUsecs - gcStartUsecs : 0);
    if (isSemaphoreObject(longRunningPrimitiveCheckSemaphore) && synchronousSignal(longRunningPrimitiveCheckSemaphore)) {
      switched = true;
    }
  }

  if (signalLowSpace) {
    signalLowSpace = 0;
    if (signalSpecialSemaphore(TheLowSpaceSemaphore)) switched = true;
  }

  uvlLong now = ioUTCMicroseconds();
  if (now >= nextPollUsecs) {
    statIOProcessEvents++;
    ioProcessEvents();
    nextPollUsecs = now + EventPollMicroseconds;
  }

  if (interruptPending) {
    interruptPending = 0;
    if (signalSpecialSemaphore(TheInterruptSemaphore)) switched = true;
  }

  if (nextWakeupUsecs != 0 && now >= nextWakeupUsecs) {
    nextWakeupUsecs = 0;
    if (signalSpecialSemaphore(TheTimerSemaphore)) switched = true;
  }

  if (pendingFinalizationSignals > 0) {
    pendingFinalizationSignals = 0;
    if (signalSpecialSemaphore(TheFinalizationSemaphore)) switched = true;
  }

  vlInt externalObjects = splObj(ExternalObjectsArray);
  if (doSignalExternalSemaphores(isNonImmediate(externalObjects) ? numSlotsOf(externalObjects) : 0)) switched = true;
  return switched ? 1 : 0;
}

vlInt handleStackOverflowOrEventAllowContextSwitch(vlInt mayContextSwitch) {
  vlInt switched = 0;
  if (stackPage->realStackLimit == stackLimit) {
    stackPage->headFP = framePointer;
    stackPage->headSP = stackPointer;
  } else {
    switched = checkForEventsMayContextSwitch(mayContextSwitch);
  }
  if (stackPointer < stackPage->realStackLimit) handleStackOverflow();
  return switched;
}

void callForJexCompiledCodeCompaction(void) {
  jexCompiledCodeCompactionCalledFor = 1;
  forceInterruptCheck();
}

void commenceJexCompiledCodeCompaction(void) {
  jexCompiledCodeCompactionCalledFor = 0;
  if (traceFlags & TraceLogSwitchesAndGCs) addToTraceLog(TraceCodeCompaction, TraceCodeCompaction, 0);
  if (traceFlags & TracePrimitives) addToPrimTraceLog(TraceCodeCompaction);
  // The compaction relocates the current page's frames from its head down,
  // the pushed resume pc first.
  bool pushedIP = instructionPointer != 0;
  if (pushedIP) {
    stackPointer -= BytesPerWord;
    *reinterpret_cast<vlInt*>(stackPointer) = static_cast<vlInt>(instructionPointer);
    writeBackHeadFramePointers();
  }
  uvlLong start = ioUTCMicrosecondsNow();
  compactJexCompiledCode();
  lastJexableInterpretedBlockMethod = 0;
  lastUnjexableInterpretedBlockMethod = 0;
  if (pushedIP) {
    instructionPointer = static_cast<uvlInt>(*reinterpret_cast<vlInt*>(stackPointer));
    stackPointer += BytesPerWord;
    if (stackPage) stackPage->headSP = stackPointer;
  }
  statCodeCompactionCount++;
  statCodeCompactionUsecs += static_cast<vlInt>(ioUTCMicrosecondsNow() - start);
  if (checkForLeaks != 0) {
    clearLeakMapAndMapAccessibleObjects();
    checkIntegrityOfObjectReferencesInCode(0);
  }
}

void jeScheduleScavenge(void) {
  needGCFlag = 1;
  forceInterruptCheck();
}

vlInt getInterruptPending(void) { return interruptPending; }

void setInterruptPending(vlInt flag) {
  forceInterruptCheck();
  interruptPending = flag;
}

}  // extern "C"
