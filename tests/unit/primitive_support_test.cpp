// The primitive support interface: boxing machine integers (the fewest
// magnitude bytes, at least four, least significant first), converting boxes
// and SmallIntegers back with the exact acceptance ranges, failure codes that
// stay first, and Floats. Values are boxed in a test heap's eden. Strings to
// and from C, and the data of Quorls.
#include "vm/prims/primitive_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "tests/unit/primitive_test_heap.h"
#include "tests/unit/test_heap.h"
#include "vm/exec/interpreter.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_table.h"

namespace {

// The magnitude bytes of a large integer as the VM stores them.
std::vector<uint8_t> magnitudeBytes(vlInt large) {
  std::vector<uint8_t> bytes;
  // numBytesOf leaves out the unused bytes at the end of the last slot, so a five-byte magnitude
  // gives five entries.
  for (vlInt i = 0; i < numBytesOf(large); i++) bytes.push_back(static_cast<uint8_t>(fetchByteofObject(i, large)));
  return bytes;
}

// What a box must hold: the class index and the magnitude, least significant
// byte first, in the fewest bytes and at least 4; or a SmallInteger.
struct Expected {
  bool small;
  vlInt classIndex;
  std::vector<uint8_t> bytes;
};

// Works out the expected box by arithmetic on the value, not with the functions being tested. For
// example, 0x100000000 gives the bytes 0, 0, 0, 0, 1 and the positive class.
Expected expectedBox(int64_t value, bool fitsSmall) {
  if (fitsSmall) return {true, 0, {}};
  bool negative = value < 0;
  // The negation is done unsigned, since INT64_MIN has no positive int64_t: 0 - 2^63 modulo 2^64
  // is 2^63.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::vector<uint8_t> bytes;
  for (uint64_t m = magnitude; m; m >>= 8) bytes.push_back(static_cast<uint8_t>(m));
  while (bytes.size() < 4) bytes.push_back(0);
  // The sign is held by the class alone, so a large value and its negation have the same bytes.
  return {false, negative ? LargeNegativeIntegerClassIndex : LargePositiveIntegerClassIndex, bytes};
}

void expectBox(vlInt oop, int64_t value, bool fitsSmall, const char* what) {
  Expected e = expectedBox(value, fitsSmall);
  if (e.small) {
    ASSERT_TRUE(isIntegerObject(oop)) << what << " " << value;
    EXPECT_EQ(value, integerValueOf(oop)) << what;
    return;
  }
  // Class, bytes and format are read from the object, so this must hold before they are looked at.
  ASSERT_TRUE(isNonImmediate(oop)) << what << " " << value;
  EXPECT_EQ(e.classIndex, classIndexOf(oop)) << what << " " << value;
  EXPECT_EQ(e.bytes, magnitudeBytes(oop)) << what << " " << value;
  // A byte object's format is FirstByteFormat plus its number of unused bytes, so a value outside
  // this range is no byte object.
  EXPECT_GE(formatOf(oop), FirstByteFormat) << what;
  EXPECT_LT(formatOf(oop), FirstByteFormat + 8) << what;
}

class PrimitiveSupport : public ::testing::Test {
 protected:
  TestHeap heap;
  // The code is a global and a failure stays in it, so one left by an earlier test would spoil
  // this one.
  void SetUp() override { primFailCode = 0; }
};

// A SmallInteger has 31 bits, one bit of the word being its tag, so the range is -2^30 to 2^30 -
// 1.
constexpr int64_t SmallMin = -(int64_t{1} << 30);
constexpr int64_t SmallMax = (int64_t{1} << 30) - 1;

TEST_F(PrimitiveSupport, BoxesInTheFewestBytesAndConvertsBack) {
  // The values lie around the edges where the box changes: SmallInteger to four bytes, four to
  // five, and the ends of the 32-bit and 64-bit ranges.
  const int64_t values[] = {0, 1, -1, SmallMax, SmallMax + 1, SmallMin, SmallMin - 1,
                            0x7FFFFFFF, 0x80000000LL, -0x80000000LL, -0x80000001LL, 0xFFFFFFFFLL,
                            0x100000000LL, -0x100000000LL, 0xFFFFFFFFFFLL, INT64_MAX, INT64_MIN + 1, INT64_MIN};
  for (int64_t v : values) {
    bool fitsSmall = v >= SmallMin && v <= SmallMax;
    vlInt box = signed64BitIntegerFor(v);
    expectBox(box, v, fitsSmall, "signed64BitIntegerFor");
    EXPECT_EQ(v, signed64BitValueOf(box)) << v;
    EXPECT_EQ(0, primFailCode) << v;
    // Negative values are kept out, since the cast would turn -1 into 2^64 - 1 and box another
    // number.
    if (v >= 0) {
      vlInt positive = positive64BitIntegerFor(static_cast<uint64_t>(v));
      expectBox(positive, v, v <= SmallMax, "positive64BitIntegerFor");
      EXPECT_EQ(static_cast<uint64_t>(v), positive64BitValueOf(positive)) << v;
    }
    if (v >= INT32_MIN && v <= INT32_MAX) {
      vlInt box32 = signed32BitIntegerFor(static_cast<vlInt>(v));
      expectBox(box32, v, fitsSmall, "signed32BitIntegerFor");
      EXPECT_EQ(v, signed32BitValueOf(box32)) << v;
    }
    if (v >= 0 && v <= UINT32_MAX) {
      vlInt box32 = positive32BitIntegerFor(static_cast<uvlInt>(v));
      expectBox(box32, v, v <= SmallMax, "positive32BitIntegerFor");
      EXPECT_EQ(static_cast<uvlInt>(v), positive32BitValueOf(box32)) << v;
    }
    EXPECT_EQ(0, primFailCode) << v;
  }
  // 2^64 - 1 needs all eight bytes of a LargePositiveInteger.
  vlInt top = positive64BitIntegerFor(UINT64_MAX);
  // expectBox takes an int64_t and cannot express this value, so the bytes are checked directly.
  EXPECT_EQ(std::vector<uint8_t>(8, 0xFF), magnitudeBytes(top));
  EXPECT_EQ(UINT64_MAX, positive64BitValueOf(top));
  // 5 bytes: two slots, three unused bytes recorded in the format.
  EXPECT_EQ(FirstByteFormat + 3, formatOf(signed64BitIntegerFor(0x100000000LL)));
}

TEST_F(PrimitiveSupport, ConversionsRejectWhatDoesNotFit) {
  struct Case {
    const char* what;
    int64_t boxed;  // boxed with signed64BitIntegerFor (or positive64 above INT64_MAX)
    // True where the conversion must accept the value. The unsigned ones refuse the negative rows,
    // and 2^31 fits positive32 but not signed32.
    bool positive32, signed32, positive64, signed64;
  };
  const Case cases[] = {
      {"-1", -1, false, true, false, true},
      {"2^31 - 1", 0x7FFFFFFF, true, true, true, true},
      {"2^31", 0x80000000LL, true, false, true, true},
      {"-2^31", -0x80000000LL, false, true, false, true},
      {"-2^31 - 1", -0x80000001LL, false, false, false, true},
      {"2^32 - 1", 0xFFFFFFFFLL, true, false, true, true},
      {"2^32", 0x100000000LL, false, false, true, true},
      {"2^63 - 1", INT64_MAX, false, false, true, true},
      {"-2^63", INT64_MIN, false, false, false, true},
  };
  for (const Case& c : cases) {
    vlInt box = signed64BitIntegerFor(c.boxed);
    // A failure code stays until cleared, so without this a conversion could seem to fail because
    // an earlier one did.
    primFailCode = 0;
    positive32BitValueOf(box);
    EXPECT_EQ(c.positive32 ? 0 : 1, primFailCode) << "positive32BitValueOf " << c.what;
    primFailCode = 0;
    signed32BitValueOf(box);
    EXPECT_EQ(c.signed32 ? 0 : 1, primFailCode) << "signed32BitValueOf " << c.what;
    primFailCode = 0;
    positive64BitValueOf(box);
    EXPECT_EQ(c.positive64 ? 0 : 1, primFailCode) << "positive64BitValueOf " << c.what;
    primFailCode = 0;
    signed64BitValueOf(box);
    EXPECT_EQ(c.signed64 ? 0 : 1, primFailCode) << "signed64BitValueOf " << c.what;
  }
  // 2^63 as a LargePositiveInteger is beyond signed64 but not positive64.
  vlInt twoTo63 = positive64BitIntegerFor(uint64_t{1} << 63);
  primFailCode = 0;
  // The eight bytes fit, but read as signed the top bit would make the value -2^63, so it must
  // fail.
  signed64BitValueOf(twoTo63);
  EXPECT_EQ(1, primFailCode);
  primFailCode = 0;
  EXPECT_EQ(uint64_t{1} << 63, positive64BitValueOf(twoTo63));
  EXPECT_EQ(0, primFailCode);
}

TEST_F(PrimitiveSupport, TheFirstFailureCodeStaysUntilOneOverwrites) {
  vlInt notAnInteger = nilObj;
  EXPECT_EQ(0, checkedIntegerValueOf(notAnInteger));
  EXPECT_EQ(1, primFailCode);
  // primitiveFailFor overwrites the code 1 already there; the five calls after it fail too but
  // keep what they find.
  primitiveFailFor(PrimErrBadIndex);
  positive32BitValueOf(notAnInteger);
  floatValueOf(integerObjectOf(3));  // a SmallInteger is not a Float
  booleanValueOf(nilObj);
  success(0);
  primitiveFail();
  EXPECT_EQ(PrimErrBadIndex, primitiveFailureCode());
  EXPECT_EQ(PrimErrBadArgument, primitiveFailFor(PrimErrBadArgument));
  EXPECT_EQ(PrimErrBadArgument, failed());
  primFailCode = 0;
  EXPECT_EQ(1, booleanValueOf(trueObj));
  EXPECT_EQ(0, booleanValueOf(falseObj));
  EXPECT_EQ(0, primFailCode);
}

TEST_F(PrimitiveSupport, FloatsRoundTripBitForBit) {
  const double values[] = {0.0, -0.0, 1.5, -2.25, 1e308, std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  for (double d : values) {
    vlInt f = floatObjectOf(d);
    EXPECT_EQ(FloatClassIndex, classIndexOf(f));
    EXPECT_EQ(FirstLongFormat, formatOf(f));
    EXPECT_EQ(2, numSlotsOf(f));
    double back = floatValueOf(f);
    // Compared as bytes because == would take -0.0 for 0.0 and would reject NaN.
    EXPECT_EQ(0, std::memcmp(&d, &back, sizeof d)) << d;
    // Slot 0 holds the low word of the IEEE double.
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // denorm_min has only its lowest bit set, so its low word is 1 and its high word 0; swapped
    // words would show.
    EXPECT_EQ(static_cast<uvlInt>(bits), static_cast<uvlInt>(fetchLong32ofObject(0, f))) << d;
  }
  EXPECT_EQ(0, primFailCode);
}

TEST(PrimitiveSupportObjects, StringsToAndFromC) {
  PrimitiveHeap heap;
  primFailCode = 0;
  char* copy = cStringOrNullFor(heap.newBytes(ByteStringClassIndex, {'a', 'b', 'c'}));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(std::string("abc"), copy);
  // The copy is allocated with malloc and belongs to the caller.
  std::free(copy);
  EXPECT_EQ(nullptr, cStringOrNullFor(heap.newBytes(ByteStringClassIndex, {})));
  EXPECT_EQ(nullptr, cStringOrNullFor(nilObj));
  EXPECT_EQ(0, primFailCode) << "an empty string and nil answer null without failing";
  EXPECT_EQ(nullptr, cStringOrNullFor(heap.newBytes(54, {'x'})));
  EXPECT_EQ(PrimErrBadArgument, primFailCode) << "a byte object that is not a ByteString";
  primFailCode = 0;
  EXPECT_EQ(nullptr, cStringOrNullFor(integerObjectOf(3)));
  EXPECT_EQ(PrimErrBadArgument, primFailCode);

  vlInt hello = stringForCString("hello");
  EXPECT_EQ(ByteStringClassIndex, classIndexOf(hello));
  // Five characters take two slots of four bytes, leaving 8 - 5 = 3 unused; no terminator is
  // counted.
  EXPECT_EQ(FirstByteFormat + 3, formatOf(hello));
  ASSERT_EQ(5, numBytesOf(hello));
  // The data begins 8 bytes after the object's address, behind the header.
  EXPECT_EQ(0, std::memcmp("hello", reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(hello + 8)), 5));
  EXPECT_EQ(0, numBytesOf(stringForCString("")));
}

// A Quorl's size word: s > 0 bytes inline after it, or the address of -s bytes
// in the word after it. A size the object cannot back is refused like any
// other non-Quorl (code 3), since the data would lie outside the object.
TEST(PrimitiveSupportObjects, QuorlDataInlineOrElsewhere) {
  PrimitiveHeap heap;
  vlInt quorlClass = heap.makeClass(FirstByteFormat, 0, 64);
  vlInt subclass = heap.makeClass(FirstByteFormat, 0, 65);
  // Slot 0 of a class is its superclass, which makes the second class inherit from the first.
  storePointerUncheckedofObjectwithValue(0, subclass, quorlClass);
  // The Quorl class is found through this special object, so it must be set before the checks run.
  storePointerUncheckedofObjectwithValue(ClassQuorl, heap.specialObjects, quorlClass);
  // Builds an object of the given class whose first word is size. With at least 8 bytes the second
  // word is set as well: it is the address when size is negative or 0, and plain data otherwise.
  auto quorl = [&](vlInt classIndex, vlInt size, vlInt bytes) {
    vlInt q = heap.newBytes(classIndex, std::vector<uint8_t>(static_cast<size_t>(bytes), 0));
    storeLong32ofObjectwithValue(0, q, size);
    if (bytes >= 8) storeLong32ofObjectwithValue(1, q, 0x12345678);
    return q;
  };
  struct Case {
    const char* what;
    vlInt classIndex, size, bytes;
    vlInt expectedSize;        // -1: refused with code 3
    bool inlineData;
  };
  // An inline size of 8 needs 4 + 8 = 12 bytes and just fits; 9 would need 13. Data elsewhere
  // needs 8 bytes, for the size and the address. 0x80000000 is the smallest 32-bit integer, whose
  // negation does not fit.
  const Case cases[] = {
      {"inline", 64, 8, 12, 8, true},
      {"inline, of a subclass", 65, 3, 8, 3, true},
      {"inline, the size shorter than the object", 64, 1, 12, 1, true},
      {"elsewhere", 64, -16, 8, 16, false},
      {"elsewhere, no data", 64, 0, 8, 0, false},
      {"inline data past the object", 64, 9, 12, -1, false},
      {"no room for the address", 64, -16, 4, -1, false},
      {"a size without a magnitude", 64, static_cast<vlInt>(0x80000000u), 8, -1, false},
      {"not a Quorl", 54, 4, 8, -1, false},
  };
  for (const Case& c : cases) {
    vlInt q = quorl(c.classIndex, c.size, c.bytes);
    primFailCode = 0;
    // A refusal answers 0, as an empty Quorl elsewhere does, so the failure code is what tells
    // them apart.
    EXPECT_EQ(c.expectedSize < 0 ? 0 : c.expectedSize, sizeOfQuorlData(q)) << c.what;
    EXPECT_EQ(c.expectedSize < 0 ? PrimErrBadArgument : 0, primFailCode) << c.what;
    primFailCode = 0;
    // Inline data starts at q + 12, after 8 bytes of header and the size word. The test only
    // compares the other address and does not read through it.
    void* expectedStart = c.expectedSize < 0 ? nullptr
                          : c.inlineData     ? reinterpret_cast<void*>(static_cast<uvlIntptr_t>(q + 12))
                                             : reinterpret_cast<void*>(static_cast<uvlIntptr_t>(0x12345678));
    EXPECT_EQ(expectedStart, startOfQuorlData(q)) << c.what;
    EXPECT_EQ(c.expectedSize < 0 ? PrimErrBadArgument : 0, primFailCode) << c.what;
  }
}

}  // namespace
