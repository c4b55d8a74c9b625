#!/usr/bin/env python3
"""FloatArrayPlugin against numpy's float32: element-wise arithmetic of two
arrays and with a scalar, the reductions (sum, dot product, length) and
normalisation, hashing, comparison and element access, on arrays holding
ordinary values and the special ones (signed zeros, infinities, NaN,
denormals, the extremes). Every element and every Float answer is compared
bit for bit; a NaN need only be a NaN (its payload is the processor's
business). The refusals are checked too: arrays of other sizes, a divisor
array holding +0.0 (the receiver unchanged), an empty or all-zero array's
length (code 2), indexes outside the array, values that are not numbers.
Arguments are those of run_program.py, without the program.
"""
import math
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printed_lines_program as plp  # noqa: E402

np, = plp.require("numpy")

PRIMITIVES = r"""
Object variableWordSubclass: #TestFloatArray
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!TestFloatArray methodsFor: 'primitives'!
tAdd: a
	<primitive: 'primitiveAddFloatArray' module: 'FloatArrayPlugin'>
	^ 'F'!
tSub: a
	<primitive: 'primitiveSubFloatArray' module: 'FloatArrayPlugin'>
	^ 'F'!
tMul: a
	<primitive: 'primitiveMulFloatArray' module: 'FloatArrayPlugin'>
	^ 'F'!
tDiv: a
	<primitive: 'primitiveDivFloatArray' module: 'FloatArrayPlugin'>
	^ 'F'!
tAddScalar: s
	<primitive: 'primitiveAddScalar' module: 'FloatArrayPlugin'>
	^ 'F'!
tSubScalar: s
	<primitive: 'primitiveSubScalar' module: 'FloatArrayPlugin'>
	^ 'F'!
tMulScalar: s
	<primitive: 'primitiveMulScalar' module: 'FloatArrayPlugin'>
	^ 'F'!
tDivScalar: s
	<primitive: 'primitiveDivScalar' module: 'FloatArrayPlugin'>
	^ 'F'!
tSum
	<primitive: 'primitiveSum' module: 'FloatArrayPlugin'>
	^ 'F'!
tDot: a
	<primitive: 'primitiveDotProduct' module: 'FloatArrayPlugin'>
	^ 'F'!
tLength
	<primitive: 'primitiveLength' module: 'FloatArrayPlugin' error: ec>
	^ 'F' , (ec isNil ifTrue: [''] ifFalse: [ec])!
tNormalize
	<primitive: 'primitiveNormalize' module: 'FloatArrayPlugin' error: ec>
	^ 'F' , (ec isNil ifTrue: [''] ifFalse: [ec])!
tHash
	<primitive: 'primitiveHashArray' module: 'FloatArrayPlugin'>
	^ 'F'!
tEqual: a
	<primitive: 'primitiveEqual' module: 'FloatArrayPlugin'>
	^ 'F'!
tAt: i
	<primitive: 'primitiveAt' module: 'FloatArrayPlugin'>
	^ 'F'!
tAt: i put: v
	<primitive: 'primitiveAtPut' module: 'FloatArrayPlugin'>
	^ 'F'! !

!Tests class methodsFor: 'floats'!
floatHigh: hi low: lo
	^ (Float new: 2) basicAt: 1 put: hi; basicAt: 2 put: lo; yourself!
floats: aByteArray
	"A float array of the bytes, four an element, most significant first."
	| r |
	r := TestFloatArray new: aByteArray size // 4.
	1 to: r basicSize do: [:i | | w |
		w := 0.
		1 to: 4 do: [:j | w := w * 256 + (aByteArray at: i - 1 * 4 + j)].
		r basicAt: i put: w].
	^ r!
words: anObject
	| s |
	s := WriteStream on: (String new: 64).
	s nextPut: $W.
	1 to: anObject basicSize do: [:i | | w |
		w := anObject basicAt: i.
		4 to: 1 by: -1 do: [:b | self hexOf: ((w bitShift: 8 - (8 * b)) bitAnd: 255) on: s]].
	^ s contents!
answer: r
	"A Float by its bits, anything else as printed."
	r class == Float ifTrue: [^ 'D' , (self words: r)].
	^ self textOf: r!
inPlace: r do: aBlock
	"The receiver's elements after the operation, or the refusal and the elements as they are."
	| answer |
	answer := aBlock value: r.
	answer == r ifTrue: [^ self words: r].
	^ (self textOf: answer) , ' ' , (self words: r)! !
"""

F32 = np.float32
SPECIALS = [0.0, -0.0, math.inf, -math.inf, math.nan, 1.0, -1.0, 1e-45, -1e-45, 1.1754942e-38, 3.4028235e38,
            -3.4028235e38, 0.1, 16777217.0, 1e20, -2.5]


def arr(values):
    return np.array(values, dtype=F32)


def double(x):
    """A Float of exactly these bits."""
    hi, lo = struct.unpack(">II", struct.pack(">d", x))
    return "(Tests floatHigh: %d low: %d)" % (hi, lo)


def lit(a):
    return "(Tests floats: %s)" % plp.byte_literal(a.astype(">f4").tobytes())


def float_bits(x):
    return struct.unpack(">I", struct.pack(">f", x))[0]


def words_of(a):
    return "W" + "".join("%08X" % w for w in a.view(np.uint32))


def same_words(expected_prefix, a):
    """The line's words must be a's bit for bit, except that where a holds a
    NaN any NaN will do."""
    expected = a.view(np.uint32)

    def check(line):
        if not line.startswith(expected_prefix + "W"):
            return "expected %s%s" % (expected_prefix, words_of(a))
        body = line[len(expected_prefix) + 1:]
        if len(body) != 8 * len(a):
            return "expected %d elements" % len(a)
        for i, want in enumerate(expected):
            got = int(body[8 * i:8 * i + 8], 16)
            if math.isnan(a[i]):
                if not math.isnan(struct.unpack(">f", struct.pack(">I", got))[0]):
                    return "element %d: %08X is not a NaN" % (i + 1, got)
            elif got != want:
                return "element %d: %08X, expected %08X" % (i + 1, got, want)
        return None
    return check


def double_line(x):
    def check(line):
        if not line.startswith("DW") or len(line) != 18:
            return "expected the Float %r" % x
        got = struct.unpack(">d", bytes.fromhex(line[2:]))[0]
        if math.isnan(x):
            return None if math.isnan(got) else "expected a NaN"
        want = struct.pack(">d", x).hex().upper()
        return None if line[2:] == want else "expected DW%s (%r)" % (want, x)
    return check


def sequential(values):
    s = 0.0
    for v in values:
        s += float(v)
    return s


def random_array(rng, n, specials):
    values = []
    for _ in range(n):
        pick = rng.random()
        if specials and pick < 0.25:
            values.append(rng.choice(SPECIALS))
        elif pick < 0.5:
            values.append(rng.uniform(-1000, 1000))
        else:
            values.append(math.ldexp(rng.uniform(-1, 1), rng.randint(-140, 127)))
    return arr(values)


def cases(rng):
    c = []
    with np.errstate(all="ignore"):
        pairs = [(arr([1.5, -2.0]), arr([0.25, 4.0]))]
        for n, specials in ((1, False), (7, True), (64, False), (200, True)):
            pairs.append((random_array(rng, n, specials), random_array(rng, n, specials)))
        for r, a in pairs:
            safe = a.copy()
            safe[safe.view(np.uint32) == 0] = F32(-0.0)  # +0.0 divisors are refused; see below
            for selector, op, arg in (("tAdd:", np.add, a), ("tSub:", np.subtract, a), ("tMul:", np.multiply, a),
                                      ("tDiv:", np.divide, safe)):
                c.append(("Tests inPlace: %s do: [:r | r %s %s]" % (lit(r), selector, lit(arg)),
                          same_words("", op(r, arg))))
            c.append(("Tests answer: (%s tDot: %s)" % (lit(r), lit(a)),
                      double_line(sequential(r.astype(np.float64) * a.astype(np.float64)))))
            c.append(("Tests answer: %s tSum" % lit(r), double_line(sequential(r.astype(np.float64)))))
            c.append(("Tests answer: (%s tEqual: %s)" % (lit(r), lit(r)), "true" if not np.isnan(r).any() else "false"))
            c.append(("Tests answer: (%s tEqual: %s)" % (lit(r), lit(a)), "true" if (r == a).all() else "false"))
            c.append(("Tests answer: %s tHash" % lit(r), "S%d" % (int(r.view(np.uint32).astype(np.uint64).sum())
                                                                 % 2 ** 32 & 0x1FFFFFFF)))
            squares = sequential(r.astype(np.float64) * r.astype(np.float64))
            if squares > 0:
                length = math.sqrt(squares)
                c.append(("Tests answer: %s tLength" % lit(r), double_line(length)))
                c.append(("Tests inPlace: %s do: [:r | r tNormalize]" % lit(r),
                          same_words("", (r.astype(np.float64) / length).astype(F32))))
            for s in (4.0, -0.0, 0.1, 1e300, math.inf, 3.0):
                wide = r.astype(np.float64)
                for selector, result in (("tAddScalar:", wide + s), ("tSubScalar:", wide - s),
                                         ("tMulScalar:", wide * s), ("tDivScalar:", wide * (1.0 / s if s else
                                                                                         math.copysign(math.inf, s)))):
                    c.append(("Tests inPlace: %s do: [:r | r %s %s]" % (lit(r), selector, double(s)),
                              same_words("", result.astype(F32))))
        # The documented examples and the refusals.
        c += [
            ("Tests inPlace: %s do: [:r | r tDivScalar: 4.0]" % lit(arr([1.0])), words_of(arr([0.25]))),
            ("Tests answer: %s tLength" % lit(arr([3.0, 4.0])), double_line(5.0)),
            ("Tests inPlace: %s do: [:r | r tNormalize]" % lit(arr([3.0, 4.0])), words_of(arr([0.6, 0.8]))),
            ("Tests answer: %s tLength" % lit(arr([0.0, 0.0])), "Fbad receiver"),
            ("Tests answer: %s tLength" % lit(arr([])), "Fbad receiver"),
            ("Tests inPlace: %s do: [:r | r tNormalize]" % lit(arr([0.0, -0.0])), "Fbad receiver " + words_of(arr([0.0, -0.0]))),
            ("Tests answer: %s tSum" % lit(arr([])), double_line(0.0)),
            ("Tests inPlace: %s do: [:r | r tAdd: %s]" % (lit(arr([1, 2])), lit(arr([1, 2, 3]))), "F " + words_of(arr([1, 2]))),
            ("Tests inPlace: %s do: [:r | r tDiv: %s]" % (lit(arr([1, 2, 3])), lit(arr([1, 0.0, 3]))),
             "F " + words_of(arr([1, 2, 3]))),
            ("Tests inPlace: %s do: [:r | r tDiv: %s]" % (lit(arr([1, -2])), lit(arr([-0.0, -0.0]))),
             words_of(arr([-math.inf, math.inf]))),
            ("Tests inPlace: %s do: [:r | r tDivScalar: 0.0]" % lit(arr([1, 0.0])), same_words("", arr([math.inf, math.nan]))),
            ("Tests inPlace: %s do: [:r | r tAddScalar: 3]" % lit(arr([1])), "F " + words_of(arr([1]))),
            ("Tests inPlace: %s do: [:r | r tAdd: #(1)]" % lit(arr([1])), "F " + words_of(arr([1]))),
            ("Tests answer: (%s tEqual: %s)" % (lit(arr([math.nan])), lit(arr([math.nan]))), "false"),
            ("Tests answer: (%s tEqual: %s)" % (lit(arr([0.0])), lit(arr([-0.0]))), "true"),
            ("Tests answer: (%s tEqual: %s)" % (lit(arr([1])), lit(arr([1, 2]))), "false"),
            ("Tests answer: (%s tEqual: 'abcd')" % lit(arr([1])), "F"),
            ("Tests answer: (%s tAt: 2)" % lit(arr([1.5, -0.1])), double_line(float(F32(-0.1)))),
            ("Tests answer: (%s tAt: 0)" % lit(arr([1.5])), "F"),
            ("Tests answer: (%s tAt: 2)" % lit(arr([1.5])), "F"),
            ("Tests answer: (%s tAt: nil)" % lit(arr([1.5])), "F"),
            ("Tests inPlace: %s do: [:r | (r tAt: 1 put: 16777217) == 16777217 ifTrue: [r] ifFalse: [nil]]" % lit(arr([0])),
             words_of(arr([16777216.0]))),
            ("Tests inPlace: %s do: [:r | (r tAt: 2 put: 0.1) = 0.1 ifTrue: [r] ifFalse: [nil]]" % lit(arr([0, 0])),
             words_of(arr([0, 0.1]))),
            ("Tests inPlace: %s do: [:r | r tAt: 1 put: 1/3]" % lit(arr([7])), "F " + words_of(arr([7]))),
            ("Tests inPlace: %s do: [:r | r tAt: 2 put: 1.0]" % lit(arr([7])), "F " + words_of(arr([7]))),
            ("Tests answer: ('abcd' tSum)", "doesNotUnderstand"),
        ]
    c = [case for case in c if case[1] != "doesNotUnderstand"]
    return c


def main():
    rng = random.Random(1975)
    all_cases = cases(rng)
    source = plp.cases_program([PRIMITIVES], [s for s, _ in all_cases], 6)
    return plp.run_checked("float_array_primitives", source, [e for _, e in all_cases])


if __name__ == "__main__":
    sys.exit(main())
