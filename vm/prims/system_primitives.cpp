// Primitives that act on the VM as a whole: snapshot, quit, the debugger exit
// and crashes on request, free-space and headroom queries, constants of the
// image format, idling, beeping, the foreign-call entry and the machine-code
// description. The profilers' primitives are in profiling_primitives.cpp.
#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "platform/host/platform_stubs.h"
#include "platform/modules/module_loader.h"
#include "platform/startup/platform_setup.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/execution_registers.h"
#include "vm/image/image_header.h"
#include "vm/image/snapshot.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/prims/profiling.h"

using namespace prims;

namespace {

// The foreign-call primitive, looked up once per run (null: not found).
PrimitiveFunction calloutFunction;
bool calloutLookedUp;

// A snapshot called with arguments does nothing and answers its failure
// code: the primitive then fails as any other does, and the caller runs the
// method's fallback code on the stack as the send left it (receiver and
// arguments). Re-entering the interpreter there would resume after the send
// with the arguments taken for its answer.
void snapshotAndResume(vlInt embedded) {
  if (snapshot(embedded) != 0) return;
  vlLongjmp(reenterInterpreter, 1);
}

}  // namespace

extern "C" {

// 97 and 247: the interpreter resumes from the registers the snapshot left,
// in the running session and, later, in the saved image.
void primitiveSnapshot(void) { snapshotAndResume(0); }
void primitiveSnapshotEmbedded(void) { snapshotAndResume(1); }

// 113: exits at once with the argument's integer value, or 0. Nothing is shut
// down first.
void primitiveQuit(void) {
  int status = argumentCount == 1 ? integerValueOf(stackTop()) : 0;
  ioExitWithErrorCode(status);
}

// 114
void primitiveExitToDebugger(void) { vlError("Exit to debugger at user request"); }

// 112: old space's free bytes; with true or false, every free byte the image
// could allocate (eden, the survivor space, old space) less the interpreter's
// reserve.
void primitiveBytesLeft(void) {
  if (argumentCount == 0) return answer(integerObjectOf(static_cast<vlInt>(totalFreeOldSpace)));
  if (argumentCount != 1 || (operand(0) != trueObj && operand(0) != falseObj))
    return failWith(PrimErrGenericFailure);
  vlInt bytes = eden.limit + static_cast<vlInt>(totalFreeOldSpace) + pastSpace.limit - freeStart - pastSpaceStart -
                interpreterAllocationReserveBytes();
  answer(integerObjectOf(bytes));
}

void primitiveMinimumUnusedHeadroom(void) { answer(integerObjectOf(minimumUnusedHeadroom())); }
void primitiveImageFormatVersion(void) { answer(integerObjectOf(static_cast<vlInt>(ImageFormatVersion))); }
void primitiveIsBigEnder(void) { answer(falseObj); }

// 129
void primitiveSpecialObjectsOop(void) { answer(specialObjectsOop); }

// 122
void primitiveNoop(void) { pop(argumentCount); }

// The sender's receiver slot is cleared; the stack is left as it is.
void primitiveVoidReceiver(void) {
  *reinterpret_cast<vlInt*>(framePointer + frameReceiverOffset(framePointer)) = 0;
}

// 140
void primitiveBeep(void) {
  ioBeep();
  pop(argumentCount);
}

// 230: the idle process's wait. A pending profile sample must be taken, so
// then there is no wait at all.
void primitiveRelinquishProcessor(void) {
  if (argumentCount != 1 || !isIntegerObject(operand(0))) return failWith(PrimErrGenericFailure);
  if (nextProfileTick == 0) ioRelinquishProcessorForMicroseconds(integerValueOf(operand(0)));
  pop(1);
}

void primitiveDisablePowerManager(void) {
  if (argumentCount != 1 || !isIntegerObject(operand(0))) return failWith(PrimErrGenericFailure);
  ioDisablePowerManager(integerValueOf(operand(0)));
  pop(1);
}

// 120: the foreign-call module does the whole primitive.
void primitiveCalloutToFFI(void) {
  if (!calloutLookedUp) {
    calloutLookedUp = true;
    calloutFunction = reinterpret_cast<PrimitiveFunction>(ioLoadFunctionFrom("primitiveCallout", "VorlaneFFIPrims"));
  }
  if (calloutFunction == nullptr) return failWith(PrimErrGenericFailure);
  calloutFunction();
}

// 253
void primitiveCollectJexCodeConstituents(void) {
  vlInt description = jexCodeConstituents();
  if (description == 0) return failWith(PrimErrNoMemory);
  answer(description);
}

}  // extern "C"
