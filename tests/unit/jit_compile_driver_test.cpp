// The compile driver on methods the image builder compiles, in both sets:
// methods of pushes, pops and returns become entries of the method zone
// whose machine code, called natively the way a send enters it, answers what
// the method answers; every other method is refused with its reason and
// leaves the zone as it was.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "jit/compiler_internal.h"
#include "jit/bytecode_descriptors.h"
#include "jit/method_map.h"
#include "jit/simulation_stack.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/method_header.h"

namespace {

using imgbuild::BytecodeSet;

class CompileDriver : public CodeZoneTest {
 protected:
  void SetUp() override {
    CodeZoneTest::SetUp();
    thunks = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, thunks);
    makeThunk();
  }
  void TearDown() override {
    munmap(thunks, 4096);
    CodeZoneTest::TearDown();
  }

  // A cdecl function (entry, receiver, arg0, arg1, arg2, numArgs) that calls
  // entry as a send does: the receiver in ReceiverResultReg, up to two
  // arguments in Arg0Reg and Arg1Reg, or with more the receiver and
  // arguments pushed first; it answers ReceiverResultReg.
  void makeThunk() {
    AbstractInstruction list[64];
    beginAbstractOpcodes(list, 64);
    PushR(EBP);
    MoveRR(ESP, EBP);
    PushR(EBX);
    PushR(ESI);
    PushR(EDI);
    MoveMwrR(28, EBP, EAX);
    CmpCqR(3, EAX);
    AbstractInstruction* registers = JumpLess();
    for (vlInt offset = 12; offset <= 24; offset += 4) {
      MoveMwrR(offset, EBP, EAX);
      PushR(EAX);
    }
    jmpTarget(registers, Label());
    MoveMwrR(12, EBP, ReceiverResultReg);
    MoveMwrR(16, EBP, Arg0Reg);
    MoveMwrR(20, EBP, Arg1Reg);
    MoveMwrR(8, EBP, EAX);
    CallR(EAX);
    MoveRR(ReceiverResultReg, EAX);
    MoveMwrR(-12, EBP, EDI);
    MoveMwrR(-8, EBP, ESI);
    MoveMwrR(-4, EBP, EBX);
    MoveRR(EBP, ESP);
    PopR(EBP);
    RetN(0);
    vlInt at = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(thunks));
    computeMaximumSizes();
    generateInstructionsAt(at);
    outputInstructionsAt(at);
  }

  vlInt run(JexMethod* entry, vlInt receiver, vlInt a0 = 0, vlInt a1 = 0, vlInt a2 = 0) {
    using Thunk = vlInt (*)(uvlIntptr_t, vlInt, vlInt, vlInt, vlInt, vlInt);
    return reinterpret_cast<Thunk>(thunks)(reinterpret_cast<uvlIntptr_t>(entry) + jmNoCheckEntryOffset, receiver,
                                           a0, a1, a2, entry->numArgs);
  }

  vlInt method(const std::string& source, BytecodeSet set) {
    return installedMethod(*compiledByBuilder(source, set), true);
  }

  vlInt compiled(vlInt m) {
    bytecodeSetOffset = methodUsesAlternateBytecodeSet(m) ? 256 : 0;
    methodObj = m;
    methodHeader = methodHeaderOf(m);
    return compileJexMethod(nilObj);
  }

  vlInt receiverWithSlots(vlInt s0, vlInt s1, vlInt s2) {
    vlInt r = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
    storePointerUncheckedofObjectwithValue(0, r, s0);
    storePointerUncheckedofObjectwithValue(1, r, s1);
    storePointerUncheckedofObjectwithValue(2, r, s2);
    return r;
  }

  void* thunks = nullptr;
};

TEST_F(CompileDriver, PushPopAndReturnMethodsRunAsMachineCodeFramedAndFrameless) {
  struct Case {
    const char* source;
    int framed;  // 0 no, 1 yes, 2 only in the alternate set (a prefix bytecode needs a frame)
    vlInt expected;  // as a SmallInteger value unless special says otherwise
    int special;     // 0 SmallInteger, 1 the receiver, 2 true, 3 false, 4 nil, 5 Character
  } cases[] = {
      {"a ^a", 0, 11, 0},
      {"c ^c", 0, 33, 0},
      {"me ^self", 0, 0, 1},
      {"t ^true", 0, 0, 2},
      {"f ^false", 0, 0, 3},
      {"n ^nil", 0, 0, 4},
      {"m ^-1", 2, -1, 0},
      {"two ^2", 0, 2, 0},
      {"big ^123456", 0, 123456, 0},
      {"neg ^-7000", 2, -7000, 0},
      {"ch ^$z", 0, 'z', 5},
      {"first: x ^x", 0, 7, 0},
      {"second: x with: y ^y", 0, 8, 0},
      {"third: x with: y with: z ^z", 0, 9, 0},
      {"firstOf: x with: y with: z ^x", 0, 7, 0},
      {"popped 3. 4. ^5", 0, 5, 0},
      {"popSelf self. ^b", 0, 22, 0},
      {"temp | t | ^t", 1, 0, 4},
      {"tempArg: x | t | ^t", 1, 0, 4},
      {"tempArgs: x with: y with: z | t | ^t", 1, 0, 4},
      {"unusedTemp | t | ^b", 0, 22, 0},
  };
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(set == BytecodeSet::Primary ? "primary: " : "alternate: ") + c.source);
      vlInt m = method(c.source, set);
      uvlIntptr_t freeBefore = mzFreeStart;
      vlInt result = compiled(m);
      ASSERT_FALSE(result >= -8 && result < 0) << result;
      JexMethod* entry = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
      EXPECT_EQ(freeBefore, reinterpret_cast<uvlIntptr_t>(entry));
      EXPECT_EQ(result, fetchPointerofObject(0, m)) << "the method's slot 0 points to its entry";
      EXPECT_EQ(m, entry->methodObject);
      EXPECT_EQ(EntryMethod, jexEntryType(entry));
      bool framed = c.framed == 1 || (c.framed == 2 && set == BytecodeSet::Alternate);
      EXPECT_EQ(framed, jexStackCheckOffset(entry) != 0);
      if (framed) {
        uvlIntptr_t stackCheck = reinterpret_cast<uvlIntptr_t>(entry) + jexStackCheckOffset(entry);
        EXPECT_EQ(startPCOfMethod(m), bytecodePCForstartBcpcin(stackCheck, startPCOfMethod(m), entry));
      }
      vlInt receiver = receiverWithSlots(integerObjectOf(11), integerObjectOf(22), integerObjectOf(33));
      vlInt expected = c.special == 1   ? receiver
                       : c.special == 2 ? trueObj
                       : c.special == 3 ? falseObj
                       : c.special == 4 ? nilObj
                       : c.special == 5 ? characterObjectOf(c.expected)
                                        : integerObjectOf(c.expected);
      EXPECT_EQ(expected, run(entry, receiver, integerObjectOf(7), integerObjectOf(8), integerObjectOf(9)));
    }
  }
}

TEST_F(CompileDriver, ALiteralVariablePushLoadsTheBindingsValueThroughAForwarder) {
  vlInt binding = allocateNewSpaceSlotsformatclassIndex(2, NonIndexablePointerFormat, PlainClassIndex);
  storePointerUncheckedofObjectwithValue(1, binding, integerObjectOf(5));
  vlInt target = allocateNewSpaceSlotsformatclassIndex(2, NonIndexablePointerFormat, PlainClassIndex);
  storePointerUncheckedofObjectwithValue(1, target, integerObjectOf(6));
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    vlInt m = method("global ^Array", set);
    storePointerUncheckedofObjectwithValue(1, m, binding);
    vlInt result = compiled(m);
    ASSERT_FALSE(result >= -8 && result < 0) << result;
    JexMethod* entry = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
    vlInt receiver = receiverWithSlots(nilObj, nilObj, nilObj);
    EXPECT_EQ(integerObjectOf(5), run(entry, receiver));
    // A become leaves the binding forwarded: the code follows the forwarder.
    vlInt header = longAt(binding);
    longAtput(binding, static_cast<vlInt>((static_cast<uvlInt>(header) & ~ClassIndexMask) | ForwarderClassIndex));
    storePointerUncheckedofObjectwithValue(0, binding, target);
    EXPECT_EQ(integerObjectOf(6), run(entry, receiver));
    longAtput(binding, header);
  }
}

TEST_F(CompileDriver, ABindingBeforeADirectedSuperSendIsPushedItself) {
  for (vlInt prefixValue : {64, 63}) {
    imgbuild::CompiledCode code;
    code.set = BytecodeSet::Alternate;
    code.literals.resize(2);
    code.bytecodes = {16, 225, static_cast<uint8_t>(prefixValue), 235, 0, 92};
    vlInt m = installedMethod(code, true);
    vlInt binding = allocateNewSpaceSlotsformatclassIndex(2, NonIndexablePointerFormat, PlainClassIndex);
    storePointerUncheckedofObjectwithValue(1, m, binding);
    methodObj = m;
    methodHeader = methodHeaderOf(m);
    bytecodeSetOffset = 256;
    initialPC = bytecodePC = startPCOfMethod(m);
    endPC = numBytesOf(m) - 1;
    needsFrame = 1;
    methodOrBlockNumArgs = methodOrBlockNumTemps = 0;
    simStackPtr = -1;
    simSpillBase = 0;
    AbstractInstruction list[32];
    beginAbstractOpcodes(list, 32);
    byte0 = 256 + 16;
    extA = extB = 0;
    EXPECT_EQ(0, genPushLitVarDirSup16CasesBytecode());
    EXPECT_EQ(256 + 16, byte0) << "the look-ahead restores the current bytecode";
    EXPECT_EQ(0, extB);
    if (prefixValue == 64) {
      EXPECT_EQ(SimKind::Constant, ssTop()->kind);
      EXPECT_EQ(binding, ssTop()->constant);
    } else {
      EXPECT_EQ(SimKind::Register, ssTop()->kind);
    }
    needsFrame = 0;
    simStackPtr = -1;
  }
}

// Receiver a, b, c; each method's answer, with the receiver's fields after it.
TEST_F(CompileDriver, StoreAndJumpMethodsRunAsMachineCode) {
  const vlInt t = -1001, f = -1002;  // stand for true and false in the table
  struct Case {
    const char* source;
    vlInt a, b;             // SmallInteger values, or t / f
    vlInt expected, afterA, afterB;
  } cases[] = {
      {"tempStore | x | x := 3. ^x", 5, 6, 3, 5, 6},
      {"argIntoTemp: y | x | x := y. ^x", 5, 6, 7, 5, 6},
      {"ivarStore a := 9. ^a", 5, 6, 9, 9, 6},
      {"ivarKeep ^a := 9", 5, 6, 9, 9, 6},
      {"ivarCopy a := b. ^a", 5, 6, 6, 6, 6},
      {"swap | x | x := a. a := b. b := x. ^c", 5, 6, 33, 6, 5},
      {"readBeforeWrite | x | x := a. a := 4. ^x", 5, 6, 5, 4, 6},
      {"ifTrue ^a ifTrue: [1] ifFalse: [2]", t, 6, 1, t, 6},
      {"ifFalse ^a ifTrue: [1] ifFalse: [2]", f, 6, 2, f, 6},
      {"constantTrue ^true ifTrue: [1] ifFalse: [2]", 5, 6, 1, 5, 6},
      {"constantFalse ^false ifTrue: [1] ifFalse: [2]", 5, 6, 2, 5, 6},
      {"andOnStack ^(a and: [b]) ifTrue: [1] ifFalse: [2]", t, f, 2, t, f},
      {"andOnStackBoth ^(a and: [b]) ifTrue: [1] ifFalse: [2]", t, t, 1, t, t},
      {"orOnStack ^(a or: [b]) ifTrue: [1] ifFalse: [2]", f, t, 1, f, t},
      {"loop [a] whileTrue: [a := b]. ^c", t, f, 33, f, f},
      {"loopWithTemp | x | x := a. [x] whileTrue: [x := b. b := false]. ^x", t, t, f, t, f},
  };
  auto oop = [&](vlInt v) { return v == t ? trueObj : v == f ? falseObj : integerObjectOf(v); };
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(set == BytecodeSet::Primary ? "primary: " : "alternate: ") + c.source);
      vlInt m = method(c.source, set);
      vlInt result = compiled(m);
      ASSERT_FALSE(result >= -8 && result < 0) << result;
      JexMethod* entry = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
      vlInt receiver = receiverWithSlots(oop(c.a), oop(c.b), integerObjectOf(33));
      EXPECT_EQ(c.expected == f ? falseObj : integerObjectOf(c.expected), run(entry, receiver, integerObjectOf(7)));
      EXPECT_EQ(oop(c.afterA), fetchPointerofObject(0, receiver));
      EXPECT_EQ(oop(c.afterB), fetchPointerofObject(1, receiver));
    }
  }
}

TEST_F(CompileDriver, MethodsWithoutGeneratorsHereAreRefusedAndTheZoneIsUnchanged) {
  struct Case {
    vlInt expected;
    const char* source;
  } cases[] = {
      {UnknownBytecodeResult, "superSend ^super foo"},
      {UnknownBytecodeResult, "block ^[:x | x]"},
      {UnknownBytecodeResult, "context ^thisContext"},
  };
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.source);
      vlInt m = method(c.source, set);
      uvlIntptr_t freeBefore = mzFreeStart;
      vlInt countBefore = methodCount;
      EXPECT_EQ(c.expected, compiled(m));
      EXPECT_EQ(freeBefore, mzFreeStart);
      EXPECT_EQ(countBefore, methodCount);
      EXPECT_TRUE(isIntegerObject(fetchPointerofObject(0, m)));
    }
  }
}

TEST_F(CompileDriver, HandMadeMethodsThatEndBadlyAreRefused) {
  struct Case {
    const char* what;
    BytecodeSet set;
    std::vector<uint8_t> bytecodes;
  } cases[] = {
      {"no return at the end", BytecodeSet::Primary, {112}},
      {"a return only inside a jump's span", BytecodeSet::Primary, {112, 144, 124}},
      {"cut short in a two-byte bytecode", BytecodeSet::Alternate, {228}},
      {"cut short in a prefix", BytecodeSet::Alternate, {224}},
      {"an unassigned bytecode", BytecodeSet::Primary, {126, 120}},
      {"an unassigned bytecode", BytecodeSet::Alternate, {236, 0, 88}},
      {"a call of a primitive not at the start", BytecodeSet::Primary, {112, 139, 60, 0, 124}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imgbuild::CompiledCode code;
    code.set = c.set;
    code.literals.resize(2);
    code.bytecodes = c.bytecodes;
    vlInt m = installedMethod(code, true);
    uvlIntptr_t freeBefore = mzFreeStart;
    EXPECT_EQ(UnknownBytecodeResult, compiled(m));
    EXPECT_EQ(freeBefore, mzFreeStart);
  }
}

TEST_F(CompileDriver, AFullZoneAnswersNoSpaceAndLeavesTheMethodInterpreted) {
  vlInt m = method("two ^2", BytecodeSet::Primary);
  uvlIntptr_t savedLimit = limitAddress;
  limitAddress = mzFreeStart + 40;  // less than any entry takes
  EXPECT_EQ(InsufficientCodeSpace, compiled(m));
  EXPECT_TRUE(isIntegerObject(fetchPointerofObject(0, m)));
  limitAddress = savedLimit;
  vlInt result = compiled(m);
  EXPECT_FALSE(result >= -8 && result < 0) << result;
}

TEST_F(CompileDriver, EntryOffsetsComeFromTheEntryCodeAndTellCheckedFromUnchecked) {
  EXPECT_GT(jmNoCheckEntryOffset, jmEntryOffset);
  EXPECT_GT(jmEntryOffset, 32);
  EXPECT_LE(missOffset, jmEntryOffset);
  EXPECT_NE(jmEntryOffset & entryPointMask, jmNoCheckEntryOffset & entryPointMask);
}

}  // namespace
