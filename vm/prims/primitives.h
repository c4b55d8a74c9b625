// The core primitives, by the file that implements them: the functions the
// primitive table names and the interpreter's fast paths call, and those
// reached only by name. Every primitive takes its operands from the
// interpreter stack and answers there (see primitive_table.h).
#pragma once

#include "vm/vltypes.h"

extern "C" {

// ---- Integer arithmetic (vm/prims/prim_integer.cpp).
void primitiveAdd(void);
void primitiveAddLargeIntegers(void);
void primitiveBitAnd(void);
void primitiveBitAndLargeIntegers(void);
void primitiveBitOr(void);
void primitiveBitOrLargeIntegers(void);
void primitiveBitShift(void);
void primitiveBitShiftLargeIntegers(void);
void primitiveBitXor(void);
void primitiveBitXorLargeIntegers(void);
void primitiveDiv(void);
void primitiveDivLargeIntegers(void);
void primitiveDivide(void);
void primitiveDivideLargeIntegers(void);
void primitiveEqual(void);
void primitiveEqualLargeIntegers(void);
void primitiveGreaterOrEqual(void);
void primitiveGreaterOrEqualLargeIntegers(void);
void primitiveGreaterThan(void);
void primitiveGreaterThanLargeIntegers(void);
void primitiveLessOrEqual(void);
void primitiveLessOrEqualLargeIntegers(void);
void primitiveLessThan(void);
void primitiveLessThanLargeIntegers(void);
void primitiveMod(void);
void primitiveModLargeIntegers(void);
void primitiveMultiply(void);
void primitiveMultiplyLargeIntegers(void);
void primitiveNotEqual(void);
void primitiveNotEqualLargeIntegers(void);
void primitiveQuo(void);
void primitiveQuoLargeIntegers(void);
void primitiveRemLargeIntegers(void);
void primitiveSubtract(void);
void primitiveSubtractLargeIntegers(void);

// ---- Float arithmetic and functions (vm/prims/prim_float.cpp).
void primitiveArctan(void);
void primitiveAsFloat(void);
void primitiveExp(void);
void primitiveExponent(void);
void primitiveFloatAdd(void);
void primitiveFloatDivide(void);
void primitiveFloatEqual(void);
void primitiveFloatGreaterOrEqual(void);
void primitiveFloatGreaterThan(void);
void primitiveFloatLessOrEqual(void);
void primitiveFloatLessThan(void);
void primitiveFloatMultiply(void);
void primitiveFloatNotEqual(void);
void primitiveFloatSubtract(void);
void primitiveFractionalPart(void);
void primitiveLogN(void);
void primitiveSine(void);
void primitiveSquareRoot(void);
void primitiveTimesTwoPower(void);
void primitiveTruncated(void);

// ---- Display, cursor and text scanning (vm/prims/display_primitives.cpp).
void primitiveBeCursor(void);
void primitiveBeDisplay(void);
void primitiveDeferDisplayUpdates(void);
void primitiveForceDisplayUpdate(void);
void primitiveFormPrint(void);
void primitiveScanCharacters(void);
void primitiveShowDisplayRect(void);

// ---- Input, window and clipboard (vm/prims/input_primitives.cpp).
extern vlInt inIOProcessEvents;
void primitiveClipboardText(void);
void primitiveEventProcessingControl(void);
void primitiveGetNextEvent(void);
void primitiveGetWindowLabel(void);
void primitiveGetWindowSize(void);
void primitiveInputSemaphore(void);
void primitiveInputWord(void);
void primitiveIsWindowObscured(void);
void primitiveKbdNext(void);
void primitiveKbdPeek(void);
void primitiveMouseButtons(void);
void primitiveMousePoint(void);
void primitiveScreenDepth(void);
void primitiveScreenScaleFactor(void);
void primitiveScreenSize(void);
void primitiveSetDisplayMode(void);
void primitiveSetFullScreen(void);
void primitiveSetWindowLabel(void);
void primitiveSetWindowSize(void);
void primitiveTestDisplayDepth(void);

// ---- Indexed access (vm/prims/prim_access.cpp).
void primitiveAt(void);
void primitiveAtPut(void);
void primitiveContextAt(void);
void primitiveContextAtPut(void);
void primitiveContextSize(void);
void primitiveInstVarAt(void);
void primitiveInstVarAtPut(void);
void primitiveObjectAt(void);
void primitiveObjectAtPut(void);
void primitiveSize(void);
void primitiveSlotAt(void);
void primitiveSlotAtPut(void);
void primitiveStringAt(void);
void primitiveStringAtPut(void);

// ---- Crash on request (vm/prims/crash_vm_primitive.cpp).
void primitiveCrashVM(void);

// ---- Typed and bulk access (vm/prims/prim_typed_access.cpp).
void primitiveCompareBytes(void);
void primitiveConstantFill(void);
void primitiveCopyObject(void);
void primitiveFloatAt(void);
void primitiveFloatAtPut(void);
void primitiveIntegerAt(void);
void primitiveIntegerAtPut(void);
void primitiveShortAt(void);
void primitiveShortAtPut(void);
void primitiveSizeInBytes(void);
void primitiveSizeInBytesOfInstance(void);
void primitiveStringReplace(void);

// ---- Identity, comparison and instantiation (vm/prims/prim_identity.cpp).
void primitiveAdoptInstance(void);
void primitiveAsCharacter(void);
void primitiveBehaviorHash(void);
void primitiveChangeClass(void);
void primitiveClass(void);
void primitiveClone(void);
void primitiveIdentical(void);
void primitiveIdentityHash(void);
void primitiveImmediateAsInteger(void);
void primitiveIsPinned(void);
void primitiveMakePoint(void);
void primitiveMaxIdentityHash(void);
void primitiveNew(void);
void primitiveNewMethod(void);
void primitiveNewWithArg(void);
void primitiveNotIdentical(void);
void primitiveObjectPointsTo(void);

// ---- Closures and objects run as methods (vm/prims/closure_primitives.cpp).
// The block methods last evaluated from interpreted code and last refused by
// the compiler; compared by identity only, cleared by collections and compaction.
extern vlInt lastJexableInterpretedBlockMethod;
extern vlInt lastUnjexableInterpretedBlockMethod;
void primitiveClosureCopyWithCopiedValues(void);
void primitiveClosureValue(void);
void primitiveClosureValueNoContextSwitch(void);
void primitiveClosureValueWithArgs(void);
void primitiveFullClosureValue(void);
void primitiveFullClosureValueNoContextSwitch(void);
void primitiveFullClosureValueWithArgs(void);
void primitiveInvokeObjectAsMethod(void);

// ---- Perform and execute-method (vm/prims/prim_perform.cpp).
void primitiveExecuteMethod(void);
void primitiveExecuteMethodArgsArray(void);
void primitivePerform(void);
void primitivePerformInSuperclass(void);
void primitivePerformWithArgs(void);

// ---- Unwinding, contexts, VM-state voiding and cache flushes (vm/prims/unwind_primitives.cpp).
void primitiveContextXray(void);
void primitiveFindHandlerContext(void);
void primitiveFindNextUnwindContext(void);
void primitiveFlushCache(void);
void primitiveFlushCacheByMethod(void);
void primitiveFlushCacheBySelector(void);
void primitiveMethodXray(void);
void primitiveStoreStackp(void);
void primitiveTerminateTo(void);
void primitiveVoidVMState(void);
void primitiveVoidVMStateForMethod(void);
// What 215 does for its receiver, for any method (no activation left running
// its machine code, which is freed), once the calling primitive has left its
// answer on the stack.
void voidVMStateForMethodAfterAnswer(vlInt theMethod);
// After a store into obj has been answered: when obj is a compiled method,
// its machine code (as voidVMStateForMethodAfterAnswer) or else its cached
// lookups go, being made from what the store changed.
void methodChangedAfterAnswer(vlInt obj);

// ---- Processes and semaphores (vm/prims/process_primitives.cpp).
void primitiveEnterCriticalSection(void);
void primitiveExitCriticalSection(void);
void primitiveResume(void);
void primitiveSignal(void);
void primitiveSuspend(void);
void primitiveTestAndSetOwnershipOfCriticalSection(void);
void primitiveWait(void);
void primitiveYield(void);

// ---- Clocks, timers and interrupts (vm/prims/clock_primitives.cpp).
// The key code that signals the interrupt semaphore.
extern vlInt interruptKeycode;
void primitiveClockLogAddresses(void);
void primitiveHeartbeatFrequency(void);
void primitiveHighResClock(void);
void primitiveInterruptChecksPerMSec(void);
void primitiveInterruptSemaphore(void);
void primitiveLocalMicrosecondClock(void);
void primitiveLongRunningPrimitive(void);
void primitiveLongRunningPrimitiveSemaphore(void);
void primitiveLowSpaceSemaphore(void);
void primitiveMillisecondClock(void);
void primitiveMillisecondClockMask(void);
void primitiveSecondsClock(void);
void primitiveSetGCSemaphore(void);
void primitiveSetInterruptKey(void);
void primitiveSignalAtMilliseconds(void);
void primitiveSignalAtUTCMicroseconds(void);
void primitiveUTCMicrosecondClock(void);
void primitiveUpdateTimezone(void);
void primitiveUtcAndTimezoneOffset(void);
void primitiveUtcWithOffset(void);

// ---- The VM as a whole (vm/prims/system_primitives.cpp).
void primitiveBeep(void);
void primitiveBytesLeft(void);
void primitiveCalloutToFFI(void);
void primitiveCollectJexCodeConstituents(void);
void primitiveDisablePowerManager(void);
void primitiveExitToDebugger(void);
void primitiveImageFormatVersion(void);
void primitiveIsBigEnder(void);
void primitiveMinimumUnusedHeadroom(void);
void primitiveNoop(void);
void primitiveQuit(void);
void primitiveRelinquishProcessor(void);
void primitiveSnapshot(void);
void primitiveSnapshotEmbedded(void);
void primitiveSpecialObjectsOop(void);
void primitiveVoidReceiver(void);

// ---- Profilers (vm/prims/profiling_primitives.cpp).
void primitiveClearVMProfile(void);
void primitiveControlVMProfiling(void);
void primitiveProfilePrimitive(void);
void primitiveProfileSample(void);
void primitiveProfileSemaphore(void);
void primitiveProfileStart(void);
void primitiveVMProfileSamplesInto(void);

// ---- VM parameters, attributes and paths (vm/prims/vm_parameters.cpp).
void primitiveGetAttribute(void);
void primitiveGetLogDirectory(void);
void primitiveImageName(void);
void primitiveSetLogDirectory(void);
void primitiveVMParameter(void);
void primitiveVMPath(void);

// ---- Memory and collections (vm/prims/gc_primitives.cpp).
void primitiveAllInstances(void);
void primitiveAllObjects(void);
void primitiveArrayBecome(void);
void primitiveArrayBecomeOneWay(void);
void primitiveArrayBecomeOneWayCopyHash(void);
void primitiveFetchNextMourner(void);
void primitiveFullGC(void);
void primitiveGrowMemoryByAtLeast(void);
void primitiveIncrementalGC(void);
void primitiveNextInstance(void);
void primitiveNextObject(void);
void primitivePin(void);
void primitiveSetOrHasIdentityHash(void);
void primitiveSignalAtBytesLeft(void);
void primitiveSomeInstance(void);
void primitiveSomeObject(void);

// ---- Named primitives (vm/prims/named_primitives.cpp) and the module
// primitives (vm/prims/module_primitives.cpp).
void primitiveExternalCall(void);
void primitiveFlushExternalPrimitives(void);
void primitiveListBuiltinModule(void);
void primitiveListExternalModule(void);
void primitiveUnloadModule(void);

// ---- Primitive calls with explicit arguments (vm/prims/prim_with_args.cpp).
void primitiveDoNamedPrimitiveWithArgs(void);
void primitiveDoPrimitiveWithArgs(void);

// ---- The reference-path search (vm/prims/path_search.cpp).
void primitivePathToUsing(void);

// ---- Image segments (vm/prims/segment_primitives.cpp).
void primitiveLoadImageSegment(void);
void primitiveStoreImageSegment(void);

}  // extern "C"
