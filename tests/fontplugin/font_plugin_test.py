#!/usr/bin/env python3
"""The font plug-in against FreeType itself: for DejaVu Sans (kerning, an OS/2
table), DejaVu Sans Mono (no kerning) and a bitmap font this driver writes
(BDF), an image program prints through FT2Plugin what ft2_oracle prints
through FreeType directly: face fields, character maps, the OS/2 table, glyph
indexes and slot metrics, outlines drawn into Forms of depth 8 and 1, and
kerning pairs. Then the same program with the plug-in library absent: the
first call fails as a primitive, and the program says so.

    font_plugin_test.py --imgbuild IMGBUILD --zervaw ZERVAW --oracle ORACLE --kernel KERNEL --set SET --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

FONTS = "/usr/share/fonts/truetype/dejavu"
PIXELS, WIDTH, HEIGHT = 18, 21, 23
CODES = [65, 86, 97, 103, 0x416, 0x263A, 0x10FFFF]
PAIRS = [(65, 86), (84, 111), (86, 65), (97, 98)]

BDF = """STARTFONT 2.1
FONT -test-fixed-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 2
FONT_ASCENT 8
FONT_DESCENT 0
ENDPROPERTIES
CHARS 2
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
18
24
42
42
7E
42
42
00
ENDCHAR
STARTCHAR a
ENCODING 97
SWIDTH 500 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
00
00
3C
02
3E
42
3E
00
ENDCHAR
ENDFONT
"""

PROGRAM = r"""Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'printing'!
hex: aForm
	| stream |
	stream := WriteStream on: (String new: 100).
	aForm bits do: [:word |
		0 to: 3 do: [:k | | byte |
			byte := (word bitShift: k * -8) bitAnd: 255.
			stream nextPut: ('0123456789abcdef' at: byte // 16 + 1); nextPut: ('0123456789abcdef' at: byte \\ 16 + 1)]].
	^ stream contents!

short: bytes at: offset signed: signed
	| value |
	value := (bytes at: offset + 1) + ((bytes at: offset + 2) bitShift: 8).
	^ (signed and: [value >= 32768]) ifTrue: [value - 65536] ifFalse: [value]!

render: face depth: depth
	| form |
	form := Form width: %(width)d height: %(height)d depth: depth.
	[face renderGlyphIntoForm: form] on: FT2Error do: [:e | nil].
	Transcript show: 'render'; print: depth; space; print: FT2Face errorCode; space; show: (self hex: form); cr!

run: path
	| face os2 flags |
	face := FT2Face fromFile: path.
	Transcript show: 'face '; print: face numGlyphs; space; print: face faceFlags; space; show: face familyName;
		space; show: (face styleName ifNil: ['nil']); space; print: face numCharmaps; space; print: face numFixedSizes; cr.
	face isScalable ifTrue: [
		Transcript show: 'scalable '; print: face unitsPerEm; space; print: face ascender; space; print: face descender;
			space; print: face height; space; print: face maxAdvanceWidth; cr].
	Transcript show: 'charmaps'.
	face charMapNames do: [:each | Transcript space; show: each].
	Transcript cr.
	os2 := face os2Table.
	os2 isNil
		ifTrue: [Transcript show: 'os2 none'; cr]
		ifFalse: [Transcript show: 'os2 '; print: (self short: os2 at: 0 signed: false); space;
			print: (self short: os2 at: 2 signed: true); space; print: (self short: os2 at: 4 signed: false); cr].
	Transcript show: 'kerning '; print: face hasKerning; cr.
	face setPixelWidth: 0 height: (face isScalable ifTrue: [%(pixels)d] ifFalse: [8]).
	flags := face isScalable ifTrue: [8] ifFalse: [0].
	#(%(codes)s) do: [:code | | slot outline error |
		error := [face loadCharacter: code flags: flags. 0] on: FT2Error do: [:e | FT2Face errorCode + FT2Face moduleErrorCode].
		slot := face glyphSlot.
		Transcript show: 'char '; print: code; space; print: (face charIndexOf: code); space; print: error; space;
			print: slot advanceX; space; print: slot linearHoriAdvance; space; print: slot bitmapLeft; space;
			print: slot bitmapTop; space; print: slot width; space; print: slot height; space; print: slot hBearingX;
			space; print: slot hBearingY; space; print: slot hAdvance; cr.
		outline := face outline.
		Transcript show: 'outline '; print: outline contoursSize; space; print: outline pointsSize; cr.
		self render: face depth: 8.
		self render: face depth: 1].
	#(%(pairs)s) pairsDo: [:l :r | | k |
		k := face kerningLeft: (face charIndexOf: l) right: (face charIndexOf: r).
		Transcript show: 'pair '; print: l; space; print: r; space; print: k x; space; print: k y; cr].
	face done!

main
	[FT2Version current] on: Error do: [:e | Transcript show: 'no font plug-in: '; show: e messageText; cr. ^ 3].
	#(%(fonts)s) do: [:each | self run: each].
	^ 0! !
"""


def main():
    parser = argparse.ArgumentParser()
    for option in ("--imgbuild", "--zervaw", "--oracle", "--kernel", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--set", default="primary")
    args = parser.parse_args()
    work = os.path.abspath(os.path.join(args.work, args.set))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    bdf = os.path.join(work, "fixed.bdf")
    with open(bdf, "w") as f:
        f.write(BDF)
    fonts = [os.path.join(FONTS, "DejaVuSans.ttf"), os.path.join(FONTS, "DejaVuSansMono.ttf"), bdf]
    for font in fonts[:2]:
        if not os.path.exists(font):
            print("FAIL: %s is missing (tools/setup.sh installs fonts-dejavu-core)" % font)
            return 1
    source = os.path.join(work, "fonts.st")
    with open(source, "w") as f:
        f.write(PROGRAM % {"width": WIDTH, "height": HEIGHT, "pixels": PIXELS,
                           "codes": " ".join(str(c) for c in CODES),
                           "pairs": " ".join("%d %d" % p for p in PAIRS),
                           "fonts": " ".join("'%s'" % p for p in fonts)})
    image = os.path.join(work, "fonts.image")
    subprocess.run([args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", args.set,
                    "--kernel", args.kernel, source], check=True)
    ran = subprocess.run([args.zervaw, "-headless", image], capture_output=True, text=True, timeout=300)
    expected = ""
    for font in fonts:
        oracle = subprocess.run([args.oracle, font, str(PIXELS), str(WIDTH), str(HEIGHT)] + [str(c) for c in CODES] +
                                ["--"] + [str(c) for p in PAIRS for c in p], capture_output=True, text=True, check=True)
        expected += oracle.stdout
    failures = 0
    if ran.returncode != 0 or ran.stdout != expected:
        failures += 1
        got, want = ran.stdout.splitlines(), expected.splitlines()
        print("FAIL: status %d; first difference:" % ran.returncode)
        for i in range(max(len(got), len(want))):
            g = got[i] if i < len(got) else "<none>"
            w = want[i] if i < len(want) else "<none>"
            if g != w:
                print("  line %d\n  plug-in: %s\n  FreeType: %s" % (i + 1, g[:300], w[:300]))
                break
        print(ran.stderr[-1500:])
    # Without the library beside the program (nor on the library path) the
    # first call fails as a primitive does.
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    shutil.copy(args.zervaw, alone)
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    absent = subprocess.run([os.path.join(alone, os.path.basename(args.zervaw)), "-headless", image],
                            capture_output=True, text=True, timeout=120, env=env)
    if absent.returncode != 3 or not absent.stdout.startswith("no font plug-in: "):
        failures += 1
        print("FAIL: without the library: status %d, %r %r" % (absent.returncode, absent.stdout[-300:],
                                                               absent.stderr[-300:]))
    print("%d font checks failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
