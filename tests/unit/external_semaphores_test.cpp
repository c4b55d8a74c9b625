// The external semaphore table: which indices are accepted, what a scan
// signals, indices beyond the external-objects array, growth, and eight
// threads signalling while the VM thread drains.
#include "platform/host/external_semaphores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

std::map<vlInt, int> signalled;

bool countSignal(vlInt index) {
  signalled[index]++;
  return false;
}

// One scan, as one event check makes it; answers the signals, by index.
std::map<vlInt, int> drain(vlInt externalObjectsSize) {
  signalled.clear();
  drainSignalRequests(externalObjectsSize, countSignal);
  return signalled;
}

class ExternalSemaphores : public ::testing::Test {
 protected:
  void SetUp() override {
    ioInitExternalSemaphores();
    drain(MaxExternalSemaphoreTableSize);  // nothing owed from an earlier test
  }
};

TEST_F(ExternalSemaphores, IndicesOutsideTheTableAreRefused) {
  ASSERT_EQ(InitialExternalSemaphoreTableSize, ioGetMaxExtSemTableSize());
  struct Case {
    vlInt expected;
    vlInt index;
  };
  const Case cases[] = {{0, 0}, {0, -1}, {0, INT32_MIN}, {1, 1}, {1, 256}, {0, 257}, {0, 300}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, signalSemaphoreWithIndex(c.index)) << "index " << c.index;
  EXPECT_EQ((std::map<vlInt, int>{{1, 1}, {256, 1}}), drain(256));
  // The synchronized form answers the same (and wakes the idle wait).
  EXPECT_EQ(0, synchronizedSignalSemaphoreWithIndex(0));
  EXPECT_EQ(1, synchronizedSignalSemaphoreWithIndex(2));
  EXPECT_EQ((std::map<vlInt, int>{{2, 1}}), drain(256));
}

TEST_F(ExternalSemaphores, EveryRequestGetsOneSignal) {
  for (int i = 0; i < 1000; i++) signalSemaphoreWithIndex(7);
  signalSemaphoreWithIndex(3);
  signalSemaphoreWithIndex(200);
  EXPECT_EQ((std::map<vlInt, int>{{3, 1}, {7, 1000}, {200, 1}}), drain(256));
  // Nothing is owed any more: a scan without new requests does nothing.
  EXPECT_TRUE(drain(256).empty());
}

// Requests for indices the external-objects array does not cover stay owed,
// and are delivered once the array has grown, without a new request.
TEST_F(ExternalSemaphores, IndicesBeyondTheArrayWait) {
  signalSemaphoreWithIndex(5);
  signalSemaphoreWithIndex(40);
  signalSemaphoreWithIndex(40);
  EXPECT_EQ((std::map<vlInt, int>{{5, 1}}), drain(10));
  EXPECT_TRUE(drain(10).empty());
  EXPECT_TRUE(drain(0).empty());
  EXPECT_EQ((std::map<vlInt, int>{{40, 2}}), drain(64));
  EXPECT_TRUE(drain(64).empty());
}

TEST_F(ExternalSemaphores, TableGrowsToPowersOfTwoAndNeverShrinks) {
  EXPECT_EQ(0, signalSemaphoreWithIndex(300));
  EXPECT_EQ(512, ioSetMaxExtSemTableSize(300));
  EXPECT_EQ(1, signalSemaphoreWithIndex(300));
  EXPECT_EQ(512, ioSetMaxExtSemTableSize(100));
  EXPECT_EQ(MaxExternalSemaphoreTableSize, ioSetMaxExtSemTableSize(65535));
  EXPECT_EQ(MaxExternalSemaphoreTableSize, ioSetMaxExtSemTableSize(1 << 20));
  EXPECT_EQ(1, signalSemaphoreWithIndex(65536));
  EXPECT_EQ((std::map<vlInt, int>{{300, 1}, {65536, 1}}), drain(MaxExternalSemaphoreTableSize));
}

// Eight threads signal random indices while this thread drains; at the end
// of every round, once the signallers have paused, the signals delivered per
// index equal the requests made, exactly. Many short rounds give a request
// that a scan missed many chances to show. The table grows under the
// signallers in the first round.
TEST_F(ExternalSemaphores, ConcurrentSignallersLoseNothing) {
  constexpr int Threads = 8;
  constexpr int Rounds = 1000;
  constexpr int SignalsPerRound = 100;  // 100,000 per thread in all
  constexpr vlInt Indices = 512;
  std::vector<std::vector<long>> requested(Threads, std::vector<long>(Indices + 1));
  std::atomic<int> paused{0};
  std::barrier sync(Threads + 1);
  std::vector<std::thread> signallers;
  for (int t = 0; t < Threads; t++) {
    signallers.emplace_back([t, &requested, &paused, &sync] {
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
      std::uniform_int_distribution<vlInt> pick(1, Indices);
      for (int round = 0; round < Rounds; round++) {
        for (int n = 0; n < SignalsPerRound;) {
          vlInt index = pick(random);
          // Indices above 256 are refused until the table has grown.
          if (signalSemaphoreWithIndex(index)) {
            requested[t][index]++;
            n++;
          }
        }
        paused++;
        sync.arrive_and_wait();  // this round's signals are all made
        sync.arrive_and_wait();  // and counted
      }
    });
  }
  std::vector<long> delivered(Indices + 1);
  auto deliver = [&delivered] {
    signalled.clear();
    drainSignalRequests(Indices, countSignal);
    for (auto& [index, count] : signalled) delivered[index] += count;
  };
  bool lost = false;
  for (int round = 0; round < Rounds; round++) {
    while (paused < Threads * (round + 1)) {
      deliver();
      if (round == 0) ioSetMaxExtSemTableSize(Indices);
    }
    sync.arrive_and_wait();
    deliver();
    // The first difference fails the test; the rounds still run to the end,
    // so that no signaller is left waiting.
    for (vlInt index = 1; index <= Indices && !lost; index++) {
      long total = 0;
      for (int t = 0; t < Threads; t++) total += requested[t][index];
      if (total != delivered[index]) {
        lost = true;
        ADD_FAILURE() << "index " << index << " after round " << round << ": " << total << " requested, "
                      << delivered[index] << " delivered";
      }
    }
    sync.arrive_and_wait();
  }
  for (std::thread& t : signallers) t.join();
}

}  // namespace
