// The callback levels' state. No callback is entered yet, so the depth stays 0
// and the collectors find no level to root; the entry and leave operations
// come with callbacks.
#include "vm/exec/callbacks.h"

extern "C" {

vlInt jmpDepth = 0;
vlInt suspendedCallbacks[CallbackLevelSlots];
vlInt suspendedMethods[CallbackLevelSlots];

}  // extern "C"
