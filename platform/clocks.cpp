// The VM's clocks. They are not part of this build yet: starting them does
// nothing and answers 0.
#include "platform/clocks.h"

extern "C" {

uint64_t ioInitTime(void) { return 0; }

}  // extern "C"
