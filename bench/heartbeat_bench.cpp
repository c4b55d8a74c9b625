// The heartbeat's beat rate and regularity at a few beat periods, and how
// soon a signal from another thread ends the VM thread's idle wait (what
// primitive 230 waits in).
//
// Figures: HeartbeatRate reports beats per second and the mean, 99th
// percentile and largest gap between beats (ms); IdleWakeLatency's time per
// iteration is the delay from the signal to the waiting thread running again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <ctime>

#include "platform/host/clocks.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/heartbeat.h"
#include "platform/startup/platform_setup.h"
#include "vm/exec/event_check.h"
#include "vm/exec/stack_pages.h"

namespace {

double monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Beat times, taken on the heartbeat thread by the interrupt-check hook.
constexpr int MaxBeats = 1 << 16;
double beatTimes[MaxBeats];
std::atomic<int> beatCount{0};
void recordBeat() {
  int n = beatCount.load(std::memory_order_relaxed);
  if (n < MaxBeats) beatTimes[n] = monotonicSeconds();
  beatCount.store(n + 1, std::memory_order_release);
}

void startHeartbeat() {
  static bool started = false;
  if (started) return;
  started = true;
  ioInitTime();
  // A stack limit to write to: requests for a check do nothing without one.
  static char dummyLimit;
  stackLimit = &dummyLimit;
  setInterruptCheckChain(recordBeat);
  ioInitHeartbeat();
}

void HeartbeatRate(benchmark::State& state) {
  startHeartbeat();
  ioSetHeartbeatMilliseconds(static_cast<int>(state.range(0)));
  std::vector<double> gaps;
  int beats = 0;
  double elapsed = 0;
  for (auto _ : state) {
    beatCount.store(0);
    double start = monotonicSeconds();
    timespec half{0, 500000000};
    nanosleep(&half, nullptr);
    int n = std::min(beatCount.load(std::memory_order_acquire), MaxBeats);
    elapsed += monotonicSeconds() - start;
    beats += n;
    for (int i = 1; i < n; i++) gaps.push_back((beatTimes[i] - beatTimes[i - 1]) * 1000.0);
  }
  std::sort(gaps.begin(), gaps.end());
  double mean = 0;
  for (double g : gaps) mean += g;
  if (!gaps.empty()) mean /= static_cast<double>(gaps.size());
  state.counters["beats_per_s"] = elapsed > 0 ? beats / elapsed : 0;
  state.counters["gap_mean_ms"] = mean;
  state.counters["gap_p99_ms"] = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
  state.counters["gap_max_ms"] = gaps.empty() ? 0 : gaps.back();
}
BENCHMARK(HeartbeatRate)->Arg(1)->Arg(2)->Arg(5)->Iterations(4)->Unit(benchmark::kMillisecond);

// The benchmark thread idles as primitive 230 does; a second thread signals
// an external semaphore with the synchronized call after a short pause.
void IdleWakeLatency(benchmark::State& state) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    ioInitPlatformSpecific();
    ioInitExternalSemaphores();
  }
  for (auto _ : state) {
    std::atomic<double> signalledAt{0};
    std::thread signaller([&signalledAt] {
      timespec pause{0, 2000000};
      nanosleep(&pause, nullptr);
      signalledAt.store(monotonicSeconds());
      synchronizedSignalSemaphoreWithIndex(1);
    });
    ioRelinquishProcessorForMicroseconds(1000000);
    double woke = monotonicSeconds();
    signaller.join();
    state.SetIterationTime(woke - signalledAt.load());
    drainSignalRequests(1, [](vlInt) { return false; });
  }
}
BENCHMARK(IdleWakeLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
