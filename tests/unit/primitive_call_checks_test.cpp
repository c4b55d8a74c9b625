// What the engine checks after a primitive that reports success: that it
// left the stack balanced in the frame it was called from (else code 5, with
// the stack pointer put back), and, with the allocation filler on, that it
// wrote nothing past the end of eden's last allocation (else code 17). The
// primitives here are stand-ins that misbehave on purpose.
#include <gtest/gtest.h>

#include "tests/unit/test_heap.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/profiling.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"

namespace {

constexpr vlInt NumArgs = 2;
vlInt* sp() { return reinterpret_cast<vlInt*>(stackPointer); }

// Answers 7 in place of the receiver, as every primitive must.
void balancedPrimitive() {
  stackPointer += 4 * NumArgs;
  sp()[0] = integerObjectOf(7);
}
// Drops one argument too few.
void unbalancedPrimitive() {
  stackPointer += 4 * (NumArgs - 1);
  sp()[0] = integerObjectOf(7);
}
// Balanced, but it wrote into the free part of eden.
void overwritingPrimitive() {
  longAtput(freeStart, 0);
  balancedPrimitive();
}
// Leaves another frame current (as a process switch does) with any stack.
char* otherFrame = nullptr;
void switchingPrimitive() {
  framePointer = otherFrame;
  stackPointer -= 12;
}

class PrimitiveCallChecks : public ::testing::Test {
 protected:
  TestHeap heap;
  // An interpreter frame (its method field holds a heap object) and, below
  // it, the receiver and arguments of the call.
  vlInt frame[8] = {};
  vlInt stack[16] = {};

  void SetUp() override {
    frame[3] = nilObj;  // the method field, one word below the frame pointer
    otherFrame = reinterpret_cast<char*>(&frame[6]);
    frame[5] = nilObj;
    primFailCode = 0;
    nextProfileTick = 0;
  }
  void TearDown() override { checkAllocFiller = 0; }

  // Calls fn as a send with NumArgs arguments calls a primitive; answers
  // whether it counted as a success.
  bool call(void (*fn)()) {
    framePointer = reinterpret_cast<char*>(&frame[4]);
    stackPointer = reinterpret_cast<char*>(&stack[8]);
    for (vlInt i = 0; i <= NumArgs; i++) stack[8 + i] = integerObjectOf(i);
    argumentCount = NumArgs;
    primitiveFunctionPointer = reinterpret_cast<vlInt>(fn);
    return callPrimitiveFunction();
  }
  char* callSP() { return reinterpret_cast<char*>(&stack[8]); }
};

TEST_F(PrimitiveCallChecks, ASuccessMustLeaveTheStackBalanced) {
  EXPECT_TRUE(call(balancedPrimitive));
  EXPECT_EQ(0, primFailCode);
  EXPECT_EQ(callSP() + 4 * NumArgs, stackPointer);

  EXPECT_FALSE(call(unbalancedPrimitive));
  EXPECT_EQ(PrimErrBadNumArgs, primFailCode);
  EXPECT_EQ(callSP(), stackPointer) << "the stack pointer is put back for the method's bytecodes";

  EXPECT_TRUE(call(switchingPrimitive)) << "another frame is current: its stack is its own";
  EXPECT_EQ(0, primFailCode);
}

TEST_F(PrimitiveCallChecks, WithTheFillerOnAWritePastEdensLastObjectFails) {
  ASSERT_LT(static_cast<uvlInt>(freeStart), static_cast<uvlInt>(scavengeThreshold));
  longAtput(freeStart, freeStart);  // as eden is filled when the filler is on
  EXPECT_TRUE(call(overwritingPrimitive)) << "not checked while the filler is off";

  checkAllocFiller = 1;
  longAtput(freeStart, freeStart);
  EXPECT_TRUE(call(balancedPrimitive));
  EXPECT_FALSE(call(overwritingPrimitive));
  EXPECT_EQ(PrimErrWritePastObject, primFailCode);
}

}  // namespace
