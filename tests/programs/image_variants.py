#!/usr/bin/env python3
"""Builds one program as every image variant the writer offers, in both
bytecode sets, and checks that each variant passes `imgbuild check`, holds
the same heap as the plain image (the canonical dump, where addresses are
object numbers, is identical) and that its header differs from the plain
one in exactly the fields the variant is about.

usage: image_variants.py IMGBUILD KERNEL_DIR PROGRAM.st WORK_DIR
"""
import os
import subprocess
import sys

# Variant options, the header fields that must change and those that may.
VARIANTS = [
    ("other-base", ["--base-address", "0x52340000"],
     {"old base address", "special objects", "segment 0"}, set()),
    ("gap", ["--two-segments", "--segment-gap", "1048576"],
     {"first segment size", "segment 1"}, {"data size", "segment 0", "special objects"}),
    ("adjacent", ["--two-segments"],
     {"first segment size", "segment 1"}, {"data size", "segment 0", "special objects"}),
    ("swapped", ["--byte-swapped"], {"byte order", "flags"}, set()),
    ("prefix", ["--prefix"], {"header offset", "segment 0"}, set()),
    ("flag-interpreted", ["--flag-interpreted-methods"], {"flags"}, set()),
    ("jit-on-first-send", ["--jit-on-first-send"], {"flags"}, set()),
    ("interpreted", ["--interpreted"], {"flags"}, set()),
    ("small-code-zone", ["--code-zone-kb", "96"], {"desired code size (KB)"}, set()),
    ("free-chunks", ["--free-chunks"],
     {"free old space", "data size", "first segment size", "segment 0"}, {"special objects"}),
]


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode(errors="replace"))
        raise SystemExit("FAIL: %s exited with %d" % (" ".join(command), result.returncode))
    return result.stdout.decode(errors="replace")


def header_fields(text):
    fields = {}
    for line in text.splitlines():
        name, _, value = line.partition(":")
        fields[name.strip()] = value.strip()
    return fields


def main():
    imgbuild, kernel, program, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    failures = []
    for bytecode_set in ("primary", "alternate"):
        def build(name, options):
            image = os.path.join(work, "%s-%s.image" % (name, bytecode_set))
            run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", bytecode_set,
                 "--kernel", kernel] + options + [program])
            run([imgbuild, "check", image])
            return header_fields(run([imgbuild, "dump", "header", image])), run([imgbuild, "dump", "canonical", image])

        plain_header, plain_heap = build("plain", [])
        for name, options, must, may in VARIANTS:
            header, heap = build(name, options)
            where = "%s (%s set)" % (name, bytecode_set)
            if heap != plain_heap:
                failures.append("%s: the heap differs from the plain image's" % where)
            changed = {k for k in set(header) | set(plain_header) if header.get(k) != plain_header.get(k)}
            if not must <= changed:
                failures.append("%s: header fields %s did not change" % (where, sorted(must - changed)))
            if not changed <= must | may:
                failures.append("%s: header fields %s changed" % (where, sorted(changed - must - may)))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
