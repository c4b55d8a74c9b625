// The numbered primitive table, the accessor depth of each primitive and the
// primitive failure codes: the contract between the image and the VM.
//
// Calling convention of every primitive: on entry the receiver is at
// stackPointer[argumentCount] (word index), the last argument at
// stackPointer[0], and primFailCode is 0. On success the answer replaces the
// receiver (stackPointer ends on that slot); on failure primFailCode is
// non-zero and the stack is exactly as it was.
#pragma once

#include <array>

#include "vm/primitive_numbers.h"
#include "vm/vltypes.h"

using PrimitiveFunction = void (*)();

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

// Entry n: the function of primitive n, null for none and for the quick
// primitives (see primitiveTableEntry). Constant data.
extern const std::array<PrimitiveFunction, PrimitiveTableSize> primitiveTable;

// Accessor depth per primitive number; -1 means "never retried after
// following forwarders". Constant data, made from the same rows.
extern const std::array<signed char, MaxPrimitiveIndex + 1> primitiveAccessorDepthTable;

// The table entry for index, or null for an index above 575.
PrimitiveFunction functionPointerForinClass(vlInt index, vlInt theClass);

// The depth byte zero-extended (a depth of -1 reads as 255).
vlInt accessorDepthForPrimitiveIndex(vlInt index);

}  // extern "C"

static_assert(sizeof(PrimitiveFunction) == sizeof(vlInt));

// What a method's primitive number stands for where a function is called
// (primitiveFunctionPointer, the method cache): the table's function, or for
// 256..519 the number itself. Every function address is above 519, so a
// non-zero entry <= 519 is a quick primitive. index is 0..MaxPrimitiveIndex.
inline PrimitiveFunction primitiveTableEntry(vlInt index) {
  return isQuickPrimitiveIndex(index) ? reinterpret_cast<PrimitiveFunction>(index) : primitiveTable[index];
}
