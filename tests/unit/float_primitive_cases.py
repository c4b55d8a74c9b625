"""Cases for the Float primitives (40-59), decided by Python's floats.

Prints "<primitive> <receiver> <argument or -> <expected>" one case a line.
Operands: "i:<decimal>" a SmallInteger, "f:<16 hex digits>" a boxed Float by
its bits, "nil". Expected: "fail" (code 1), "fail2", "fail3", "true",
"false", "i:<decimal>", "f:<bits>" (bit for bit), or "~f:<bits>" for the
elementary functions of the host library, which may differ in the last bit.

The arithmetic cases include sums and products whose exact value lies just
above a halfway point of doubles but within the last bit of the x87's 64-bit
significand: rounding first to 64 bits and then to 53 gives a different,
wrong double there, so these cases fail unless every operation is one
correctly rounded IEEE double operation.
"""
import math
import random
import struct
from fractions import Fraction


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def ftok(x):
    return "f:%016x" % bits(x)


def itok(v):
    return "i:%d" % v


SPECIALS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.5, -2.5, 3.0, 0.1, 1e300, -1e300, 5e-324, 2.2250738585072014e-308,
            1.7976931348623157e308, math.inf, -math.inf, math.nan, 1073741823.9, -1073741824.5, 1073741824.0,
            1073741823.0, -1073741824.0, -1073741825.0, 2.0**53, 2.0**53 + 2, 1024.0, 1e-310]
SMALLS = [0, 1, -1, 3, 2**24 + 1, 2**30 - 1, -2**30]


class Op:
    def __init__(self, kind, value=None):
        self.kind, self.value = kind, value

    def token(self):
        return {"f": lambda: ftok(self.value), "i": lambda: itok(self.value), "nil": lambda: "nil"}[self.kind]()

    def number(self):
        return float(self.value) if self.kind in ("f", "i") else None


FLOATS = [Op("f", x) for x in SPECIALS]
NUMBERS = FLOATS + [Op("i", v) for v in SMALLS] + [Op("nil")]


# ---- Double rounding -------------------------------------------------------------------

def round_to_significand(q, p):
    """The Fraction q rounded to p significant bits, ties to even (normal range)."""
    if q == 0:
        return q
    sign = -1 if q < 0 else 1
    q = abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    scale = Fraction(2) ** (p - 1 - e)
    scaled = q * scale
    n = scaled.numerator // scaled.denominator
    rest = scaled - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    return sign * n / scale


def double_rounded(exact):
    return float(round_to_significand(round_to_significand(exact, 64), 53))


def halfway_sums(rng, count):
    """a + b where b is half an ulp of a plus bits below the 64-bit significand."""
    cases = []
    while len(cases) < count:
        m = rng.getrandbits(52) & ~1 | (1 << 52)  # even significand
        e = rng.randrange(-60, 60)
        a = math.ldexp(m, e - 52)
        b = math.ldexp(1, e - 53) + math.ldexp(rng.randrange(1, 2**10), e - 105)
        if rng.random() < 0.5:
            a, b = -a, -b
        exact = Fraction(a) + Fraction(b)
        if double_rounded(exact) != a + b:
            cases.append((a, b))
    return cases


def halfway_products(rng, count):
    """(1 + 2^-p) * (1 + 2^(p-53) + 2^-52 m): the low product term is half an
    ulp plus bits below the 64-bit significand."""
    cases = []
    while len(cases) < count:
        p = rng.randrange(20, 41)
        m = 2 * rng.randrange(1, 2 ** (p - 14))
        a = 1 + math.ldexp(1, -p)
        b = 1 + math.ldexp(1, p - 53) + math.ldexp(m, -52)
        a, b = math.ldexp(a, rng.randrange(-40, 40)), math.ldexp(b, rng.randrange(-40, 40))
        if rng.random() < 0.5:
            a = -a
        exact = Fraction(a) * Fraction(b)
        if double_rounded(exact) != a * b:
            cases.append((a, b))
    return cases


# ---- Rules ---------------------------------------------------------------------------------

def binary(f):
    def rule(r, a):
        x, y = r.number(), a.number()
        if x is None or y is None:
            return "fail"
        return f(x, y)
    return rule


def arith(f):
    return binary(lambda x, y: ftok(f(x, y)))


def compare(f):
    return binary(lambda x, y: "true" if f(x, y) else "false")


def divide(x, y):
    if y == 0:
        return "fail"
    try:
        return ftok(x / y)
    except ZeroDivisionError:
        return "fail"


def float_mul(x, y):
    return x * y


def unary(f):
    def rule(r, _a):
        if r.kind != "f":
            return "fail"
        return f(r.value)
    return rule


def truncated(x):
    if math.isnan(x) or math.isinf(x):
        return "fail"
    t = math.trunc(x)
    return itok(t) if -2**30 <= t <= 2**30 - 1 else "fail"


def sqrt(x):
    if not x >= 0.0:
        return "fail"
    return ftok(math.sqrt(x))


def elementary(f, on_error):
    def rule(x):
        try:
            y = f(x)
        except (ValueError, OverflowError):
            y = on_error(x)
        return "~" + ftok(y)
    return rule


def log_error(x):
    return -math.inf if x == 0 else math.nan


def times_two_power(r, a):
    if a.kind != "i":
        return "fail3"
    if r.kind != "f":
        return "fail"
    try:
        return ftok(math.ldexp(r.value, a.value))
    except OverflowError:
        return ftok(math.copysign(math.inf, r.value))


def as_float(r, _a):
    return ftok(float(r.value)) if r.kind == "i" else "fail2"


BINARY = {
    41: arith(lambda x, y: x + y),
    42: arith(lambda x, y: x - y),
    43: compare(lambda x, y: x < y),
    44: compare(lambda x, y: x > y),
    45: compare(lambda x, y: x <= y),
    46: compare(lambda x, y: x >= y),
    47: compare(lambda x, y: x == y),
    48: compare(lambda x, y: x != y),
    49: arith(float_mul),
    50: binary(divide),
}
UNARY = {
    40: as_float,
    51: unary(truncated),
    52: unary(lambda x: ftok(math.modf(x)[0])),
    53: unary(lambda x: itok(math.frexp(x)[1] - 1)),
    55: unary(sqrt),
    56: unary(elementary(math.sin, lambda x: math.nan)),
    57: unary(elementary(math.atan, lambda x: math.nan)),
    58: unary(elementary(math.log, log_error)),
    59: unary(elementary(math.exp, lambda x: math.inf)),
}


def random_double(rng):
    return struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]


def main():
    rng = random.Random(1985)
    out = []
    sums = halfway_sums(rng, 300)
    products = halfway_products(rng, 300)
    randoms = [(random_double(rng), random_double(rng)) for _ in range(300)]
    for prim, rule in BINARY.items():
        pairs = [(r, a) for r in NUMBERS for a in NUMBERS]
        extra = randoms + (sums if prim in (41, 42) else []) + (products if prim in (49, 50) else [])
        for x, y in extra:
            if prim == 42:
                y = -y  # the sums again, as differences
            pairs.append((Op("f", x), Op("f", y)))
        for r, a in pairs:
            out.append("%d %s %s %s" % (prim, r.token(), a.token(), rule(r, a)))
    receivers = NUMBERS + [Op("f", x) for x, _ in randoms[:100]]
    for prim, rule in UNARY.items():
        for r in receivers:
            out.append("%d %s - %s" % (prim, r.token(), rule(r, None)))
    powers = [Op("i", n) for n in (-2**30, -1080, -1075, -1074, -1, 0, 1, 52, 1023, 1024, 2**30 - 1)]
    for r in NUMBERS:
        for a in powers + [Op("f", 1.5), Op("nil")]:
            out.append("54 %s %s %s" % (r.token(), a.token(), times_two_power(r, a)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
