// Named primitives: primitive 117 binding a method's literal to a function
// of a module's export table, the states of that literal, forgetting
// bindings (570, 571), listing modules (572, 573), and the retry rule after
// a failure (code 9 for named primitives only; forwarders to the accessor
// depth for every primitive).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/gc_test_heap.h"
#include "tests/unit/named_call_fixture.h"
#include "tests/unit/primitive_test_heap.h"
#include "tests/unit/test_plugins.h"
#include "platform/modules/module_loader.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"
#include "vm/gc/become.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/object_format.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitives.h"
#include "vm/prims/profiling.h"

namespace {

// Runs primitive 117 and its companions on hand-made methods and checks what they leave in the
// literal, the external primitive table, the method cache and the stack. The first fixture calls
// the primitives and the retry check directly; the second goes through callPrimitiveFunction on a
// heap that can collect, so the engine's retry rule takes part. A literal's index slot ties it to
// the table: 0 is unbound, -1 a failed lookup, and n from 1 up means externalPrimitiveTable[n -
// 1]. Both fixtures flush the table first, so a test's first binding gets index 1.
constexpr vlInt Unbound = 0;
constexpr vlInt Failed = -1;

vlInt slotOf(vlInt obj, vlInt index) { return fetchPointerofObject(index, obj); }
void setSlot(vlInt obj, vlInt index, vlInt value) { storePointerUncheckedofObjectwithValue(index, obj, value); }
vlInt functionAddress(void (*f)(void)) { return reinterpret_cast<vlInt>(f); }

// A function of the test module, found as a plug-in's caller finds it.
void (*testFunction(const char* name))(void) {
  // The functions have internal linkage in the fixture's source, so their addresses are reached
  // through the export table, which must be registered by then.
  return reinterpret_cast<void (*)(void)>(ioLoadExternalFunctionOfLengthFromModuleOfLength(
      reinterpret_cast<vlInt>(name), static_cast<vlInt>(std::strlen(name)), reinterpret_cast<vlInt>(NamedCallTestModule),
      static_cast<vlInt>(std::strlen(NamedCallTestModule))));
}
void (*refusesForwarders())(void) { return testFunction("refusesForwarders"); }
void (*failsWithNoMemoryFunction())(void) { return testFunction("failsWithNoMemory"); }

class NamedPrimitives : public ::testing::Test {
 protected:
  PrimitiveHeap heap;
  CallStack stack;

  void SetUp() override {
    registerNamedCallTestModule();
    flushExternalPrimitiveTable();
    flushMethodCache();
    resetTestFunctionCounts();
    nextProfileTick = 0;
  }
  void TearDown() override {
    // The table and the cache are global and outlive this fixture's heap and stack, so what refers
    // to them is cleared before they go.
    flushExternalPrimitiveTable();
    flushMethodCache();
    framePointer = stackPointer = nullptr;
  }

  // Runs 117 as newMethod's primitive, with the method cache's last entry
  // holding the method as a send would have left it.
  vlInt call117(vlInt theMethod) {
    newMethod = theMethod;
    // Entry 0 becomes the last send's entry, and cachedFunction reads the same one. It starts out
    // holding 117 itself, so a test can tell whether the call re-pointed it to the bound function
    // or cleared it.
    lastMethodCacheProbeWrite = 0;
    methodCache[MethodCacheMethod] = theMethod;
    methodCache[MethodCachePrimFunction] = functionAddress(primitiveExternalCall);
    primitiveFunctionPointer = functionAddress(primitiveExternalCall);
    return stack.call(primitiveExternalCall, {integerObjectOf(5)});
  }
  vlInt cachedFunction() const { return methodCache[MethodCachePrimFunction]; }
};

// Each row starts with an empty table. Index 0 is replaced by 1, the first free entry, and 4097 is
// treated the same way. Index -1 fails with 11, and 7 names the empty entry 6 and fails with 13;
// both stay in the literal unchanged.
TEST_F(NamedPrimitives, TheLiteralsIndexDecidesWhetherToBindCallOrFail) {
  struct Case {
    vlInt index;
    vlInt expectedCode, expectedIndex, expectedCalls;
    const char* what;
  } cases[] = {
      {Unbound, 0, 1, 1, "unbound: looked up, entered and called"},
      {4097, 0, 1, 1, "above the table counts as unbound"},
      {Failed, 11, Failed, 0, "a failed lookup is not repeated"},
      {7, 13, 7, 0, "an entry the table has lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    flushExternalPrimitiveTable();
    resetTestFunctionCounts();
    vlInt literal = namedLiteral(NamedCallTestModule, "answersReceiver", 3, c.index);
    EXPECT_EQ(c.expectedCode, call117(methodWithLiteral(117, 0, literal)));
    EXPECT_EQ(integerObjectOf(c.expectedIndex), slotOf(literal, 3));
    EXPECT_EQ(c.expectedCalls, answersReceiverCalls);
  }
}

TEST_F(NamedPrimitives, BindingRecordsTheDepthAndCachesTheFunction) {
  vlInt literal = namedLiteral(NamedCallTestModule, "refusesForwarders", 5, Unbound);
  vlInt m = methodWithLiteral(117, 0, literal);
  EXPECT_EQ(0, call117(m));
  EXPECT_EQ(integerObjectOf(0), slotOf(literal, 2)) << "the module's depth byte for it";
  EXPECT_EQ(integerObjectOf(1), slotOf(literal, 3));
  EXPECT_EQ(functionAddress(externalPrimitiveTable[0]), cachedFunction());
  EXPECT_EQ(1, externalPrimitiveTableFirstFreeIndex);

  // Bound: the next call takes the table's entry, a second method the next one.
  EXPECT_EQ(0, call117(m));
  // Still one entry: call117 put 117 back into the cache, so this call went through the literal's
  // index 1 and added nothing.
  EXPECT_EQ(1, externalPrimitiveTableFirstFreeIndex);
  vlInt other = namedLiteral(NamedCallTestModule, "answersReceiver", 0, Unbound);
  EXPECT_EQ(0, call117(methodWithLiteral(117, 0, other)));
  EXPECT_EQ(integerObjectOf(2), slotOf(other, 3));
  EXPECT_EQ(integerObjectOf(-1), slotOf(other, 2));

  // A failed binding takes the primitive out of the cache.
  EXPECT_EQ(11, call117(methodWithLiteral(117, 0, namedLiteral(NamedCallTestModule, "noSuchFunction", 0, 0))));
  // call117 had stored 117's own address here, so the zero comes from the failed binding.
  EXPECT_EQ(0, cachedFunction());
}

TEST_F(NamedPrimitives, AFullTableCallsTheFunctionWithoutCachingIt) {
  // Moving the free index to the limit makes the table count as full without filling it; the flush
  // in TearDown brings it back to 0.
  externalPrimitiveTableFirstFreeIndex = MaxExternalPrimitiveTableSize;
  vlInt literal = namedLiteral(NamedCallTestModule, "answersReceiver", 3, Unbound);
  vlInt m = methodWithLiteral(117, 0, literal);
  EXPECT_EQ(0, call117(m));
  EXPECT_EQ(0, call117(m));
  EXPECT_EQ(2, answersReceiverCalls);
  EXPECT_EQ(integerObjectOf(Unbound), slotOf(literal, 3)) << "looked up again at every call";
  EXPECT_EQ(integerObjectOf(-1), slotOf(literal, 2));
}

TEST_F(NamedPrimitives, MalformedMethodsAndNamesFailWith12) {
  // Depth 3 and index 4097 are both non-zero, and 4097 counts as unbound, so a literal that gets
  // as far as its names shows the reset to 0 in both slots.
  auto literalWith = [&](vlInt index, vlInt value) {
    vlInt literal = namedLiteral(NamedCallTestModule, "answersReceiver", 3, 4097);
    setSlot(literal, index, value);
    return literal;
  };
  vlInt threeSlots = heap.newObject(ArrayClassIndex, ArrayFormat, 3, integerObjectOf(0));
  // The first five rows fail on the shape of the method or its literal. The last two have a
  // well-formed literal and fail on a name, by which time depth and index have been zeroed. The
  // 16-character String fills four slots just as a proper literal does, but with bytes instead of
  // pointers.
  struct Case {
    vlInt method;
    bool slotsReset;
    const char* what;
  } cases[] = {
      {integerObjectOf(117), false, "newMethod is not a method"},
      {methodWithLiteral(117, 0, nilObj, 0), false, "a method without literals"},
      {methodWithLiteral(117, 0, threeSlots), false, "a literal of three slots"},
      {methodWithLiteral(117, 0, stringOf("abcdefghijklmnop")), false, "a literal that is not an Array"},
      {methodWithLiteral(117, 0, literalWith(3, nilObj)), false, "an index that is not a SmallInteger"},
      {methodWithLiteral(117, 0, literalWith(1, nilObj)), true, "a nil function name"},
      {methodWithLiteral(117, 0, literalWith(0, integerObjectOf(1))), true, "a module name that is not bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(12, call117(c.method));
    if (c.slotsReset) {
      vlInt literal = slotOf(c.method, 1);
      EXPECT_EQ(integerObjectOf(0), slotOf(literal, 2));
      EXPECT_EQ(integerObjectOf(0), slotOf(literal, 3));
    }
  }
  EXPECT_EQ(0, answersReceiverCalls);
}

// Three literals show how far the flush reaches: one bound (index 1), one failed (index -1) and
// one that looks alike but belongs to a method with primitive 60. The first two go back to 0; the
// third keeps index 9 and depth 3, because the method's primitive number decides, not the
// literal's shape.
TEST_F(NamedPrimitives, FlushingUnbindsEveryNamedPrimitiveMethod) {
  vlInt bound = namedLiteral(NamedCallTestModule, "answersReceiver", 0, Unbound);
  vlInt failed = namedLiteral(NamedCallTestModule, "noSuchFunction", 0, Unbound);
  vlInt m = methodWithLiteral(117, 0, bound);
  EXPECT_EQ(0, call117(m));
  EXPECT_EQ(11, call117(methodWithLiteral(117, 0, failed)));
  // A method with another primitive keeps a literal of the same shape.
  vlInt lookalike = namedLiteral(nullptr, "x", 3, 9);
  methodWithLiteral(60, 0, lookalike);

  newMethod = m;  // the cached entry of the last send
  EXPECT_EQ(0, stack.call(primitiveFlushExternalPrimitives, {nilObj}));
  EXPECT_EQ(nilObj, *reinterpret_cast<vlInt*>(stackPointer));
  EXPECT_EQ(integerObjectOf(0), slotOf(bound, 3));
  EXPECT_EQ(integerObjectOf(0), slotOf(failed, 3)) << "a failed literal may bind again";
  EXPECT_EQ(integerObjectOf(9), slotOf(lookalike, 3));
  EXPECT_EQ(integerObjectOf(3), slotOf(lookalike, 2));
  EXPECT_EQ(nullptr, externalPrimitiveTable[0]);
  EXPECT_EQ(0, externalPrimitiveTableFirstFreeIndex);
  EXPECT_EQ(0, methodCache[MethodCacheSelector]) << "the method cache is flushed";

  EXPECT_EQ(0, call117(m)) << "binds again";
  EXPECT_EQ(integerObjectOf(1), slotOf(bound, 3));
}

TEST_F(NamedPrimitives, ModulesAreListedAndUnloaded) {
  // Binding makes the test module a loaded module, the newest.
  EXPECT_EQ(0, call117(methodWithLiteral(117, 0, namedLiteral(NamedCallTestModule, "answersReceiver", 0, 0))));
  // Turns one list call into text: a failure becomes "fail" and its code, nil becomes "nil", and
  // otherwise the bytes of the String on top of the stack are copied, with the length taken from
  // the object.
  auto listed = [&](void (*list)(void), vlInt index) -> std::string {
    vlInt code = stack.call(list, {nilObj, integerObjectOf(index)});
    if (code != 0) return "fail" + std::to_string(code);
    vlInt s = *reinterpret_cast<vlInt*>(stackPointer);
    if (s == nilObj) return "nil";
    EXPECT_EQ(ByteStringClassIndex, classIndexOf(s));
    return std::string(reinterpret_cast<const char*>(static_cast<uvlIntptr_t>(firstIndexableField(s))),
                       static_cast<size_t>(numBytesOf(s)));
  };
  EXPECT_EQ(NamedCallTestModule, listed(primitiveListExternalModule, 1));
  EXPECT_EQ("nil", listed(primitiveListExternalModule, 100000));
  EXPECT_EQ("nil", listed(primitiveListBuiltinModule, 100000));
  // Indexes count from 1, so 0 and -1 fail, whereas an index past the end answers nil as above. A
  // nil index and a missing argument fail with code 1 too.
  for (auto list : {primitiveListBuiltinModule, primitiveListExternalModule}) {
    EXPECT_EQ("fail1", listed(list, 0));
    EXPECT_EQ("fail1", listed(list, -1));
    EXPECT_EQ(1, stack.call(list, {nilObj, nilObj}));
    EXPECT_EQ(1, stack.call(list, {nilObj}));
  }

  EXPECT_EQ(1, stack.call(primitiveUnloadModule, {nilObj, integerObjectOf(3)}));
  EXPECT_EQ(1, stack.call(primitiveUnloadModule, {nilObj, stringOf("")})) << "the VM's own tables stay";
  EXPECT_EQ(nullptr, externalPrimitiveTable[1]);
  EXPECT_NE(nullptr, externalPrimitiveTable[0]) << "a refused unload forgets nothing";
  EXPECT_EQ(0, stack.call(primitiveUnloadModule, {nilObj, stringOf(NamedCallTestModule)}));
  EXPECT_EQ(nullptr, externalPrimitiveTable[0]);
  EXPECT_NE(NamedCallTestModule, listed(primitiveListExternalModule, 1));
}

// Forwarders on the stack make a primitive that refuses them fail; whether it
// is called again depends on its accessor depth.
TEST_F(NamedPrimitives, AFailureIsRetriedAfterFollowingForwardersOnlyWithADepth) {
  // The depth says how far the retry looks for forwarders: -1 not at all, 0 in the stacked
  // operands, 1 also in the operands' fields. For a SmallInteger newMethod it follows from the
  // primitive number, for a 117 method from the literal's depth slot.
  struct Case {
    vlInt newMethodKind;  // a SmallInteger primitive number, or 117 bound with that literal depth
    vlInt literalDepth;
    bool forwarderInAField;
    bool retried;
    const char* what;
  } cases[] = {
      {110, 0, false, true, "primitive 110 has depth 0"},
      {1, 0, false, false, "primitive 1 has depth -1"},
      {117, 0, false, true, "a bound function with depth 0"},
      {117, -1, false, false, "a bound function with depth -1"},
      {110, 0, true, false, "depth 0 follows nothing inside the operands"},
      {73, 0, true, true, "depth 1 follows the operands' fields"},
  };
  vlInt target = heap.newObject(56, NonIndexablePointerFormat, 2, nilObj);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlInt forwarder = heap.newObject(56, NonIndexablePointerFormat, 2, nilObj);
    setSlot(forwarder, 0, target);
    setClassIndexOfto(forwarder, ForwarderClassIndex);
    setFormatOfto(forwarder, ForwardedFormat);
    vlInt holder = heap.newObject(56, NonIndexablePointerFormat, 2, forwarder);
    newMethod = c.newMethodKind == 117
                    ? methodWithLiteral(117, 1, namedLiteral(NamedCallTestModule, "x", c.literalDepth, 1))
                    : integerObjectOf(c.newMethodKind);
    std::vector<vlInt> operands = c.forwarderInAField ? std::vector<vlInt>{holder, nilObj}
                                                      : std::vector<vlInt>{nilObj, forwarder};
    // Fails with 3 when a forwarder is among the operands or in holder's field.
    stack.lay(operands);
    primitiveFunctionPointer = functionAddress(refusesForwarders());
    traceFlags = TracePrimitives;
    uint8_t traceBefore = primTraceLogIndex;
    // The first failure is set by hand, so the function runs just in the rows that are retried.
    // With a forwarder on the stack it then finds the target in that place, and the code ends as
    // 0.
    primFailCode = 3;
    vlInt retried = retryPrimitiveOnFailure();
    EXPECT_EQ(c.retried ? 1 : 0, retried);
    if (c.forwarderInAField) {
      EXPECT_EQ(c.retried ? target : forwarder, slotOf(holder, 0));
    } else {
      EXPECT_EQ(c.retried ? 0 : 3, primFailCode);
      // This is the argument's word, 85. A successful call pops it by moving the stack pointer
      // alone, so it can still be read here.
      EXPECT_EQ(c.retried ? target : forwarder, stack.words[CallStack::ReceiverIndex - 1]);
    }
    EXPECT_EQ(primTraceLog[traceBefore], 29) << "failure marker";
    if (c.retried) {
      // The log index is one byte and wraps, so the entry after 255 is 0; the cast makes the sum
      // wrap too.
      EXPECT_EQ(primTraceLog[static_cast<uint8_t>(traceBefore + 1)], 31) << "retry marker";
    }
  }
}

// Code 9 from a named primitive: called again after a scavenge, and once
// more after a full collection, through the engine's primitive call.
class NamedPrimitiveMemoryRetry : public ::testing::Test {
 protected:
  GCTestHeap heap;
  CallStack stack;

  void SetUp() override {
    makeClassAt(ByteStringClassIndex, FirstByteFormat, 0);
    makeClassAt(57, FirstCompiledMethodFormat, 0);
    registerNamedCallTestModule();
    flushExternalPrimitiveTable();
    flushMethodCache();
    resetTestFunctionCounts();
    nextProfileTick = 0;
  }
  void TearDown() override {
    flushExternalPrimitiveTable();
    flushMethodCache();
    framePointer = stackPointer = nullptr;
    newMethod = 0;
  }
  // Calls newMethod's primitive as a send does; answers the failure code.
  vlInt send(vlInt theMethod, void (*function)(void)) {
    // newMethod decides whether code 9 is retried, while primitiveFunctionPointer is what gets
    // called. They are passed separately, so a test can pair a numbered method with a function of
    // the test module.
    newMethod = theMethod;
    stack.lay({nilObj});
    primitiveFunctionPointer = functionAddress(function);
    callPrimitiveFunction();
    return primFailCode;
  }
};

TEST_F(NamedPrimitiveMemoryRetry, ANamedPrimitiveIsCalledThreeTimesWithACollectionBetween) {
  vlInt m = methodWithLiteral(117, 0, namedLiteral(NamedCallTestModule, "failsWithNoMemory", 0, 0));
  // A collection can move the method, so it is held in a root and read back from there in each
  // round; m may be stale after the first send.
  heap.roots[0] = m;
  // Through 117 as it binds, through 117 once bound, and straight from the
  // method cache's re-pointed entry.
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    resetTestFunctionCounts();
    // Round 0 finds index 0 and binds, round 1 finds index 1, and round 2 skips 117 and calls
    // table entry 0 itself. newMethod is a 117 method in all three, which is what makes the
    // retries apply.
    void (*entry)(void) = round < 2 ? primitiveExternalCall : externalPrimitiveTable[0];
    EXPECT_EQ(9, send(heap.roots[0], entry));
    // An ASSERT, because the lines below read entries 1 and 2. If the first call saw s scavenges
    // and f full collections, the second must see s + 1 and f, and the third f + 1 full
    // collections.
    ASSERT_EQ(3u, collectionsAtNoMemoryCalls.size());
    auto [scavenges, fullGCs] = collectionsAtNoMemoryCalls[0];
    EXPECT_EQ(scavenges + 1, collectionsAtNoMemoryCalls[1].first) << "a scavenge before the second call";
    EXPECT_EQ(fullGCs, collectionsAtNoMemoryCalls[1].second);
    EXPECT_EQ(fullGCs + 1, collectionsAtNoMemoryCalls[2].second) << "a full collection before the third";
  }
  EXPECT_EQ(integerObjectOf(1), slotOf(slotOf(heap.roots[0], 1), 3));
}

// The same rule for a library plug-in, bound by the library search and
// reaching the VM only through the proxy.
TEST_F(NamedPrimitiveMemoryRetry, ALibraryPrimitiveFailingWith9GetsAScavengeThenAFullCollection) {
  useFixturePlugins();
  // These two exports are ints, not functions. The pointers lead into the library's own data, so
  // they can be used until ioUnloadModule at the end.
  int* failuresLeft = static_cast<int*>(ioLoadFunctionFrom("fixtureRetryFailuresLeft", "FixtureRetry"));
  int* calls = static_cast<int*>(ioLoadFunctionFrom("fixtureRetrySucceedCallCount", "FixtureRetry"));
  ASSERT_NE(nullptr, failuresLeft);
  ASSERT_NE(nullptr, calls);
  // With k failures the library is called min(k, 2) + 1 times. One failure costs a scavenge and a
  // second adds a full collection; with three, the third call fails as well, so code 9 stands and
  // no fourth call follows.
  struct Case {
    int failures;           // how often the library fails before it answers
    vlInt expectedCode;     // the send's outcome
    int expectedCalls;
    vlInt scavenges, fullGCs;
  } cases[] = {{0, 0, 1, 0, 0}, {1, 0, 2, 1, 0}, {2, 0, 3, 1, 1}, {3, 9, 3, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    flushExternalPrimitiveTable();
    flushMethodCache();
    vlInt m = methodWithLiteral(117, 0, namedLiteral("FixtureRetry", "primitiveFailNoMemoryThenSucceed", 0, 0));
    heap.roots[0] = m;
    *failuresLeft = c.failures;
    *calls = 0;
    // The collectors' counts run on from case to case, so the checks compare differences.
    vlInt scavenges = statScavenges, fullGCs = statFullGCs;
    EXPECT_EQ(c.expectedCode, send(heap.roots[0], primitiveExternalCall));
    EXPECT_EQ(c.expectedCalls, *calls);
    EXPECT_EQ(c.scavenges, statScavenges - scavenges);
    EXPECT_EQ(c.fullGCs, statFullGCs - fullGCs);
    if (c.expectedCode == 0) {
      EXPECT_EQ(integerObjectOf(c.expectedCalls), *stackPointer);
    }
  }
  ioUnloadModule("FixtureRetry");
}

TEST_F(NamedPrimitiveMemoryRetry, ANumberedPrimitiveFailingWith9IsNotRetried) {
  vlInt scavenges = statScavenges, fullGCs = statFullGCs;
  // The function fails with 9 as in the named tests, but neither a method with primitive 60 nor
  // the bare number 60 is a named primitive. One call and unchanged collection counts show that no
  // retry took place.
  for (vlInt numbered : {methodWithLiteral(60, 0, nilObj), integerObjectOf(60)}) {
    resetTestFunctionCounts();
    EXPECT_EQ(9, send(numbered, failsWithNoMemoryFunction()));
    EXPECT_EQ(1, failsWithNoMemoryCalls);
  }
  EXPECT_EQ(scavenges, statScavenges);
  EXPECT_EQ(fullGCs, statFullGCs);
}

}  // namespace
