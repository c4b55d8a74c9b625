// The integer primitives (1-17, 20-37) against Python's integers: every pair
// of boundary values around 2^30, 2^31, 2^32, 2^63 and 2^64 of either sign,
// operands held in more bytes than they need, nil, and random pairs. Python
// decides the answer (in its normalised form) or the failure; edge cases
// named in the design follow as a table. highBit closes the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/unit/primitive_test_heap.h"
#include "vm/free_space.h"
#include "vm/heap_layout.h"
#include "vm/prim_integer.h"
#include "vm/primitive_table.h"

namespace {

// Builds an operand from its token (see integer_primitive_cases.py).
vlInt operandFor(PrimitiveHeap& heap, const std::string& token) {
  if (token == "nil") return nilObj;
  if (token.rfind("i:", 0) == 0) return integerObjectOf(static_cast<vlInt>(std::stol(token.substr(2))));
  if (token.rfind("f:", 0) == 0) {
    uvlLong bits = std::stoull(token.substr(2), nullptr, 16);
    double value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return heap.newFloat(value);
  }
  // L<n>:<sign><hex>
  size_t colon = token.find(':');
  vlInt bytes = static_cast<vlInt>(std::stol(token.substr(1, colon - 1)));
  return heap.newLargeInteger(token[colon + 1] == '-', token.substr(colon + 2), bytes);
}

std::string casesFrom(const char* script) {
  std::string command = std::string(ZERVAW_PYTHON) + " " + ZERVAW_UNIT_TEST_DIR + "/" + script;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  EXPECT_EQ(0, pclose(pipe)) << command;
  return text;
}

}  // namespace

TEST(IntegerPrimitives, AgreeWithPythonIntegers) {
  PrimitiveHeap heap;
  std::istringstream cases(casesFrom("integer_primitive_cases.py"));
  std::string line;
  int count = 0, mismatches = 0;
  while (std::getline(cases, line)) {
    std::istringstream fields(line);
    int prim;
    std::string receiverToken, argumentToken, expected;
    if (!(fields >> prim >> receiverToken >> argumentToken >> expected)) continue;
    ++count;
    vlInt savedFreeStart = freeStart;
    vlInt receiver = operandFor(heap, receiverToken);
    vlInt argument = operandFor(heap, argumentToken);
    PrimitiveCall call = callPrimitive(prim, {receiver, argument});
    std::string got;
    if (call.code != 0)
      got = call.code == PrimErrGenericFailure && call.stackIntact ? "fail" : "code " + std::to_string(call.code);
    else
      got = call.balanced ? describeOop(call.result) : "unbalanced stack";
    freeStart = savedFreeStart;
    if (got != expected && ++mismatches <= 20)
      ADD_FAILURE() << "primitive " << prim << " " << receiverToken << " " << argumentToken << ": expected "
                    << expected << ", got " << got;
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
    vlInt receiver = operandFor(heap, row.receiver);
    vlInt argument = operandFor(heap, row.argument);
    PrimitiveCall call = callPrimitive(row.prim, {receiver, argument});
    std::string got = call.code != 0 ? (call.code == 1 && call.stackIntact ? "fail" : "code " + std::to_string(call.code))
                                     : describeOop(call.result);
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
