// The heartbeat: a thread of the highest priority that beats every
// beatMilliseconds, advancing the clocks and asking the VM thread for an
// interrupt check.
//
// The thread waits on its beat semaphore (an eventfd) and a periodic timer
// (a timerfd on the monotonic clock at the beat period), with a timeout of one
// beat period: a timer pulse, a release of the semaphore and a timeout are
// each one beat, so the beat goes on at the timeout's pace when no timer could
// be set. The VM thread talks to it only through beatMilliseconds,
// beatThreadState and the semaphore. The thread starts with the interpreter's
// first entry and is never stopped.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

// beatThreadState values.
constexpr int BeatThreadStarting = 2;
constexpr int BeatThreadRunning = 4;

extern "C" {

extern int beatMilliseconds;
extern int beatThreadState;
// Beats since frequencyMeasureStart (UTC microseconds; 0 restarts counting).
extern int heartbeats;
alignas(8) extern uint64_t frequencyMeasureStart;
// Starts the heartbeat (no thread while the event check's
// suppressHeartbeatFlag is set); answers suppressHeartbeatFlag when it is set, else
// the answer of ioSetHeartbeatMilliseconds. Failures are fatal.
int ioInitHeartbeat(void);
// Changes the beat period and reprograms the timer; answers a non-zero timer
// identifier, or a negative error number when no timer could be set (the
// thread then beats on its wait timeout).
int ioSetHeartbeatMilliseconds(int milliseconds);
int ioHeartbeatMilliseconds(void);
// Beats per whole second since the measurement started (0 within its first
// second); a non-zero reset restarts the measurement at the next beat.
int ioHeartbeatFrequency(int reset);

// Run at every beat with the UTC clock in microseconds: the high-priority
// tickees a plug-in may ask for through the interpreter proxy (defined there;
// none are supported, so there are none to run).
void checkHighPriorityTickees(uint64_t utcMicroseconds);

}  // extern "C"
