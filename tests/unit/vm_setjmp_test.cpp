// The VM's own setjmp/longjmp: registers restored, the value delivered (0
// becoming 1), and jumps out of nested calls cutting the native stack back.
#include "vm/exec/vm_setjmp.h"

#include <gtest/gtest.h>

namespace {

vlJmpBuf buffer;
int depthReached = 0;

__attribute__((noinline)) void descendAndJump(int depth, int value) {
  volatile char padding[64];
  padding[0] = static_cast<char>(depth);
  depthReached = depth + padding[0] - depth;
  if (depth < 0) return;  // never: keeps a way out for the compiler's analysis
  if (depth == 0) vlLongjmp(buffer, value);
  descendAndJump(depth - 1, value);
}

TEST(VmSetjmp, ReturnsZeroThenTheJumpValue) {
  struct Case {
    int value;
    int expected;
  };
  const Case cases[] = {{1, 1}, {7, 7}, {-3, -3}, {0, 1}};
  for (const Case& c : cases) {
    volatile int landings = 0;
    int result = vlSetjmp(buffer);
    landings = landings + 1;
    if (result == 0) {
      EXPECT_EQ(1, landings);
      descendAndJump(20, c.value);
      FAIL() << "vlLongjmp returned";
    }
    EXPECT_EQ(2, landings);
    EXPECT_EQ(c.expected, result);
  }
}

TEST(VmSetjmp, CalleeSavedRegistersAndTheStackSurviveTheJump) {
  // Locals kept live across the jump in callee-saved registers or the frame.
  volatile int a = 11, b = 22, c = 33;
  char* stackMark = static_cast<char*>(__builtin_frame_address(0));
  if (vlSetjmp(buffer) == 0) {
    descendAndJump(50, 5);
  }
  EXPECT_EQ(66, a + b + c);
  EXPECT_EQ(stackMark, static_cast<char*>(__builtin_frame_address(0)));
  EXPECT_EQ(0, depthReached);
}

}  // namespace
