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
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import side_by_side  # noqa: E402

PROGRAMS = ["binary_trees", "alloc_loop"]
ENTRIES = {"binary_trees": "BenchTreeNode run", "alloc_loop": "BenchAllocation run"}
EDEN_SIZES = [1 << 20, 4 << 20, 16 << 20]
REPORT = re.compile(r"collections: (\d+) scavenges, (\d+) full; (\d+) us scavenging, (\d+) us in full collections")


def collections(driver, image, options=()):
    """(scavenges, full collections, microseconds scavenging, microseconds in full collections)."""
    found = REPORT.search(side_by_side.checked_run([driver, "--report"] + list(options) + ["-headless", image]))
    if not found:
        sys.exit("no collection report from %s" % driver)
    return tuple(int(g) for g in found.groups())


def mean(total, count):
    return total / count if count else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(side_by_side.ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("programs", nargs="*", default=PROGRAMS)
    args = parser.parse_args()
    driver = side_by_side.built_tool(args.build_dir, "tests", "programs", "checked_vm")

    with tempfile.TemporaryDirectory() as directory:
        images = side_by_side.compare(args.build_dir, HERE, ENTRIES, args.programs, args.runs, directory)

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
