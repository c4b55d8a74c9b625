// The JIT's row for each primitive it generates code for: the number, the
// generator and the argument count it is generated for (-1 any); and the
// numbers whose methods fail at once in machine code (genFastPrimFail). Its
// twin is the primitive table's rows (vm/prims/primitive_table.cpp), joined by
// number: a static check there makes every generator here stand for a
// function there (the code falls back to that function), and the numbers
// that fail at once have none. (The check joins numbers, never function
// addresses, which a sanitized build cannot compare at compile time.)
#pragma once

#include "jit/primitive_generators.h"
#include "vm/primitive_numbers.h"

struct PrimitiveGeneratorRow {
  vlInt number;
  vlInt (*generator)(void);
  vlInt numArgs;  // -1 any
};

inline constexpr PrimitiveGeneratorRow primitiveGeneratorRows[] = {
    {1, genPrimitiveAdd, 1},
    {2, genPrimitiveSubtract, 1},
    {3, genPrimitiveLessThan, 1},
    {4, genPrimitiveGreaterThan, 1},
    {5, genPrimitiveLessOrEqual, 1},
    {6, genPrimitiveGreaterOrEqual, 1},
    {7, genPrimitiveEqual, 1},
    {8, genPrimitiveNotEqual, 1},
    {9, genPrimitiveMultiply, 1},
    {10, genPrimitiveDivide, 1},
    {11, genPrimitiveMod, 1},
    {12, genPrimitiveDiv, 1},
    {13, genPrimitiveQuo, 1},
    {14, genPrimitiveBitAnd, 1},
    {15, genPrimitiveBitOr, 1},
    {16, genPrimitiveBitXor, 1},
    {17, genPrimitiveBitShift, 1},
    {40, genPrimitiveAsFloat, 0},
    {41, genPrimitiveFloatAdd, 1},
    {42, genPrimitiveFloatSubtract, 1},
    {43, genPrimitiveFloatLessThan, 1},
    {44, genPrimitiveFloatGreaterThan, 1},
    {45, genPrimitiveFloatLessOrEqual, 1},
    {46, genPrimitiveFloatGreaterOrEqual, 1},
    {47, genPrimitiveFloatEqual, 1},
    {48, genPrimitiveFloatNotEqual, 1},
    {49, genPrimitiveFloatMultiply, 1},
    {50, genPrimitiveFloatDivide, 1},
    {55, genPrimitiveFloatSquareRoot, 0},
    {60, genPrimitiveAt, 1},
    {61, genPrimitiveAtPut, 2},
    {62, genPrimitiveSize, 0},
    {63, genPrimitiveStringAt, 1},
    {64, genPrimitiveStringAtPut, 2},
    {68, genPrimitiveObjectAt, 1},
    {70, genPrimitiveNew, 0},
    {71, genPrimitiveNewWithArg, 1},
    {75, genPrimitiveIdentityHash, 0},
    {79, genPrimitiveNewMethod, 2},
    {83, genPrimitivePerform, -1},
    {110, genPrimitiveIdentical, 1},
    {111, genPrimitiveClass, -1},
    {148, genPrimitiveShallowCopy, 0},
    {169, genPrimitiveNotIdentical, 1},
    {170, genPrimitiveAsCharacter, -1},
    {171, genPrimitiveImmediateAsInteger, 0},
    {175, genPrimitiveIdentityHash, 0},
    {201, genPrimitiveClosureValue, 0},
    {202, genPrimitiveClosureValue, 1},
    {203, genPrimitiveClosureValue, 2},
    {204, genPrimitiveClosureValue, 3},
    {205, genPrimitiveClosureValue, 4},
    {207, genPrimitiveFullClosureValue, -1},
    {209, genPrimitiveFullClosureValue, -1},
    {221, genPrimitiveClosureValue, 0},
    {222, genPrimitiveClosureValue, 1},
};

// Numbers without a function whose methods the JIT fails at once (their
// bodies run), rather than calling nothing.
inline constexpr vlInt primitivesFailingAtOnce[] = {65, 66, 67, 198, 199};
