// Identity, hashing, class and immediate queries, pointer search and points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/primitive_test_heap.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"

namespace {

// Calls numbered primitives on a small heap and compares their answers, failure codes and effect
// on the stack. This helper folds one call into a string, so that a single comparison covers
// everything: "code 3" for a failure that left the stack alone, "stack changed" for one that did
// not, "unbalanced stack" for a success that did not pop properly, and otherwise the described
// result, such as "i:65" or "c:65". Tests that need the result itself use answerOf. A leading
// nilObj operand gives the mirror form, where the object asked about is an argument instead of the
// receiver.
std::string run(vlInt prim, const std::vector<vlInt>& operands) {
  PrimitiveCall call = callPrimitive(prim, operands);
  if (call.code != 0) return call.stackIntact ? "code " + std::to_string(call.code) : "stack changed";
  return call.balanced ? describeOop(call.result) : "unbalanced stack";
}

// The check is not fatal, so after a failed call the test goes on with whatever result the call
// left.
vlInt answerOf(vlInt prim, const std::vector<vlInt>& operands) {
  PrimitiveCall call = callPrimitive(prim, operands);
  EXPECT_EQ(0, call.code) << "primitive " << prim;
  return call.result;
}

}  // namespace

TEST(IdentityPrimitives, IdentityAndForwarders) {
  PrimitiveHeap heap;
  vlInt a = heap.newBytes(ByteStringClassIndex, {'a'});
  // Same bytes as a but a separate object, so a comparison by contents would be caught.
  vlInt copy = heap.newBytes(ByteStringClassIndex, {'a'});
  vlInt toA = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, a);
  vlInt toToA = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, toA);
  EXPECT_EQ("true", run(110, {integerObjectOf(3), integerObjectOf(3)}));
  EXPECT_EQ("false", run(110, {integerObjectOf(3), heap.newFloat(3.0)}));
  EXPECT_EQ("true", run(169, {a, copy}));
  // A forwarder on either side fails with 3, so that the retry compares the
  // objects themselves (an argument that is a forwarder to the receiver
  // would otherwise answer false).
  EXPECT_EQ("code 3", run(110, {toA, a}));
  EXPECT_EQ("code 3", run(110, {a, toA}));
  EXPECT_EQ("code 3", run(110, {nilObj, a, toToA})) << "mirror form";
  // Primitive 169 answers "not identical" and, unlike 110, looks through forwarders: toToA leads
  // by way of toA to a, so the answer is false.
  EXPECT_EQ("false", run(169, {toToA, a}));
  EXPECT_EQ("true", run(169, {toA, copy}));
}

TEST(IdentityPrimitives, HashesAndClasses) {
  PrimitiveHeap heap;
  vlInt obj = heap.newObject(60, EmptyFormat, 0, 0);
  EXPECT_EQ("code 1", run(75, {integerObjectOf(5)}));
  vlInt hash = answerOf(75, {obj});
  ASSERT_TRUE(isIntegerObject(hash));
  EXPECT_GT(integerValueOf(hash), 0);
  // The hash must fit the 22-bit header field, whose largest value is 4194303; 0 is excluded above
  // because it marks an object without a hash.
  EXPECT_LT(integerValueOf(hash), 1 << 22);
  // Asking again must give the same hash, and the next check shows that it is kept in the object's
  // header.
  EXPECT_EQ(hash, answerOf(75, {obj}));
  EXPECT_EQ(integerValueOf(hash), rawHashBitsOf(obj));
  vlInt forwarder = heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, obj);
  EXPECT_EQ("code 1", run(75, {nilObj, forwarder}));
  EXPECT_EQ("i:4194303", run(176, {nilObj}));

  EXPECT_EQ(heap.classSmallInteger, answerOf(111, {integerObjectOf(-1)}));
  EXPECT_EQ(heap.classCharacter, answerOf(111, {characterObjectOf(65)}));
  EXPECT_EQ(heap.classArray, answerOf(111, {heap.newObject(ArrayClassIndex, ArrayFormat, 1, nilObj)}));
  EXPECT_EQ("code 1", run(111, {nilObj, forwarder}));

  // A class's hash is also its index in the class table, so this answer is the class index that
  // Arrays carry in their headers.
  EXPECT_EQ("i:51", run(175, {heap.classArray}));
  // Index 0 leaves the class without a hash, so primitive 175 has to enter it into the class table
  // before it can answer.
  vlInt fresh = heap.makeClass(NonIndexablePointerFormat, 1, 0);
  vlInt freshHash = answerOf(175, {fresh});
  EXPECT_EQ(integerValueOf(freshHash), rawHashBitsOf(fresh));
  EXPECT_EQ(fresh, classAtIndex(integerValueOf(freshHash)));
  // Neither an ordinary instance nor an immediate is a class, and both are refused.
  EXPECT_EQ("code 2", run(175, {heap.newObject(60, EmptyFormat, 0, 0)}));
  EXPECT_EQ("code 2", run(175, {integerObjectOf(3)}));
}

TEST(IdentityPrimitives, Immediates) {
  PrimitiveHeap heap;
  EXPECT_EQ("c:65", run(170, {integerObjectOf(65)}));
  // 2^30 - 1 is the largest SmallInteger, and it still converts.
  EXPECT_EQ("c:1073741823", run(170, {integerObjectOf((1 << 30) - 1)}));
  EXPECT_EQ("code 2", run(170, {integerObjectOf(-1)}));
  // The code follows the operand's position: the same bad value gives 2 as receiver and 3 as first
  // argument.
  EXPECT_EQ("code 3", run(170, {nilObj, integerObjectOf(-1)})) << "mirror form";
  EXPECT_EQ("i:65", run(171, {characterObjectOf(65)}));
  // An integer is answered unchanged.
  EXPECT_EQ("i:-7", run(171, {integerObjectOf(-7)}));
  EXPECT_EQ("code 2", run(171, {nilObj}));
}

TEST(IdentityPrimitives, PinnedState) {
  PrimitiveHeap heap;
  vlInt obj = heap.newObject(60, EmptyFormat, 0, 0);
  EXPECT_EQ("false", run(183, {obj}));
  // Sets the header bit directly, without moving the object, so that only the query is under test.
  setIsPinnedOfto(obj, true);
  EXPECT_EQ("true", run(183, {obj}));
  EXPECT_EQ("code 2", run(183, {integerObjectOf(1)}));
  EXPECT_EQ("code 2", run(183, {nilObj, heap.newObject(ForwarderClassIndex, ForwardedFormat, 1, obj)}));
}

TEST(IdentityPrimitives, PointsTo) {
  PrimitiveHeap heap;
  vlInt three = integerObjectOf(3);
  vlInt array = heap.newObject(ArrayClassIndex, ArrayFormat, 2, nilObj);
  storePointerUncheckedofObjectwithValue(1, array, three);
  EXPECT_EQ("true", run(132, {array, three}));
  EXPECT_EQ("false", run(132, {array, integerObjectOf(4)}));
  vlInt abc = heap.newBytes(ByteStringClassIndex, {'a', 'b', 'c'});
  EXPECT_EQ("false", run(132, {abc, characterObjectOf('a')})) << "bytes are not searched";
  // An immediate has no slots to search, so the answer is false even when it is compared with
  // itself.
  EXPECT_EQ("false", run(132, {three, three}));
  // A compiled method: its header and literals, not its bytecodes.
  vlInt compiled = heap.newObject(57, FirstCompiledMethodFormat, 3, 0);
  // The header counts one literal, so only slots 0 and 1 are searched. Slot 2 belongs to the
  // bytecodes, and the word three stored there must not be found although its bits match.
  storePointerUncheckedofObjectwithValue(0, compiled, integerObjectOf(1));
  storePointerUncheckedofObjectwithValue(1, compiled, abc);
  storePointerUncheckedofObjectwithValue(2, compiled, three);
  EXPECT_EQ("true", run(132, {compiled, integerObjectOf(1)}));
  EXPECT_EQ("true", run(132, {compiled, abc}));
  EXPECT_EQ("false", run(132, {compiled, three}));
  // A single context: its fields and its stack, not the stale slots above.
  vlInt context = heap.newObject(MethodContextClassIndex, IndexablePointerFormat, 22, nilObj);
  // A stack pointer of 1 means one live stack slot: abc at CtxtTempFrameStart is found, while
  // array one slot higher is stale.
  storePointerUncheckedofObjectwithValue(StackPointerIndex, context, integerObjectOf(1));
  storePointerUncheckedofObjectwithValue(CtxtTempFrameStart, context, abc);
  storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + 1, context, array);
  EXPECT_EQ("true", run(132, {context, abc}));
  EXPECT_EQ("false", run(132, {context, array}));
}

TEST(IdentityPrimitives, MakePoint) {
  PrimitiveHeap heap;
  vlInt point = answerOf(18, {integerObjectOf(3), integerObjectOf(4)});
  // An instance's header names its class by the class's hash.
  EXPECT_EQ(rawHashBitsOf(heap.classPoint), classIndexOf(point));
  EXPECT_EQ(integerObjectOf(3), fetchPointerofObject(0, point));
  EXPECT_EQ(integerObjectOf(4), fetchPointerofObject(1, point));
  vlInt x = heap.newFloat(3.5);
  vlInt floatPoint = answerOf(18, {x, nilObj});
  // The point holds the very same Float, not a copy, and y may be any object, here nil; only the
  // receiver has to be a number.
  EXPECT_EQ(x, fetchPointerofObject(0, floatPoint));
  EXPECT_EQ(nilObj, fetchPointerofObject(1, floatPoint));
  EXPECT_EQ("code 1", run(18, {nilObj, integerObjectOf(1)}));
}
