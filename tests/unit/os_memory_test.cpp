// Operating-system memory: placement of blocks below the 2 GiB ceiling, the
// upward search past used ranges, the one start-up allocation (in forked
// children, since a process may make it only once) and execute protection.
#include "platform/host/os_memory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

constexpr uvlInt MiB = 1u << 20;

uvlInt addressOf(void* p) { return static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(p)); }
void* pointerTo(uvlInt a) { return reinterpret_cast<void*>(static_cast<uvlIntptr_t>(a)); }

// A free, 1 MiB-aligned range of `bytes`, found by asking for it and giving it back.
uvlInt freeRange(uvlInt bytes) {
  uvlInt size = 0;
  void* block = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(bytes, pointerTo(0x10000000), &size);
  EXPECT_NE(nullptr, block);
  EXPECT_EQ(1, vlDeallocateMemorySegmentAtOfSize(block, size));
  return addressOf(block);
}

TEST(OsMemory, SegmentIsCommittedWholePagesAtOrAboveTheMinimum) {
  uvlInt size = 0;
  void* block = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(10000, pointerTo(0x20000123), &size);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(12288u, size);  // three 4 KiB pages
  EXPECT_GE(addressOf(block), 0x20001000u);
  EXPECT_EQ(0u, addressOf(block) % 4096);
  memset(block, 0xA5, size);  // committed and writable
  EXPECT_EQ(1, vlDeallocateMemorySegmentAtOfSize(block, size));
}

TEST(OsMemory, SearchSkipsUsedRangesInMegabyteSteps) {
  uvlInt base = freeRange(8 * MiB);
  // Occupy [base, base + 1.5 MiB): a 1 MiB request at base cannot start at
  // base nor at base + 1 MiB, and lands at base + 2 MiB.
  void* used = mmap(pointerTo(base), 3 * MiB / 2, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(pointerTo(base), used);
  uvlInt size = 0;
  void* block = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(MiB, pointerTo(base), &size);
  EXPECT_EQ(base + 2 * MiB, addressOf(block));
  EXPECT_EQ(MiB, size);
  // A minimum that is not on a step boundary steps from the minimum itself,
  // rounded to a page: base + 8 KiB and base + 1 MiB + 8 KiB are used, and so
  // is base + 2 MiB + 8 KiB, by the block just answered.
  void* second = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(MiB / 2, pointerTo(base + 4097), &size);
  EXPECT_EQ(base + 8192 + 3 * MiB, addressOf(second));
  EXPECT_EQ(1, vlDeallocateMemorySegmentAtOfSize(second, size));
  EXPECT_EQ(1, vlDeallocateMemorySegmentAtOfSize(block, MiB));
  munmap(used, 3 * MiB / 2);
}

TEST(OsMemory, NothingAtOrAboveTheCeiling) {
  uvlInt size = 12345;
  // Would cross 0x80000000.
  EXPECT_EQ(nullptr, vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(2 * MiB, pointerTo(0x7FF00000), &size));
  // Starts above it (a plain mmap in this process would answer such addresses).
  EXPECT_EQ(nullptr, vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(4096, pointerTo(0x90000000), &size));
  EXPECT_EQ(nullptr, vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(0x80000000u, pointerTo(0), &size));
  EXPECT_EQ(12345u, size);  // untouched on failure
  // The last megabyte below the ceiling is still usable.
  void* top = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(MiB, pointerTo(0x7FF00000), &size);
  if (top != nullptr) {  // something else may live there
    EXPECT_LE(addressOf(top) + size, 0x80000000u);
    vlDeallocateMemorySegmentAtOfSize(top, size);
  }
}

TEST(OsMemory, ReleasingUnmappedMemoryWarns) {
  testing::internal::CaptureStderr();
  // An address the kernel rejects for munmap (not page-aligned).
  EXPECT_EQ(0, vlDeallocateMemorySegmentAtOfSize(pointerTo(0x10000001), 4096));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("Unable to VirtualFree committed memory (4096 bytes requested)"));
}

using OsMemoryDeathTest = testing::Test;

TEST_F(OsMemoryDeathTest, StartUpAllocationLiesAboveTheProgramAndBelowTheCeiling) {
  EXPECT_EXIT(
      {
        static int programData;
        void* block = vlAllocateMemory(0, 3 * MiB + 5);
        uvlInt at = addressOf(block);
        bool ok = block != nullptr && at > addressOf(&programData) && at + 3 * MiB + 4096 <= 0x80000000u &&
                  at % MiB == 0 && pageSize == 4096 && pageMask == 0xFFFFF000u && maxAppAddr < 0x80000000u;
        static_cast<char*>(block)[3 * MiB + 4] = 1;  // desiredSize rounded up to a page
        exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(OsMemoryDeathTest, SecondStartUpAllocationEndsTheProcess) {
  EXPECT_EXIT(
      {
        vlAllocateMemory(0, MiB);
        vlAllocateMemory(0, MiB);
      },
      testing::ExitedWithCode(1), "VM Error: vlAllocateMemory already called");
}

bool exitedNonZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

void allocateUnderAddressSpaceLimit() {
  struct rlimit limit = {64 * MiB, 64 * MiB};
  setrlimit(RLIMIT_AS, &limit);
  vlAllocateMemory(0, 256 * MiB);
}

TEST_F(OsMemoryDeathTest, FailedStartUpAllocationSaysSoAndExitsNonZero) {
  // No room below the ceiling: the search ends without a system error.
  EXPECT_EXIT(vlAllocateMemory(0, 0x7FF00000u), exitedNonZero,
              "VM Error: Unable to allocate 2146435072 bytes for the heap");
  // The system refuses: an address-space limit makes mmap fail.
  EXPECT_EXIT(allocateUnderAddressSpaceLimit(), exitedNonZero, "Unable to allocate");
}

// Writes "mov eax, 42; ret" into a fresh block, runs it, makes the block not
// executable and runs it again, which must fault. Exits with a code naming
// the step that went wrong otherwise.
void runCodeThenRunItNotExecutable() {
  uvlInt size = 0;
  void* block = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(4096, pointerTo(0x30000000), &size);
  if (block == nullptr) exit(2);
  const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  memcpy(block, code, sizeof code);
  uvlInt start = addressOf(block);
  if (!vlMakeMemoryExecutableFromTo(start, start + sizeof code)) exit(3);
  auto function = reinterpret_cast<int (*)()>(block);
  if (function() != 42) exit(4);
  if (!vlMakeMemoryNotExecutableFromTo(start, start + sizeof code)) exit(5);
  static_cast<unsigned char*>(block)[1] = 0x2B;  // still writable
  function();
  exit(6);
}

// Killed by the fault, or (in a sanitizer build) ended by the sanitizer's
// report of it, which exits with 1; the steps above exit with 2 to 6.
bool faulted(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST_F(OsMemoryDeathTest, CodeRunsWhenExecutableAndFaultsWhenNot) {
  EXPECT_EXIT(runCodeThenRunItNotExecutable(), faulted, "");
}

TEST(OsMemory, RefusedProtectionChangeIsReported) {
  testing::internal::CaptureStdout();
  // Unmapped pages cannot change protection.
  uvlInt base = freeRange(MiB);
  EXPECT_EQ(0, vlMakeMemoryExecutableFromTo(base, base + 100));
  EXPECT_EQ(0, vlMakeMemoryNotExecutableFromTo(base, base + 100));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("VirtualProtect(x,y,PAGE_EXECUTE_READWRITE)"));
}

}  // namespace
