// The VM's own export table: the named primitives and entry points that a
// named-primitive literal with a nil or empty module name binds to. Rows are
// in ascending order of name (letter case ignored); every primitive's name is
// followed by its accessor depth, -1, so a failed call is retried after a
// collection but never after following forwarders.
#include "vm/prims/vm_exports.h"

#include "vm/exec/callbacks.h"
#include "vm/exec/event_check.h"
#include "vm/memory/heap_layout.h"
#include "vm/prims/display_primitives.h"
#include "vm/prims/primitives.h"
#include "vm/debug/frame_printers.h"
#include "vm/debug/object_printers.h"

namespace {
// F is deduced as the whole function type, so primitives, callback entries and printers with
// different signatures all fit the table's single address column without a cast in each row. The
// conversion drops the signature: whoever calls through a stored address must first cast it back
// to the function's exact type, and the compiler can no longer catch a mismatch. An overloaded
// function could not be passed by name alone, since F could not be deduced from it.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }
}  // namespace

extern "C" {

// The middle string packs two values: the name, ended by an explicit NUL, then one depth byte. For
// moduleUnloaded, 14 characters long, the NUL is at offset 14 and the byte at 15, so strlen sees
// only the name and the depth is read at name + strlen + 1. \xFF is -1 as a signed byte; rows
// whose names don't begin with "primitive" hold \x7F instead. Nothing may follow the hex digits,
// as a further hex digit would join the escape. Ignoring case puts DivideLargeIntegers before
// DivLargeIntegers (i before L); plain ASCII order would swap them.
ExportEntry vm_exports[] = {
    {"", "callbackEnter\0\x7F", fn(callbackEnter)},
    {"", "callbackLeave\0\x7F", fn(callbackLeave)},
    {"", "moduleUnloaded\0\x7F", fn(moduleUnloaded)},
    {"", "primitiveAddLargeIntegers\0\xFF", fn(primitiveAddLargeIntegers)},
    {"", "primitiveAllInstances\0\xFF", fn(primitiveAllInstances)},
    {"", "primitiveAllObjects\0\xFF", fn(primitiveAllObjects)},
    {"", "primitiveBitAndLargeIntegers\0\xFF", fn(primitiveBitAndLargeIntegers)},
    {"", "primitiveBitOrLargeIntegers\0\xFF", fn(primitiveBitOrLargeIntegers)},
    {"", "primitiveBitShiftLargeIntegers\0\xFF", fn(primitiveBitShiftLargeIntegers)},
    {"", "primitiveBitXorLargeIntegers\0\xFF", fn(primitiveBitXorLargeIntegers)},
    {"", "primitiveClockLogAddresses\0\xFF", fn(primitiveClockLogAddresses)},
    {"", "primitiveCompareBytes\0\xFF", fn(primitiveCompareBytes)},
    {"", "primitiveCrashVM\0\xFF", fn(primitiveCrashVM)},
    {"", "primitiveDisablePowerManager\0\xFF", fn(primitiveDisablePowerManager)},
    {"", "primitiveDivideLargeIntegers\0\xFF", fn(primitiveDivideLargeIntegers)},
    {"", "primitiveDivLargeIntegers\0\xFF", fn(primitiveDivLargeIntegers)},
    {"", "primitiveEqualLargeIntegers\0\xFF", fn(primitiveEqualLargeIntegers)},
    {"", "primitiveEventProcessingControl\0\xFF", fn(primitiveEventProcessingControl)},
    {"", "primitiveGetLogDirectory\0\xFF", fn(primitiveGetLogDirectory)},
    {"", "primitiveGetWindowLabel\0\xFF", fn(primitiveGetWindowLabel)},
    {"", "primitiveGetWindowSize\0\xFF", fn(primitiveGetWindowSize)},
    {"", "primitiveGreaterOrEqualLargeIntegers\0\xFF", fn(primitiveGreaterOrEqualLargeIntegers)},
    {"", "primitiveGreaterThanLargeIntegers\0\xFF", fn(primitiveGreaterThanLargeIntegers)},
    {"", "primitiveHeartbeatFrequency\0\xFF", fn(primitiveHeartbeatFrequency)},
    {"", "primitiveHighResClock\0\xFF", fn(primitiveHighResClock)},
    {"", "primitiveImageFormatVersion\0\xFF", fn(primitiveImageFormatVersion)},
    {"", "primitiveInterruptChecksPerMSec\0\xFF", fn(primitiveInterruptChecksPerMSec)},
    {"", "primitiveIsBigEnder\0\xFF", fn(primitiveIsBigEnder)},
    {"", "primitiveIsWindowObscured\0\xFF", fn(primitiveIsWindowObscured)},
    {"", "primitiveLessOrEqualLargeIntegers\0\xFF", fn(primitiveLessOrEqualLargeIntegers)},
    {"", "primitiveLessThanLargeIntegers\0\xFF", fn(primitiveLessThanLargeIntegers)},
    {"", "primitiveLongRunningPrimitive\0\xFF", fn(primitiveLongRunningPrimitive)},
    {"", "primitiveLongRunningPrimitiveSemaphore\0\xFF", fn(primitiveLongRunningPrimitiveSemaphore)},
    {"", "primitiveMethodPCData\0\xFF", fn(primitiveMethodPCData)},
    {"", "primitiveMillisecondClockMask\0\xFF", fn(primitiveMillisecondClockMask)},
    {"", "primitiveMinimumUnusedHeadroom\0\xFF", fn(primitiveMinimumUnusedHeadroom)},
    {"", "primitiveModLargeIntegers\0\xFF", fn(primitiveModLargeIntegers)},
    {"", "primitiveMultiplyLargeIntegers\0\xFF", fn(primitiveMultiplyLargeIntegers)},
    {"", "primitiveNotEqualLargeIntegers\0\xFF", fn(primitiveNotEqualLargeIntegers)},
    {"", "primitivePathToUsing\0\xFF", fn(primitivePathToUsing)},
    {"", "primitiveProfilePrimitive\0\xFF", fn(primitiveProfilePrimitive)},
    {"", "primitiveProfileSample\0\xFF", fn(primitiveProfileSample)},
    {"", "primitiveProfileSemaphore\0\xFF", fn(primitiveProfileSemaphore)},
    {"", "primitiveProfileStart\0\xFF", fn(primitiveProfileStart)},
    {"", "primitiveQuoLargeIntegers\0\xFF", fn(primitiveQuoLargeIntegers)},
    {"", "primitiveRemLargeIntegers\0\xFF", fn(primitiveRemLargeIntegers)},
    {"", "primitiveScreenDepth\0\xFF", fn(primitiveScreenDepth)},
    {"", "primitiveScreenScaleFactor\0\xFF", fn(primitiveScreenScaleFactor)},
    {"", "primitiveSetGCSemaphore\0\xFF", fn(primitiveSetGCSemaphore)},
    {"", "primitiveSetLogDirectory\0\xFF", fn(primitiveSetLogDirectory)},
    {"", "primitiveSetWindowLabel\0\xFF", fn(primitiveSetWindowLabel)},
    {"", "primitiveSetWindowSize\0\xFF", fn(primitiveSetWindowSize)},
    {"", "primitiveSubtractLargeIntegers\0\xFF", fn(primitiveSubtractLargeIntegers)},
    {"", "primitiveUtcWithOffset\0\xFF", fn(primitiveUtcWithOffset)},
    {"", "primitiveVoidReceiver\0\xFF", fn(primitiveVoidReceiver)},
    {"", "printFramesInPage\0\x7F", fn(printFramesInPage)},
    {"", "printFramesOnStackPageListInUse\0\x7F", fn(printFramesOnStackPageListInUse)},
    {"", "reestablishContextPriorToCallback\0\x7F", fn(reestablishContextPriorToCallback)},
    {"", "returnAsThroughCallbackContext\0\x7F", fn(returnAsThroughCallbackContext)},
    {"", "segmentContainingObj\0\x7F", fn(segmentContainingObj)},
    {"", "sendInvokeCallbackContext\0\x7F", fn(sendInvokeCallbackContext)},
    {"", "sendInvokeCallbackStackRegistersJmpbuf\0\x7F", fn(sendInvokeCallbackStackRegistersJmpbuf)},
    {"", "setInterruptCheckChain\0\x7F", fn(setInterruptCheckChain)},
    {"", "shortPrintFramesInPage\0\x7F", fn(shortPrintFramesInPage)},
    {"", "shortPrintFramesOnStackPageListInUse\0\x7F", fn(shortPrintFramesOnStackPageListInUse)},
    {nullptr, nullptr, nullptr},
};

// The count is written by hand, so adding or removing a row stops the build until 65 is changed
// too; the + 1 is the row of nulls. That row matters because the header declares the array without
// a bound: other sources cannot apply sizeof to it and need an end mark, which a null name gives
// and the empty module name of the ordinary rows does not. The check has to stand after the
// initializer, where the size is known. It proves only the number of rows: a misplaced row, a
// repeated name or a wrong depth byte still compiles.
static_assert(sizeof vm_exports / sizeof vm_exports[0] == 65 + 1, "vm_exports: rows plus the end row");

}  // extern "C"
