// Named primitives in their least form: nothing binds a name yet (the table
// has no primitive 117), so there is no binding to forget, and a failed
// primitive is not called again. Binding, the table and the retry rule come
// with the named-primitive machinery.
#include "vm/prims/named_primitives.h"

extern "C" {

vlInt retryPrimitiveOnFailure(void) { return 0; }

void flushExternalPrimitiveOf(vlInt /*method*/) {}

void flushExternalPrimitiveTable(void) {}

}  // extern "C"
