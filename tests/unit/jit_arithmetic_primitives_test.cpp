// The arithmetic and comparison primitive generators run natively on a table
// of operands (SmallIntegers at the range's edges, Floats with zeros,
// infinities and NaN, a Character, nil, a 32-bit large integer, an Array),
// each answer compared with the engine's primitive function on the same
// operands: the machine code answers only where the function does, with the
// same object (the same double for a Float), and a generator that leaves its
// failures to the method body fails exactly where the function fails.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jit/jexit.h"
#include "jit/primitive_generators.h"
#include "tests/unit/gc_test_heap.h"
#include "tests/unit/jit_primitive_fixture.h"
#include "tests/unit/jit_test_fixture.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"

namespace {

// Supplies the operand table for the sweep over operand pairs; compiling, running and comparing
// come from the base fixture.
class ArithmeticPrimitivesTest : public PrimitiveGeneratorTest {
 protected:
  // Returns object words, not C numbers: the Floats, large integers and Array are heap objects, so
  // the caller must build the table before it marks the heap for resetting. Integer 0 has to stay
  // first, because the sweep uses the first value as the dummy argument of primitives that take
  // none.
  std::vector<vlInt> operands() {
    std::vector<vlInt> result;
    // The last four are the two largest SmallIntegers, the negated maximum and the minimum,
    // -1073741824, whose negation has no SmallInteger form. The counts from 29 to 32 and from -31
    // to -40 serve bitShift: an x86 32-bit shift uses only the low five bits of its count, so an
    // unguarded shift by 32 would act as a shift by 0 and one by 40 as a shift by 8.
    for (vlInt v : {0, 1, -1, 2, -2, 3, -3, 4, 6, 7, -7, 29, 30, 31, 32, -31, -32, -40, 255, 65535, 536870912,
                    1073741822, 1073741823, -1073741823, -1073741824})
      result.push_back(integerObjectOf(v));
    const double inf = std::numeric_limits<double>::infinity();
    // 1e308 plus itself or times 2.0 overflows to infinity. NaN is unequal even to itself, so an
    // ordered comparison and its negated opposite disagree on it. 1073741824.0 is one above the
    // largest SmallInteger.
    for (double d : {0.0, -0.0, 2.0, -2.5, 4.5, 1e308, inf, -inf, std::nan(""), 1073741824.0})
      result.push_back(floatObjectOf(d));
    result.push_back(characterObjectOf(97));
    result.push_back(nilObj);
    // 2147483648 has the top bit of a 32-bit word set, so it would turn negative if read as
    // signed.
    result.push_back(positive32BitIntegerFor(0x80000000u));
    // 1073741824 is the smallest positive integer that no longer fits a SmallInteger.
    result.push_back(positive32BitIntegerFor(0x40000000u));
    result.push_back(newArrayOf(2, false));
    return result;
  }

};

TEST_F(ArithmeticPrimitivesTest, MachineCodeAnswersAsTheEnginesPrimitives) {
  // Each row pairs a generator with the engine function that serves as its reference; a mismatched
  // pair would compare two different operations.
  const struct {
    const char* name;
    vlInt (*generator)(void);
    void (*function)(void);
    vlInt numArgs;
  } primitives[] = {
      {"+", genPrimitiveAdd, primitiveAdd, 1},
      {"-", genPrimitiveSubtract, primitiveSubtract, 1},
      {"<", genPrimitiveLessThan, primitiveLessThan, 1},
      {">", genPrimitiveGreaterThan, primitiveGreaterThan, 1},
      {"<=", genPrimitiveLessOrEqual, primitiveLessOrEqual, 1},
      {">=", genPrimitiveGreaterOrEqual, primitiveGreaterOrEqual, 1},
      {"=", genPrimitiveEqual, primitiveEqual, 1},
      {"~=", genPrimitiveNotEqual, primitiveNotEqual, 1},
      {"*", genPrimitiveMultiply, primitiveMultiply, 1},
      {"/", genPrimitiveDivide, primitiveDivide, 1},
      {"\\\\", genPrimitiveMod, primitiveMod, 1},
      {"//", genPrimitiveDiv, primitiveDiv, 1},
      {"quo:", genPrimitiveQuo, primitiveQuo, 1},
      {"bitAnd:", genPrimitiveBitAnd, primitiveBitAnd, 1},
      {"bitOr:", genPrimitiveBitOr, primitiveBitOr, 1},
      {"bitXor:", genPrimitiveBitXor, primitiveBitXor, 1},
      {"bitShift:", genPrimitiveBitShift, primitiveBitShift, 1},
      {"asFloat", genPrimitiveAsFloat, primitiveAsFloat, 0},
      {"Float +", genPrimitiveFloatAdd, primitiveFloatAdd, 1},
      {"Float -", genPrimitiveFloatSubtract, primitiveFloatSubtract, 1},
      {"Float <", genPrimitiveFloatLessThan, primitiveFloatLessThan, 1},
      {"Float >", genPrimitiveFloatGreaterThan, primitiveFloatGreaterThan, 1},
      {"Float <=", genPrimitiveFloatLessOrEqual, primitiveFloatLessOrEqual, 1},
      {"Float >=", genPrimitiveFloatGreaterOrEqual, primitiveFloatGreaterOrEqual, 1},
      {"Float =", genPrimitiveFloatEqual, primitiveFloatEqual, 1},
      {"Float ~=", genPrimitiveFloatNotEqual, primitiveFloatNotEqual, 1},
      {"Float *", genPrimitiveFloatMultiply, primitiveFloatMultiply, 1},
      {"Float /", genPrimitiveFloatDivide, primitiveFloatDivide, 1},
      {"sqrt", genPrimitiveFloatSquareRoot, primitiveSquareRoot, 0},
  };
  // Built before the mark below is taken, so that resetting the heap to it leaves these objects in
  // place for every later pair.
  std::vector<vlInt> values = operands();
  // Answers made for one pair are dropped before the next.
  const auto edenMark = freeStart;
  for (const auto& p : primitives) {
    // Receives the generator's own result from compile, which later decides whether falling
    // through is held against the machine code.
    vlInt answer = 0;
    Runner run = compile(p.generator, &answer);
    int inline_answers = 0;
    for (vlInt receiver : values) {
      for (vlInt argument : values) {
        // A primitive without arguments runs once per receiver, with the first table value as
        // filler.
        if (p.numArgs == 0 && argument != values[0]) continue;
        vlInt code = 0;
        // The engine's answer may be a new object, as may the machine code's, so both must stay in
        // the heap until they have been compared.
        vlInt expected = engine(p.function, p.numArgs, receiver, argument, &code);
        vlInt got = run(receiver, argument, 0);
        std::string where = std::string(p.name) + " receiver " + describe(receiver) + " argument " + describe(argument);
        ASSERT_NE(ClobberedRegisters, got) << where << ": a failure changed the operand registers";
        if (got != FellThrough) {
          inline_answers++;
          EXPECT_EQ(0, code) << where << ": machine code answered " << describe(got) << ", the engine fails";
          EXPECT_TRUE(sameAnswer(expected, got)) << where << ": " << describe(got) << " for " << describe(expected);
        } else if (answer == PrimCompleteFallsToBody) {
          // Only a generator that returned PrimCompleteFallsToBody is held to this. With another
          // result, falling through on operands the engine can answer is accepted.
          EXPECT_NE(0, code) << where << ": the machine code fails into the body, the engine answers "
                             << describe(expected);
        }
        // Comes last in the pass because the comparison and the messages above still read the
        // answers.
        freeStart = edenMark;
      }
    }
    // Keeps the sweep from passing emptily: a generator that fell through on every pair could
    // otherwise meet the checks above.
    EXPECT_GT(inline_answers, 0) << p.name << " never answers in machine code";
  }
}

// Pins exact results where the sweep would accept a fall-through. Division shows the rounding: 7
// by -2 is -3.5, which genPrimitiveDiv floors to -4 and genPrimitiveQuo truncates to -3; the
// remainder follows the floor, 7 - (-4 * -2) = -1. An inexact 7 / 2, a zero divisor and results
// past 1073741823, such as 1 shifted left by 30, are left to the fall-through.
TEST_F(ArithmeticPrimitivesTest, SmallIntegerEdgesAnswerInline) {
  const struct {
    vlInt (*generator)(void);
    vlInt receiver, argument;
    vlInt expected;  // FellThrough when the machine code leaves it
  } cases[] = {
      {genPrimitiveAdd, 1073741822, 1, 1073741823},
      {genPrimitiveAdd, 1073741823, 1, FellThrough},
      {genPrimitiveDivide, -1073741824, -1, FellThrough},
      {genPrimitiveDiv, -1073741824, -1, FellThrough},
      {genPrimitiveQuo, -1073741824, -1, FellThrough},
      {genPrimitiveMod, 7, -2, -1},
      {genPrimitiveMod, -7, 2, 1},
      {genPrimitiveDiv, 7, -2, -4},
      {genPrimitiveQuo, 7, -2, -3},
      {genPrimitiveDivide, 7, 2, FellThrough},
      {genPrimitiveDivide, 6, 3, 2},
      {genPrimitiveMod, 5, 0, FellThrough},
      {genPrimitiveBitShift, 1, 30, FellThrough},
      {genPrimitiveBitShift, 1, 29, 536870912},
      {genPrimitiveBitShift, 5, -1, 2},
      {genPrimitiveBitShift, 1, 31, FellThrough},
  };
  for (const auto& c : cases) {
    vlInt answer;
    Runner run = compile(c.generator, &answer);
    vlInt got = run(integerObjectOf(c.receiver), integerObjectOf(c.argument), 0);
    // FellThrough is a marker rather than a number, so it is compared as it stands while the other
    // expectations are turned into SmallInteger objects.
    vlInt expected = c.expected == FellThrough ? FellThrough : integerObjectOf(c.expected);
    EXPECT_EQ(expected, got) << c.receiver << " and " << c.argument;
  }
}

TEST_F(ArithmeticPrimitivesTest, FloatGeneratorsNeedSSE2) {
  // A feature word of 0 reports no processor features, so the generators see a machine without
  // SSE2.
  jeCheckFeaturesFunction = []() -> vlInt { return 0; };
  for (auto generator : {genPrimitiveFloatAdd, genPrimitiveFloatLessThan, genPrimitiveFloatSquareRoot, genPrimitiveAsFloat}) {
    // Each generator starts on a fresh opcode buffer. It is called directly rather than through
    // compile, since a refusal leaves no code to run and only the returned value matters.
    beginAbstractOpcodes(buffer, kCapacity);
    EXPECT_EQ(PrimNotGenerated, generator());
  }
}

}  // namespace
