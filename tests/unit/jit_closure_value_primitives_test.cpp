// The closure-value primitives compiled by the driver, in both sets, and
// called natively the way a send enters them, on closures that machine code
// made: a closure whose block has machine code runs it and answers what the
// block answers (its arguments, its copied values, its home's receiver);
// every other receiver runs the method body, after the engine's function
// failed on it or, for a closure of another argument count, at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jit/block_compilation.h"
#include "jit/compiler_internal.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/method_header.h"

namespace {

using imgbuild::BytecodeSet;

constexpr vlInt BodyAnswer = 99;

class ClosureValuePrimitives : public NativeSendTest {
 protected:
  void SetUp() override {
    NativeSendTest::SetUp();
    receiver = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
    for (vlInt i = 0; i < 3; i++) storePointerUncheckedofObjectwithValue(i, receiver, integerObjectOf(11 * (i + 1)));
  }

  // The method's compile result: its JexMethod's address or a negative code.
  vlInt compileResult(vlInt m) {
    return compileJexMethod(m, nilObj);
  }

  JexMethod* compiled(vlInt m) {
    vlInt result = compileResult(m);
    EXPECT_FALSE(result >= -8 && result < 0) << result;
    if (result >= -8 && result < 0) return nullptr;
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
  }

  // The closures that the home method's machine code answers (the method
  // answers a closure or an Array of them) when run with the arguments. In
  // the alternate set the compiled blocks are the method's literals, with
  // machine code when compileBlocks is set.
  std::vector<vlInt> closuresOf(const std::string& home, BytecodeSet set, const std::vector<vlInt>& args,
                                bool compileBlocks = true) {
    auto code = compiledByBuilder(home, set);
    vlInt m = installedMethod(*code, true);
    std::vector<vlInt> blocks;
    for (size_t i = 0; i < code->literals.size(); i++) {
      if (code->literals[i].kind != imgbuild::Literal::Kind::Block) continue;
      blocks.push_back(installedMethod(*code->literals[i].block, true));
      storePointerUncheckedofObjectwithValue(static_cast<vlInt>(i) + 1, m, blocks.back());
      // Its outer code, whose full-closure bytecode gives it its copied values.
      storePointerUncheckedofObjectwithValue(literalCountOf(blocks.back()), blocks.back(), m);
    }
    JexMethod* entry = compiled(m);
    if (entry == nullptr) return {};
    vlInt answer = run(entry, receiver, args);
    std::vector<vlInt> closures;
    if (classIndexOf(answer) == ArrayClassIndex) {
      for (vlInt i = 0; i < numSlotsOf(answer); i++) closures.push_back(fetchPointerofObject(i, answer));
    } else {
      closures.push_back(answer);
    }
    for (vlInt closure : closures) {
      if (classIndexOf(closure) != FullBlockClosureClassIndex || !compileBlocks) continue;
      vlInt block = fetchPointerofObject(ClosureCompiledBlockIndex, closure);
      EXPECT_NE(nullptr, jexFullBlockMethodnumCopied(block, numSlotsOf(closure) - FullClosureFirstCopiedValueIndex));
    }
    return closures;
  }

  static vlInt valuePrimitive(BytecodeSet set, vlInt numArgs, bool noSwitch) {
    if (set == BytecodeSet::Alternate) return noSwitch ? 209 : 207;
    return noSwitch ? 221 + numArgs : 201 + numArgs;
  }

  // A value method of numArgs arguments whose body answers BodyAnswer.
  JexMethod* valueMethod(BytecodeSet set, vlInt numArgs, bool noSwitch = false) {
    static const char* const patterns[] = {"v", "v: p", "v: p w: q", "v: p w: q w: r", "v: p w: q w: r w: s"};
    std::string source = std::string(patterns[numArgs]) + " <primitive: " +
                         std::to_string(valuePrimitive(set, numArgs, noSwitch)) + "> ^" + std::to_string(BodyAnswer);
    return compiled(installedMethod(*compiledByBuilder(source, set), true));
  }

  vlInt receiver = 0;
};

TEST_F(ClosureValuePrimitives, AClosureWithMachineCodeRunsItsBlock) {
  const vlInt one = integerObjectOf(1), two = integerObjectOf(2), three = integerObjectOf(3), four = integerObjectOf(4);
  struct Case {
    const char* home;
    vlInt homeArg;  // the home method's argument, when it has one
    std::vector<vlInt> args;
    bool noSwitch;
    vlInt expected;  // 0: the home method's argument
  } cases[] = {
      {"h ^[a]", 0, {}, false, integerObjectOf(11)},
      {"h ^[:x | x]", 0, {one}, false, one},
      {"h ^[:x :y | y]", 0, {one, two}, false, two},
      {"h ^[:x :y :z | x]", 0, {one, two, three}, false, one},
      {"h ^[:x :y :z :u | u]", 0, {one, two, three, four}, false, four},
      // Framed blocks: a copied value and a temporary.
      {"h: n ^[:x :y | n]", integerObjectOf(77), {one, two}, false, 0},
      {"h: n ^[n]", integerObjectOf(78), {}, true, 0},
      {"h ^[:x | | t | t := x. t]", 0, {three}, true, three},
  };
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(set == BytecodeSet::Primary ? "primary: " : "alternate: ") + c.home);
      std::vector<vlInt> closures = closuresOf(c.home, set, {c.homeArg});
      ASSERT_EQ(1u, closures.size());
      JexMethod* value = valueMethod(set, static_cast<vlInt>(c.args.size()), c.noSwitch);
      ASSERT_NE(nullptr, value);
      EXPECT_EQ(c.expected == 0 ? c.homeArg : c.expected, run(value, closures[0], c.args));
    }
    // Two blocks of one method: each closure leads to its own.
    SCOPED_TRACE("two blocks");
    std::vector<vlInt> closures = closuresOf("h ^{[:x | x]. [:x | 5]}", set, {});
    ASSERT_EQ(2u, closures.size());
    JexMethod* value = valueMethod(set, 1);
    EXPECT_EQ(integerObjectOf(6), run(value, closures[0], {integerObjectOf(6)}));
    EXPECT_EQ(integerObjectOf(5), run(value, closures[1], {integerObjectOf(6)}));
  }
}

// Each receiver here would make the engine's function fail, or is a closure
// of another argument count: the body answers.
TEST_F(ClosureValuePrimitives, AnythingElseRunsTheMethodBody) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    SCOPED_TRACE(set == BytecodeSet::Primary ? "primary" : "alternate");
    const BytecodeSet other = set == BytecodeSet::Primary ? BytecodeSet::Alternate : BytecodeSet::Primary;
    vlInt ofOtherKind = closuresOf("h ^[:x | x]", other, {})[0];
    vlInt zeroArgs = closuresOf("h ^[7]", set, {})[0];
    // A closure whose outer context (or compiled block) is not one, and an
    // old-style closure without a start pc.
    vlInt broken = closuresOf("h ^[:x | x]", set, {})[0];
    storePointerUncheckedofObjectwithValue(set == BytecodeSet::Primary ? ClosureOuterContextIndex
                                                                       : ClosureCompiledBlockIndex,
                                           broken, receiver);
    struct Receiver {
      const char* what;
      vlInt closure;
    };
    std::vector<Receiver> receivers = {
        {"a SmallInteger", integerObjectOf(3)}, {"nil", nilObj},           {"an object", receiver},
        {"the other closure class", ofOtherKind}, {"zero arguments", zeroArgs}, {"a broken closure", broken},
    };
    if (set == BytecodeSet::Primary) {
      vlInt noStartPC = closuresOf("h ^[:x | x]", set, {})[0];
      storePointerUncheckedofObjectwithValue(ClosureStartPCIndex, noStartPC, nilObj);
      receivers.push_back({"no start pc", noStartPC});
    }
    JexMethod* value = valueMethod(set, 1);
    ASSERT_NE(nullptr, value);
    for (const auto& r : receivers) EXPECT_EQ(integerObjectOf(BodyAnswer), run(value, r.closure, {integerObjectOf(1)})) << r.what;
  }
}

TEST_F(ClosureValuePrimitives, TheNoSwitchFormIsNotCompiledWhileItsEntryIsUnknown) {
  blockNoContextSwitchOffset = 0;
  EXPECT_EQ(-1, compileResult(installedMethod(*compiledByBuilder("v <primitive: 221> ^nil", BytecodeSet::Primary), true)));
  EXPECT_EQ(-1, compileResult(installedMethod(*compiledByBuilder("v: x <primitive: 222> ^nil", BytecodeSet::Primary), true)));
}

}  // namespace
