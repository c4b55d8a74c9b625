#!/usr/bin/env python3
"""The imgbuild command: a build that works end to end, and bad input of each
kind refused with a clear message (file, line and column for source errors)
and a non-zero status.

usage: imgbuild_cli_test.py IMGBUILD KERNEL_DIR
"""
import os
import subprocess
import sys
import tempfile

TESTS_CLASS = """Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!
"""

GOOD = TESTS_CLASS + """
!Tests class methodsFor: 'running'!
main
	^ #(3 4) inject: 0 into: [:a :b | a + b]! !
"""

# (name, source, extra arguments, expected status, expected text in the output)
CASES = [
    ("syntax error", TESTS_CLASS + "\n!Tests class methodsFor: 'x'!\nmain\n\t^ 3 + ! !\n", [], 1, "bad.st:8:"),
    ("unknown superclass", "Nope subclass: #Tests\n\tinstanceVariableNames: ''\n\tclassVariableNames: ''\n"
     "\tpackage: 'Tests'!\n", [], 1, "bad.st:1:1: unknown superclass Nope of Tests"),
    ("undeclared variable", TESTS_CLASS + "\n!Tests class methodsFor: 'x'!\nmain\n\t^ zork! !\n", [], 1,
     "bad.st:8:4:"),
    ("methods for an unknown class", TESTS_CLASS + "\n!Zork methodsFor: 'x'!\nfoo\n\t^ 1! !\n", [], 1,
     "bad.st:7:1: methods for unknown class Zork"),
    ("class defined twice", TESTS_CLASS + TESTS_CLASS, [], 1, "bad.st:5:1: class Tests is defined twice"),
    ("entry class missing", GOOD, ["--entry", "Zork main"], 1, "the entry point's class Zork is not defined"),
    ("entry selector missing", GOOD, ["--entry", "Tests nothing"], 1, "Tests class does not understand #nothing"),
    ("entry not unary", GOOD, ["--entry", "Tests at: 1"], 1, "a class name and a unary selector"),
    ("bad set", GOOD, ["--set", "tertiary"], 2, "--set takes primary or alternate"),
    ("unknown option", GOOD, ["--frobnicate"], 2, "unknown option --frobnicate"),
    ("unaligned base", GOOD, ["--base-address", "0x1003"], 1, "base address must be a non-zero multiple of 8"),
]


def run(args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode(errors="replace")


def main():
    imgbuild, kernel = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        def write(name, text):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write(text)
            return path

        good = write("good.st", GOOD)
        image = os.path.join(work, "good.image")
        for bytecode_set in ("primary", "alternate"):
            status, out = run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", bytecode_set,
                               "--kernel", kernel, good])
            if status != 0:
                failures.append("the good program does not build: " + out)
                continue
            status, out = run([imgbuild, "check", image])
            if status != 0 or out:
                failures.append("the good image does not pass the check: " + out)
            status, out = run([imgbuild, "dump", "methods", "Tests class>>main", image])
            if status != 0 or "Tests class>>main" not in out or "%s set" % bytecode_set not in out:
                failures.append("dump methods does not show the method: " + out)
            status, out = run([imgbuild, "dump", "processes", image])
            if status != 0 or "active process" not in out or "priority 40" not in out:
                failures.append("dump processes does not show the main process: " + out)

        for name, source, extra, expected_status, expected_text in CASES:
            path = write("bad.st", source)
            args = [imgbuild, "build", "-o", os.path.join(work, "bad.image"), "--entry", "Tests main",
                    "--kernel", kernel] + extra + [path]
            status, out = run(args)
            if status != expected_status or expected_text not in out:
                failures.append("%s: status %d, output %r; expected status %d and %r" %
                                (name, status, out, expected_status, expected_text))

        # No kernel: the build says what it misses.
        alone = write("alone.st", "nil subclass: #Object\n\tinstanceVariableNames: ''\n"
                      "\tclassVariableNames: ''\n\tpackage: 'K'!\n" + GOOD)
        status, out = run([imgbuild, "build", "-o", os.path.join(work, "x.image"), "--entry", "Tests main", alone])
        if status != 1 or "defines no class SystemDictionary" not in out:
            failures.append("a missing kernel: status %d, output %r" % (status, out))
        status, out = run([imgbuild, "build", "-o", os.path.join(work, "x.image"), "--entry", "Tests main",
                           os.path.join(work, "missing.st")])
        if status != 1 or "missing.st" not in out:
            failures.append("a missing source file: status %d, output %r" % (status, out))
        status, out = run([imgbuild, "check", good])
        if status != 1 or "not an image file" not in out:
            failures.append("check of a source file: status %d, output %r" % (status, out))
        status, out = run([imgbuild, "dump", "object", "0x4", image])
        if status != 1 or "no object at" not in out:
            failures.append("dump of a bad address: status %d, output %r" % (status, out))
        status, out = run([imgbuild, "build", "--entry", "Tests main", good])
        if status != 2 or "-o" not in out:
            failures.append("build without -o: status %d, output %r" % (status, out))

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
