// The pushes and stores of receiver variables and literal variables that
// generators of other bytecodes reuse with an operand of their own (the
// double-extended bytecode's operations): push_pop_return_generators.cpp and
// store_generators.cpp define them.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Pushes describing receiver variable index (read where it is consumed).
vlInt genPushReceiverVariable(vlInt index);
// Reads receiver variable index of a receiver that may be a context married
// to a frame through the engine (sender, pc and stack pointer are computed
// while it is married).
vlInt genPushMaybeContextReceiverVariable(vlInt index);
// Pushes the value of literal variable index.
vlInt genPushLiteralVariable(vlInt index);
// Stores the top into receiver variable index, popping it or not; fields 0-5
// of what may be a married context go through the engine.
vlInt genStorePopMaybeContextReceiverVariableneedsStoreCheckneedsImmutabilityCheck(bool pop, vlInt index);
// Stores the top into the value of literal variable index.
vlInt genStorePopLiteralVariableneedsStoreCheckneedsImmutabilityCheck(bool pop, vlInt index, bool needsCheck);

}  // extern "C"
