#!/usr/bin/env python3
"""Times large-integer multiplication and division at 100, 1,000 and 10,000
decimal digits: in the VM with the LargeIntegers module (the kernel's
arithmetic on its primitives), in the VM without it (the kernel's own
Smalltalk code, as it ran before the module), beside Python's int and GMP
(through gmpy2). A product is of two n-digit operands, a division (// and
\\\\ both) of a 2n-digit dividend by an n-digit divisor. The VM's times are
taken inside the image around a loop, so start-up is not counted; the
kernel without the module runs fewer rounds where it is slow.

    bench/large_integers/run.py [--build-dir build] [--sizes 100,1000,10000]

The test suite never runs this script.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The program carries 20,000-digit literals.
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)


def operands(digits, rng):
    a = rng.randrange(10 ** (digits - 1), 10 ** digits)
    b = rng.randrange(10 ** (digits - 1), 10 ** digits)
    dividend = rng.randrange(10 ** (2 * digits - 1), 10 ** (2 * digits))
    return a, b, dividend


def host_seconds(op, x, y):
    timer = timeit.Timer(lambda: op(x, y))
    rounds, _ = timer.autorange()
    best = min(timer.repeat(3, rounds))
    return best / rounds


PROGRAM = """
Object subclass: #Bench
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Bench'!

!Bench class methodsFor: 'running'!
main
	| a b dividend rounds r us start |
	a := %(a)d.
	b := %(b)d.
	dividend := %(dividend)d.
	rounds := %(rounds)d.
	start := Time utcMicrosecondClock.
	1 to: rounds do: [:i | r := a * b].
	us := Time utcMicrosecondClock - start.
	r = %(product)d ifFalse: [^ 1].
	Transcript nextPutAll: 'multiply ' , us printString; cr.
	start := Time utcMicrosecondClock.
	1 to: rounds do: [:i | r := Array with: dividend // b with: dividend \\\\ b].
	us := Time utcMicrosecondClock - start.
	((r at: 1) = %(quotient)d and: [(r at: 2) = %(remainder)d]) ifFalse: [^ 2].
	Transcript nextPutAll: 'divide ' , us printString; cr.
	^ 0! !
"""


def vm_seconds(build, kernel, work, digits, a, b, dividend, rounds):
    source = os.path.join(work, "bench-%d.st" % digits)
    with open(source, "w") as f:
        f.write(PROGRAM % dict(a=a, b=b, dividend=dividend, rounds=rounds, product=a * b,
                               quotient=dividend // b, remainder=dividend % b))
    image = os.path.join(work, "bench-%d.image" % digits)
    subprocess.run([os.path.join(build, "tools/imgbuild/imgbuild"), "build", "-o", image, "--entry", "Bench main",
                    "--kernel", kernel, source], check=True)
    ran = subprocess.run([os.path.join(build, "zervaw"), "-headless", image], capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit("the benchmark image failed (%d): %s" % (ran.returncode, ran.stdout + ran.stderr))
    times = dict(line.split() for line in ran.stdout.splitlines())
    return {k: max(int(v), 1) / 1e6 / rounds for k, v in times.items()}


def kernel_without_module(work):
    copy = os.path.join(work, "kernel-without-module")
    os.makedirs(copy)
    for name in os.listdir(os.path.join(ROOT, "kernel")):
        text = open(os.path.join(ROOT, "kernel", name), encoding="utf-8").read()
        with open(os.path.join(copy, name), "w", encoding="utf-8") as f:
            f.write(text.replace("module: 'LargeIntegers'", "module: 'NoLargeIntegersHere'"))
    return copy


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", default="100,1000,10000")
    args = parser.parse_args()
    try:
        import gmpy2
    except ImportError:
        # tools/setup.sh installs python3-gmpy2 for the system's Python.
        if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
        sys.exit("gmpy2 is missing: tools/setup.sh installs python3-gmpy2")
    rng = random.Random(1)
    work = tempfile.mkdtemp(prefix="zervaw-large-int-bench-")
    try:
        plain_kernel = kernel_without_module(work)
        rows = []
        for digits in (int(s) for s in args.sizes.split(",")):
            a, b, dividend = operands(digits, rng)
            ga, gb, gd = gmpy2.mpz(a), gmpy2.mpz(b), gmpy2.mpz(dividend)
            host = {
                "multiply": (host_seconds(lambda x, y: x * y, a, b), host_seconds(lambda x, y: x * y, ga, gb)),
                "divide": (host_seconds(lambda x, y: (x // y, x % y), dividend, b),
                           host_seconds(lambda x, y: (x // y, x % y), gd, gb)),
            }
            # Rounds for some tenths of a second each.
            rounds = {100: 20000, 1000: 400}.get(digits, 8)
            with_module = vm_seconds(args.build_dir, os.path.join(ROOT, "kernel"), work, digits, a, b, dividend,
                                     rounds)
            slow_rounds = {100: 100}.get(digits, 1)
            without = vm_seconds(args.build_dir, plain_kernel, work, digits, a, b, dividend, slow_rounds)
            for op in ("multiply", "divide"):
                python_s, gmp_s = host[op]
                rows.append((digits, op, with_module[op], without[op], python_s, gmp_s))
        print("%7s %-8s %12s %12s %10s %12s %12s %10s %10s" % (
            "digits", "op", "module us", "Smalltalk us", "before/after", "Python us", "GMP us",
            "VM/Python", "VM/GMP"))
        for digits, op, mod, st, py, gmp in rows:
            print("%7d %-8s %12.2f %12.1f %10.0fx %12.2f %12.3f %9.1fx %9.1fx" % (
                digits, op, mod * 1e6, st * 1e6, st / mod, py * 1e6, gmp * 1e6, mod / py, mod / gmp))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
