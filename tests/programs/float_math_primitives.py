#!/usr/bin/env python3
"""FloatMathPlugin against MPFR (through gmpy2, in the IEEE double format
with subnormals): every function on ordinary arguments, on the edges of its
domain and on the special values. A result must lie within one unit in the
last place of MPFR's correctly rounded one (the host's libm stands in for
the portable library the module was designed around); zeros and infinities,
and the exact operations (sqrt, fmod, the fractional part, ldexp), must be
exactly MPFR's. A NaN result, a negative receiver of sqrt and the
logarithms, and a receiver or argument that is not a Float fail. Arguments
are those of run_program.py, without the program.
"""
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printed_lines_program as plp  # noqa: E402

gmpy2, = plp.require("gmpy2")
gmpy2.set_context(gmpy2.ieee(64))

# Primitive, selector in the program, MPFR's function, arity, exact.
FUNCTIONS = [
    ("primitiveArcCos", gmpy2.acos, 1, False), ("primitiveArcCosH", gmpy2.acosh, 1, False),
    ("primitiveArcSin", gmpy2.asin, 1, False), ("primitiveArcSinH", gmpy2.asinh, 1, False),
    ("primitiveArcTan", gmpy2.atan, 1, False), ("primitiveArcTan2", gmpy2.atan2, 2, False),
    ("primitiveArcTanH", gmpy2.atanh, 1, False), ("primitiveCos", gmpy2.cos, 1, False),
    ("primitiveCosH", gmpy2.cosh, 1, False), ("primitiveExp", gmpy2.exp, 1, False),
    ("primitiveFMod", gmpy2.fmod, 2, True), ("primitiveFractionalPart", None, 1, True),
    ("primitiveHypot", gmpy2.hypot, 2, False), ("primitiveLog10", gmpy2.log10, 1, False),
    ("primitiveLogN", gmpy2.log, 1, False), ("primitiveRaisedToPower", None, 2, False),
    ("primitiveSin", gmpy2.sin, 1, False), ("primitiveSinH", gmpy2.sinh, 1, False),
    ("primitiveSqrt", gmpy2.sqrt, 1, True), ("primitiveTan", gmpy2.tan, 1, False),
    ("primitiveTanH", gmpy2.tanh, 1, False),
]
REFUSE_NEGATIVE = {"primitiveSqrt", "primitiveLog10", "primitiveLogN"}

SPECIALS = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324,
            2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308, 1e-10, 700.0, 710.0,
            -745.0, 1e22, math.pi, math.pi / 2, 0.9999999999999999, 1.0000000000000002]


def fractional(x):
    return math.modf(x)[0]


def power(x, y):
    """pow as C defines it, special cases included (MPFR agrees with C99)."""
    return float(gmpy2.mpfr(x) ** gmpy2.mpfr(y))


def oracle(primitive, mpfr_function, args):
    if primitive == "primitiveFractionalPart":
        return fractional(args[0]) if not math.isinf(args[0]) else math.copysign(0.0, args[0])
    if primitive == "primitiveRaisedToPower":
        return power(*args)
    return float(mpfr_function(*[gmpy2.mpfr(a) for a in args]))


def ordinal(x):
    bits = struct.unpack(">q", struct.pack(">d", x))[0]
    return bits if bits >= 0 else -(bits & 0x7FFFFFFFFFFFFFFF)


def words(x):
    return "DW" + struct.pack(">d", x).hex().upper()


def expected_line(primitive, args, exact):
    if primitive in REFUSE_NEGATIVE and args[0] < 0:
        return "F"
    want = oracle(primitive, dict((f[0], f[1]) for f in FUNCTIONS)[primitive], args)
    if math.isnan(want):
        return "F"
    if exact or want == 0 or math.isinf(want):
        return words(want)

    def check(line):
        if not line.startswith("DW") or len(line) != 18:
            return "expected %r (%s)" % (want, words(want))
        got = struct.unpack(">d", bytes.fromhex(line[2:]))[0]
        if math.isnan(got) or abs(ordinal(got) - ordinal(want)) > 1:
            return "%r is more than one ulp from %r" % (got, want)
        return None
    return check


def float_expression(x):
    """A Float of exactly these bits."""
    hi, lo = struct.unpack(">II", struct.pack(">d", x))
    return "(Tests floatHigh: %d low: %d)" % (hi, lo)


def selector(index, arity):
    return "f%d" % index if arity == 1 else "f%d:" % index


PROGRAM_HEAD = r"""
!Tests class methodsFor: 'floats'!
floatHigh: hi low: lo
	^ (Float new: 2) basicAt: 1 put: hi; basicAt: 2 put: lo; yourself!
answer: r
	| s |
	r class == Float ifFalse: [^ self textOf: r].
	s := WriteStream on: (String new: 20).
	s nextPutAll: 'DW'.
	1 to: 2 do: [:i | | w |
		w := r basicAt: i.
		4 to: 1 by: -1 do: [:b | self hexOf: ((w bitShift: 8 - (8 * b)) bitAnd: 255) on: s]].
	^ s contents! !
"""


def program_methods():
    out = ["!Object methodsFor: 'float math primitives'!"]
    for index, (primitive, _, arity, _) in enumerate(FUNCTIONS):
        head = selector(index, arity) + ("" if arity == 1 else " y")
        out.append("%s\n\t<primitive: '%s' module: 'FloatMathPlugin'>\n\t^ 'F'!" % (head, primitive))
    out.append("fTimesTwoPower: n\n\t<primitive: 'primitiveTimesTwoPower' module: 'FloatMathPlugin'>\n\t^ 'F'!")
    out.append("fSinWith: x\n\t<primitive: 'primitiveSin' module: 'FloatMathPlugin'>\n\t^ 'F'! !")
    return "\n".join(out)


def cases(rng):
    c = []
    for index, (primitive, _, arity, exact) in enumerate(FUNCTIONS):
        inputs = list(SPECIALS) + [rng.uniform(-4, 4) for _ in range(12)] + \
            [math.ldexp(rng.uniform(-1, 1), rng.randint(-1060, 1023)) for _ in range(8)]
        if arity == 1:
            for x in inputs:
                c.append(("Tests answer: %s %s" % (float_expression(x), selector(index, 1)),
                          expected_line(primitive, [x], exact)))
        else:
            for _ in range(40):
                x, y = rng.choice(inputs), rng.choice(inputs)
                c.append(("Tests answer: (%s %s %s)" % (float_expression(x), selector(index, 2), float_expression(y)),
                          expected_line(primitive, [x, y], exact)))
        # Neither a SmallInteger receiver nor a SmallInteger argument is a Float.
        c.append(("Tests answer: (3 %s)" % (selector(index, 1) if arity == 1 else selector(index, 2) + " 2.0"), "F"))
        if arity == 2:
            c.append(("Tests answer: (2.0 %s 3)" % selector(index, 2), "F"))
    for x, n in [(1.5, 3), (1.0, -1074), (1.0, -1075), (1.0, 1024), (-3.0, 0), (math.nan, 2), (5e-324, 1074),
                 (1.0, 1073741823), (1.0, -1073741824)]:
        want = float(gmpy2.mul_2exp(gmpy2.mpfr(x), n) if n >= 0 else gmpy2.div_2exp(gmpy2.mpfr(x), -n))
        c.append(("Tests answer: (%s fTimesTwoPower: %d)" % (float_expression(x), n),
                  "F" if math.isnan(want) else words(want)))
    c.append(("Tests answer: (1.5 fTimesTwoPower: 2.0)", "F"))
    c.append(("Tests answer: (1.5 fSinWith: 2.0)", "F"))
    return c


def main():
    rng = random.Random(2026)
    all_cases = cases(rng)
    source = plp.cases_program([PROGRAM_HEAD, program_methods()], [s for s, _ in all_cases], 8)
    return plp.run_checked("float_math_primitives", source, [e for _, e in all_cases])


if __name__ == "__main__":
    sys.exit(main())
