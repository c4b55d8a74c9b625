#!/usr/bin/env python3
"""Runs the execution benchmarks side by side with the same programs in
Lua 5.4, LuaJIT (interpreter only, -joff, and with its JIT), C (gcc -O2 -m32)
and Python 3, and prints the times and the ratios for zervaw's normal mode
(images built with no option: methods compile on a cache hit, hot loops
switch to machine code); then its times interpreted (--interpreted) and in a
code zone of 16 KB, with their ratios, and the start-up time of an image
that answers at once in each mode.

Each program exists four times (NAME.st, NAME.lua, NAME.c, NAME.py) and does
the same work; every run must end with exit status 0, which the programs
answer only when their result is right. The Smalltalk programs are built into
images with the image builder, in both bytecode sets, and run headless; the C
programs are compiled into a scratch directory.

    bench/interpreter/run.py [--build-dir build] [--runs 3] [--default-only] [NAME ...]

Lua 5.4 and LuaJIT are installed with apt-get when they are missing (as root
or through sudo). The test suite never runs this script.
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import side_by_side  # noqa: E402

PROGRAMS = ["fib", "sieve", "poly", "blocks"]
ENTRIES = {"fib": "BenchFib run", "sieve": "BenchSieve run", "poly": "BenchShape run", "blocks": "BenchBlocks run"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(side_by_side.ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--default-only", action="store_true",
                        help="only the normal mode: leave out the interpreted and small-zone runs")
    parser.add_argument("programs", nargs="*", default=PROGRAMS)
    args = parser.parse_args()
    modes = [side_by_side.DEFAULT_MODE]
    if not args.default_only:
        modes += [side_by_side.INTERPRETED_MODE, side_by_side.SMALL_ZONE_MODE]
    with tempfile.TemporaryDirectory() as directory:
        columns = [side_by_side.lua_column(), side_by_side.luajit_column(jit=False),
                   side_by_side.luajit_column(jit=True), side_by_side.gcc_column(), side_by_side.python_column()]
        side_by_side.compare(args.build_dir, HERE, ENTRIES, args.programs, args.runs, directory, columns,
                             modes=modes)
        print()
        zervaw = side_by_side.built_tool(args.build_dir, "zervaw")
        imgbuild = side_by_side.built_tool(args.build_dir, "tools", "imgbuild", "imgbuild")
        for mode in modes:
            times, _ = side_by_side.zervaw_times(zervaw, imgbuild, HERE, "startup", "BenchStartup run", args.runs,
                                                 directory, mode)
            print("start-up %-12s %9.3fs %9.3fs" % (mode[0], times["primary"], times["alternate"]))

if __name__ == "__main__":
    main()
