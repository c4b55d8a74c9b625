// The object-access primitive generators run natively on objects of every
// format the element rule distinguishes (pointers with and without fixed
// fields, a context, an ephemeron, 8-, 16- and 32-bit elements with unused
// trailing elements, a compiled method's literal frame and bytecodes, a
// Float) and on immediates, each answer and each store compared with the
// engine's primitive function on the same operands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/jit_primitive_fixture.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitives.h"

namespace {

// Runs generated primitives beside the engine's own functions on the same operands and requires
// that an answer from machine code be the engine's answer, with the same effect on the object.
// Machine code may decline and fall through, so most comparisons also demand a minimum number of
// inline answers; otherwise a generator that always declined would pass. Primitives that store run
// both ways from the same saved body, while those that allocate have their new objects compared by
// header and contents. The base fixture supplies the heap, the runners and the special values that
// report a fall-through or clobbered registers.
constexpr vlInt FixedAndIndexableIndex = 60;

class ObjectAccessPrimitivesTest : public PrimitiveGeneratorTest {
 protected:
  void SetUp() override {
    PrimitiveGeneratorTest::SetUp();
    // The class needs the heap that the base set-up makes. Its two fixed fields come before the
    // indexed ones, so index 1 is slot 2.
    makeClassAt(FixedAndIndexableIndex, IndexablePointerFormat, 2);
  }

  // The bytes may run past the elements in use, into the unused tail that format declares, but
  // must fit in 4 * slots.
  static vlInt withBits(vlInt slots, vlInt format, vlInt classIndex, const std::vector<uint8_t>& bytes) {
    vlInt obj = allocateSlotsformatclassIndex(static_cast<uvlInt>(slots), format, classIndex);
    std::memset(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(obj + BaseHeaderSize)), 0, 4 * static_cast<size_t>(slots));
    for (size_t i = 0; i < bytes.size(); i++) byteAtput(obj + BaseHeaderSize + static_cast<vlInt>(i), bytes[i]);
    return obj;
  }

  // Each call allocates a new set, so heap objects from two calls are different objects even where
  // their contents agree.
  std::vector<vlInt> receivers() {
    std::vector<vlInt> result;
    vlInt array = newArrayOf(3);
    store(array, 0, integerObjectOf(7));
    store(array, 2, characterObjectOf(97));
    result.push_back(array);
    vlInt codes = newArrayOf(3);
    store(codes, 0, integerObjectOf(0x1FFFFFFF));
    store(codes, 1, integerObjectOf(-1));
    store(codes, 2, integerObjectOf(0x20000000));
    result.push_back(codes);
    // Two of the five slots are fixed fields: at: 1 reads 102, at: 3 reads 104, and 4 is out of
    // range.
    vlInt fixed = allocateSlotsformatclassIndex(5, IndexablePointerFormat, FixedAndIndexableIndex);
    for (vlInt i = 0; i < 5; i++) storePointerUncheckedofObjectwithValue(i, fixed, integerObjectOf(100 + i));
    result.push_back(fixed);
    result.push_back(newWeakArray(2));
    result.push_back(newPointers(PlainObjectIndex, PlainObjectFields));
    result.push_back(newContext(2));
    result.push_back(newEphemeron(nilObj, nilObj));
    // Bytes: 5 of 8 used (format 19), then 8 of 8.
    result.push_back(withBits(2, FirstByteFormat + 3, ByteArrayIndex, {1, 2, 3, 4, 255, 9, 9, 9}));
    result.push_back(withBits(2, FirstByteFormat, ByteArrayIndex, {0, 1, 2, 3, 4, 5, 6, 200}));
    // 16-bit elements: 3 of 4 used.
    result.push_back(withBits(2, FirstShortFormat + 1, WordArrayIndex, {0xFF, 0xFF, 7, 0, 1, 1, 9, 9}));
    // 32-bit elements: 3, and 2 of 3 used; past the SmallInteger range too.
    result.push_back(withBits(3, FirstLongFormat, WordArrayIndex, {0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0x40, 5, 0, 0, 0}));
    // Lowest byte first, the elements are 0x1FFFFFFF, 0x20000000 and 0x10000, which all fit a
    // SmallInteger.
    result.push_back(withBits(3, FirstLongFormat, WordArrayIndex, {0xFF, 0xFF, 0xFF, 0x1F, 0, 0, 0, 0x20, 0, 0, 1, 0}));
    result.push_back(withBits(3, FirstLongFormat + 1, WordArrayIndex, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    result.push_back(floatObjectOf(1.5));
    // A compiled method of one literal and 8 bytecodes.
    vlInt method = withBits(4, FirstCompiledMethodFormat, ByteArrayIndex, {});
    // The header word states one literal, so the bytecodes start 8 bytes into the body, after two
    // slots.
    storePointerUncheckedofObjectwithValue(0, method, integerObjectOf(1));
    storePointerUncheckedofObjectwithValue(1, method, nilObj);
    for (vlInt i = 0; i < 8; i++) byteAtput(method + BaseHeaderSize + 8 + i, 0x70 + i);
    result.push_back(method);
    result.push_back(integerObjectOf(3));
    result.push_back(characterObjectOf(97));
    result.push_back(nilObj);
    return result;
  }

  static std::vector<vlInt> indexes() {
    std::vector<vlInt> result;
    // For the compiled method, one-based byte indexes 9 to 16 are the bytecodes, with 8 and 17
    // just outside. The last value is the largest SmallInteger, and scaling it by a four-byte
    // element size would overflow 32 bits.
    for (vlInt i : {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 16, 17, -1, 1073741823}) result.push_back(integerObjectOf(i));
    result.push_back(characterObjectOf(1));
    result.push_back(nilObj);
    return result;
  }

  // The copy takes in whole slots, so a stray store into the unused tail also shows up. Immediates
  // have no body to read and give an empty vector.
  static std::vector<uint8_t> bodyOf(vlInt obj) {
    if (isImmediate(obj)) return {};
    const uint8_t* body = reinterpret_cast<const uint8_t*>(static_cast<uvlIntptr_t>(obj + BaseHeaderSize));
    return std::vector<uint8_t>(body, body + 4 * numSlotsOf(obj));
  }
  static void restoreBody(vlInt obj, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(obj + BaseHeaderSize)), bytes.data(), bytes.size());
  }

  // Runs generator and function on every operand tuple; answers the number
  // of answers the machine code gave.
  int compareOn(const char* name, vlInt (*generator)(void), void (*function)(void), vlInt numArgs,
                const std::vector<vlInt>& arguments, const std::vector<vlInt>& values) {
    // Receives the generator's own result, which decides further down whether a fall-through must
    // mean failure.
    vlInt answer = 0;
    Runner run = compile(generator, &answer, numArgs);
    int inlineAnswers = 0;
    for (vlInt receiver : receivers()) {
      // A primitive without this operand gets a single pass with a dummy 0, so the loops still run
      // once.
      for (vlInt argument : numArgs >= 1 ? arguments : std::vector<vlInt>{0}) {
        for (vlInt value : numArgs == 2 ? values : std::vector<vlInt>{0}) {
          std::vector<uint8_t> before = bodyOf(receiver);
          vlInt code = 0;
          vlInt expected = engine(function, numArgs, receiver, argument, &code, value);
          std::vector<uint8_t> afterEngine = bodyOf(receiver);
          // The engine may have stored into the receiver, so its bytes are put back before the
          // machine code runs on the same state.
          restoreBody(receiver, before);
          vlInt got = run(receiver, argument, value);
          std::string where = std::string(name) + " of " + describe(receiver) + " with " + describe(argument) +
                              (numArgs == 2 ? " and " + describe(value) : std::string());
          // After a failure the method's body or the engine's function carries on with the same
          // operands, so they must still be in their registers.
          EXPECT_NE(ClobberedRegisters, got) << where << ": a failure changed the argument registers";
          if (got != FellThrough && got != ClobberedRegisters) {
            inlineAnswers++;
            EXPECT_EQ(0, code) << where << ": machine code answered " << describe(got) << ", the engine fails";
            EXPECT_TRUE(sameAnswer(expected, got)) << where << ": " << describe(got) << " for " << describe(expected);
            EXPECT_TRUE(afterEngine == bodyOf(receiver)) << where << ": the object differs from the engine's store";
          } else {
            // A store that fails must do so before writing anything, or the code that runs next
            // would see a half-changed object.
            EXPECT_TRUE(before == bodyOf(receiver)) << where << ": a failure changed the object";
            // With this result no engine function is tried after the machine code, so a failure
            // there is right only if the engine fails too. In other cases falling through merely
            // leaves the work to the function.
            if (answer == PrimCompleteFallsToBody) {
              EXPECT_NE(0, code) << where << ": the machine code fails into the body, the engine answers";
            }
          }
          restoreBody(receiver, before);
        }
      }
    }
    return inlineAnswers;
  }
};

TEST_F(ObjectAccessPrimitivesTest, IndexedAccessAndSizeAnswerAsTheEngine) {
  std::vector<vlInt> values;
  // The values lie on both sides of the 8-bit and 16-bit limits, so a store into narrow elements
  // must check its range; the Character, nil and Array added below are not integers at all.
  for (vlInt v : {0, 255, 256, 65535, 65536, -1, 1073741823}) values.push_back(integerObjectOf(v));
  values.push_back(characterObjectOf(65));
  values.push_back(nilObj);
  values.push_back(newArrayOf(1));
  EXPECT_GT(compareOn("at:", genPrimitiveAt, primitiveAt, 1, indexes(), {}), 20);
  EXPECT_GT(compareOn("at:put:", genPrimitiveAtPut, primitiveAtPut, 2, indexes(), values), 40);
  EXPECT_GT(compareOn("size", genPrimitiveSize, primitiveSize, 0, {}, {}), 8);
  std::vector<vlInt> characters;
  for (vlInt code : {0, 65, 255, 256, 65535, 65536, 0x1FFFFFFF, 0x3FFFFFFF}) characters.push_back(characterObjectOf(code));
  characters.push_back(integerObjectOf(65));
  characters.push_back(nilObj);
  // The method has a header and one literal, so indexes 1 and 2 are the valid ones, which gives
  // the bound of 2.
  EXPECT_GE(compareOn("objectAt:", genPrimitiveObjectAt, primitiveObjectAt, 1, indexes(), {}), 2);
  EXPECT_GT(compareOn("string at:", genPrimitiveStringAt, primitiveStringAt, 1, indexes(), {}), 15);
  EXPECT_GT(compareOn("string at:put:", genPrimitiveStringAtPut, primitiveStringAtPut, 2, indexes(), characters), 30);
}

TEST_F(ObjectAccessPrimitivesTest, IdentityClassHashAndConversionsAnswerAsTheEngine) {
  // These come from a separate call, so only the immediates and nil can be identical to a receiver
  // in compareOn.
  std::vector<vlInt> others = receivers();
  vlInt hashed = newArrayOf(1);
  setRawHashBitsOfto(hashed, 4321);
  others.push_back(hashed);
  EXPECT_GT(compareOn("==", genPrimitiveIdentical, primitiveIdentical, 1, others, {}), 10);
  EXPECT_GT(compareOn("~~", genPrimitiveNotIdentical, primitiveNotIdentical, 1, others, {}), 10);
  EXPECT_GT(compareOn("class", genPrimitiveClass, primitiveClass, 0, {}, {}), 10);
  EXPECT_GE(compareOn("asCharacter", genPrimitiveAsCharacter, primitiveAsCharacter, 0, {}, {}), 1);
  EXPECT_GE(compareOn("immediateAsInteger", genPrimitiveImmediateAsInteger, primitiveImmediateAsInteger, 0, {}, {}), 2);
  // Only an object that has a hash answers inline; the function gives one.
  vlInt answer;
  Runner hash = compile(genPrimitiveIdentityHash, &answer, 0);
  EXPECT_EQ(integerObjectOf(4321), hash(hashed, 0, 0));
  EXPECT_EQ(FellThrough, hash(integerObjectOf(42), 0, 0));
  vlInt unhashed = newArrayOf(1);
  // A raw hash of 0 means that none has been given yet, so the machine code must leave the object
  // to the function.
  setRawHashBitsOfto(unhashed, 0);
  EXPECT_EQ(FellThrough, hash(unhashed, 0, 0));
}

TEST_F(ObjectAccessPrimitivesTest, InstancesMadeInlineAreTheEnginesInstances) {
  std::vector<vlInt> classes;
  for (vlInt index : {ArrayIndex, ByteArrayIndex, WordArrayIndex, PlainObjectIndex, MetaclassIndex, EphemeronIndex,
                      WeakArrayIndex, FixedAndIndexableIndex, UndefinedObjectIndex})
    classes.push_back(classAtIndex(index));
  vlInt unindexed = makeClassAt(61, NonIndexablePointerFormat, 2);
  // Clearing the hash takes away the index by which machine code could name the class in a new
  // object's header.
  setRawHashBitsOfto(unindexed, 0);  // not yet in the class table: the function enters it
  classes.push_back(unindexed);
  classes.push_back(makeClassAt(FloatClassIndex, FirstLongFormat, 0));
  classes.push_back(makeClassAt(62, NonIndexablePointerFormat, 300));
  classes.push_back(newArrayOf(3));  // no class at all
  classes.push_back(integerObjectOf(5));
  // The same shape and contents: class, format, slots (the padding aside).
  auto same = [](vlInt a, vlInt b) {
    if (isImmediate(a) || isImmediate(b)) return a == b;
    if (classIndexOf(a) != classIndexOf(b) || formatOf(a) != formatOf(b) || numSlotsOf(a) != numSlotsOf(b) ||
        rawHashBitsOf(b) != 0)
      return false;
    return std::memcmp(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(a + BaseHeaderSize)),
                       reinterpret_cast<void*>(static_cast<uvlIntptr_t>(b + BaseHeaderSize)),
                       4 * static_cast<size_t>(numSlotsOf(a))) == 0;
  };
  const struct {
    const char* name;
    vlInt (*generator)(void);
    void (*function)(void);
    vlInt numArgs;
  } primitives[] = {{"new", genPrimitiveNew, primitiveNew, 0}, {"new:", genPrimitiveNewWithArg, primitiveNewWithArg, 1}};
  std::vector<vlInt> sizes;
  // As byte counts, 1016 fills 254 slots and 1017 needs 255, the same step that 254 and 255 make
  // for arrays.
  for (vlInt n : {0, 1, 2, 3, 5, 7, 254, 255, 1016, 1017, -1}) sizes.push_back(integerObjectOf(n));
  sizes.push_back(nilObj);
  int inlineAnswers = 0;
  for (const auto& p : primitives) {
    vlInt answer;
    Runner run = compile(p.generator, &answer, p.numArgs);
    for (vlInt cls : classes) {
      for (vlInt size : p.numArgs == 1 ? sizes : std::vector<vlInt>{0}) {
        vlInt hash = isImmediate(cls) ? 0 : rawHashBitsOf(cls);
        vlInt code;
        vlInt expected = engine(p.function, p.numArgs, cls, size, &code);
        // The engine may have entered the class in the table and so given it a hash. Putting the
        // old value back lets the machine code meet the class as the engine first saw it.
        if (!isImmediate(cls)) setRawHashBitsOfto(cls, hash);
        vlInt got = run(cls, size, 0);
        std::string where = std::string(p.name) + " of " + describe(cls) + " with " + describe(size);
        ASSERT_NE(ClobberedRegisters, got) << where;
        if (got == FellThrough) continue;
        inlineAnswers++;
        EXPECT_EQ(0, code) << where << ": machine code answered, the engine fails";
        EXPECT_TRUE(same(expected, got)) << where;
        // Inline allocation is expected to take place in new space.
        EXPECT_TRUE(isYoung(got)) << where;
      }
    }
  }
  EXPECT_GT(inlineAnswers, 15);
  // A ByteArray of 5 bytes has 2 slots and format 19.
  vlInt answer;
  vlInt bytes = compile(genPrimitiveNewWithArg, &answer, 1)(classAtIndex(ByteArrayIndex), integerObjectOf(5), 0);
  ASSERT_NE(FellThrough, bytes);
  EXPECT_EQ(2, numSlotsOf(bytes));
  // Five bytes round up to (5 + 3) / 4 = 2 slots, and the 3 bytes left over are added to the
  // format.
  EXPECT_EQ(FirstByteFormat + 3, formatOf(bytes));
}

TEST_F(ObjectAccessPrimitivesTest, ACopyMadeInlineIsTheEnginesCopy) {
  vlInt answer;
  Runner copy = compile(genPrimitiveShallowCopy, &answer, 0);
  int inlineAnswers = 0;
  std::vector<vlInt> objects = receivers();
  vlInt flagged = newArrayOf(3);
  // The hash and the immutable bit set header bits beyond the shape, so the header comparison
  // below shows whether the copy treats them as the engine does.
  setRawHashBitsOfto(flagged, 77);
  longAtput(flagged, static_cast<vlInt>(static_cast<uvlInt>(longAt(flagged)) | ImmutableBit));
  objects.push_back(flagged);
  // With no slots the content comparison covers 0 bytes, which leaves identity and the two header
  // words to check.
  objects.push_back(newArrayOf(0));
  for (vlInt obj : objects) {
    vlInt code;
    vlInt expected = engine(primitiveClone, 0, obj, 0, &code);
    vlInt got = copy(obj, 0, 0);
    ASSERT_NE(ClobberedRegisters, got) << describe(obj);
    if (got == FellThrough) continue;
    inlineAnswers++;
    ASSERT_EQ(0, code) << describe(obj);
    // An immediate is its own copy and has no header in memory, so the loop moves on before the
    // reads below.
    if (isImmediate(obj)) {
      EXPECT_EQ(obj, got);
      continue;
    }
    EXPECT_NE(obj, got);
    // Both header words must match whole, so that class, format, slot count, hash and flags are
    // compared at once.
    EXPECT_EQ(longAt(expected), longAt(got)) << describe(obj) << ": header word 0";
    EXPECT_EQ(longAt(expected + 4), longAt(got + 4)) << describe(obj) << ": header word 1";
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(expected + BaseHeaderSize)),
                             reinterpret_cast<void*>(static_cast<uvlIntptr_t>(got + BaseHeaderSize)),
                             4 * static_cast<size_t>(numSlotsOf(obj))))
        << describe(obj);
  }
  EXPECT_GT(inlineAnswers, 10);
}

}  // namespace
