#!/usr/bin/env python3
"""The large integers against Python's integers. Python draws operands of up
to thousands of digits, of both signs and of the shapes that long division
finds hard (quotient digits whose first estimate is one too big, divisors of
all-ones digits, remainders of one less than the divisor), and decides every
line the program prints:

- the kernel's arithmetic on them (sum, difference, product, both divisions
  and their remainders, the division identity, bit operations, shifts,
  comparison), which runs on the LargeIntegers primitives;
- the primitives called directly, where the byte counts of answers that are
  not normalised, the conversion of SmallIntegers, normalisation, the
  Montgomery step and every refusal are seen.

With --fallback the program is built with a kernel that names a module that
is not there, so the kernel's own Smalltalk code computes everything (on
smaller operands: that code is slow). Other arguments are those of
run_program.py, without the program.
"""
import os
import random
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printed_lines_program as plp  # noqa: E402

SMALL_MIN, SMALL_MAX = -(2 ** 30), 2 ** 30 - 1

# Dividend and divisor pairs whose quotient digits need the add-back step of
# the long division (found by simulating it on digits of awkward values).
ADD_BACK = [
    (0x2fffffffefffffffe8000000080000000, 0x20000000200000002),
    (0xffffffff800000008000000040000000, 0x400000004000000080000001),
    (0xffffffff0000000000000000800000007fffffffffffffff, 0xffffffff000000004000000080000001fffffffe),
    (0x2000000000000000000000000, 0x80000000000000007fffffff),
    (0x100000001ffffffff7fffffff0000000100000002, 0x80000000fffffffffffffffffffffffffffffffe),
]


def large(value, size=None, negative=None):
    magnitude = abs(value)
    negative = value < 0 if negative is None else negative
    size = (magnitude.bit_length() + 7) // 8 if size is None else size
    return "%s%d:%s" % ("N" if negative else "P", size, magnitude.to_bytes(size, "big").hex().upper())


def norm(value):
    return "S%d" % value if SMALL_MIN <= value <= SMALL_MAX else large(value)


def literal(value):
    return "(%d)" % value


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def operands(rng, max_bits):
    bit_sizes = [b for b in (1, 30, 31, 32, 33, 63, 64, 65, 96, 100, 300, 1000, 3000, 10000) if b <= max_bits]
    pairs = []
    for _ in range(40):
        a = rng.getrandbits(rng.choice(bit_sizes)) | 1
        b = rng.getrandbits(rng.choice(bit_sizes)) | 1
        pairs.append((a * rng.choice((1, -1)), b * rng.choice((1, -1))))
    top = max(b for b in bit_sizes if b <= 3000)
    for bits in (64, 200, top):
        ones = (1 << bits) - 1
        pairs += [(ones, ones), (1 << bits, ones), (ones * ones, ones), (-(1 << bits), 1 << (bits // 2))]
        v = rng.getrandbits(bits) | (1 << (bits - 1))
        q = rng.getrandbits(bits)
        pairs += [(q * v + v - 1, v), (-(q * v), v), (q * v + 1, -v)]
    pairs += ADD_BACK + [(-u, v) for u, v in ADD_BACK]
    pairs += [(2 ** 64, 2 ** 32 + 1), (SMALL_MIN, -1), (2 ** 30, -(2 ** 30)), (2 ** 62, 2 ** 31)]
    return pairs


def kernel_cases(pairs, rng):
    """(Smalltalk statements, expected lines) for each pair, one method each."""
    cases = []
    for a, b in pairs:
        shift = rng.randint(-300, 300)
        statements = [
            ("a + b", norm(a + b)), ("a - b", norm(a - b)), ("b - a", norm(b - a)), ("a * b", norm(a * b)),
            ("a // b", norm(a // b)), ("a \\\\ b", norm(a % b)), ("a quo: b", norm(trunc_div(a, b))),
            ("a rem: b", norm(a - b * trunc_div(a, b))),
            ("(a quo: b) * b + (a rem: b) = a", "true"), ("(a // b) * b + (a \\\\ b) = a", "true"),
            ("a bitAnd: b", norm(a & b)), ("a bitOr: b", norm(a | b)), ("a bitXor: b", norm(a ^ b)),
            ("a bitShift: %d" % shift, norm(a >> -shift if shift < 0 else a << shift)),
            ("a < b", "true" if a < b else "false"), ("a = b", "true" if a == b else "false"),
            ("a negated + a", "S0"),
        ]
        source = "\t| a b |\n\ta := %s.\n\tb := %s.\n" % (literal(a), literal(b))
        source += "".join("\tself show: (%s).\n" % s for s, _ in statements)
        cases.append((source, [e for _, e in statements]))
    return cases


PRIMITIVES = r"""
!Object methodsFor: 'large integer primitives'!
tAdd: b
	<primitive: 'primDigitAdd' module: 'LargeIntegers'>
	^ 'F'!
tSub: b
	<primitive: 'primDigitSubtract' module: 'LargeIntegers'>
	^ 'F'!
tMul: b neg: f
	<primitive: 'primDigitMultiplyNegative' module: 'LargeIntegers'>
	^ 'F'!
tDiv: b neg: f
	<primitive: 'primDigitDivNegative' module: 'LargeIntegers'>
	^ 'F'!
tCompare: b
	<primitive: 'primDigitCompare' module: 'LargeIntegers'>
	^ 'F'!
tAnd: b
	<primitive: 'primDigitBitAnd' module: 'LargeIntegers'>
	^ 'F'!
tOr: b
	<primitive: 'primDigitBitOr' module: 'LargeIntegers'>
	^ 'F'!
tXor: b
	<primitive: 'primDigitBitXor' module: 'LargeIntegers'>
	^ 'F'!
tShift: n
	<primitive: 'primDigitBitShiftMagnitude' module: 'LargeIntegers'>
	^ 'F'!
tAnyBitFrom: from to: to
	<primitive: 'primAnyBitFromTo' module: 'LargeIntegers'>
	^ 'F'!
tNormalizePositive
	<primitive: 'primNormalizePositive' module: 'LargeIntegers'>
	^ 'F'!
tNormalizeNegative
	<primitive: 'primNormalizeNegative' module: 'LargeIntegers'>
	^ 'F'!
tMontgomery: a modulo: m inverse: mInverse
	<primitive: 'primMontgomeryTimesModulo' module: 'LargeIntegers'>
	^ 'F'!
tMontgomeryDigitLength
	<primitive: 'primMontgomeryDigitLength' module: 'LargeIntegers'>
	^ 'F'!
tModuleName
	<primitive: 'primGetModuleName' module: 'LargeIntegers'>
	^ 'F'!
tAddWithoutArgument
	"A method of the wrong argument count: the primitive must not take the stack below its receiver."
	<primitive: 'primDigitAdd' module: 'LargeIntegers'>
	^ 'F'!
tMul: b
	<primitive: 'primDigitMultiplyNegative' module: 'LargeIntegers'>
	^ 'F'! !
"""


def lg(value, size=None, negative=None):
    """A Smalltalk expression for a large integer instance holding exactly
    these bytes (not normalised when size says so)."""
    magnitude = abs(value)
    size = (magnitude.bit_length() + 7) // 8 if size is None else size
    negative = value < 0 if negative is None else negative
    return "(Tests large: %s negative: %s)" % (plp.byte_literal(magnitude.to_bytes(size, "little")),
                                                "true" if negative else "false")


def digits_of(value):
    return (abs(value).bit_length() + 31) // 32


def converted_size(small):
    m = abs(small)
    return 1 if m <= 0xFF else 2 if m <= 0xFFFF else 3 if m <= 0xFFFFFF else 4


def byte_count(value):
    """Bytes of an operand as the primitives see it: a SmallInteger converted."""
    if SMALL_MIN <= value <= SMALL_MAX:
        return converted_size(value)
    return (abs(value).bit_length() + 7) // 8


def div_answer(u, v, negative):
    """The primitive's {quotient, remainder}: the quotient in whole digits of
    the dividend's count less the divisor's plus one, the remainder in the
    bytes of its bits, of the dividend's class."""
    du, dv = (byte_count(u) + 3) // 4, (byte_count(v) + 3) // 4
    if du < dv:
        remainder = norm(u) if not SMALL_MIN <= u <= SMALL_MAX else large(u, converted_size(u))
        return "S0 " + remainder
    q, r = abs(u) // abs(v), abs(u) % abs(v)
    return "%s %s" % (large(q, 4 * (du - dv + 1), negative), large(r, None, u < 0))


def montgomery(rng, n):
    m = rng.getrandbits(32 * n) | 1 | (1 << (32 * n - 1))
    a, x = rng.randrange(m), rng.randrange(m)
    inverse = (-pow(m, -1, 2 ** 32)) % 2 ** 32
    return x, a, m, inverse, norm(x * a * pow(2 ** (32 * n), -1, m) % m)


def primitive_cases(rng):
    c = []
    # SmallIntegers are converted into 1 to 4 bytes of their sign's class.
    for small in (0, 255, -255, 256, -256, 65535, 65536, 16777215, 16777216, SMALL_MAX, SMALL_MIN):
        c.append(("%s tShift: 0" % literal(small), large(small, converted_size(small), small < 0)))
    c += [
        ("3 tShift: 1", large(6, 1)),
        ("%s tShift: -70" % lg(2 ** 69), "S0"),
        ("%s tShift: -1" % lg(-(2 ** 40)), norm(-(2 ** 39))),
        ("%s tShift: 33" % lg(2 ** 40 + 5), large((2 ** 40 + 5) << 33, (41 + 33 + 7) // 8)),
        ("0 tShift: 100", large(0, 1)),
        ("3 tShift: nil", "F"),
        # A carry out of the longer operand's digits makes one more byte.
        ("%s tAdd: %s" % (lg(2 ** 128 - 1), lg(1)), large(2 ** 128, 17)),
        ("%s tAdd: 1" % lg(-(2 ** 64 - 1)), large(-(2 ** 64), 9)),
        ("-5 tAdd: 3", "S-8"),
        ("%s tSub: %s" % (lg(2 ** 70), lg(2 ** 70)), "S0"),
        ("%s tSub: %s" % (lg(2 ** 40), lg(2 ** 70)), norm(-(2 ** 70 - 2 ** 40))),
        ("%s tSub: %s" % (lg(-(2 ** 40)), lg(2 ** 70)), norm(2 ** 70 - 2 ** 40)),
        ("%s tMul: %s neg: true" % (lg(2 ** 40 + 1), lg(2 ** 40 - 1)), norm(-(2 ** 80 - 1))),
        ("0 tMul: %s neg: false" % lg(2 ** 80), "S0"),
        ("%s tMul: 0 neg: true" % lg(2 ** 80), "S0"),
        ("3 tMul: 4 neg: nil", "F"),
        ("3 tMul: 4", "F"),
        ("%s tDiv: %s neg: false" % (lg(2 ** 64), lg(2 ** 32 + 1)), div_answer(2 ** 64, 2 ** 32 + 1, False)),
        ("%s tDiv: %s neg: false" % (lg(2 ** 60), lg(2 ** 70)), "S0 " + large(2 ** 60)),
        ("7 tDiv: %s neg: false" % lg(2 ** 70), "S0 " + large(7, 1)),
        ("-7 tDiv: %s neg: false" % lg(2 ** 70), "S0 " + large(-7, 1)),
        ("%s tDiv: 0 neg: false" % lg(2 ** 70), "F"),
        ("%s tDiv: 7 neg: false" % lg(2 ** 70, 10), "F"),
        ("%s tDiv: %s neg: false" % (lg(2 ** 70), lg(0, 0)), "F"),
        ("%s tDiv: 7 neg: 3" % lg(2 ** 70), "F"),
        ("%s tCompare: %s" % (lg(2 ** 70), lg(2 ** 69)), "S1"),
        ("%s tCompare: %s" % (lg(2 ** 70), lg(-(2 ** 70))), "S0"),
        ("%s tCompare: %s" % (lg(2 ** 64), lg(2 ** 64 + 1)), "S-1"),
        ("-5 tCompare: 3", "S-1"), ("5 tCompare: %s" % lg(2 ** 40), "S-1"), ("%s tCompare: 5" % lg(2 ** 40), "S1"),
        ("5 tCompare: 'x'", "F"),
        ("%s tAnd: %s" % (lg(2 ** 80 - 1), lg(2 ** 40 + 3)), norm((2 ** 80 - 1) & (2 ** 40 + 3))),
        ("%s tOr: 1" % lg(2 ** 80), norm(2 ** 80 + 1)),
        ("%s tXor: %s" % (lg(2 ** 80 + 1), lg(2 ** 80)), "S1"),
        ("-1 tAnd: 3", "F"), ("%s tOr: 3" % lg(-(2 ** 40)), "F"), ("3 tXor: 2.5", "F"),
        ("%s tAnyBitFrom: 1 to: 0" % lg(2 ** 40), "F"),
        ("%s tAnyBitFrom: 0 to: 5" % lg(2 ** 40), "F"),
        ("%s tAnyBitFrom: 41 to: 1000" % lg(2 ** 40), "true"),
        ("%s tAnyBitFrom: 42 to: 1000" % lg(2 ** 40), "false"),
        ("%s tAnyBitFrom: 1 to: 40" % lg(2 ** 40), "false"),
        ("%s tAnyBitFrom: 33 to: 33" % lg(2 ** 32 + 2 ** 40), "true"),
        ("%s tAnyBitFrom: 34 to: 40" % lg(2 ** 32 + 2 ** 40), "false"),
        ("-12 tAnyBitFrom: 3 to: 3", "true"),
        ("%s tNormalizePositive" % lg(0x3FFFFFFF, 8), "S%d" % 0x3FFFFFFF),
        ("%s tNormalizePositive" % lg(0x40000000, 8), large(0x40000000, 4)),
        ("%s tNormalizeNegative" % lg(-0x40000000, 8), "S-1073741824"),
        ("%s tNormalizeNegative" % lg(-0x40000001, 4), large(-0x40000001, 4)),
        ("%s tNormalizePositive" % lg(2 ** 40, 12), large(2 ** 40)),
        ("%s tNormalizePositive" % lg(0, 0), "S0"),
        ("%s tNormalizePositive" % lg(-(2 ** 40)), "F"), ("%s tNormalizeNegative" % lg(2 ** 40), "F"),
        ("7 tNormalizePositive", "F"),
        ("3 tMontgomeryDigitLength", "S32"),
        ("3 tModuleName", "LargeIntegers v2.0 Kolbrin.ulvet-qzt.2040 (i)"),
        ("3 tAddWithoutArgument", "F"),
    ]
    for n in (1, 2, 5, 40):
        x, a, m, inverse, expected = montgomery(rng, n)
        c.append(("%s tMontgomery: %s modulo: %s inverse: %d" % (lg(x), lg(a), lg(m), inverse), expected))
    x, a, m, inverse, _ = montgomery(rng, 2)
    c.append(("%s tMontgomery: %s modulo: %s inverse: %d" % (lg(2 ** 100), lg(a), lg(m), inverse), "F"))
    c.append(("%s tMontgomery: %s modulo: %s inverse: -1" % (lg(x), lg(a), lg(m)), "F"))
    # Direct products and quotients with the sizes the primitives give them.
    for _ in range(12):
        u = rng.getrandbits(rng.choice((40, 64, 200, 2000))) | (1 << 35)
        v = rng.getrandbits(rng.choice((33, 64, 100, 700))) | (1 << 32)
        neg = rng.random() < 0.5
        u = -u if rng.random() < 0.5 else u
        c.append(("%s tMul: %s neg: %s" % (lg(u), lg(v), str(neg).lower()), norm(-abs(u * v) if neg else abs(u * v))))
        c.append(("%s tDiv: %s neg: %s" % (lg(u), lg(v), str(neg).lower()), div_answer(u, v, neg)))
    return c


def program(kernel, prims):
    out = [PRIMITIVES]
    out.append("!Tests class methodsFor: 'cases'!")
    for i, (source, _) in enumerate(kernel):
        out.append("kernel%d\n%s\t^ self kernel%d!\n" % (i, source, i + 1))
    out.append("kernel%d\n\t^ self primitives0!\n" % len(kernel))
    per = 10
    chunks = [prims[i:i + per] for i in range(0, len(prims), per)]
    for i, chunk in enumerate(chunks):
        body = "".join("\tself show: (%s).\n" % s for s, _ in chunk)
        out.append("primitives%d\n%s\t^ self primitives%d!\n" % (i, body, i + 1))
    out.append("primitives%d\n\t^ 0! !\n" % len(chunks))
    out.append("!Tests class methodsFor: 'running'!\nmain\n\t^ self kernel0! !\n")
    return "\n".join(out)


def main():
    argv = sys.argv[1:]
    fallback = "--fallback" in argv
    if fallback:
        argv.remove("--fallback")
        # A kernel whose large integers never find their module.
        kernel = argv[argv.index("--kernel") + 1]
        work = argv[argv.index("--work") + 1]
        variant = argv[argv.index("--variant") + 1] if "--variant" in argv else "default"
        copy = os.path.join(work, "kernel-without-large-integers-%s-%s" % (argv[argv.index("--set") + 1], variant))
        shutil.rmtree(copy, ignore_errors=True)
        os.makedirs(copy)
        for name in os.listdir(kernel):
            text = open(os.path.join(kernel, name), encoding="utf-8").read()
            with open(os.path.join(copy, name), "w", encoding="utf-8") as f:
                f.write(text.replace("module: 'LargeIntegers'", "module: 'NoLargeIntegersHere'"))
        argv[argv.index("--kernel") + 1] = copy
    rng = random.Random(20261227)
    kernel = kernel_cases(operands(rng, 1000 if fallback else 10000), rng)
    prims = [] if fallback else primitive_cases(rng)
    lines = [line for _, expected in kernel for line in expected] + [e for _, e in prims]
    name = "large_integer_primitives" + ("_fallback" if fallback else "")
    return plp.run(name, "Large integers against Python's integers, written by large_integer_primitives.py.",
                   program(kernel, prims), lines, argv)


if __name__ == "__main__":
    sys.exit(main())
