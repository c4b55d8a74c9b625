// Primitives 118 and 218: a numbered or named primitive run on a receiver and
// argument Array of the caller's choosing. On success the answer replaces
// the message receiver; on any failure the stack, argumentCount and
// newMethod are exactly as before and only the primitive function names
// 118 or 218.
#include <gtest/gtest.h>

#include "tests/unit/named_call_fixture.h"
#include "tests/unit/primitive_test_heap.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/object_format.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitives.h"
#include "vm/prims/profiling.h"

namespace {

// Drives the two primitives through one helper, run, which lays the operands on a call stack,
// calls the primitive and checks what must hold afterwards. Operands are listed with the message
// receiver first and, in a well-formed call, the argument Array last. The answer is read from the
// top of the stack, so it is meaningful only after run gave 0. In the tables of expected codes, a
// call that the primitive turns down itself has a negative code, while a positive one comes from
// trying the requested primitive.
constexpr vlInt CallerMethod = 0x1234 << 1 | 1;  // a SmallInteger stands in for the caller's method

class PrimitiveWithArgs : public ::testing::Test {
 protected:
  PrimitiveHeap heap;
  CallStack stack;

  // The module must be registered before a named call can find its functions; CallerMethod is the
  // mark that shows whether newMethod came back.
  void SetUp() override {
    registerNamedCallTestModule();
    newMethod = CallerMethod;
    nextProfileTick = 0;
  }
  // The registers point into the fixture's stack, which goes away with the test.
  void TearDown() override { framePointer = stackPointer = nullptr; }

  vlInt arrayOf(const std::vector<vlInt>& elements) {
    vlInt a = heap.newObject(ArrayClassIndex, ArrayFormat, static_cast<vlInt>(elements.size()), nilObj);
    for (size_t i = 0; i < elements.size(); i++) storePointerUncheckedofObjectwithValue(static_cast<vlInt>(i), a, elements[i]);
    return a;
  }
  // Runs fn on operands; on failure also checks that everything is as before.
  vlInt run(void (*fn)(void), const std::vector<vlInt>& operands) {
    stack.lay(operands);
    // Taken after the operands are laid and before the call, so any word the primitive moved or
    // changed shows up in the comparison.
    std::vector<vlInt> before = stack.snapshot();
    char* spBefore = stackPointer;
    vlInt argsBefore = argumentCount;
    primitiveFunctionPointer = reinterpret_cast<vlInt>(fn);  // as the send that ran fn left it
    vlInt code = stack.call(fn, operands);
    // These must be zero on success and on failure alike, so no object stays referenced from them
    // after the call.
    EXPECT_EQ(0, tempOop);
    EXPECT_EQ(0, tempOop2);
    EXPECT_EQ(0, tempOop3);
    if (code != 0) {
      EXPECT_EQ(before, stack.snapshot()) << "code " << code << ": the stack is rebuilt word for word";
      EXPECT_EQ(spBefore, stackPointer);
      EXPECT_EQ(argsBefore, argumentCount);
      EXPECT_EQ(CallerMethod, newMethod);
      // The tried primitive has a function of its own, so a failure has to leave the outer one in
      // place.
      EXPECT_EQ(reinterpret_cast<vlInt>(fn), primitiveFunctionPointer);
    } else {
      EXPECT_EQ(stack.receiverSP(), stackPointer) << "the answer replaces the message receiver";
    }
    return code;
  }
  vlInt answer() const { return *reinterpret_cast<vlInt*>(stackPointer); }
};

TEST_F(PrimitiveWithArgs, RunsANumberedPrimitiveInEitherForm) {
  vlInt args = arrayOf({integerObjectOf(3)});
  // Primitive 1 adds: receiver 4 and the one argument 3 give 7.
  EXPECT_EQ(0, run(primitiveDoPrimitiveWithArgs, {integerObjectOf(4), integerObjectOf(1), args}));
  EXPECT_EQ(integerObjectOf(7), answer());
  EXPECT_EQ(CallerMethod, newMethod);
  // The three-argument form: the first argument is the receiver of the call.
  EXPECT_EQ(0, run(primitiveDoPrimitiveWithArgs, {nilObj, integerObjectOf(4), integerObjectOf(1), args}));
  EXPECT_EQ(integerObjectOf(7), answer());

  // Both slots start as 5 and the second becomes 6, so reading the wrong slot would show.
  vlInt point = heap.newObject(56, NonIndexablePointerFormat, 2, integerObjectOf(5));
  storePointerUncheckedofObjectwithValue(1, point, integerObjectOf(6));
  // 264 reads the first instance variable, so 265 reads index 1, which holds 6.
  EXPECT_EQ(0, run(primitiveDoPrimitiveWithArgs, {nilObj, point, integerObjectOf(265), arrayOf({})}))
      << "a quick primitive reading the second instance variable";
  EXPECT_EQ(integerObjectOf(6), answer());
  // The two-argument form again, with nil as the receiver. The Array is empty because a quick
  // primitive given arguments is refused with -3.
  EXPECT_EQ(0, run(primitiveDoPrimitiveWithArgs, {nilObj, integerObjectOf(257), arrayOf({})}));
  EXPECT_EQ(trueObj, answer());
}

TEST_F(PrimitiveWithArgs, RefusalsOf118LeaveTheStackAsItWas) {
  vlInt one = arrayOf({integerObjectOf(3)});
  // The two sizes sit on either side of the limit: 56 arguments are accepted and run, 57 are
  // refused with -15.
  std::vector<vlInt> fiftySix(56, integerObjectOf(1)), fiftySeven(57, integerObjectOf(1));
  vlInt emptyObject = heap.newObject(56, NonIndexablePointerFormat, 0, nilObj);
  // Operands include the message receiver, so two operands mean one argument. With 3 and 4 as
  // arguments, primitive 1 consumes two values and leaves one, so a word too many remains above
  // the balanced position and the code is 5.
  struct Case {
    vlInt expected;
    std::vector<vlInt> operands;
    const char* what;
  } cases[] = {
      {-7, {integerObjectOf(4), one}, "one argument"},
      {-7, {nilObj, integerObjectOf(4), integerObjectOf(1), one, nilObj}, "four arguments"},
      {-3, {integerObjectOf(4), nilObj, one}, "a number that is not a SmallInteger"},
      {-3, {integerObjectOf(4), integerObjectOf(1), integerObjectOf(3)}, "arguments that are not an Array"},
      {-3, {integerObjectOf(4), integerObjectOf(1), stringOf("abc")}, "arguments in a byte object"},
      {-15, {integerObjectOf(4), integerObjectOf(1), arrayOf(fiftySeven)}, "57 arguments"},
      {5, {integerObjectOf(4), integerObjectOf(1), arrayOf(fiftySix)}, "56 are taken: 1 leaves them unbalanced"},
      {5, {integerObjectOf(4), integerObjectOf(1), arrayOf({integerObjectOf(3), integerObjectOf(4)})},
       "1 run with two arguments pops only one"},
      {-4, {integerObjectOf(4), integerObjectOf(576), one}, "past the table"},
      {-4, {integerObjectOf(4), integerObjectOf(-1), one}, "a negative number"},
      {-4, {integerObjectOf(4), integerObjectOf(19), one}, "a number without a function"},
      {-4, {integerObjectOf(4), integerObjectOf(118), arrayOf({integerObjectOf(1), one})}, "118 inside 118"},
      {-4, {integerObjectOf(4), integerObjectOf(218), arrayOf({nilObj, nilObj, one})}, "218 inside 118"},
      {-3, {integerObjectOf(4), integerObjectOf(264), arrayOf({})}, "an instance variable of a SmallInteger"},
      {-3, {nilObj, emptyObject, integerObjectOf(264), arrayOf({})}, "an instance variable the receiver lacks"},
      {-3, {integerObjectOf(4), integerObjectOf(257), one}, "a quick primitive given arguments"},
      {1, {integerObjectOf(4), integerObjectOf(1), arrayOf({nilObj})}, "the tried primitive's own code"},
      {1, {stringOf("message receiver"), integerObjectOf(4), integerObjectOf(1), arrayOf({nilObj})},
       "the same in the three-argument form"},
  };
  for (const Case& c : cases) {
    // The checks inside run do not know the row, so its text is added to their messages.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, run(primitiveDoPrimitiveWithArgs, c.operands));
  }
}

TEST_F(PrimitiveWithArgs, RunsTheNamedPrimitiveAMethodNames) {
  // Slots 0 and 1 name the module and the function; 5 and 77 in slots 2 and 3 are marks that would
  // show a write.
  vlInt literal = namedLiteral(NamedCallTestModule, "answersReceiver", 5, 77);
  vlInt m = methodWithLiteral(117, 1, literal);
  // A copy of the whole table is kept, since a function bound there on the way would outlast the
  // call.
  void (*tableBefore[MaxExternalPrimitiveTableSize])(void);
  std::copy(std::begin(externalPrimitiveTable), std::end(externalPrimitiveTable), tableBefore);
  // The operands are the message receiver, the method, the receiver 42 and its arguments; the
  // Array has one element because m takes one argument.
  EXPECT_EQ(0, run(primitiveDoNamedPrimitiveWithArgs, {nilObj, m, integerObjectOf(42), arrayOf({trueObj})}));
  EXPECT_EQ(integerObjectOf(42), answer());
  EXPECT_EQ(CallerMethod, newMethod);
  EXPECT_EQ(integerObjectOf(5), fetchPointerofObject(2, literal)) << "the literal is neither read nor bound";
  EXPECT_EQ(integerObjectOf(77), fetchPointerofObject(3, literal));
  EXPECT_TRUE(std::equal(std::begin(tableBefore), std::end(tableBefore), std::begin(externalPrimitiveTable)));
}

TEST_F(PrimitiveWithArgs, RefusalsAndFailuresOf218LeaveTheStackAsItWas) {
  auto method = [&](const char* function, vlInt numArgs = 1) {
    return methodWithLiteral(117, numArgs, namedLiteral(NamedCallTestModule, function, 0, 0));
  };
  vlInt one = arrayOf({trueObj});
  // This literal is well formed, so the rows using it are refused for the wrong primitive number
  // or the missing literal alone.
  vlInt bytesLiteral = namedLiteral(NamedCallTestModule, "answersReceiver", 0, 0);
  vlInt shortLiteral = arrayOf({stringOf(NamedCallTestModule), stringOf("answersReceiver")});
  vlInt symbolName = namedLiteral(NamedCallTestModule, "answersReceiver", 0, 0);
  // The name slot gets a SmallInteger, so the literal has the right shape but no function name to
  // look up.
  storePointerUncheckedofObjectwithValue(1, symbolName, integerObjectOf(3));
  std::vector<vlInt> fiftySeven(57, nilObj);
  // A tried function's code 1 comes back as -1, the same as a failed lookup, while 3 and 5 come
  // back unchanged.
  struct Case {
    vlInt expected;
    std::vector<vlInt> operands;
    const char* what;
  } cases[] = {
      {-1, {nilObj, method("noSuchFunction"), nilObj, one}, "no module exports it"},
      {-1, {nilObj, methodWithLiteral(117, 1, namedLiteral("NoSuchModule", "f", 0, 0)), nilObj, one}, "no such module"},
      {-1, {nilObj, method("failsWithGenericCode"), nilObj, one}, "the function's code 1"},
      {3, {nilObj, method("failsWithBadArgument"), nilObj, one}, "the function's own code"},
      {5, {nilObj, method("leavesItsArguments"), nilObj, one}, "the function leaves the stack unbalanced"},
      {-2, {nilObj, method("answersReceiver"), nilObj, integerObjectOf(1)}, "arguments that are not an Array"},
      {-2, {nilObj, integerObjectOf(1), nilObj, one}, "a method that is not a method"},
      {-2, {nilObj, method("answersReceiver", 2), nilObj, one}, "the method takes two arguments"},
      {-2, {nilObj, method("answersReceiver"), nilObj, arrayOf(fiftySeven)}, "57 arguments"},
      {-3, {nilObj, methodWithLiteral(118, 1, bytesLiteral), nilObj, one}, "a primitive other than 117"},
      {-3, {nilObj, methodWithLiteral(117, 1, bytesLiteral, 2), nilObj, one}, "only two literals"},
      {-3, {nilObj, methodWithLiteral(117, 1, shortLiteral), nilObj, one}, "a literal of two slots"},
      {-3, {nilObj, methodWithLiteral(117, 1, stringOf("abcdefghijklmnop")), nilObj, one}, "a literal not an Array"},
      {-3, {nilObj, methodWithLiteral(117, 1, symbolName), nilObj, one}, "a function name that is not bytes"},
      {-7, {nilObj, method("answersReceiver"), one}, "two arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, run(primitiveDoNamedPrimitiveWithArgs, c.operands));
  }
}

}  // namespace
