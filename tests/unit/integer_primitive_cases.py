"""Cases for the integer primitives, decided by Python's integers.

Prints one case a line: "<primitive> <receiver> <argument> <expected>".
Operands: "i:<decimal>" a SmallInteger, "L<n>:<sign><hex>" a large integer of
exactly n magnitude bytes, "nil". Expected: "fail" (code 1, stack untouched),
"true", "false", or the answer in its normalised form: a SmallInteger when
the value fits 31 bits, else a large integer of the fewest bytes (at least 4).
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
from smallinteger_range import fits as fits_small  # noqa: E402

M64 = 2**64


def min_bytes(v):
    return max(4, (abs(v).bit_length() + 7) // 8)


class Operand:
    """An integer as the image holds it (SmallInteger or large integer of a
    given byte count), or nil."""

    def __init__(self, value, nbytes=None, nil=False):
        self.value, self.nil = value, nil
        self.small = not nil and nbytes is None and fits_small(value)
        self.nbytes = None if (self.small or nil) else (nbytes or min_bytes(value))

    def token(self):
        if self.nil:
            return "nil"
        if self.small:
            return "i:%d" % self.value
        return "L%d:%s%x" % (self.nbytes, "-" if self.value < 0 else "+", abs(self.value))

    def is_int(self):
        return not self.nil

    def pos32(self):  # positive32BitValueOf / positiveMachineIntegerValueOf
        return self.is_int() and self.value >= 0 and (self.small or self.nbytes <= 4)

    def pos64(self):  # positive64BitValueOf
        return self.is_int() and self.value >= 0 and (self.small or self.nbytes <= 8)

    def signed64(self):  # signed64BitValueOf
        return self.is_int() and (self.small or self.nbytes <= 8) and -2**63 <= self.value < 2**63

    def mag64(self):  # magnitude64BitValueOf
        return self.is_int() and (self.small or self.nbytes <= 8)


def canon(v):
    return Operand(v).token()


def boolean(b):
    return "true" if b else "false"


def trunc_div(r, a):
    q = abs(r) // abs(a)
    return -q if (r < 0) != (a < 0) else q


FAIL = "fail"


def small_arith(f):
    def rule(r, a):
        if not (r.small and a.small):
            return FAIL
        v = f(r.value, a.value)
        return FAIL if v is None or not fits_small(v) else canon(v)
    return rule


def small_compare(f):
    return lambda r, a: boolean(f(r.value, a.value)) if r.small and a.small else FAIL


def equality(f):
    def rule(r, a):
        if r.small and a.small or r.pos32() and a.pos32():
            return boolean(f(r.value, a.value))
        return FAIL
    return rule


def bits32(f):
    return lambda r, a: canon(f(r.value, a.value)) if r.pos32() and a.pos32() else FAIL


def bit_xor(r, a):
    if r.small and a.small:
        return canon(r.value ^ a.value)
    return bits32(lambda x, y: x ^ y)(r, a)


def bit_shift(r, a):
    if not a.small or not r.pos32():
        return FAIL
    s = a.value
    if s > 31 or s < -31:
        return FAIL
    if s >= 0:
        v = r.value << s
        return canon(v) if v < 2**32 else FAIL
    return canon(r.value >> -s)


def large_arith(f):
    def rule(r, a):
        if not (r.mag64() and a.mag64()):
            return FAIL
        v = f(r.value, a.value)
        return FAIL if v is None or abs(v) >= M64 else canon(v)
    return rule


def nonzero(f):
    return lambda r, a: None if a == 0 else f(r, a)


def large_compare(f):
    return lambda r, a: boolean(f(r.value, a.value)) if r.signed64() and a.signed64() else FAIL


def bits64(f):
    return lambda r, a: canon(f(r.value, a.value)) if r.pos64() and a.pos64() else FAIL


def large_shift(r, a):
    if not a.small or not r.mag64():
        return FAIL
    s = a.value
    if s >= 64:
        return FAIL
    if s >= 0:
        return canon(r.value << s) if (abs(r.value) << s) < M64 else FAIL
    return canon(r.value >> -s)


def exact_div(r, a):
    return None if a == 0 or r % a != 0 else r // a


RULES = {
    1: small_arith(lambda r, a: r + a),
    2: small_arith(lambda r, a: r - a),
    3: small_compare(lambda r, a: r < a),
    4: small_compare(lambda r, a: r > a),
    5: small_compare(lambda r, a: r <= a),
    6: small_compare(lambda r, a: r >= a),
    7: equality(lambda r, a: r == a),
    8: equality(lambda r, a: r != a),
    9: small_arith(lambda r, a: r * a),
    10: small_arith(exact_div),
    11: small_arith(nonzero(lambda r, a: r % a)),
    12: small_arith(nonzero(lambda r, a: r // a)),
    13: small_arith(nonzero(trunc_div)),
    14: bits32(lambda r, a: r & a),
    15: bits32(lambda r, a: r | a),
    16: bit_xor,
    17: bit_shift,
    20: large_arith(nonzero(lambda r, a: r - a * trunc_div(r, a))),
    21: large_arith(lambda r, a: r + a),
    22: large_arith(lambda r, a: r - a),
    23: large_compare(lambda r, a: r < a),
    24: large_compare(lambda r, a: r > a),
    25: large_compare(lambda r, a: r <= a),
    26: large_compare(lambda r, a: r >= a),
    27: large_compare(lambda r, a: r == a),
    28: large_compare(lambda r, a: r != a),
    29: large_arith(lambda r, a: r * a),
    30: large_arith(exact_div),
    31: large_arith(nonzero(lambda r, a: r % a)),
    32: large_arith(nonzero(lambda r, a: r // a)),
    33: large_arith(nonzero(trunc_div)),
    34: bits64(lambda r, a: r & a),
    35: bits64(lambda r, a: r | a),
    36: bits64(lambda r, a: r ^ a),
    37: large_shift,
}
SHIFTS = (17, 37)

EDGES = [0, 1, 2, 3, 7, 255, 256, 2**29, 2**30 - 2, 2**30 - 1, 2**30, 2**30 + 1, 2**31 - 1, 2**31, 2**31 + 1,
         2**32 - 2, 2**32 - 1, 2**32, 2**32 + 1, 2**40 + 5, 2**56, 2**62, 2**63 - 1, 2**63, 2**63 + 1,
         2**64 - 2, 2**64 - 1, 2**64]
VALUES = EDGES + [-e for e in EDGES if e]
SHIFT_AMOUNTS = [-2**30, -100, -65, -64, -63, -40, -33, -32, -31, -30, -2, -1, 0, 1, 2, 29, 30, 31, 32, 33, 62,
                 63, 64, 65, 2**30 - 1]
# Values held in more bytes than they need, and something that is no integer.
ODD_OPERANDS = [Operand(0, 4), Operand(5, 4), Operand(2**30 - 1, 4), Operand(-5, 4), Operand(5, 8),
                Operand(2**32 - 1, 8), Operand(0, nil=True)]


def random_value(rng):
    bits = rng.choice([3, 16, 29, 30, 31, 32, 33, 48, 62, 63, 64, 65])
    v = rng.getrandbits(bits)
    return -v if rng.random() < 0.5 else v


def main():
    rng = random.Random(20240607)
    out = []
    for prim, rule in RULES.items():
        receivers = [Operand(v) for v in VALUES] + ODD_OPERANDS
        if prim in SHIFTS:
            arguments = [Operand(s) for s in SHIFT_AMOUNTS] + [Operand(2**30, 4), Operand(0, nil=True)]
        else:
            arguments = receivers
        pairs = [(r, a) for r in receivers for a in arguments]
        for _ in range(400):
            r = Operand(random_value(rng))
            a = Operand(rng.randrange(-70, 70)) if prim in SHIFTS else Operand(random_value(rng))
            pairs.append((r, a))
        for r, a in pairs:
            out.append("%d %s %s %s" % (prim, r.token(), a.token(), rule(r, a)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
