#!/usr/bin/env python3
"""VorlaneFFIPrims' native memory against Python's struct: integers of 1, 2,
4 and 8 bytes, signed and unsigned, read and written at unaligned 1-based
offsets of ByteArrays and of allocated native blocks; singles (rounded from
doubles as IEEE rounds them, overflow to infinity included) and doubles; each
store shows every byte of its holder, so that nothing beside the value
changes and a refused store changes nothing. Stores take 32-bit values only,
which sizes 1 and 2 must hold and size 8 widens. Then the refusals: offsets
past a ByteArray's end, holders that are not byte objects (a CompiledMethod
among them), an ExternalAddress holding 0 and one of another class or size
(plain bytes then), allocations of bad counts, frees of what no allocation
made or of what is freed already, the last FFI error, and the manual
surfaces, which without the outside surface module are never made, with
their argument counts (code 5 for the creation, 1 for the others). Arguments
are those of run_program.py, without the program.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printed_lines_program as plp  # noqa: E402

PRELUDE = r"""
ExternalAddress variableByteSubclass: #TestAddress
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Object methodsFor: 'native memory primitives'!
tryIntegerAt: o size: n signed: s
	<primitive: 'primitiveFFIIntegerAt' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryIntegerAt: o size: n
	<primitive: 'primitiveFFIIntegerAt' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryIntegerAt: o put: v size: n signed: s
	<primitive: 'primitiveFFIIntegerAtPut' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryFloatAt: o
	<primitive: 'primitiveFFIFloatAt' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryFloatAt: o put: v
	<primitive: 'primitiveFFIFloatAtPut' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryDoubleAt: o
	<primitive: 'primitiveFFIDoubleAt' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryDoubleAt: o put: v
	<primitive: 'primitiveFFIDoubleAtPut' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryAllocate: n
	<primitive: 'primitiveFFIAllocate' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryFree
	<primitive: 'primitiveFFIFree' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryLastError
	<primitive: 'primitiveFFIGetLastError' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryLastError: x
	<primitive: 'primitiveFFIGetLastError' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryCreate: w height: h pitch: p depth: d msb: f
	<primitive: 'primitiveCreateManualSurface' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryCreate: w height: h pitch: p depth: d
	<primitive: 'primitiveCreateManualSurface' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryCreate: w height: h pitch: p depth: d msb: f with: x
	<primitive: 'primitiveCreateManualSurface' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryDestroy: id
	<primitive: 'primitiveDestroyManualSurface' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
tryDestroy
	<primitive: 'primitiveDestroyManualSurface' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
trySurface: id pointer: a
	<primitive: 'primitiveSetManualSurfacePointer' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}!
trySurface: id
	<primitive: 'primitiveSetManualSurfacePointer' module: 'VorlaneFFIPrims' error: ec>
	^ {#failed. ec}! !

!Tests class methodsFor: 'holders'!
native: count
	"A fresh block of count bytes, each 170."
	| a |
	a := ExternalAddress allocate: count.
	1 to: count do: [:i | a integerAt: i put: 170 size: 1 signed: false].
	^ a!
holder: bytes native: aBoolean
	| a |
	aBoolean ifFalse: [^ bytes copy].
	a := ExternalAddress allocate: bytes size.
	1 to: bytes size do: [:i | a integerAt: i put: (bytes at: i) size: 1 signed: false].
	^ a!
release: holder
	holder class == ExternalAddress ifTrue: [holder free]!
hex: holder size: count
	| s |
	s := WriteStream on: (String new: 64).
	1 to: count do: [:i | self hexOf: (holder integerAt: i size: 1 signed: false) on: s].
	^ s contents!
floatHigh: hi low: lo
	^ (Float new: 2) basicAt: 1 put: hi; basicAt: 2 put: lo; yourself!
bits: anObject
	"A Float as its 64 bits, most significant first; anything else as it prints."
	| s |
	anObject class == Float ifFalse: [^ self textOf: anObject].
	s := WriteStream on: (String new: 16).
	s nextPut: $F.
	1 to: 2 do: [:w | 24 to: 0 by: -8 do: [:b | self hexOf: (((anObject basicAt: w) bitShift: b negated) bitAnd: 255) on: s]].
	^ s contents!
after: answer of: value holder: holder size: count
	"ok when the store answered its value, else the failure; then every byte of the holder."
	| text |
	text := (answer == value ifTrue: ['ok'] ifFalse: [self textOf: answer]) , ' ' , (self hex: holder size: count).
	self release: holder.
	^ text! !

!Tests class methodsFor: 'cases'!
read: bytes at: offset size: n signed: s native: aBoolean
	| h r |
	h := self holder: bytes native: aBoolean.
	r := h tryIntegerAt: offset size: n signed: s.
	self release: h.
	^ r!
store: v size: n signed: s native: aBoolean
	| h |
	h := self holder: (ByteArray new: n + 4 withAll: 170) native: aBoolean.
	^ self after: (h tryIntegerAt: 3 put: v size: n signed: s) of: v holder: h size: n + 4!
readFloat: bytes native: aBoolean
	| h r |
	h := self holder: bytes native: aBoolean.
	r := h tryFloatAt: 2.
	self release: h.
	^ self bits: r!
readDouble: bytes native: aBoolean
	| h r |
	h := self holder: bytes native: aBoolean.
	r := h tryDoubleAt: 2.
	self release: h.
	^ self bits: r!
storeFloat: v native: aBoolean
	| h |
	h := self holder: (ByteArray new: 8 withAll: 170) native: aBoolean.
	^ self after: (h tryFloatAt: 3 put: v) of: v holder: h size: 8!
storeDouble: v native: aBoolean
	| h |
	h := self holder: (ByteArray new: 12 withAll: 170) native: aBoolean.
	^ self after: (h tryDoubleAt: 3 put: v) of: v holder: h size: 12!
nullAddress
	^ ExternalAddress new: 4!
addressHolding: anInteger
	^ self addressHolding: anInteger in: ExternalAddress!
addressHolding: anInteger in: aClass
	| a |
	a := aClass new: 4.
	1 to: 4 do: [:i | a basicAt: i put: ((anInteger bitShift: 8 - (8 * i)) bitAnd: 255)].
	^ a!
freedTwice
	| a first |
	a := ExternalAddress allocate: 16.
	first := a tryFree == a.
	^ {first. a isNull. a tryFree}!
freedThroughACopy
	"The copy frees the block; the original then names no live block."
	| a b |
	a := ExternalAddress allocate: 16.
	b := a copy.
	^ {b tryFree == b. a isNull. a tryFree}!
forgedInside
	"An address 8 bytes into a live block is no block of its own."
	| a f r |
	a := ExternalAddress allocate: 16.
	f := self addressHolding: a address + 8.
	r := f tryFree.
	a free.
	^ r!
subclassHolder
	"A TestAddress holding a live block's address is plain bytes: its 4 bytes, not the block's."
	| a t r |
	a := ExternalAddress allocate: 8.
	a integerAt: 1 put: 77 size: 4 signed: false.
	t := self addressHolding: a address in: TestAddress.
	r := {(t tryIntegerAt: 1 size: 4 signed: false) = a address. t tryIntegerAt: 2 size: 4 signed: false. t tryFree}.
	a free.
	^ r!
wideAddress
	"An ExternalAddress of 8 bytes is plain bytes too."
	| w |
	w := ExternalAddress new: 8.
	w tryIntegerAt: 5 put: -2 size: 4 signed: true.
	^ {w tryIntegerAt: 5 size: 4 signed: true. w tryIntegerAt: 6 size: 4 signed: true. w tryFree}!
kernelProtocol
	"The kernel's own methods over the same primitives, and the error a second free raises."
	| a b text |
	a := ExternalAddress allocate: 16.
	a doubleAt: 1 put: 2.5; floatAt: 9 put: -0.75; integerAt: 13 put: -2 size: 4 signed: true.
	b := ByteArray new: 16.
	1 to: 16 do: [:i | b at: i put: (a integerAt: i size: 1 signed: false)].
	text := (b doubleAt: 1) printString , ' ' , (b floatAt: 9) printString , ' '
		, (b integerAt: 13 size: 4 signed: false) printString , ' ' , (b integerAt: 13 size: 2 signed: true) printString.
	a free.
	^ text , ' ' , ([a free. 'freed'] on: Error do: [:e | e messageText])!
surfaceWithoutModule
	^ [(ManualSurface width: 4 height: 4 rowPitch: 16 depth: 32 msb: true) id] on: Error do: [:e | e messageText]! !
"""

FORMATS = {(1, False): "B", (1, True): "b", (2, False): "H", (2, True): "h", (4, False): "I", (4, True): "i",
           (8, False): "Q", (8, True): "q"}


def st_bool(b):
    return "true" if b else "false"


def byte_literal(data):
    return "#[" + " ".join(str(b) for b in data) + "]"


def hexed(data):
    return "".join("%02X" % b for b in data)


def integer_text(value):
    """An integer as SUPPORT's show: prints it: S<value> for a SmallInteger, else P or N, the magnitude's
    byte count and its bytes from the most significant one."""
    if -2 ** 30 <= value < 2 ** 30:
        return "S%d" % value
    magnitude = abs(value)
    count = (magnitude.bit_length() + 7) // 8
    return "%s%d:%s" % ("N" if value < 0 else "P", count, hexed(magnitude.to_bytes(count, "big")))


def st_integer(value):
    return "(%d)" % value if value < 0 else "%d" % value


FAILED = "failed nil"  # the generic failure code's name in the primitive error table


def float_of_bits(bits):
    return "(self floatHigh: %d low: %d)" % (bits >> 32, bits & 0xFFFFFFFF)


def double_bits(x):
    return struct.unpack(">Q", struct.pack(">d", x))[0]


def float_operand(x):
    return float_of_bits(double_bits(x))


def single_of(x):
    """The IEEE single nearest to x, as 4 little-endian bytes: struct refuses to pack a finite value that
    rounds to infinity, which is then infinity of its sign."""
    try:
        return struct.pack("<f", x)
    except OverflowError:
        return struct.pack("<f", float("inf") if x > 0 else float("-inf"))


def shown_double(x):
    return "F" + hexed(struct.pack(">d", x))


def integer_cases(cases):
    patterns = [
        lambda n: bytes(n),
        lambda n: b"\xff" * n,
        lambda n: bytes(n - 1) + b"\x80",
        lambda n: b"\xff" * (n - 1) + b"\x7f",
        lambda n: bytes.fromhex("0123456789ABCDEF")[:n],
        lambda n: bytes.fromhex("EFCDAB8967452301")[:n],
    ]
    for native in (False, True):
        for (n, signed), fmt in FORMATS.items():
            for pattern in patterns:
                data = b"\xaa\xaa" + pattern(n) + b"\xaa"
                value = struct.unpack("<" + fmt, pattern(n))[0]
                cases.append(("self read: %s at: 3 size: %d signed: %s native: %s"
                              % (byte_literal(data), n, st_bool(signed), st_bool(native)), integer_text(value)))

    def stored(value, n, signed):
        """The bytes a store leaves in n + 4 bytes of 170 at offset 3, or None when it is refused: the
        value must be a 32-bit integer of its signedness, which sizes 1 and 2 must hold."""
        if not (-2 ** 31 <= value < 2 ** 31 if signed else 0 <= value < 2 ** 32):
            return None
        if n < 4 and not (-2 ** (8 * n - 1) <= value < 2 ** (8 * n - 1) if signed else value < 2 ** (8 * n)):
            return None
        fmt = FORMATS[(n, signed)] if n < 8 else ("q" if signed else "Q")
        return b"\xaa\xaa" + struct.pack("<" + fmt, value) + b"\xaa\xaa"

    edges = [0, 1, -1, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768, -32769, 65535, 65536,
             2 ** 30 - 1, 2 ** 30, -2 ** 30, -2 ** 30 - 1, 2 ** 31 - 1, 2 ** 31, -2 ** 31, -2 ** 31 - 1,
             2 ** 32 - 1, 2 ** 32, 2 ** 63, -2 ** 63]
    for native in (False, True):
        for (n, signed) in FORMATS:
            for value in edges:
                after = stored(value, n, signed)
                expected = ("ok " + hexed(after)) if after is not None else (FAILED + " " + "AA" * (n + 4))
                cases.append(("self store: %s size: %d signed: %s native: %s"
                              % (st_integer(value), n, st_bool(signed), st_bool(native)), expected))
    # What is not an integer is not stored.
    for operand in ("3.5", "nil", "$a"):
        cases.append(("self store: %s size: 4 signed: true native: false" % operand, FAILED + " " + "AA" * 8))


def float_cases(cases):
    singles = [0x3FC00000, 0x80000000, 0x7F800000, 0x00000001, 0x7F7FFFFF, 0x7FC00001, 0xC1200000]
    doubles = [1.5, -0.0, float("inf"), 5e-324, 1.7976931348623157e308, -3.25]
    for native in (False, True):
        for bits in singles:
            data = b"\xaa" + struct.pack("<I", bits) + b"\xaa"
            value = struct.unpack("<f", struct.pack("<I", bits))[0]
            cases.append(("self readFloat: %s native: %s" % (byte_literal(data), st_bool(native)), shown_double(value)))
        for x in doubles:
            data = b"\xaa" + struct.pack("<d", x) + b"\xaa"
            cases.append(("self readDouble: %s native: %s" % (byte_literal(data), st_bool(native)), shown_double(x)))
        # Also a quiet NaN with a payload, widened as the hardware widens it.
        data = b"\xaa" + struct.pack("<Q", 0x7FF8000000000123) + b"\xaa"
        cases.append(("self readDouble: %s native: %s" % (byte_literal(data), st_bool(native)), "F7FF8000000000123"))

    # Single stores round to nearest, ties to even: the largest single and the value halfway past it.
    largest = 2.0 ** 128 - 2.0 ** 104
    to_store = [1.5, 0.1, -0.0, 1e-50, 1e300, -1e300, largest, largest + 2.0 ** 103 - 2.0 ** 75,
                largest + 2.0 ** 103, 1 + 2.0 ** -24, 1 + 2.0 ** -24 + 2.0 ** -52]
    for native in (False, True):
        for x in to_store:
            cases.append(("self storeFloat: %s native: %s" % (float_operand(x), st_bool(native)),
                          "ok AAAA" + hexed(single_of(x)) + "AAAA"))
        for x in [0.1, -0.0, 1e300, 5e-324, -2.5]:
            cases.append(("self storeDouble: %s native: %s" % (float_operand(x), st_bool(native)),
                          "ok AAAA" + hexed(struct.pack("<d", x)) + "AAAA"))
        # SmallIntegers are converted; 16777217 is no single.
        for i in (3, -7, 16777217, 2 ** 30 - 1):
            cases.append(("self storeFloat: %s native: %s" % (st_integer(i), st_bool(native)),
                          "ok AAAA" + hexed(single_of(float(i))) + "AAAA"))
            cases.append(("self storeDouble: %s native: %s" % (st_integer(i), st_bool(native)),
                          "ok AAAA" + hexed(struct.pack("<d", float(i))) + "AAAA"))
    for operand in ("nil", "(2 raisedTo: 40)", "'1.5'"):
        cases.append(("self storeFloat: %s native: false" % operand, FAILED + " " + "AA" * 8))
        cases.append(("self storeDouble: %s native: false" % operand, FAILED + " " + "AA" * 12))


def refusal_cases(cases):
    eight = "#[1 2 3 4 5 6 7 8]"
    word = struct.unpack("<I", bytes([5, 6, 7, 8]))[0]
    cases += [
        # Offsets are 1-based and a ByteArray's bytes bound them.
        ("%s tryIntegerAt: 5 size: 4 signed: false" % eight, integer_text(word)),
        ("%s tryIntegerAt: 6 size: 4 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: 8 size: 1 signed: false" % eight, "S8"),
        ("%s tryIntegerAt: 9 size: 1 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: 1 size: 8 signed: false" % eight, integer_text(struct.unpack("<Q", bytes(range(1, 9)))[0])),
        ("%s tryIntegerAt: 2 size: 8 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: 0 size: 1 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: -1 size: 1 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: (2 raisedTo: 40) size: 1 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: nil size: 1 signed: false" % eight, FAILED),
        ("self bits: (%s tryFloatAt: 5)" % eight, shown_double(struct.unpack("<f", bytes([5, 6, 7, 8]))[0])),
        ("%s tryFloatAt: 6" % eight, FAILED),
        ("self bits: (%s tryDoubleAt: 1)" % eight, shown_double(struct.unpack("<d", bytes(range(1, 9)))[0])),
        ("%s tryDoubleAt: 2" % eight, FAILED),
        ("%s copy tryIntegerAt: 6 put: 0 size: 4 signed: false" % eight, FAILED),
        ("%s copy tryFloatAt: 6 put: 0" % eight, FAILED),
        ("%s copy tryDoubleAt: 2 put: 0" % eight, FAILED),
        # Sizes other than 1, 2, 4, 8 and a signedness that is no Boolean.
        ("%s tryIntegerAt: 1 size: 3 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: 1 size: 0 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: 1 size: 1 signed: nil" % eight, FAILED),
        ("%s copy tryIntegerAt: 1 put: 1 size: 16 signed: false" % eight, FAILED),
        ("%s tryIntegerAt: 1 size: 1" % eight, FAILED),
        # Holders that are not byte objects; a String is one.
        ("'abcd' tryIntegerAt: 1 size: 4 signed: false", integer_text(struct.unpack("<I", b"abcd")[0])),
        ("7 tryIntegerAt: 1 size: 1 signed: false", FAILED),
        ("nil tryIntegerAt: 1 size: 1 signed: false", FAILED),
        ("#(1 2 3 4) tryIntegerAt: 1 size: 1 signed: false", FAILED),
        ("(Bitmap new: 2) tryIntegerAt: 1 size: 1 signed: false", FAILED),
        ("(Tests class >> #nullAddress) tryIntegerAt: 1 size: 1 signed: false", FAILED),
        ("(Tests class >> #nullAddress) tryIntegerAt: 1 put: 0 size: 4 signed: false", FAILED),
        ("3.5 tryIntegerAt: 1 size: 4 signed: false", FAILED),
        # An ExternalAddress holding 0 is no holder; one of another class or size is plain bytes.
        ("self nullAddress tryIntegerAt: 1 size: 1 signed: false", FAILED),
        ("self nullAddress tryIntegerAt: 1 put: 0 size: 1 signed: false", FAILED),
        ("self nullAddress tryFloatAt: 1", FAILED),
        ("self nullAddress tryFloatAt: 1 put: 0", FAILED),
        ("self nullAddress tryDoubleAt: 1", FAILED),
        ("self nullAddress tryDoubleAt: 1 put: 0", FAILED),
        ("self nullAddress tryFree", FAILED),
        ("self subclassHolder", "true failed nil failed nil"),
        ("self wideAddress", "S-2 failed nil failed nil"),
        # Frees: only a live block an allocation made, once.
        ("self freedTwice", "true true failed nil"),
        ("self freedThroughACopy", "true false failed nil"),
        ("self forgedInside", FAILED),
        ("(ByteArray new: 4) tryFree", FAILED),
        ("(TestAddress new: 4) tryFree", FAILED),
        ("self tryAllocate: -1", FAILED),
        ("self tryAllocate: nil", FAILED),
        ("self tryAllocate: 3.5", FAILED),
        ("self tryAllocate: (2 raisedTo: 40)", FAILED),
        ("(self tryAllocate: 0) tryFree class", "ExternalAddress"),
        ("self kernelProtocol", "2.5 -0.75 %d -2 not a live block of native memory" % (2 ** 32 - 2)),
        # No call-out has failed yet.
        ("self tryLastError", "S0"),
        ("self tryLastError: 1", FAILED),
        # Without the surface module no surface is made; the creation counts its arguments with code 5,
        # the others with code 1, and an identifier no creation answered is refused.
        ("self tryCreate: 4 height: 4 pitch: 16 depth: 32 msb: true", FAILED),
        ("self tryCreate: 4 height: 4 pitch: 16 depth: 32", "failed bad number of arguments"),
        ("self tryCreate: 4 height: 4 pitch: 16 depth: 32 msb: true with: 0", "failed bad number of arguments"),
        ("self tryCreate: 4 height: 4 pitch: 16 depth: nil msb: true", FAILED),
        ("self tryDestroy: 1", FAILED),
        ("self tryDestroy", FAILED),
        ("self trySurface: 1 pointer: 0", FAILED),
        ("self trySurface: 1 pointer: -1", FAILED),
        ("self trySurface: 1", FAILED),
        ("self surfaceWithoutModule", "no manual surface of that shape (or no surface module)"),
    ]


def main():
    cases = []
    integer_cases(cases)
    float_cases(cases)
    refusal_cases(cases)
    expressions = [e for e, _ in cases]
    lines = [line for _, line in cases]
    source = plp.cases_program([PRELUDE], expressions, 40)
    return plp.run("ffi_memory_primitives", __doc__.split("\n\n")[0], source, lines)


if __name__ == "__main__":
    sys.exit(main())
