// The image's sampling profiler: when the next sample is due, the process and
// method that were running, and the semaphore the event check signals for
// each sample.
#pragma once

#include "vm/vltypes.h"

extern "C" {

// The high-resolution clock value of the next sample (0 or below: none due),
// the last sample (nil when read or none taken) and the semaphore signalled
// per sample (nil for none).
extern vlLong nextProfileTick;
extern vlInt profileProcess;
extern vlInt profileMethod;
extern vlInt profileSemaphore;

// Takes the sample once its time has come: the active process and aMethod
// (nil when a primitive failed), then requests an event check, which signals
// the semaphore. Callers test nextProfileTick > 0 first.
void checkProfileTick(vlInt aMethod);

}  // extern "C"
