// The words of a frame on a stack page, as the engine's frame accessors
// (vm/exec/frames.h, which draws both layouts) and the code the compiler
// emits both address them. Offsets are bytes from the frame pointer; n is
// the number of arguments.
#pragma once

#include "vm/vltypes.h"

extern "C" {
// First address of the heap; everything below it (the code zone) is machine
// code. The stack pages define it.
extern vlInt heapBase;
}
// A frame's method field, a return address or a pc is machine code exactly
// when it lies below the heap.
inline bool isMachineCodeAddress(uvlInt address) { return address < static_cast<uvlInt>(heapBase); }

// Words of both layouts.
constexpr int FrameSavedFPOffset = 0;
constexpr int FrameReturnAddressOffset = 4;
constexpr int FrameFirstArgumentOffset = 8;  // the last argument
constexpr int FrameMethodOffset = -4;
constexpr int FrameContextOffset = -8;
// Interpreter frames.
constexpr int IFrameFlagsOffset = -12;
constexpr int IFrameSavedIPOffset = -16;
constexpr int IFrameReceiverOffset = -20;
constexpr int IFrameFirstTempOffset = -24;
// Machine-code frames.
constexpr int MFrameReceiverOffset = -12;
constexpr int MFrameFirstTempOffset = -16;
static_assert(MFrameReceiverOffset == FrameContextOffset - 4 && MFrameFirstTempOffset == MFrameReceiverOffset - 4);
static_assert(IFrameFirstTempOffset == IFrameReceiverOffset - 4);

// Argument i (0-based, first pushed first) of n, from the frame pointer, and
// from the stack pointer at entry (when it points at the return address).
constexpr int frameArgumentOffset(vlInt numArgs, vlInt index) {
  return static_cast<int>(FrameFirstArgumentOffset + 4 * (numArgs - 1 - index));
}
constexpr int entryStackArgumentOffset(vlInt numArgs, vlInt index) {
  return frameArgumentOffset(numArgs, index) - FrameFirstArgumentOffset + 4;
}
// The receiver (or closure) the sender pushed below the arguments.
constexpr int frameStackedReceiverOffsetFor(vlInt numArgs) { return static_cast<int>(4 * numArgs + FrameFirstArgumentOffset); }
// Temporary t (0-based, after the arguments) of a machine-code frame.
constexpr int mframeTempOffset(vlInt index) { return static_cast<int>(MFrameFirstTempOffset - 4 * index); }
static_assert(frameArgumentOffset(2, 1) == FrameFirstArgumentOffset && entryStackArgumentOffset(2, 1) == 4);

// Flag bits in a machine-code frame's method field; the record's address is
// the field with the low three bits cleared (records are 8-byte aligned).
constexpr vlInt MFMethodFlagHasContext = 1;
constexpr vlInt MFMethodFlagIsBlock = 2;
constexpr vlInt MFMethodFlagsMask = 7;

// Interpreter flags word: byte 0 counter, byte 1 argument count, byte 2
// has-context, byte 3 is-block-activation.
constexpr vlInt IFrameFlagsInitialCounter = 1;
constexpr vlInt IFrameFlagsHasContext = 0x10000;
constexpr vlInt IFrameFlagsIsBlock = 0x1000000;
constexpr vlInt iframeFlagsFor(vlInt numArgs, bool hasContext, bool isBlock) {
  return IFrameFlagsInitialCounter + (numArgs << 8) + (hasContext ? IFrameFlagsHasContext : 0) +
         (isBlock ? IFrameFlagsIsBlock : 0);
}
