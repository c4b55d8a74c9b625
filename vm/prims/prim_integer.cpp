// Integer arithmetic primitives: 1-17 on SmallIntegers (and, for equality and
// the bit operations, non-negative 32-bit values), 20-37 on integers of up to
// 64 bits held as SmallIntegers or large-integer byte objects, and highBit.
//
// Every primitive takes the receiver at stackPointer[1] and the argument at
// stackPointer[0] and answers in the receiver's slot. Every failure is code 1
// with the stack untouched, except a result that cannot be allocated (9).
// Results are always normalised: a value that fits a SmallInteger is never a
// large integer, and a large integer has the fewest bytes (at least 4).
#include "vm/memory/instantiation.h"
#include "vm/exec/interpreter.h"
#include "vm/memory/object_format.h"
#include "vm/prims/prim_integer.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/exec/stack_pages.h"

namespace {

constexpr vlInt MinSmallInteger = -(1 << 30);
constexpr vlInt MaxSmallInteger = (1 << 30) - 1;

inline vlInt* sp() { return reinterpret_cast<vlInt*>(stackPointer); }
inline vlInt receiverOop() { return sp()[1]; }
inline vlInt argumentOop() { return sp()[0]; }

// Replaces receiver and argument by the answer.
inline void answer(vlInt result) {
  stackPointer += 4;
  sp()[0] = result;
}
inline void answerBool(bool value) { answer(value ? trueObj : falseObj); }
inline void fail() { primFailCode = PrimErrGenericFailure; }
inline bool bothSmallIntegers(vlInt a, vlInt b) { return (a & b & 1) != 0; }

// ---- Sign and magnitude of the 64-bit primitives --------------------------------------

// Sets code 1 (unless set) for anything but an integer.
bool isNegativeIntegerValueOf(vlInt oop) {
  if (isIntegerObject(oop)) return oop < 0;
  if (isLargeNegativeIntegerObject(oop)) return true;
  if (!isLargePositiveIntegerObject(oop) && primFailCode == 0) primFailCode = PrimErrGenericFailure;
  return false;
}

// The magnitude of a SmallInteger or of a large integer of at most 8 bytes;
// sets code 1 (unless set) and answers 0 for anything else.
uvlLong magnitude64BitValueOf(vlInt oop) {
  if (isIntegerObject(oop)) {
    vlInt value = integerValueOf(oop);
    return value < 0 ? 0ull - static_cast<uvlLong>(static_cast<vlLong>(value)) : static_cast<uvlLong>(value);
  }
  if (isLargeIntegerObject(oop)) {
    vlInt bytes = numBytesOf(oop);
    if (bytes <= 8) {
      uvlLong magnitude = 0;
      for (vlInt i = bytes - 1; i >= 0; i--) magnitude = (magnitude << 8) | static_cast<uvlLong>(fetchByteofObject(i, oop));
      return magnitude;
    }
  }
  if (primFailCode == 0) primFailCode = PrimErrGenericFailure;
  return 0;
}

// The integer of the given sign and magnitude, normalised; 0 when the large
// integer cannot be allocated.
vlInt magnitude64BitIntegerForneg(uvlLong magnitude, bool negative) {
  if (negative ? magnitude <= static_cast<uvlLong>(1) << 30 : magnitude < static_cast<uvlLong>(1) << 30) {
    vlInt value = static_cast<vlInt>(magnitude);
    return integerObjectOf(negative ? -value : value);
  }
  vlInt bytes = 4;
  if ((magnitude >> 32) != 0) {
    bytes = 5;
    while (bytes < 8 && (magnitude >> (8 * bytes)) != 0) bytes++;
  }
  // Made by the VM's own class index and byte format, not by the class's
  // format word: image code may rewrite that word, and the raw magnitude
  // words must never land in an object of pointer format.
  vlInt classIndex = negative ? LargeNegativeIntegerClassIndex : LargePositiveIntegerClassIndex;
  vlInt slots = (bytes + 3) / 4;
  vlInt large = allocateSlotsformatclassIndex(static_cast<uvlInt>(slots), FirstByteFormat + (4 * slots - bytes), classIndex);
  if (large == 0) return 0;
  storeLong32ofObjectwithValue(0, large, static_cast<vlInt>(static_cast<uvlInt>(magnitude)));
  if (slots > 1) storeLong32ofObjectwithValue(1, large, static_cast<vlInt>(static_cast<uvlInt>(magnitude >> 32)));
  return large;
}

struct Operands {
  uvlLong r, a;    // magnitudes
  bool rNeg, aNeg; // signs
};

// Reads both operands; false (code 1, whatever the conversions set) when one
// is out of range.
bool readOperands(Operands& ops) {
  vlInt receiver = receiverOop();
  vlInt argument = argumentOop();
  ops.rNeg = isNegativeIntegerValueOf(receiver);
  ops.aNeg = isNegativeIntegerValueOf(argument);
  ops.r = magnitude64BitValueOf(receiver);
  ops.a = magnitude64BitValueOf(argument);
  if (primFailCode != 0) {
    primFailCode = PrimErrGenericFailure;
    return false;
  }
  return true;
}

void answerMagnitude(uvlLong magnitude, bool negative) {
  vlInt result = magnitude64BitIntegerForneg(magnitude, negative && magnitude != 0);
  if (result == 0) {
    primFailCode = PrimErrNoMemory;
    return;
  }
  answer(result);
}

// Comparisons of signed 64-bit values: -1, 0 or 1, or false on failure.
bool compareSigned64(int& order) {
  vlLong r = signed64BitValueOf(receiverOop());
  vlLong a = signed64BitValueOf(argumentOop());
  if (primFailCode != 0) {
    primFailCode = PrimErrGenericFailure;
    return false;
  }
  order = r < a ? -1 : (r > a ? 1 : 0);
  return true;
}

bool readPositive64(uvlLong& r, uvlLong& a) {
  r = positive64BitValueOf(receiverOop());
  a = positive64BitValueOf(argumentOop());
  if (primFailCode != 0) {
    primFailCode = PrimErrGenericFailure;
    return false;
  }
  return true;
}

void answerPositive64(uvlLong value) {
  // positive64BitIntegerFor carves from eden and never fails.
  answer(positive64BitIntegerFor(value));
}

bool readPositiveMachine(uvlInt& r, uvlInt& a) {
  r = positiveMachineIntegerValueOf(receiverOop());
  a = positiveMachineIntegerValueOf(argumentOop());
  if (primFailCode != 0) {
    primFailCode = PrimErrGenericFailure;
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

vlInt highBit(uvlInt u) { return u == 0 ? 0 : 32 - __builtin_clz(u); }

// ---- SmallInteger primitives ----------------------------------------------------------

void primitiveAdd(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  vlInt sum = static_cast<vlInt>(static_cast<uvlInt>(integerValueOf(r)) + static_cast<uvlInt>(integerValueOf(a)));
  if (!isIntegerValue(sum)) return fail();
  answer(integerObjectOf(sum));
}

void primitiveSubtract(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  vlInt difference = static_cast<vlInt>(static_cast<uvlInt>(integerValueOf(r)) - static_cast<uvlInt>(integerValueOf(a)));
  if (!isIntegerValue(difference)) return fail();
  answer(integerObjectOf(difference));
}

// Tagged SmallIntegers order as their values.
void primitiveLessThan(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  answerBool(r < a);
}
void primitiveGreaterThan(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  answerBool(r > a);
}
void primitiveLessOrEqual(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  answerBool(r <= a);
}
void primitiveGreaterOrEqual(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  answerBool(r >= a);
}

// Two SmallIntegers, or two non-negative values of at most 32 bits, so that a
// SmallInteger equals a 4-byte large integer of the same value.
void primitiveEqual(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (bothSmallIntegers(r, a)) return answerBool(r == a);
  uvlInt rv, av;
  if (!readPositiveMachine(rv, av)) return;
  answerBool(rv == av);
}
void primitiveNotEqual(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (bothSmallIntegers(r, a)) return answerBool(r != a);
  uvlInt rv, av;
  if (!readPositiveMachine(rv, av)) return;
  answerBool(rv != av);
}

void primitiveMultiply(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  vlLong product = static_cast<vlLong>(integerValueOf(r)) * static_cast<vlLong>(integerValueOf(a));
  if (product < MinSmallInteger || product > MaxSmallInteger) return fail();
  answer(integerObjectOf(static_cast<vlInt>(product)));
}

void primitiveDivide(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  vlInt rv = integerValueOf(r), av = integerValueOf(a);
  if (av == 0 || rv % av != 0) return fail();
  vlInt quotient = rv / av;
  if (!isIntegerValue(quotient)) return fail();  // -2^30 / -1
  answer(integerObjectOf(quotient));
}

void primitiveMod(void) {
  vlInt r = receiverOop(), a = argumentOop(), m;
  if (!bothSmallIntegers(r, a) || !doPrimitiveModby(integerValueOf(r), integerValueOf(a), &m)) return fail();
  answer(integerObjectOf(m));
}

void primitiveDiv(void) {
  vlInt r = receiverOop(), a = argumentOop(), quotient;
  if (!bothSmallIntegers(r, a) || !doPrimitiveDivby(integerValueOf(r), integerValueOf(a), &quotient)) return fail();
  answer(integerObjectOf(quotient));
}

void primitiveQuo(void) {
  vlInt r = receiverOop(), a = argumentOop();
  if (!bothSmallIntegers(r, a)) return fail();
  vlInt rv = integerValueOf(r), av = integerValueOf(a);
  if (av == 0) return fail();
  vlInt quotient = rv / av;
  if (!isIntegerValue(quotient)) return fail();  // -2^30 quo: -1
  answer(integerObjectOf(quotient));
}

void primitiveBitAnd(void) {
  uvlInt r, a;
  if (!readPositiveMachine(r, a)) return;
  answer(positiveMachineIntegerFor(r & a));
}

void primitiveBitOr(void) {
  uvlInt r, a;
  if (!readPositiveMachine(r, a)) return;
  answer(positiveMachineIntegerFor(r | a));
}

// Two SmallIntegers of any sign combine on their tagged words.
void primitiveBitXor(void) {
  vlInt ro = receiverOop(), ao = argumentOop();
  if (bothSmallIntegers(ro, ao)) return answer((ro ^ ao) | 1);
  uvlInt r, a;
  if (!readPositiveMachine(r, a)) return;
  answer(positiveMachineIntegerFor(r ^ a));
}

void primitiveBitShift(void) {
  vlInt shiftOop = argumentOop();
  if (!isIntegerObject(shiftOop)) return fail();
  vlInt shift = integerValueOf(shiftOop);
  uvlInt r = positive32BitValueOf(receiverOop());
  if (primFailCode != 0) return fail();
  if (shift > 31 || shift < -31) return fail();
  uvlInt result;
  if (shift >= 0) {
    result = r << shift;
    if ((result >> shift) != r) return fail();  // set bits shifted out
  } else {
    result = r >> -shift;
  }
  answer(positive32BitIntegerFor(result));
}

// ---- 64-bit primitives ------------------------------------------------------------------

void primitiveAddLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.rNeg == o.aNeg) {
    uvlLong sum = o.r + o.a;
    if (sum < o.r) return fail();  // carry out of 64 bits
    return answerMagnitude(sum, o.rNeg);
  }
  if (o.r < o.a) return answerMagnitude(o.a - o.r, o.aNeg);
  answerMagnitude(o.r - o.a, o.rNeg);
}

void primitiveSubtractLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.rNeg != o.aNeg) {
    uvlLong sum = o.r + o.a;
    if (sum < o.r) return fail();
    return answerMagnitude(sum, o.rNeg);
  }
  if (o.r < o.a) return answerMagnitude(o.a - o.r, !o.rNeg);
  answerMagnitude(o.r - o.a, o.rNeg);
}

void primitiveMultiplyLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.r > 1 && o.a > 1 && o.r > ~0ull / o.a) return fail();
  answerMagnitude(o.r * o.a, o.rNeg != o.aNeg);
}

void primitiveDivideLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.a == 0 || o.r % o.a != 0) return fail();
  answerMagnitude(o.r / o.a, o.rNeg != o.aNeg);
}

void primitiveDivLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.a == 0) return fail();
  uvlLong q = o.r / o.a;
  bool negative = o.rNeg != o.aNeg;
  if (o.r != 0 && negative && o.r % o.a != 0) q++;
  answerMagnitude(q, negative);
}

void primitiveModLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.a == 0) return fail();
  uvlLong m = o.r % o.a;
  if (m != 0 && o.rNeg != o.aNeg) m = o.a - m;
  answerMagnitude(m, o.aNeg);
}

void primitiveQuoLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.a == 0) return fail();
  answerMagnitude(o.r / o.a, o.rNeg != o.aNeg);
}

void primitiveRemLargeIntegers(void) {
  Operands o;
  if (!readOperands(o)) return;
  if (o.a == 0) return fail();
  answerMagnitude(o.r % o.a, o.rNeg);
}

void primitiveLessThanLargeIntegers(void) {
  int order;
  if (compareSigned64(order)) answerBool(order < 0);
}
void primitiveGreaterThanLargeIntegers(void) {
  int order;
  if (compareSigned64(order)) answerBool(order > 0);
}
void primitiveLessOrEqualLargeIntegers(void) {
  int order;
  if (compareSigned64(order)) answerBool(order <= 0);
}
void primitiveGreaterOrEqualLargeIntegers(void) {
  int order;
  if (compareSigned64(order)) answerBool(order >= 0);
}
void primitiveEqualLargeIntegers(void) {
  int order;
  if (compareSigned64(order)) answerBool(order == 0);
}
void primitiveNotEqualLargeIntegers(void) {
  int order;
  if (compareSigned64(order)) answerBool(order != 0);
}

void primitiveBitAndLargeIntegers(void) {
  uvlLong r, a;
  if (readPositive64(r, a)) answerPositive64(r & a);
}
void primitiveBitOrLargeIntegers(void) {
  uvlLong r, a;
  if (readPositive64(r, a)) answerPositive64(r | a);
}
void primitiveBitXorLargeIntegers(void) {
  uvlLong r, a;
  if (readPositive64(r, a)) answerPositive64(r ^ a);
}

// Shifts with arithmetic-shift results: a negative receiver shifted right
// rounds towards negative infinity (and ends at -1).
void primitiveBitShiftLargeIntegers(void) {
  vlInt shiftOop = argumentOop();
  if (!isIntegerObject(shiftOop)) return fail();
  vlInt shift = integerValueOf(shiftOop);
  vlInt receiver = receiverOop();
  bool negative = isNegativeIntegerValueOf(receiver);
  uvlLong r = magnitude64BitValueOf(receiver);
  if (primFailCode != 0) return fail();
  if (shift >= 64) return fail();
  if (shift >= 0) {
    if (r > (~0ull >> shift)) return fail();
    return answerMagnitude(r << shift, negative);
  }
  vlInt distance = -shift;
  uvlLong magnitude = distance >= 64 ? 0 : r >> distance;
  if (negative) {
    bool lostBits = distance >= 64 ? r != 0 : (magnitude << distance) != r;
    if (lostBits) magnitude++;
  }
  answerMagnitude(magnitude, negative);
}

}  // extern "C"
