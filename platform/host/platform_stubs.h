// Platform answers for services this system does not offer: asynchronous I/O
// polling, the beep, the native profiler and the power manager.
#pragma once

#include "vm/vltypes.h"

extern "C" {

void aioInit(void);
vlInt aioPoll(vlInt microseconds);  // 0: nothing to poll
vlInt ioBeep(void);                 // 0: no sound
vlInt ioControlNewProfile(vlInt on, vlInt bufferSize);  // 0
// Not running, no samples.
void ioNewProfileStatus(vlInt* running, vlInt* sampleCount);
vlInt ioNewProfileSamplesInto(void* sampleBuffer);  // 0
void ioClearProfile(void);
vlInt ioDisablePowerManager(vlInt disable);  // 1
// The event check's synchronous hook: nothing to do here.
void ioSynchronousCheckForEvents(void);

}  // extern "C"
