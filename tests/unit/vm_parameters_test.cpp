// The VM-parameter primitive (254) called as the engine calls it: which rows
// take a value, on what condition, what a setting answers and reads back,
// and the failure codes of the refusals, each of which changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/primitive_test_heap.h"
#include "vm/exec/lookup.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/process/scheduler.h"

namespace {

constexpr vlInt VMParameterPrimitive = 254;

std::string read(vlInt index) {
  PrimitiveCall call = callPrimitive(VMParameterPrimitive, {nilObj, integerObjectOf(index)});
  if (call.code != 0) return "code " + std::to_string(call.code);
  return describeOop(call.result);
}

// Sets the row and answers what the primitive left: the previous value, or
// the failure code (with "stack changed" when a failure moved the stack).
std::string write(vlInt index, vlInt value) {
  PrimitiveCall call = callPrimitive(VMParameterPrimitive, {nilObj, integerObjectOf(index), value});
  if (call.code != 0) return call.stackIntact ? "code " + std::to_string(call.code) : "stack changed";
  return call.balanced ? describeOop(call.result) : "unbalanced stack";
}

std::string i(vlInt v) { return "i:" + std::to_string(v); }

}  // namespace

TEST(VMParameters, SettableRowsAnswerThePreviousValueAndReadBack) {
  PrimitiveHeap heap;
  struct Row {
    vlInt index, value;
  } rows[] = {
      {23, -5}, {23, 0}, {24, 1}, {25, 123456}, {43, 0}, {43, 65535},
      {45, 0},  {45, 1 << 20}, {47, 0}, {47, 2097152}, {67, 0}, {67, 1 << 28},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("parameter " + std::to_string(r.index) + " := " + std::to_string(r.value));
    std::string previous = read(r.index);
    ASSERT_EQ(0u, previous.rfind("i:", 0));
    EXPECT_EQ(previous, write(r.index, integerObjectOf(r.value)));
    EXPECT_EQ(i(r.value), read(r.index));
    vlInt restore = std::stoi(previous.substr(2));
    EXPECT_EQ(i(r.value), write(r.index, integerObjectOf(restore)));
    EXPECT_EQ(previous, read(r.index));
  }
}

TEST(VMParameters, SettableRowsWithTheirOwnEffects) {
  PrimitiveHeap heap;
  // 5 takes any SmallInteger and changes nothing.
  EXPECT_EQ("nil", write(5, integerObjectOf(99)));
  EXPECT_EQ("nil", read(5));

  // 6 at 0 clears the tenuring threshold.
  vlInt threshold = tenureThreshold;
  double proportion = tenuringProportion;
  EXPECT_EQ(read(6), write(6, integerObjectOf(0)));
  EXPECT_EQ(0, tenureThreshold);
  EXPECT_EQ(0.0, tenuringProportion);
  tenureThreshold = threshold;
  tenuringProportion = proportion;

  // 48: bit 1 flags interpreted methods, bit 2 stops preemption yielding,
  // bit 4 is the finalisation scheme; bits 0 and 3 are not kept.
  vlInt flagged = flagInterpretedMethods, yields = preemptionYields;
  std::string flags = read(48);
  EXPECT_EQ(flags, write(48, integerObjectOf(2 | 4 | 1 | 8)));
  EXPECT_NE(0, flagInterpretedMethods);
  EXPECT_EQ(0, preemptionYields);
  vlInt now = integerValueOf(callPrimitive(VMParameterPrimitive, {nilObj, integerObjectOf(48)}).result);
  EXPECT_EQ(2 | 4, now & (2 | 4));
  EXPECT_EQ(0, now & 16);
  write(48, integerObjectOf(std::stoi(flags.substr(2))));
  EXPECT_EQ(flagged, flagInterpretedMethods);
  EXPECT_EQ(yields, preemptionYields);

  // 49 grows the external semaphore table and never shrinks it.
  auto tableSize = [] {
    return integerValueOf(callPrimitive(VMParameterPrimitive, {nilObj, integerObjectOf(49)}).result);
  };
  vlInt size = tableSize();
  EXPECT_EQ(i(size), write(49, integerObjectOf(size + 100)));
  vlInt grown = tableSize();
  EXPECT_GE(grown, size + 100);
  EXPECT_EQ(i(grown), write(49, integerObjectOf(1)));
  EXPECT_EQ(grown, tableSize());

  // 55 takes a Float, narrowed to 32 bits, and answers the previous ratio as one.
  std::string ratio = read(55);
  ASSERT_EQ(0u, ratio.rfind("f:", 0));
  EXPECT_EQ(ratio, write(55, heap.newFloat(0.5)));
  EXPECT_EQ(read(55), "f:3fe0000000000000");
  write(55, heap.newFloat(0.1));
  EXPECT_EQ(static_cast<double>(0.1f), heapGrowthToSizeGCRatio);
}

TEST(VMParameters, RefusalsFailWithTheirCodesAndChangeNothing) {
  PrimitiveHeap heap;
  vlInt aString = heap.newBytes(ByteStringClassIndex, {'b', 'i', 'g'});
  struct Row {
    const char* expected;
    vlInt index;  // a SmallInteger index, or 0 for the index given as an object below
    vlInt value;
  } rows[] = {
      // Read-only rows and values outside a row's condition: 6.
      {"code 6", 1, integerObjectOf(0)},     {"code 6", 4, integerObjectOf(0)},
      {"code 6", 7, integerObjectOf(1)},     {"code 6", 40, integerObjectOf(8)},
      {"code 6", 41, integerObjectOf(0)},    {"code 6", 71, integerObjectOf(0)},
      {"code 6", 24, integerObjectOf(0)},    {"code 6", 24, integerObjectOf(-1)},
      {"code 6", 25, integerObjectOf(0)},    {"code 6", 26, integerObjectOf(-1)},
      {"code 6", 43, integerObjectOf(-1)},   {"code 6", 43, integerObjectOf(65536)},
      {"code 6", 45, integerObjectOf(-1)},   {"code 6", 47, integerObjectOf(-1)},
      {"code 6", 48, integerObjectOf(-1)},   {"code 6", 48, integerObjectOf(32)},
      {"code 6", 49, integerObjectOf(-1)},   {"code 6", 49, integerObjectOf(65536)},
      {"code 6", 67, integerObjectOf(-1)},
      // A value of the wrong kind: 3, a Float only for 55.
      {"code 3", 24, aString},               {"code 3", 24, nilObj},
      {"code 3", 55, aString},               {"code 3", 25, heap.newFloat(2.0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("parameter " + std::to_string(r.index));
    std::string before = read(r.index);
    EXPECT_EQ(r.expected, write(r.index, r.value));
    EXPECT_EQ(before, read(r.index));
  }

  // The index: not a SmallInteger 3, outside 1 to 71 4, in both forms.
  struct IndexRow {
    const char* expected;
    vlInt index;
  } indexes[] = {
      {"code 4", integerObjectOf(0)}, {"code 4", integerObjectOf(72)}, {"code 4", integerObjectOf(-1)},
      {"code 3", nilObj},             {"code 3", heap.newFloat(1.0)},
  };
  for (const IndexRow& r : indexes) {
    PrimitiveCall get = callPrimitive(VMParameterPrimitive, {nilObj, r.index});
    EXPECT_EQ(r.expected, "code " + std::to_string(get.code));
    EXPECT_TRUE(get.stackIntact);
    PrimitiveCall set = callPrimitive(VMParameterPrimitive, {nilObj, r.index, integerObjectOf(1)});
    EXPECT_EQ(r.expected, "code " + std::to_string(set.code));
    EXPECT_TRUE(set.stackIntact);
  }

  // More than two arguments: 5.
  PrimitiveCall three =
      callPrimitive(VMParameterPrimitive, {nilObj, integerObjectOf(1), integerObjectOf(2), integerObjectOf(24)});
  EXPECT_EQ(5, three.code);
  EXPECT_TRUE(three.stackIntact);
}
