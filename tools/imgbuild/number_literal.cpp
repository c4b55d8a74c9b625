// Number literal conversion: arbitrary-size integers by digit accumulation,
// floats by strtod for radix 10 and by exact rational rounding otherwise.
#include "imgbuild/number_literal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace imgbuild {
namespace {

// Natural numbers as little-endian 32-bit limbs, no leading zero limbs.
using BigNat = std::vector<uint32_t>;

// compare() ranks by limb count and bitLength() reads the top limb, so high zero limbs must go;
// zero is the empty vector.
void trim(BigNat& n) {
  while (!n.empty() && n.back() == 0) n.pop_back();
}

// Sets n to n * m + a, low limb first. Digit d in radix r is appended by mulAdd(n, r, d); a = 0
// only scales. An empty n with a = 0 stays empty, so leading zero digits add no limb.
void mulAdd(BigNat& n, uint32_t m, uint32_t a) {
  uint64_t carry = a;
  for (auto& limb : n) {
    // Cannot overflow: (2^32 - 1)^2 plus a carry of at most 2^32 - 1 stays below 2^64.
    uint64_t t = uint64_t(limb) * m + carry;
    limb = uint32_t(t);
    carry = t >> 32;
  }
  if (carry) n.push_back(uint32_t(carry));
}

int bitLength(const BigNat& n) {
  if (n.empty()) return 0;
  int bits = 32 * int(n.size() - 1);
  for (uint32_t top = n.back(); top; top >>= 1) ++bits;
  return bits;
}

bool bit(const BigNat& n, int i) {
  size_t limb = size_t(i) / 32;
  return limb < n.size() && ((n[limb] >> (i % 32)) & 1);
}

BigNat shiftLeft(const BigNat& n, int bits) {
  if (n.empty()) return n;
  BigNat r(size_t(bits / 32), 0);
  int s = bits % 32;
  uint32_t carry = 0;
  for (uint32_t limb : n) {
    r.push_back((limb << s) | carry);
    // Shifting a 32-bit limb by 32 is undefined, so a whole-limb shift (s = 0) needs its own case.
    carry = s ? limb >> (32 - s) : 0;
  }
  if (carry) r.push_back(carry);
  trim(r);
  return r;
}

int compare(const BigNat& a, const BigNat& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void subtractInPlace(BigNat& a, const BigNat& b) {  // a >= b
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t t = int64_t(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    // A negative t gets 2^32 back and takes 1 from the next limb: 0 - 1 leaves 0xFFFFFFFF and a
    // borrow of 1.
    borrow = t < 0;
    a[i] = uint32_t(t + (borrow << 32));
  }
  trim(a);
}

// Schoolbook binary long division; literals are small enough for it.
void divide(const BigNat& n, const BigNat& d, BigNat& q, BigNat& r) {
  q.assign(n.size(), 0);
  r.clear();
  for (int i = bitLength(n); i-- > 0;) {
    // r < d holds before each step, so after doubling and adding a bit r < 2d and one subtraction
    // is enough. 7 / 2 goes through r = 1, 3 - 2 = 1, 3 - 2 = 1, giving q = 3 and r = 1. d must
    // not be zero.
    r = shiftLeft(r, 1);
    if (bit(n, i)) {
      if (r.empty()) r.push_back(1); else r[0] |= 1;
    }
    if (compare(r, d) >= 0) {
      subtractInPlace(r, d);
      q[size_t(i) / 32] |= 1u << (i % 32);
    }
  }
  trim(q);
}

BigNat power(int radix, int64_t exponent) {
  BigNat p{1};
  for (int64_t i = 0; i < exponent; ++i) mulAdd(p, uint32_t(radix), 0);
  return p;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// n / d rounded to the nearest double (ties to even); n, d > 0.
double roundQuotient(const BigNat& n, const BigNat& d) {
  // Scale so the quotient has at least 55 significant bits.
  int shift = 55 - (bitLength(n) - bitLength(d));
  BigNat num = shift > 0 ? shiftLeft(n, shift) : n;
  BigNat den = shift < 0 ? shiftLeft(d, -shift) : d;
  BigNat q, r;
  divide(num, den, q, r);
  // A nonzero remainder means the true value lies above q, which matters when the dropped bits
  // look like an exact tie.
  bool sticky = !r.empty();
  int qbits = bitLength(q);
  // value = q * 2^-shift; its binary exponent:
  int exponent = qbits - 1 - shift;
  int keep = 53;
  // Subnormals lose one bit per step below -1022: an exponent of -1030 keeps 45 bits.
  if (exponent < -1022) keep = 53 - (-1022 - exponent);  // subnormal
  // Here the value is under half the smallest subnormal. With keep = 0 the rounding below still
  // decides between zero and that subnormal.
  if (keep < 0) return 0.0;
  int drop = qbits - keep;
  // drop >= 2 because qbits >= 55 and keep <= 53.
  uint64_t mantissa = 0;
  for (int i = qbits - 1; i >= drop; --i) mantissa = (mantissa << 1) | (bit(q, i) ? 1 : 0);
  bool half = bit(q, drop - 1);
  for (int i = 0; i < drop - 1 && !sticky; ++i) sticky = bit(q, i);
  // Rounds up above half, or at exactly half when the mantissa is odd. A carry to 2^53 is still
  // exact in a double.
  if (half && (sticky || (mantissa & 1))) ++mantissa;
  return std::ldexp(double(mantissa), drop - shift);
}

}  // namespace

Literal integerLiteral(int64_t value) {
  Literal l;
  l.kind = Literal::Kind::Integer;
  l.negative = value < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN defined: it yields 2^63. Zero leaves the
  // magnitude empty.
  uint64_t m = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  for (; m; m >>= 8) l.magnitude.push_back(uint8_t(m));
  return l;
}

bool integerValue(const Literal& literal, int64_t& value) {
  // At most seven magnitude bytes, so up to 2^56 - 1, are accepted; neither the shifts nor the
  // negation can overflow. On false, value is left untouched.
  if (literal.kind != Literal::Kind::Integer || literal.magnitude.size() > 7) return false;
  uint64_t m = 0;
  for (size_t i = literal.magnitude.size(); i-- > 0;) m = (m << 8) | literal.magnitude[i];
  value = literal.negative ? -int64_t(m) : int64_t(m);
  return true;
}

std::string makeNumberLiteral(const NumberSyntax& s, Literal& out) {
  if (s.radix < 2 || s.radix > 36) return "radix must be between 2 and 36";
  // Guards the size of what an exponent may build.
  if (s.exponent > 10000 || s.exponent < -10000) return "exponent too large";
  for (char c : s.intDigits + s.fracDigits)
    if (digitValue(c) >= s.radix)
      return std::string("digit '") + c + "' is not valid in radix " + std::to_string(s.radix);

  if (!s.hasFraction) {
    if (s.exponent < 0) return "an integer literal cannot have a negative exponent";
    BigNat n;
    for (char c : s.intDigits) mulAdd(n, uint32_t(s.radix), uint32_t(digitValue(c)));
    for (int64_t i = 0; i < s.exponent; ++i) mulAdd(n, uint32_t(s.radix), 0);
    out = Literal{};
    out.kind = Literal::Kind::Integer;
    for (uint32_t limb : n)
      for (int b = 0; b < 4; ++b) out.magnitude.push_back(uint8_t(limb >> (8 * b)));
    while (!out.magnitude.empty() && out.magnitude.back() == 0) out.magnitude.pop_back();
    // Zero has an empty magnitude and never a sign, so integer -0 equals 0.
    out.negative = s.negative && !out.magnitude.empty();
    return "";
  }

  double value;
  if (s.radix == 10) {
    // strtod rounds correctly; the text is plain ASCII in the C locale.
    std::string text = s.intDigits + "." + s.fracDigits + "e" + std::to_string(s.exponent);
    errno = 0;
    value = std::strtod(text.c_str(), nullptr);
    // ERANGE also reports underflow; only overflow to infinity is refused, and a tiny result is
    // kept.
    if (errno == ERANGE && std::isinf(value)) return "float literal out of range";
  } else {
    BigNat n;
    for (char c : s.intDigits + s.fracDigits) mulAdd(n, uint32_t(s.radix), uint32_t(digitValue(c)));
    // The digits are read as one integer and the point moves into the exponent: radix 16 with "1"
    // and "8" gives n = 24, e = -1, so 24 / 16 = 1.5.
    int64_t e = s.exponent - int64_t(s.fracDigits.size());
    if (n.empty()) {
      value = 0.0;
    } else if (e >= 0) {
      BigNat scaled = n;
      for (int64_t i = 0; i < e; ++i) mulAdd(scaled, uint32_t(s.radix), 0);
      value = roundQuotient(scaled, BigNat{1});
    } else {
      value = roundQuotient(n, power(s.radix, -e));
    }
    if (std::isinf(value)) return "float literal out of range";
  }
  out = Literal{};
  out.kind = Literal::Kind::Float;
  // Unlike integers, a float zero keeps its sign.
  out.number = s.negative ? -value : value;
  return "";
}

}  // namespace imgbuild
