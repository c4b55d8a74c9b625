#!/usr/bin/env python3
"""Compression ratio and throughput of the kernel's DeflateStream and InflateStream (with ZipPlugin's loops)
beside zlib at the same level, on a text corpus and a binary corpus taken from the machine: the word list of
/usr/share/dict when there is one (else generated English-like text), and the VM's own executable followed by
system libraries. Nothing is downloaded.

    bench/zip/run.py [--build-dir build] [--levels 1,6,9] [--megabytes 4]

Times are the best of three runs, in MB/s of uncompressed bytes; the ratio is compressed / input size. The
image's figures are the whole path a Smalltalk program takes (block headers, Huffman trees and decoding tables
in Smalltalk, the inner loops in C); zlib's are the C library alone, through Python. The test suite never runs
this script.
"""
import argparse
import glob
import os
import random
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def text_corpus(size):
    for path in ("/usr/share/dict/words", "/usr/share/dict/american-english", "/usr/share/dict/british-english"):
        if os.path.exists(path):
            data = open(path, "rb").read()
            while len(data) < size:
                data += data
            return data[:size], path
    # Generated: words drawn from the licence texts on the machine, or a fixed list.
    words = []
    for path in sorted(glob.glob("/usr/share/common-licenses/*"))[:8]:
        try:
            words += open(path, "rb").read().split()
        except OSError:
            pass
    if not words:
        words = b"the of and to in is that it was for on are as with his they at be this from".split()
    rng = random.Random(1)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size]), "words of /usr/share/common-licenses, shuffled"


def binary_corpus(size, zervaw):
    paths = [zervaw] + sorted(glob.glob("/usr/lib/i386-linux-gnu/*.so*"))
    out = bytearray()
    used = []
    for path in paths:
        if len(out) >= size:
            break
        if os.path.isfile(path) and not os.path.islink(path):
            out += open(path, "rb").read()
            used.append(os.path.basename(path))
    return bytes(out[:size]), "%s and %d more files" % (used[0], len(used) - 1)


def zlib_times(data, level):
    best_c = best_d = None
    for _ in range(3):
        start = time.perf_counter()
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
        t = time.perf_counter() - start
        best_c = t if best_c is None else min(best_c, t)
        start = time.perf_counter()
        d = zlib.decompressobj(-15)
        d.decompress(packed)
        t = time.perf_counter() - start
        best_d = t if best_d is None else min(best_d, t)
    return len(packed), best_c, best_d


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--levels", default="1,6,9")
    parser.add_argument("--megabytes", type=float, default=4)
    args = parser.parse_args()
    imgbuild = os.path.join(args.build_dir, "tools", "imgbuild", "imgbuild")
    zervaw = os.path.join(args.build_dir, "zervaw")
    size = int(args.megabytes * 1024 * 1024)
    levels = [int(x) for x in args.levels.split(",")]

    with tempfile.TemporaryDirectory() as work:
        corpora = {}
        corpora["text"], text_source = text_corpus(size)
        corpora["binary"], binary_source = binary_corpus(size, zervaw)
        for name, data in corpora.items():
            open(os.path.join(work, name), "wb").write(data)
        open(os.path.join(work, "bench.txt"), "w").write(
            "".join("%d %s\n" % (level, name) for name in corpora for level in levels))
        image = os.path.join(work, "zip_bench.image")
        subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--kernel",
                        os.path.join(ROOT, "kernel"), os.path.join(ROOT, "bench", "zip", "zip_bench.st")],
                       check=True)
        run = subprocess.run([zervaw, "-headless", image], cwd=work, stdout=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.stdout.write(run.stdout)
            print("zip bench: a round trip did not give back its input (status %d)" % run.returncode)
            return 1
        print("text: %s; binary: %s; %.1f MB each" % (text_source, binary_source, size / 1048576))
        print("%-7s %5s  %-22s %-22s %-22s" % ("corpus", "level", "ratio (ours / zlib)", "deflate MB/s",
                                                 "inflate MB/s"))
        for line in run.stdout.splitlines():
            level, name, n, packed, c_us, d_us = line.split()
            level, n, packed, c_us, d_us = int(level), int(n), int(packed), int(c_us), int(d_us)
            z_packed, z_c, z_d = zlib_times(corpora[name], level)
            mb = n / 1048576
            print("%-7s %5d  %.4f / %.4f        %7.1f / %7.1f       %7.1f / %7.1f" % (
                name, level, packed / n, z_packed / n, mb / (c_us / 1e6), mb / z_c, mb / (d_us / 1e6), mb / z_d))
    return 0


if __name__ == "__main__":
    sys.exit(main())
