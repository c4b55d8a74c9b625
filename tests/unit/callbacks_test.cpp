// Callbacks into the image, the refusals: nested entries and leaves outside a
// primitive or beyond the depth limit, callback sends the Quorl class cannot
// take (no such method, a method with a primitive, the wrong argument count),
// and returns through a kind that is no SmallInteger or a dead context. A
// refusal answers 0 and leaves the stack, the send registers and the callback
// record as they were. (Accepted callbacks run in the program tests, where a
// fixture library checks the native stack pointers around each one.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/primitive_test_heap.h"
#include "vm/exec/callbacks.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

constexpr vlInt MetaclassIndex = 70;
constexpr vlInt DictionaryClassIndex = 71;
constexpr vlInt SelectorClassIndex = 72;

// A compiled method of numArgs arguments and one literal that answers its
// receiver; with a primitive number, its first bytecode calls that primitive.
vlInt compiledMethod(PrimitiveHeap& heap, vlInt numArgs, vlInt primitive) {
  vlInt compiled = heap.newObject(57, FirstCompiledMethodFormat, 3, nilObj);
  vlInt header = integerObjectOf((numArgs << MethodHeaderArgCountShift) | (numArgs << MethodHeaderTempCountShift) | 1) |
                 (primitive != 0 ? MethodHeaderHasPrimitiveBit : 0);
  storePointerUncheckedofObjectwithValue(0, compiled, header);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(compiled + BaseHeaderSize + 8));
  // Primary set: 120 returns the receiver.
  const uint8_t withPrimitive[4] = {static_cast<uint8_t>(PrimaryCallPrimitiveBytecode),
                                    static_cast<uint8_t>(primitive & 255), static_cast<uint8_t>(primitive >> 8), 120};
  const uint8_t plain[4] = {120, 120, 120, 120};
  std::memcpy(bytes, primitive != 0 ? withPrimitive : plain, 4);
  return compiled;
}

// The registers a refused send must leave alone.
struct Registers {
  char* sp;
  vlInt method, selector, function, count;
  static Registers now() { return {stackPointer, newMethod, messageSelector, primitiveFunctionPointer, argumentCount}; }
  bool operator==(const Registers&) const = default;
};

}  // namespace

TEST(Callbacks, NestedEntriesAreRefusedOutsidePrimitivesAndBeyondThirtyTwo) {
  vlInt id = -7;
  primitiveFunctionPointer = 0;
  EXPECT_EQ(0, callbackEnter(&id));
  EXPECT_EQ(0, jmpDepth);
  primitiveFunctionPointer = 1234;
  jmpDepth = MaxCallbackDepth;
  EXPECT_EQ(0, callbackEnter(&id));
  EXPECT_EQ(MaxCallbackDepth, jmpDepth);
  EXPECT_EQ(-7, id);
  // Only the innermost level can be left; never 0 or below, never outside a primitive.
  jmpDepth = 2;
  for (vlInt wrong : {1, 3, 0, -1}) EXPECT_EQ(0, callbackLeave(wrong)) << wrong;
  primitiveFunctionPointer = 0;
  EXPECT_EQ(0, callbackLeave(2));
  jmpDepth = 0;
}

TEST(Callbacks, SendsTheQuorlClassCannotTakeAreRefusedUntouched) {
  struct Case {
    const char* name;
    vlInt numArgs, primitive;  // numArgs -1: no method under the selector
    bool olderSend;
  };
  const std::vector<Case> cases = {
      {"selector not understood", -1, 0, false},
      {"selector not understood, older send", -1, 0, true},
      {"method with a primitive", 1, 1, false},
      {"method with a primitive, older send", 4, 1, true},
      {"two arguments", 2, 0, false},
      {"older send, one argument", 1, 0, true},
      {"older send, two arguments", 2, 0, true},
  };
  for (const Case& c : cases) {
    // The Quorl class, whose metaclass holds the case's method under the
    // callback selector (or nothing).
    PrimitiveHeap heap;
    vlInt selector = heap.newObject(SelectorClassIndex, NonIndexablePointerFormat, 1, nilObj);
    vlInt callbackMethod = c.numArgs < 0 ? 0 : compiledMethod(heap, c.numArgs, c.primitive);
    vlInt dictionary = heap.newObject(DictionaryClassIndex, IndexablePointerFormat, 3, nilObj);
    vlInt methods = heap.newObject(ArrayClassIndex, ArrayFormat, 1, nilObj);
    storePointerUncheckedofObjectwithValue(1, dictionary, methods);
    if (callbackMethod != 0) {
      storePointerUncheckedofObjectwithValue(0, dictionary, integerObjectOf(1));
      storePointerUncheckedofObjectwithValue(2, dictionary, selector);
      storePointerUncheckedofObjectwithValue(0, methods, callbackMethod);
    }
    vlInt metaclass = heap.makeClass(NonIndexablePointerFormat, 0, MetaclassIndex);
    storePointerUncheckedofObjectwithValue(1, metaclass, dictionary);
    vlInt quorlClass = heap.newObject(MetaclassIndex, NonIndexablePointerFormat, 3, nilObj);
    storePointerUncheckedofObjectwithValue(ClassQuorl, heap.specialObjects, quorlClass);
    storePointerUncheckedofObjectwithValue(SelectorCallbackEntry, heap.specialObjects, selector);
    vlInt stack[16] = {};
    stackPointer = reinterpret_cast<char*>(&stack[8]);
    std::memset(methodCache, 0, sizeof methodCache);
    newMethod = nilObj;
    messageSelector = trueObj;
    primitiveFunctionPointer = 4321;
    argumentCount = 3;
    const Registers before = Registers::now();

    VMCallbackContext record;
    std::memset(&record, 0x5A, sizeof record);
    VMCallbackContext untouched = record;
    vlInt answer = c.olderSend ? sendInvokeCallbackStackRegistersJmpbuf(1, 2, 3, 4) : sendInvokeCallbackContext(&record);
    EXPECT_EQ(0, answer) << c.name;
    EXPECT_TRUE(before == Registers::now()) << c.name;
    EXPECT_EQ(0, std::memcmp(&record, &untouched, sizeof record)) << c.name;
    for (vlInt word : stack) EXPECT_EQ(0, word) << c.name;
    // A method the lookup found was refused for what it is, not missed.
    if (callbackMethod != 0) {
      EXPECT_NE(nullptr, probeMethodCache(selector, MetaclassIndex)) << c.name;
    }
  }
}

TEST(Callbacks, ReturnsThroughABadKindOrADeadContextAreRefused) {
  PrimitiveHeap heap;
  // A single context whose sender and pc are nil: dead.
  vlInt dead = heap.newObject(MethodContextClassIndex, IndexablePointerFormat, 22, nilObj);
  // One that looks live (a SmallInteger pc) but whose sender is dead.
  vlInt orphan = heap.newObject(MethodContextClassIndex, IndexablePointerFormat, 22, nilObj);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, orphan, integerObjectOf(1));
  storePointerUncheckedofObjectwithValue(SenderIndex, orphan, dead);
  vlInt stack[16] = {};
  stackPointer = reinterpret_cast<char*>(&stack[8]);
  char* sp = stackPointer;
  VMCallbackContext record;
  std::memset(&record, 0, sizeof record);

  EXPECT_EQ(0, returnAsThroughCallbackContext(nilObj, &record, orphan));
  EXPECT_EQ(0, returnAsThroughCallbackContext(trueObj, &record, orphan));
  EXPECT_EQ(0, returnAsThroughCallbackContext(integerObjectOf(1), &record, dead));
  EXPECT_EQ(0, returnAsThroughCallbackContext(integerObjectOf(1), &record, orphan));
  EXPECT_EQ(0, returnAsThroughCallbackContext(integerObjectOf(1), &record, integerObjectOf(3)));
  EXPECT_EQ(0, returnAsThroughCallbackContext(integerObjectOf(1), nullptr, orphan));
  EXPECT_EQ(0, reestablishContextPriorToCallback(dead));
  EXPECT_EQ(0, reestablishContextPriorToCallback(orphan));
  EXPECT_EQ(sp, stackPointer);
  for (vlInt word : stack) EXPECT_EQ(0, word);
}
