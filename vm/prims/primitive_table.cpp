// The numbered primitive table and the accessor depth of each primitive, one
// row each. The table is the contract between the image and the VM: its
// numbering (vm/primitive_numbers.h) never changes. Twin table: the JIT's
// primitive descriptors (jit/primitive_calls.cpp), joined by number; a unit
// test checks that every generator there has a function here. An entry is
// null where the table has no primitive, or where the primitive's area is
// missing from this build: its methods then run their bytecodes.
//
// The rule for every primitive here: any method of any class may name any
// number, with any number of arguments, so a primitive never trusts the class
// it is meant to be installed in. Before it reads or writes a field of an
// operand it checks the operand's shape: the class index where the layout is
// the VM's own (contexts, methods, closures), else non-immediate, the format
// and enough slots for every field it touches (prims::hasPointerFields). A
// receiver that fails the check fails the primitive with 2, an argument with
// 3, unless the primitive's own contract names another code; a primitive
// that reads its operands at fixed stack offsets first checks argumentCount
// (5). Nothing is changed before every check has passed.
#include "vm/prims/primitive_table.h"

#include <cstddef>

#include "jit/primitive_generator_rows.h"
#include "vm/prims/primitives.h"

namespace {

// One row per primitive: its number, its function and its accessor depth.
// Numbers not listed have neither (depth -1), but for the few whose depth the
// contract fixes while this build has no function for them (below); the
// quick primitives 256..519 are numbers, not rows.
struct PrimitiveRow {
  vlInt number;
  PrimitiveFunction function;
  signed char accessorDepth;
};

struct DepthOnlyRow {
  vlInt number;
  signed char accessorDepth;
};
constexpr DepthOnlyRow depthOnlyRows[] = {{163, 0}, {164, 0}};

constexpr PrimitiveRow primitiveRows[] = {
    {1, primitiveAdd, -1},
    {2, primitiveSubtract, -1},
    {3, primitiveLessThan, 0},
    {4, primitiveGreaterThan, 0},
    {5, primitiveLessOrEqual, 0},
    {6, primitiveGreaterOrEqual, 0},
    {7, primitiveEqual, 0},
    {8, primitiveNotEqual, 0},
    {9, primitiveMultiply, 0},
    {10, primitiveDivide, 0},
    {11, primitiveMod, -1},
    {12, primitiveDiv, -1},
    {13, primitiveQuo, 0},
    {14, primitiveBitAnd, -1},
    {15, primitiveBitOr, -1},
    {16, primitiveBitXor, 0},
    {17, primitiveBitShift, 0},
    {18, primitiveMakePoint, 0},
    {20, primitiveRemLargeIntegers, 0},
    {21, primitiveAddLargeIntegers, 0},
    {22, primitiveSubtractLargeIntegers, 0},
    {23, primitiveLessThanLargeIntegers, -1},
    {24, primitiveGreaterThanLargeIntegers, -1},
    {25, primitiveLessOrEqualLargeIntegers, -1},
    {26, primitiveGreaterOrEqualLargeIntegers, -1},
    {27, primitiveEqualLargeIntegers, -1},
    {28, primitiveNotEqualLargeIntegers, -1},
    {29, primitiveMultiplyLargeIntegers, 0},
    {30, primitiveDivideLargeIntegers, 0},
    {31, primitiveModLargeIntegers, 0},
    {32, primitiveDivLargeIntegers, 0},
    {33, primitiveQuoLargeIntegers, 0},
    {34, primitiveBitAndLargeIntegers, -1},
    {35, primitiveBitOrLargeIntegers, -1},
    {36, primitiveBitXorLargeIntegers, -1},
    {37, primitiveBitShiftLargeIntegers, 0},
    {38, primitiveFloatAt, 0},
    {39, primitiveFloatAtPut, 0},
    {40, primitiveAsFloat, 0},
    {41, primitiveFloatAdd, -1},
    {42, primitiveFloatSubtract, -1},
    {43, primitiveFloatLessThan, -1},
    {44, primitiveFloatGreaterThan, -1},
    {45, primitiveFloatLessOrEqual, -1},
    {46, primitiveFloatGreaterOrEqual, -1},
    {47, primitiveFloatEqual, -1},
    {48, primitiveFloatNotEqual, -1},
    {49, primitiveFloatMultiply, -1},
    {50, primitiveFloatDivide, -1},
    {51, primitiveTruncated, -1},
    {52, primitiveFractionalPart, -1},
    {53, primitiveExponent, -1},
    {54, primitiveTimesTwoPower, 0},
    {55, primitiveSquareRoot, -1},
    {56, primitiveSine, -1},
    {57, primitiveArctan, -1},
    {58, primitiveLogN, -1},
    {59, primitiveExp, -1},
    {60, primitiveAt, 0},
    {61, primitiveAtPut, 0},
    {62, primitiveSize, 0},
    {63, primitiveStringAt, -1},
    {64, primitiveStringAtPut, -1},
    {68, primitiveObjectAt, 0},
    {69, primitiveObjectAtPut, 0},
    {70, primitiveNew, -1},
    {71, primitiveNewWithArg, -1},
    {72, primitiveArrayBecomeOneWay, 0},
    {73, primitiveInstVarAt, 1},
    {74, primitiveInstVarAtPut, 1},
    {75, primitiveIdentityHash, 0},
    {76, primitiveStoreStackp, 0},
    {77, primitiveSomeInstance, 0},
    {78, primitiveNextInstance, 0},
    {79, primitiveNewMethod, 0},
    {83, primitivePerform, 0},
    {84, primitivePerformWithArgs, -1},
    {85, primitiveSignal, -1},
    {86, primitiveWait, 0},
    {87, primitiveResume, 0},
    {88, primitiveSuspend, 1},
    {89, primitiveFlushCache, -1},
    {90, primitiveMousePoint, -1},
    {91, primitiveTestDisplayDepth, 0},
    {92, primitiveSetDisplayMode, 0},
    {93, primitiveInputSemaphore, 0},
    {94, primitiveGetNextEvent, 0},
    {95, primitiveInputWord, -1},
    {97, primitiveSnapshot, -1},
    {98, primitiveStoreImageSegment, 0},
    {99, primitiveLoadImageSegment, 0},
    {100, primitivePerformInSuperclass, 1},
    {101, primitiveBeCursor, 1},
    {102, primitiveBeDisplay, 0},
    {103, primitiveScanCharacters, 2},
    {105, primitiveStringReplace, 1},
    {106, primitiveScreenSize, -1},
    {107, primitiveMouseButtons, -1},
    {108, primitiveKbdNext, -1},
    {109, primitiveKbdPeek, -1},
    {110, primitiveIdentical, 0},
    {111, primitiveClass, 0},
    {112, primitiveBytesLeft, -1},
    {113, primitiveQuit, -1},
    {114, primitiveExitToDebugger, -1},
    {115, primitiveChangeClass, 1},
    {116, primitiveFlushCacheByMethod, 0},
    {117, primitiveExternalCall, -1},
    {118, primitiveDoPrimitiveWithArgs, 1},
    {119, primitiveFlushCacheBySelector, 0},
    {120, primitiveCalloutToFFI, -1},
    {121, primitiveImageName, 0},
    {122, primitiveNoop, -1},
    {124, primitiveLowSpaceSemaphore, 0},
    {125, primitiveSignalAtBytesLeft, 0},
    {126, primitiveDeferDisplayUpdates, 0},
    {127, primitiveShowDisplayRect, 0},
    {128, primitiveArrayBecome, 0},
    {129, primitiveSpecialObjectsOop, -1},
    {130, primitiveFullGC, -1},
    {131, primitiveIncrementalGC, -1},
    {132, primitiveObjectPointsTo, 1},
    {133, primitiveSetInterruptKey, 0},
    {134, primitiveInterruptSemaphore, 0},
    {135, primitiveMillisecondClock, -1},
    {136, primitiveSignalAtMilliseconds, 0},
    {137, primitiveSecondsClock, -1},
    {138, primitiveSomeObject, -1},
    {139, primitiveNextObject, -1},
    {140, primitiveBeep, -1},
    {141, primitiveClipboardText, 1},
    {142, primitiveVMPath, -1},
    {143, primitiveShortAt, 1},
    {144, primitiveShortAtPut, 0},
    {145, primitiveConstantFill, -1},
    {148, primitiveClone, 0},
    {149, primitiveGetAttribute, 0},
    {160, primitiveAdoptInstance, 0},
    {161, primitiveSetOrHasIdentityHash, 0},
    {165, primitiveIntegerAt, 1},
    {166, primitiveIntegerAtPut, 1},
    {167, primitiveYield, -1},
    {168, primitiveCopyObject, 1},
    {169, primitiveNotIdentical, 0},
    {170, primitiveAsCharacter, 0},
    {171, primitiveImmediateAsInteger, 1},
    {172, primitiveFetchNextMourner, -1},
    {173, primitiveSlotAt, 1},
    {174, primitiveSlotAtPut, 1},
    {175, primitiveBehaviorHash, -1},
    {176, primitiveMaxIdentityHash, -1},
    {177, primitiveAllInstances, -1},
    {178, primitiveAllObjects, -1},
    {180, primitiveGrowMemoryByAtLeast, 0},
    {181, primitiveSizeInBytesOfInstance, -1},
    {182, primitiveSizeInBytes, -1},
    {183, primitiveIsPinned, 0},
    {184, primitivePin, 0},
    {185, primitiveExitCriticalSection, 0},
    {186, primitiveEnterCriticalSection, 1},
    {187, primitiveTestAndSetOwnershipOfCriticalSection, 1},
    {188, primitiveExecuteMethodArgsArray, 1},
    {189, primitiveExecuteMethod, 0},
    {195, primitiveFindNextUnwindContext, 1},
    {196, primitiveTerminateTo, 2},
    {197, primitiveFindHandlerContext, -1},
    {200, primitiveClosureCopyWithCopiedValues, -1},
    {201, primitiveClosureValue, 2},
    {202, primitiveClosureValue, 2},
    {203, primitiveClosureValue, 2},
    {204, primitiveClosureValue, 2},
    {205, primitiveClosureValue, 2},
    {206, primitiveClosureValueWithArgs, 2},
    {207, primitiveFullClosureValue, 1},
    {208, primitiveFullClosureValueWithArgs, 1},
    {209, primitiveFullClosureValueNoContextSwitch, 1},
    {210, primitiveContextAt, 1},
    {211, primitiveContextAtPut, 1},
    {212, primitiveContextSize, 1},
    {213, primitiveContextXray, 1},
    {214, primitiveVoidVMState, -1},
    {215, primitiveVoidVMStateForMethod, 0},
    {216, primitiveMethodXray, -1},
    {218, primitiveDoNamedPrimitiveWithArgs, 3},
    {221, primitiveClosureValueNoContextSwitch, 2},
    {222, primitiveClosureValueNoContextSwitch, 2},
    {230, primitiveRelinquishProcessor, 0},
    {231, primitiveForceDisplayUpdate, -1},
    {232, primitiveFormPrint, 2},
    {233, primitiveSetFullScreen, 0},
    {240, primitiveUTCMicrosecondClock, -1},
    {241, primitiveLocalMicrosecondClock, -1},
    {242, primitiveSignalAtUTCMicroseconds, 0},
    {243, primitiveUpdateTimezone, -1},
    {244, primitiveUtcAndTimezoneOffset, 0},
    {247, primitiveSnapshotEmbedded, -1},
    {249, primitiveArrayBecomeOneWayCopyHash, -1},
    {250, primitiveClearVMProfile, -1},
    {251, primitiveControlVMProfiling, 0},
    {252, primitiveVMProfileSamplesInto, 0},
    {253, primitiveCollectJexCodeConstituents, -1},
    {254, primitiveVMParameter, 0},
    {570, primitiveFlushExternalPrimitives, -1},
    {571, primitiveUnloadModule, 0},
    {572, primitiveListBuiltinModule, 0},
    {573, primitiveListExternalModule, 0},
};

// Each number at most once, in range and outside the quick range, in
// ascending order (so that a reader finds a number where it belongs), or
// the build fails.
constexpr bool rowsAreSound() {
  vlInt previous = 0;
  for (const PrimitiveRow& row : primitiveRows) {
    if (row.number <= previous || row.number > MaxPrimitiveIndex || isQuickPrimitiveIndex(row.number)) return false;
    if (row.accessorDepth < -1) return false;
    previous = row.number;
  }
  return true;
}
static_assert(rowsAreSound(), "primitive rows out of order, repeated, out of range or in the quick range");

// The join with the JIT's rows: a generator's code falls back to the
// primitive's function, so every generated number has one, and only numbers
// without one fail at once in machine code.
constexpr bool hasFunction(vlInt number) {
  for (const PrimitiveRow& row : primitiveRows)
    if (row.number == number) return true;
  return false;
}
constexpr bool generatorsStandForFunctions() {
  for (const PrimitiveGeneratorRow& generated : primitiveGeneratorRows)
    if (!hasFunction(generated.number)) return false;
  for (vlInt number : primitivesFailingAtOnce)
    if (hasFunction(number)) return false;
  return true;
}
static_assert(generatorsStandForFunctions(), "a JIT primitive generator disagrees with the primitive table");

constexpr bool depthOnlyRowsHaveNoFunction() {
  for (const DepthOnlyRow& row : depthOnlyRows)
    if (hasFunction(row.number) || row.number > MaxPrimitiveIndex) return false;
  return true;
}
static_assert(depthOnlyRowsHaveNoFunction(), "a number has both a function row and a depth-only row");

constexpr std::array<PrimitiveFunction, PrimitiveTableSize> buildFunctions() {
  std::array<PrimitiveFunction, PrimitiveTableSize> table{};
  for (const PrimitiveRow& row : primitiveRows) table[static_cast<std::size_t>(row.number)] = row.function;
  return table;
}

constexpr std::array<signed char, MaxPrimitiveIndex + 1> buildDepths() {
  std::array<signed char, MaxPrimitiveIndex + 1> table{};
  for (signed char& depth : table) depth = -1;
  for (const PrimitiveRow& row : primitiveRows) table[static_cast<std::size_t>(row.number)] = row.accessorDepth;
  for (const DepthOnlyRow& row : depthOnlyRows) table[static_cast<std::size_t>(row.number)] = row.accessorDepth;
  return table;
}

}  // namespace

extern "C" constinit const std::array<PrimitiveFunction, PrimitiveTableSize> primitiveTable = buildFunctions();
extern "C" constinit const std::array<signed char, MaxPrimitiveIndex + 1> primitiveAccessorDepthTable = buildDepths();

extern "C" PrimitiveFunction functionPointerForinClass(vlInt index, vlInt /*theClass*/) {
  return (index >= 0 && index <= MaxPrimitiveIndex) ? primitiveTableEntry(index) : nullptr;
}

extern "C" vlInt accessorDepthForPrimitiveIndex(vlInt index) {
  return static_cast<unsigned char>(primitiveAccessorDepthTable[index]);
}
