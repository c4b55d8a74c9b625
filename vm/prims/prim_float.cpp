// Float primitives 40-59: conversion, the four operations and the six
// comparisons on boxed Floats (and SmallIntegers converted exactly), and the
// unary functions of a boxed Float.
//
// The build does all double arithmetic in SSE2 with exceptions masked, so each
// operation is the correctly rounded IEEE result and overflow or invalid
// operations give infinities and NaNs. Every failure leaves the stack as it
// was; each answer is one new Float (or a Boolean or SmallInteger).
#include <cmath>

#include "vm/exec/interpreter.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/exec/stack_pages.h"

namespace {

inline vlInt* sp() { return reinterpret_cast<vlInt*>(stackPointer); }

// Replaces the top n + 1 words (receiver and n arguments) by the answer.
inline void answer(vlInt nArgs, vlInt result) {
  stackPointer += 4 * nArgs;
  sp()[0] = result;
}
inline void fail() { primFailCode = PrimErrGenericFailure; }

// A Float's or SmallInteger's value; false (code 1) for anything else.
inline bool numberValue(vlInt oop, double& value) {
  if (isIntegerObject(oop)) {
    value = static_cast<double>(integerValueOf(oop));
    return true;
  }
  if (isFloatObject(oop)) {
    value = floatValueOfFloatObject(oop);
    return true;
  }
  fail();
  return false;
}

inline bool binaryOperands(double& r, double& a) { return numberValue(sp()[1], r) && numberValue(sp()[0], a); }

// The receiver of a unary primitive must be a boxed Float.
inline bool floatReceiver(vlInt offset, double& value) {
  vlInt oop = sp()[offset];
  if (!isFloatObject(oop)) {
    fail();
    return false;
  }
  value = floatValueOfFloatObject(oop);
  return true;
}

inline void answerFloat(vlInt nArgs, double value) { answer(nArgs, floatObjectOf(value)); }

template <typename F>
void unaryFunction(F f) {
  double x;
  if (floatReceiver(0, x)) answerFloat(0, f(x));
}

}  // namespace

extern "C" {

// The receiver must be a SmallInteger: anything else would turn an address
// into a Float.
void primitiveAsFloat(void) {
  vlInt receiver = sp()[0];
  if (!isIntegerObject(receiver)) {
    primFailCode = PrimErrBadReceiver;
    return;
  }
  answerFloat(0, static_cast<double>(integerValueOf(receiver)));
}

void primitiveFloatAdd(void) {
  double r, a;
  if (binaryOperands(r, a)) answerFloat(1, r + a);
}
void primitiveFloatSubtract(void) {
  double r, a;
  if (binaryOperands(r, a)) answerFloat(1, r - a);
}
void primitiveFloatMultiply(void) {
  double r, a;
  if (binaryOperands(r, a)) answerFloat(1, r * a);
}
// A zero divisor (either sign, or the SmallInteger 0) is refused before
// dividing; a NaN divisor divides normally.
void primitiveFloatDivide(void) {
  double r, a;
  if (!binaryOperands(r, a)) return;
  if (a == 0.0) return fail();
  answerFloat(1, r / a);
}

// IEEE comparisons: a NaN operand makes all but ~= false.
void primitiveFloatLessThan(void) {
  double r, a;
  if (binaryOperands(r, a)) answer(1, r < a ? trueObj : falseObj);
}
void primitiveFloatGreaterThan(void) {
  double r, a;
  if (binaryOperands(r, a)) answer(1, r > a ? trueObj : falseObj);
}
void primitiveFloatLessOrEqual(void) {
  double r, a;
  if (binaryOperands(r, a)) answer(1, r <= a ? trueObj : falseObj);
}
void primitiveFloatGreaterOrEqual(void) {
  double r, a;
  if (binaryOperands(r, a)) answer(1, r >= a ? trueObj : falseObj);
}
void primitiveFloatEqual(void) {
  double r, a;
  if (binaryOperands(r, a)) answer(1, r == a ? trueObj : falseObj);
}
void primitiveFloatNotEqual(void) {
  double r, a;
  if (binaryOperands(r, a)) answer(1, r != a ? trueObj : falseObj);
}

void primitiveTruncated(void) {
  double x;
  if (!floatReceiver(0, x)) return;
  double integral = std::trunc(x);
  // NaN fails both tests.
  if (!(integral >= -1073741824.0 && integral <= 1073741823.0)) return fail();
  answer(0, integerObjectOf(static_cast<vlInt>(integral)));
}

void primitiveFractionalPart(void) {
  unaryFunction([](double x) {
    double integral;
    return std::modf(x, &integral);
  });
}

void primitiveExponent(void) {
  double x;
  if (!floatReceiver(0, x)) return;
  int e = 0;
  std::frexp(x, &e);
  answer(0, integerObjectOf(e - 1));
}

void primitiveTimesTwoPower(void) {
  vlInt power = sp()[0];
  if (!isIntegerObject(power)) {
    primFailCode = PrimErrBadArgument;
    return;
  }
  double x;
  if (!floatReceiver(1, x)) return;
  answerFloat(1, std::ldexp(x, integerValueOf(power)));
}

void primitiveSquareRoot(void) {
  double x;
  if (!floatReceiver(0, x)) return;
  if (!(x >= 0.0)) return fail();  // negative or NaN; -0.0 passes and answers -0.0
  answerFloat(0, std::sqrt(x));
}

void primitiveSine(void) {
  unaryFunction([](double x) { return std::sin(x); });
}
void primitiveArctan(void) {
  unaryFunction([](double x) { return std::atan(x); });
}
void primitiveLogN(void) {
  unaryFunction([](double x) { return std::log(x); });
}
void primitiveExp(void) {
  unaryFunction([](double x) { return std::exp(x); });
}

}  // extern "C"
