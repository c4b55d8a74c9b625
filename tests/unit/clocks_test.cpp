// The clocks against Python's idea of the time, and the clock arithmetic
// (rebasing at a wrap of the tick, holding a clock that would go back, the
// 29-bit millisecond wrap) with an injected tick and system time; readers on
// another thread never seeing half an update; the heartbeat's start.
#include "platform/host/clocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/host/heartbeat.h"
#include "vm/exec/event_check.h"  // suppressHeartbeatFlag

namespace {

uint32_t fakeTick;
uint64_t fakeUtc;
uint32_t readFakeTick() { return fakeTick; }
uint64_t readFakeUtc() { return fakeUtc; }
int64_t fixedOffset(uint64_t) { return -5 * 3600 * 1000000LL; }

// Every clock variable back at its start-up value.
void resetClocks() {
  utcMicrosecondClock = localMicrosecondClock = utcStartMicroseconds = utcTickBaseMicroseconds = 0;
  vmThreadUtcTickBaseMicroseconds = 0;
  vmGMTOffset = 0;
  millisecondClock = 0;
  lastTick = vmThreadLastTick = 0xFFFFFFFF;
  baseTick = vmThreadBaseTick = 0;
  logClock = 1;
  ulogidx = mlogidx = -1;
}

class InjectedClocks : public ::testing::Test {
 protected:
  // Somewhere in 2024, in microseconds since 1901.
  static constexpr uint64_t U0 = 3913056000ULL * 1000000ULL;

  void SetUp() override {
    resetClocks();
    VlClockSources sources{readFakeTick, readFakeUtc, fixedOffset};
    vlSetClockSources(&sources);
  }
  void TearDown() override {
    vlSetClockSources(nullptr);
    resetClocks();
  }
  void startAt(uint32_t tick, uint64_t utc) {
    fakeTick = tick;
    fakeUtc = utc;
    ioInitTime();
  }
  uint64_t newestMicrosecondLog() { return useclog[ulogidx & (ClockLogSize - 1)]; }
};

// The first update rebases: the last tick starts at its largest value.
TEST_F(InjectedClocks, StartRebasesFromTheSystemTime) {
  startAt(12345, U0);
  EXPECT_EQ(U0, ioUTCMicroseconds());
  EXPECT_EQ(U0, ioUTCStartMicroseconds());
  EXPECT_EQ(0, ioMSecs());
  EXPECT_EQ(-5 * 3600, ioLocalSecondsOffset());
  EXPECT_EQ(U0 - 5 * 3600 * 1000000ULL, localMicrosecondClock);
}

// Between wraps the clock counts ticks and ignores the system time; at a
// wrap it takes the system time again.
TEST_F(InjectedClocks, TickWrapRebases) {
  startAt(0xFFFFFF00u, U0);
  fakeTick = 0xFFFFFF64u;  // 100 ms on
  fakeUtc = U0 + 105000;   // the system clock has drifted 5 ms ahead
  updateMicrosecondClock();
  EXPECT_EQ(U0 + 100000, ioUTCMicroseconds());
  EXPECT_EQ(100, ioMSecs());

  fakeTick = 0x10;         // 272 ms on, past the wrap
  fakeUtc = U0 + 279000;
  updateMicrosecondClock();
  EXPECT_EQ(U0 + 279000, ioUTCMicroseconds());
  EXPECT_EQ(279, ioMSecs());
  EXPECT_EQ(0x10u, baseTick);

  // The VM thread's exact clock keeps its own base and rebases the same way.
  fakeTick = 0x20;
  fakeUtc = U0 + 300000;
  EXPECT_EQ(U0 + 300000, ioUTCMicrosecondsNow());  // its first reading rebases
  fakeTick = 0x30;
  EXPECT_EQ(U0 + 316000, ioUTCMicrosecondsNow());
  EXPECT_EQ(316, ioMicroMSecs());
}

// A rebase that would move the clock back leaves it where it is and logs a 0;
// the clock moves on once the ticks have caught up.
TEST_F(InjectedClocks, ClockThatWouldGoBackHolds) {
  startAt(0xFFFFFF00u, U0);
  fakeTick = 0xFFFFFFC8u;  // 200 ms on
  updateMicrosecondClock();
  ASSERT_EQ(U0 + 200000, ioUTCMicroseconds());
  EXPECT_EQ(U0 + 200000, newestMicrosecondLog());

  fakeTick = 5;              // wrapped; the system time is 100 ms behind the clock
  fakeUtc = U0 + 100000;
  updateMicrosecondClock();
  EXPECT_EQ(U0 + 200000, ioUTCMicroseconds());
  EXPECT_EQ(200, ioMSecs());
  EXPECT_EQ(0u, newestMicrosecondLog());

  fakeTick = 5 + 150;
  updateMicrosecondClock();
  EXPECT_EQ(U0 + 250000, ioUTCMicroseconds());
  EXPECT_EQ(250u, mseclog[mlogidx & (ClockLogSize - 1)]);
}

TEST_F(InjectedClocks, MillisecondClockWrapsAt29Bits) {
  startAt(0, U0);
  ioUTCMicrosecondsNow();  // the exact clock takes its base at the same tick
  struct Case {
    uint32_t expected;
    uint32_t tick;
  };
  const Case cases[] = {{0x1FFFFFFE, 0x1FFFFFFE}, {0x1FFFFFFF, 0x1FFFFFFF}, {0, 0x20000000}, {1, 0x20000001}};
  for (const Case& c : cases) {
    fakeTick = c.tick;
    updateMicrosecondClock();
    EXPECT_EQ(static_cast<vlInt>(c.expected), ioMSecs()) << "tick " << c.tick;
    EXPECT_EQ(static_cast<vlInt>(c.expected), ioMicroMSecs()) << "tick " << c.tick;
  }
}

TEST_F(InjectedClocks, ClockLogAddressesAndSwitch) {
  startAt(0, U0);
  vlInt run = 0;
  void* usecs = nullptr;
  void* msecs = nullptr;
  vlInt usecsIndex = -1, msecsIndex = -1;
  ioGetClockLogSizeUsecsIdxMsecsIdx(&run, &usecs, &usecsIndex, &msecs, &msecsIndex);
  EXPECT_EQ(ClockLogSize, run);
  EXPECT_EQ(static_cast<void*>(useclog), usecs);
  EXPECT_EQ(static_cast<void*>(mseclog), msecs);
  EXPECT_EQ(ulogidx & 1023, usecsIndex);
  EXPECT_EQ(mlogidx & 1023, msecsIndex);
  // Logging is off now: updates no longer advance the logs.
  int before = ulogidx;
  fakeTick = 10;
  updateMicrosecondClock();
  EXPECT_EQ(before, ulogidx);
  EXPECT_EQ(U0 + 10000, ioUTCMicroseconds());
}

// The heartbeat writes the 64-bit clocks while other threads read them. Every
// value written here has equal halves and both halves change at each update,
// so a reader that took one half from one update and the other from the next
// would see unequal halves.
uint32_t tearingStep;
uint32_t decreasingTick() { return 0xFFFFFFF0u - ++tearingStep; }  // rebases at every update
uint64_t equalHalves() { return static_cast<uint64_t>(tearingStep) * 0x100000001ULL; }
int64_t noOffset(uint64_t) { return 0; }

TEST(Clocks, ReadersOnAnotherThreadNeverSeeHalfAnUpdate) {
  resetClocks();
  tearingStep = 0;
  VlClockSources sources{decreasingTick, equalHalves, noOffset};
  vlSetClockSources(&sources);
  std::atomic<bool> writing{false}, stop{false};
  std::thread writer([&writing, &stop] {
    writing = true;
    while (!stop) updateMicrosecondClock();
  });
  while (!writing) std::this_thread::yield();
  constexpr long Reads = 20000000;
  long torn = 0;
  for (long i = 0; i < Reads; i++) {
    uint64_t utc = ioUTCMicroseconds();
    if (static_cast<uint32_t>(utc >> 32) != static_cast<uint32_t>(utc)) torn++;
  }
  stop = true;
  writer.join();
  vlSetClockSources(nullptr);
  resetClocks();
  EXPECT_EQ(0, torn) << "of " << Reads << " reads";
}

// Python's time.time() must fall between two readings of ours, give or take
// the millisecond granularity of the tick and the base reading.
TEST(Clocks, AgreeWithPythonTime) {
  resetClocks();
  ioInitTime();
  constexpr int64_t ToleranceMicroseconds = 3000;
  for (int round = 0; round < 3; round++) {
    int64_t before = static_cast<int64_t>(ioUTCMicrosecondsNow() - MicrosecondsFrom1901To1970);
    FILE* pipe = popen(ZERVAW_PYTHON " -c \"import time; t = time.time_ns() // 1000; "
                                     "print(t, time.localtime(t // 1000000).tm_gmtoff)\"",
                       "r");
    ASSERT_NE(nullptr, pipe);
    long long python = 0, gmtoff = 0;
    ASSERT_EQ(2, fscanf(pipe, "%lld %lld", &python, &gmtoff));
    pclose(pipe);
    int64_t after = static_cast<int64_t>(ioUTCMicrosecondsNow() - MicrosecondsFrom1901To1970);
    EXPECT_LE(before - ToleranceMicroseconds, python);
    EXPECT_GE(after + ToleranceMicroseconds, python);
    EXPECT_EQ(gmtoff, ioLocalSecondsOffset());
    int64_t localSeconds = static_cast<int64_t>(ioSecondsNow()) - static_cast<int64_t>(MicrosecondsFrom1901To1970 / 1000000);
    EXPECT_NEAR(static_cast<double>(python / 1000000 + gmtoff), static_cast<double>(localSeconds), 1.0);
  }
  // The maintained clock is the exact one as of its last update: between two
  // exact readings taken around the update, give or take the two bases' ticks.
  uint64_t before = ioUTCMicrosecondsNow();
  updateMicrosecondClock();
  uint64_t maintained = ioUTCMicroseconds();
  uint64_t after = ioUTCMicrosecondsNow();
  EXPECT_LE(before, maintained + 2000);
  EXPECT_LE(maintained, after + 2000);
}

TEST(Heartbeat, SuppressedStartsNoThread) {
  suppressHeartbeatFlag = 7;
  EXPECT_EQ(7, ioInitHeartbeat());
  EXPECT_EQ(BeatThreadStarting, beatThreadState);
  suppressHeartbeatFlag = 0;
}

// Runs in a process of its own: the heartbeat is never stopped.
TEST(Heartbeat, BeatsAdvanceTheClocks) {
  resetClocks();
  ioInitTime();
  EXPECT_GT(ioInitHeartbeat(), 0);
  EXPECT_EQ(BeatThreadRunning, beatThreadState);
  uint64_t start = ioUTCMicroseconds();
  // A deadline of half a minute, which only a broken heartbeat reaches.
  timespec pause{0, 1000000};
  for (int i = 0; i < 30000 && ioUTCMicroseconds() < start + 20000; i++) nanosleep(&pause, nullptr);
  EXPECT_GE(ioUTCMicroseconds(), start + 20000);
  EXPECT_GT(heartbeats, 0);
  // No frequency before a whole second is measured; a loaded machine may
  // have taken longer than that to get here.
  int frequency = ioHeartbeatFrequency(0);
  if (ioUTCMicroseconds() - frequencyMeasureStart < 1000000u) {
    EXPECT_EQ(0, frequency);
  }
  EXPECT_GT(ioSetHeartbeatMilliseconds(5), 0);
  EXPECT_EQ(5, ioHeartbeatMilliseconds());
}

}  // namespace
