// The profilers' primitives: arming and reading the image's sampling profiler,
// its semaphore, and the native profiler of the engine (stubs on this
// platform: never running, no samples).
#include "platform/host/clocks.h"
#include "platform/host/platform_stubs.h"
#include "vm/exec/execution_registers.h"
#include "vm/image/snapshot.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/prims/profiling.h"
#include "vm/process/scheduler.h"

using namespace prims;

namespace {

// Nil passes as well as a semaphore, because nil is how sampling is switched off.
bool isSemaphoreOrNil(vlInt oop) { return oop == nilObj || isSemaphoreObject(oop); }

}  // namespace

extern "C" {

void primitiveProfileStart(void) {
  if (argumentCount != 1 || !isIntegerObject(operand(0))) return failWith(PrimErrGenericFailure);
  // The argument is a delay in ticks of the high-resolution clock: at clock 1000000 an argument of
  // 5000 sets the deadline to 1005000. A sum of zero or below leaves no sample due.
  nextProfileTick = static_cast<vlLong>(ioHighResClock()) + integerValueOf(operand(0));
  // Only the argument goes, so the receiver stays on the stack as the answer.
  pop(1);
}

void primitiveProfileSample(void) {
  if (argumentCount != 0) return failWith(PrimErrGenericFailure);
  vlInt sample = profileProcess;
  // Reading consumes the sample: a second read answers nil until another tick records a process.
  profileProcess = nilObj;
  answer(sample);
}

void primitiveProfilePrimitive(void) {
  if (argumentCount != 0) return failWith(PrimErrGenericFailure);
  // Nil here can also mean that a sample was taken while a primitive's failure code was set.
  vlInt sample = profileMethod;
  profileMethod = nilObj;
  answer(sample);
}

// Switching sampling on or off voids the machine code, which is compiled
// with or without the sampling checks.
void primitiveProfileSemaphore(void) {
  if (argumentCount != 1) return failWith(PrimErrBadNumArgs);
  vlInt semaphore = operand(0);
  if (!isSemaphoreOrNil(semaphore)) return failWith(PrimErrBadArgument);
  // True only when exactly one of the two is nil; replacing one semaphore by another keeps the
  // machine code.
  bool switching = (semaphore == nilObj) != (profileSemaphore == nilObj);
  profileSemaphore = semaphore;
  profileMethod = nilObj;
  profileProcess = nilObj;
  pop(1);
  if (!switching) return;
  *reinterpret_cast<vlInt*>(stackPointer -= BytesPerWord) = static_cast<vlInt>(instructionPointer);
  // The instruction pointer was pushed just before this, on top of the receiver left as the
  // answer. Voiding hands back the active context, which needs a fresh stack page before the
  // interpreter can run it.
  vlInt activeContext = voidVMStateForSnapshotFlushingExternalPrimitivesIf(0);
  marryContextInNewStackPageAndInitializeInterpreterRegisters(activeContext);
  // Control never returns to the caller, whose machine code may be gone.
  vlLongjmp(reenterInterpreter, 1);
}

// 251
void primitiveControlVMProfiling(void) {
  if (argumentCount != 2) return failWith(PrimErrGenericFailure);
  vlInt on = operand(1);
  vlInt size = operand(0);
  if (on != trueObj && on != falseObj) return failWith(PrimErrGenericFailure);
  // Zero is refused when given explicitly, so a size of 0 passed on below stands only for nil.
  if (size != nilObj && (!isIntegerObject(size) || integerValueOf(size) <= 0)) return failWith(PrimErrGenericFailure);
  vlInt answered = ioControlNewProfile(on == trueObj, size == nilObj ? 0 : integerValueOf(size));
  answer(integerObjectOf(answered));
}

// 250
void primitiveClearVMProfile(void) {
  ioClearProfile();
  pop(argumentCount);
}

// 252
void primitiveVMProfileSamplesInto(void) {
  vlInt running = 0;
  vlInt samples = 0;
  ioNewProfileStatus(&running, &samples);
  if (argumentCount == 0) return answerBool(running != 0);
  if (argumentCount != 1) return failWith(PrimErrBadNumArgs);
  vlInt buffer = operand(0);
  // The buffer must hold raw data, neither pointers nor a method, with four bytes per sample: for
  // 10 samples, 40 bytes pass and 39 (39 / 4 = 9) fail.
  if (!isNonImmediate(buffer) || formatOf(buffer) < SixtyFourBitIndexableFormat ||
      formatOf(buffer) >= FirstCompiledMethodFormat || numBytesOf(buffer) / 4 < samples)
    return failWith(PrimErrBadArgument);
  vlInt copied = ioNewProfileSamplesInto(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(buffer))));
  answer(integerObjectOf(copied));
}

}  // extern "C"
