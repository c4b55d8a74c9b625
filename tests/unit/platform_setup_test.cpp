// Platform set-up: floating-point control, the wake-up event and idle wait,
// the signal-handler headroom and the native stack capture.
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "jit/jexit.h"
#include "platform/startup/platform_setup.h"
#include "platform/host/platform_stubs.h"
#include "platform/host/wakeup_event.h"

namespace {

// Checks set-up code against the real processor and operating system: inline assembly for 32-bit
// x86 reads and loads control and stack registers, and threads wait on real events.
// ioInitPlatformSpecific has to run before the idle-wait checks, because they rely on
// vmWakeUpEvent, which the helper sets to end a wait. The capture tests share the globals
// CStackPointer and CFramePointer, and one of them overwrites CStackPointer by hand. Checks that
// end the process or block a signal run in a child process.
unsigned short x87ControlWord() {
  unsigned short word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

unsigned mxcsr() {
  unsigned value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}

TEST(PlatformSetup, FloatingPointControlIsMaskedDoubleRoundToNearest) {
  // Both control registers are first put in a state the set-up must change, so the checks pass
  // only if it really writes them.
  unsigned short extended = 0x037F;  // 64-bit precision
  __asm__ volatile("fldcw %0" : : "m"(extended));
  unsigned trapping = 0x1F80 & ~0x200u;  // divide-by-zero unmasked
  __asm__ volatile("ldmxcsr %0" : : "m"(trapping));
  ioInitPlatformSpecific();
  // The mask keeps the exception, precision and rounding bits and ignores the rest, so a control
  // word of 0x027F compares as 0x023F.
  EXPECT_EQ(0x023F, x87ControlWord() & 0x0F3F) << "exceptions masked, 53-bit precision, round to nearest";
  // The low six bits of MXCSR are sticky flags that earlier arithmetic may have raised, so they
  // are left out.
  EXPECT_EQ(0x1F80u, mxcsr() & 0xFFC0) << "all SSE exceptions masked, round to nearest";
  volatile double zero = 0.0;
  volatile double one = 1.0;
  EXPECT_TRUE(__builtin_isinf(one / zero)) << "a masked divide by zero answers infinity";
  // x87 arithmetic rounds to 53 bits: 1 + 2^-60 is 1.
  volatile long double oneLong = 1.0L, tiny = 0x1p-60L;
  // The 64-bit precision loaded above would keep the tiny term, and the sum would differ from 1.
  EXPECT_EQ(1.0L, oneLong + tiny);
  EXPECT_NE(nullptr, vmWakeUpEvent);
  // signal answers the previous handler, so SIG_IGN here shows the state before this call.
  EXPECT_EQ(SIG_IGN, signal(SIGPIPE, SIG_IGN)) << "SIGPIPE is ignored";
}

TEST(WakeupEvent, ManualResetStaysSetAutoResetIsConsumed) {
  VlEvent* manual = vlEventCreate(true, false);
  VlEvent* automatic = vlEventCreate(false, true);
  ASSERT_TRUE(manual && automatic);
  EXPECT_FALSE(vlEventWait(manual, 0));
  EXPECT_FALSE(vlEventWait(manual, 20)) << "times out unset";
  vlEventSet(manual);
  EXPECT_TRUE(vlEventWait(manual, 0));
  // A limit of -1 waits without end, so it is used on an event already known to be set.
  EXPECT_TRUE(vlEventWait(manual, -1)) << "still set";
  vlEventReset(manual);
  EXPECT_FALSE(vlEventWait(manual, 0));

  EXPECT_TRUE(vlEventWait(automatic, 0)) << "initially set";
  EXPECT_FALSE(vlEventWait(automatic, 0)) << "consumed by the first wait";
  vlEventDestroy(manual);
  vlEventDestroy(automatic);
  EXPECT_FALSE(vlEventWait(nullptr, -1));
  vlEventSet(nullptr);
}

TEST(WakeupEvent, SetFromAnotherThreadWakesEveryWaiterOfAManualEvent) {
  VlEvent* event = vlEventCreate(true, false);
  auto waiter = [event] { return vlEventWait(event, -1); };
  auto first = std::async(std::launch::async, waiter);
  auto second = std::async(std::launch::async, waiter);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  vlEventSet(event);
  // Both waiters must have returned before the event is destroyed; get waits for them.
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  vlEventDestroy(event);
}

// Runs an idle wait on another thread; keeps setting the wake-up event from
// here until it returns, so a lost wake-up cannot hang the test. Answers
// whether the wait returned before `patience` ran out.
bool idleWaitReturns(vlInt microseconds, bool wake, std::chrono::seconds patience) {
  std::atomic<bool> done{false};
  std::thread idle([&] {
    ioRelinquishProcessorForMicroseconds(microseconds);
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (wake) vlEventSet(vmWakeUpEvent);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read before the loop below, which forces the wait to end and would make every result true.
  bool returned = done;
  while (!done) {  // never leave the thread waiting
    vlEventSet(vmWakeUpEvent);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  idle.join();
  return returned;
}

TEST(IdleWait, WakesOnTheEventAndNeverWaitsForANegativeTime) {
  ioInitPlatformSpecific();
  EXPECT_EQ(1500, ioRelinquishProcessorForMicroseconds(1500));
  EXPECT_TRUE(idleWaitReturns(600 * 1000 * 1000, true, std::chrono::seconds(30)))
      << "an external signal ends a ten-minute wait";
  EXPECT_TRUE(idleWaitReturns(-1000, false, std::chrono::seconds(30)))
      << "a negative time must not mean an endless wait";
  // INT32_MIN has no positive counterpart in 32 bits, so negating it would not give a usable time.
  EXPECT_TRUE(idleWaitReturns(INT32_MIN, false, std::chrono::seconds(30)));
}

TEST(StackHeadroom, CoversASignalFrameAndIsMeasuredOnce) {
  int headroom = osJexStackPageHeadroom();
  EXPECT_GT(headroom, 1024 + 100) << "a signal frame holds at least the registers";
  EXPECT_LT(headroom, 64 * 1024);
  EXPECT_EQ(headroom, osJexStackPageHeadroom());
}

TEST(StackHeadroomDeathTest, IsMeasuredEvenWhenTheSignalIsBlocked) {
  // The threadsafe style starts the program anew for the child, so no headroom measured earlier in
  // this process can be answered there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        int headroom = osJexStackPageHeadroom();
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        _exit(headroom > 1024 && sigismember(&now, SIGUSR2) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CStackCapture, StoresTheCallersStackAndFramePointers) {
  // The call goes through the pointer; once it has returned, its return address is off the stack,
  // and the captured value must equal the stack pointer at that point.
  uvlIntptr_t stackAfterCall, frame;
  __asm__ volatile(
      "call *%2\n\t"
      "movl %%esp, %0\n\t"
      "movl %%ebp, %1"
      : "=r"(stackAfterCall), "=r"(frame)
      : "m"(jeCaptureCStackPointers)
      : "eax", "memory");
  EXPECT_EQ(stackAfterCall, CStackPointer);
  EXPECT_EQ(frame, CFramePointer);
  jeCaptureCStackPointers();
  EXPECT_EQ(0u, CStackPointer % 16) << "called from C, the captured stack is 16-byte aligned";
}

TEST(CStackCapture, FramePointerTestSeesOurFramePointers) {
  char outer;
  // The stack grows down, so an address above a local stands for a capture made by an outer
  // caller.
  CStackPointer = reinterpret_cast<uvlIntptr_t>(&outer) + 64;
  EXPECT_TRUE(isCFramePointerInUse());
  CStackPointer = 0;
  EXPECT_FALSE(isCFramePointerInUse()) << "no earlier capture to compare with";
}

TEST(PlatformStubs, AnswerTheirFixedValues) {
  aioInit();
  EXPECT_EQ(0, aioPoll(0));
  EXPECT_EQ(0, ioBeep());
  EXPECT_EQ(0, ioControlNewProfile(1, 100));
  // Starting from -1 shows that both zeros were really stored.
  vlInt running = -1, samples = -1;
  ioNewProfileStatus(&running, &samples);
  EXPECT_EQ(0, running);
  EXPECT_EQ(0, samples);
  EXPECT_EQ(0, ioNewProfileSamplesInto(nullptr));
  ioClearProfile();
  EXPECT_EQ(1, ioDisablePowerManager(1));
}

TEST(ExitDeathTest, ExitWithErrorCodeEndsWithThatStatus) {
  EXPECT_EXIT(ioExitWithErrorCode(42), testing::ExitedWithCode(42), "");
}

}  // namespace
