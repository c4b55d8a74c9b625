// Answers for the services the platform does not offer.
#include "platform/host/platform_stubs.h"

extern "C" {

// Each call returns at once and does no work beyond its answer: the status query reports an idle
// profiler through whichever pointers are non-null, and only the power manager request answers 1.
void aioInit(void) {}

vlInt aioPoll(vlInt microseconds) { return 0; }

vlInt ioBeep(void) { return 0; }

vlInt ioControlNewProfile(vlInt on, vlInt bufferSize) { return 0; }

void ioNewProfileStatus(vlInt* running, vlInt* sampleCount) {
  if (running) *running = 0;
  if (sampleCount) *sampleCount = 0;
}

vlInt ioNewProfileSamplesInto(void* sampleBuffer) { return 0; }

void ioClearProfile(void) {}

vlInt ioDisablePowerManager(vlInt disable) { return 1; }

void ioSynchronousCheckForEvents(void) {}

}  // extern "C"
