// Thread identity: which thread is the VM thread.
#pragma once

#include <pthread.h>

extern "C" {

// The VM thread, recorded at start-up.
extern pthread_t ioVMThread;

// Records the calling thread as the VM thread.
void ioInitThreads(void);

// The calling thread's identity.
pthread_t ioCurrentOSThread(void);

}  // extern "C"
