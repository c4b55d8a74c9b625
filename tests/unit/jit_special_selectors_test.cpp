// The special selectors the JIT compiles inline, in methods the image builder
// compiles, run natively on a table of operands: SmallInteger arithmetic and
// bit operations at the range's edges (the answer is 64-bit arithmetic's when
// it fits in 31 bits, else the fallback send with the operands unchanged),
// comparisons fused with their jump (the fallback's answer tested by the
// jump, mustBeBoolean for a non-Boolean), and identity over forwarders. The
// send and mustBeBoolean routines are stand-ins that record what they got.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>

#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/runtime_routines.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "tests/unit/jit_compile_scope.h"
#include "vm/exec/method_header.h"

namespace {

using imgbuild::BytecodeSet;

// What the stand-ins saw, written by their machine code.
struct Seen {
  // The generated routines store into these fields by absolute address, one vlInt word each. run
  // clears them first, so the counts belong to a single run.
  vlInt sends, receiver, argument, selector;
  vlInt mustBeBooleans, valueMinusBoolean;
};
Seen seen;

// These are 1073741823 and -1073741824, kept in 64 bits so that adding or subtracting two of them
// cannot overflow in the test's own arithmetic.
constexpr int64_t MaxSmall = (int64_t{1} << 30) - 1, MinSmall = -(int64_t{1} << 30);

// Runs compiled methods natively. makeRoutines assembles a thunk and two recording routines into
// an executable page, and the routines take the place of three global trampolines; compiled then
// makes a method, and run enters it through the thunk. The trampolines outlive the fixture, so
// SetUp saves their old values and TearDown puts them back.
class JitSpecialSelectors : public CodeZoneTest {
 protected:
  void SetUp() override {
    CodeZoneTest::SetUp();
    // Writable so that place can assemble into it, executable so that the tests can call the
    // result. One page holds all three routines.
    page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, page);
    specialObjectsOop = allocateNewSpaceSlotsformatclassIndex(60, ArrayFormat, ArrayClassIndex);
    selectors = allocateNewSpaceSlotsformatclassIndex(64, ArrayFormat, ArrayClassIndex);
    // This fill has to come before SpecialSelectors is stored below, or it would wipe that entry.
    for (vlInt i = 0; i < 60; i++) storePointerUncheckedofObjectwithValue(i, specialObjectsOop, nilObj);
    // Selector i is the SmallInteger 1000 + i, easy to tell in ClassReg.
    for (vlInt i = 0; i < 32; i++) {
      // The slots go in pairs, the selector in the even one and 1 in the odd one. Special 14 is
      // thus at slot 28 and shows as SmallInteger 1014 in seen.selector.
      storePointerUncheckedofObjectwithValue(2 * i, selectors, integerObjectOf(1000 + i));
      storePointerUncheckedofObjectwithValue(2 * i + 1, selectors, integerObjectOf(1));
    }
    storePointerUncheckedofObjectwithValue(SpecialSelectors, specialObjectsOop, selectors);
    savedSend = ordinarySendTrampolines[1];
    savedMustBeFalse = jeSendMustBeBooleanAddFalseTrampoline;
    savedMustBeTrue = jeSendMustBeBooleanAddTrueTrampoline;
    makeRoutines();
  }
  void TearDown() override {
    // The globals are restored before munmap, since until then they point into the page.
    ordinarySendTrampolines[1] = savedSend;
    jeSendMustBeBooleanAddFalseTrampoline = savedMustBeFalse;
    jeSendMustBeBooleanAddTrueTrampoline = savedMustBeTrue;
    specialObjectsOop = 0;
    munmap(page, 4096);
    CodeZoneTest::TearDown();
  }

  static vlInt addressOf(const void* p) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(p)); }

  uvlIntptr_t place(vlInt offset) {
    vlInt at = addressOf(static_cast<char*>(page) + offset);
    // Works on the list begun last. Sizes must be known before instructions can be given
    // addresses, and addresses before the bytes are written, so these three calls keep this order.
    // The callers' offsets of 0, 512 and 1024 leave the first two routines 512 bytes each.
    computeMaximumSizes();
    generateInstructionsAt(at);
    outputInstructionsAt(at);
    return static_cast<uvlIntptr_t>(at);
  }

  // The thunk: a cdecl (entry, receiver, arg0, arg1) calling entry as a send
  // of up to two arguments does, answering ReceiverResultReg. The send
  // stand-in counts, records its registers and answers sendAnswer; the
  // mustBeBoolean stand-ins count and record TempReg.
  void makeRoutines() {
    // One array serves the three lists in turn, so each list must be placed before the next
    // beginAbstractOpcodes starts it over.
    JitCompileScope compile;
    AbstractInstruction list[64];
    beginAbstractOpcodes(list, 64);
    PushR(EBP);
    MoveRR(ESP, EBP);
    // cdecl obliges the thunk to preserve EBX, ESI and EDI, which the called method may overwrite.
    // They end up at EBP - 4, - 8 and - 12.
    PushR(EBX);
    PushR(ESI);
    PushR(EDI);
    // Above the saved EBP and the return address, the cdecl arguments start at EBP + 8 with the
    // entry; the receiver and the two arguments follow a word apart.
    MoveMwrR(12, EBP, ReceiverResultReg);
    MoveMwrR(16, EBP, Arg0Reg);
    MoveMwrR(20, EBP, Arg1Reg);
    MoveMwrR(8, EBP, EAX);
    CallR(EAX);
    MoveRR(ReceiverResultReg, EAX);
    // The registers are restored through EBP and not by popping, so this works whatever ESP the
    // called code left behind.
    MoveMwrR(-12, EBP, EDI);
    MoveMwrR(-8, EBP, ESI);
    MoveMwrR(-4, EBP, EBX);
    MoveRR(EBP, ESP);
    PopR(EBP);
    RetN(0);
    thunk = place(0);

    beginAbstractOpcodes(list, 64);
    MoveAwR(addressOf(&seen.sends), TempReg);
    AddCqR(1, TempReg);
    MoveRAw(TempReg, addressOf(&seen.sends));
    // ReceiverResultReg must be recorded before sendAnswer is loaded into it below.
    MoveRAw(ReceiverResultReg, addressOf(&seen.receiver));
    MoveRAw(Arg0Reg, addressOf(&seen.argument));
    MoveRAw(ClassReg, addressOf(&seen.selector));
    // Loaded from memory on each call, so a test can change sendAnswer between runs without
    // assembling the routine again.
    MoveAwR(addressOf(&sendAnswer), ReceiverResultReg);
    RetN(0);
    ordinarySendTrampolines[1] = place(512);

    beginAbstractOpcodes(list, 64);
    // TempReg is stored first because the counter is then updated through it.
    MoveRAw(TempReg, addressOf(&seen.valueMinusBoolean));
    MoveAwR(addressOf(&seen.mustBeBooleans), TempReg);
    AddCqR(1, TempReg);
    MoveRAw(TempReg, addressOf(&seen.mustBeBooleans));
    RetN(0);
    // One routine stands in for both trampolines, so seen cannot tell which of them was called.
    jeSendMustBeBooleanAddFalseTrampoline = jeSendMustBeBooleanAddTrueTrampoline = place(1024);
  }

  JexMethod* compiled(const std::string& source, BytecodeSet set) {
    vlInt m = installedMethod(*compiledByBuilder(source, set), true);
    vlInt result = compileJexMethod(m, nilObj);
    // Results from -8 to -1 are error codes. Testing just for a negative result would also reject
    // methods at addresses of 2 GB and up, which are negative as a vlInt.
    if (result >= -8 && result < 0) {
      ADD_FAILURE() << source << " is not compiled: " << result;
      return nullptr;
    }
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
  }

  vlInt run(JexMethod* entry, vlInt receiver, vlInt a0 = 0, vlInt a1 = 0) {
    seen = Seen{};
    using Thunk = vlInt (*)(uvlIntptr_t, vlInt, vlInt, vlInt);
    return reinterpret_cast<Thunk>(thunk)(reinterpret_cast<uvlIntptr_t>(entry) + jmNoCheckEntryOffset, receiver, a0, a1);
  }

  static std::string setName(BytecodeSet set) { return set == BytecodeSet::Primary ? "primary: " : "alternate: "; }

  void* page = nullptr;
  uvlIntptr_t thunk = 0;
  vlInt selectors = 0;
  static vlInt sendAnswer;
  uvlIntptr_t savedSend = 0, savedMustBeFalse = 0, savedMustBeTrue = 0;
};
vlInt JitSpecialSelectors::sendAnswer;

// Operands at and around the edges of the SmallInteger range.
const int64_t edgeValues[] = {0, 1, -1, 2, -2, 255, -256, 1 << 29, -(1 << 29), MaxSmall, MaxSmall - 1, MinSmall,
                              MinSmall + 1};

TEST_F(JitSpecialSelectors, ArithmeticWithAConstantAnswersInlineOrSendsTheUnchangedOperands) {
  struct Form {
    const char* source;  // of x, the first argument
    int64_t constant;
    bool constantIsReceiver;
    int special;  // 0 +, 1 -, 14 bitAnd:, 15 bitOr:
  } forms[] = {
      {"f: x ^x + 1", 1, false, 0},
      {"f: x ^x + -1", -1, false, 0},
      {"f: x ^x + 1073741823", MaxSmall, false, 0},
      {"f: x ^x + -1073741824", MinSmall, false, 0},
      {"f: x ^x - 1", 1, false, 1},
      {"f: x ^x - -1", -1, false, 1},
      {"f: x ^x - 1073741823", MaxSmall, false, 1},
      {"f: x ^x - -1073741824", MinSmall, false, 1},
      {"f: x ^1 + x", 1, true, 0},
      {"f: x ^-1073741824 + x", MinSmall, true, 0},
      {"f: x ^1 - x", 1, true, 1},
      {"f: x ^0 - x", 0, true, 1},
      {"f: x ^-1 - x", -1, true, 1},
      {"f: x ^1073741823 - x", MaxSmall, true, 1},
      {"f: x ^-1073741824 - x", MinSmall, true, 1},
      {"f: x ^x bitAnd: 255", 255, false, 14},
      {"f: x ^x bitAnd: -256", -256, false, 14},
      {"f: x ^-1 bitAnd: x", -1, true, 14},
      {"f: x ^x bitOr: 255", 255, false, 15},
      {"f: x ^-1073741824 bitOr: x", MinSmall, true, 15},
  };
  // No form below computes 4242 from the edge values, so this answer can only have come from the
  // send.
  sendAnswer = integerObjectOf(4242);
  vlInt object = allocateNewSpaceSlotsformatclassIndex(1, NonIndexablePointerFormat, PlainClassIndex);
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Form& f : forms) {
      JexMethod* entry = compiled(f.source, set);
      if (entry == nullptr) continue;
      for (int64_t v : edgeValues) {
        SCOPED_TRACE(setName(set) + f.source + " with x = " + std::to_string(v));
        // For 1 - x, r is 1 and a is x. With x = MinSmall the exact result is 1073741825, above
        // MaxSmall, so a send is expected; with x = MaxSmall it is -1073741822 and is answered
        // inline.
        int64_t r = f.constantIsReceiver ? f.constant : v, a = f.constantIsReceiver ? v : f.constant;
        int64_t exact = f.special == 0 ? r + a : f.special == 1 ? r - a : f.special == 14 ? (r & a) : (r | a);
        vlInt answer = run(entry, nilObj, integerObjectOf(static_cast<vlInt>(v)));
        // The bit operations cannot leave the range, since both operands are sign-extended 31-bit
        // values, so they take this branch for each edge value.
        if (exact >= MinSmall && exact <= MaxSmall) {
          EXPECT_EQ(integerObjectOf(static_cast<vlInt>(exact)), answer);
          EXPECT_EQ(0, seen.sends);
        } else {
          EXPECT_EQ(sendAnswer, answer);
          EXPECT_EQ(1, seen.sends);
          // An inline add or subtract that overflowed has already changed its register, which must
          // be put back before the send: x + 1 at MaxSmall still sends to 1073741823 with argument
          // 1.
          EXPECT_EQ(integerObjectOf(static_cast<vlInt>(r)), seen.receiver) << "the overflow is undone";
          EXPECT_EQ(integerObjectOf(static_cast<vlInt>(a)), seen.argument);
          EXPECT_EQ(integerObjectOf(1000 + f.special), seen.selector);
        }
      }
      // Not a SmallInteger: the send, with the operands as they were.
      for (vlInt other : {nilObj, object, characterObjectOf('a')}) {
        SCOPED_TRACE(setName(set) + f.source + " with a non-SmallInteger");
        EXPECT_EQ(sendAnswer, run(entry, nilObj, other));
        EXPECT_EQ(1, seen.sends);
        EXPECT_EQ(f.constantIsReceiver ? integerObjectOf(static_cast<vlInt>(f.constant)) : other, seen.receiver);
        EXPECT_EQ(f.constantIsReceiver ? other : integerObjectOf(static_cast<vlInt>(f.constant)), seen.argument);
      }
    }
  }
}

TEST_F(JitSpecialSelectors, FoldedConstantsAndTwoVariablesNeverTestTags) {
  sendAnswer = integerObjectOf(4242);
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    SCOPED_TRACE(setName(set));
    // 3 + 4 fits and is folded to 7, while 1073741823 + 1 is one past MaxSmall, so it has to stay
    // a send at run time. Neither method uses x, so nil will do for it.
    JexMethod* folded = compiled("f: x ^3 + 4", set);
    JexMethod* notFolded = compiled("f: x ^1073741823 + 1", set);
    JexMethod* variables = compiled("f: x with: y ^x + y", set);
    if (!folded || !notFolded || !variables) continue;
    EXPECT_EQ(integerObjectOf(7), run(folded, nilObj, nilObj));
    EXPECT_EQ(0, seen.sends);
    EXPECT_EQ(sendAnswer, run(notFolded, nilObj, nilObj));
    EXPECT_EQ(integerObjectOf(static_cast<vlInt>(MaxSmall)), seen.receiver);
    EXPECT_EQ(integerObjectOf(1), seen.argument);
    // 1 + 2 would fit, so the send here comes from the lack of a constant operand and not from an
    // overflow.
    EXPECT_EQ(sendAnswer, run(variables, nilObj, integerObjectOf(1), integerObjectOf(2)));
    EXPECT_EQ(1, seen.sends) << "an addition of two variables is a plain send";
  }
}

TEST_F(JitSpecialSelectors, FusedComparisonsJumpInlineAndTheJumpTestsTheFallbacksAnswer) {
  struct Form {
    const char* source;  // answers 1 when the comparison holds, else 2
    int special;         // 2 <, 3 >, 4 <=, 5 >=, 6 =, 7 ~=
    bool yIsConstant;    // y is the constant 0 (else the second argument)
    bool inlined;        // SmallInteger operands never send
  } forms[] = {
      {"f: x with: y ^(x < y) ifTrue: [1] ifFalse: [2]", 2, false, true},
      {"f: x with: y ^(x > y) ifFalse: [2] ifTrue: [1]", 3, false, true},
      {"f: x with: y ^(x <= y) ifTrue: [1] ifFalse: [2]", 4, false, true},
      {"f: x with: y ^(x >= y) ifTrue: [1] ifFalse: [2]", 5, false, true},
      {"f: x with: y ^(x < 0) ifTrue: [1] ifFalse: [2]", 2, true, true},
      {"f: x with: y ^(x >= 0) ifTrue: [1] ifFalse: [2]", 5, true, true},
      {"f: x with: y ^(x = 0) ifTrue: [1] ifFalse: [2]", 6, true, true},
      {"f: x with: y ^(x ~= 0) ifFalse: [2] ifTrue: [1]", 7, true, true},
      {"f: x with: y ^(x = y) ifTrue: [1] ifFalse: [2]", 6, false, false},
  };
  auto holds = [](int special, int64_t x, int64_t y) {
    switch (special) {
      case 2: return x < y;
      case 3: return x > y;
      case 4: return x <= y;
      case 5: return x >= y;
      case 6: return x == y;
      default: return x != y;
    }
  };
  const int64_t values[] = {0, 1, -1, MaxSmall, MinSmall, MaxSmall - 1, MinSmall + 1};
  vlInt notABoolean = allocateNewSpaceSlotsformatclassIndex(1, NonIndexablePointerFormat, PlainClassIndex);
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Form& f : forms) {
      JexMethod* entry = compiled(f.source, set);
      if (entry == nullptr) continue;
      for (int64_t x : values) {
        for (int64_t y : values) {
          // These sources compare with 0 whatever y is passed, so another y would make holds
          // disagree with the method.
          if (f.yIsConstant && y != 0) continue;
          SCOPED_TRACE(setName(set) + f.source + " x = " + std::to_string(x) + " y = " + std::to_string(y));
          sendAnswer = holds(f.special, x, y) ? trueObj : falseObj;
          vlInt answer = run(entry, nilObj, integerObjectOf(static_cast<vlInt>(x)), integerObjectOf(static_cast<vlInt>(y)));
          EXPECT_EQ(integerObjectOf(holds(f.special, x, y) ? 1 : 2), answer);
          EXPECT_EQ(f.inlined ? 0 : 1, seen.sends);
        }
      }
      // A non-SmallInteger takes the send; the jump tests its answer.
      vlInt y = f.yIsConstant ? integerObjectOf(0) : integerObjectOf(5);
      for (vlInt x : {nilObj, characterObjectOf('a')}) {
        SCOPED_TRACE(setName(set) + f.source + " with a non-SmallInteger");
        sendAnswer = trueObj;
        EXPECT_EQ(integerObjectOf(1), run(entry, nilObj, x, y));
        EXPECT_EQ(1, seen.sends);
        EXPECT_EQ(x, seen.receiver);
        EXPECT_EQ(y, seen.argument);
        EXPECT_EQ(integerObjectOf(1000 + f.special), seen.selector);
        sendAnswer = falseObj;
        EXPECT_EQ(integerObjectOf(2), run(entry, nilObj, x, y));
        EXPECT_EQ(0, seen.mustBeBooleans);
        // Neither true nor false: mustBeBoolean, then on after the jump.
        sendAnswer = notABoolean;
        vlInt answer = run(entry, nilObj, x, y);
        EXPECT_EQ(1, seen.mustBeBooleans);
        EXPECT_TRUE(seen.valueMinusBoolean == notABoolean - falseObj || seen.valueMinusBoolean == notABoolean - trueObj);
        EXPECT_TRUE(answer == integerObjectOf(1) || answer == integerObjectOf(2));
      }
      if (!f.yIsConstant) {
        SCOPED_TRACE(setName(set) + f.source + " with a non-SmallInteger argument");
        sendAnswer = falseObj;
        // The receiver is a SmallInteger and the argument is not, so testing the receiver's tag
        // alone would wrongly compare this pair inline.
        EXPECT_EQ(integerObjectOf(2), run(entry, nilObj, integerObjectOf(3), nilObj));
        EXPECT_EQ(1, seen.sends);
        EXPECT_EQ(integerObjectOf(3), seen.receiver);
        EXPECT_EQ(nilObj, seen.argument);
      }
    }
  }
}

TEST_F(JitSpecialSelectors, AComparisonWithoutAJumpIsAPlainSend) {
  sendAnswer = trueObj;
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    SCOPED_TRACE(setName(set));
    // The result is stored in t, so there is no jump right after it to fuse with, and even 1 < 3
    // is sent.
    JexMethod* stored = compiled("f: x | t | t := x < 3. ^t", set);
    JexMethod* folded = compiled("f: x ^3 < 4", set);
    if (!stored || !folded) continue;
    EXPECT_EQ(trueObj, run(stored, nilObj, integerObjectOf(1)));
    EXPECT_EQ(1, seen.sends);
    EXPECT_EQ(trueObj, run(folded, nilObj, nilObj));
    // sendAnswer is trueObj too, so the value alone proves nothing; it is the absence of a send
    // that shows 3 < 4 was folded.
    EXPECT_EQ(0, seen.sends);
  }
}

// A forwarder to target: its class index says so and its first slot points on.
vlInt forwarderTo(vlInt target) {
  vlInt f = allocateNewSpaceSlotsformatclassIndex(1, NonIndexablePointerFormat, 41);
  // Only the class index bits of the header word are replaced, so whatever else the allocator
  // wrote there stays. The single slot allocated above is what holds target.
  longAtput(f, static_cast<vlInt>((static_cast<uvlInt>(longAt(f)) & ~ClassIndexMask) | ForwarderClassIndex));
  storePointerUncheckedofObjectwithValue(0, f, target);
  return f;
}

TEST_F(JitSpecialSelectors, IdentityComparesWordsAndFollowsForwardersWhenTheyDiffer) {
  vlInt a = allocateNewSpaceSlotsformatclassIndex(1, NonIndexablePointerFormat, PlainClassIndex);
  vlInt b = allocateNewSpaceSlotsformatclassIndex(1, NonIndexablePointerFormat, PlainClassIndex);
  // toToA leads to toA and that leads to a, so following a single forwarder is not enough to reach
  // a.
  vlInt toA = forwarderTo(a), toToA = forwarderTo(toA);
  struct Form {
    const char* source;
    bool negated, jumps;
  } forms[] = {
      {"f: x with: y ^x == y", false, false},
      {"f: x with: y ^x ~~ y", true, false},
      {"f: x with: y ^(x == y) ifTrue: [1] ifFalse: [2]", false, true},
      {"f: x with: y ^(x ~~ y) ifTrue: [1] ifFalse: [2]", true, true},
      {"f: x with: y ^(x == y) ifFalse: [2] ifTrue: [1]", false, true},
      {"f: x with: y | t | t := x. ^(t == y) ifTrue: [1] ifFalse: [2]", false, true},
  };
  // Equal words are identical at once. When the words differ, a forwarder counts as its final
  // target, so toA and a are identical; 3 and 4 are immediates, with no object behind them to
  // follow.
  struct Pair {
    vlInt x, y;
    bool identical;
  } pairs[] = {
      {a, a, true}, {a, b, false}, {toA, a, true}, {a, toA, true}, {toToA, a, true}, {toA, b, false},
      {integerObjectOf(3), integerObjectOf(3), true}, {integerObjectOf(3), integerObjectOf(4), false},
      {nilObj, a, false}, {characterObjectOf('a'), characterObjectOf('a'), true},
  };
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Form& f : forms) {
      JexMethod* entry = compiled(f.source, set);
      if (entry == nullptr) continue;
      for (const Pair& p : pairs) {
        SCOPED_TRACE(setName(set) + f.source + " pair " + std::to_string(&p - pairs));
        // For ~~ the result flips: a ~~ toA does not hold, so the expected answer is falseObj, or
        // 2 in the form with a jump.
        bool answer = p.identical != f.negated;
        vlInt expected = f.jumps ? integerObjectOf(answer ? 1 : 2) : answer ? trueObj : falseObj;
        EXPECT_EQ(expected, run(entry, nilObj, p.x, p.y));
      }
    }
  }
  // Against a constant, in frameless code keeping its receiver.
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    SCOPED_TRACE(setName(set));
    JexMethod* isNil = compiled("f: x ^(x == nil) ifTrue: [1] ifFalse: [2]", set);
    JexMethod* selfIsNil = compiled("f: x x == nil. ^self", set);
    JexMethod* folded = compiled("f: x ^3 == 3", set);
    if (!isNil || !selfIsNil || !folded) continue;
    EXPECT_EQ(integerObjectOf(1), run(isNil, a, nilObj));
    EXPECT_EQ(integerObjectOf(2), run(isNil, a, b));
    // The comparison's result is dropped and self is answered, so the receiver must survive the
    // test; code that used its register as scratch without reloading it would answer something
    // other than a.
    EXPECT_EQ(a, run(selfIsNil, a, nilObj));
    EXPECT_EQ(trueObj, run(folded, a, nilObj));
  }
}

}  // namespace
