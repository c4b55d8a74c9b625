// Placement of abstract instructions: span-dependent jumps against GNU as's
// own relaxation, padding, labels and bytecode fixups, the instruction bound
// and the first compile error, and the fatal encodings.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jit/abstract_instructions.h"
#include "tests/unit/gnu_as_oracle.h"
#include "tests/unit/jit_test_fixture.h"

namespace {

struct PlacementCase {
  const char* what;
  std::function<void()> emit;
  // gas relaxes every jump to its shortest reach; these cases lie where
  // placement must agree (a forward jump is measured from its own upper
  // bound, so within 4 bytes of the limit it may be long where gas is short).
  const char* gas;
};

TEST_F(JitListTest, JumpsTakeTheirShortFormExactlyWhenInReachAsGnuAsDoes) {
  const PlacementCase cases[] = {
      {"backward 128 bytes from the jump's end is short",
       [] { AbstractInstruction* l = Label(); nops(126); JumpZero(l); },
       "1: .fill 126,1,0x90; je 1b"},
      {"backward 129 is long",
       [] { AbstractInstruction* l = Label(); nops(127); JumpZero(l); },
       "1: .fill 127,1,0x90; je 1b"},
      {"unconditional backward 129 takes the 5-byte form",
       [] { AbstractInstruction* l = Label(); nops(127); Jump(l); },
       "1: .fill 127,1,0x90; jmp 1b"},
      // A forward jump's reach is measured from its own 6-byte bound.
      {"forward over 123 is short",
       [] { AbstractInstruction* j = JumpNonZero(); nops(123); jmpTarget(j, Label()); },
       "jne 1f; .fill 123,1,0x90; 1:"},
      {"forward 128 is long",
       [] { AbstractInstruction* j = Jump(); nops(128); jmpTarget(j, Label()); },
       "jmp 1f; .fill 128,1,0x90; 1:"},
      {"a long jump inside the span pushes an outer forward jump past 127",
       [] {
         AbstractInstruction* outer = JumpZero();
         nops(122);
         AbstractInstruction* inner = JumpLess();
         jmpTarget(outer, Label());
         nops(200);
         jmpTarget(inner, Label());
       },
       "je 1f; .fill 122,1,0x90; jl 2f; 1: .fill 200,1,0x90; 2:"},
      {"and with five bytes fewer the outer jump stays short",
       [] {
         AbstractInstruction* outer = JumpZero();
         nops(117);
         AbstractInstruction* inner = JumpLess();
         jmpTarget(outer, Label());
         nops(200);
         jmpTarget(inner, Label());
       },
       "je 1f; .fill 117,1,0x90; jl 2f; 1: .fill 200,1,0x90; 2:"},
      {"a chain of backward jumps each grows on the long one before it",
       [] {
         AbstractInstruction* l = Label();
         nops(100);
         JumpZero(l);  // 102 back: short
         nops(24);
         JumpNonZero(l);  // 128 back: short
         JumpBelow(l);  // 130 back: long
         JumpAbove(l);  // 136 back, past the long one: long
       },
       "1: .fill 100,1,0x90; je 1b; .fill 24,1,0x90; jne 1b; jb 1b; ja 1b"},
      {"jumps sharing a target through their chain",
       [] {
         AbstractInstruction* first = JumpZero();
         AbstractInstruction* second = JumpCarry();
         addDependent(first, second);
         nops(3);
         jmpTarget(first, Label());
       },
       "je 1f; jc 1f; .fill 3,1,0x90; 1:"},
  };
  std::vector<std::string> sources, placed;
  for (const PlacementCase& c : cases) {
    beginAbstractOpcodes(buffer, kCapacity);
    c.emit();
    placed.push_back(placedHex(0x20000));  // aligned, as gas's section start is
    sources.push_back(c.gas);
  }
  const std::vector<AssembledSnippet> expected = assembleWithGnuAs(sources);
  ASSERT_EQ(sources.size(), expected.size());
  for (size_t i = 0; i < sources.size(); i++) EXPECT_EQ(expected[i].hex, placed[i]) << cases[i].what;
}

// gas pads code with its own long NOPs, so the padding is checked here.
TEST_F(JitListTest, AlignmentPadsWithNopsUpToTheNextMultipleEvenPastOneRecord) {
  Stop();
  AlignmentNops(16);  // 15 bytes, more than the record's 12
  Stop();
  AlignmentNops(8);
  AlignmentNops(4);  // already aligned: nothing
  Stop();
  EXPECT_EQ("CC" "909090909090909090909090909090" "CC" "90909090909090" "CC", placedHex(0x5000));
}

TEST_F(JitListTest, AForwardJumpIsSizedFromUpperBoundsSoItMayStayLongButAlwaysReaches) {
  // The inner jump's bound is 6 bytes but it ends up short, so the outer one
  // could have been short after all; it is long, and still lands on its label.
  AbstractInstruction* outer = JumpZero();
  nops(122);
  AbstractInstruction* back = Label();
  JumpLess(back);
  AbstractInstruction* target = Label();
  jmpTarget(outer, target);
  placedHex(0x1000);
  EXPECT_EQ(6, outer->codeSize);
  vlInt rel32 = outer->machineCode[2] | outer->machineCode[3] << 8 | outer->machineCode[4] << 16 |
                outer->machineCode[5] << 24;
  EXPECT_EQ(target->address, outer->address + 6 + rel32);
  EXPECT_EQ(0x1000 + 6 + 122 + 2, target->address);
}

TEST_F(JitListTest, AbsoluteTargetsAMethodLabelLabelUsersAndFixupsResolve) {
  // aMethodLabel stands outside the list for the entry's start; a PushCw that
  // uses it gets its address plus the label offset.
  cs->aMethodLabel.address = 0x3000;
  cs->aMethodLabel.operand1 = 2;
  AbstractInstruction* push = PushCw(0);
  addDependent(&cs->aMethodLabel, push);
  dispatchConcretize(&cs->aMethodLabel);
  AbstractInstruction* toEntry = Jump(&cs->aMethodLabel);
  AbstractInstruction* toRoutine = Call(0x3100);
  AbstractInstruction* toAbsolute = JumpZero(uvlIntptr_t{0x3080});
  // A jump to a bytecode names its fixup until the sizing pass resolves it.
  BytecodeFixup bytecodes[2] = {};
  cs->fixups = bytecodes;
  cs->numFixups = 2;
  AbstractInstruction* toBytecode = JumpNonZero(reinterpret_cast<AbstractInstruction*>(&bytecodes[1]));
  Nop();
  AbstractInstruction* bytecodeLabel = Label();
  bytecodes[1].targetInstruction = asOperand(bytecodeLabel);
  // A block's header label gives the instructions after it its own address.
  AbstractInstruction* header = Label();
  header->operand1 = 2;
  AbstractInstruction* user = PushCw(0);
  addDependent(header, user);

  EXPECT_EQ("6802300000" "EBF1" "E8EC000000" "746A" "7501" "90" "681B300000", placedHex(0x3008));
  EXPECT_EQ(asOperand(bytecodeLabel), toBytecode->operand0);
  EXPECT_EQ(2, toEntry->codeSize);
  EXPECT_EQ(5, toRoutine->codeSize);
  EXPECT_EQ(2, toAbsolute->codeSize);
  EXPECT_EQ(0x3019, header->address);
}

TEST_F(JitListTest, TheBoundIsCheckedBeforeWritingAndTheFirstErrorIsKept) {
  AbstractInstruction small[4] = {};
  beginAbstractOpcodes(small, 3);
  AbstractInstruction* first = MoveCqR(1, EAX);
  AddCqR(1, EAX);
  AbstractInstruction* jump = Jump();
  EXPECT_EQ(0, cs->jexCompileError);
  AbstractInstruction* lost = PushR(EDX);
  EXPECT_EQ(MethodTooBig, cs->jexCompileError);
  EXPECT_EQ(3, cs->opcodeIndex);
  EXPECT_EQ(Opcode{}, small[3].opcode) << "nothing is written past the bound";
  EXPECT_FALSE(isAbstractInstruction(asOperand(lost)));
  // Later emits and chains through the lost instruction do nothing harmful.
  addDependent(jump, lost);
  addDependent(lost, Label());
  EXPECT_EQ(first, jmpTarget(jump, first));
  EXPECT_EQ(asOperand(first), jump->operand0);
  EXPECT_EQ(MethodTooBig, noteCompileError(-2));
  EXPECT_EQ(3, cs->opcodeIndex);
  beginAbstractOpcodes(small, 3);
  EXPECT_EQ(0, cs->jexCompileError);
  EXPECT_EQ(small, MoveCqR(1, EAX));
}

using JitPlacementDeathTest = JitListTest;

TEST_F(JitPlacementDeathTest, OpcodesWithoutEncodingOrSizeAndBadByteRegistersAreFatal) {
  const struct {
    std::function<void()> act;
    const char* message;
  } cases[] = {
      {[] { gen(Opcode{43}); computeMaximumSizes(); }, "Case not found and no otherwise clause"},
      {[] { gen(Opcode{165}); computeMaximumSizes(); }, "Case not found and no otherwise clause"},
      {[] { AddcRR(EAX, EDX); computeMaximumSizes(); }, "Case not found and no otherwise clause"},
      {[] { SubbRR(EAX, EDX); computeMaximumSizes(); }, "Case not found and no otherwise clause"},
      {[] { dispatchConcretize(gen(Opcode{0})); }, "Case not found and no otherwise clause"},
      {[] { dispatchConcretize(gen(Opcode{80})); }, "Case not found and no otherwise clause"},
      {[] { dispatchConcretize(MoveRMbr(ESI, 0, EDX)); }, "invalid register"},
      {[] { dispatchConcretize(MoveRM8r(EBP, 0, EDX)); }, "invalid register"},
      {[] { dispatchConcretize(MoveRAb(EDI, 0x1000)); }, "invalid register"},
      {[] { dispatchConcretize(MoveXwrRR(ESP, EAX, EDX)); }, "invalid register"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(c.act(), c.message);
  }
  // Sized without an encoding: 80 and 137-145 take 4 bytes, 93 six.
  gen(Opcode{80});
  gen(Opcode{93});
  gen(Opcode{137});
  gen(Opcode{145});
  computeMaximumSizes();
  EXPECT_EQ(4, buffer[0].maxCodeSize);
  EXPECT_EQ(6, buffer[1].maxCodeSize);
  EXPECT_EQ(4, buffer[2].maxCodeSize);
  EXPECT_EQ(14, buffer[3].address);
}

TEST_F(JitListTest, DivisionWithTheDivisorInEAXSwapsWithTheOneByteExchange) {
  genDivRRQuoRem(EAX, ECX);
  // push edx; xchg eax,ecx; cdq; idiv ecx; mov ecx,edx; pop edx
  EXPECT_EQ("52919" "9F7F989D15A", placedHex(0));
}

}  // namespace
