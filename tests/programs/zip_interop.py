#!/usr/bin/env python3
"""The compression kernel and ZipPlugin against Python's zlib: writes inputs (text, structured binary, random
bytes, long runs, and sizes around the match, stored-block and window limits), zlib's raw deflate data of them
at every level and strategy, and a manifest; runs zip_interop.st on them; then checks that every inflated
output equals its input byte for byte, that zlib inflates every stream the image wrote back to its input,
that the image's zlib-format data carry the right header and Adler-32, that the image's CRC-32 and Adler-32
equal zlib's, and that damaged data is refused with an error rather than a crash."""
import argparse
import os
import random
import shutil
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_TIMEOUT = 900
STRATEGIES = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED, "huffman": zlib.Z_HUFFMAN_ONLY,
              "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
OUR_LEVELS = (0, 1, 6, 9)


def text_of(size, rng):
    vocabulary = ("the of and to in is that it was for on are as with his they at be this from have or by one "
                  "had not but what all were when we there can an your which their said if do will each about "
                  "how up out them then she many some so these would other into has more her two like him see "
                  "time could no make than first been its who now people my made over did down only way find "
                  "use may water long little very after words called just where most know").split()
    words, length = [], 0
    while length < size:
        word = rng.choice(vocabulary)
        if rng.random() < 0.08:
            word = word.capitalize() + rng.choice([".", ",", ";"])
        words.append(word)
        length += len(word) + 1
    return (" ".join(words) + "\n").encode()[:size]


def binary_of(size, rng):
    # Records of small integers and a few tags: what object files and tables look like.
    out = bytearray()
    while len(out) < size:
        out += rng.randrange(0, 300).to_bytes(4, "little") + bytes([rng.choice((0, 1, 0x7F, 0xFF))]) * 3
        out += rng.randrange(0, 1 << 16).to_bytes(2, "big")
    return bytes(out[:size])


def raw_deflate(data, level, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def raw_inflate(data):
    d = zlib.decompressobj(-15)
    out = d.decompress(data) + d.flush()
    if not d.eof:
        raise ValueError("the deflate data do not end with a final block")
    if d.unused_data:
        raise ValueError("%d bytes after the final block" % len(d.unused_data))
    return out


def inputs():
    rng = random.Random(20261227)
    cases = {
        "empty": b"",
        "one": b"A",
        "two": b"AB",
        "three": b"ABA",
        "text": text_of(120000, rng),
        "binary": binary_of(90000, rng),
        "random": bytes(rng.randrange(256) for _ in range(40000)),
        "runs": b"a" * 70000 + b"b" * 300 + b"ab" * 2000,
        "match258": b"xyz" + b"q" * 258 + b"xyz",
    }
    for size in (257, 258, 259, 5551, 5552, 5553, 32767, 32768, 32769, 65535, 65536, 65537):
        cases["text%d" % size] = text_of(size, rng)
    for size in (1, 2, 3, 4, 7, 100, 5552, 16384, 70000):
        cases["random%d" % size] = bytes(rng.randrange(256) for _ in range(size))
    return cases


def damaged(cases):
    """Raw deflate data that no decoder may accept."""
    full = raw_deflate(cases["text"], 6, zlib.Z_DEFAULT_STRATEGY)
    # A fixed-code block whose first symbol is a match (length 3, distance 1): nothing to copy from yet.
    # Bits, least significant first: final 1, type 01, length code 257 = 0000001, distance code 00000.
    bits = [1, 1, 0] + [0, 0, 0, 0, 0, 0, 1] + [0] * 5 + [0] * 8
    before_start = bytes(sum(b << i for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))
    # A dynamic block whose code-length code gives four symbols one bit each.
    bits = [1, 0, 1] + [0] * 5 + [0] * 5 + [0, 0, 0, 0] + [1, 0, 0] * 4 + [0] * 16
    oversubscribed = bytes(sum(b << i for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))
    return {
        "oversubscribed": oversubscribed,
        "truncated": full[:len(full) // 2],
        "blocktype3": b"\x07\x00\x00",
        "before-start": before_start,
        "stored-short": b"\x01\x10\x00\xef\xffabc",
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--imgbuild", required=True)
    parser.add_argument("--zervaw", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--set", choices=["primary", "alternate"], default="primary")
    parser.add_argument("--work", required=True)
    parser.add_argument("--build-option", action="append", default=[], help="a further option for imgbuild build")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cases = inputs()
    lines, checks = [], []
    for name, data in sorted(cases.items()):
        open(os.path.join(work, name + ".in"), "wb").write(data)
        big = len(data) >= 40000
        combos = [(level, strategy) for level in range(10) for strategy in STRATEGIES] if big or name == "runs" \
            else [(6, "default"), (0, "default"), (9, "fixed"), (1, "huffman"), (6, "rle")]
        for level, strategy in combos:
            stem = "%s.zlib%d%s" % (name, level, strategy)
            open(os.path.join(work, stem), "wb").write(raw_deflate(data, level, STRATEGIES[strategy]))
            lines.append("inflate %s %s.out" % (stem, stem))
            checks.append(("same", stem + ".out", name))
        for level in OUR_LEVELS:
            stem = "%s.ours%d" % (name, level)
            lines.append("deflate %d %s.in %s" % (level, name, stem))
            checks.append(("inflates", stem, name))
        lines.append("sums %s.in %s.sums" % (name, name))
        checks.append(("sums", name + ".sums", name))
    for name in ("text", "binary"):
        stem = name + ".z"
        open(os.path.join(work, stem), "wb").write(zlib.compress(cases[name], 9))
        lines.append("zlib-inflate %s %s.out" % (stem, stem))
        checks.append(("same", stem + ".out", name))
        lines.append("zlib-deflate 6 %s.in %s.ourz" % (name, name))
        checks.append(("zlib", name + ".ourz", name))
    for name, data in sorted(damaged(cases).items()):
        open(os.path.join(work, name + ".bad"), "wb").write(data)
        lines.append("refuse %s.bad" % name)
    open(os.path.join(work, "manifest.txt"), "w").write("\n".join(lines) + "\n")

    image = os.path.join(work, "zip_interop.image")
    build = subprocess.run([args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", args.set,
                            "--kernel", args.kernel] + args.build_option + [os.path.join(HERE, "zip_interop.st")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if build.returncode != 0:
        sys.stdout.write(build.stdout.decode(errors="replace"))
        return 1
    run = subprocess.run([args.zervaw, "-headless", image], cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT)
    if run.returncode != len(lines) % 256:
        sys.stdout.write(run.stdout.decode(errors="replace")[-4000:])
        print("zip_interop: the image answered %d, expected %d (one for each manifest line)"
              % (run.returncode, len(lines) % 256))
        return 1

    failures = []
    for kind, produced, name in checks:
        data = cases[name]
        got = open(os.path.join(work, produced), "rb").read()
        try:
            if kind == "same":
                ok = got == data
            elif kind == "inflates":
                ok = raw_inflate(got) == data
            elif kind == "zlib":
                ok = zlib.decompress(got) == data  # checks the header and the Adler-32 as well
            else:
                crc, adler = zlib.crc32(data), zlib.adler32(data)
                ok = got.decode().split() == [str(crc), str(crc), str(adler), str(adler)]
        except (ValueError, zlib.error) as e:
            ok = False
            produced += " (%s)" % e
        if not ok:
            failures.append("%s: %s of %s" % (kind, produced, name))
    for f in failures:
        print("zip_interop: wrong:", f)
    print("zip_interop: %d manifest lines, %d checks, %d wrong" % (len(lines), len(checks), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
