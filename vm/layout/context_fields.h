// The fixed fields of a method context: the slot indices the engine reads
// and the byte offsets machine code stores at when it marries a frame.
#pragma once

#include "vm/vltypes.h"

// Method context fixed fields (slot indices), and their byte offsets in the
// object (after its two header words) as machine code addresses them.
constexpr vlInt SenderIndex = 0;
constexpr vlInt InstructionPointerIndex = 1;
constexpr vlInt StackPointerIndex = 2;
constexpr vlInt MethodIndex = 3;
constexpr vlInt ClosureIndex = 4;
constexpr vlInt ReceiverIndex = 5;
constexpr vlInt CtxtTempFrameStart = 6;
constexpr vlInt ObjectHeaderBytes = 8;
constexpr vlInt contextFieldOffset(vlInt index) { return ObjectHeaderBytes + 4 * index; }
static_assert(contextFieldOffset(SenderIndex) == 8 && contextFieldOffset(CtxtTempFrameStart) == 32);
