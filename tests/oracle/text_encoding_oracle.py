"""The text converters against Python's codecs.

Valid text converts as the codecs say; surrogates as the 'surrogatepass'
handler says; a capacity keeps the longest prefix of whole characters that
fits with the terminator. The probe program runs every request in one go.
"""
import random
import subprocess
import sys

UNLIMITED = 1 << 16

SAMPLES = [
    "", "a", "\u00e9", "\U0001F600", "h\u00e9llo w\u00f6rld", "\u65e5\u672c\u8a9e",
    "\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF", "mixed \u00e9\u4e2d\U0001F600x",
    "\ufeffbom", "\U0001F600" * 5,
]
# Lone and misordered surrogates, which only 'surrogatepass' encodes.
SURROGATES = ["\ud800", "\udfff", "a\ud83db", "\ude00\ud83d", "\ud83d\ud83d\ude00", "x\udc00"]


def random_text(rng):
    def one():
        band = rng.randrange(4)
        if band == 0:
            return chr(rng.randrange(1, 0x80))
        if band == 1:
            return chr(rng.randrange(0x80, 0x800))
        if band == 2:
            c = rng.randrange(0x800, 0x10000 - 0x800)
            return chr(c if c < 0xD800 else c + 0x800)
        return chr(rng.randrange(0x10000, 0x110000))
    return "".join(one() for _ in range(rng.randrange(1, 24)))


def utf16_units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def utf8(text):
    return text.encode("utf-8", "surrogatepass")


def utf8_of_units(text):
    """UTF-8 of the text's UTF-16 units read back as UTF-16: the decoder joins
    every high surrogate followed by a low one and passes the others."""
    units = text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")
    return utf8(units)


def fitting_prefix(text, capacity, size_of):
    """Whole characters in order while they fit, leaving room for the terminator."""
    out, used = [], 0
    for ch in text:
        n = size_of(ch)
        if used + n > capacity - 1:
            break
        out.append(ch)
        used += n
    return "".join(out)


def hex_units(units):
    return "".join(f"{u:04X}" for u in units) or "-"


def hex_bytes(data):
    return data.hex().upper() or "-"


def cases():
    rng = random.Random(20240521)
    texts = SAMPLES + [random_text(rng) for _ in range(300)]
    for text in texts + SURROGATES:
        yield (f"8to16 {UNLIMITED} {hex_bytes(utf8(text))}", hex_units(utf16_units(text)), text)
        yield (f"16to8 {UNLIMITED} {hex_units(utf16_units(text))}", hex_bytes(utf8_of_units(text)),
               text)
    for text in texts:
        yield (f"8to32 0 {hex_bytes(utf8(text))}",
               "".join(f"{ord(c):08X}" for c in text) or "-", text)
    # Capacities from 1 up to past the whole text, for texts with characters
    # of every width, so that each kind of character meets the limit.
    for text in ["a\u00e9\u4e2d\U0001F600b", "\U0001F600\U0001F600", "\u00e9" * 4,
                 "ab\U0010FFFF", "\u4e2d\u4e2d"] + [random_text(rng) for _ in range(20)]:
        for capacity in range(1, len(utf8(text)) + 3):
            kept = fitting_prefix(text, capacity, lambda c: len(utf16_units(c)))
            yield (f"8to16 {capacity} {hex_bytes(utf8(text))}", hex_units(utf16_units(kept)), text)
            kept = fitting_prefix(text, capacity, lambda c: len(utf8(c)))
            yield (f"16to8 {capacity} {hex_units(utf16_units(text))}", hex_bytes(utf8(kept)), text)


def main():
    table = list(cases())
    requests = "".join(request + "\n" for request, _, _ in table)
    result = subprocess.run([sys.argv[1]], input=requests, capture_output=True, text=True,
                            timeout=60, check=True)
    answers = result.stdout.splitlines()
    if len(answers) != len(table):
        print(f"probe answered {len(answers)} lines for {len(table)} requests")
        return 1
    failures = 0
    for (request, expected, text), answer in zip(table, answers):
        if answer != expected:
            failures += 1
            if failures <= 20:
                print(f"FAIL {request!r} ({text!r}): got {answer}, expected {expected}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
