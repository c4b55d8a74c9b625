// The heartbeat thread, its beat period and timer, and the beat count.
#include "platform/host/heartbeat.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/host/atomic_words.h"
#include "platform/host/clocks.h"
#include "platform/host/messages.h"
#include "vm/exec/event_check.h"

extern "C" {

int beatMilliseconds = 1;
int beatThreadState = BeatThreadStarting;
int heartbeats;
alignas(8) uint64_t frequencyMeasureStart;

}  // extern "C"

namespace {

// The thread's own work is small, but a plug-in's interrupt-check hook runs
// on it and a fatal failure shows a message box from it.
constexpr size_t HeartbeatStackBytes = 64 * 1024;

pthread_t heartbeatThread;
int beatSemaphore = -1;  // eventfd: a release is one beat
int beatTimer = -1;      // timerfd, periodic at dwTimerPeriod while armed
int timerID;             // beatTimer while armed, else 0
unsigned dwTimerPeriod;  // the armed period in ms, 0 when none

int loadInt(const int* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }
void storeInt(int* word, int value) { __atomic_store_n(word, value, __ATOMIC_RELAXED); }

void drain(int fd) {
  uint64_t count;
  while (read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
}

void beat() {
  updateMicrosecondClock();
  uint64_t now = vlLoad64(&utcMicrosecondClock);
  if (vlLoad64(&frequencyMeasureStart) == 0) {
    storeInt(&heartbeats, 0);
    vlStore64(&frequencyMeasureStart, now);
  } else {
    storeInt(&heartbeats, loadInt(&heartbeats) + 1);
  }
  checkHighPriorityTickees(now);
  forceInterruptCheckFromHeartbeat();
}

void* beatThreadStateMachine(void*) {
  storeInt(&beatThreadState, BeatThreadRunning);
  pollfd sources[2] = {{beatSemaphore, POLLIN, 0}, {beatTimer, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (loadInt(&beatThreadState) == BeatThreadRunning) {
      // A period of 0 would make the wait return at once and the thread spin
      // at the highest priority; it beats at least a millisecond apart.
      int period = loadInt(&beatMilliseconds);
      timeout = period < 1 ? 1 : period;
    }
    int ready = poll(sources, beatTimer >= 0 ? 2 : 1, timeout);
    if (ready >= 0) {
      if (ready > 0) {
        drain(beatSemaphore);
        if (beatTimer >= 0) drain(beatTimer);
      }
      beat();
    } else if (errno == EINTR) {
      printLastError("beatThreadStateMachine WaitForSingleObject");
    } else {
      abortMessage("Fatal: WaitForSingleObject(beatSemaphore) %ld", static_cast<long>(errno));
    }
  }
  return nullptr;
}

void releaseBeatSemaphore() {
  uint64_t one = 1;
  if (write(beatSemaphore, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    abortMessage("Fatal: ReleaseSemaphore(beatSemaphore) %ld", static_cast<long>(errno));
  }
}

}  // namespace

extern "C" {

int ioInitHeartbeat(void) {
  if (suppressHeartbeatFlag) return suppressHeartbeatFlag;
  beatSemaphore = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (beatSemaphore < 0) abortMessage("Fatal error: poll thread init failure %ld", static_cast<long>(errno));
  // Without a timer the thread still beats on its wait timeout.
  beatTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, HeartbeatStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int failure = pthread_create(&heartbeatThread, &attributes, beatThreadStateMachine, nullptr);
  pthread_attr_destroy(&attributes);
  if (failure) abortMessage("Fatal error: poll thread init failure %ld", static_cast<long>(failure));
  // The highest priority when the system grants it; an ordinary thread
  // otherwise.
  sched_param highest{};
  highest.sched_priority = sched_get_priority_max(SCHED_FIFO);
  pthread_setschedparam(heartbeatThread, SCHED_FIFO, &highest);
  while (loadInt(&beatThreadState) == BeatThreadStarting) {
    timespec oneMillisecond{0, 1000000};
    nanosleep(&oneMillisecond, nullptr);
  }
  return ioSetHeartbeatMilliseconds(loadInt(&beatMilliseconds));
}

int ioSetHeartbeatMilliseconds(int milliseconds) {
  if (milliseconds != loadInt(&beatMilliseconds)) {
    storeInt(&beatMilliseconds, milliseconds);
    if (loadInt(&beatThreadState) != BeatThreadRunning) {
      storeInt(&beatThreadState, BeatThreadRunning);
      releaseBeatSemaphore();
    }
  }
  if (static_cast<unsigned>(milliseconds) == dwTimerPeriod) return timerID;
  if (beatTimer < 0) return -EBADF;
  itimerspec disarmed{};
  timerfd_settime(beatTimer, 0, &disarmed, nullptr);
  timerID = 0;
  dwTimerPeriod = 0;
  // The monotonic timer's resolution is finer than a millisecond: the
  // device minimum is one millisecond, the smallest period we speak in.
  constexpr unsigned MinimumPeriod = 1;
  unsigned period = static_cast<unsigned>(milliseconds) > MinimumPeriod ? static_cast<unsigned>(milliseconds) : MinimumPeriod;
  itimerspec periodic{};
  periodic.it_interval.tv_sec = static_cast<time_t>(period / 1000);
  periodic.it_interval.tv_nsec = static_cast<long>(period % 1000) * 1000000L;
  periodic.it_value = periodic.it_interval;
  if (timerfd_settime(beatTimer, 0, &periodic, nullptr) != 0) return -errno;
  dwTimerPeriod = period;
  timerID = beatTimer;
  return timerID;
}

int ioHeartbeatMilliseconds(void) { return loadInt(&beatMilliseconds); }

int ioHeartbeatFrequency(int reset) {
  uint64_t start = vlLoad64(&frequencyMeasureStart);
  uint64_t now = vlLoad64(&utcMicrosecondClock);
  int frequency = 0;
  if (start != 0 && now > start) {
    uint64_t seconds = (now - start) / 1000000u;
    if (seconds > 0) frequency = static_cast<int>(static_cast<uint64_t>(loadInt(&heartbeats)) / seconds);
  }
  if (reset) vlStore64(&frequencyMeasureStart, 0);
  return frequency;
}

}  // extern "C"
