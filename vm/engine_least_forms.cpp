// Stand-ins for services that other parts of the engine own, in the least
// form the interpreter needs to run before those parts exist. Each is weak:
// the real definition, once linked in, replaces it.
#include "vm/interpreter_internal.h"

extern "C" {

// Without forwarders (no become, no collector) and without collections to
// make room, a failed primitive has nothing to be retried for.
__attribute__((weak)) vlInt retryPrimitiveOnFailure(void) { return 0; }

}  // extern "C"
