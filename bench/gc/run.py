#!/usr/bin/env python3
"""Runs the collector benchmarks side by side with the same programs in Lua
5.4 and Python 3, and reports the VM's scavenge and full-collection pauses.

Each program exists three times (NAME.st, NAME.lua, NAME.py) and does the same
work; every run must end with exit status 0, which the programs answer only
when their result is right. The Smalltalk programs are built into images with
the image builder, in both bytecode sets, and run headless. The pauses come
from the collectors' own statistics (the counts and microsecond totals that
the VM parameters expose), read through the test driver of the VM, which runs
the same code and prints them at exit. Finally the allocation loop runs with
eden sizes from 1 MB to 16 MB: its survivors stay few, so the time of one
scavenge should stay the same while their number falls with eden's size.

    bench/gc/run.py [--build-dir build] [--runs 3] [NAME ...]

Lua 5.4 is installed with apt-get when it is missing (as root or through
sudo). The test suite never runs this script.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = ["binary_trees", "alloc_loop"]
ENTRIES = {"binary_trees": "BenchTreeNode run", "alloc_loop": "BenchAllocation run"}
EDEN_SIZES = [1 << 20, 4 << 20, 16 << 20]
REPORT = re.compile(r"collections: (\d+) scavenges, (\d+) full; (\d+) us scavenging, (\d+) us in full collections")


def ensure_lua():
    lua = shutil.which("lua5.4")
    if lua:
        return lua
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing lua5.4 ...", file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "lua5.4"], check=True, stdout=subprocess.DEVNULL)
    lua = shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 could not be installed")
    return lua


def checked_run(command):
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("%s exited with %d\n%s" % (" ".join(command), result.returncode,
                                            result.stderr.decode(errors="replace")))
    return result.stderr.decode(errors="replace")


def best_time(command, runs):
    """The fastest of `runs` wall-clock times; fails on a non-zero exit."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        checked_run(command)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def collections(driver, image, options=()):
    """(scavenges, full collections, microseconds scavenging, microseconds in full collections)."""
    found = REPORT.search(checked_run([driver, "--report"] + list(options) + ["-headless", image]))
    if not found:
        sys.exit("no collection report from %s" % driver)
    return tuple(int(g) for g in found.groups())


def build_image(imgbuild, kernel, program, bytecode_set, directory):
    image = os.path.join(directory, "%s-%s.image" % (program, bytecode_set))
    subprocess.run([imgbuild, "build", "-o", image, "--entry", ENTRIES[program], "--set", bytecode_set,
                    "--kernel", kernel, os.path.join(HERE, program + ".st")], check=True)
    return image


def mean(total, count):
    return total / count if count else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("programs", nargs="*", default=PROGRAMS)
    args = parser.parse_args()

    zervaw = os.path.join(args.build_dir, "zervaw")
    driver = os.path.join(args.build_dir, "tests", "programs", "checked_vm")
    imgbuild = os.path.join(args.build_dir, "tools", "imgbuild", "imgbuild")
    for tool in (zervaw, driver, imgbuild):
        if not os.access(tool, os.X_OK):
            sys.exit("%s not found: build first (cmake --build %s)" % (tool, args.build_dir))
    lua = ensure_lua()
    python = sys.executable

    with tempfile.TemporaryDirectory() as directory:
        images = {}
        print("%-13s %10s %10s %10s %10s %12s %12s" % ("", "primary", "alternate", "lua5.4", "python3",
                                                       "lua/zervaw", "python/zervaw"))
        for program in args.programs:
            times = {}
            for bytecode_set in ("primary", "alternate"):
                image = build_image(imgbuild, os.path.join(ROOT, "kernel"), program, bytecode_set, directory)
                images[(program, bytecode_set)] = image
                times[bytecode_set] = best_time([zervaw, "-headless", image], args.runs)
            times["lua"] = best_time([lua, os.path.join(HERE, program + ".lua")], args.runs)
            times["python"] = best_time([python, os.path.join(HERE, program + ".py")], args.runs)
            ours = min(times["primary"], times["alternate"])
            print("%-13s %9.3fs %9.3fs %9.3fs %9.3fs %12.2f %12.2f" % (
                program, times["primary"], times["alternate"], times["lua"], times["python"],
                times["lua"] / ours, times["python"] / ours))
        print("ratios above 1 mean zervaw is faster (the faster of its two bytecode sets)")

        print()
        print("%-13s %11s %12s %15s %11s %12s %15s" % ("pauses", "scavenges", "total ms", "mean us each",
                                                      "full GCs", "total ms", "mean us each"))
        for program in args.programs:
            s, f, su, fu = collections(driver, images[(program, "primary")])
            print("%-13s %11d %12.1f %15.1f %11d %12.1f %15.1f" % (program, s, su / 1000, mean(su, s), f, fu / 1000,
                                                                   mean(fu, f)))

        if "alloc_loop" in args.programs:
            print()
            print("alloc_loop by eden size (few survivors: the mean scavenge should not grow with eden)")
            print("%-13s %11s %12s %15s" % ("eden", "scavenges", "total ms", "mean us each"))
            for eden in EDEN_SIZES:
                s, _, su, _ = collections(driver, images[("alloc_loop", "primary")], ["--eden-bytes=%d" % eden])
                print("%-13s %11d %12.1f %15.1f" % ("%d MB" % (eden >> 20), s, su / 1000, mean(su, s)))


if __name__ == "__main__":
    main()
