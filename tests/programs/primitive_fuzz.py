#!/usr/bin/env python3
"""Primitive fuzzer: calls every numbered primitive through tryPrimitive:withArgs:
(primitive 118), and every named primitive of the internal modules through
tryNamedPrimitiveIn:for:withArgs: (primitive 218), and those of the library
plug-ins it is given, on receivers and arguments of every shape, and fails
when the VM crashes.

The calls are drawn here, from a seeded generator, and written into the image of
primitive_fuzz.st batch by batch; each batch starts from a fresh image and pool.
A batch that ends with status 0 ran every call; one that ends with 255 (an error
the image did not handle), that the VM ends with an abort after its own fatal
error message (an image wrecked beyond use), or that does not end in time was
stopped by what a call did to the image, which is not a crash. Any other end (a signal, an abort, another
status) is a crash: the batch is cut down to its shortest crashing prefix and
that call is reported, with the pool entries it used.
"""
import argparse
import glob
import os
import random
import re
import subprocess
import sys
import time

# Numbers never called, each with its reason. Anything else from 1 to 575 is
# called, bound or not, so primitives that appear later are fuzzed too.
SKIPPED = {
    86: "wait: the pool's semaphores are never signalled, so the process waits for ever",
    97: "snapshot: writes the image file",
    113: "quit: ends the process on purpose",
    114: "exit to debugger: stops the process on purpose",
    120: "foreign call: calls native code at an address the image names",
    185: "exit critical section: may hand the pool's Mutex to a process that then waits for ever",
    186: "enter critical section: waits for ever for an owner that never leaves",
    230: "relinquish processor: sleeps as long as its argument says",
    247: "embedded snapshot: writes the image file",
}
PRIMITIVES = [n for n in range(1, 576) if n not in SKIPPED]

# Named primitives never called, each with its reason, as "Module primitiveName".
SKIPPED_NAMED = {
}

# An export-table row: {"Module", "name\0\xDD", fn(...)}, where DD is the
# primitive's accessor depth, or 7F for an entry point that is not a primitive.
EXPORT_ROW = re.compile(r'\{"(\w+)",\s*"(\w+)\\0\\x([0-9A-Fa-f]{2})"')


# A library plug-in's primitive: a function of no arguments named primitive...
LIBRARY_PRIMITIVE = re.compile(r'^void (primitive\w+)\(void\)', re.M)


def library_primitives(specs):
    """The primitives of library plug-ins, each spec MODULE=SOURCE, as (module, name)."""
    found = set()
    for spec in specs:
        module, _, source = spec.partition("=")
        with open(source, encoding="utf-8") as text:
            for name in LIBRARY_PRIMITIVE.findall(text.read()):
                if "%s %s" % (module, name) not in SKIPPED_NAMED:
                    found.add((module, name))
    return found


def named_primitives(plugins):
    """Every named primitive of the internal modules under plugins/, as (module, name), sorted."""
    found = set()
    for source in glob.glob(os.path.join(plugins, "*", "*.cpp")):
        with open(source, encoding="utf-8") as text:
            for module, name, depth in EXPORT_ROW.findall(text.read()):
                if depth.upper() != "7F" and "%s %s" % (module, name) not in SKIPPED_NAMED:
                    found.add((module, name))
    return sorted(found)

# The pool of primitive_fuzz.st, by index (1-based), for the report.
POOL = [
    "0", "1", "-1", "SmallInteger max", "SmallInteger min", "$a", "nil", "true", "false",
    "Object new", "Array new: 0", "Array new: 3000", "ByteArray new: 9", "Bitmap new: 5",
    "#(1 $b #c 'd') copy", "'a string' copy", "#aSymbolNobodyImplements", "3.75", "-0.5e300",
    "2 ** 100", "-(2 ** 70)", "thisContext (live)", "thisContext sender (live)",
    "a dead block context", "a CompiledMethod", "Object", "a new Process", "Semaphore new",
    "a two-argument block", "a forwarder (one-way become)", "3 @ 4", "7 -> 8", "String new: 400",
    "''", "Character value: 0", "a copy of a CompiledMethod", "Mutex new", "Array",
    "1073741824 (large)", "65", "a LargePositiveInteger of 0 bytes",
    "a LargeNegativeInteger of 9 zero bytes", "a Float of one word", "a Float of three words",
    "a CompiledMethod with the primitive flag, 3 literals and no bytes",
    "a CompiledMethod of 2000 literals", "a CompiledMethod of 15 arguments and 63 temporaries in 1 byte",
    "an instance whose class claims 400 fixed fields of its 5 slots", "Bitmap new: 300", "ByteArray new: 1021",
]

BATCH_TEMPLATE = """Object subclass: #FuzzBatch
\tinstanceVariableNames: ''
\tclassVariableNames: ''
\tpackage: 'Tests'!

!FuzzBatch class methodsFor: 'calls'!
calls
\t^ #(%s)!

namedMethods
\t^ {%s}! !

!FuzzBatch class methodsFor: 'named primitives'!
%s! !
"""

ARGUMENT_NAMES = ["", "a", "a with: b", "a with: b with: c"]


def named_method(index, module, name, nargs):
    """The source of a method of nargs arguments that calls module's primitive name."""
    selector = "named%d" % index
    if nargs > 0:
        selector += ": " + ARGUMENT_NAMES[nargs]
    return "%s\n\t<primitive: '%s' module: '%s'>\n\t^ #failed" % (selector, name, module)


def method_selector(index, nargs):
    return "#named%d%s" % (index, "" if nargs == 0 else ":" + "with:" * (nargs - 1))


def draw_calls(seed, count, named):
    """count calls: a primitive number, or a (module, name) pair for a named primitive."""
    rng = random.Random(seed)
    calls = []
    for _ in range(count):
        # One call in three is a named primitive, when there are any.
        number = rng.choice(named) if named and rng.randrange(3) == 0 else rng.choice(PRIMITIVES)
        receiver = rng.randrange(1, len(POOL) + 1)
        nargs = rng.randrange(0, 4)
        args = [rng.randrange(1, len(POOL) + 1) for _ in range(3)]
        calls.append((number, receiver, nargs, args))
    return calls


def describe(call):
    number, receiver, nargs, args = call
    shown = ", ".join(POOL[a - 1] for a in args[:nargs])
    what = "primitive %d" % number if isinstance(number, int) else "%s's %s" % number
    return "%s on %s with {%s}" % (what, POOL[receiver - 1], shown)


class Runner:
    def __init__(self, args):
        self.args = args
        self.program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "primitive_fuzz.st")
        os.makedirs(args.work, exist_ok=True)
        self.batch_source = os.path.join(args.work, "fuzz-batch-%s.st" % args.set)
        self.image = os.path.abspath(os.path.join(args.work, "fuzz-%s.image" % args.set))
        # The VM runs in the scratch directory: a relative path to it must not depend on that.
        self.zervaw = os.path.abspath(args.zervaw) if os.sep in args.zervaw else args.zervaw
        self.scratch = os.path.join(args.work, "scratch-%s" % args.set)
        os.makedirs(self.scratch, exist_ok=True)

    def run(self, calls):
        """Runs the calls in one fresh image: 'ran', 'stopped' or ('crashed', status, output)."""
        # A named call is written as minus the index of its method in namedMethods:
        # one method per primitive and argument count the batch calls.
        methods = {}
        numbers = []
        for n, r, k, a in calls:
            if not isinstance(n, int):
                n = -methods.setdefault((n, k), len(methods) + 1)
            numbers.append("%d %d %d %d %d %d" % (n, r, k, a[0], a[1], a[2]))
        sources = [named_method(i, module, name, k) for ((module, name), k), i in methods.items()]
        selectors = [method_selector(i, k) for (_, k), i in methods.items()]
        with open(self.batch_source, "w", encoding="utf-8") as out:
            out.write(BATCH_TEMPLATE % (" ".join(numbers), ". ".join("FuzzBatch class >> " + s for s in selectors),
                                        "!\n\n".join(sources) if sources else "none\n\t^ nil"))
        built = subprocess.run([self.args.imgbuild, "build", "-o", self.image, "--entry", "PrimitiveFuzz main",
                                "--set", self.args.set, "--kernel", self.args.kernel, self.program,
                                self.batch_source], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if built.returncode != 0:
            sys.stdout.write(built.stdout.decode(errors="replace"))
            raise SystemExit("FAIL: the fuzz image did not build")
        try:
            # In the work directory, so that files the calls create or delete are its own;
            # standard input is empty, so that a read of it ends at once.
            ran = subprocess.run([self.zervaw] + self.args.vm_option + ["-headless", self.image],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 cwd=self.scratch, timeout=self.args.timeout)
        except subprocess.TimeoutExpired:
            return ("stopped",)
        if ran.returncode == 0:
            return ("ran",)
        if ran.returncode == 255:
            return ("stopped",)
        output = ran.stdout.decode(errors="replace")
        # vlError: the message, then abort, and no crash report.
        if ran.returncode == -6 and output.strip() and "Segmentation" not in output and "C0000005" not in output:
            return ("stopped", output.strip().splitlines()[-1])
        return ("crashed", ran.returncode, ran.stdout.decode(errors="replace"))

    def first_crash(self, calls):
        """The shortest prefix of calls that still crashes (calls itself crashes)."""
        low, high = 0, len(calls)  # calls[:low] does not crash, calls[:high] does
        outcome = None
        while high - low > 1:
            middle = (low + high) // 2
            result = self.run(calls[:middle])
            if result[0] == "crashed":
                high, outcome = middle, result
            else:
                low = middle
        return high, outcome


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--imgbuild", required=True)
    parser.add_argument("--zervaw", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--plugins", help="the internal modules' sources, whose named primitives are called too")
    parser.add_argument("--library-plugin", action="append", default=[], metavar="MODULE=SOURCE",
                        help="a library plug-in beside the VM and its source, whose primitives are called too")
    parser.add_argument("--set", choices=["primary", "alternate"], default="primary")
    parser.add_argument("--work", required=True)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--batch", type=int, default=60, help="calls per fresh image")
    parser.add_argument("--seconds", type=float, default=20, help="stop starting batches after this long")
    parser.add_argument("--max-batches", type=int, default=0, help="at most this many batches (0: no bound)")
    parser.add_argument("--timeout", type=float, default=5, help="seconds a batch may run")
    parser.add_argument("--vm-option", action="append", default=[])
    args = parser.parse_args()

    runner = Runner(args)
    named = named_primitives(args.plugins) if args.plugins else []
    named = sorted(set(named) | library_primitives(args.library_plugin))
    start = time.monotonic()
    crashes = 0
    batches = stopped = 0
    fatal_messages = set()
    while time.monotonic() - start < args.seconds and (args.max_batches == 0 or batches < args.max_batches):
        # Each batch has a seed of its own, so a batch can be re-run alone.
        seed = args.seed * 100003 + batches
        calls = draw_calls(seed, args.batch, named)
        result = runner.run(calls)
        batches += 1
        if result[0] == "stopped":
            stopped += 1
            if len(result) > 1 and result[1] not in fatal_messages:
                fatal_messages.add(result[1])
                print("stopped by a fatal error: %s" % result[1])
        elif result[0] == "crashed":
            crashes += 1
            length, outcome = runner.first_crash(calls)
            outcome = outcome or result
            print("CRASH (status %d) in batch seed %d at call %d: %s" % (outcome[1], seed, length,
                                                                       describe(calls[length - 1])))
            for call in calls[:length - 1]:
                print("    after %s" % describe(call))
            sys.stdout.write(outcome[2][-2000:])
    print("%d batches of %d calls (%s set, seed %d, %d named primitives), %d stopped by the image, %d crashed"
          % (batches, args.batch, args.set, args.seed, len(named), stopped, crashes))
    return 1 if crashes else 0


if __name__ == "__main__":
    sys.exit(main())
