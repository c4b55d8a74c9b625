// The simulation stack: what materialising an entry emits, flushing, the
// register allocator's choices, the bound on pushes, and the marshalling of
// send arguments. Instructions are compared as "Opcode operand..." lines with
// registers by name.
#include <gtest/gtest.h>

#include <string>

#include "jit/compiler_internal.h"
#include "jit/simulation_stack.h"
#include "vm/memory/object_format.h"
#include "tests/unit/jit_compile_scope.h"

namespace {

// The order of the names is the x86 register encoding, so it is fixed. A number outside 0 to 7
// gives "?" and shows up as a mismatch in a compared listing.
const char* registerName(vlInt r) {
  static const char* names[] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
  return r >= 0 && r < 8 ? names[r] : "?";
}

// Renders the instructions from index from to the current end, so a test can check just what its
// last step added. Operands keep their stored order with the destination last: "MoveMwrR 12 EDX
// EAX" loads EAX from EDX + 12. An opcode without a case prints as op and its number, so it still
// breaks a comparison.
std::string listing(vlInt from = 0) {
  std::string out;
  for (vlInt i = from; i < cs->opcodeIndex; i++) {
    const AbstractInstruction& a = cs->abstractOpcodes[i];
    auto n = [](vlInt v) { return " " + std::to_string(v); };
    auto r = [](vlInt v) { return std::string(" ") + registerName(v); };
    switch (a.opcode) {
      case Opcode::Label: out += "Label"; break;
      case Opcode::Nop: out += "Nop"; break;
      case Opcode::MoveRR: out += "MoveRR" + r(a.operand0) + r(a.operand1); break;
      case Opcode::MoveCqR: out += "MoveCqR" + n(a.operand0) + r(a.operand1); break;
      case Opcode::MoveCwR: out += "MoveCwR" + n(a.operand0) + r(a.operand1); break;
      case Opcode::MoveMwrR: out += "MoveMwrR" + n(a.operand0) + r(a.operand1) + r(a.operand2); break;
      case Opcode::PushR: out += "PushR" + r(a.operand0); break;
      case Opcode::PushCq: out += "PushCq" + n(a.operand0); break;
      case Opcode::PopR: out += "PopR" + r(a.operand0); break;
      default: out += "op" + std::to_string(static_cast<int>(a.opcode)); break;
    }
    if (a.annotation) out += " @" + std::to_string(a.annotation);
    out += "; ";
  }
  return out;
}

class SimulationStack : public testing::Test {
 protected:
  void SetUp() override {
    beginAbstractOpcodes(buffer, 200);
    cs->bytecodePC = 20;
  }
  // A framed method's stack holding its arguments and temporaries as frame slots.
  static void framed(vlInt numArgs, vlInt numTemps) {
    // numTemps counts the arguments too: framed(1, 2) makes one argument and one temporary. These
    // entries already live in the frame, so simSpillBase starts just above them and a flush leaves
    // them alone. framed(0, 0) gives an empty stack, with simStackPtr -1 and simSpillBase 0.
    cs->needsFrame = 1;
    cs->methodOrBlockNumArgs = numArgs;
    cs->methodOrBlockNumTemps = numTemps;
    for (vlInt i = 0; i < numTemps; i++) {
      cs->simStack[i] = SimStackEntry{SimKind::Spilled, 1, FPReg, frameOffsetOfTemporary(i), 0, 0};
    }
    cs->simStackPtr = numTemps - 1;
    cs->simSpillBase = numTemps;
    cs->simSelf = SimStackEntry{SimKind::FrameSlot, 1, FPReg, -12, 0, 0};
    cs->optStatus = OptStatus{0, &cs->simSelf};
  }
  // A frameless method: register arguments for one or two, stack slots otherwise.
  static void frameless(vlInt numArgs) {
    cs->needsFrame = 0;
    cs->methodOrBlockNumArgs = cs->methodOrBlockNumTemps = numArgs;
    for (vlInt i = 0; i < numArgs; i++) {
      // With three arguments the offsets from SPReg are 12, 8 and 4, the last argument nearest the
      // top; offset 0 is left for the return address.
      if (numArgs <= 2) cs->simStack[i] = SimStackEntry{SimKind::Register, 0, i == 0 ? Arg0Reg : Arg1Reg, 0, 0, 0};
      else cs->simStack[i] = SimStackEntry{SimKind::FrameSlot, 1, SPReg, 4 * (numArgs - i), 0, 0};
    }
    cs->simStackPtr = cs->simSpillBase = numArgs - 1;
    cs->simSelf = SimStackEntry{SimKind::Register, 0, ReceiverResultReg, 0, 0, 0};
    cs->optStatus = OptStatus{1, &cs->simSelf};
  }
  JitCompileScope compile;
  AbstractInstruction buffer[200];
};

// A spilled entry is popped rather than loaded, so its offset of -20 does not show in the listing.
// A value already in the destination leaves just a Label. integerObjectOf(3) appears as 7 because
// SmallInteger n is encoded as 2n + 1.
TEST_F(SimulationStack, PopsIntoARegisterEmitOneInstructionOrOnlyALabel) {
  framed(1, 2);
  struct Case {
    const char* expected;
    SimStackEntry entry;
    vlInt reg;
  } cases[] = {
      {"MoveCqR 7 EBX; ", {SimKind::Constant, 0, 0, 0, integerObjectOf(3), 0}, SendNumArgsReg},
      {"PopR ECX; ", {SimKind::Spilled, 1, FPReg, -20, 0, 0}, ClassReg},
      {"MoveMwrR 16 EDX EAX; ", {SimKind::FrameSlot, 0, ReceiverResultReg, 16, 0, 0}, TempReg},
      {"MoveRR ESI EDX; ", {SimKind::Register, 0, Arg0Reg, 0, 0, 0}, ReceiverResultReg},
      {"Label; ", {SimKind::Register, 0, Arg0Reg, 0, 0, 0}, Arg0Reg},
  };
  for (const Case& c : cases) {
    vlInt start = cs->opcodeIndex;
    popToReg(&c.entry, c.reg);
    EXPECT_EQ(c.expected, listing(start));
  }
  EXPECT_EQ(0, cs->jexCompileError);
}

TEST_F(SimulationStack, FlushingPushesEntriesAboveTheTemporariesAndLeavesThemSpilledInTheirFrameSlots) {
  framed(1, 2);  // the argument at FPReg + 8, the temporary at FPReg - 16
  ssPushConstant(integerObjectOf(1));
  ssPushBaseoffset(ReceiverResultReg, 12);
  ssPushRegister(ClassReg);
  ssFlushTo(cs->simStackPtr);
  // Pushes follow the simulated stack from the bottom up. The memory operand goes through TempReg,
  // so a flush can overwrite EAX.
  EXPECT_EQ("PushCq 3; MoveMwrR 12 EDX EAX; PushR EAX; PushR ECX; ", listing());
  EXPECT_EQ(cs->simStackPtr + 1, cs->simSpillBase);
  // A constant keeps its kind when flushed, so its value stays known; the register and memory
  // entries turn into Spilled.
  EXPECT_EQ(SimKind::Constant, cs->simStack[2].kind);
  EXPECT_EQ(SimKind::Spilled, cs->simStack[3].kind);
  // Index 2 lands at -20, one word below the temporary at -16, which puts indexes 3 and 4 at -24
  // and -28.
  EXPECT_EQ(-24, cs->simStack[3].offset);
  EXPECT_EQ(-28, cs->simStack[4].offset);
  for (int i = 2; i <= 4; i++) EXPECT_EQ(1, cs->simStack[i].spilled);
  // Flushing again emits nothing; a copy of a spilled entry reads its slot.
  vlInt before = cs->opcodeIndex;
  ssFlushTo(cs->simStackPtr);
  EXPECT_EQ(before, cs->opcodeIndex);
  // The copy has not been pushed itself, hence spilled 0, but its value can be read from entry 4's
  // slot at FPReg - 28.
  ssPushDesc(&cs->simStack[4]);
  EXPECT_EQ(SimKind::FrameSlot, ssTop()->kind);
  EXPECT_EQ(FPReg, ssTop()->reg);
  EXPECT_EQ(0, ssTop()->spilled);
}

TEST_F(SimulationStack, TheAllocatorPrefersArg1Arg0ThenSendNumArgsAndClassAroundLiveRegisters) {
  frameless(2);
  EXPECT_EQ(SendNumArgsReg, allocateRegNotConflictingWith(0));
  frameless(1);
  EXPECT_EQ(Arg1Reg, allocateRegNotConflictingWith(0));
  EXPECT_EQ(SendNumArgsReg, allocateRegNotConflictingWith(registerMaskFor(Arg1Reg)));
  framed(0, 0);
  EXPECT_EQ(Arg1Reg, allocateRegNotConflictingWith(0));
  // All four taken by entries: the lowest entry's register is freed by
  // pushing the stack up to it.
  for (vlInt reg : {ClassReg, SendNumArgsReg, Arg0Reg, Arg1Reg, ReceiverResultReg}) ssPushRegister(reg);
  // ClassReg is the last choice, yet it is the one freed because it sits lowest: only index 0 has
  // to be pushed, and simSpillBase moves from 0 to 1.
  EXPECT_EQ(ClassReg, allocateRegNotConflictingWith(0));
  EXPECT_EQ("PushR ECX; ", listing());
  EXPECT_EQ(1, cs->simSpillBase);
}

TEST_F(SimulationStack, FramelessCodeThatWouldPushOrGiveUpItsReceiverIsRefused) {
  // Above the return address a pushed value would be taken for it.
  frameless(1);
  ssPushRegister(ClassReg);
  ssFlushTo(cs->simStackPtr);
  EXPECT_EQ("", listing());
  EXPECT_EQ(UnknownBytecodeResult, cs->jexCompileError);

  beginAbstractOpcodes(buffer, 200);
  frameless(0);
  ssPushRegister(ReceiverResultReg);
  for (vlInt reg : {ClassReg, SendNumArgsReg, Arg0Reg, Arg1Reg}) ssPushRegister(reg);
  // All four registers the allocator hands out are held, and freeing one would take a push, which
  // needs a frame. The answer is then -1 and no register, with the compile error set.
  EXPECT_EQ(-1, allocateRegNotConflictingWith(0));
  EXPECT_EQ(UnknownBytecodeResult, cs->jexCompileError);
}

TEST_F(SimulationStack, ForgettingTheReceiverSavesTheEntryHeldInItsRegister) {
  framed(0, 1);
  cs->optStatus.receiverIsLive = 1;
  ssPushConstant(integerObjectOf(0));
  ssPushRegister(ReceiverResultReg);
  voidReceiverResultRegContainsSelf();
  EXPECT_EQ(0, cs->optStatus.receiverIsLive);
  // The constant below goes out as well, since pushes must keep stack order; pushing EDX alone
  // would put it in the constant's slot.
  EXPECT_EQ("PushCq 1; PushR EDX; ", listing());
}

TEST_F(SimulationStack, AnnotatedConstantsNeverShareAMachineCodePcWithThePreviousBytecode) {
  framed(0, 0);
  Nop();
  Label()->annotation = HasBytecodePC;
  // The annotated Label just before takes up no bytes, so another Label would have the same
  // address; the Nop moves the pc on. After the MoveRR, which does occupy bytes, a Label is
  // enough.
  ssPushAnnotatedConstant(integerObjectOf(9));
  EXPECT_EQ("Nop; Label @5; Nop @5; ", listing());
  MoveRR(EAX, EBX);
  ssPushAnnotatedConstant(integerObjectOf(9));
  EXPECT_EQ("Nop; Label @5; Nop @5; MoveRR EAX EBX; Label @5; ", listing());
}

TEST_F(SimulationStack, PushesStopAtTheBoundAndFailTheCompile) {
  framed(0, 0);
  for (vlInt i = 0; i < SimStackSlots; i++) ssPushConstant(integerObjectOf(i));
  EXPECT_EQ(0, cs->jexCompileError);
  EXPECT_EQ(SimStackSlots - 1, cs->simStackPtr);
  // Two kinds of push are tried on the full stack. Neither may move simStackPtr or overwrite the
  // top entry, so the last constant is still there.
  ssPushRegister(ClassReg);
  ssPushDesc(ssTop());
  EXPECT_EQ(MethodTooBig, cs->jexCompileError);
  EXPECT_EQ(SimStackSlots - 1, cs->simStackPtr);
  EXPECT_EQ(integerObjectOf(SimStackSlots - 1), cs->simStack[SimStackSlots - 1].constant);
}

TEST_F(SimulationStack, MarshallingASendLoadsRegisterArgumentsAndTheReceiverLast) {
  framed(0, 0);
  ssPushBaseoffset(FPReg, -12);  // receiver
  ssPushConstant(integerObjectOf(1));
  ssPushRegister(Arg1Reg);
  // The answer is one more than the argument count, for the receiver. The Label stands for the
  // second argument, which is already in Arg1Reg.
  EXPECT_EQ(3, marshallSendArguments(2));
  EXPECT_EQ("Label; MoveCqR 3 ESI; MoveMwrR -12 EBP EDX; ", listing());
  EXPECT_EQ(-1, cs->simStackPtr);

  // Three arguments go on the stack; a receiver read through the receiver's
  // register is loaded only after everything is pushed.
  beginAbstractOpcodes(buffer, 200);
  ssPushBaseoffset(ReceiverResultReg, 8);
  for (vlInt i = 0; i < 3; i++) ssPushConstant(integerObjectOf(i));
  EXPECT_EQ(4, marshallSendArguments(3));
  // The receiver is pushed first, so it lies at FPReg - 16, the first slot when there are no
  // temporaries, and EDX is loaded from there once the arguments are out.
  EXPECT_EQ("MoveMwrR 8 EDX EAX; PushR EAX; PushCq 1; PushCq 3; PushCq 5; MoveMwrR -16 EBP EDX; ", listing());
}

}  // namespace
