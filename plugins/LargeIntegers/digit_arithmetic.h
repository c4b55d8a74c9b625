// Arithmetic on magnitudes held as little-endian 32-bit digits: the inner
// loops of the LargeIntegers primitives, with no knowledge of objects. Every
// function writes only the digits its counts give it; a count may be 0.
#pragma once

#include <cstdint>

namespace digits {

using Digit = uint32_t;

// Bits of the magnitude: 32 x (index of the highest non-zero digit) + the bit
// length of that digit; 0 when every digit is 0.
uint32_t bitLength(const Digit* a, uint32_t n);
// The count of digits up to the highest non-zero one.
uint32_t significantDigits(const Digit* a, uint32_t n);

// -1, 0 or 1 comparing a[0..n) with b[0..n), from the most significant digit.
int compareEqualLength(const Digit* a, const Digit* b, uint32_t n);

// r[0..la) = a + b with la >= lb; answers the carry out. r may be a.
Digit add(const Digit* a, uint32_t la, const Digit* b, uint32_t lb, Digit* r);
// r[0..la) = a - b with la >= lb and a >= b; r may be a.
void subtract(const Digit* a, uint32_t la, const Digit* b, uint32_t lb, Digit* r);

// r[0..lr) += a x b, schoolbook, where r is zero on entry and the product
// fits lr digits; no digit at or past lr is written whatever the operands.
void multiply(const Digit* a, uint32_t la, const Digit* b, uint32_t lb, Digit* r, uint32_t lr);

// r[0..lr) = a << shift, lr digits, bits past lr dropped.
void shiftLeft(const Digit* a, uint32_t la, uint32_t shift, Digit* r, uint32_t lr);
// r[0..lr) = a >> shift, bits past la read as 0.
void shiftRight(const Digit* a, uint32_t la, uint32_t shift, Digit* r, uint32_t lr);

// Knuth's Algorithm D. u holds the dividend shifted left so that the top bit
// of v's top digit is set, in m + n + 1 digits (the top one possibly 0); v the
// divisor, likewise shifted, n >= 2 digits. On return q[0..m] holds the
// quotient and u[0..n) the (still shifted) remainder.
void divideNormalized(Digit* u, uint32_t m, const Digit* v, uint32_t n, Digit* q);
// q[0..n) = u / d, answering the remainder; d != 0.
Digit divideByDigit(const Digit* u, uint32_t n, Digit d, Digit* q);

// One Montgomery step: acc[0..n) = x * a * 2^(-32n) mod m, for x and a below
// m; lx, la <= n; mInverse = -m[0]^(-1) mod 2^32; acc zero on entry.
void montgomeryTimes(const Digit* x, uint32_t lx, const Digit* a, uint32_t la, const Digit* m, uint32_t n,
                     Digit mInverse, Digit* acc);

}  // namespace digits
