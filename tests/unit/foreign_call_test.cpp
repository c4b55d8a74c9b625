// The foreign-call routine against functions the compiler built: cdecl and
// stdcall callees, 64-bit and floating-point results, a structure result
// through its hidden pointer, and the stack's alignment at the call.
#include <gtest/gtest.h>

#include <cstring>

#include "plugins/foreign_call.h"

namespace {

struct Twelve {
  int a, b, c;
};

extern "C" {
int sumOfThree(int a, int b, int c) { return a + 10 * b + 100 * c; }
__attribute__((stdcall)) int stdcallDifference(int a, int b) { return a - b; }
long long wide(int low, int high) { return (static_cast<long long>(high) << 32) | static_cast<unsigned>(low); }
double scaled(double x, int k) { return x * k; }
float halved(float x) { return x / 2; }
Twelve twelve(int seed) { return Twelve{seed, seed + 1, seed + 2}; }
// The stack pointer's offset from a 16-byte boundary at the call (before the
// return address was pushed).
int alignmentAtCall();
}
asm(".text\n"
    "alignmentAtCall:\n"
    "  leal 4(%esp), %eax\n"
    "  andl $15, %eax\n"
    "  ret\n");

ForeignCallResult call(const void* f, uint32_t floatResult, const void* block, uint32_t bytes) {
  ForeignCallResult r{};
  callForeignFunction(f, block, bytes, floatResult, &r);
  return r;
}

TEST(ForeignCall, IntegralResultsFromCdeclAndStdcallCallees) {
  int args[3] = {1, 2, 3};
  EXPECT_EQ(321u, call(reinterpret_cast<void*>(sumOfThree), 0, args, 12).eax);
  // A stdcall callee removes its arguments; called twice in a row, a stack
  // pointer not restored after the first would return into its arguments.
  for (int i = 0; i < 2; i++) EXPECT_EQ(static_cast<uint32_t>(-1), call(reinterpret_cast<void*>(stdcallDifference), 0, args, 8).eax);
  ForeignCallResult r{};
  int halves[2] = {-2, 0x12345678};
  r = call(reinterpret_cast<void*>(wide), 0, halves, 8);
  EXPECT_EQ(0xFFFFFFFEu, r.eax);
  EXPECT_EQ(0x12345678u, r.edx);
}

TEST(ForeignCall, FloatingPointResultsComeFromTheFloatingPointUnit) {
  struct {
    double x;
    int k;
  } __attribute__((packed)) args{1.25, 3};
  EXPECT_EQ(3.75, call(reinterpret_cast<void*>(scaled), 1, &args, sizeof args).floatingPoint);
  float f = 5.0f;
  EXPECT_EQ(2.5, call(reinterpret_cast<void*>(halved), 1, &f, sizeof f).floatingPoint);
}

TEST(ForeignCall, AStructureResultGoesThroughTheHiddenFirstArgument) {
  Twelve out{};
  uint32_t args[2] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&out)), 7};
  ForeignCallResult r = call(reinterpret_cast<void*>(twelve), 0, args, sizeof args);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&out), r.eax);
  EXPECT_EQ(7, out.a);
  EXPECT_EQ(9, out.c);
}

TEST(ForeignCall, TheStackIsAlignedToSixteenAtTheCallForAnyByteCount) {
  unsigned char bytes[23] = {};
  for (uint32_t n : {0u, 4u, 5u, 12u, 23u})
    EXPECT_EQ(0u, call(reinterpret_cast<void*>(alignmentAtCall), 0, n == 0 ? nullptr : bytes, n).eax) << n;
}

}  // namespace
