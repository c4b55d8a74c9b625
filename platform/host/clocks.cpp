// The VM's clocks: the maintained clocks the heartbeat advances, the VM
// thread's exact "now" values, the local-time offset and the clock logs.
#include "platform/host/clocks.h"

#include <ctime>
#include <x86intrin.h>

#include "platform/host/atomic_words.h"

extern "C" {

alignas(8) uint64_t utcMicrosecondClock;
alignas(8) uint64_t localMicrosecondClock;
uint32_t millisecondClock;
alignas(8) uint64_t utcStartMicroseconds;
alignas(8) int64_t vmGMTOffset;
uint32_t lastTick = 0xFFFFFFFF;
uint32_t baseTick;
alignas(8) uint64_t utcTickBaseMicroseconds;
uint32_t vmThreadLastTick = 0xFFFFFFFF;
uint32_t vmThreadBaseTick;
alignas(8) uint64_t vmThreadUtcTickBaseMicroseconds;

int logClock = 1;
alignas(8) uint64_t useclog[ClockLogSize];
int ulogidx = -1;
uint32_t mseclog[ClockLogSize];
int mlogidx = -1;

}  // extern "C"

namespace {

uint32_t hostMillisecondTick() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Only the low 32 bits are kept: the counter wraps like the system's.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

uint64_t hostUtcMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u +
         MicrosecondsFrom1901To1970;
}

int64_t hostLocalOffsetMicroseconds(uint64_t utcMicroseconds) {
  time_t seconds = static_cast<time_t>((utcMicroseconds - MicrosecondsFrom1901To1970) / 1000000u);
  tm local;
  if (!localtime_r(&seconds, &local)) return 0;
  return static_cast<int64_t>(local.tm_gmtoff) * 1000000;
}

uint32_t (*millisecondTick)() = hostMillisecondTick;
uint64_t (*systemUtcMicroseconds)() = hostUtcMicroseconds;
int64_t (*localOffsetMicroseconds)(uint64_t) = hostLocalOffsetMicroseconds;

// UTC now from a tick base: rebased from the system time when the tick has
// wrapped (or on the first reading, the last tick starting at its largest
// value). Used with the heartbeat's triple and with the VM thread's.
uint64_t utcFromTickBase(uint32_t* last, uint32_t* base, uint64_t* baseMicroseconds) {
  uint32_t now = millisecondTick();
  uint32_t previous = __atomic_load_n(last, __ATOMIC_RELAXED);
  __atomic_store_n(last, now, __ATOMIC_RELAXED);
  if (now < previous) {
    // The base pairs a tick with the system time: both must be read within
    // one tick, or a thread descheduled between the two readings would leave
    // the clock off by as long as it waited, until the next wrap.
    uint64_t utc = systemUtcMicroseconds();
    for (int tries = 0; tries < 8; tries++) {
      uint32_t after = millisecondTick();
      if (after == now) break;
      now = after;
      utc = systemUtcMicroseconds();
    }
    __atomic_store_n(last, now, __ATOMIC_RELAXED);
    __atomic_store_n(base, now, __ATOMIC_RELAXED);
    vlStore64(baseMicroseconds, utc);
  }
  uint32_t sinceBase = now - __atomic_load_n(base, __ATOMIC_RELAXED);
  return vlLoad64(baseMicroseconds) + static_cast<uint64_t>(sinceBase) * 1000u;
}

uint32_t millisecondsSinceStart(uint64_t utcMicroseconds) {
  return static_cast<uint32_t>((utcMicroseconds - vlLoad64(&utcStartMicroseconds)) / 1000u) & MillisecondClockMask;
}

// Advances a log index. It counts on past 2^31 beats (about 25 days at 1 ms):
// only its low bits are ever used, so it wraps rather than overflows.
int nextLogIndex(int* index) {
  unsigned next = static_cast<unsigned>(__atomic_load_n(index, __ATOMIC_RELAXED)) + 1u;
  __atomic_store_n(index, static_cast<int>(next), __ATOMIC_RELAXED);
  return static_cast<int>(next & (ClockLogSize - 1));
}

// The heartbeat and the VM thread (time-zone update) may both update; the one
// that finds an update in progress leaves it to the other, so neither waits
// and the base triple is never written by two threads at once.
bool clockUpdateBusy;

}  // namespace

extern "C" {

void updateMicrosecondClock(void) {
  if (__atomic_exchange_n(&clockUpdateBusy, true, __ATOMIC_ACQUIRE)) return;
  uint64_t utcNow = utcFromTickBase(&lastTick, &baseTick, &utcTickBaseMicroseconds);
  bool logging = __atomic_load_n(&logClock, __ATOMIC_RELAXED) != 0;
  if (utcNow < vlLoad64(&utcMicrosecondClock)) {
    if (logging) vlStore64(&useclog[nextLogIndex(&ulogidx)], 0);
  } else {
    vlStore64(&utcMicrosecondClock, utcNow);
    vlStore64(&localMicrosecondClock, utcNow + static_cast<uint64_t>(vlLoad64(&vmGMTOffset)));
    uint32_t milliseconds = millisecondsSinceStart(utcNow);
    __atomic_store_n(&millisecondClock, milliseconds, __ATOMIC_RELAXED);
    vlFullFence();
    if (logging) vlStore64(&useclog[nextLogIndex(&ulogidx)], utcNow);
    vlFullFence();
    if (logging) __atomic_store_n(&mseclog[nextLogIndex(&mlogidx)], milliseconds, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&clockUpdateBusy, false, __ATOMIC_RELEASE);
}

uint64_t ioUTCMicroseconds(void) { return vlLoad64(&utcMicrosecondClock); }
vlInt ioMSecs(void) { return static_cast<vlInt>(__atomic_load_n(&millisecondClock, __ATOMIC_RELAXED)); }
uint64_t ioUTCStartMicroseconds(void) { return vlLoad64(&utcStartMicroseconds); }
vlInt ioLocalSecondsOffset(void) { return static_cast<vlInt>(vlLoad64(&vmGMTOffset) / 1000000); }

uint64_t ioUTCMicrosecondsNow(void) {
  return utcFromTickBase(&vmThreadLastTick, &vmThreadBaseTick, &vmThreadUtcTickBaseMicroseconds);
}

uint64_t ioLocalMicrosecondsNow(void) {
  return ioUTCMicrosecondsNow() + static_cast<uint64_t>(vlLoad64(&vmGMTOffset));
}

vlInt ioMicroMSecs(void) { return static_cast<vlInt>(millisecondsSinceStart(ioUTCMicrosecondsNow())); }

uvlInt ioSecondsNow(void) {
  return static_cast<uvlInt>((ioUTCMicrosecondsNow() + static_cast<uint64_t>(vlLoad64(&vmGMTOffset))) / 1000000u);
}

uint64_t ioHighResClock(void) { return __rdtsc(); }

uint64_t ioInitTime(void) {
  updateMicrosecondClock();
  vlStore64(&vmGMTOffset, localOffsetMicroseconds(vlLoad64(&utcMicrosecondClock)));
  updateMicrosecondClock();
  vlStore64(&utcStartMicroseconds, vlLoad64(&utcMicrosecondClock));
  // The millisecond clock counts from here; the updates above ran before the
  // start was known.
  __atomic_store_n(&millisecondClock, 0, __ATOMIC_RELAXED);
  return vlLoad64(&utcStartMicroseconds);
}

int64_t ioUpdateVMTimezone(void) {
  updateMicrosecondClock();
  int64_t offset = localOffsetMicroseconds(vlLoad64(&utcMicrosecondClock));
  vlStore64(&vmGMTOffset, offset);
  return offset;
}

void ioGetClockLogSizeUsecsIdxMsecsIdx(vlInt* runInOut, void** usecsOut, vlInt* usecsIndexOut, void** msecsOut,
                                       vlInt* msecsIndexOut) {
  __atomic_store_n(&logClock, *runInOut, __ATOMIC_RELAXED);
  vlFullFence();
  *runInOut = ClockLogSize;
  *usecsOut = useclog;
  *usecsIndexOut = __atomic_load_n(&ulogidx, __ATOMIC_RELAXED) & (ClockLogSize - 1);
  *msecsOut = mseclog;
  *msecsIndexOut = __atomic_load_n(&mlogidx, __ATOMIC_RELAXED) & (ClockLogSize - 1);
}

}  // extern "C"

void vlSetClockSources(const VlClockSources* sources) {
  millisecondTick = sources && sources->millisecondTick ? sources->millisecondTick : hostMillisecondTick;
  systemUtcMicroseconds = sources && sources->utcMicroseconds ? sources->utcMicroseconds : hostUtcMicroseconds;
  localOffsetMicroseconds =
      sources && sources->localOffsetMicroseconds ? sources->localOffsetMicroseconds : hostLocalOffsetMicroseconds;
}
