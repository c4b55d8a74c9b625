#!/usr/bin/env python3
"""Matrix2x3Plugin against Python's floats: matrices of six float32 values
(numpy rounds them), composition, points and rectangles mapped by a matrix
and by its inverse. Python computes each sum and product in double precision
in the module's order, adds 0.5 and truncates, so every answer is known to
the bit; the range of SmallIntegers is checked at its edge. Refused: a
matrix that is not six words, a point that is not a Point or has a
coordinate that is not a number, singular matrices in the inverse
primitives, rectangles of other classes or shapes (the destination then
unchanged). A result matrix may be one of the operands. Arguments are those
of run_program.py, without the program.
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
Object variableWordSubclass: #TestMatrix
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

Rectangle subclass: #TestRectangle
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Object methodsFor: 'matrix primitives'!
mCompose: m2 into: result
	<primitive: 'primitiveComposeMatrix' module: 'Matrix2x3Plugin'>
	^ 'F'!
mIsIdentity
	<primitive: 'primitiveIsIdentity' module: 'Matrix2x3Plugin'>
	^ 'F'!
mIsPureTranslation
	<primitive: 'primitiveIsPureTranslation' module: 'Matrix2x3Plugin'>
	^ 'F'!
mTransform: aPoint
	<primitive: 'primitiveTransformPoint' module: 'Matrix2x3Plugin'>
	^ 'F'!
mInvert: aPoint
	<primitive: 'primitiveInvertPoint' module: 'Matrix2x3Plugin'>
	^ 'F'!
mTransformRect: source into: destination
	<primitive: 'primitiveTransformRectInto' module: 'Matrix2x3Plugin'>
	^ 'F'!
mInvertRect: source into: destination
	<primitive: 'primitiveInvertRectInto' module: 'Matrix2x3Plugin'>
	^ 'F'! !

!Tests class methodsFor: 'matrices'!
matrix: aByteArray
	| m |
	m := TestMatrix new: aByteArray size // 4.
	1 to: m basicSize do: [:i | | w |
		w := 0.
		1 to: 4 do: [:j | w := w * 256 + (aByteArray at: i - 1 * 4 + j)].
		m basicAt: i put: w].
	^ m!
floatHigh: hi low: lo
	^ (Float new: 2) basicAt: 1 put: hi; basicAt: 2 put: lo; yourself!
words: anObject
	| s |
	s := WriteStream on: (String new: 64).
	s nextPut: $W.
	1 to: anObject basicSize do: [:i | | w |
		w := anObject basicAt: i.
		4 to: 1 by: -1 do: [:b | self hexOf: ((w bitShift: 8 - (8 * b)) bitAnd: 255) on: s]].
	^ s contents!
point: p
	(p isKindOf: Point) ifFalse: [^ self textOf: p].
	^ 'P' , p x printString , ',' , p y printString!
answer: r
	(r isKindOf: Rectangle) ifTrue: [^ 'R' , (self point: r origin) , ' ' , (self point: r corner)].
	(r isKindOf: TestMatrix) ifTrue: [^ self words: r].
	^ self point: r!
composed: m1 with: m2
	| result r |
	result := TestMatrix new: 6.
	r := m1 mCompose: m2 into: result.
	r == result ifFalse: [^ self textOf: r].
	^ self words: result!
composedInPlace: m1 with: m2
	"The result is the first operand."
	| r |
	r := m1 mCompose: m2 into: m1.
	r == m1 ifFalse: [^ self textOf: r].
	^ self words: m1!
mapped: source by: m inverse: aBoolean into: destination
	| r |
	r := aBoolean
		ifTrue: [m mInvertRect: source into: destination]
		ifFalse: [m mTransformRect: source into: destination].
	r == destination ifTrue: [^ self answer: r].
	^ (self textOf: r) , ' ' , (self answer: destination)! !
"""

SMALL_MIN, SMALL_MAX = -(2 ** 30), 2 ** 30 - 1


def f32(values):
    return np.array(values, dtype=np.float32)


def matrix(values):
    return "(Tests matrix: %s)" % plp.byte_literal(f32(values).astype(">f4").tobytes())


def words(values):
    return "W" + "".join("%08X" % w for w in f32(values).view(np.uint32))


def number(x):
    if isinstance(x, int):
        return "(%d)" % x
    hi, lo = struct.unpack(">II", struct.pack(">d", x))
    return "(Tests floatHigh: %d low: %d)" % (hi, lo)


def point(x, y):
    return "(%s @ %s)" % (number(x), number(y))


def elements(m):
    return [float(v) for v in f32(m)]


def transform(m, x, y):
    a11, a12, a13, a21, a22, a23 = elements(m)
    return a11 * x + a12 * y + a13, a21 * x + a22 * y + a23


def invert(m, x, y):
    a11, a12, a13, a21, a22, a23 = elements(m)
    det = a11 * a22 - a12 * a21
    if det == 0:
        return None
    det_inv = 1.0 / det
    dx, dy = x - a13, y - a23
    return (dx * a22 - dy * a12) * det_inv, (dy * a11 - dx * a21) * det_inv


def rounded(v):
    v = v + 0.5
    if not (-1073741824.0 <= v <= 1073741823.0):
        return None
    return int(v)


def point_answer(result):
    if result is None:
        return "F"
    x, y = (rounded(v) for v in result)
    return "F" if x is None or y is None else "P%d,%d" % (x, y)


def rect_answer(m, inverse, x0, y0, x1, y1, destination):
    corners = [(x0, y0), (x1, y1), (x0, y1), (x1, y0)]
    mapped = [invert(m, x, y) if inverse else transform(m, x, y) for x, y in corners]
    if any(p is None for p in mapped):
        return "F " + destination
    xs, ys = [p[0] for p in mapped], [p[1] for p in mapped]
    box = [rounded(min(xs)), rounded(min(ys)), rounded(max(xs)), rounded(max(ys))]
    if any(v is None for v in box):
        return "F " + destination
    return "RP%d,%d P%d,%d" % tuple(box)


def compose(a, b):
    a11, a12, a13, a21, a22, a23 = elements(a)
    b11, b12, b13, b21, b22, b23 = elements(b)
    return [a11 * b11 + a12 * b21, a11 * b12 + a12 * b22, a11 * b13 + a12 * b23 + a13,
            a21 * b11 + a22 * b21, a21 * b12 + a22 * b22, a21 * b13 + a22 * b23 + a23]


def cases(rng):
    c = []
    identity = [1, 0, 0, 0, 1, 0]
    rotation = [0, -1, 0, 1, 0, 0]
    matrices = [identity, rotation, [1, 0, 5, 0, 1, -3], [2, 0, 0, 0, 2, 0], [1, 2, 3, 2, 4, 6]]
    for _ in range(6):
        matrices.append([rng.uniform(-10, 10) for _ in range(6)])
    for a in matrices:
        for b in (identity, rng.choice(matrices), [rng.uniform(-3, 3) for _ in range(6)]):
            c.append(("Tests composed: %s with: %s" % (matrix(a), matrix(b)), words(compose(a, b))))
        c.append(("Tests composedInPlace: %s with: %s" % (matrix(a), matrix(rotation)), words(compose(a, rotation))))
        fa = elements(a)
        c.append(("Tests textOf: %s mIsIdentity" % matrix(a), "true" if fa == [1, 0, 0, 0, 1, 0] else "false"))
        c.append(("Tests textOf: %s mIsPureTranslation" % matrix(a),
                  "true" if (fa[0], fa[1], fa[3], fa[4]) == (1, 0, 0, 1) else "false"))
        points = [(2.5, -2.5), (0, 0), (rng.randint(-1000, 1000), rng.randint(-1000, 1000)),
                  (rng.uniform(-500, 500), rng.uniform(-500, 500)), (-0.7, 0.49999999999999994)]
        for x, y in points:
            c.append(("Tests answer: (%s mTransform: %s)" % (matrix(a), point(x, y)),
                      point_answer(transform(a, x, y))))
            c.append(("Tests answer: (%s mInvert: %s)" % (matrix(a), point(x, y)), point_answer(invert(a, x, y))))
        x0, y0 = rng.randint(-100, 100), rng.uniform(-100, 100)
        x1, y1 = rng.uniform(-100, 100), rng.randint(-100, 100)
        source = "(Rectangle origin: %s corner: %s)" % (point(x0, y0), point(x1, y1))
        for inverse in (False, True):
            c.append(("Tests mapped: %s by: %s inverse: %s into: (Rectangle origin: 7 @ 7 corner: 8 @ 8)" % (
                source, matrix(a), str(inverse).lower()), rect_answer(a, inverse, x0, y0, x1, y1, "RP7,7 P8,8")))
    edge = float(SMALL_MAX) - 0.5
    c += [
        ("Tests answer: (%s mTransform: %s)" % (matrix(identity), point(edge, 0)), "P%d,0" % SMALL_MAX),
        ("Tests answer: (%s mTransform: %s)" % (matrix(identity), point(math.nextafter(edge, math.inf), 0)), "F"),
        ("Tests answer: (%s mTransform: %s)" % (matrix(identity), point(-1073741824.5, 0)), "P-1073741824,0"),
        ("Tests answer: (%s mTransform: %s)" % (matrix(identity), point(math.nan, 0)), "F"),
        ("Tests answer: (%s mTransform: 3)" % matrix(identity), "F"),
        ("Tests answer: (%s mTransform: (1/2) @ 3)" % matrix(identity), "F"),
        ("Tests answer: (%s mTransform: 1 @ 2)" % matrix([1, 0, 0, 0, 1]), "F"),
        ("Tests answer: (#(1 2 3 4 5 6) mTransform: 1 @ 2)", "F"),
        ("Tests answer: (%s mInvert: 1 @ 2)" % matrix([1, 2, 0, 2, 4, 0]), "F"),
        ("Tests mapped: (Rectangle origin: 0 @ 0 corner: 10 @ 20) by: %s inverse: false "
         "into: (Rectangle origin: 7 @ 7 corner: 8 @ 8)" % matrix(rotation), "RP-19,0 P0,10"),
        ("Tests mapped: (Rectangle origin: (1/2) @ 0 corner: 10 @ 20) by: %s inverse: false "
         "into: (Rectangle origin: 7 @ 7 corner: 8 @ 8)" % matrix(rotation), "F RP7,7 P8,8"),
        ("Tests mapped: (Rectangle origin: 0 @ 0 corner: 10 @ 20) by: %s inverse: true "
         "into: (Rectangle origin: 7 @ 7 corner: 8 @ 8)" % matrix([1, 2, 0, 2, 4, 0]), "F RP7,7 P8,8"),
        ("Tests mapped: (Rectangle origin: 0 @ 0 corner: 10 @ 20) by: %s inverse: false "
         "into: (TestRectangle origin: 7 @ 7 corner: 8 @ 8)" % matrix(identity), "F RP7,7 P8,8"),
        ("Tests mapped: (Rectangle origin: 0 @ 0 corner: %s) by: %s inverse: false "
         "into: (Rectangle origin: 7 @ 7 corner: 8 @ 8)" % (point(2.0 ** 31, 0), matrix(identity)), "F RP7,7 P8,8"),
        ("Tests mapped: (Rectangle origin: 0 @ 0 corner: 1 @ 1) by: %s inverse: false into: (Array new: 2)"
         % matrix(identity), "F nil nil"),
        ("Tests mapped: #(1 2) by: %s inverse: false into: #(3 4)" % matrix(identity), "F S3 S4"),
        ("Tests textOf: (%s mCompose: %s into: %s)" % (matrix(identity), matrix(identity), matrix([1, 2, 3])), "F"),
        ("Tests textOf: (%s mCompose: %s)" % (matrix(identity), matrix(identity)), "doesNotUnderstand"),
    ]
    return [case for case in c if case[1] != "doesNotUnderstand"]


def main():
    rng = random.Random(1975)
    all_cases = cases(rng)
    source = plp.cases_program([PRIMITIVES], [s for s, _ in all_cases], 6)
    return plp.run_checked("matrix_primitives", source, [e for _, e in all_cases])


if __name__ == "__main__":
    sys.exit(main())
