// Clock, timer and interrupt primitives: the image's clocks, the timer that
// wakes its delay scheduler, the semaphores the engine signals for user
// interrupts and low space, and the heartbeat's measurements. The clocks are
// read from memory; only the exact "now" values call the host.
#include "platform/host/atomic_words.h"
#include "platform/host/clocks.h"
#include "platform/host/heartbeat.h"
#include "vm/exec/contexts.h"
#include "vm/exec/event_check.h"
#include "vm/gc/gc_roots.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/image/snapshot.h"
#include "vm/prims/primitives.h"
#include "vm/process/scheduler.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

extern "C" {

// The image loader sets it again.
vlInt interruptKeycode = 2094;

}  // extern "C"

namespace {

constexpr uint32_t MillisecondClockPeriod = MillisecondClockMask + 1;

bool isNilOrSemaphore(vlInt oop) { return oop == nilObj || isSemaphoreObject(oop); }

// A new Array of size slots, all nil. Allocation never collects, so the
// Array needs no rooting while its elements are boxed.
vlInt newArray(vlInt size) {
  vlInt array = allocateSmallNewSpaceSlotsformatclassIndex(size, ArrayFormat, ArrayClassIndex);
  for (vlInt i = 0; i < size; i++) storePointerUncheckedofObjectwithValue(i, array, nilObj);
  return array;
}

// 244 and the UTC-with-offset primitive: [UTC microseconds, offset seconds]
// into a new Array or into the argument.
void answerUtcAndOffset(uvlLong epochMicroseconds) {
  if (argumentCount > 1) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  vlInt result;
  if (argumentCount == 1) {
    result = stackTop();
    if (isImmediate(result) || formatOf(result) > EphemeronFormat || numSlotsOf(result) < 2) {
      primitiveFailFor(PrimErrBadArgument);
      return;
    }
  } else {
    result = newArray(2);
  }
  storePointerofObjectwithValue(1, result, integerObjectOf(ioLocalSecondsOffset()));
  storePointerofObjectwithValue(0, result, positive64BitIntegerFor(ioUTCMicroseconds() - epochMicroseconds));
  methodReturnValue(result);
}

// 136 and 242 share the semaphore half: arms the timer at wakeup, or disarms
// it for nil. Answers false (primitive failed with 3) for anything else.
bool setTimerSemaphore(vlInt semaphore, uvlLong wakeup) {
  if (semaphore == nilObj) {
    storePointerofObjectwithValue(TheTimerSemaphore, specialObjectsOop, nilObj);
    nextWakeupUsecs = 0;
    return true;
  }
  if (!isSemaphoreObject(semaphore)) {
    primitiveFailFor(PrimErrBadArgument);
    return false;
  }
  storePointerofObjectwithValue(TheTimerSemaphore, specialObjectsOop, semaphore);
  nextWakeupUsecs = wakeup;
  return true;
}

// 124 and 134: a nil-or-Semaphore argument into a special object slot.
void setSpecialSemaphore(vlInt index) {
  vlInt semaphore = stackTop();
  if (!isNilOrSemaphore(semaphore)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  storePointerofObjectwithValue(index, specialObjectsOop, semaphore);
  pop(argumentCount);
}

// The watch's reset; the heartbeat thread reads these.
void resetLongRunningPrimitiveWatch() {
  __atomic_store_n(&longRunningPrimitiveCheckMethod, 0, __ATOMIC_RELAXED);
  vlStore64(&longRunningPrimitiveStartUsecs, 0);
  vlStore64(&longRunningPrimitiveStopUsecs, 0);
  longRunningPrimitiveSignalUndelivered = 1;
  vlFullFence();
}

inline vlInt roundedMilliseconds(uvlLong microseconds) { return static_cast<vlInt>((microseconds + 500) / 1000); }

}  // namespace

extern "C" {

// 135
void primitiveMillisecondClock(void) {
  methodReturnValue(integerObjectOf(static_cast<vlInt>(static_cast<uvlInt>(ioMSecs()) & MillisecondClockMask)));
}

void primitiveMillisecondClockMask(void) { methodReturnValue(integerObjectOf(MillisecondClockMask)); }

// 137
void primitiveSecondsClock(void) { methodReturnValue(positive32BitIntegerFor(ioSecondsNow())); }

// 240
void primitiveUTCMicrosecondClock(void) { methodReturnValue(positive64BitIntegerFor(ioUTCMicrosecondsNow())); }

// 241
void primitiveLocalMicrosecondClock(void) { methodReturnValue(positive64BitIntegerFor(ioLocalMicrosecondsNow())); }

// 244
void primitiveUtcAndTimezoneOffset(void) { answerUtcAndOffset(0); }

void primitiveUtcWithOffset(void) { answerUtcAndOffset(MicrosecondsFrom1901To1970); }

// 243
void primitiveUpdateTimezone(void) {
  ioUpdateVMTimezone();
  pop(argumentCount);
}

void primitiveHighResClock(void) { methodReturnValue(positive64BitIntegerFor(ioHighResClock())); }

// 136: the timer at a millisecond-clock time. The clock wraps every 2^29 ms,
// so a time numerically below now lies after the next wrap.
void primitiveSignalAtMilliseconds(void) {
  uvlInt time = positive32BitValueOf(stackTop());
  if (primFailCode) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  vlLong delta = static_cast<vlLong>(time) - static_cast<vlLong>(static_cast<uvlInt>(ioMSecs()) & MillisecondClockMask);
  if (delta < 0) delta += MillisecondClockPeriod;
  if (setTimerSemaphore(stackValue(1), ioUTCMicroseconds() + 1000 * static_cast<uvlLong>(delta))) pop(2);
}

// 242: the timer at a UTC microsecond time.
void primitiveSignalAtUTCMicroseconds(void) {
  uvlLong time = positive64BitValueOf(stackTop());
  if (primFailCode) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  if (setTimerSemaphore(stackValue(1), time)) pop(2);
}

// 134
void primitiveInterruptSemaphore(void) { setSpecialSemaphore(TheInterruptSemaphore); }

// 124
void primitiveLowSpaceSemaphore(void) { setSpecialSemaphore(TheLowSpaceSemaphore); }

// 133
void primitiveSetInterruptKey(void) {
  vlInt key = stackTop();
  if (!isIntegerObject(key)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  interruptKeycode = integerValueOf(key);
  pop(argumentCount);
}

void primitiveSetGCSemaphore(void) {
  vlInt index = stackTop();
  if (!isIntegerObject(index)) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  gcSemaphoreIndex = integerValueOf(index);
  pop(argumentCount);
}

void primitiveInterruptChecksPerMSec(void) {
  if (argumentCount != 0) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  methodReturnValue(integerObjectOf(ioHeartbeatMilliseconds()));
}

void primitiveHeartbeatFrequency(void) {
  bool reset = argumentCount == 1 && stackTop() == trueObj;
  methodReturnValue(positive32BitIntegerFor(static_cast<uvlInt>(ioHeartbeatFrequency(reset ? 1 : 0))));
}

// [log size, microsecond log address, its index, millisecond log address,
// its index]; logging on when the argument is true.
void primitiveClockLogAddresses(void) {
  if (argumentCount != 1) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  vlInt run = stackTop() == trueObj ? 1 : 0;
  void* usecs;
  void* msecs;
  vlInt usecsIndex;
  vlInt msecsIndex;
  ioGetClockLogSizeUsecsIdxMsecsIdx(&run, &usecs, &usecsIndex, &msecs, &msecsIndex);
  vlInt result = newArray(5);
  storePointerofObjectwithValue(0, result, integerObjectOf(run));
  storePointerofObjectwithValue(1, result, positive32BitIntegerFor(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(usecs))));
  storePointerofObjectwithValue(2, result, integerObjectOf(usecsIndex));
  storePointerofObjectwithValue(3, result, positive32BitIntegerFor(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(msecs))));
  storePointerofObjectwithValue(4, result, integerObjectOf(msecsIndex));
  methodReturnValue(result);
}

// Installs (or, for nil, removes) the semaphore signalled when a primitive
// runs across a whole beat. Machine code is compiled differently with the
// watch on, so switching it on or off voids all machine code and resumes from
// contexts.
void primitiveLongRunningPrimitiveSemaphore(void) {
  if (argumentCount != 1) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  vlInt semaphore = stackTop();
  if (!isNilOrSemaphore(semaphore)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  bool switching = (semaphore != nilObj) != (longRunningPrimitiveCheckSemaphore != 0);
  __atomic_store_n(&longRunningPrimitiveCheckSemaphore, semaphore != nilObj ? semaphore : 0, __ATOMIC_RELAXED);
  resetLongRunningPrimitiveWatch();
  pop(1);
  if (!switching) return;
  stackPointer -= BytesPerWord;
  *reinterpret_cast<vlInt*>(stackPointer) = static_cast<vlInt>(instructionPointer);
  vlInt activeContext = voidVMStateForSnapshotFlushingExternalPrimitivesIf(0);
  marryContextInNewStackPageAndInitializeInterpreterRegisters(activeContext);
  vlLongjmp(reenterInterpreter, 1);
}

// [method, duration ms, collection ms] of the last primitive that ran across
// a beat, or nil; the watch starts again either way.
void primitiveLongRunningPrimitive(void) {
  if (argumentCount != 0) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  vlFullFence();
  uvlLong start = vlLoad64(&longRunningPrimitiveStartUsecs);
  uvlLong stop = vlLoad64(&longRunningPrimitiveStopUsecs);
  vlInt watched = __atomic_load_n(&longRunningPrimitiveCheckMethod, __ATOMIC_RELAXED);
  vlInt result = nilObj;
  if (stop > start && addressCouldBeObj(watched) && classIndexOf(watched) != 0 &&
      formatOf(watched) >= FirstCompiledMethodFormat) {
    result = newArray(3);
    storePointerofObjectwithValue(0, result, watched);
    storePointerofObjectwithValue(1, result, integerObjectOf(roundedMilliseconds(stop - start)));
    storePointerofObjectwithValue(2, result, integerObjectOf(roundedMilliseconds(vlLoad64(&longRunningPrimitiveGCUsecs))));
  }
  resetLongRunningPrimitiveWatch();
  methodReturnValue(result);
}

}  // extern "C"
