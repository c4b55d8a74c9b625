// LargeIntegers: operand checks, the result objects and normalisation of the
// large-integer primitives; the digit loops are in digit_arithmetic.cpp.
// Raw digit pointers are held across allocations: nothing a primitive
// allocates runs a collection, so no object moves while one runs.
#include "plugins/LargeIntegers/large_integers.h"

#include <cstring>
#include <initializer_list>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/LargeIntegers/digit_arithmetic.h"

namespace {

using digits::Digit;

// The terminating zero counts in sizeof, so primGetModuleName copies one byte less than the array
// holds.
const char ModuleName[] = "LargeIntegers v2.0 Kolbrin.ulvet-qzt.2040 (i)";

// F is deduced, so the getModuleName and setInterpreter entry points and the void primitives all
// pass through the one cast into the export tables' pointer column.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

// Dereferences the pointer that LargeIntegers_setInterpreter stores, so that pointer must be set
// before a primitive runs.
VirtualMachine& vm() { return *interpreterProxy; }

// Objects larger than this are refused before any size arithmetic can wrap.
constexpr uint64_t MaxResultBytes = 0x3FFFFFFF;

// One integer operand: a large integer object, or a SmallInteger converted
// into one.
struct Operand {
  // Kept beside the digit pointer because a division whose dividend is shorter than its divisor
  // answers this object itself as the remainder. For a converted SmallInteger it is the new large
  // integer, not the value on the stack.
  vlInt oop;
  Digit* d;
  uint32_t bytes;
  // Rounded up from bytes: 5 bytes make 2 digits. The top digit can therefore take in padding
  // above the object's last byte, and the digit loops count on that padding being zero.
  uint32_t digits;
  bool negative;
};

// The primitive's method must take exactly that many arguments: otherwise
// the stack below the receiver is not the primitive's to pop.
bool argumentsAre(vlInt count) {
  // On false the primitive has already been marked as failed, so a caller only has to return,
  // leaving the stack as it was.
  if (vm().methodArgumentCount() == count) return true;
  vm().primitiveFail();
  return false;
}

// Compares the class exactly, so an instance of a subclass does not count as negative. Callers
// make sure first that the oop is a large integer.
bool isLargeNegative(vlInt oop) { return vm().fetchClassOf(oop) == vm().classLargeNegativeInteger(); }

bool isLarge(vlInt oop) {
  // Immediates are ruled out first, so that the format and class queries below see only real
  // objects.
  if (vm().isImmediate(oop) || !vm().isBytes(oop)) return false;
  vlInt cls = vm().fetchClassOf(oop);
  return cls == vm().classLargePositiveInteger() || cls == vm().classLargeNegativeInteger();
}

// A zero-filled instance of the positive or negative class; 0 after failing
// with 9.
vlInt newLarge(bool negative, uint64_t bytes) {
  vlInt cls = negative ? vm().classLargeNegativeInteger() : vm().classLargePositiveInteger();
  // The limit is tested on the 64-bit size, before the cast to vlInt could cut it. An oversized
  // request and a failed allocation both end as 0, and so share the failure code below.
  vlInt oop = bytes > MaxResultBytes ? 0 : vm().instantiateClassindexableSize(cls, static_cast<vlInt>(bytes));
  if (oop == 0) vm().primitiveFailFor(9);
  return oop;
}

// Views the object's bytes as 32-bit digits, the least significant first.
Digit* digitsOf(vlInt oop) { return static_cast<Digit*>(vm().firstIndexableField(oop)); }

// Takes a large integer object as it stands, without checking its class or stripping leading
// zeros; loadInteger and primDigitCompare check the class beforehand.
void describe(vlInt oop, Operand& op) {
  op.oop = oop;
  op.d = digitsOf(oop);
  op.bytes = static_cast<uint32_t>(vm().byteSizeOf(oop));
  op.digits = (op.bytes + 3) / 4;
  op.negative = isLargeNegative(oop);
}

// A large integer of the SmallInteger's value in 1 to 4 bytes (0 becomes a
// 1-byte positive zero); 0 after failing with 9.
vlInt createLargeFromSmallInteger(vlInt value) {
  // Negating in unsigned arithmetic cannot overflow, whatever the value. For -300 the magnitude is
  // 300, which takes 2 bytes below, and the sign lives on in the class alone.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  uint32_t bytes = magnitude <= 0xFF ? 1 : magnitude <= 0xFFFF ? 2 : magnitude <= 0xFFFFFF ? 3 : 4;
  vlInt oop = newLarge(value < 0, bytes);
  // Stores a whole digit even into a 1-byte object. This relies on object storage being rounded up
  // to 4 bytes; the bytes above the length receive zeros because the magnitude fits the length.
  if (oop != 0) digitsOf(oop)[0] = magnitude;
  return oop;
}

// The integer at that stack depth as an operand; false after failing.
bool loadInteger(vlInt offset, Operand& op) {
  // Depth 0 is the last argument, and the receiver lies at a depth equal to the argument count.
  vlInt oop = vm().stackValue(offset);
  if (vm().isIntegerObject(oop)) {
    // The operand describes a new object; the SmallInteger on the stack is not replaced, so a
    // later failure leaves the original arguments in place.
    vlInt large = createLargeFromSmallInteger(vm().integerValueOf(oop));
    if (large == 0) return false;
    describe(large, op);
    return true;
  }
  if (!isLarge(oop)) {
    vm().primitiveFail();
    return false;
  }
  describe(oop, op);
  return true;
}

// The same value held in the fewest bytes: a SmallInteger when it fits, the
// object itself when it is already as short, else a shorter copy. 0 after
// failing with 9.
vlInt normalize(vlInt oop, bool negative) {
  Digit* d = digitsOf(oop);
  uint32_t bytes = static_cast<uint32_t>(vm().byteSizeOf(oop));
  // Leading zero digits are skipped here, leading zero bytes of the top digit further down.
  uint32_t n = digits::significantDigits(d, (bytes + 3) / 4);
  if (n == 0) return vm().integerObjectOf(0);
  if (n == 1) {
    // SmallIntegers run from -0x40000000 to 0x3FFFFFFF, so the negative side reaches one further.
    // A magnitude of 0x40000000 becomes a SmallInteger only when negative.
    if (!negative && d[0] <= 0x3FFFFFFFu) return vm().integerObjectOf(static_cast<vlInt>(d[0]));
    if (negative && d[0] <= 0x40000000u) return vm().integerObjectOf(-static_cast<vlInt>(d[0]));
  }
  Digit top = d[n - 1];
  // Four bytes a digit, less the zero bytes at the top of the last one. With n = 2 and a top digit
  // of 0x1234 that is 8 - 2 = 6 bytes.
  uint32_t length = 4 * n - (top < 0x100 ? 3 : top < 0x10000 ? 2 : top < 0x1000000 ? 1 : 0);
  if (length >= bytes) return oop;
  vlInt copy = newLarge(negative, length);
  if (copy == 0) return 0;
  // Cutting at a byte length drops only the most significant bytes, since the digits are stored
  // least significant byte first.
  memcpy(vm().firstIndexableField(copy), d, length);
  return copy;
}

// Pops the arguments and the receiver and pushes the result. A result of 0 stands for an
// allocation that has already failed the primitive, so callers can pass on what newLarge or
// normalize gave them unchecked, and the stack stays whole.
void answer(vlInt argumentCount, vlInt result) {
  if (result != 0 && !vm().failed()) vm().popthenPush(argumentCount + 1, result);
}

// Right shift of the first digitsToLook digits: a 0-byte instance of the
// class when nothing is left.
vlInt digitRshift(const Operand& a, uint32_t shift, uint32_t digitsToLook) {
  // The size comes from the bits that remain: 40 significant bits shifted by 12 leave 28, and (28
  // + 7) / 8 = 4 bytes. The result thus has no leading zero bytes, but it is not turned into a
  // SmallInteger; that is left to normalize.
  uint32_t bits = digits::bitLength(a.d, digitsToLook);
  if (bits <= shift) return newLarge(a.negative, 0);
  uint32_t bytes = (bits - shift + 7) / 8;
  vlInt r = newLarge(a.negative, bytes);
  if (r != 0) digits::shiftRight(a.d, digitsToLook, shift, digitsOf(r), (bytes + 3) / 4);
  return r;
}

// Sizes the result exactly, as digitRshift does: 8 significant bits shifted by 4 make 12, and (12
// + 7) / 8 = 2 bytes. Zero is answered apart as a 1-byte object, since its size would otherwise
// grow with the shift.
vlInt digitLshift(const Operand& a, uint32_t shift) {
  uint32_t bits = digits::bitLength(a.d, a.digits);
  if (bits == 0) return newLarge(a.negative, 1);
  // Summed in 64 bits so that a long operand and a large shift cannot wrap to a small size.
  uint64_t bytes = (static_cast<uint64_t>(bits) + shift + 7) / 8;
  vlInt r = newLarge(a.negative, bytes);
  if (r != 0)
    digits::shiftLeft(a.d, digits::significantDigits(a.d, a.digits), shift, digitsOf(r),
                      static_cast<uint32_t>((bytes + 3) / 4));
  return r;
}

// and (0), or (1), xor (2) of two non-negative integers.
void digitBitLogicwithopIndex(int op) {
  if (!argumentsAre(1)) return;
  // Both operands are checked before either is converted, so a negative one fails without anything
  // being allocated.
  for (vlInt offset = 0; offset <= 1; offset++) {
    vlInt oop = vm().stackValue(offset);
    bool nonNegative = vm().isIntegerObject(oop) ? vm().integerValueOf(oop) >= 0
                                                 : isLarge(oop) && !isLargeNegative(oop);
    if (!nonNegative) {
      vm().primitiveFail();
      return;
    }
  }
  Operand a, b;
  if (!loadInteger(1, a) || !loadInteger(0, b)) return;
  // Picking by bytes also settles the digit counts: the longer operand never has fewer digits. The
  // shorter one reads as zero above its end.
  const Operand& longer = a.bytes >= b.bytes ? a : b;
  const Operand& shorter = a.bytes >= b.bytes ? b : a;
  vlInt r = newLarge(false, longer.bytes);
  if (r == 0) return;
  Digit* rd = digitsOf(r);
  for (uint32_t i = 0; i < longer.digits; i++) {
    Digit x = longer.d[i], y = i < shorter.digits ? shorter.d[i] : 0;
    rd[i] = op == 0 ? x & y : op == 1 ? x | y : x ^ y;
  }
  // The result has the longer operand's length and may have zeros on top: 0x100000001 xor
  // 0x100000000 leaves 1, which normalize turns into a SmallInteger.
  answer(1, normalize(r, false));
}

}  // namespace

extern "C" {

const char* LargeIntegers_getModuleName(void) { return ModuleName; }

vlInt LargeIntegers_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

}  // extern "C"

namespace {

// Answers -1, 0 or 1. Two SmallIntegers compare with their signs, but the class of a large operand
// is not consulted, so two large ones compare by magnitude only.
void primDigitCompare(void) {
  if (!argumentsAre(1)) return;
  vlInt r = vm().stackValue(1), a = vm().stackValue(0);
  bool rSmall = vm().isIntegerObject(r), aSmall = vm().isIntegerObject(a);
  if ((!rSmall && !isLarge(r)) || (!aSmall && !isLarge(a))) {
    vm().primitiveFail();
    return;
  }
  int order;
  if (rSmall && aSmall) {
    vlInt x = vm().integerValueOf(r), y = vm().integerValueOf(a);
    order = x < y ? -1 : x > y ? 1 : 0;
  } else if (rSmall) {
    // A SmallInteger counts as below any large integer, which holds for magnitudes as long as the
    // large one is normalised.
    order = -1;
  } else if (aSmall) {
    order = 1;
  } else {
    Operand x, y;
    describe(r, x);
    describe(a, y);
    // More digits means greater without a look at their values, so this too counts on operands
    // without leading zero digits.
    order = x.digits != y.digits ? (x.digits < y.digits ? -1 : 1) : digits::compareEqualLength(x.d, y.d, x.digits);
  }
  vm().popthenPush(2, vm().integerObjectOf(order));
}

// Adds magnitudes and gives the sum the receiver's sign; the argument's sign is not looked at.
void primDigitAdd(void) {
  if (!argumentsAre(1)) return;
  Operand r, a;
  if (!loadInteger(1, r) || !loadInteger(0, a)) return;
  const Operand& longer = r.digits >= a.digits ? r : a;
  const Operand& shorter = r.digits >= a.digits ? a : r;
  // As many digits as the longer operand has, which is enough unless a carry leaves the top digit.
  vlInt sum = newLarge(r.negative, 4ull * longer.digits);
  if (sum == 0) return;
  Digit carry = digits::add(longer.d, longer.digits, shorter.d, shorter.digits, digitsOf(sum));
  if (carry == 0) {
    answer(1, normalize(sum, r.negative));
    return;
  }
  // A carry out of the top is 1, so one more byte holds it: 0xFFFFFFFF + 1 gives a zero digit and
  // carry 1, hence a 5-byte object. Its top byte is not zero and it is beyond SmallInteger range,
  // so it is answered without normalize.
  vlInt wider = newLarge(r.negative, 4ull * longer.digits + 1);
  if (wider == 0) return;
  memcpy(vm().firstIndexableField(wider), digitsOf(sum), 4ull * longer.digits);
  digitsOf(wider)[longer.digits] = carry;
  answer(1, wider);
}

// Subtracts the smaller magnitude from the larger, because the digit loop cannot go below zero,
// and turns the receiver's sign round when the operands were swapped. For 3 and 5 it computes 5 -
// 3 = 2 and answers -2. Equal magnitudes give 0 whatever the sign, through normalize.
void primDigitSubtract(void) {
  if (!argumentsAre(1)) return;
  Operand r, a;
  if (!loadInteger(1, r) || !loadInteger(0, a)) return;
  bool negative = r.negative;
  bool swap = a.digits > r.digits || (a.digits == r.digits && digits::compareEqualLength(r.d, a.d, r.digits) < 0);
  const Operand& minuend = swap ? a : r;
  const Operand& subtrahend = swap ? r : a;
  if (swap) negative = !negative;
  vlInt difference = newLarge(negative, 4ull * minuend.digits);
  if (difference == 0) return;
  digits::subtract(minuend.d, minuend.digits, subtrahend.d, subtrahend.digits, digitsOf(difference));
  answer(1, normalize(difference, negative));
}

void primDigitMultiplyNegative(void) {
  if (!argumentsAre(2)) return;
  // The last argument alone sets the sign of the product; the operands' classes play no part. A
  // value that is not a boolean shows up only in the failed flag, hence the test that follows.
  vlInt flag = vm().booleanValueOf(vm().stackValue(0));
  if (vm().failed()) return;
  Operand r, a;
  if (!loadInteger(2, r) || !loadInteger(1, a)) return;
  // The two byte lengths together hold any product: 0xFF * 0xFF = 0xFE01 fits 1 + 1 bytes. The
  // digit count handed to multiply can be less than the operands' digit counts together, here 1
  // against 2, so it is passed as the bound of the result.
  uint64_t bytes = static_cast<uint64_t>(r.bytes) + a.bytes;
  vlInt product = newLarge(flag != 0, bytes);
  if (product == 0) return;
  digits::multiply(r.d, r.digits, a.d, a.digits, digitsOf(product), static_cast<uint32_t>((bytes + 3) / 4));
  answer(2, normalize(product, flag != 0));
}

// A large operand of the division must be normalised: at least one byte, the
// most significant one not zero.
bool isNormalisedLarge(vlInt oop) {
  vlInt bytes = vm().byteSizeOf(oop);
  return bytes > 0 && static_cast<uint8_t*>(vm().firstIndexableField(oop))[bytes - 1] != 0;
}

// Answers an Array of quotient and remainder. The flag sets the quotient's sign and the dividend's
// class the remainder's. Neither is normalised here: the quotient may have leading zeros, and both
// may be large objects of small value.
void primDigitDivNegative(void) {
  if (!argumentsAre(2)) return;
  vlInt flag = vm().booleanValueOf(vm().stackValue(0));
  if (vm().failed()) return;
  vlInt divisorOop = vm().stackValue(1), dividendOop = vm().stackValue(2);
  // Checked ahead of loadInteger, because the shift and the digit counts below depend on a top
  // digit that is not zero.
  for (vlInt oop : {divisorOop, dividendOop}) {
    bool fine = vm().isIntegerObject(oop) ? true : isLarge(oop) && isNormalisedLarge(oop);
    if (!fine) {
      vm().primitiveFail();
      return;
    }
  }
  // Only a SmallInteger can still be zero here; a large divisor has passed the check for a nonzero
  // top byte.
  if (vm().isIntegerObject(divisorOop) && vm().integerValueOf(divisorOop) == 0) {
    vm().primitiveFail();
    return;
  }
  Operand u, v;
  if (!loadInteger(2, u) || !loadInteger(1, v)) return;
  vlInt quotient, remainder;
  // Fewer digits means a smaller magnitude, so the quotient is 0 and the dividend is the whole
  // remainder.
  if (u.digits < v.digits) {
    quotient = vm().integerObjectOf(0);
    remainder = u.oop;
  } else {
    uint32_t m = u.digits - v.digits, n = v.digits;
    quotient = newLarge(flag != 0, 4ull * (m + 1));
    if (quotient == 0) return;
    Digit* q = digitsOf(quotient);
    // The shift that brings the divisor's highest bit to the top of its digit, as long division by
    // digits needs to estimate quotient digits well. A top digit of 0x12345 has 17 bits, so the
    // shift is 15.
    uint32_t shift = 32 - digits::bitLength(v.d + (n - 1), 1);
    if (n == 1) {
      // One-digit divisors need no normalising shift.
      Digit rest = digits::divideByDigit(u.d, u.digits, v.d[0], q);
      Digit restDigits[1] = {rest};
      uint32_t bits = digits::bitLength(restDigits, 1);
      // The remainder takes just the bytes it needs: 100 divided by 7 leaves 2 in one byte, and an
      // exact division leaves a 0-byte object, into which nothing is stored.
      remainder = newLarge(u.negative, (bits + 7) / 8);
      if (remainder == 0) return;
      if (bits > 0) digitsOf(remainder)[0] = rest;
    } else {
      // Working copies: the shifted dividend with one digit above it, the
      // shifted divisor.
      vlInt uShifted = newLarge(false, 4ull * (u.digits + 1));
      vlInt vShifted = uShifted == 0 ? 0 : newLarge(false, 4ull * n);
      if (vShifted == 0) return;
      Digit* un = digitsOf(uShifted);
      Digit* vn = digitsOf(vShifted);
      // Both are shifted alike, which leaves the quotient unchanged. The dividend's extra digit
      // catches the bits pushed out of its top; the divisor needs none, since its shift only fills
      // the free bits.
      digits::shiftLeft(u.d, u.digits, shift, un, u.digits + 1);
      digits::shiftLeft(v.d, n, shift, vn, n);
      digits::divideNormalized(un, m, vn, n, q);
      // After the division the low n digits of the working dividend are the remainder, still
      // shifted. Wrapping them as an operand lets digitRshift undo the shift and give the
      // dividend's sign.
      Operand rest{uShifted, un, 4 * n, n, u.negative};
      remainder = digitRshift(rest, shift, n);
      if (remainder == 0) return;
    }
  }
  // Both results are handed to the interpreter while the Array is allocated, and come back in the
  // reverse order of the pushes.
  vm().pushRemappableOop(remainder);
  vm().pushRemappableOop(quotient);
  vlInt pair = vm().instantiateClassindexableSize(vm().classArray(), 2);
  quotient = vm().popRemappableOop();
  remainder = vm().popRemappableOop();
  if (pair == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  vm().storePointerofObjectwithValue(0, pair, quotient);
  vm().storePointerofObjectwithValue(1, pair, remainder);
  answer(2, pair);
}

void primDigitBitAnd(void) { digitBitLogicwithopIndex(0); }
void primDigitBitOr(void) { digitBitLogicwithopIndex(1); }
void primDigitBitXor(void) { digitBitLogicwithopIndex(2); }

// Shifts the magnitude, left for a positive count and right for a negative one. The sign is kept,
// so bits shifted out to the right are simply dropped: -5 by -1 gives -2.
void primDigitBitShiftMagnitude(void) {
  if (!argumentsAre(1)) return;
  vlInt shiftOop = vm().stackValue(0);
  if (!vm().isIntegerObject(shiftOop)) {
    vm().primitiveFail();
    return;
  }
  vlInt shift = vm().integerValueOf(shiftOop);
  Operand r;
  if (!loadInteger(1, r)) return;
  if (shift >= 0) {
    // A left shift is answered as a large object even when its value would fit a SmallInteger;
    // only the right shift goes through normalize.
    answer(1, digitLshift(r, static_cast<uint32_t>(shift)));
    return;
  }
  vlInt shifted = digitRshift(r, static_cast<uint32_t>(-shift), r.digits);
  answer(1, shifted == 0 ? 0 : normalize(shifted, r.negative));
}

// Tells whether the magnitude has a bit set between two positions, counted from 1 and both
// included.
void primAnyBitFromTo(void) {
  if (!argumentsAre(2)) return;
  vlInt fromOop = vm().stackValue(1), toOop = vm().stackValue(0);
  if (!vm().isIntegerObject(fromOop) || !vm().isIntegerObject(toOop)) {
    vm().primitiveFail();
    return;
  }
  vlInt from = vm().integerValueOf(fromOop), to = vm().integerValueOf(toOop);
  if (from <= 0 || to <= 0) {
    vm().primitiveFail();
    return;
  }
  Operand r;
  if (!loadInteger(2, r)) return;
  uint32_t bits = digits::bitLength(r.d, r.digits);
  // Clipping the end to the highest set bit keeps the loop inside the digits. A zero receiver, or
  // a range that is reversed or starts above that bit, leaves from greater than last and answers
  // false.
  uint32_t last = static_cast<uint32_t>(to) < bits ? static_cast<uint32_t>(to) : bits;
  bool any = false;
  if (static_cast<uint32_t>(from) <= last) {
    uint32_t firstDigit = (static_cast<uint32_t>(from) - 1) / 32, lastDigit = (last - 1) / 32;
    for (uint32_t i = firstDigit; i <= lastDigit && !any; i++) {
      Digit mask = 0xFFFFFFFFu;
      // For bits 30 to 40 the first digit is masked with 0xE0000000 and the second with 0xFF. When
      // the range lies in one digit, both masks apply to it.
      if (i == firstDigit) mask &= 0xFFFFFFFFu << ((from - 1) % 32);
      if (i == lastDigit) mask &= 0xFFFFFFFFu >> (31 - (last - 1) % 32);
      any = (r.d[i] & mask) != 0;
    }
  }
  vm().popthenPush(3, any ? vm().trueObject() : vm().falseObject());
}

// Fails unless the receiver is of the class the primitive is for, so a SmallInteger fails too. A
// receiver already in shortest form is answered itself, not copied.
void normalizeReceiver(bool negative) {
  if (!argumentsAre(0)) return;
  vlInt r = vm().stackValue(0);
  if (!isLarge(r) || isLargeNegative(r) != negative) {
    vm().primitiveFail();
    return;
  }
  answer(0, normalize(r, negative));
}

void primNormalizePositive(void) { normalizeReceiver(false); }
void primNormalizeNegative(void) { normalizeReceiver(true); }

// Answers the width in bits of the digits that primMontgomeryTimesModulo works in; the two must
// agree.
void primMontgomeryDigitLength(void) {
  if (!argumentsAre(0)) return;
  vm().popthenPush(1, vm().integerObjectOf(32));
}

void primMontgomeryTimesModulo(void) {
  if (!argumentsAre(3)) return;
  // Fetched as an unsigned 32-bit value, one whole digit, which may exceed SmallInteger range.
  Digit mInverse = vm().positive32BitValueOf(vm().stackValue(0));
  if (vm().failed()) return;
  Operand x, a, m;
  if (!loadInteger(3, x) || !loadInteger(2, a) || !loadInteger(1, m)) return;
  uint32_t n = m.digits;
  // The result is given as many digits as the modulus has, so neither factor may be longer;
  // shorter ones are passed with their own lengths.
  if (n < a.digits || n < x.digits) {
    vm().primitiveFail();
    return;
  }
  vlInt acc = newLarge(false, 4ull * n);
  if (acc == 0) return;
  digits::montgomeryTimes(x.d, x.digits, a.d, a.digits, m.d, n, mInverse, digitsOf(acc));
  answer(3, normalize(acc, false));
}

void primGetModuleName(void) {
  if (!argumentsAre(0)) return;
  // The String gets the characters without the terminating zero.
  vlInt length = static_cast<vlInt>(sizeof ModuleName - 1);
  vlInt string = vm().instantiateClassindexableSize(vm().classString(), length);
  if (string == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  memcpy(vm().firstIndexableField(string), ModuleName, static_cast<size_t>(length));
  vm().popthenPush(1, string);
}

}  // namespace

extern "C" {

// In the order of the names; each primitive's name is followed by its
// accessor depth.
ExportEntry LargeIntegers_exports[] = {
    {"LargeIntegers", "getModuleName\0\x7F", fn(LargeIntegers_getModuleName)},
    {"LargeIntegers", "primAnyBitFromTo\0\x01", fn(primAnyBitFromTo)},
    {"LargeIntegers", "primDigitAdd\0\x01", fn(primDigitAdd)},
    {"LargeIntegers", "primDigitBitAnd\0\x01", fn(primDigitBitAnd)},
    {"LargeIntegers", "primDigitBitOr\0\x01", fn(primDigitBitOr)},
    {"LargeIntegers", "primDigitBitShiftMagnitude\0\x03", fn(primDigitBitShiftMagnitude)},
    {"LargeIntegers", "primDigitBitXor\0\x01", fn(primDigitBitXor)},
    {"LargeIntegers", "primDigitCompare\0\x00", fn(primDigitCompare)},
    {"LargeIntegers", "primDigitDivNegative\0\x02", fn(primDigitDivNegative)},
    {"LargeIntegers", "primDigitMultiplyNegative\0\x01", fn(primDigitMultiplyNegative)},
    {"LargeIntegers", "primDigitSubtract\0\x01", fn(primDigitSubtract)},
    {"LargeIntegers", "primGetModuleName\0\xFF", fn(primGetModuleName)},
    {"LargeIntegers", "primMontgomeryDigitLength\0\xFF", fn(primMontgomeryDigitLength)},
    {"LargeIntegers", "primMontgomeryTimesModulo\0\x01", fn(primMontgomeryTimesModulo)},
    {"LargeIntegers", "primNormalizeNegative\0\x01", fn(primNormalizeNegative)},
    {"LargeIntegers", "primNormalizePositive\0\x01", fn(primNormalizePositive)},
    {"LargeIntegers", "setInterpreter\0\x7F", fn(LargeIntegers_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

// Counts the rows only: a new primitive needs the 17 raised, and its place in the name order has
// to be kept by hand.
static_assert(sizeof LargeIntegers_exports / sizeof LargeIntegers_exports[0] == 17 + 1,
              "LargeIntegers_exports: the 15 primitives, 2 protocol rows and the end row");

}  // extern "C"
