// The numbered primitive table, the accessor depth of each primitive and the
// primitive failure codes: the contract between the image and the VM.
//
// Calling convention of every primitive: on entry the receiver is at
// stackPointer[argumentCount] (word index), the last argument at
// stackPointer[0], and primFailCode is 0. On success the answer replaces the
// receiver (stackPointer ends on that slot); on failure primFailCode is
// non-zero and the stack is exactly as it was.
#pragma once

#include "vm/vltypes.h"

using PrimitiveFunction = void (*)();

constexpr vlInt MaxPrimitiveIndex = 575;          // highest number a lookup accepts
constexpr vlInt PrimitiveTableSize = 577;         // entry 576 is always empty
constexpr vlInt FirstQuickPrimitive = 256;
constexpr vlInt LastQuickPrimitive = 519;

// Failure codes (primFailCode). 8 and 14 are never set.
constexpr vlInt PrimNoErr = 0;
constexpr vlInt PrimErrGenericFailure = 1;
constexpr vlInt PrimErrBadReceiver = 2;
constexpr vlInt PrimErrBadArgument = 3;
constexpr vlInt PrimErrBadIndex = 4;
constexpr vlInt PrimErrBadNumArgs = 5;
constexpr vlInt PrimErrInappropriate = 6;
constexpr vlInt PrimErrUnsupported = 7;
constexpr vlInt PrimErrNoMemory = 9;
constexpr vlInt PrimErrNoCMemory = 10;
constexpr vlInt PrimErrNotFound = 11;
constexpr vlInt PrimErrBadMethod = 12;
constexpr vlInt PrimErrNamedInternal = 13;
constexpr vlInt PrimErrLimitExceeded = 15;
constexpr vlInt PrimErrObjectIsPinned = 16;
constexpr vlInt PrimErrWritePastObject = 17;

// Marker primitives: the table has no function for them; methods carrying
// them run their bytecodes and the number marks the activation.
constexpr vlInt PrimNumberUnwindMarker = 198;
constexpr vlInt PrimNumberHandlerMarker = 199;

extern "C" {

// Entry n: a function, 0 for none, or for 256..519 the number itself. Every
// function address is above 519, so a non-zero entry <= 519 is a quick
// primitive.
extern PrimitiveFunction const primitiveTable[PrimitiveTableSize];

// Accessor depth per primitive number; -1 means "never retried after
// following forwarders".
extern const signed char primitiveAccessorDepthTable[MaxPrimitiveIndex + 1];

// The table entry for index, or null for an index above 575.
PrimitiveFunction functionPointerForinClass(vlInt index, vlInt theClass);

// The depth byte zero-extended (a depth of -1 reads as 255).
vlInt accessorDepthForPrimitiveIndex(vlInt index);

}  // extern "C"

constexpr bool isQuickPrimitiveIndex(vlInt n) {
  return n >= FirstQuickPrimitive && n <= LastQuickPrimitive;
}

static_assert(sizeof(PrimitiveFunction) == sizeof(vlInt));
