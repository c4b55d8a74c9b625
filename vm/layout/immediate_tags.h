// The tags of immediate objects in an object pointer's low two bits, read by
// the object memory's tag tests and by the tag tests the compiler emits:
// x1 SmallInteger, 10 Character, 00 an object pointer.
#pragma once

#include "vm/vltypes.h"

constexpr vlInt SmallIntegerTagBits = 1;   // tested alone: bit 0 set
constexpr vlInt CharacterTagBits = 2;
constexpr vlInt ImmediateTagMask = 3;
constexpr int NumSmallIntegerTagBits = 1;  // SmallIntegers shift by one
constexpr int CharacterValueShift = 2;
