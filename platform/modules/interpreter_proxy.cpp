// The interpreter proxy in its least form: there is no table yet, so no
// plug-in can be handed one; the table comes with the proxy. Tickees are not
// supported, so a beat has none to run.
#include "platform/vlVirtualMachine.h"

extern "C" {

VirtualMachine* interpreterProxy = nullptr;

VirtualMachine* vlGetInterpreterProxy(void) { return nullptr; }

void checkHighPriorityTickees(uint64_t /*utcMicroseconds*/) {}

}  // extern "C"
