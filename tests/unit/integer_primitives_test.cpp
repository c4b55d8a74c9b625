// The integer primitives (1-17, 20-37) against Python's integers: every pair
// of boundary values around 2^30, 2^31, 2^32, 2^63 and 2^64 of either sign,
// operands held in more bytes than they need, nil, and random pairs. Python
// decides the answer (in its normalised form) or the failure; edge cases
// named in the design follow as a table. highBit closes the file.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/primitive_test_heap.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/prims/prim_integer.h"
#include "vm/prims/primitive_table.h"

TEST(IntegerPrimitives, AgreeWithPythonIntegers) {
  PrimitiveHeap heap;
  int count = 0, mismatches = 0;
  for (const PrimitiveCase& c : primitiveCasesFrom("integer_primitive_cases.py")) {
    ++count;
    vlInt savedFreeStart = freeStart;
    vlInt receiver = operandFromToken(heap, c.receiver);
    vlInt argument = operandFromToken(heap, c.argument);
    std::string got = outcomeOf(callPrimitive(c.prim, {receiver, argument}));
    freeStart = savedFreeStart;
    if (got != c.expected && ++mismatches <= 20)
      ADD_FAILURE() << "primitive " << c.prim << " " << c.receiver << " " << c.argument << ": expected " << c.expected
                    << ", got " << got;
  }
  EXPECT_EQ(0, mismatches);
  EXPECT_GT(count, 100000) << "the case generator stopped early";
}

// The design's own examples, with the objects the image would pass.
TEST(IntegerPrimitives, EdgeCasesOfTheDesign) {
  PrimitiveHeap heap;
  struct Row {
    int prim;
    const char* receiver;
    const char* argument;
    const char* expected;
  };
  const Row rows[] = {
      {1, "i:1073741823", "i:1", "fail"},
      {2, "i:-1073741824", "i:1", "fail"},
      {9, "i:-1073741824", "i:-1", "fail"},
      {9, "i:32768", "i:32768", "fail"},
      {9, "i:32767", "i:32768", "i:1073709056"},
      {11, "i:-7", "i:2", "i:1"},
      {11, "i:7", "i:-2", "i:-1"},
      {12, "i:-7", "i:2", "i:-4"},
      {13, "i:-7", "i:2", "i:-3"},
      {10, "i:6", "i:4", "fail"},
      {10, "i:6", "i:3", "i:2"},
      {12, "i:-1073741824", "i:-1", "fail"},
      {14, "i:-1", "i:255", "fail"},
      {16, "i:-1", "i:255", "i:-256"},
      {17, "i:1", "i:31", "L4:+80000000"},
      {17, "i:1", "i:32", "fail"},
      {17, "L4:+80000000", "i:1", "fail"},
      {17, "L4:+80000000", "i:-31", "i:1"},
      {17, "i:-1", "i:1", "fail"},
      {7, "i:5", "L4:+5", "true"},
      {7, "i:-1", "L4:+5", "fail"},
      {21, "L8:+ffffffffffffffff", "i:1", "fail"},
      {23, "L8:+8000000000000000", "i:0", "fail"},
      {23, "L8:-8000000000000000", "i:0", "true"},
      {20, "i:-7", "i:2", "i:-1"},
      {31, "i:-7", "i:2", "i:1"},
      {37, "L6:-10000000000", "i:-100", "i:-1"},
      {37, "L5:+100000000", "i:-32", "i:1"},
      {37, "i:3", "i:63", "fail"},
      {21, "L4:+ffffffff", "i:1", "L5:+100000000"},
      {22, "i:0", "L4:+40000000", "i:-1073741824"},
  };
  for (const Row& row : rows) {
    vlInt receiver = operandFromToken(heap, row.receiver);
    vlInt argument = operandFromToken(heap, row.argument);
    std::string got = outcomeOf(callPrimitive(row.prim, {receiver, argument}));
    EXPECT_EQ(row.expected, got) << "primitive " << row.prim << " " << row.receiver << " " << row.argument;
  }
}

// A large result that old space cannot hold fails with 9 and leaves the
// operands in place.
TEST(IntegerPrimitives, AnUnallocatableResultFailsWithNoMemory) {
  PrimitiveHeap heap;
  vlInt receiver = heap.newLargeInteger(false, "ffffffff", 4);
  vlInt argument = heap.newLargeInteger(false, "ffffffff", 4);
  vlInt savedThreshold = scavengeThreshold;
  scavengeThreshold = freeStart;  // eden is past its threshold: results go to old space
  while (allocateLargestFreeChunk() != 0) {
  }
  for (vlInt bytes = 248; bytes >= 16; bytes -= 8)
    while (allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(bytes)) != 0) {
    }
  PrimitiveCall call = callPrimitive(21, {receiver, argument});
  scavengeThreshold = savedThreshold;
  EXPECT_EQ(PrimErrNoMemory, call.code);
  EXPECT_TRUE(call.stackIntact);
}

TEST(IntegerPrimitives, HighBitCountsSignificantBits) {
  const std::pair<uvlInt, vlInt> rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {255, 8}, {256, 9},
                                           {0x7FFFFFFF, 31}, {0x80000000u, 32}, {0xFFFFFFFFu, 32}};
  for (auto [value, bits] : rows) EXPECT_EQ(bits, highBit(value)) << value;
}
