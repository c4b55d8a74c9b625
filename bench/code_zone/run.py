#!/usr/bin/env python3
"""Times a program whose working set is far larger than a small code zone:
interpreted (the reference), in the default 1 MB zone, and in a 16 KB zone,
where compactions run again and again. What the zone cannot hold stays
interpreted instead of being compiled again and again, and after each
compaction interpreted code calls interpreted code for a while (each such
stretch twice as long as the last), so the small zone's time should stay near
the interpreted one. A second run keeps some 150 MB
live in the heap: a compaction's cost grows with the code zone and the stack
pages, never with the heap, so the small zone's time there stays near the
interpreted one too.

The program (written here) sends METHODS distinct methods, each of a few
sends and a small loop, in every one of ROUNDS rounds, across a few receiver
classes; it answers 0 when its sum is the one Python computes.

    bench/code_zone/run.py [--build-dir build] [--runs 3] [--zones 16,1024]

The test suite never runs this script.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
METHODS = 300
PER_RUN = 10
ROUNDS = 1000
CLASSES = 4
LIVE_ARRAYS = 37500   # of 1000 slots each: some 150 MB


def val(i):
    return i * 7 + 3


def method_answer(k, v):
    # m<k>: o  ->  s := 0. 1 to: 5 do: [:i | s := s + (o val * i) + k]. ^ s
    return sum(v * i + k for i in range(1, 6))


def program(live_arrays):
    runs = METHODS // PER_RUN
    out = ['"A working set larger than a small code zone; written by bench/code_zone/run.py."', ""]
    for name in ["Tests", "Gen"] + ["P%d" % i for i in range(CLASSES)]:
        out += ["Object subclass: #%s" % name, "\tinstanceVariableNames: ''", "\tclassVariableNames: ''",
                "\tpackage: 'Bench'!", ""]
    for i in range(CLASSES):
        out += ["!P%d methodsFor: 'values'!" % i, "val", "\t^ %d! !" % val(i), ""]
    out.append("!Gen methodsFor: 'generated'!")
    for k in range(METHODS):
        out += ["m%d: o" % k, "\t| s |", "\ts := 0.",
                "\t1 to: 5 do: [:i | s := s + (o val * i) + %d]." % k, "\t^ s!", ""]
    for r in range(runs):
        out += ["run%d: objs" % r, "\t| s |", "\ts := 0."]
        for k in range(r * PER_RUN, (r + 1) * PER_RUN):
            out.append("\ts := s + (self m%d: (objs at: %d))." % (k, k % CLASSES + 1))
        out += ["\t^ s!", ""]
    out += ["round: objs", "\t| s |", "\ts := 0."]
    for r in range(runs):
        out.append("\ts := s + (self run%d: objs)." % r)
    out += ["\t^ s! !", ""]
    per_round = sum(method_answer(k, val(k % CLASSES)) for k in range(METHODS))
    out += ["!Tests class methodsFor: 'running'!", "main", "\t| g objs live sum |",
            "\tlive := Array new: %d." % live_arrays,
            "\t1 to: %d do: [:i | live at: i put: (Array new: 1000)]." % live_arrays,
            "\tg := Gen new.", "\tobjs := Array new: %d." % CLASSES]
    for i in range(CLASSES):
        out.append("\tobjs at: %d put: P%d new." % (i + 1, i))
    out += ["\tsum := 0.", "\t1 to: %d do: [:i | sum := sum + (g round: objs)]." % ROUNDS,
            "\tsum = %d ifFalse: [^ 1]." % (per_round * ROUNDS),
            "\tlive size = %d ifFalse: [^ 2]." % live_arrays, "\t^ 0! !", ""]
    return "\n".join(out)


def build(imgbuild, source, image, options):
    subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--kernel",
                    os.path.join(ROOT, "kernel")] + options + [source], check=True, stdout=subprocess.DEVNULL)


def cpu_seconds():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def best_time(zervaw, image, runs):
    """The least processor time (user and system) of the runs: a shared machine's load barely moves it."""
    best = None
    for _ in range(runs):
        start = cpu_seconds()
        ran = subprocess.run([zervaw, "-headless", image], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        took = cpu_seconds() - start
        if ran.returncode != 0:
            sys.exit("%s ended with status %d: %s" % (image, ran.returncode, ran.stderr.decode(errors="replace")))
        best = took if best is None else min(best, took)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--zones", default="16,1024", help="code-zone sizes in KB, besides the interpreted run")
    args = parser.parse_args()
    imgbuild = os.path.join(args.build_dir, "tools", "imgbuild", "imgbuild")
    zervaw = os.path.join(args.build_dir, "zervaw")
    zones = [int(z) for z in args.zones.split(",") if z]
    with tempfile.TemporaryDirectory() as directory:
        print("%d methods in each of %d rounds; processor seconds, best of %d runs" % (METHODS, ROUNDS, args.runs))
        print("%-24s %12s %12s" % ("", "small heap", "150 MB live"))
        rows = [("interpreted", ["--interpreted"])] + [("%d KB zone" % z, ["--code-zone-kb", str(z)]) for z in zones]
        for label, options in rows:
            times = []
            for live in (0, LIVE_ARRAYS):
                source = os.path.join(directory, "working_set_%d.st" % live)
                with open(source, "w") as f:
                    f.write(program(live))
                image = os.path.join(directory, "working_set_%d_%s.image" % (live, label.split()[0]))
                build(imgbuild, source, image, options)
                times.append(best_time(zervaw, image, args.runs))
            print("%-24s %12.2f %12.2f" % (label, times[0], times[1]))


if __name__ == "__main__":
    main()
