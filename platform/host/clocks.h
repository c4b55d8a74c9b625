// The VM's clocks: microseconds since 1901-01-01 00:00 UTC, a wrapping
// millisecond clock, the local-time offset, and the logs of recent values.
//
// The heartbeat advances the maintained clocks on every beat; readers on any
// thread take them from memory without a system call. The "now" functions
// compute an exact value on the VM thread from a base of their own. Both
// count from a base reading of the system's UTC time plus the milliseconds
// a monotonic 32-bit tick has run since; the base is taken again whenever the
// tick wraps (and at the first reading). The maintained UTC clock never goes
// backwards: an update that would move it back leaves the clocks as they are.
//
// Every 64-bit value here is written and read with one 8-byte access
// (atomic_words.h): the heartbeat writes while other threads read.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

// Microseconds from 1901-01-01 to 1970-01-01.
constexpr uint64_t MicrosecondsFrom1901To1970 = 2177452800ULL * 1000000ULL;
// The millisecond clock keeps 29 bits so that it stays a SmallInteger.
constexpr uint32_t MillisecondClockMask = 0x1FFFFFFF;
constexpr int ClockLogSize = 1024;

extern "C" {

// Maintained clocks (written on each beat).
alignas(8) extern uint64_t utcMicrosecondClock;
alignas(8) extern uint64_t localMicrosecondClock;
extern uint32_t millisecondClock;
alignas(8) extern uint64_t utcStartMicroseconds;
alignas(8) extern int64_t vmGMTOffset;  // local time minus UTC, microseconds
// The maintained clocks' base: the last and the base tick, and UTC at the base.
extern uint32_t lastTick;
extern uint32_t baseTick;
alignas(8) extern uint64_t utcTickBaseMicroseconds;
// The same triple for the VM thread's exact "now" values.
extern uint32_t vmThreadLastTick;
extern uint32_t vmThreadBaseTick;
alignas(8) extern uint64_t vmThreadUtcTickBaseMicroseconds;

// Logs of the last ClockLogSize values, for diagnosis. A 0 in useclog marks an
// update at which the clock would have gone backwards.
extern int logClock;
extern uint64_t useclog[ClockLogSize];
extern int ulogidx;
extern uint32_t mseclog[ClockLogSize];
extern int mlogidx;

// Cheap reads of the maintained clocks.
uint64_t ioUTCMicroseconds(void);
vlInt ioMSecs(void);
uint64_t ioUTCStartMicroseconds(void);
vlInt ioLocalSecondsOffset(void);

// Exact values, computed on the calling (VM) thread.
uint64_t ioUTCMicrosecondsNow(void);
uint64_t ioLocalMicrosecondsNow(void);
vlInt ioMicroMSecs(void);
// Local seconds since 1901, as the image's 32-bit seconds clock.
uvlInt ioSecondsNow(void);
// The processor's time-stamp counter.
uint64_t ioHighResClock(void);

// Starts the clocks; answers utcStartMicroseconds. Called once at start-up.
uint64_t ioInitTime(void);
// Updates the clocks and takes the local offset anew; answers it.
int64_t ioUpdateVMTimezone(void);
// Switches logging on or off from *runInOut, then answers through the
// pointers the log size, the microsecond log and its newest index, the
// millisecond log and its newest index.
void ioGetClockLogSizeUsecsIdxMsecsIdx(vlInt* runInOut, void** usecsOut, vlInt* usecsIndexOut, void** msecsOut,
                                       vlInt* msecsIndexOut);

// One update of the maintained clocks (the heartbeat's, and start-up's).
void updateMicrosecondClock(void);

}  // extern "C"

// Where the clocks read the host. Tests replace the sources to wrap the tick
// or move the system time; null fields (or a null record) restore the host's.
struct VlClockSources {
  uint32_t (*millisecondTick)();     // a monotonic millisecond counter that wraps at 2^32
  uint64_t (*utcMicroseconds)();     // the system's UTC time, microseconds since 1901
  int64_t (*localOffsetMicroseconds)(uint64_t utcMicroseconds);  // local minus UTC at that time
};
void vlSetClockSources(const VlClockSources* sources);
