// The primitives' test heap and the way tests call a primitive.
#include "tests/unit/primitive_test_heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/interpreter.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_table.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

namespace {

// Builds a heap whose special objects and class table are filled in far enough for core primitives
// to run, calls primitives on a small private stack, and turns what they leave into text.
// Generated cases run as a chain: primitiveCasesFrom reads lines of tokens, operandFromToken makes
// objects of them, callPrimitive runs the primitive and outcomeOf renders the outcome for
// comparison with the expected text. A PrimitiveHeap has to exist before objects are made or
// primitives called, because both work through VM globals that its constructor sets. The operand
// stack is static too, so each call writes its operands and stack globals afresh.
constexpr vlInt StackWords = 64;
// The stack grows downward: the receiver lies near the high end and each argument one word below
// the last. Words of an earlier call stay here until they are overwritten.
vlInt operandStack[StackWords];

// Nil in each slot makes the object valid at once, so callers store only the slots that matter to
// them.
vlInt oldObject(vlInt slots, vlInt format, vlInt classIndex) {
  vlInt obj = allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(objectBytesForSlots(slots)),
                                                           format, classIndex);
  for (vlInt i = 0; i < slots; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
  return obj;
}

}  // namespace

PrimitiveHeap::PrimitiveHeap(const TestHeapOptions& options) : TestHeap(options) {
  // Indices stored below must stay under 60; slots that are not stored stay nil.
  specialObjects = oldObject(60, ArrayFormat, ArrayClassIndex);
  specialObjectsOop = specialObjects;
  storePointerUncheckedofObjectwithValue(NilObject, specialObjects, nilObj);
  storePointerUncheckedofObjectwithValue(FalseObject, specialObjects, falseObj);
  storePointerUncheckedofObjectwithValue(TrueObject, specialObjects, trueObj);
  // Index 39 is also the class index makeClass writes into the header of each class, so this entry
  // is the class of all classes made here, itself included.
  classObject = makeClass(EmptyFormat, 0, 39);
  classSmallInteger = makeClass(ForwardedFormat, 0, 1);
  // A SmallInteger word ends in binary 01 or 11 (4 is 0x9, 5 is 0xb), so the class stands at index
  // 3 as well as 1. The direct store leaves its hash at 1, where a second makeClass would create
  // another object.
  storePointerUncheckedofObjectwithValue(3, classTableFirstPage, classSmallInteger);
  classCharacter = makeClass(ForwardedFormat, 0, 2);
  classLargeNegative = makeClass(FirstByteFormat, 0, LargeNegativeIntegerClassIndex);
  classLargePositive = makeClass(FirstByteFormat, 0, LargePositiveIntegerClassIndex);
  classFloat = makeClass(FirstLongFormat, 0, FloatClassIndex);
  classMessage = makeClass(NonIndexablePointerFormat, 3, MessageClassIndex);
  classContext = makeClass(IndexablePointerFormat, 6, MethodContextClassIndex);
  classBlock = makeClass(IndexablePointerFormat, 3, BlockClosureClassIndex);
  classFullBlock = makeClass(IndexablePointerFormat, 4, FullBlockClosureClassIndex);
  classArray = makeClass(ArrayFormat, 0, ArrayClassIndex);
  classString = makeClass(FirstByteFormat, 0, ByteStringClassIndex);
  // The literal indices from here on must differ from those already entered, since makeClass
  // replaces whatever the table holds at an index.
  classByteArray = makeClass(FirstByteFormat, 0, 54);
  classWordArray = makeClass(FirstLongFormat, 0, 55);
  classPoint = makeClass(NonIndexablePointerFormat, 2, 56);
  classMethod = makeClass(FirstCompiledMethodFormat, 0, 57);
  storePointerUncheckedofObjectwithValue(ClassArray, specialObjects, classArray);
  storePointerUncheckedofObjectwithValue(ClassFloat, specialObjects, classFloat);
  storePointerUncheckedofObjectwithValue(ClassPoint, specialObjects, classPoint);
  storePointerUncheckedofObjectwithValue(ClassByteString, specialObjects, classString);
  storePointerUncheckedofObjectwithValue(ClassByteArray, specialObjects, classByteArray);
  storePointerUncheckedofObjectwithValue(ClassLargePositiveInteger, specialObjects, classLargePositive);
  storePointerUncheckedofObjectwithValue(ClassLargeNegativeInteger, specialObjects, classLargeNegative);
  storePointerUncheckedofObjectwithValue(ClassMethodContext, specialObjects, classContext);
  // No stack zone exists in this fixture; primitives run on operandStack and have no frame to look
  // at.
  stackPage = nullptr;
  framePointer = nullptr;
  primFailCode = 0;
}

// The format word packs instSpec above bit 16 and the field count below it, so fixedFields must
// stay under 65536. The entry goes straight into the first page of the class table, which limits
// index to that page.
vlInt PrimitiveHeap::makeClass(vlInt instSpec, vlInt fixedFields, vlInt index) {
  vlInt cls = oldObject(3, NonIndexablePointerFormat, 0);
  storePointerUncheckedofObjectwithValue(2, cls, integerObjectOf((instSpec << 16) | fixedFields));
  if (index != 0) {
    storePointerUncheckedofObjectwithValue(index, classTableFirstPage, cls);
    // The hash of a class must equal its table index, because instances name their class by that
    // number.
    setRawHashBitsOfto(cls, index);
  } else {
    setRawHashBitsOfto(cls, 0);
  }
  // Classes are instances of a metaclass the tests never look at.
  setClassIndexOfto(cls, 39);
  return cls;
}

vlInt PrimitiveHeap::newObject(vlInt classIndex, vlInt format, vlInt slots, vlInt fill) {
  vlInt obj = allocateNewSpaceSlotsformatclassIndex(slots, format, classIndex);
  for (vlInt i = 0; i < slots; i++) storePointerUncheckedofObjectwithValue(i, obj, fill);
  // Slots are 4 bytes and objects fill whole 8-byte units, so an odd count leaves one padding
  // word. With 3 slots, index 3 is that word, and it is cleared.
  if (slots & 1) storePointerUncheckedofObjectwithValue(slots, obj, 0);
  return obj;
}

vlInt PrimitiveHeap::newBytes(vlInt classIndex, const std::vector<uint8_t>& bytes) {
  vlInt n = static_cast<vlInt>(bytes.size());
  vlInt slots = (n + 3) / 4;
  // The format's low bits count the unused bytes of the last slot. Five bytes take 2 slots and add
  // (4 - 5) & 3 = 3, giving 8 - 3 = 5; four bytes add 0.
  vlInt obj = newObject(classIndex, FirstByteFormat + ((4 - n) & 3), slots, 0);
  for (vlInt i = 0; i < n; i++) storeByteofObjectwithValue(i, obj, bytes[static_cast<size_t>(i)]);
  return obj;
}

vlInt PrimitiveHeap::newFloat(double value) {
  vlInt obj = newObject(FloatClassIndex, FirstLongFormat, 2, 0);
  // Copying the bits rather than converting keeps 0.0 and -0.0 apart.
  std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(obj + BaseHeaderSize)), &value, sizeof value);
  return obj;
}

// The length is taken as given, so unnormalized integers can be made: "1ff" in 3 bytes becomes ff
// 01 00. The sign lives only in the class, not in the bytes.
vlInt PrimitiveHeap::newLargeInteger(bool negative, const std::string& hexMagnitude, vlInt bytes) {
  std::vector<uint8_t> magnitude(static_cast<size_t>(bytes), 0);
  // Hex digits, most significant first.
  size_t k = 0;
  for (size_t i = hexMagnitude.size(); i-- > 0; k++) {
    char c = hexMagnitude[i];
    unsigned digit = static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // Digit k counts from the least significant end; an even k fills the low half of byte k / 2
    // and an odd k the high half. Digits that do not fit in the requested bytes are dropped.
    if (k / 2 < magnitude.size()) magnitude[k / 2] = static_cast<uint8_t>(magnitude[k / 2] | (digit << (4 * (k & 1))));
  }
  return newBytes(negative ? LargeNegativeIntegerClassIndex : LargePositiveIntegerClassIndex, magnitude);
}

PrimitiveCall callPrimitive(vlInt n, const std::vector<vlInt>& operands) {
  return callPrimitiveFunction(reinterpret_cast<void (*)()>(primitiveTable[n]), operands);
}

// Three operands put the receiver at word 62 and the arguments at 61 and 60, with stackPointer at
// word 60 and argumentCount 2. There must be at least one operand, the receiver, and at most 62.
PrimitiveCall callPrimitiveFunction(void (*primitive)(), const std::vector<vlInt>& operands) {
  PrimitiveCall call;
  vlInt count = static_cast<vlInt>(operands.size());
  // A word below the operands and one above them show stray writes.
  vlInt* base = operandStack + StackWords - 2;
  base[1] = 0x5A5A5A5A;
  for (vlInt i = 0; i < count; i++) base[-i] = operands[static_cast<size_t>(i)];
  vlInt* top = base - (count - 1);
  top[-1] = 0x3C3C3C3C;
  stackPointer = reinterpret_cast<char*>(top);
  argumentCount = count - 1;
  primitiveReceiverSlot = reinterpret_cast<char*>(base);
  primFailCode = 0;
  primitive();
  call.code = primFailCode;
  if (call.code != 0) {
    // A failing primitive must leave its operands in place, so the pointer, the marker above the
    // receiver and each operand are compared. The flag of the branch not taken keeps its default
    // of true.
    call.stackIntact = stackPointer == reinterpret_cast<char*>(top) && base[1] == 0x5A5A5A5A;
    for (vlInt i = 0; i < count; i++)
      if (base[-i] != operands[static_cast<size_t>(i)]) call.stackIntact = false;
  } else {
    // Success pops the arguments and puts the answer in the receiver's slot, so the pointer ends
    // at base for any argument count.
    call.balanced = stackPointer == reinterpret_cast<char*>(base);
    call.result = *base;
  }
  return call;
}

// Immediate values are sorted out first because they have no header for the later class tests to
// read.
std::string describeOop(vlInt oop) {
  char buffer[64];
  if (isIntegerObject(oop)) {
    std::snprintf(buffer, sizeof buffer, "i:%ld", static_cast<long>(integerValueOf(oop)));
    return buffer;
  }
  if (isCharacterObject(oop)) {
    std::snprintf(buffer, sizeof buffer, "c:%lu", static_cast<unsigned long>(characterValueOf(oop)));
    return buffer;
  }
  if (oop == trueObj) return "true";
  if (oop == falseObj) return "false";
  if (oop == nilObj) return "nil";
  if (isLargeIntegerObject(oop)) {
    vlInt bytes = numBytesOf(oop);
    std::string hex;
    bool leading = true;
    for (vlInt i = bytes - 1; i >= 0; i--) {
      vlInt b = fetchByteofObject(i, oop);
      // Leading zero bytes are skipped except the last one, so zero prints as "0". The bytes ff 01
      // 00 give "L3:+1ff"; the length still shows that the answer was not normalized.
      if (leading && b == 0 && i > 0) continue;
      std::snprintf(buffer, sizeof buffer, leading ? "%x" : "%02x", static_cast<unsigned>(b));
      hex += buffer;
      leading = false;
    }
    std::snprintf(buffer, sizeof buffer, "L%ld:%c", static_cast<long>(bytes),
                  isLargeNegativeIntegerObject(oop) ? '-' : '+');
    return buffer + hex;
  }
  if (isFloatObject(oop)) {
    uvlLong bits = long64At(oop + BaseHeaderSize);
    std::snprintf(buffer, sizeof buffer, "f:%016llx", static_cast<unsigned long long>(bits));
    return buffer;
  }
  return "obj";
}

std::vector<PrimitiveCase> primitiveCasesFrom(const char* script) {
  std::string command = std::string(ZERVAW_PYTHON) + " " + ZERVAW_UNIT_TEST_DIR + "/" + script;
  std::vector<PrimitiveCase> cases;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return cases;
  }
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // The pipe is closed only after it has been read to its end, so the generator cannot stall on a
  // full pipe. A bad exit status fails the test, yet the cases already read are still returned.
  EXPECT_EQ(0, pclose(pipe)) << command;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    PrimitiveCase c;
    // Blank lines and lines with fewer than four fields are skipped silently.
    if (fields >> c.prim >> c.receiver >> c.argument >> c.expected) cases.push_back(std::move(c));
  }
  return cases;
}

double doubleFromToken(const std::string& token) {
  uvlLong bits = std::stoull(token.substr(token.find(':') + 1), nullptr, 16);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The "-" token that stands for no argument has no branch here, so callers must leave that operand
// out. For "L3:+1ff" the length is read before the colon, the sign just after it, and the digits
// from there on.
vlInt operandFromToken(PrimitiveHeap& heap, const std::string& token) {
  if (token == "nil") return nilObj;
  if (token.rfind("i:", 0) == 0) return integerObjectOf(static_cast<vlInt>(std::stol(token.substr(2))));
  if (token.rfind("f:", 0) == 0) return heap.newFloat(doubleFromToken(token));
  size_t colon = token.find(':');
  vlInt bytes = static_cast<vlInt>(std::stol(token.substr(1, colon - 1)));
  return heap.newLargeInteger(token[colon + 1] == '-', token.substr(colon + 2), bytes);
}

std::string outcomeOf(const PrimitiveCall& call) {
  if (call.code != 0) {
    // The stack is judged before the code, so a primitive that fails with the expected code but
    // disturbs its operands still does not match.
    if (!call.stackIntact) return "stack changed by a failure";
    return call.code == 1 ? "fail" : "fail" + std::to_string(call.code);
  }
  return call.balanced ? describeOop(call.result) : "unbalanced stack";
}
