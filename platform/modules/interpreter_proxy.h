// The VM's side of the interpreter proxy: building the table, the shared
// pointer to it, and the proxy's own slot functions. Plug-ins see only the
// table's layout, platform/vlVirtualMachine.h.
#pragma once

#include "platform/vlVirtualMachine.h"

extern "C" {

// The table, built on the first call; the same one on every call.
VirtualMachine* vlGetInterpreterProxy(void);

// The table as the image loader hands it to plug-ins.
extern VirtualMachine* interpreterProxy;

vlInt minorVersion(void);  // 13
vlInt majorVersion(void);  // 1

// fetchIntegerofObject as plug-ins see it: field 0 of a Character is its
// code point. Any other immediate fails the primitive and answers 0.
vlInt interceptFetchIntegerofObject(vlInt fieldIndex, vlInt objectPointer);

// 0 on the VM thread, -1 on any other; the VM is never handed to another
// thread, so disownVM only answers 1.
vlInt ownVM(vlInt flags);
vlInt disownVM(vlInt flags);

// Tickees are not supported: both end the process with a message.
[[noreturn]] void addHighPriorityTickee(void (*ticker)(void), unsigned periodms);
[[noreturn]] void addSynchronousTickee(void (*ticker)(void), unsigned periodms, unsigned roundms);

}  // extern "C"
