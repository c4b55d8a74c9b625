// A test heap for the core primitives: the object-memory test heap plus a
// special objects array, the kernel classes at their fixed class indices, a
// few ordinary classes, and a small operand stack on which a primitive is
// called the way the engine calls it.
#pragma once

#include <string>
#include <vector>

#include "tests/unit/test_heap.h"
#include "vm/vltypes.h"

struct PrimitiveHeap : TestHeap {
  explicit PrimitiveHeap(const TestHeapOptions& options = {});

  // A class object (superclass nil, empty method dictionary nil, format word)
  // entered into the class table at index, or left unentered (hash 0) when
  // index is 0.
  vlInt makeClass(vlInt instSpec, vlInt fixedFields, vlInt index = 0);

  // Objects made directly in eden, slots set as stated.
  vlInt newObject(vlInt classIndex, vlInt format, vlInt slots, vlInt fill);
  vlInt newBytes(vlInt classIndex, const std::vector<uint8_t>& bytes);
  vlInt newFloat(double value);
  // A large integer of exactly `bytes` magnitude bytes (least significant
  // first), negative or not; the magnitude is given in hexadecimal.
  vlInt newLargeInteger(bool negative, const std::string& hexMagnitude, vlInt bytes);

  vlInt classArray = 0, classByteArray = 0, classString = 0, classFloat = 0, classPoint = 0,
        classLargePositive = 0, classLargeNegative = 0, classContext = 0, classObject = 0,
        classWordArray = 0, classMethod = 0, classMessage = 0, classBlock = 0, classFullBlock = 0,
        classSmallInteger = 0, classCharacter = 0;
  vlInt specialObjects = 0;
};

// What a primitive left: its failure code, the word in the receiver slot
// after a success (the answer), and whether a failure left the stack exactly
// as it was.
struct PrimitiveCall {
  vlInt code = 0;
  vlInt result = 0;
  bool stackIntact = true;
  bool balanced = true;  // on success: the receiver and arguments were replaced by one word
};

// Pushes operands (receiver first), sets argumentCount to operands - 1 and
// calls primitive number n as the engine does (failure code cleared first).
PrimitiveCall callPrimitive(vlInt n, const std::vector<vlInt>& operands);
// The same for a primitive function of a plug-in.
PrimitiveCall callPrimitiveFunction(void (*primitive)(), const std::vector<vlInt>& operands);

// A result decoded for comparison: "i:<decimal>" SmallInteger,
// "L<bytes>:<sign><hex>" large integer, "c:<code>" Character, "true",
// "false", "nil", "f:<16 hex digits>" Float bits, or "obj".
std::string describeOop(vlInt oop);

// One line of a case generator's output: primitive number, receiver and
// argument tokens ("-" for no argument) and the expected outcome.
struct PrimitiveCase {
  int prim = 0;
  std::string receiver, argument, expected;
};

// Runs the Python case generator `script` of this directory and answers its
// cases; a generator that fails fails the calling test.
std::vector<PrimitiveCase> primitiveCasesFrom(const char* script);

// An operand from a case token: "nil", "i:<decimal>" SmallInteger,
// "f:<16 hex digits>" Float bits, or "L<bytes>:<sign><hex>" large integer.
vlInt operandFromToken(PrimitiveHeap& heap, const std::string& token);

// The double whose bits follow the token's colon ("f:<hex>", "~f:<hex>").
double doubleFromToken(const std::string& token);

// A call's outcome as the case generators write it: the answer decoded by
// describeOop, "fail" for code 1, "fail<code>" for other codes, or what went
// wrong with the stack.
std::string outcomeOf(const PrimitiveCall& call);
