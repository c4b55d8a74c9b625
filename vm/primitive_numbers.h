// The numbering of the primitive table, which the image and the VM share and
// which never changes: its bounds, the quick primitives' range and what each
// quick number answers, and what the JIT's rows (jit/primitive_calls.cpp) and
// the table's rows (vm/prims/primitive_table.cpp) are checked against. Here,
// at the bottom, so that the JIT (below the primitives) and the engine name
// one range.
#pragma once

#include "vm/vltypes.h"

constexpr vlInt MaxPrimitiveIndex = 575;   // highest number a lookup accepts
constexpr vlInt PrimitiveTableSize = 577;  // entry 576 is always empty

// Quick primitives: a method whose whole code is its answer. 256 answers the
// receiver; 257-263 true, false, nil, -1, 0, 1, 2; 264-519 the receiver's
// inst var n - 264.
constexpr vlInt FirstQuickPrimitive = 256;
constexpr vlInt QuickReturnSelfPrimitive = 256;
constexpr vlInt FirstQuickConstantPrimitive = 257;
constexpr vlInt FirstQuickInstVarPrimitive = 264;
constexpr vlInt LastQuickPrimitive = 519;

constexpr bool isQuickPrimitiveIndex(vlInt n) { return n >= FirstQuickPrimitive && n <= LastQuickPrimitive; }
constexpr bool isQuickInstVarPrimitive(vlInt n) { return n >= FirstQuickInstVarPrimitive && n <= LastQuickPrimitive; }
// The inst var a quick primitive 264-519 answers.
constexpr vlInt quickPrimitiveInstVarIndex(vlInt n) { return n - FirstQuickInstVarPrimitive; }
// The small integer quick primitives 260-263 answer.
constexpr vlInt quickPrimitiveIntegerValue(vlInt n) { return n - 261; }
