// The Float primitives (40-59) against Python's floats: every pair of special
// values (zeros, subnormals, the truncation bounds, infinities, NaN) and
// SmallIntegers, random doubles, and sums and products that a double-rounding
// (x87 extended) evaluation gets wrong. Results must match bit for bit, except
// the elementary functions of the host library, which may differ in the last
// bit and need only agree to one unit in the last place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/unit/primitive_test_heap.h"
#include "vm/memory/heap_layout.h"
#include "vm/prims/primitive_table.h"

namespace {

// Within one unit in the last place, or both NaN.
bool closeEnough(double expected, double got) {
  if (std::isnan(expected) || std::isnan(got)) return std::isnan(expected) && std::isnan(got);
  if (expected == got) return true;
  return std::nextafter(expected, got) == got;
}

}  // namespace

TEST(FloatPrimitives, AgreeWithPythonFloats) {
  PrimitiveHeap heap;
  int count = 0, mismatches = 0;
  for (const PrimitiveCase& c : primitiveCasesFrom("float_primitive_cases.py")) {
    ++count;
    vlInt savedFreeStart = freeStart;
    std::vector<vlInt> operands{operandFromToken(heap, c.receiver)};
    if (c.argument != "-") operands.push_back(operandFromToken(heap, c.argument));
    std::string got = outcomeOf(callPrimitive(c.prim, operands));
    freeStart = savedFreeStart;
    bool agrees = got == c.expected;
    if (c.expected[0] == '~')
      agrees = got.rfind("f:", 0) == 0 && closeEnough(doubleFromToken(c.expected), doubleFromToken(got));
    if (!agrees && ++mismatches <= 20)
      ADD_FAILURE() << "primitive " << c.prim << " " << c.receiver << " " << c.argument << ": expected " << c.expected
                    << ", got " << got;
  }
  EXPECT_EQ(0, mismatches);
  EXPECT_GT(count, 15000) << "the case generator stopped early";
}

TEST(FloatPrimitives, EdgeCasesOfTheDesign) {
  PrimitiveHeap heap;
  const double nan = std::nan("");
  auto call = [&](int prim, std::vector<vlInt> operands) { return outcomeOf(callPrimitive(prim, operands)); };
  auto f = [&](double x) { return heap.newFloat(x); };
  auto tok = [&](double x) { return describeOop(f(x)); };
  vlInt one = integerObjectOf(1);
  EXPECT_EQ(tok(3.5), call(41, {one, f(2.5)}));
  EXPECT_EQ(tok(3.5), call(41, {f(2.5), one}));
  EXPECT_EQ("false", call(47, {f(nan), f(nan)}));
  EXPECT_EQ("true", call(48, {f(nan), f(nan)}));
  EXPECT_EQ("false", call(43, {f(nan), f(1.0)}));
  EXPECT_EQ("false", call(46, {f(nan), f(1.0)}));
  EXPECT_EQ("fail", call(50, {f(1.0), f(0.0)}));
  EXPECT_EQ("fail", call(50, {f(1.0), f(-0.0)}));
  EXPECT_EQ("fail", call(50, {f(1.0), integerObjectOf(0)}));
  EXPECT_TRUE(std::isnan(doubleFromToken(call(50, {f(1.0), f(nan)}))));
  EXPECT_EQ(tok(INFINITY), call(49, {f(1e300), f(1e300)}));
  EXPECT_EQ("i:1073741823", call(51, {f(1073741823.9)}));
  EXPECT_EQ("i:-1073741824", call(51, {f(-1073741824.5)}));
  EXPECT_EQ("fail", call(51, {f(1073741824.0)}));
  EXPECT_EQ("fail", call(51, {f(nan)}));
  EXPECT_EQ(tok(-0.5), call(52, {f(-2.5)}));
  EXPECT_EQ("i:0", call(53, {f(1.0)}));
  EXPECT_EQ("i:-1", call(53, {f(0.5)}));
  EXPECT_EQ("i:-1", call(53, {f(0.0)}));
  EXPECT_EQ("i:10", call(53, {f(1024.0)}));
  EXPECT_EQ("fail3", call(54, {f(1.0), f(1.5)}));
  EXPECT_EQ("fail", call(54, {integerObjectOf(3), integerObjectOf(2)}));
  EXPECT_EQ(tok(0.0), call(54, {f(1.0), integerObjectOf(-1075)}));
  EXPECT_EQ("fail", call(55, {f(-1.0)}));
  EXPECT_EQ(tok(-0.0), call(55, {f(-0.0)}));
  EXPECT_EQ(tok(2.0), call(55, {f(4.0)}));
  EXPECT_EQ(tok(-INFINITY), call(58, {f(0.0)}));
  EXPECT_TRUE(std::isnan(doubleFromToken(call(58, {f(-1.0)}))));
  EXPECT_EQ("fail", call(55, {integerObjectOf(2)}));
  // The mended receiver check of primitive 40: an object is not a SmallInteger.
  EXPECT_EQ("fail2", call(40, {f(2.0)}));
  EXPECT_EQ(tok(-7.0), call(40, {integerObjectOf(-7)}));
}
