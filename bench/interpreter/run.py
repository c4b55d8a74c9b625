#!/usr/bin/env python3
"""Runs the interpreter benchmarks side by side with the same programs in
Lua 5.4 and Python 3 and prints the times and the ratios.

Each program exists three times (NAME.st, NAME.lua, NAME.py) and does the same
work; every run must end with exit status 0, which the programs answer only
when their result is right. The Smalltalk programs are built into images with
the image builder, in both bytecode sets, and run headless.

    bench/interpreter/run.py [--build-dir build] [--runs 3] [NAME ...]

Lua 5.4 is installed with apt-get when it is missing (as root or through
sudo). The test suite never runs this script.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = ["fib", "sieve", "poly"]
ENTRIES = {"fib": "BenchFib run", "sieve": "BenchSieve run", "poly": "BenchShape run"}


def ensure_lua():
    lua = shutil.which("lua5.4")
    if lua:
        return lua
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing lua5.4 ...", file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "lua5.4"], check=True,
                   stdout=subprocess.DEVNULL)
    lua = shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 could not be installed")
    return lua


def best_time(command, runs):
    """The fastest of `runs` wall-clock times; fails on a non-zero exit."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit("%s exited with %d\n%s" % (" ".join(command), result.returncode,
                                                result.stderr.decode(errors="replace")))
        best = elapsed if best is None else min(best, elapsed)
    return best


def build_image(imgbuild, kernel, program, bytecode_set, directory):
    image = os.path.join(directory, "%s-%s.image" % (program, bytecode_set))
    subprocess.run([imgbuild, "build", "-o", image, "--entry", ENTRIES[program], "--set", bytecode_set,
                    "--kernel", kernel, os.path.join(HERE, program + ".st")], check=True)
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("programs", nargs="*", default=PROGRAMS)
    args = parser.parse_args()

    zervaw = os.path.join(args.build_dir, "zervaw")
    imgbuild = os.path.join(args.build_dir, "tools", "imgbuild", "imgbuild")
    for tool in (zervaw, imgbuild):
        if not os.access(tool, os.X_OK):
            sys.exit("%s not found: build first (cmake --build %s)" % (tool, args.build_dir))
    lua = ensure_lua()
    python = sys.executable

    print("%-6s %10s %10s %10s %10s %12s %12s" % ("", "primary", "alternate", "lua5.4", "python3",
                                                  "lua/zervaw", "python/zervaw"))
    with tempfile.TemporaryDirectory() as directory:
        for program in args.programs:
            times = {}
            for bytecode_set in ("primary", "alternate"):
                image = build_image(imgbuild, os.path.join(ROOT, "kernel"), program, bytecode_set, directory)
                times[bytecode_set] = best_time([zervaw, "-headless", image], args.runs)
            times["lua"] = best_time([lua, os.path.join(HERE, program + ".lua")], args.runs)
            times["python"] = best_time([python, os.path.join(HERE, program + ".py")], args.runs)
            ours = min(times["primary"], times["alternate"])
            print("%-6s %9.3fs %9.3fs %9.3fs %9.3fs %12.2f %12.2f" % (
                program, times["primary"], times["alternate"], times["lua"], times["python"],
                times["lua"] / ours, times["python"] / ours))
    print("ratios above 1 mean zervaw is faster (the faster of its two bytecode sets)")


if __name__ == "__main__":
    main()
