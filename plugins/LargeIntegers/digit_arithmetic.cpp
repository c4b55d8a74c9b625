// Magnitude arithmetic on 32-bit digits with 64-bit intermediates: addition,
// subtraction, schoolbook multiplication, long division, shifts and the
// Montgomery step. Objects, signs and normalisation live in the primitives.
#include "plugins/LargeIntegers/digit_arithmetic.h"

namespace digits {

namespace {
using Wide = uint64_t;

inline Digit lo(Wide w) { return static_cast<Digit>(w); }
inline Digit hi(Wide w) { return static_cast<Digit>(w >> 32); }

// Zero is handled apart because __builtin_clz is undefined for it.
inline uint32_t digitBits(Digit d) { return d == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(d)); }
}  // namespace

uint32_t significantDigits(const Digit* a, uint32_t n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

uint32_t bitLength(const Digit* a, uint32_t n) {
  n = significantDigits(a, n);
  // The digits {0, 5} give 32 + 3 = 35.
  return n == 0 ? 0 : 32 * (n - 1) + digitBits(a[n - 1]);
}

int compareEqualLength(const Digit* a, const Digit* b, uint32_t n) {
  // The test reads i before lowering it, so the unsigned counter ends cleanly after digit 0.
  for (uint32_t i = n; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

Digit add(const Digit* a, uint32_t la, const Digit* b, uint32_t lb, Digit* r) {
  Wide carry = 0;
  uint32_t i = 0;
  for (; i < lb; i++) {
    // At most 2 * (2^32 - 1) + 1, so the carry is 0 or 1.
    Wide s = static_cast<Wide>(a[i]) + b[i] + carry;
    r[i] = lo(s);
    carry = hi(s);
  }
  // Runs to the end even once the carry is 0, because r may be a separate array that still needs
  // a's upper digits.
  for (; i < la; i++) {
    Wide s = static_cast<Wide>(a[i]) + carry;
    r[i] = lo(s);
    carry = hi(s);
  }
  return static_cast<Digit>(carry);
}

void subtract(const Digit* a, uint32_t la, const Digit* b, uint32_t lb, Digit* r) {
  Digit borrow = 0;
  uint32_t i = 0;
  for (; i < lb; i++) {
    // A negative difference wraps and sets the high half: 3 - 5 leaves the low digit 0xFFFFFFFE
    // and a borrow of 1.
    Wide d = static_cast<Wide>(a[i]) - b[i] - borrow;
    r[i] = lo(d);
    borrow = hi(d) != 0 ? 1 : 0;
  }
  for (; i < la; i++) {
    Wide d = static_cast<Wide>(a[i]) - borrow;
    r[i] = lo(d);
    borrow = hi(d) != 0 ? 1 : 0;
  }
}

void multiply(const Digit* a, uint32_t la, const Digit* b, uint32_t lb, Digit* r, uint32_t lr) {
  // The outer loop runs over the shorter operand, skipping its zero digits.
  if (la < lb) {
    const Digit* t = a;
    a = b;
    b = t;
    uint32_t lt = la;
    la = lb;
    lb = lt;
  }
  // The test against lr also keeps lr - i below from wrapping.
  for (uint32_t i = 0; i < lb && i < lr; i++) {
    Digit x = b[i];
    if (x == 0) continue;
    Wide carry = 0;
    uint32_t limit = la < lr - i ? la : lr - i;
    for (uint32_t j = 0; j < limit; j++) {
      // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is 2^64 - 1, so the sum just fits.
      Wide p = static_cast<Wide>(x) * a[j] + r[i + j] + carry;
      r[i + j] = lo(p);
      carry = hi(p);
    }
    // The carry goes on upward only while it lies inside the result.
    for (uint32_t k = i + limit; carry != 0 && k < lr; k++) {
      Wide s = static_cast<Wide>(r[k]) + carry;
      r[k] = lo(s);
      carry = hi(s);
    }
  }
}

void shiftLeft(const Digit* a, uint32_t la, uint32_t shift, Digit* r, uint32_t lr) {
  // A shift of 40 moves one whole digit and 8 bits.
  uint32_t whole = shift / 32, bits = shift % 32;
  for (uint32_t i = 0; i < lr && i < whole; i++) r[i] = 0;
  Digit carry = 0;
  for (uint32_t i = 0; i < la && whole + i < lr; i++) {
    Digit d = a[i];
    // Zero bits is a separate case because shifting a 32-bit digit by 32 is undefined.
    r[whole + i] = bits == 0 ? d : (d << bits) | carry;
    carry = bits == 0 ? 0 : d >> (32 - bits);
  }
  uint32_t next = whole + la;
  if (next < lr) {
    // The bits pushed out of a's top digit land here; the digits above are zeroed.
    r[next] = carry;
    for (uint32_t i = next + 1; i < lr; i++) r[i] = 0;
  }
}

void shiftRight(const Digit* a, uint32_t la, uint32_t shift, Digit* r, uint32_t lr) {
  uint32_t whole = shift / 32, bits = shift % 32;
  for (uint32_t i = 0; i < lr; i++) {
    uint32_t from = whole + i;
    Digit low = from < la ? a[from] : 0;
    Digit high = from + 1 < la ? a[from + 1] : 0;
    // The upper bits come from the next digit: for a shift of 36, r[0] joins a[1] >> 4 with the
    // low 4 bits of a[2].
    r[i] = bits == 0 ? low : (low >> bits) | (high << (32 - bits));
  }
}

Digit divideByDigit(const Digit* u, uint32_t n, Digit d, Digit* q) {
  Wide rem = 0;
  for (uint32_t i = n; i-- > 0;) {
    // rem is below d, so the quotient of this step fits one digit.
    Wide cur = (rem << 32) | u[i];
    q[i] = static_cast<Digit>(cur / d);
    rem = cur % d;
  }
  return static_cast<Digit>(rem);
}

void divideNormalized(Digit* u, uint32_t m, const Digit* v, uint32_t n, Digit* q) {
  const Digit vTop = v[n - 1], vNext = v[n - 2];
  // Finds the m + 1 quotient digits from the top down, each step leaving in u the remainder for
  // the next.
  for (uint32_t j = m + 1; j-- > 0;) {
    // Estimate from the top two remainder digits, then correct against the
    // divisor's second digit and the third remainder digit: at most one
    // add-back remains after this.
    Wide top = (static_cast<Wide>(u[j + n]) << 32) | u[j + n - 1];
    Wide qhat, rhat;
    // Here the plain estimate would not fit a digit, so it is capped at the largest one.
    if (u[j + n] >= vTop) {
      qhat = 0xFFFFFFFFu;
      rhat = top - qhat * vTop;
    } else {
      qhat = top / vTop;
      rhat = top % vTop;
    }
    // Once rhat exceeds 32 bits the shift would lose its top, and the estimate needs no more
    // correction. With vTop at least 2^31, that happens after two rounds at most.
    while (rhat <= 0xFFFFFFFFu && qhat * vNext > ((rhat << 32) | u[j + n - 2])) {
      qhat--;
      rhat += vTop;
    }
    // u[j..j+n] -= qhat * v
    Wide carry = 0;
    Digit borrow = 0;
    for (uint32_t i = 0; i < n; i++) {
      Wide p = qhat * v[i] + carry;
      carry = hi(p);
      Wide d = static_cast<Wide>(u[i + j]) - lo(p) - borrow;
      u[i + j] = lo(d);
      borrow = hi(d) != 0 ? 1 : 0;
    }
    // Takes the last carry and borrow from the top digit; a non-zero high half means the whole
    // difference went negative.
    Wide d = static_cast<Wide>(u[j + n]) - carry - borrow;
    u[j + n] = lo(d);
    if (hi(d) != 0) {
      // Negative: the estimate was one too big; add the divisor back.
      qhat--;
      Wide c = 0;
      for (uint32_t i = 0; i < n; i++) {
        Wide s = static_cast<Wide>(u[i + j]) + v[i] + c;
        u[i + j] = lo(s);
        c = hi(s);
      }
      // The carry out of this digit cancels the earlier borrow, so it is dropped.
      u[j + n] = lo(static_cast<Wide>(u[j + n]) + c);
    }
    q[j] = static_cast<Digit>(qhat);
  }
}

// Each round adds one digit of x times a, then a multiple of m that makes the lowest digit 0, and
// moves down one digit. After n rounds the sum has been divided by 2^(32n).
void montgomeryTimes(const Digit* x, uint32_t lx, const Digit* a, uint32_t la, const Digit* m, uint32_t n,
                     Digit mInverse, Digit* acc) {
  if (n == 0) return;
  Wide over = 0;  // the accumulator's word above digit n - 1
  for (uint32_t i = 0; i < n; i++) {
    // Missing digits of x count as 0, but their rounds must still run, since each one supplies a
    // division by 2^32.
    Digit xi = i < lx ? x[i] : 0;
    Wide carry = 0;
    if (xi != 0) {
      for (uint32_t j = 0; j < n; j++) {
        Wide s = static_cast<Wide>(acc[j]) + static_cast<Wide>(xi) * (j < la ? a[j] : 0) + carry;
        acc[j] = lo(s);
        carry = hi(s);
      }
    }
    Wide top = over + carry;  // may exceed 32 bits only for inputs not below m
    // Picks the multiple of m that clears the low digit. With m[0] = 3, mInverse is 0x55555555;
    // for acc[0] = 1, u * 3 + 1 is exactly 2^32.
    Digit u = acc[0] * mInverse;
    Wide s = static_cast<Wide>(acc[0]) + static_cast<Wide>(u) * m[0];
    carry = hi(s);
    for (uint32_t j = 1; j < n; j++) {
      s = static_cast<Wide>(acc[j]) + static_cast<Wide>(u) * m[j] + carry;
      // Storing one place lower is the division by 2^32; the digit dropped is 0.
      acc[j - 1] = lo(s);
      carry = hi(s);
    }
    s = (top & 0xFFFFFFFFu) + carry;
    acc[n - 1] = lo(s);
    over = (top >> 32) + hi(s);
  }
  // For x and a below m the result is below 2m, so one subtraction is enough. When over is set,
  // the borrow out of the top digit cancels it.
  if (over != 0 || compareEqualLength(acc, m, n) >= 0) subtract(acc, n, m, n, acc);
}

}  // namespace digits
