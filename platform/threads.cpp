// Thread identity. The external semaphore table is not part of this build
// yet, so setting up threads only records the VM thread.
#include "platform/threads.h"

extern "C" {

pthread_t ioVMThread;

void ioInitThreads(void) { ioVMThread = ioCurrentOSThread(); }

pthread_t ioCurrentOSThread(void) { return pthread_self(); }

}  // extern "C"
