// Object-access primitives in machine code.
#include "jit/primitive_generators.h"

extern "C" {
vlInt genPrimitiveAt(void) { return PrimNotGenerated; }
vlInt genPrimitiveAtPut(void) { return PrimNotGenerated; }
vlInt genPrimitiveSize(void) { return PrimNotGenerated; }
vlInt genPrimitiveStringAt(void) { return PrimNotGenerated; }
vlInt genPrimitiveStringAtPut(void) { return PrimNotGenerated; }
vlInt genPrimitiveObjectAt(void) { return PrimNotGenerated; }
vlInt genPrimitiveNew(void) { return PrimNotGenerated; }
vlInt genPrimitiveNewWithArg(void) { return PrimNotGenerated; }
vlInt genPrimitiveIdentityHash(void) { return PrimNotGenerated; }
vlInt genPrimitiveNewMethod(void) { return PrimNotGenerated; }
vlInt genPrimitivePerform(void) { return PrimNotGenerated; }
vlInt genPrimitiveIdentical(void) { return PrimNotGenerated; }
vlInt genPrimitiveNotIdentical(void) { return PrimNotGenerated; }
vlInt genPrimitiveClass(void) { return PrimNotGenerated; }
vlInt genPrimitiveShallowCopy(void) { return PrimNotGenerated; }
vlInt genPrimitiveAsCharacter(void) { return PrimNotGenerated; }
vlInt genPrimitiveImmediateAsInteger(void) { return PrimNotGenerated; }
vlInt genPrimitiveClosureValue(void) { return PrimNotGenerated; }
vlInt genPrimitiveFullClosureValue(void) { return PrimNotGenerated; }
}
