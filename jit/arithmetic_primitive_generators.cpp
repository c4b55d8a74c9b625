// SmallInteger and Float arithmetic and comparison primitives in machine code.
#include "jit/primitive_generators.h"

extern "C" {
vlInt genPrimitiveAdd(void) { return PrimNotGenerated; }
vlInt genPrimitiveSubtract(void) { return PrimNotGenerated; }
vlInt genPrimitiveLessThan(void) { return PrimNotGenerated; }
vlInt genPrimitiveGreaterThan(void) { return PrimNotGenerated; }
vlInt genPrimitiveLessOrEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveGreaterOrEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveNotEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveMultiply(void) { return PrimNotGenerated; }
vlInt genPrimitiveDivide(void) { return PrimNotGenerated; }
vlInt genPrimitiveMod(void) { return PrimNotGenerated; }
vlInt genPrimitiveDiv(void) { return PrimNotGenerated; }
vlInt genPrimitiveQuo(void) { return PrimNotGenerated; }
vlInt genPrimitiveBitAnd(void) { return PrimNotGenerated; }
vlInt genPrimitiveBitOr(void) { return PrimNotGenerated; }
vlInt genPrimitiveBitXor(void) { return PrimNotGenerated; }
vlInt genPrimitiveBitShift(void) { return PrimNotGenerated; }
vlInt genPrimitiveAsFloat(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatAdd(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatSubtract(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatLessThan(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatGreaterThan(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatLessOrEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatGreaterOrEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatNotEqual(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatMultiply(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatDivide(void) { return PrimNotGenerated; }
vlInt genPrimitiveFloatSquareRoot(void) { return PrimNotGenerated; }
}
