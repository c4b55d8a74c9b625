// The interpreter proxy: the one table of functions through which plug-ins
// reach the virtual machine, and the tickees a plug-in may ask for.
#pragma once

#include <cstdint>

// The proxy's table; its layout is fixed by the plug-ins built against it.
struct VirtualMachine;

extern "C" {

// The table, built on the first call; the same one on every call.
VirtualMachine* vlGetInterpreterProxy(void);

// The table as the image loader hands it to plug-ins.
extern VirtualMachine* interpreterProxy;

// Called by the heartbeat at every beat with the UTC clock in microseconds.
void checkHighPriorityTickees(uint64_t utcMicroseconds);

}  // extern "C"
