// Named primitives: binding the module and function names a method carries to
// a native function, the table of bound functions, and the rule by which a
// failed primitive is called again.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// Called right after a primitive failed, with the registers as it left them;
// answers 1 when it called the primitive again (whatever the outcome), else 0.
vlInt retryPrimitiveOnFailure(void);

// Forgets one method's named-primitive binding.
void flushExternalPrimitiveOf(vlInt method);

// Forgets every bound function (the image loader starts with none).
void flushExternalPrimitiveTable(void);

}  // extern "C"
