// The fixture of the primitive generators' tests: a generator's code run
// natively as a method's entry would run it, beside the engine's primitive
// function called on the same operands.
#pragma once

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "jit/jexit.h"
#include "jit/primitive_generators.h"
#include "tests/unit/gc_test_heap.h"
#include "tests/unit/jit_test_fixture.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"

inline vlInt cpuFeatures() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  return static_cast<vlInt>(d);
}

// What the machine code left: an answer, a fall-through with the registers
// intact, or a fall-through that changed the receiver or argument register.
constexpr vlInt FellThrough = 0;
constexpr vlInt ClobberedRegisters = 4;

class PrimitiveGeneratorTest : public JitRunTest {
 protected:
  void SetUp() override {
    JitRunTest::SetUp();
    jeCheckFeaturesFunction = cpuFeatures;
  }

  // vlInt f(receiver, argument, second argument): the primitive's code
  // called with the receiver in ReceiverResultReg and the arguments in
  // Arg0Reg and Arg1Reg.
  using Runner = vlInt (*)(vlInt, vlInt, vlInt);
  Runner compile(vlInt (*generator)(void), vlInt* answer, vlInt numArgs = 1) {
    cs->methodOrBlockNumArgs = numArgs;
    beginAbstractOpcodes(buffer, kCapacity);
    AbstractInstruction* start = Jump();
    // The primitive, called below: success returns with the answer in
    // ReceiverResultReg; falling through must leave the operands as they
    // came (above the return address lie the four saved registers and the
    // function's return address).
    AbstractInstruction* primitive = Label();
    *answer = generator();
    MoveMwrR(24, ESP, ECX);
    CmpRR(ECX, ReceiverResultReg);
    AbstractInstruction* clobbered = JumpNonZero();
    MoveMwrR(28, ESP, ECX);
    CmpRR(ECX, Arg0Reg);
    addDependent(clobbered, JumpNonZero());
    if (numArgs == 2) {  // Arg1Reg is a scratch register of the others
      MoveMwrR(32, ESP, ECX);
      CmpRR(ECX, Arg1Reg);
      addDependent(clobbered, JumpNonZero());
    }
    MoveCqR(FellThrough, ReceiverResultReg);
    RetN(0);
    jmpTarget(clobbered, MoveCqR(ClobberedRegisters, ReceiverResultReg));
    RetN(0);
    jmpTarget(start, PushR(EBX));
    PushR(ESI);
    PushR(EDI);
    PushR(EBP);
    MoveMwrR(20, ESP, ReceiverResultReg);
    MoveMwrR(24, ESP, Arg0Reg);
    MoveMwrR(28, ESP, Arg1Reg);
    Call(static_cast<uvlIntptr_t>(asOperand(primitive)));
    MoveRR(ReceiverResultReg, EAX);
    PopR(EBP);
    PopR(EDI);
    PopR(ESI);
    PopR(EBX);
    RetN(0);
    EXPECT_EQ(0, cs->jexCompileError);
    return placed<Runner>();
  }

  // The engine's answer, or 0 when it fails (its code in *code).
  static vlInt engine(void (*function)(void), vlInt numArgs, vlInt receiver, vlInt argument, vlInt* code,
                      vlInt second = 0) {
    vlInt stack[4] = {argument, receiver, 0, 0};
    if (numArgs == 0) stack[0] = receiver;
    if (numArgs == 2) {
      stack[0] = second;
      stack[1] = argument;
      stack[2] = receiver;
    }
    vlInt savedArgumentCount = argumentCount;
    argumentCount = numArgs;
    char* savedSP = stackPointer;
    stackPointer = reinterpret_cast<char*>(&stack[0]);
    primFailCode = 0;
    function();
    *code = primFailCode;
    vlInt result = primFailCode == 0 ? *reinterpret_cast<vlInt*>(stackPointer) : 0;
    primFailCode = 0;
    stackPointer = savedSP;
    argumentCount = savedArgumentCount;
    return result;
  }

  static std::string describe(vlInt oop) {
    if (oop == 0) return "nothing";
    if (isIntegerObject(oop)) return std::to_string(integerValueOf(oop));
    if (isImmediate(oop)) return "a Character";
    if (oop == nilObj) return "nil";
    if (oop == trueObj) return "true";
    if (oop == falseObj) return "false";
    if (isFloatObject(oop)) return std::to_string(floatValueOfFloatObject(oop));
    return "an object of class index " + std::to_string(classIndexOf(oop));
  }

  // The same answer: the same oop, or Floats of the same bits.
  static bool sameAnswer(vlInt a, vlInt b) {
    if (a == b) return true;
    if (isImmediate(a) || isImmediate(b) || !isFloatObject(a) || !isFloatObject(b)) return false;
    double x = floatValueOfFloatObject(a), y = floatValueOfFloatObject(b);
    return std::memcmp(&x, &y, sizeof x) == 0;
  }

  GCTestHeap heap;
};
