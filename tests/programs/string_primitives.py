#!/usr/bin/env python3
"""MiscPrimitivePlugin against Python's bytes: ordered comparison through an
order table, hashing, the searches (with and without a character map or a
match table) and translation, computed by bytes' own methods; 8-bit samples
widened; the run-length compression of word arrays, whose bytes a decoder
written here from the format reads back (and the format's fixed examples).
Every bound the image could get wrong is refused with the argument objects
unchanged: short tables, start and stop indexes outside the string, a sample
buffer or output too small, a compressed stream cut short or whose runs pass
the end of the word array. Arguments are those of run_program.py, without
the program.
"""
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import printed_lines_program as plp  # noqa: E402

PRIMITIVES = r"""
!Object methodsFor: 'string primitives'!
mCompare: s1 with: s2 order: order
	<primitive: 'primitiveCompareString' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mHash: s initialHash: h
	<primitive: 'primitiveStringHash' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mIndexOf: value in: s startingAt: start
	<primitive: 'primitiveIndexOfAsciiInString' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mFindFirstIn: s inSet: map startingAt: start
	<primitive: 'primitiveFindFirstInString' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mFind: key in: body startingAt: start matchTable: table
	<primitive: 'primitiveFindSubstring' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mTranslate: s from: start to: stop table: table
	<primitive: 'primitiveTranslateStringWithTable' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mConvert: bytes into: buffer
	<primitive: 'primitiveConvert8BitSigned' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mCompress: bitmap into: bytes
	<primitive: 'primitiveCompressToByteArray' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mDecompress: bitmap from: bytes at: index
	<primitive: 'primitiveDecompressFromByteArray' module: 'MiscPrimitivePlugin'>
	^ 'F'!
mHash: s
	<primitive: 'primitiveStringHash' module: 'MiscPrimitivePlugin'>
	^ 'F'! !

!Tests class methodsFor: 'bytes'!
hex: aByteObject
	| s |
	s := WriteStream on: (String new: 64).
	s nextPut: $#.
	1 to: aByteObject basicSize do: [:i | self hexOf: (aByteObject basicAt: i) on: s].
	^ s contents!
words: aBitmap
	| s |
	s := WriteStream on: (String new: 64).
	s nextPut: $W.
	1 to: aBitmap size do: [:i | | w |
		w := aBitmap at: i.
		4 to: 1 by: -1 do: [:b | self hexOf: ((w bitShift: 8 - (8 * b)) bitAnd: 255) on: s]].
	^ s contents!
bitmap: aByteArray
	"The words of the bytes, four a word, most significant first."
	| b |
	b := Bitmap new: aByteArray size // 4.
	1 to: b size do: [:i | | w |
		w := 0.
		1 to: 4 do: [:j | w := w * 256 + (aByteArray at: i - 1 * 4 + j)].
		b at: i put: w].
	^ b! !
"""

IDENTITY = bytes(range(256))


def lit(data):
    return "(%s copy)" % plp.byte_literal(data)


def hx(data):
    return "#" + bytes(data).hex().upper()


def words_text(words):
    return "W" + "".join("%08X" % w for w in words)


def decode(data, index, size, initial):
    """The format read back: a word list, or None where the stream is cut
    short or a run passes the end."""
    w = list(initial)
    i = index - 1
    k = 0

    def integer():
        nonlocal i
        first = data[i]
        i += 1
        if first <= 223:
            return first
        if first <= 254:
            value = (first - 224) * 256 + data[i]
            i += 1
            return value
        value = int.from_bytes(data[i:i + 4], "big")
        if len(data[i:i + 4]) < 4:
            raise IndexError
        i += 4
        return value

    try:
        while i < len(data):
            n_code = integer()
            n, code = n_code >> 2, n_code & 3
            if k + n > size:
                return None
            if code == 0:
                continue
            if code == 1:
                w[k:k + n] = [data[i] * 0x01010101] * n
                i += 1
            elif code == 2:
                if len(data[i:i + 4]) < 4:
                    return None
                w[k:k + n] = [int.from_bytes(data[i:i + 4], "big")] * n
                i += 4
            else:
                for j in range(n):
                    if len(data[i:i + 4]) < 4:
                        return None
                    w[k + j] = int.from_bytes(data[i:i + 4], "big")
                    i += 4
            k += n
    except IndexError:
        return None
    return w


def string_hash(data, initial):
    h = initial & 0x0FFFFFFF
    for b in data:
        h = (h + b) * 1664525 % (1 << 28)
    return h


def cases(rng):
    c = []
    # Comparison in a table's order: bytes compare as Python orders them.
    folded = bytes(range(256)).translate(bytes.maketrans(b"d", b"c"))
    upper = bytes(range(256)).upper()
    for s1, s2, order in [(b"abc", b"abd", IDENTITY), (b"abc", b"abc", IDENTITY), (b"abcd", b"abc", IDENTITY),
                          (b"abc", b"abd", folded), (b"", b"", IDENTITY), (b"", b"a", IDENTITY),
                          (b"Hello", b"hello", upper), (b"Hello", b"help", upper), (b"\xff\x00", b"\x7f", IDENTITY)]:
        a, b = s1.translate(order), s2.translate(order)
        c.append(("Tests mCompare: %s with: %s order: %s" % (lit(s1), lit(s2), lit(order)),
                  "S%d" % (1 if a < b else 2 if a == b else 3)))
    c.append(("Tests mCompare: 'abc' with: 'abd' order: %s" % lit(IDENTITY[:255]), "F"))
    c.append(("Tests mCompare: 'abc' with: 3 order: %s" % lit(IDENTITY), "F"))
    # Hashing.
    for data, initial in [(b"", 0x7FFFFFF), (b"", -1), (b"a", 0), (b"hello world", 12345),
                          (bytes(rng.randrange(256) for _ in range(300)), 0x3FFFFFFF)]:
        c.append(("Tests mHash: %s initialHash: %d" % (lit(data), initial), "S%d" % string_hash(data, initial)))
    c.append(("Tests mHash: 'abc' initialHash: nil", "F"))
    c.append(("Tests mHash: 'abc'", "F"))
    # Searches.
    body = b"the quick brown fox jumps over the lazy dog"
    for value, start in [(ord("o"), 1), (ord("o"), 14), (ord("o"), 43), (ord("o"), 44), (ord("o"), 1000),
                         (ord("z"), 1), (300, 1), (-1, 1)]:
        found = body.find(bytes([value]), start - 1) + 1 if 0 <= value <= 255 else 0
        c.append(("Tests mIndexOf: %d in: %s startingAt: %d" % (value, lit(body), start), "S%d" % found))
    c.append(("Tests mIndexOf: 65 in: 'ABC' startingAt: 0", "F"))
    c.append(("Tests mIndexOf: 65 in: 'ABC' startingAt: -5", "F"))
    vowels = bytes(1 if chr(b) in "aeiou" else 0 for b in range(256))
    flags = bytes(1 if vowels[b] else 0 for b in range(256))
    for start in (1, 4, 40, 43, 44, 500):
        marks = body.translate(flags)
        c.append(("Tests mFindFirstIn: %s inSet: %s startingAt: %d" % (lit(body), lit(vowels), start),
                  "S%d" % (marks.find(b"\x01", start - 1) + 1)))
    c.append(("Tests mFindFirstIn: %s inSet: %s startingAt: 1" % (lit(body), lit(vowels[:255])), "S0"))
    c.append(("Tests mFindFirstIn: %s inSet: %s startingAt: 0" % (lit(body), lit(vowels)), "F"))
    lower = bytes(range(256)).lower()
    for key, text, start, table in [(b"fox", body, 1, IDENTITY), (b"the", body, 2, IDENTITY), (b"THE", body, 1, lower),
                                    (b"", body, 1, IDENTITY), (b"the", body, 0, IDENTITY), (b"dog", body, 41, IDENTITY),
                                    (b"dog", body, 42, IDENTITY), (b"x" * 50, body, 1, IDENTITY),
                                    (b"lazy dog", body, -7, lower)]:
        kt, bt = key.translate(table), text.translate(table)
        found = 0 if not key else bt.find(kt, max(start, 1) - 1) + 1
        c.append(("Tests mFind: %s in: %s startingAt: %d matchTable: %s" % (lit(key), lit(text), start, lit(table)),
                  "S%d" % found))
    c.append(("Tests mFind: 'a' in: 'abc' startingAt: 1 matchTable: %s" % lit(IDENTITY[:100]), "F"))
    # Translation in place; a refused range leaves the string as it was.
    rot = bytes(range(256)).translate(bytes.maketrans(b"abcdefghijklmnopqrstuvwxyz", b"nopqrstuvwxyzabcdefghijklm"))
    for start, stop in [(1, len(body)), (5, 9), (9, 5), (0, -1), (44, 43), (len(body), len(body))]:
        expected = body[:start - 1] + body[start - 1:stop].translate(rot) + body[stop:] if start <= stop else body
        c.append(("(Tests translated: %s from: %d to: %d table: %s)" % (lit(body), start, stop, lit(rot)),
                  hx(expected)))
    for start, stop in [(0, 3), (1, len(body) + 1), (-2, 2)]:
        c.append(("(Tests translated: %s from: %d to: %d table: %s)" % (lit(body), start, stop, lit(rot)),
                  "F " + hx(body)))
    c.append(("(Tests translated: %s from: 1 to: 3 table: %s)" % (lit(body), lit(rot[:255])), "F " + hx(body)))
    # The string as its own table: each byte maps through the bytes as they were.
    own = bytes(rng.randrange(256) for _ in range(256))
    c.append(("(Tests translatedThroughItself: %s)" % lit(own), hx(own.translate(own))))
    # 8-bit samples to 16 bits, little-endian in the buffer.
    samples = bytes([0, 1, 127, 128, 255, 200])
    c.append(("(Tests converted: %s into: 12)" % lit(samples),
              hx(b"".join(struct.pack("<H", (b << 8) & 0xFFFF) for b in samples))))
    c.append(("(Tests converted: %s into: 14)" % lit(samples),
              hx(b"".join(struct.pack("<H", (b << 8) & 0xFFFF) for b in samples) + b"\x00\x00")))
    c.append(("(Tests converted: %s into: 11)" % lit(samples), "F " + hx(bytes(11))))
    # Run-length compression: the format's examples, then random bitmaps read
    # back by the decoder above.
    c.append(("(Tests compressed: (Bitmap new: 1000) into: 10)", "S5 #E3E8EFA100" + "00" * 5))
    c.append(("(Tests compressed: (Tests bitmap: #[1 2 3 4]) into: 6)", "S6 #010701020304"))
    c.append(("(Tests compressed: (Tests bitmap: #[1 2 3 4]) into: 5)", "F #0000000000"))
    c.append(("(Tests decompressed: #[227 232 239 161 0] at: 3 into: 1000)", words_text([0] * 1000)))
    c.append(("(Tests decompressed: #[227 232 239 161 0] at: 3 into: 999)", "F " + words_text([0x55555555] * 999)))
    c.append(("(Tests decompressed: #[1 7 1 2] at: 2 into: 1)", "F " + words_text([0x55555555])))
    c.append(("(Tests decompressed: #[1 7 1 2 3 4] at: 0 into: 1)", "F " + words_text([0x55555555])))
    c.append(("(Tests decompressed: #[1 7 1 2 3 4 0 0] at: 2 into: 2)", words_text([0x01020304, 0x55555555])))
    for n in (0, 1, 2, 7, 300, 3000):
        kinds = rng.choice(("runs", "noise", "mixed"))
        words = []
        while len(words) < n:
            pick = rng.random()
            if kinds == "noise" or (kinds == "mixed" and pick < 0.3):
                words.append(rng.getrandbits(32))
            elif pick < 0.6:
                words += [rng.randrange(256) * 0x01010101] * rng.randrange(1, 70)
            else:
                words += [rng.getrandbits(32)] * rng.randrange(1, 3000)
        words = words[:n]
        data = b"".join(struct.pack(">I", w) for w in words)
        c.append(("(Tests roundTrip: %s)" % ("(Tests bitmap: %s)" % plp.byte_literal(data)),
                  "checked %d" % n))
    return c


SHOWN = r"""
!Tests class methodsFor: 'in place'!
translated: s from: start to: stop table: t
	| r |
	r := self mTranslate: s from: start to: stop table: t.
	r == self ifFalse: [^ r , ' ' , (self hex: s)].
	^ self hex: s!
translatedThroughItself: s
	(self mTranslate: s from: 1 to: s size table: s) == self ifFalse: [^ 'F'].
	^ self hex: s!
converted: bytes into: n
	| buffer r |
	buffer := ByteArray new: n.
	r := self mConvert: bytes into: buffer.
	r == self ifFalse: [^ r , ' ' , (self hex: buffer)].
	^ self hex: buffer!
compressed: bitmap into: n
	| out r |
	out := ByteArray new: n.
	r := self mCompress: bitmap into: out.
	^ (self textOf: r) , ' ' , (self hex: out)!
decompressed: bytes at: index into: n
	| b r |
	b := Bitmap new: n.
	1 to: n do: [:i | b at: i put: 16r55555555].
	r := self mDecompress: b from: bytes at: index.
	r == self ifFalse: [^ r , ' ' , (self words: b)].
	^ self words: b!
roundTrip: bitmap
	"Compressed, the stream is printed for Python to decode; decompressed, it must give the bitmap back."
	| out n back |
	out := ByteArray new: bitmap size * 9 + 10.
	n := self mCompress: bitmap into: out.
	Transcript nextPutAll: (self hex: (out copyFrom: 1 to: n)); cr.
	back := Bitmap new: bitmap size.
	self mDecompress: back from: (out copyFrom: 1 to: n) at: (self integerEnd: out) .
	1 to: bitmap size do: [:i | (back at: i) = (bitmap at: i) ifFalse: [^ 'differs at ' , i printString]].
	^ 'checked ' , bitmap size printString!
integerEnd: bytes
	"The index after the leading size."
	(bytes at: 1) <= 223 ifTrue: [^ 2].
	(bytes at: 1) <= 254 ifTrue: [^ 3].
	^ 6! !
"""


def stream_check(words):
    """A compressed stream must declare its word count and decode to its
    words."""
    def check(line):
        if not line.startswith("#") or len(line) < 3:
            return "no compressed stream"
        data = bytes.fromhex(line[1:])
        first = data[0]
        declared, after = (first, 2) if first <= 223 else (decode_size(data), 3 if first <= 254 else 6)
        if declared != len(words):
            return "declares %d words, not %d" % (declared, len(words))
        if decode(data, after, len(words), [0] * len(words)) != words:
            return "does not decode to its bitmap"
        return None
    return check


def decode_size(data):
    first = data[0]
    if first <= 223:
        return first
    if first <= 254:
        return (first - 224) * 256 + data[1]
    return int.from_bytes(data[1:5], "big")


def main():
    rng = random.Random(27122026)
    all_cases = cases(rng)
    expected = []
    for source, line in all_cases:
        if source.startswith("(Tests roundTrip:"):
            expected.append(stream_check(eval_bitmap(source)))
        expected.append(line)
    source = plp.cases_program([SHOWN, PRIMITIVES], [s for s, _ in all_cases], 8)
    return plp.run_checked("string_primitives", source, expected)


def eval_bitmap(source):
    start = source.index("#[") + 2
    data = bytes(int(x) for x in source[start:source.index("]", start)].split())
    return [int.from_bytes(data[i:i + 4], "big") for i in range(0, len(data), 4)]


if __name__ == "__main__":
    sys.exit(main())
