// Manual- and auto-reset events over pthread mutexes and condition variables.
#include "platform/host/wakeup_event.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

// Threads block here until another thread sets a flag. The mutex guards the flag, and the
// condition variable only announces that it may have changed, so a set that comes before the wait
// is not lost. A waiter on an auto-reset event clears the flag under the same lock, which lets one
// waiter through per set. No thread may still be using an event when it is destroyed.
struct VlEvent {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  bool manualReset;
  bool set;
};

VlEvent* vlEventCreate(bool manualReset, bool initiallySet) {
  auto* event = static_cast<VlEvent*>(calloc(1, sizeof(VlEvent)));
  if (!event) return nullptr;
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Must be the same clock that vlEventWait reads for its deadline, because the timed wait
  // compares against an absolute time.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  bool ok = pthread_mutex_init(&event->mutex, nullptr) == 0;
  if (ok && pthread_cond_init(&event->condition, &attributes) != 0) {
    pthread_mutex_destroy(&event->mutex);
    ok = false;
  }
  pthread_condattr_destroy(&attributes);
  if (!ok) {
    free(event);
    return nullptr;
  }
  event->manualReset = manualReset;
  event->set = initiallySet;
  return event;
}

void vlEventDestroy(VlEvent* event) {
  if (!event) return;
  pthread_cond_destroy(&event->condition);
  pthread_mutex_destroy(&event->mutex);
  free(event);
}

void vlEventSet(VlEvent* event) {
  if (!event) return;
  pthread_mutex_lock(&event->mutex);
  event->set = true;
  if (event->manualReset) {
    pthread_cond_broadcast(&event->condition);
  } else {
    pthread_cond_signal(&event->condition);
  }
  pthread_mutex_unlock(&event->mutex);
}

void vlEventReset(VlEvent* event) {
  if (!event) return;
  pthread_mutex_lock(&event->mutex);
  event->set = false;
  pthread_mutex_unlock(&event->mutex);
}

bool vlEventWait(VlEvent* event, int timeoutMilliseconds) {
  if (!event) return false;
  timespec deadline{};
  if (timeoutMilliseconds >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMilliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMilliseconds % 1000) * 1000000L;
    // Nanoseconds must stay below one second: 1500 ms added to 0.7 s gives 1 s and 1200000000 ns,
    // carried to 2 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&event->mutex);
  // Condition variables can wake without a signal, so the flag is tested again against the
  // unchanged deadline.
  while (!event->set) {
    int result = timeoutMilliseconds >= 0
                     ? pthread_cond_timedwait(&event->condition, &event->mutex, &deadline)
                     : pthread_cond_wait(&event->condition, &event->mutex);
    if (result == ETIMEDOUT) break;
  }
  // Read again after a timeout, so a set that arrives right at the deadline still counts.
  bool wasSet = event->set;
  if (wasSet && !event->manualReset) event->set = false;
  pthread_mutex_unlock(&event->mutex);
  return wasSet;
}
