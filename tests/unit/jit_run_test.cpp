// Generated code run natively: the floating-point jumps on NaNs, division in
// every register pairing, the register-argument shuffles, byte stores from
// registers without a low byte, and the processor-feature query with the
// prefetch it switches.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "jit/abstract_instructions.h"
#include "tests/unit/jit_test_fixture.h"

namespace {

// Each test assembles a small cdecl function from abstract instructions and calls it, so the
// processor itself judges the code; the prefetch check compares emitted bytes instead.
// beginAbstractOpcodes restarts the instruction list, the emitters append to it, and placed turns
// the list into a callable pointer. Results come back in EAX or through a pointer argument. The
// buffer and the compiler state cs are shared, so the loops reset them for each case.
TEST_F(JitRunTest, FloatingPointJumpsTreatUnorderedAsNotEqual) {
  const double nan = std::nan("");
  const struct {
    AbstractInstruction* (*jump)(AbstractInstruction*);
    const char* name;
    double a, b;
    int taken;
  } cases[] = {
      {gJumpFPEqual, "equal", 1, 1, 1},
      {gJumpFPEqual, "equal", 1, 2, 0},
      {gJumpFPEqual, "equal", nan, 1, 0},
      {gJumpFPEqual, "equal", nan, nan, 0},
      {gJumpFPNotEqual, "not equal", 1, 2, 1},
      {gJumpFPNotEqual, "not equal", 1, 1, 0},
      {gJumpFPNotEqual, "not equal", 1, nan, 1},
      {gJumpFPNotEqual, "not equal", nan, nan, 1},
      {gJumpFPGreater, "greater", 2, 1, 1},
      {gJumpFPGreater, "greater", 1, 1, 0},
      {gJumpFPGreater, "greater", nan, 1, 0},
      {gJumpFPGreaterOrEqual, "greater or equal", 1, 1, 1},
      {gJumpFPGreaterOrEqual, "greater or equal", 1, 2, 0},
      {gJumpFPGreaterOrEqual, "greater or equal", 1, nan, 0},
  };
  for (const auto& c : cases) {
    beginAbstractOpcodes(buffer, kCapacity);
    // int f(double a, double b): 1 when the jump on the flags of a - b is taken.
    MoveM64rRd(4, ESP, XMM0);
    MoveM64rRd(12, ESP, XMM1);
    // The second operand is the minuend: a is in XMM0, so 2 against 1 must take the greater jump.
    CmpRdRd(XMM1, XMM0);
    AbstractInstruction* jump = c.jump(nullptr);
    MoveCqR(0, EAX);
    RetN(0);
    // MoveCqR runs as an argument here, so it emits the instruction and hands it to jmpTarget as
    // the landing point. Falling through answers 0 and the jump answers 1.
    jmpTarget(jump, MoveCqR(1, EAX));
    RetN(0);
    EXPECT_EQ(c.taken, placed<int (*)(double, double)>()(c.a, c.b)) << c.name << " " << c.a << " " << c.b;
  }
}

TEST_F(JitRunTest, DivisionLeavesQuotientAndRemainderAndKeepsTheReceiverRegister) {
  const vlInt registers[] = {EAX, ECX, EDX, EBX, ESI, EDI};
  // Mixed signs pin down truncation towards zero: -100 by 7 is -14 remainder -2, 100 by -7 is -14
  // remainder 2, and -7 by -100 is 0 remainder -7.
  const vlInt values[][2] = {{100, 7}, {-100, 7}, {100, -7}, {-7, -100}};
  for (vlInt divisor : registers) {
    for (vlInt dividend : registers) {
      if (divisor == dividend) continue;
      beginAbstractOpcodes(buffer, kCapacity);
      // void f(int dividend, int divisor, int out[3]): out = quotient, remainder, EDX after.
      PushR(EBX);
      PushR(ESI);
      PushR(EDI);
      PushR(EBP);
      // The pattern goes in before the operands, because either of them may be EDX; then the
      // operand replaces it and is itself the value to be kept.
      MoveCwR(0x5A5A5A5A, EDX);
      // Four pushes and the return address take 20 bytes, so the arguments start at ESP + 20.
      MoveMwrR(20, ESP, dividend);
      MoveMwrR(24, ESP, divisor);
      MoveRR(EDX, EBP);  // what EDX must still hold afterwards
      genDivRRQuoRem(divisor, dividend);
      // The comparison has to come before EBP is reloaded with out. The moves between it and
      // JumpZero leave the flags alone.
      CmpRR(EDX, EBP);
      MoveMwrR(28, ESP, EBP);
      MoveRMwr(EAX, 0, EBP);
      MoveRMwr(ECX, 4, EBP);
      AbstractInstruction* kept = JumpZero();
      // EAX is free for the -1 since the quotient is already stored. When the jump is taken,
      // out[2] keeps the caller's 0.
      MoveCqR(-1, EAX);
      MoveRMwr(EAX, 8, EBP);
      jmpTarget(kept, PopR(EBP));
      PopR(EDI);
      PopR(ESI);
      PopR(EBX);
      RetN(0);
      auto divide = placed<void (*)(int, int, int*)>();
      for (const auto& v : values) {
        int out[3] = {0, 0, 0};
        divide(v[0], v[1], out);
        EXPECT_EQ(v[0] / v[1], out[0]) << "divisor " << divisor << " dividend " << dividend;
        EXPECT_EQ(v[0] % v[1], out[1]) << "divisor " << divisor << " dividend " << dividend;
        EXPECT_EQ(0, out[2]) << "EDX changed; divisor " << divisor << " dividend " << dividend;
      }
    }
  }
}

TEST_F(JitRunTest, TheFeatureQueryAnswersCpuidLeafOneAndSwitchesPrefetching) {
  PushR(EDX);
  PushR(ECX);
  PushR(EBX);
  MoveCqR(1, EAX);
  CPUID();
  // The feature word must leave EDX before the pops give EDX its old value.
  MoveRR(EDX, EAX);
  PopR(EBX);
  PopR(ECX);
  PopR(EDX);
  RetN(0);
  auto features = placed<vlInt (*)(void)>();
  unsigned a, b, c, d;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  EXPECT_EQ(static_cast<vlInt>(d), features());

  beginAbstractOpcodes(buffer, kCapacity);
  PrefetchAw(0x12345678);
  EXPECT_EQ("", placedHex(0)) << "no query yet: no SSE assumed";
  jeCheckFeaturesFunction = features;
  beginAbstractOpcodes(buffer, kCapacity);
  PrefetchAw(0x12345678);
  // Bit 25 of EDX is the SSE flag. With it set, the expected bytes end in the address 0x12345678,
  // low byte first; without it nothing is emitted.
  EXPECT_EQ((d >> 25) & 1 ? "0F180D78563412" : "", placedHex(0));
}


TEST_F(JitRunTest, RegisterArgumentsMoveUnderTheReturnAddresses) {
  constexpr vlInt receiver = 0x52, arg0 = 0xA0, arg1 = 0xA1, outer = 0x0E, inner = 0x01;
  const struct {
    const char* what;
    bool abortOrMiss;
    std::function<void()> shuffle;
    std::vector<vlInt> stack;  // from the top down
  } cases[] = {
      {"frame build, 0 arguments", false, [] { cs->methodOrBlockNumArgs = 0; genPushRegisterArgs(); }, {outer, receiver}},
      {"frame build, 2 arguments", false, [] { cs->methodOrBlockNumArgs = 2; genPushRegisterArgs(); },
       {outer, arg1, arg0, receiver}},
      {"frame build, 3 arguments: already on the stack", false,
       [] { cs->methodOrBlockNumArgs = 3; genPushRegisterArgs(); }, {outer}},
      {"1 argument with the scratch register", false, [] { genPushRegisterArgsForNumArgsscratchReg(1); },
       {outer, arg0, receiver}},
      {"abort or miss, 0 arguments", true, [] { genPushRegisterArgsForAbortMissNumArgs(0); },
       {inner, outer, receiver}},
      {"abort or miss, 1 argument", true, [] { genPushRegisterArgsForAbortMissNumArgs(1); },
       {inner, outer, arg0, receiver}},
      {"abort or miss, 2 arguments", true, [] { genPushRegisterArgsForAbortMissNumArgs(2); },
       {inner, outer, arg1, arg0, receiver}},
  };
  for (const auto& c : cases) {
    beginAbstractOpcodes(buffer, kCapacity);
    cs->regArgsHaveBeenPushed = 0;
    // void f(int* out): the registers and return addresses of a send, the
    // shuffle, then the stack popped into out.
    PushR(EBX);
    PushR(ESI);
    PushR(EDI);
    PushR(EBP);
    MoveMwrR(20, ESP, EBP);
    MoveCwR(receiver, ReceiverResultReg);
    MoveCwR(arg0, Arg0Reg);
    MoveCwR(arg1, Arg1Reg);
    PushCw(outer);
    // With two return addresses on the stack, the shuffle has to slide the registers in beneath
    // both.
    if (c.abortOrMiss) PushCw(inner);
    c.shuffle();
    // The pops must match what the shuffle left, or the restores and the return below would take
    // the wrong words. For a frame build with two arguments, out receives 0x0E, 0xA1, 0xA0, 0x52.
    for (size_t i = 0; i < c.stack.size(); i++) {
      PopR(EAX);
      MoveRMwr(EAX, static_cast<vlInt>(4 * i), EBP);
    }
    PopR(EBP);
    PopR(EDI);
    PopR(ESI);
    PopR(EBX);
    RetN(0);
    std::vector<vlInt> stack(c.stack.size());
    placed<void (*)(vlInt*)>()(stack.data());
    EXPECT_EQ(c.stack, stack) << c.what;
  }
  cs->methodOrBlockNumArgs = 1;
  cs->regArgsHaveBeenPushed = 0;
  genPushRegisterArgs();
  EXPECT_EQ(1, cs->regArgsHaveBeenPushed);
  genPushRegisterArgsForNumArgsscratchReg(1);
  genPushRegisterArgsForAbortMissNumArgs(1);
  cs->methodOrBlockNumArgs = 0;
  cs->regArgsHaveBeenPushed = 0;
}


TEST_F(JitRunTest, AByteStoreFromARegisterWithoutALowByteGoesThroughALAndRestoresBoth) {
  const struct {
    // ESI and EDI have no byte form in 32-bit code. The cases place EAX as base, as index with two
    // different bases, and in neither role, since borrowing AL touches a different operand each
    // time.
    vlInt src, index, base;
  } cases[] = {{ESI, ECX, EAX}, {EDI, EAX, EDX}, {ESI, EAX, EDI}, {EDI, EBX, ECX}};
  for (const auto& c : cases) {
    beginAbstractOpcodes(buffer, kCapacity);
    // void f(uint8_t* bytes): bytes[3] = low byte of src, then the three
    // registers stored after it, through the base, to show they are unchanged.
    PushR(EBX);
    PushR(ESI);
    PushR(EDI);
    PushR(EBP);
    MoveMwrR(20, ESP, c.base);
    MoveCqR(3, c.index);
    // The nonzero upper bytes expose a store that is too wide: four bytes written at bytes[3]
    // would put 0x34 into bytes[4].
    MoveCwR(0x1234AB, c.src);
    MoveRXbrR(c.src, c.index, c.base);
    MoveRMwr(c.index, 8, c.base);
    MoveRMwr(c.src, 12, c.base);
    MoveRMwr(c.base, 16, c.base);
    PopR(EBP);
    PopR(EDI);
    PopR(ESI);
    PopR(EBX);
    RetN(0);
    alignas(4) unsigned char bytes[20] = {};
    placed<void (*)(unsigned char*)>()(bytes);
    vlInt words[3];
    std::memcpy(words, bytes + 8, sizeof words);
    EXPECT_EQ(0xAB, bytes[3]) << "src " << c.src << " index " << c.index << " base " << c.base;
    EXPECT_EQ(0, bytes[2] | bytes[4]);
    EXPECT_EQ(3, words[0]);
    EXPECT_EQ(0x1234AB, words[1]);
    EXPECT_EQ(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(bytes)), words[2]);
  }
}

}  // namespace
