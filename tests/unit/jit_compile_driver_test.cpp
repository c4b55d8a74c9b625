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
#include "tests/unit/jit_compile_scope.h"
#include "vm/exec/method_header.h"
#include "vm/gc/gc_roots.h"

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
    JitCompileScope compile;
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
    return compileJexMethod(m, nilObj);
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
    JitCompileScope compile;
    cs->methodObj = m;
    cs->methodHeader = methodHeaderOf(m);
    cs->bytecodeSetOffset = 256;
    cs->initialPC = cs->bytecodePC = startPCOfMethod(m);
    cs->endPC = numBytesOf(m) - 1;
    cs->needsFrame = 1;
    AbstractInstruction list[32];
    beginAbstractOpcodes(list, 32);
    cs->byte0 = 256 + 16;
    EXPECT_EQ(0, genPushLitVarDirSup16CasesBytecode());
    EXPECT_EQ(256 + 16, cs->byte0) << "the look-ahead restores the current bytecode";
    EXPECT_EQ(0, cs->extB);
    if (prefixValue == 64) {
      EXPECT_EQ(SimKind::Constant, ssTop()->kind);
      EXPECT_EQ(binding, ssTop()->constant);
    } else {
      EXPECT_EQ(SimKind::Register, ssTop()->kind);
    }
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

// Refused methods leave the zone, the method count and the method as they
// were, and no compile under way.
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
    vlInt countBefore = methodCount;
    EXPECT_EQ(UnknownBytecodeResult, compiled(m));
    EXPECT_EQ(nullptr, cs);
    EXPECT_EQ(freeBefore, mzFreeStart);
    EXPECT_EQ(countBefore, methodCount);
    EXPECT_TRUE(isIntegerObject(fetchPointerofObject(0, m)));
  }
}

// The table that spares a refused method its compile at every send names
// it by address and header: a collection may put another method of the same
// header there, which must not be refused in its turn.
TEST_F(CompileDriver, ARefusedMethodIsForgottenOnceACollectionMayHaveMovedIt) {
  imgbuild::CompiledCode code;
  code.set = BytecodeSet::Primary;
  code.literals.resize(2);
  code.bytecodes = {126, 120};  // an unassigned bytecode, then return self
  vlInt m = installedMethod(code, true);
  EXPECT_EQ(nullptr, jexselector(m, nilObj));
  const vlInt pc = startPCOfMethodHeader(methodHeaderOf(m));
  storeByteofObjectwithValue(pc, m, 112);  // push self: the same header, now compilable
  EXPECT_EQ(nullptr, jexselector(m, nilObj)) << "refused by the table, not compiled again";
  jexitPostGCAction(GCModeNewSpace);
  JexMethod* entry = jexselector(m, nilObj);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(m, entry->methodObject);
}

TEST_F(CompileDriver, AFullZoneAnswersNoSpaceAndLeavesTheMethodInterpreted) {
  vlInt m = method("two ^2", BytecodeSet::Primary);
  uvlIntptr_t savedLimit = limitAddress;
  limitAddress = mzFreeStart + 40;  // less than any entry takes
  EXPECT_EQ(InsufficientCodeSpace, compiled(m));
  EXPECT_EQ(nullptr, cs) << "the compile that found no room is over";
  EXPECT_TRUE(isIntegerObject(fetchPointerofObject(0, m)));
  limitAddress = savedLimit;
  vlInt result = compiled(m);
  EXPECT_FALSE(result >= -8 && result < 0) << result;
  EXPECT_EQ(nullptr, cs);
}

TEST_F(CompileDriver, EntryOffsetsComeFromTheEntryCodeAndTellCheckedFromUnchecked) {
  EXPECT_GT(jmNoCheckEntryOffset, jmEntryOffset);
  EXPECT_GT(jmEntryOffset, 32);
  EXPECT_LE(missOffset, jmEntryOffset);
  EXPECT_NE(jmEntryOffset & entryPointMask, jmNoCheckEntryOffset & entryPointMask);
}

}  // namespace

namespace {

// The double-extended bytecode's operations, hand-made in the primary set
// (literal 0 the SmallInteger 77, literal 1 a binding whose value is 5),
// run natively on a receiver whose slot k holds 10k (slot 0 nil: no married
// context). Fields 0-5 go through the engine's routines, which run on a
// native stack of the test's own. Each operation leaves a bytecode pc in the
// map besides the stack check's.
TEST_F(CompileDriver, EveryDoubleExtendedOperationRunsAsMachineCode) {
  const vlInt value = integerObjectOf(2);
  const vlInt self = -1;  // stands for the receiver as the answer
  struct Case {
    const char* what;
    std::vector<uint8_t> bytecodes;
    vlInt expected;      // the answer; self for the receiver
    vlInt slot, inSlot;  // receiver slot changed and its new value (slot -1: none)
    vlInt bindingValue;  // the binding's value afterwards
    const uvlIntptr_t* routine;  // the context routine the code calls, or null
    bool namesField;             // the entry tests the receiver for the field first
  } cases[] = {
      {"push receiver variable 7", {132, 0x40, 7, 124}, integerObjectOf(70), -1, 0, 5, nullptr, true},
      {"push receiver variable 2 of a possible context", {132, 0x40, 2, 124}, integerObjectOf(20), -1, 0, 5,
       &jeFetchContextInstVarTrampoline, true},
      {"push receiver variable 1 of a possible context", {132, 0x40, 1, 124}, integerObjectOf(10), -1, 0, 5,
       &jeFetchContextInstVarTrampoline, true},
      {"push literal 0", {132, 0x60, 0, 124}, integerObjectOf(77), -1, 0, 5, nullptr, false},
      {"push literal variable 1", {132, 0x80, 1, 124}, integerObjectOf(5), -1, 0, 5, nullptr, false},
      {"store into receiver variable 7", {119, 132, 0xA0, 7, 124}, value, 7, value, 5, nullptr, true},
      {"store into receiver variable 3 of a possible context", {119, 132, 0xA0, 3, 124}, value, 3, value, 5,
       &jeStoreContextInstVarTrampoline, true},
      {"pop into receiver variable 6", {119, 132, 0xC0, 6, 120}, self, 6, value, 5, nullptr, true},
      {"pop into receiver variable 5 of a possible context", {119, 132, 0xC0, 5, 120}, self, 5, value, 5,
       &jeStoreContextInstVarTrampoline, true},
      {"store into literal variable 1", {119, 132, 0xE0, 1, 124}, value, -1, 0, 2, nullptr, false},
  };
  std::vector<char> nativeStack(64 * 1024);
  const uvlIntptr_t savedCStack = CStackPointer, savedCFrame = CFramePointer;
  CStackPointer = CFramePointer = (at(nativeStack.data()) + nativeStack.size()) & ~static_cast<uvlIntptr_t>(15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imgbuild::CompiledCode code;
    code.set = BytecodeSet::Primary;
    code.literals.resize(2);
    code.bytecodes = c.bytecodes;
    vlInt m = installedMethod(code, true);
    vlInt binding = allocateNewSpaceSlotsformatclassIndex(2, NonIndexablePointerFormat, PlainClassIndex);
    storePointerUncheckedofObjectwithValue(1, binding, integerObjectOf(5));
    storePointerUncheckedofObjectwithValue(1, m, integerObjectOf(77));
    storePointerUncheckedofObjectwithValue(2, m, binding);
    vlInt result = compiled(m);
    ASSERT_FALSE(result >= -8 && result < 0) << result;
    JexMethod* entry = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
    struct Seen {
      int pcs = 0;
      std::vector<uvlIntptr_t> calls;
    } seen;
    forEachMapEntryOf(entry, [](unsigned kind, uvlIntptr_t pc, void* arg) {
      Seen* s = static_cast<Seen*>(arg);
      if (kind == HasBytecodePC) s->pcs++;
      if (kind == IsRelativeCall) s->calls.push_back(callTargetFromReturnAddress(pc));
    }, &seen);
    EXPECT_EQ(2, seen.pcs);
    std::vector<uvlIntptr_t> routines;
    if (c.namesField) routines.push_back(jeReceiverWithoutFieldsTrampoline);
    if (c.routine) routines.push_back(*c.routine);
    EXPECT_EQ(routines, seen.calls);
    vlInt receiver = allocateNewSpaceSlotsformatclassIndex(8, NonIndexablePointerFormat, PlainClassIndex);
    storePointerUncheckedofObjectwithValue(0, receiver, nilObj);
    for (vlInt k = 1; k < 8; k++) storePointerUncheckedofObjectwithValue(k, receiver, integerObjectOf(10 * k));
    EXPECT_EQ(c.expected == self ? receiver : c.expected, run(entry, receiver));
    for (vlInt k = 1; k < 8; k++)
      EXPECT_EQ(k == c.slot ? c.inSlot : integerObjectOf(10 * k), fetchPointerofObject(k, receiver)) << "slot " << k;
    EXPECT_EQ(integerObjectOf(c.bindingValue), fetchPointerofObject(1, binding));
  }
  CStackPointer = savedCStack;
  CFramePointer = savedCFrame;
}

}  // namespace

namespace {

// Objects made in line by machine code, read back after a native run: a
// closure (a block closure in the primary set, a full closure in the
// alternate set, whose compiled block is installed as its literal) with its
// copied values in order, an Array filled from the stack, and the active
// context of the frame.
TEST_F(CompileDriver, ClosuresArraysAndContextsAreMadeInLine) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    SCOPED_TRACE(set == BytecodeSet::Primary ? "primary" : "alternate");
    vlInt receiver = receiverWithSlots(nilObj, nilObj, nilObj);
    {
      auto code = compiledByBuilder("two: x with: y ^[x foo: y]", set);
      vlInt m = installedMethod(*code, true);
      vlInt compiledBlock = 0;
      for (size_t i = 0; i < code->literals.size(); i++) {
        if (code->literals[i].kind != imgbuild::Literal::Kind::Block) continue;
        compiledBlock = installedMethod(*code->literals[i].block, true);
        storePointerUncheckedofObjectwithValue(static_cast<vlInt>(i) + 1, m, compiledBlock);
      }
      vlInt result = compiled(m);
      ASSERT_FALSE(result >= -8 && result < 0) << result;
      JexMethod* entry = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
      vlInt closure = run(entry, receiver, integerObjectOf(7), integerObjectOf(8));
      vlInt context = fetchPointerofObject(0, closure);
      EXPECT_EQ(m, fetchPointerofObject(MethodIndex, context));
      EXPECT_EQ(receiver, fetchPointerofObject(ReceiverIndex, context));
      EXPECT_EQ(integerObjectOf(0), fetchPointerofObject(2, closure)) << "no arguments";
      if (set == BytecodeSet::Primary) {
        EXPECT_EQ(BlockClosureClassIndex, classIndexOf(closure));
        ASSERT_EQ(5, numSlotsOf(closure));
        EXPECT_EQ(integerObjectOf(startPCOfMethod(m) + 2 + 4 + 1), fetchPointerofObject(1, closure))
            << "1-based, after two pushes and the 4-byte closure bytecode";
        EXPECT_EQ(integerObjectOf(7), fetchPointerofObject(3, closure));
        EXPECT_EQ(integerObjectOf(8), fetchPointerofObject(4, closure)) << "the stack top is the last copied value";
      } else {
        EXPECT_EQ(FullBlockClosureClassIndex, classIndexOf(closure));
        ASSERT_EQ(6, numSlotsOf(closure));
        EXPECT_EQ(compiledBlock, fetchPointerofObject(1, closure));
        EXPECT_EQ(receiver, fetchPointerofObject(3, closure));
        EXPECT_EQ(integerObjectOf(7), fetchPointerofObject(4, closure));
        EXPECT_EQ(integerObjectOf(8), fetchPointerofObject(5, closure));
      }
    }
    {
      vlInt m = method("arr: x with: y ^{x. y. x}", set);
      vlInt result = compiled(m);
      ASSERT_FALSE(result >= -8 && result < 0) << result;
      vlInt array = run(reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result)), receiver, integerObjectOf(1),
                        integerObjectOf(2));
      ASSERT_EQ(3, numSlotsOf(array));
      EXPECT_EQ(integerObjectOf(1), fetchPointerofObject(0, array));
      EXPECT_EQ(integerObjectOf(2), fetchPointerofObject(1, array));
      EXPECT_EQ(integerObjectOf(1), fetchPointerofObject(2, array)) << "the stack top is the last element";
    }
    {
      vlInt m = method("ctx: x ^thisContext", set);
      vlInt result = compiled(m);
      ASSERT_FALSE(result >= -8 && result < 0) << result;
      vlInt context = run(reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result)), receiver, integerObjectOf(5));
      EXPECT_EQ(MethodContextClassIndex, classIndexOf(context));
      EXPECT_EQ(m, fetchPointerofObject(MethodIndex, context));
      EXPECT_EQ(nilObj, fetchPointerofObject(ClosureIndex, context));
      EXPECT_EQ(receiver, fetchPointerofObject(ReceiverIndex, context));
      EXPECT_EQ(integerObjectOf(5), fetchPointerofObject(CtxtTempFrameStart, context));
    }
  }
}

}  // namespace

namespace {

// A one-element temp vector stored into a temporary and given its element at
// once (compiled as one allocation and two stores) holds the element.
TEST_F(CompileDriver, ATempVectorMadeAndFilledAtOnceHoldsItsElement) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytecodes;
  } cases[] = {
      // new Array 1; pop into temp 2; push literal 0 (5); pop into element 0
      // of the vector in temp 2; push temp 2; return it.
      {"the sequence", {138, 0x01, 106, 32, 142, 0, 2, 18, 124}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imgbuild::CompiledCode code;
    code.set = BytecodeSet::Primary;
    code.numTemps = 4;
    code.literals.resize(2);
    code.literals[0].kind = imgbuild::Literal::Kind::Integer;
    code.literals[0].magnitude = {5};
    code.bytecodes = c.bytecodes;
    vlInt m = installedMethod(code, true);
    vlInt result = compiled(m);
    ASSERT_FALSE(result >= -8 && result < 0) << result;
    vlInt vector = run(reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result)), receiverWithSlots(nilObj, nilObj, nilObj));
    EXPECT_EQ(ArrayClassIndex, classIndexOf(vector));
    ASSERT_EQ(1, numSlotsOf(vector));
    EXPECT_EQ(integerObjectOf(5), fetchPointerofObject(0, vector));
  }
}

}  // namespace
