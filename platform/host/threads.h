// Thread identity: which thread is the VM thread; set-up of the per-thread
// state at start-up; and the crash-on-request test of the crash report.
#pragma once

#include <pthread.h>

extern "C" {

// The VM thread, recorded at start-up.
extern pthread_t ioVMThread;

// Records the calling thread as the VM thread, blocks the asynchronous
// signals on it and creates the external semaphore table.
void ioInitThreads(void);

// The calling thread's identity.
pthread_t ioCurrentOSThread(void);

// Whether the calling thread is the VM thread. Any thread may ask.
bool amInVMThread(void);

// Crashes the process several calls deep, for the crash report's test: with
// bit 0 of flags set on the calling thread, else on a new thread (this one
// then sleeps a second and answers 0). Bit 1 (of the value descended from)
// ends the process through vlError instead of a memory fault.
int crashInThisOrAnotherThread(int flags);

}  // extern "C"
