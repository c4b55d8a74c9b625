// External semaphores: the lock-free request table, its tide, and the VM
// thread's scan that carries the requests out.
#include "platform/host/external_semaphores.h"

#include <climits>
#include <cstdlib>

#include "platform/host/atomic_words.h"
#include "platform/host/messages.h"
#include "platform/startup/platform_setup.h"
#include "platform/host/wakeup_event.h"
#include "vm/exec/event_check.h"
#include "vm/process/scheduler.h"

extern "C" {

SignalRequest* signalRequests;
vlInt numSignalRequests;
vlInt checkSignalRequests;

}  // extern "C"

namespace {

// The tide: low index in the low half, high index in the high half; empty is
// low 0x7FFFFFFF, high -1.
inline uint64_t packTide(int32_t low, int32_t high) {
  return static_cast<uint64_t>(static_cast<uint32_t>(low)) | (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
}
inline int32_t tideLow(uint64_t tide) { return static_cast<int32_t>(static_cast<uint32_t>(tide)); }
inline int32_t tideHigh(uint64_t tide) { return static_cast<int32_t>(static_cast<uint32_t>(tide >> 32)); }
constexpr int32_t EmptyLowTide = INT32_MAX;
constexpr int32_t EmptyHighTide = -1;

alignas(8) uint64_t signalTide = packTide(EmptyLowTide, EmptyHighTide);

// VM thread only: the owed indices the external-objects array did not cover
// at the last scan.
int32_t uncoveredLowTide = EmptyLowTide;
int32_t uncoveredHighTide = EmptyHighTide;

void ensureTableReserved() {
  if (signalRequests) return;
  // Reserved whole, so that it never has to move; calloc's large blocks are
  // fresh zero pages, committed only when first touched.
  auto* table = static_cast<SignalRequest*>(calloc(MaxExternalSemaphoreTableSize, sizeof(SignalRequest)));
  if (!table) vlError("cannot allocate the external semaphore table");
  __atomic_store_n(&signalRequests, table, __ATOMIC_RELEASE);
}

void widenTide(int32_t i) {
  uint64_t seen = __atomic_load_n(&signalTide, __ATOMIC_SEQ_CST);
  for (;;) {
    int32_t low = tideLow(seen) < i ? tideLow(seen) : i;
    int32_t high = tideHigh(seen) > i ? tideHigh(seen) : i;
    uint64_t widened = packTide(low, high);
    if (widened == seen) return;
    // A failed exchange answers the value found in seen.
    if (__atomic_compare_exchange_n(&signalTide, &seen, widened, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
  }
}

bool signalThroughScheduler(vlInt index) { return doSignalSemaphoreWithIndex(index) != 0; }

}  // namespace

extern "C" {

void ioInitExternalSemaphores(void) {
  if (numSignalRequests < InitialExternalSemaphoreTableSize) ioSetMaxExtSemTableSize(InitialExternalSemaphoreTableSize);
}

vlInt ioSetMaxExtSemTableSize(vlInt n) {
  ensureTableReserved();
  vlInt wanted = n > MaxExternalSemaphoreTableSize ? MaxExternalSemaphoreTableSize : n;
  vlInt size = numSignalRequests > 0 ? numSignalRequests : 1;
  while (size < wanted) size *= 2;
  // The new entries are zero already: the table's storage was never used
  // beyond the old size.
  if (size > numSignalRequests) __atomic_store_n(&numSignalRequests, size, __ATOMIC_RELEASE);
  return numSignalRequests;
}

vlInt ioGetMaxExtSemTableSize(void) { return __atomic_load_n(&numSignalRequests, __ATOMIC_ACQUIRE); }

vlInt signalSemaphoreWithIndex(vlInt index) {
  uvlInt i = static_cast<uvlInt>(index) - 1;
  if (i >= static_cast<uvlInt>(__atomic_load_n(&numSignalRequests, __ATOMIC_ACQUIRE))) return 0;
  SignalRequest* table = __atomic_load_n(&signalRequests, __ATOMIC_ACQUIRE);
  vlFullFence();
  __atomic_fetch_add(&table[i].requests, 1, __ATOMIC_SEQ_CST);
  widenTide(static_cast<int32_t>(i));
  __atomic_store_n(&checkSignalRequests, 1, __ATOMIC_SEQ_CST);
  forceInterruptCheck();
  return 1;
}

vlInt synchronizedSignalSemaphoreWithIndex(vlInt index) {
  vlInt recorded = signalSemaphoreWithIndex(index);
  vlEventSet(vmWakeUpEvent);
  return recorded;
}

vlInt doSignalExternalSemaphores(vlInt externalObjectsSize) {
  return drainSignalRequests(externalObjectsSize, signalThroughScheduler) ? 1 : 0;
}

}  // extern "C"

bool drainSignalRequests(vlInt externalObjectsSize, bool (*signal)(vlInt index)) {
  vlFullFence();
  bool uncoveredNowCovered = uncoveredHighTide >= 0 && uncoveredLowTide < externalObjectsSize;
  if (__atomic_load_n(&checkSignalRequests, __ATOMIC_SEQ_CST) == 0 && !uncoveredNowCovered) return false;
  __atomic_store_n(&checkSignalRequests, 0, __ATOMIC_SEQ_CST);
  vlFullFence();
  // Signallers widen the emptied tide from here on; what they widen after
  // the exchange comes with a new request for a check.
  uint64_t taken = __atomic_exchange_n(&signalTide, packTide(EmptyLowTide, EmptyHighTide), __ATOMIC_SEQ_CST);
  int32_t low = tideLow(taken) < uncoveredLowTide ? tideLow(taken) : uncoveredLowTide;
  int32_t high = tideHigh(taken) > uncoveredHighTide ? tideHigh(taken) : uncoveredHighTide;
  uncoveredLowTide = EmptyLowTide;
  uncoveredHighTide = EmptyHighTide;
  int32_t covered = externalObjectsSize < numSignalRequests ? externalObjectsSize : numSignalRequests;
  if (high >= covered) {
    uncoveredLowTide = low > covered ? low : covered;
    uncoveredHighTide = high;
    high = covered - 1;
  }
  bool switched = false;
  SignalRequest* table = signalRequests;
  for (int32_t i = low; i <= high; i++) {
    SignalRequest& entry = table[i];
    int16_t responses = entry.responses;
    while (responses != __atomic_load_n(&entry.requests, __ATOMIC_SEQ_CST)) {
      if (signal(i + 1)) switched = true;
      responses = static_cast<int16_t>(responses + 1);
      __atomic_store_n(&entry.responses, responses, __ATOMIC_RELAXED);
    }
  }
  vlFullFence();
  if (__atomic_load_n(&checkSignalRequests, __ATOMIC_SEQ_CST)) forceInterruptCheck();
  return switched;
}
