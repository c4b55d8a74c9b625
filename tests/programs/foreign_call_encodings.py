#!/usr/bin/env python3
"""VorlaneFFIPrims' encodings against Python's struct: every atomic type as
an argument (the word or double word pushed, echoed back by the fixture
library as an unsigned integer) from integers at each width's edges, large
integers, Characters, Booleans, nil and Floats, and as a result (the same
64 bits read as each type, floats and doubles from the floating-point unit);
and libc's snprintf formatting doubles into a ByteArray, against Python's
own % formatting. The fixture library is found through the system's search
path. Arguments are those of run_program.py, without the program.
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printed_lines_program as plp  # noqa: E402

SMALL_MIN, SMALL_MAX = -(1 << 30), (1 << 30) - 1

PROGRAM = r"""
!Tests class methodsFor: 'calls'!
function: aName result: resultType argument: argumentType
	^ ExternalLibraryFunction name: aName module: 'FixtureFFI' callType: ExternalFunction cdecl
		returnType: (ExternalType perform: resultType) argumentTypes: {ExternalType perform: argumentType}!

call: aName result: resultType argument: argumentType with: aValue
	"The answer as a line: an integer, a Float's two words, a Character's code; or the FFI error."
	| r |
	r := [(self function: aName result: resultType argument: argumentType) callWith: aValue]
		on: ExternalCallFailed do: [:e | e return: 'fail ' , e ffiError printString].
	r isString ifTrue: [^ r].
	r isInteger ifTrue: [^ 'I' , r printString].
	r isCharacter ifTrue: [^ 'C' , r value printString].
	r isFloat ifTrue: [^ 'F' , ((r basicAt: 1) printString: 16) , ' ' , ((r basicAt: 2) printString: 16)].
	^ r printString!

floatHi: hi lo: lo
	^ (Float new: 2) basicAt: 1 put: hi; basicAt: 2 put: lo; yourself!

snprintf: format with: a with: b with: c with: d
	"The text snprintf writes, and its count."
	| f buffer n |
	f := ExternalLibraryFunction name: 'snprintf' module: 'libc.so.6' callType: ExternalFunction cdecl
		returnType: ExternalType long
		argumentTypes: {ExternalType string. ExternalType ulong. ExternalType string. ExternalType double.
			ExternalType double. ExternalType double. ExternalType double}.
	buffer := ByteArray new: 200.
	n := f invokeWithArguments: {buffer. buffer size. format. a. b. c. d}.
	^ (buffer copyFrom: 1 to: n) asString , ' #' , n printString! !
"""

# Argument types: name, echo function, how the pushed value is taken back.
INT_TYPES = [
    ("bool", lambda w: w), ("byte", lambda w: w & 0xFF), ("sbyte", lambda w: sign(w, 8) & 0xFFFFFFFF),
    ("ushort", lambda w: w & 0xFFFF), ("short", lambda w: sign(w, 16) & 0xFFFFFFFF),
    ("ulong", lambda w: w), ("long", lambda w: w), ("char", lambda w: w & 0xFF),
    ("schar", lambda w: sign(w, 8) & 0xFFFFFFFF),
]


def sign(word, bits):
    word &= (1 << bits) - 1
    return word - (1 << bits) if word >> (bits - 1) else word


def u32(fmt, value):
    return struct.unpack("<I", struct.pack(fmt, value))[0]


def u64(fmt, value):
    return struct.unpack("<Q", struct.pack(fmt, value))[0]


def double_bits(x):
    return u64("<d", x)


def float_literal(x):
    bits = double_bits(x)
    return "(self floatHi: %d lo: %d)" % (bits >> 32, bits & 0xFFFFFFFF)


# Values: (Smalltalk expression, kind, Python value).
def integer(n):
    return (str(n), "int", n)


VALUES = [integer(n) for n in [0, 1, -1, 5, 127, 128, 255, 256, -128, -129, 32767, 32768, 65535, 65536, -32768,
                                -32769, SMALL_MAX, SMALL_MIN, 1 << 30, (1 << 31) - 1, 1 << 31, (1 << 32) - 1, 1 << 32,
                                -(1 << 31), -(1 << 31) - 1, (1 << 63) - 1, -(1 << 63), (1 << 64) - 1, 1 << 64]]
VALUES += [("$A", "char", 65), ("(Character value: 200)", "char", 200), ("true", "int", 1), ("false", "int", 0),
           ("nil", "int", 0)]
VALUES += [(float_literal(x), "float", x) for x in [3.7, -3.7, 0.1, 1.5, -0.0, 1e30, 1e-40, 2147483647.9,
                                                     4294967295.5, -2147483648.5, 4294967296.0, 1e300]]


def coerce32(kind, v):
    """The 32 bits an atomic 32-bit argument takes, or None (FFI error 6)."""
    if kind in ("int", "char"):
        if kind == "char" or SMALL_MIN <= v <= SMALL_MAX:
            return v & 0xFFFFFFFF
        if v > 0:
            return v if v < (1 << 32) else None
        return v & 0xFFFFFFFF if v >= -(1 << 31) else None
    # A Float, truncated toward zero, must fit 32 bits signed or unsigned.
    if not (-2147483649.0 < v < 4294967296.0):
        return None
    return int(v) & 0xFFFFFFFF


def coerce_double(kind, v):
    if kind == "float":
        return v
    if kind == "char" or SMALL_MIN <= v <= SMALL_MAX:
        return float(v)
    w = coerce32(kind, v)
    if w is None:
        return None
    return float(w) if v > 0 else float(sign(w, 32))


def to_single(x):
    """x rounded to an IEEE single as the C conversion does (overflow to infinity)."""
    try:
        return u32("<f", x)
    except OverflowError:
        return u32("<f", math.copysign(math.inf, x))


def argument_cases():
    cases = []
    for source, kind, v in VALUES:
        for name, taken in INT_TYPES:
            w = coerce32(kind, v)
            cases.append((source, "fixtureEcho32", "ulong", name, "fail 6" if w is None else "I%d" % taken(w)))
        d = coerce_double(kind, v)
        cases.append((source, "fixtureEcho32", "ulong", "float", "fail 6" if d is None else "I%d" % to_single(d)))
        cases.append((source, "fixtureEcho64", "ulonglong", "double",
                      "fail 6" if d is None else "I%d" % double_bits(d)))
        for name, low, high in [("ulonglong", 0, (1 << 64) - 1), ("longlong", -(1 << 63), (1 << 63) - 1)]:
            ok = kind == "int" and low <= v <= high
            cases.append((source, "fixtureEcho64", "ulonglong", name,
                          "I%d" % (v & ((1 << 64) - 1)) if ok else "fail 6"))
    return cases


PATTERNS = [0, (1 << 64) - 1, 0x0000000100000080, 0xFF, 0x100, 0x8000000000007FFF, 0x123456789ABCDEF0,
            0x80000000, 0x7FFFFFFF00000000]


def result_cases():
    cases = []
    readers = [
        ("bool", lambda p: "true" if p & 0xFF else "false"),
        ("byte", lambda p: "I%d" % (p & 0xFF)), ("sbyte", lambda p: "I%d" % sign(p, 8)),
        ("ushort", lambda p: "I%d" % (p & 0xFFFF)), ("short", lambda p: "I%d" % sign(p, 16)),
        ("ulong", lambda p: "I%d" % (p & 0xFFFFFFFF)), ("long", lambda p: "I%d" % sign(p, 32)),
        ("ulonglong", lambda p: "I%d" % p), ("longlong", lambda p: "I%d" % sign(p, 64)),
        ("char", lambda p: "C%d" % (p & 0xFF)), ("schar", lambda p: "C%d" % (p & 0xFF)),
        ("void", lambda p: "I0"),
    ]
    for p in PATTERNS:
        for name, read in readers:
            cases.append((str(p), "fixtureEcho64", name, "ulonglong", read(p)))
    # Floats and doubles come from the floating-point unit, answered as Floats.
    for bits in [0x3FC00000, 0x7F800000, 0xFF800000, 0x00000001, 0x80000000, 0x7FC00000, 0x3DCCCCCD]:
        x = struct.unpack("<f", struct.pack("<I", bits))[0]
        cases.append((str(bits), "fixtureFloatOfBits", "float", "ulong", float_line(x)))
    for bits in [0x3FF8000000000000, 0x0000000000000001, 0x7FF0000000000000, 0xC000000000000000,
                 0x7FF8000000000000, 0x3FB999999999999A]:
        x = struct.unpack("<d", struct.pack("<Q", bits))[0]
        cases.append((str(bits), "fixtureDoubleOfBits", "double", "ulonglong", float_line(x)))
    return cases


def float_line(x):
    bits = double_bits(x)
    return "F%X %X" % (bits >> 32, bits & 0xFFFFFFFF)


SNPRINTF = [
    ("%.3f|%g|%.17g|%e", (math.pi, 1e-5, 0.1, -123456.789)),
    ("%10.4f|%-8.2e|%G|%.0f", (2.5, 6.02214076e23, 1e100, 0.5)),
    ("%g %g %g %g", (100000.0, 1000000.0, 5e-324, -0.0)),
]


def main():
    cases = argument_cases() + result_cases()
    expressions = ["self call: '%s' result: #%s argument: #%s with: %s" % (fn, result, argument, source)
                   for source, fn, result, argument, _ in cases]
    lines = [expected for *_, expected in cases]
    for fmt, values in SNPRINTF:
        expressions.append("self snprintf: '%s' with: %s" % (fmt, " with: ".join(float_literal(v) for v in values)))
        text = fmt % values
        lines.append("%s #%d" % (text, len(text)))
    source = plp.cases_program([PROGRAM], expressions, 40)
    return plp.run("foreign_call_encodings",
                   "VorlaneFFIPrims' argument and result encodings against Python's struct, written by "
                   "foreign_call_encodings.py.", source, lines)


if __name__ == "__main__":
    sys.exit(main())
