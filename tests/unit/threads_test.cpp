// Thread identity and the crash-on-request test of the crash report.
#include "platform/host/threads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

TEST(Threads, OnlyTheRecordedThreadIsTheVMThread) {
  ioInitThreads();
  EXPECT_TRUE(amInVMThread());
  bool other = true;
  std::thread([&other] { other = amInVMThread(); }).join();
  EXPECT_FALSE(other);
}

TEST(Threads, CrashOnRequest) {
  // Bit 1 of the value descended from: the fatal message; else a read below
  // address 100, several calls deep.
  EXPECT_DEATH(crashInThisOrAnotherThread(3), "crashInThisOrAnotherThread");
  EXPECT_EXIT(crashInThisOrAnotherThread(1), testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(crashInThisOrAnotherThread(0), testing::KilledBySignal(SIGSEGV), "");
}
