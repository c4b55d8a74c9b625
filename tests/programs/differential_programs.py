#!/usr/bin/env python3
"""Differential tests of the JIT against the interpreter: random but
well-defined Smalltalk programs, each run interpreted (the reference), in
the default mode (methods compile on a method-cache hit) and in a code zone
of 16 KB that is compacted again and again; standard output and the exit
status must be the same in all three.

A program is a batch of units, one test method each with the classes and
methods it owns: integer arithmetic across the SmallInteger, 32- and 64-bit
boundaries, loops long enough to leave the interpreter for machine code,
Floats with NaN, the infinities and -0.0, one send site meeting 1 to 10
receiver classes (methods replaced and removed between the rounds), super
sends up chains, deep recursion, non-local returns through ensure: and
ifCurtailed:, exceptions resumed, retried, passed and returned, become: of
objects, classes and methods, thisContext, perform:, primitives failing into
their methods' code and at:put: on every indexable kind. Each unit prints a
trace of what it computed; the entry runs every unit several times, so that
its methods run interpreted first and then as machine code. Python decides
none of the values: it only keeps every program well-defined (no identity
hashes, no memory figures, no timing, no unordered printing).

Each program is drawn from a seed of its own; --seed replays one (with
--count 1). Without --seed the seeds start from one derived from the clock,
so that runs differ; each failure prints the seed, the modes that differ,
the outputs and the program cut down by delta reduction (units, statements
and methods dropped while the difference persists, for a bounded time).
"""
import argparse
import difflib
import os
import random
import shutil
import subprocess
import sys
import time

# ---- Constructs that can be left out of the programs (--disable), each with
# the fault it once found: a construct that finds a new fault is switched off
# here, with a comment saying what fails, until the fault is mended.
SWITCHES = {
    # become: of two classes while send sites are linked to their methods
    # (the sites once went on answering the old classes' methods).
    "class_become": True,
    # Floats of the far ends of the range (denormals, 1.0e308): comparing
    # them with exact numbers and printing them compute on integers of a
    # thousand bits, which in a 16 KB code zone once thrashed it (hundreds of
    # times slower than interpreted). Off, programs that draw them skip the
    # small zone.
    "extreme_floats_in_small_zone": True,
}

# The warning of a compaction that found nothing to free, which the VM
# once printed on standard output in a small code zone: not the program's output
# (the code that wanted the room runs in the interpreter).
FULL_ZONE_WARNING = b"\nhalt: no free methods; cannot compact.\n"

MODES = [
    ("interpreted", ["--interpreted"]),
    ("default", []),
    ("small-zone", ["--code-zone-kb", "16"]),
]

INT_EDGES = sorted(set([
    0, 1, -1, 2, -2, 3, 7, 10, 100, 255, 256, -256, 65535, 65536, -65536,
    2 ** 30 - 1, 2 ** 30, -2 ** 30, -2 ** 30 - 1, 2 ** 30 - 2, -2 ** 30 + 1, 2 ** 29,
    2 ** 31 - 1, 2 ** 31, -2 ** 31, -2 ** 31 - 1, 2 ** 32 - 1, 2 ** 32, -2 ** 32, 2 ** 32 + 1,
    2 ** 53, 2 ** 53 + 1, 2 ** 62, 2 ** 63 - 1, 2 ** 63, -2 ** 63, -2 ** 63 - 1,
    2 ** 64 - 1, 2 ** 64, -2 ** 64, 2 ** 64 + 1, 2 ** 70, -2 ** 70]))
LOOP_EDGES = [2 ** 30, -2 ** 30, 2 ** 31, -2 ** 31, 2 ** 32, 2 ** 63, -2 ** 63, 2 ** 64, 0]

FLOAT_LEAVES = [
    "0.0", "(0.0 negated)", "-0.0", "1.0", "-1.0", "0.5", "1.5", "-2.25", "0.1", "3.0e10",
    "Float infinity", "Float negativeInfinity", "Float nan", "(Float nan negated)", "1.0e16", "123.456",
    "0", "1", "-1", "3", "1073741823", "-1073741824", "9007199254740993", "18446744073709551616", "(1/3)",
]
EXTREME_FLOAT_LEAVES = ["1.0e308", "-1.0e308", "1.7976931348623157e308", "2.2250738585072014e-308", "5.0e-324",
                        "4.0e-320"]


def quote(text):
    return "'" + text.replace("'", "''") + "'"


class Unit:
    """One test method, the classes and methods it owns, and its statements
    (each a line of the method's body, dropped whole by the reduction)."""

    def __init__(self, index, kind):
        self.index = index
        self.kind = kind
        self.name = "t%d" % index
        self.pre = "u%d" % index
        self.cls = "U%d" % index
        self.classes = []      # (name, superclass, instance variables)
        self.methods = []      # (class, source)
        self.temps = []
        self.stmts = []

    def klass(self, suffix, superclass="Object", ivars=""):
        name = self.cls + suffix
        self.classes.append((name, superclass, ivars))
        return name

    def method(self, owner, source):
        self.methods.append((owner, source))

    def say(self, *lines):
        self.stmts.extend(lines)


class Program:
    def __init__(self, seed, units, reps):
        self.seed = seed
        self.units = units
        self.reps = reps
        self.extreme = False   # draws Floats of the far ends of the range

    def copy(self):
        units = []
        for u in self.units:
            c = Unit(u.index, u.kind)
            c.classes = list(u.classes)
            c.methods = list(u.methods)
            c.temps = list(u.temps)
            c.stmts = list(u.stmts)
            units.append(c)
        copied = Program(self.seed, units, self.reps)
        copied.extreme = self.extreme
        return copied

    def source(self):
        out = ['"A differential program, seed %d; written by differential_programs.py."' % self.seed, ""]

        def define(name, superclass, ivars, classvars=""):
            out.extend(["%s subclass: #%s" % (superclass, name), "\tinstanceVariableNames: %s" % quote(ivars),
                        "\tclassVariableNames: %s" % quote(classvars), "\tpackage: 'Tests'!", ""])

        define("Tests", "Object", "")
        define("DHolder", "Object", "n")
        for u in self.units:
            for name, superclass, ivars in u.classes:
                define(name, superclass, ivars)
        out.append(COMMON)
        for u in self.units:
            for owner, source in u.methods:
                out.extend(["!%s methodsFor: 'generated'!" % owner, source + "! !", ""])
            body = ["%s" % u.name]
            if u.temps:
                body.append("\t| %s |" % " ".join(u.temps))
            body.extend("\t" + s for s in u.stmts)
            out.extend(["!Tests class methodsFor: 'units'!", "\n".join(body) + "! !", ""])
        names = " ".join("#" + u.name for u in self.units)
        out.extend(["!Tests class methodsFor: 'running'!",
                    "main\n\t#(%s) do: [:s | 1 to: %d do: [:r | self run: s]].\n\t^ 0! !" % (names, self.reps), ""])
        return "\n".join(out) + "\n"


COMMON = """!Tests class methodsFor: 'tracing'!
p: x
	Transcript show: x printString; cr!

q: aBlock
	"The block's value, or the Error it signalled."
	Transcript show: ([aBlock value printString]
		on: Error do: [:e | 'ERR ' , e class name , ': ' , e messageText]); cr!

nz: x
	^ x = 0 ifTrue: [7] ifFalse: [x]!

indexOf: literal in: m
	1 to: m numLiterals do: [:i | (m literalAt: i) = literal ifTrue: [^ i + 1]].
	^ 0!

run: s
	Transcript show: '== ' , s; cr.
	[self perform: s] on: Error do: [:e |
		Transcript show: 'uncaught ' , e class name , ': ' , e messageText; cr]! !

!DHolder methodsFor: 'counting'!
initialize
	n := 0!

n
	^ n!

n: x
	n := x!

bump
	n := n + 1! !
"""


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.seed = seed
        self.extreme = False

    # ---- values

    def int_lit(self):
        r = self.rng.random()
        if r < 0.6:
            v = self.rng.choice(INT_EDGES) + self.rng.choice([0, 0, 0, 1, -1, 2, -2])
        elif r < 0.8:
            v = self.rng.randint(-1000, 1000)
        else:
            v = self.rng.getrandbits(self.rng.randint(1, 72)) * self.rng.choice([1, -1])
        return str(v)

    def int_leaf(self, names):
        if names and self.rng.random() < 0.6:
            return self.rng.choice(names)
        return self.int_lit()

    def int_expr(self, names, depth):
        """An integer expression that cannot fail: divisors pass through nz:."""
        rng = self.rng
        if depth <= 0 or rng.random() < 0.2:
            return self.int_leaf(names)
        r = rng.random()
        if r < 0.55:
            op = rng.choice(["+", "-", "*", "+", "-", "bitAnd:", "bitOr:", "bitXor:", "max:", "min:"])
            return "(%s %s %s)" % (self.int_expr(names, depth - 1), op, self.int_expr(names, depth - 1))
        if r < 0.7:
            # Division of leaves only: the kernel divides large integers a bit at a time.
            op = rng.choice(["//", "\\\\", "rem:", "quo:", "gcd:"])
            return "(%s %s (self nz: %s))" % (self.int_leaf(names), op, self.int_leaf(names))
        if r < 0.85:
            return "(%s bitShift: %d)" % (self.int_expr(names, depth - 1), rng.randint(-40, 40))
        op = rng.choice(["negated", "abs", "bitInvert"])
        return "(%s %s)" % (self.int_expr(names, depth - 1), op)

    def float_leaf(self, names):
        if names and self.rng.random() < 0.5:
            return self.rng.choice(names)
        if self.rng.random() < 0.15:
            self.extreme = True
            return self.rng.choice(EXTREME_FLOAT_LEAVES)
        return self.rng.choice(FLOAT_LEAVES)

    def float_expr(self, names, depth):
        """A Float expression; it may fail (a division by zero), so it is printed through q:."""
        rng = self.rng
        if depth <= 0 or rng.random() < 0.25:
            return self.float_leaf(names)
        r = rng.random()
        if r < 0.6:
            op = rng.choice(["+", "-", "*", "/", "+", "*", "max:", "min:"])
            return "(%s %s %s)" % (self.float_expr(names, depth - 1), op, self.float_expr(names, depth - 1))
        if r < 0.75:
            power = rng.randint(-60, 60)
            if rng.random() < 0.3:
                self.extreme = True
                power = rng.randint(-1100, 1100)
            return "(%s timesTwoPower: %d)" % (self.float_expr(names, depth - 1), power)
        op = rng.choice(["negated", "abs", "sqrt", "fractionPart", "squared", "reciprocal", "asFloat"])
        return "(%s %s)" % (self.float_expr(names, depth - 1), op)

    # ---- units

    def unit(self, index):
        kinds = [("arith", self.arith), ("loops", self.loops), ("floats", self.floats), ("poly", self.poly),
                 ("super", self.supers), ("recursion", self.recursion), ("unwinding", self.unwinding),
                 ("exceptions", self.exceptions), ("become", self.become), ("context", self.context),
                 ("perform", self.perform), ("primitives", self.primitives), ("indexable", self.indexable),
                 ("literals", self.literals), ("stores", self.stores), ("live loops", self.live_loops)]
        kind, make = self.rng.choice(kinds)
        u = Unit(index, kind)
        make(u)
        return u

    def program(self, units):
        program = Program(self.seed, [self.unit(i) for i in range(units)], self.rng.choice([2, 3, 3]))
        program.extreme = self.extreme
        return program

    def arith(self, u):
        rng = self.rng
        names = ["a", "b", "c"]
        u.temps = ["a", "b", "c", "s"]
        u.say("a := %s." % self.int_lit(), "b := %s." % self.int_lit(), "c := %s." % self.int_lit())
        u.method("Tests class", "%sf: x with: y\n\t^ %s" % (u.pre, self.int_expr(["x", "y"], 2)))
        for _ in range(rng.randint(6, 12)):
            r = rng.random()
            e = self.int_expr(names, rng.randint(1, 3))
            if r < 0.3:
                u.say("self p: %s." % e)
            elif r < 0.4:
                u.say("self p: %s class." % e)
            elif r < 0.5:
                u.say("%s := %s." % (rng.choice(names), e))
            elif r < 0.6:
                cmp = rng.choice(["<", "<=", ">", ">=", "=", "~="])
                u.say("self p: (%s %s %s)." % (e, cmp, self.int_expr(names, 2)))
            elif r < 0.7:
                cmp = rng.choice(["<", "<=", ">", ">=", "=", "~="])
                u.say("(%s %s %s) ifTrue: [self p: #yes] ifFalse: [self p: #no]." % (e, cmp, self.int_expr(names, 1)))
            elif r < 0.75:
                u.say("self p: (%s printString: %d)." % (e, rng.choice([2, 16, 36])))
            elif r < 0.8:
                u.say("self p: (%s / (self nz: %s))." % (self.int_leaf(names), self.int_leaf(names)))
            elif r < 0.9:
                u.say("self p: (self %sf: %s with: %s)." % (u.pre, e, self.int_expr(names, 1)))
            else:
                u.say("s := 0. 1 to: %d do: [:k | s := s + (self %sf: a + k with: b - k)]. self p: s."
                      % (rng.randint(5, 40), u.pre))

    def loops(self, u):
        """Loops long enough to run into machine code (a loop switches after some tens of backward
        jumps), counters and accumulators crossing the boundaries. None is much longer: in a 16 KB
        zone a loop whose code does not fit compacts the zone at every turn."""
        rng = self.rng
        u.temps = ["s", "i", "a"]
        for _ in range(rng.randint(3, 7)):
            r = rng.random()
            edge = rng.choice(LOOP_EDGES)
            k = rng.randint(2, 12)
            if r < 0.2:
                u.say("i := %d. s := 0. [i < %d] whileTrue: [s := s + i. i := i + 1]. self p: s. self p: i."
                      % (edge - k, edge + k))
            elif r < 0.35:
                u.say("s := 0. %d to: %d do: [:j | s := s bitXor: j]. self p: s." % (edge - k, edge + k))
            elif r < 0.45:
                u.say("s := 0. %d to: %d by: %d do: [:j | s := s - j]. self p: s."
                      % (edge + k, edge - k, -rng.randint(1, 3)))
            elif r < 0.6:
                n = rng.randint(100, 800)
                u.say("s := %s. 1 to: %d do: [:j | s := s + (j * j \\\\ %d) - (j bitAnd: %d)]. self p: s."
                      % (self.int_lit(), n, rng.randint(2, 50), rng.randint(1, 15)))
            elif r < 0.7:
                u.say("s := %d. 1 to: 70 do: [:j | s := s * 2 + (j bitAnd: 1). (j \\\\ 10) = 0 ifTrue: [self p: s]]."
                      % rng.choice([1, -1, 3]))
            elif r < 0.8:
                u.say("a := %s. s := 0. %d timesRepeat: [a := a * %d \\\\ 1000003 + 1. s := s + a]. self p: s. self p: a."
                      % (self.int_lit(), rng.randint(100, 800), rng.randint(2, 40)))
            elif r < 0.9:
                u.say("s := 0. i := %d. [i > %d] whileTrue: [s := s + (i bitShift: -3). i := i - %d]. self p: s."
                      % (edge + 400, edge - 400, rng.randint(1, 7)))
            else:
                u.say("s := 1. i := 0. [s < %d] whileTrue: [s := s * 3. i := i + 1]. self p: i. self p: s."
                      % rng.choice([2 ** 30, 2 ** 31, 2 ** 32, 2 ** 64, 2 ** 62]))

    def floats(self, u):
        rng = self.rng
        names = ["x", "y", "z"]
        u.temps = ["x", "y", "z"]
        u.say("x := %s." % self.float_leaf([]), "y := %s." % self.float_leaf([]), "z := %s." % self.float_leaf([]))
        u.method("Tests class", "%sg: x with: y\n\t^ %s" % (u.pre, self.float_expr(["x", "y"], 2)))
        for _ in range(rng.randint(6, 12)):
            r = rng.random()
            e = self.float_expr(names, rng.randint(1, 2))
            cmp = rng.choice(["<", "<=", ">", ">=", "=", "~="])
            if r < 0.3:
                u.say("self q: [%s]." % e)
            elif r < 0.45:
                u.say("self q: [%s %s %s]." % (e, cmp, self.float_expr(names, 1)))
            elif r < 0.6:
                u.say("self q: [(%s %s %s) ifTrue: [#yes] ifFalse: [#no]]." % (self.float_leaf(names), cmp,
                                                                                self.float_leaf(names)))
            elif r < 0.7:
                op = rng.choice(["isNaN", "isInfinite", "isFinite", "sign", "negative", "truncated", "rounded",
                                 "floor", "ceiling", "exponent", "hash", "sin", "ln", "exp", "arcTan"])
                u.say("self q: [%s %s]." % (e, op))
            elif r < 0.75:
                u.say("self q: [(%s basicAt: 1) printString: 16]." % e)
            elif r < 0.85:
                u.say("%s := %s." % (rng.choice(names), self.float_leaf(names)))
            elif r < 0.93:
                u.say("self q: [self %sg: %s with: %s]." % (u.pre, self.float_leaf(names), self.float_leaf(names)))
            else:
                u.say("self q: [| s | s := %s. 1 to: %d do: [:k | s := s * %s + k]. s]."
                      % (self.float_leaf(names), rng.randint(10, 400), rng.choice(["1.0001", "0.5", "-1.0", "x"])))

    def receivers(self, u, count, selector, arity):
        """count receivers of distinct classes for one site, with the methods they answer selector with."""
        rng = self.rng
        made = []
        builtins = [("SmallInteger", ["%d" % rng.randint(-100, 100), "1073741823", "-1073741824"]),
                    ("UndefinedObject", ["nil"]), ("Character", ["$a", "(Character value: 200)"]),
                    ("Float", ["2.5", "Float nan", "-0.0"]), ("True", ["true"]), ("False", ["false"]),
                    ("String", ["'abc' copy"]), ("Symbol", ["#sym"]), ("Array", ["#(1 2) copy"]),
                    ("LargePositiveInteger", ["(2 raisedTo: 40)"]), ("LargeNegativeInteger", ["(2 raisedTo: 70) negated"]),
                    ("Fraction", ["(2/3)"]), ("ByteArray", ["#[1 2]"])]
        rng.shuffle(builtins)
        users = []
        args = "".join(" %s: a%d" % ("x" if i == 0 else "y", i) for i in range(arity)) if arity else ""
        header = selector if arity == 0 else " ".join("%s a%d" % (part + ":", i)
                                                     for i, part in enumerate(selector.split(":")[:-1]))
        del args
        for k in range(count):
            value = rng.randint(-50, 50) * 1000 + k
            argsum = "".join(" + a%d" % i for i in range(arity))
            r = rng.random()
            if r < 0.5 or not builtins:
                superclass = rng.choice(users) if users and rng.random() < 0.4 else "Object"
                name = u.klass("K%d" % k, superclass, "n" if superclass == "Object" else "")
                u.method(name, "initialize\n\tn := %d" % (k * 7))
                if superclass != "Object" and rng.random() < 0.5:
                    u.method(name, "%s\n\t^ (super %s) + %d" % (header, header.replace(" a", " a"), value))
                elif rng.random() < 0.9:
                    u.method(name, "%s\n\t^ n + %d%s" % (header, value, argsum))
                users.append(name)
                made.append("%s new" % name)
            elif r < 0.6:
                name = u.klass("C%d" % k)
                u.method(name + " class", "%s\n\t^ %d%s" % (header, value, argsum))
                made.append(name)
            else:
                cls, exprs = builtins.pop()
                if rng.random() < 0.9:
                    u.method(cls, "%s\n\t^ %d%s" % (header, value, argsum))
                made.append(rng.choice(exprs))
        if rng.random() < 0.3:
            name = u.klass("Dnu")
            u.method(name, "doesNotUnderstand: aMessage\n\t^ aMessage selector -> aMessage arguments")
            made.append(name + " new")
        rng.shuffle(made)
        return made, header

    def poly(self, u):
        rng = self.rng
        arity = rng.choice([0, 1, 2])
        selector = u.pre + "v" if arity == 0 else u.pre + "v:" + "with:" * (arity - 1)
        made, header = self.receivers(u, rng.randint(1, 10), selector, arity)
        donor = u.klass("Donor")
        u.method(donor, "%s\n\t^ #donated" % header)
        call = "r " + (selector if arity == 0 else " ".join("%s %d" % (part + ":", 3 + i)
                                                         for i, part in enumerate(selector.split(":")[:-1])))
        u.method("Tests class", "%ssite: r\n\t^ %s" % (u.pre, call))
        u.temps = ["arr"]
        u.say("arr := {%s}." % ". ".join(made))
        for _ in range(rng.randint(2, 5)):
            r = rng.random()
            if r < 0.55:
                u.say("1 to: %d do: [:round | arr do: [:r | self q: [self %ssite: r]]]." % (rng.randint(1, 3), u.pre))
            elif r < 0.7:
                u.say("arr := arr reversed.")
            elif r < 0.85:
                owner = rng.choice([o for o, _ in u.methods if o not in (donor, "Tests class")] or ["SmallInteger"])
                u.say("%s addSelector: #%s withMethod: (%s >> #%s)." % (owner, selector, donor, selector))
            else:
                owner = rng.choice([o for o, _ in u.methods if o not in (donor, "Tests class")] or ["SmallInteger"])
                u.say("%s removeSelector: #%s." % (owner, selector))
        u.say("arr do: [:r | self q: [self %ssite: r]]." % u.pre)

    def supers(self, u):
        rng = self.rng
        length = rng.randint(2, 5)
        root = rng.choice(["Object", "Object", "OrderedCollection"])
        chain = []
        superclass = root
        for k in range(length):
            name = u.klass("S%d" % k, superclass)
            chain.append(name)
            superclass = name
        sel = u.pre + "m:"
        for k, name in enumerate(chain):
            r = rng.random()
            if k == 0:
                u.method(name, "%s x\n\t^ x + %d" % (sel, rng.randint(-5, 5)))
                u.method(name + " class", "%sc\n\t^ %d" % (u.pre, k + 1))
            elif r < 0.45:
                u.method(name, "%s x\n\t^ (super %s x + %s) * %d" % (sel, sel, self.int_lit(), rng.choice([1, 2, 3, -1])))
            elif r < 0.7:
                u.method(name, "%s x\n\t^ [:y | (super %s y) - %d] value: x" % (sel, sel, rng.randint(0, 9)))
            elif r < 0.8:
                u.method(name, "%s x\n\t^ (self perform: #%s withArguments: {x} inSuperclass: %s) + 1"
                         % (sel, sel, chain[k - 1]))
            if k > 0 and rng.random() < 0.6:
                u.method(name + " class", "%sc\n\t^ super %sc * 10 + %d" % (u.pre, u.pre, k + 1))
            if rng.random() < 0.3:
                u.method(name, "printOn: aStream\n\tsuper printOn: aStream.\n\taStream nextPutAll: ' %d'" % k)
            if root == "OrderedCollection" and rng.random() < 0.5:
                u.method(name, "add: x\n\t^ super add: x * %d" % rng.choice([2, 3, -1]))
        u.method("Tests class", "%ssite: r with: x\n\t^ r %s x" % (u.pre, sel))
        u.temps = ["arr", "o"]
        u.say("arr := {%s}." % ". ".join("%s new" % c for c in chain))
        for _ in range(rng.randint(3, 7)):
            r = rng.random()
            if r < 0.4:
                u.say("arr do: [:r | self q: [self %ssite: r with: %s]]." % (u.pre, self.int_lit()))
            elif r < 0.55:
                u.say("self q: [%s %sc]." % (rng.choice(chain), u.pre))
            elif r < 0.7:
                u.say("o := %s new. self q: [o add: %d; add: %s]. self q: [o printString]."
                      % (rng.choice(chain), rng.randint(0, 9), self.int_lit()))
            elif r < 0.8:
                u.say("self q: [arr printString].")
            elif r < 0.9:
                u.say("%s removeSelector: #%s." % (rng.choice(chain[1:]), sel))
            else:
                u.say("self q: [%s new %s %s]." % (rng.choice(chain), sel, self.int_lit()))

    def recursion(self, u):
        rng = self.rng
        r = u.klass("R", "Object", "count")
        u.method(r, "initialize\n\tcount := 0")
        u.method(r, "count\n\t^ count")
        p = u.pre
        u.method(r, "%srec: n\n\t^ n = 0 ifTrue: [0] ifFalse: [(self %srec: n - 1) + (n bitAnd: 7)]" % (p, p))
        u.method(r, "%sens: n\n\t^ n = 0 ifTrue: [0] ifFalse: [[(self %sens: n - 1) + 1] ensure: [count := count + 1]]" % (p, p))
        u.method(r, "%snlr: n blk: b\n\t^ n = 0 ifTrue: [b value: 42] ifFalse: [(self %snlr: n - 1 blk: b) + 1]" % (p, p))
        u.method(r, "%serr: n\n\t^ n = 0\n\t\tifTrue: [Error signal: 'bottom']\n\t\tifFalse: [[(self %serr: n - 1) + 1] ifCurtailed: [count := count + 1]]" % (p, p))
        u.method(r, "%sa: n\n\t^ n <= 0 ifTrue: [n] ifFalse: [(self %sb: n - 1) + 2]" % (p, p))
        u.method(r, "%sb: n\n\t^ n <= 0 ifTrue: [n - 1] ifFalse: [(self %sa: n - 2) * 1]" % (p, p))
        u.method(r, "%sacc: n into: acc\n\t^ n = 0 ifTrue: [acc] ifFalse: [self %sacc: n - 1 into: acc + n]" % (p, p))
        u.method(r, "%sfib: n\n\t^ n < 2 ifTrue: [n] ifFalse: [(self %sfib: n - 1) + (self %sfib: n - 2)]" % (p, p, p))
        u.method("Tests class", "%stop: r depth: d\n\t^ (r %snlr: d blk: [:v | ^ v + 1]) + 1000" % (p, p))
        u.temps = ["r"]
        u.say("r := %s new." % r)
        for _ in range(rng.randint(3, 7)):
            d = rng.choice([rng.randint(1, 50), rng.randint(200, 1000), rng.randint(1000, 3000)])
            c = rng.random()
            if c < 0.15:
                u.say("self p: (r %srec: %d)." % (p, d))
            elif c < 0.3:
                u.say("self p: (r %sens: %d). self p: r count." % (p, d))
            elif c < 0.45:
                u.say("self p: (self %stop: r depth: %d)." % (p, d))
            elif c < 0.55:
                u.say("self q: [r %serr: %d]. self p: r count." % (p, d))
            elif c < 0.65:
                u.say("self p: ([r %serr: %d] on: Error do: [:e | e messageText]). self p: r count." % (p, d))
            elif c < 0.75:
                u.say("self p: ([r %serr: %d] on: Error do: [:e | e retryUsing: [7]])." % (p, d))
            elif c < 0.85:
                u.say("self p: (r %sa: %d)." % (p, d))
            elif c < 0.95:
                u.say("self p: (r %sacc: %d into: %s)." % (p, d, self.int_lit()))
            else:
                u.say("self p: (r %sfib: %d)." % (p, rng.randint(5, 16)))

    def nest(self, u, depth, labels, top=False):
        """An expression of nested unwind blocks, handlers and non-local returns; labels numbers the prints."""
        rng = self.rng

        def label():
            labels[0] += 1
            return "%d" % (u.index * 1000 + labels[0])

        if not top and (depth <= 0 or rng.random() < 0.2):
            r = rng.random()
            if r < 0.3:
                return "%d" % rng.randint(0, 99)
            if r < 0.55:
                return "^ %d" % rng.randint(100, 199)
            if r < 0.7:
                return "Error signal: %s" % quote("e" + label())
            if r < 0.8:
                return "(Warning signal: 'w') ifNil: [%d]" % rng.randint(200, 299)
            if r < 0.9:
                return "(ZeroDivide new signal: 'z') + 1"
            return "nil %snothing" % u.pre
        inner = self.nest(u, depth - 1, labels)
        r = rng.random()
        if r < 0.25:
            return "[%s] ensure: [self p: %s]" % (inner, label())
        if r < 0.45:
            return "[%s] ifCurtailed: [self p: %s]" % (inner, label())
        if r < 0.65:
            action = rng.choice(["%d" % rng.randint(300, 399), "e return: %d" % rng.randint(400, 499),
                                 "^ %d" % rng.randint(500, 599), "e retryUsing: [%d]" % rng.randint(600, 699),
                                 "e pass", "e messageText", "e resume: 7", "e signal", "e outer"])
            cls = rng.choice(["Error", "ZeroDivide", "Warning", "Exception", "MessageNotUnderstood", "Error, Warning"])
            return "[%s] on: %s do: [:e | self p: %s. %s]" % (inner, cls, label(), action)
        if r < 0.8:
            return "self %scall: [:x | %s]" % (u.pre, inner)
        if r < 0.9:
            return "self %sdeep: %d with: [:x | %s]" % (u.pre, rng.choice([3, 40, 700]), inner)
        if inner.startswith("^"):
            return "[%s] value + 1" % inner
        return "(%s) + 1" % inner

    def unwinding(self, u):
        rng = self.rng
        p = u.pre
        u.method("Tests class", "%scall: b\n\t^ [b value: 5] ensure: [self p: #called]" % p)
        u.method("Tests class", "%sdeep: n with: b\n\t^ n = 0\n\t\tifTrue: [b value: n]\n\t\tifFalse: [[self %sdeep: n - 1 with: b] ifCurtailed: [n \\\\ 100 = 1 ifTrue: [self p: n]]]" % (p, p))
        u.method("Tests class", "%smake\n\t^ [:x | ^ x]" % p)
        labels = [0]
        for k in range(rng.randint(2, 5)):
            if rng.random() < 0.5:
                u.method("Tests class", "%sn%d\n\t^ %s" % (p, k, self.nest(u, rng.randint(1, 4), labels, True)))
            else:
                u.method("Tests class", "%sn%d\n\t%s.\n\t^ #fell" % (p, k, self.nest(u, rng.randint(1, 4), labels, True)))
            u.say("self q: [self %sn%d]." % (p, k))
        if rng.random() < 0.3:
            u.say("self q: [(self %smake) value: 3]." % p)

    def exceptions(self, u):
        rng = self.rng
        p = u.pre
        err = u.klass("E", "Error")
        res = u.klass("Res", "Error")
        u.method(res, "isResumable\n\t^ true")
        signals = ["(Error signal: 'x')", "Error new signal", "(ZeroDivide new signal: 'z')", "(%s // 0)" % self.int_lit(),
                   "(Warning signal: 'w')", "Notification signal", "(nil %snothing)" % p, "(#(1 2) at: 3)",
                   "(%s new signal: 'mine')" % err, "(%s new signal: 'resumable')" % res,
                   "(Dictionary new at: #nokey)", "(%s / 0)" % rng.choice(["1.5", "3", "(1/2)"])]
        classes = ["Error", "ZeroDivide", "ArithmeticError", "Exception", "Warning", "Notification",
                   "MessageNotUnderstood", "SubscriptOutOfBounds", err, res, "ZeroDivide, MessageNotUnderstood",
                   "Error, Warning", "KeyNotFound"]
        u.temps = ["h"]
        u.say("h := DHolder new.")
        for _ in range(rng.randint(3, 8)):
            sig = rng.choice(signals)
            r = rng.random()
            if r < 0.2:
                prot = "[h bump. h n < %d ifTrue: [%s]. h n]" % (rng.randint(2, 4), sig)
                u.say("h n: 0.", "self q: [%s on: %s do: [:e | e retry]]." % (prot, rng.choice(classes)))
                continue
            prot = "[(%s) printString size + %d]" % (sig, rng.randint(0, 9)) if r < 0.5 else "[%s]" % sig
            expr = prot
            for _ in range(rng.randint(1, 3)):
                action = rng.choice(["%d" % rng.randint(0, 99), "e return: %d" % rng.randint(100, 199),
                                     "e resume: %d" % rng.randint(200, 299), "e pass", "e outer", "(e outer) printString",
                                     "e retryUsing: [%d]" % rng.randint(300, 399), "e messageText", "e description",
                                     "e class name", "e signal", "e return", "e resume", "Error signal: 'inner'",
                                     "[e return: 5] ensure: [self p: #ensured]", "e signalerContext method selector",
                                     "e receiver printString"])
                expr = "[%s on: %s do: [:e | %s]]" % (expr, rng.choice(classes), action)
                if rng.random() < 0.3:
                    expr = "[%s ensure: [self p: #outerEnsure]]" % expr
            u.say("self q: %s." % expr)

    def become(self, u):
        rng = self.rng
        p = u.pre
        a = u.klass("A", "Object", "v w")
        b = u.klass("B", "Object", "v w")
        for name, k in ((a, 1), (b, 2)):
            u.method(name, "v: x\n\tv := x")
            u.method(name, "%swho\n\t^ %d" % (p, k))
            u.method(name, "%sget\n\t^ {v. w. %d}" % (p, k))
        u.method("Tests class", "%ssite: r\n\t^ r %swho" % (p, p))
        u.temps = ["x", "y", "z", "arr"]
        u.say("x := %s new v: 10; yourself. y := %s new v: 20; yourself. arr := {x. y. x}." % (a, b))
        u.say("1 to: 3 do: [:k | arr do: [:r | self p: (self %ssite: r)]]." % p)
        for _ in range(rng.randint(3, 7)):
            r = rng.random()
            if r < 0.2:
                u.say("(Array with: x) become: (Array with: y).",
                      "self p: x %sget. self p: y %sget. self p: (arr collect: [:e | self %ssite: e])." % (p, p, p))
            elif r < 0.3:
                u.say("z := %s new v: 30; yourself. (Array with: x) elementsForwardIdentityTo: (Array with: z). self p: x == z. self p: (arr collect: [:e | e %sget])." % (rng.choice([a, b]), p))
            elif r < 0.45 and SWITCHES["class_become"]:
                u.say("(Array with: %s) become: (Array with: %s)." % (a, b),
                      "self p: %s new %sget. self p: (arr collect: [:e | self %ssite: e]). self p: x class name." % (a, p, p))
            elif r < 0.55:
                u.say("(Array with: %s >> #%swho) become: (Array with: %s >> #%swho)." % (a, p, b, p),
                      "self p: (arr collect: [:e | self %ssite: e])." % p)
            elif r < 0.65:
                u.say("z := 'abc' copy. arr := {z. #(1 2 3) copy}. (Array with: z) become: (Array with: arr last). self p: z. self p: arr.")
            elif r < 0.75:
                u.say("self q: [(Array with: 3) become: (Array with: x)].")
            elif r < 0.85:
                u.say("self p: (arr collect: [:e | e %sget])." % p)
            else:
                u.say("arr := {x. y. %s new v: 5; yourself}. 1 to: 2 do: [:k | arr do: [:r | self p: (self %ssite: r)]]." % (a, p))

    def context(self, u):
        rng = self.rng
        p = u.pre
        lines = ["self p: thisContext method selector.", "self p: (thisContext tempAt: 1).",
                 "self p: (thisContext tempAt: 3).", "thisContext tempAt: 4 put: 99. self p: u.",
                 "self p: thisContext sender method.", "self p: thisContext receiver.",
                 "self p: [thisContext home method selector] value.",
                 "self p: ([:k | thisContext closure numArgs + k] value: 3).",
                 "thisContext sender tempAt: 1 put: t.", "self p: thisContext closure isNil.",
                 "self p: thisContext sender sender method.", "self p: (thisContext sender tempAt: 2).",
                 "self p: thisContext pc.", "self p: thisContext size.", "self p: thisContext sender pc.",
                 "t := t + (thisContext tempAt: 2). self p: t.", "self p: ([:k | thisContext tempAt: 1] value: 11).",
                 "u := thisContext. self p: u == thisContext."]
        body = ["t := a + b.", "u := 0."] + [rng.choice(lines) for _ in range(rng.randint(3, 8))]
        u.method("Tests class", "%sctx: a with: b\n\t| t u |\n\t%s\n\t^ t" % (p, "\n\t".join(body)))
        u.method("Tests class", "%sdead\n\t^ thisContext" % p)
        u.temps = ["x", "y", "c"]
        u.say("x := %d. y := %d." % (rng.randint(0, 9), rng.randint(0, 9)))
        for _ in range(rng.randint(2, 5)):
            r = rng.random()
            if r < 0.4:
                u.say("self p: (self %sctx: %s with: %s). self p: x." % (p, self.int_lit(), self.int_lit()))
            elif r < 0.6:
                u.say("1 to: %d do: [:k | y := y + (self %sctx: k with: x)]. self p: y. self p: x." % (rng.randint(2, 30), p))
            elif r < 0.75:
                u.say("c := self %sdead. self p: c isDead. self p: c method selector. self p: c receiver." % p)
            elif r < 0.9:
                u.say("thisContext tempAt: 2 put: %s. self p: y." % self.int_lit())
            else:
                u.say("c := thisContext. x := 5. self p: (c tempAt: 1). self p: c == thisContext.")

    def perform(self, u):
        rng = self.rng
        p = u.pre
        k = u.klass("P", "Object", "n")
        u.method(k, "%sa\n\t^ #a" % p)
        u.method(k, "%sb: x\n\t^ x + 1" % p)
        u.method(k, "%sc: x with: y\n\t^ x - y" % p)
        u.method(k, "%sd: x with: y with: z\n\t^ {x. y. z}" % p)
        u.temps = ["o", "r"]
        u.say("o := %s new." % k)
        forms = ["self p: (o perform: #%sa)." % p, "self p: (o perform: #%sb: with: %s)." % (p, self.int_lit()),
                 "self p: (o perform: #%sc:with: with: %s with: %s)." % (p, self.int_lit(), self.int_lit()),
                 "self p: (o perform: #%sd:with:with: with: 1 with: $a with: nil)." % p,
                 "self q: [o perform: #%sb:]." % p, "self q: [o perform: #%sa with: 3]." % p,
                 "self q: [o perform: #%sc:with: withArguments: #(1 2)]." % p,
                 "self q: [o perform: #%sc:with: withArguments: #(1)]." % p,
                 "self q: [o perform: '%sa']." % p, "self q: [o perform: #%snothing]." % p,
                 "self q: [%s perform: #%s with: %s]." % (self.int_lit(), rng.choice(["+", "-", "*", "//", "<", "=", "bitAnd:", "max:"]), self.int_lit()),
                 "self q: [o perform: #perform:with: with: #%sb: with: 4]." % p,
                 "self q: [o perform: #%sb: withArguments: #(5) inSuperclass: Object]." % p,
                 "self q: [o perform: #printString withArguments: #() inSuperclass: Object]." ,
                 "self q: [o withArgs: #(7) executeMethod: %s >> #%sb:]." % (k, p),
                 "self q: [3 withArgs: #(7 8) executeMethod: %s >> #%sc:with:]." % (k, p),
                 "self q: [o withArgs: #() executeMethod: %s >> #%sb:]." % (k, p),
                 "r := #(#%sa #%snothing #yourself #class) collect: [:s | [o perform: s] on: MessageNotUnderstood do: [:e | e return: e message selector]]. self p: r." % (p, p),
                 "1 to: 5 do: [:i | self p: (o perform: #%sb: with: i)]." % p]
        for _ in range(rng.randint(4, 10)):
            u.say(rng.choice(forms))

    PRIMITIVES = [(1, 1), (2, 1), (3, 1), (4, 1), (5, 1), (6, 1), (7, 1), (8, 1), (9, 1), (10, 1), (11, 1), (12, 1),
                  (13, 1), (14, 1), (15, 1), (16, 1), (17, 1), (20, 1), (21, 1), (22, 1), (23, 1), (24, 1), (25, 1),
                  (26, 1), (27, 1), (28, 1), (29, 1), (30, 1), (31, 1), (32, 1), (33, 1), (34, 1), (35, 1), (36, 1),
                  (37, 1), (40, 0), (41, 1), (42, 1), (43, 1), (44, 1), (45, 1), (46, 1), (47, 1), (48, 1), (49, 1),
                  (50, 1), (51, 0), (54, 1), (55, 0), (60, 1), (61, 2), (62, 0), (63, 1), (64, 2), (110, 1),
                  (111, 0), (169, 1), (171, 0), (9999, 0)]
    POOL = ["0", "1", "-1", "3", "1073741823", "-1073741824", "1073741824", "-1073741825", "4294967295",
            "4294967296", "9223372036854775807", "-9223372036854775808", "18446744073709551616", "(5 / 2.0)", "(0.0 negated)",
            "Float nan", "Float infinity", "nil", "true", "$a", "(Character value: 300)", "'abc' copy",
            "(Array new: 3)", "(ByteArray new: 4)", "(Bitmap new: 2)", "Object new", "(1/2)", "(String new: 2)"]

    def primitives(self, u):
        rng = self.rng
        p = u.pre
        prims = rng.sample(self.PRIMITIVES, rng.randint(3, 7))
        u.temps = ["r"]
        for number, arity in prims:
            args = ["a", "b"][:arity]
            sel = "%sp%d" % (p, number) if arity == 0 else "%sp%d: a" % (p, number) + (" with: b" if arity == 2 else "")
            call = "%sp%d" % (p, number) if arity == 0 else "%sp%d: %%s" % (p, number) + (" with: %s" if arity == 2 else "")
            coded = rng.random() < 0.5
            prim = "<primitive: %d error: ec>" % number if coded else "<primitive: %d>" % number
            fallback = "{#fail. ec%s}" % "".join(". " + a for a in args) if coded else "{#fail%s}" % "".join(". " + a for a in args)
            u.method("Object", "%s\n\t%s\n\t^ %s" % (sel, prim, fallback))
            for _ in range(rng.randint(2, 5)):
                argv = tuple(rng.choice(self.POOL) for _ in range(arity))
                recv = rng.choice(self.POOL)
                u.say("self q: [%s %s]." % (recv, call % argv if arity else call))
            if rng.random() < 0.5:
                recv = rng.choice(self.POOL)
                argv = tuple(rng.choice(self.POOL) for _ in range(arity))
                u.say("r := %s. 1 to: 3 do: [:k | self q: [r %s]]." % (recv, call % argv if arity else call))

    def indexable(self, u):
        rng = self.rng
        kinds = [("(Array new: 3)", ["nil", "3", "'x'", "1073741824", "$a"], "at:put:"),
                 ("(ByteArray new: 4)", ["0", "255", "256", "-1", "1073741823", "$a", "nil", "4294967295"], "at:put:"),
                 ("(String new: 3)", ["$a", "(Character value: 255)", "(Character value: 256)", "65", "nil"], "at:put:"),
                 ("(String new: 3)", ["65", "255", "256", "-1"], "basicAt:put:"),
                 ("#sym", ["$a"], "at:put:"),
                 ("(Bitmap new: 2)", ["0", "1", "1073741823", "1073741824", "2147483648", "4294967295", "4294967296",
                                       "-1", "1.5"], "at:put:"),
                 ("(Bitmap new: 2)", ["-1", "-2147483648", "2147483647", "2147483648", "0"], "integerAt:put:"),
                 ("(ByteArray new: 6)", ["-1", "32767", "32768", "-32768", "-32769", "65535"], "shortAt:put:"),
                 ("(2 raisedTo: 70) copy", ["0", "255", "256", "1"], "basicAt:put:"),
                 ("Float new", ["0", "2146435072", "4294967295", "4294967296", "-1", "2147483648"], "basicAt:put:"),
                 ("(OrderedCollection new add: 1; add: 2; yourself)", ["9", "nil"], "at:put:"),
                 ("(1 to: 5)", ["9"], "at:put:"),
                 ("Object new", ["1"], "at:put:"),
                 ("3", ["1"], "at:put:"),
                 ("(WriteStream on: (String new: 2))", ["1"], "at:put:")]
        indices = ["0", "1", "2", "3", "4", "5", "-1", "1073741823", "1073741824", "4294967297", "1.0", "nil", "$a"]
        u.temps = ["x"]
        for _ in range(rng.randint(3, 6)):
            make, values, sel = rng.choice(kinds)
            if make == "Float new":
                # Its words stored one by one make denormals and Floats of the far ends.
                self.extreme = True
            u.say("x := %s." % make)
            read = {"at:put:": "at:", "basicAt:put:": "basicAt:", "integerAt:put:": "integerAt:",
                    "shortAt:put:": "shortAt:"}[sel]
            for _ in range(rng.randint(2, 5)):
                i = rng.choice(indices)
                v = rng.choice(values)
                u.say("self q: [x %s %s %s %s]. self q: [x %s %s]." % (sel.split(":")[0] + ":", i, "put:", v, read, i))
            u.say("self q: [x printString]. self q: [x size].")
            if rng.random() < 0.3:
                u.say("self q: [x replaceFrom: 1 to: 2 with: %s startingAt: 1]. self q: [x printString]."
                      % rng.choice(["#(1 2 3)", "'xyz'", "#[7 8 9]", "(Bitmap new: 3)"]))

    def stores(self, u):
        """Stores into instance variables (of young and old objects, from methods and their blocks, of
        every kind of value) and into class variables, read back through other methods."""
        rng = self.rng
        p = u.pre
        width = rng.randint(1, 20)
        names = " ".join("v%d" % i for i in range(width))
        k = u.klass("O", "Object", names)
        values = ["nil", "3", "1073741824", "-1073741825", "2.5", "'str' copy", "#sym", "$c", "Object new",
                  "(Array new: 2)", "(2 raisedTo: 64)", "true", "x", "self"]
        for i in range(width):
            u.method(k, "v%d\n\t^ v%d" % (i, i))
            u.method(k, "v%d: x\n\tv%d := x" % (i, i))
        u.method(k, "%sfill: x\n\t%s" % (p, "\n\t".join("v%d := %s." % (i, rng.choice(values)) for i in range(width))))
        u.method(k, "%sblock: x\n\t^ [:y | v%d := y. v%d := x. {v%d. v%d}] value: x + 1"
                 % (p, rng.randrange(width), rng.randrange(width), rng.randrange(width), rng.randrange(width)))
        u.method(k, "%sdump\n\t^ {%s}" % (p, ". ".join("v%d" % i for i in range(width))))
        u.temps = ["o", "q", "r"]
        u.say("o := %s new. q := %s new." % (k, k))
        for _ in range(rng.randint(3, 8)):
            r = rng.random()
            i = rng.randrange(width)
            if r < 0.3:
                u.say("o v%d: %s. self q: [o v%d printString]." % (i, rng.choice(values).replace("self", "q").replace("x", "o"), i))
            elif r < 0.45:
                u.say("self q: [o %sfill: %s. o %sdump printString]." % (p, rng.choice(["3", "q", "nil"]), p))
            elif r < 0.6:
                u.say("self q: [(o %sblock: %d) printString]. self q: [o %sdump printString]." % (p, rng.randint(0, 9), p))
            elif r < 0.7:
                u.say("1 to: %d do: [:j | o v%d: j. q v%d: o v%d]. self p: q v%d." % (rng.randint(50, 300), i, i, i, i))
            elif r < 0.8:
                u.say("Smalltalk garbageCollect. o v%d: (Array new: 3). q v%d: o. self q: [(q v%d) v%d printString]." % (i, i, i, i))
            elif r < 0.9:
                u.say("r := (1 to: 50) collect: [:j | %s new v%d: j; yourself]. self p: (r inject: 0 into: [:a :e | a + e v%d])." % (k, i, i))
            else:
                u.say("self q: [o instVarAt: %d put: %s. o v%d printString]." % (i + 1, rng.choice(["7", "nil", "'z'"]), i))

    def live_loops(self, u):
        """Loops inlined into an expression, so that values wait on the stack while the loop runs (and
        the method may switch to machine code at a backward jump), and loops in blocks and with exits."""
        rng = self.rng
        p = u.pre
        u.method("Tests class", "%sfind: n in: arr\n\t1 to: arr size do: [:j | (arr at: j) = n ifTrue: [^ j]].\n\t^ 0" % p)
        u.method("Tests class", "%swith: a with: b with: c\n\t^ {a. b. c}" % p)
        u.temps = ["s", "i", "a"]
        for _ in range(rng.randint(3, 7)):
            n = rng.randint(60, 600)
            r = rng.random()
            start = rng.choice(["0", "1073741800", "-1073741800", "2.5", "(1/3)", "4294967290"])
            if r < 0.2:
                u.say("i := 0. s := %s. self p: {%s. [i < %d] whileTrue: [s := s + i. i := i + 1]. s. i}."
                      % (start, self.int_lit(), n))
            elif r < 0.35:
                u.say("s := %s. self p: (self %swith: %s with: (1 to: %d do: [:k | s := s + k]) with: s)."
                      % (start, p, self.int_lit(), n))
            elif r < 0.5:
                u.say("s := %s. self p: %s + (s * 0) + ([:x | 1 to: %d do: [:k | s := s - k]. x] value: 3) + s."
                      % (start, self.int_lit(), n))
            elif r < 0.65:
                u.say("a := (1 to: %d) asArray. self p: (self %sfind: %d in: a)." % (n, p, rng.randint(1, n + 5)))
            elif r < 0.75:
                u.say("s := 0. 1 to: %d do: [:k | 1 to: %d do: [:j | s := s + (k bitXor: j)]]. self p: s."
                      % (rng.randint(5, 30), rng.randint(5, 30)))
            elif r < 0.85:
                u.say("s := %s. i := 0. [i := i + 1. s := s + i. i < %d] whileTrue. self p: s." % (start, n))
            else:
                u.say("s := 0. self p: ((1 to: %d) inject: %s into: [:acc :k | s := s + 1. acc + k]). self p: s."
                      % (n, start))

    def literals(self, u):
        rng = self.rng
        p = u.pre
        lits = ["#apple", "42", "1073741824", "18446744073709551616", "2.5", "'text'", "#(1 2 3)", "$q", "-7"]
        old = rng.choice(lits)
        u.method("Tests class", "%slit\n\t^ %s" % (p, old))
        u.method("Tests class", "%scaller\n\t^ self %slit printString" % (p, p))
        u.method("Tests class", "%sself: m at: i to: x\n\tm objectAt: i put: x.\n\t^ #marker" % p)
        u.temps = ["m", "i"]
        u.say("m := Tests class >> #%slit. i := self indexOf: %s in: m." % (p, old))
        for _ in range(rng.randint(2, 5)):
            r = rng.random()
            if r < 0.4:
                u.say("1 to: 3 do: [:k | self p: self %scaller]. self p: self %slit." % (p, p))
            elif r < 0.7:
                u.say("i > 1 ifTrue: [m objectAt: i put: %s]. self p: self %scaller. self p: self %slit." % (rng.choice(lits), p, p))
            elif r < 0.85:
                u.say("m := Tests class >> #%sself:at:to:. i := self indexOf: #marker in: m. self p: i > 1." % p,
                      "i > 1 ifTrue: [self p: (self %sself: m at: i to: #second). self p: (self %sself: m at: i to: #third)]." % (p, p),
                      "m := Tests class >> #%slit. i := self indexOf: (m literalAt: 1) in: m." % p)
            else:
                u.say("Tests class addSelector: #%slit withMethod: (Tests class >> #%slit) copy. self p: self %scaller." % (p, p, p),
                      "m := Tests class >> #%slit." % p)


# ---- running

class Runner:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.source = os.path.join(self.work, "program.st")

    def outcome(self, program, mode, timeout):
        """(status, stdout) of the program in mode; status 'timeout' or 'build' when it did not run."""
        name, options = mode
        with open(self.source, "w", encoding="utf-8") as out:
            out.write(program.source())
        image = os.path.join(self.work, "program-%s.image" % name)
        built = subprocess.run([self.args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set",
                                self.args.set, "--kernel", self.args.kernel] + options + [self.source],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if built.returncode != 0:
            return ("build", built.stdout)
        try:
            ran = subprocess.run([os.path.abspath(self.args.zervaw), "-headless", image], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=timeout, cwd=self.work)
        except subprocess.TimeoutExpired as e:
            return ("timeout", e.stdout or b"")
        return (ran.returncode, ran.stdout.replace(FULL_ZONE_WARNING, b""))

    def differences(self, program, modes=None, least_timeout=None):
        """The reference's outcome and the modes whose outcome differs; None when the reference did not run."""
        started = time.monotonic()
        reference = self.outcome(program, MODES[0], self.args.timeout)
        if reference[0] in ("timeout", "build"):
            return reference, None
        # A mode that runs far longer than the reference hangs: the margin is wide, for a loaded machine.
        timeout = max(self.args.timeout if least_timeout is None else least_timeout,
                      20 * (time.monotonic() - started))
        differing = {}
        for mode in MODES[1:]:
            if modes is not None and mode[0] not in modes:
                continue
            if mode[0] == "small-zone" and program.extreme and not SWITCHES["extreme_floats_in_small_zone"]:
                continue
            got = self.outcome(program, mode, timeout)
            if got != reference:
                differing[mode[0]] = got
        return reference, differing

    def reduce(self, program, modes, status, deadline):
        """Cuts the program down while some mode in modes still differs from the reference, and the
        reference still ends with status (a cut that wrecks the program, such as a become of nil
        left by a dropped assignment, is no reduction)."""
        def still_differs(candidate):
            if time.monotonic() > deadline:
                return False
            # Only what is printed depends on the cut, not whether the test fails: a hang is
            # recognised sooner here.
            reference, differing = self.differences(candidate, modes, least_timeout=10)
            return bool(differing) and reference[0] == status

        def shrink(best, items):
            """Drops runs of the list items(program) names, halving the runs down to single items."""
            changed = False
            chunk = max(1, len(items(best)) // 2)
            while chunk >= 1:
                i = len(items(best)) - chunk
                while i >= 0:
                    candidate = best.copy()
                    del items(candidate)[i:i + chunk]
                    if items(candidate) is not candidate.units or candidate.units:
                        if still_differs(candidate):
                            best, changed = candidate, True
                    i -= chunk
                chunk //= 2
            return best, changed

        best = program
        # Whole units, then statements, methods and classes, then fewer repetitions.
        changed = True
        while changed and time.monotonic() < deadline:
            best, changed = shrink(best, lambda p: p.units)
            for ui in range(len(best.units)):
                for field in ("stmts", "methods", "classes"):
                    best, dropped = shrink(best, lambda p, ui=ui, field=field: getattr(p.units[ui], field))
                    changed = changed or dropped
            while best.reps > 1:
                candidate = best.copy()
                candidate.reps -= 1
                if not still_differs(candidate):
                    break
                best, changed = candidate, True
        return best


def describe(outcome):
    status, stdout = outcome
    text = stdout.decode(errors="replace") if isinstance(stdout, bytes) else str(stdout)
    return status, text


def report(runner, program, reference, differing, args):
    print("FAIL: program of seed %d (%s set) differs from the interpreter in: %s"
          % (program.seed, args.set, ", ".join(sorted(differing))))
    print("replay: differential_programs.py ... --set %s --seed %d --count 1" % (args.set, program.seed))
    modes = set(differing)
    deadline = time.monotonic() + args.reduce_seconds
    reduced = runner.reduce(program, modes, reference[0], deadline)
    again = runner.differences(reduced)
    if again[1]:
        reference, differing = again
        print("---- the program, cut down (%d units):" % len(reduced.units))
    else:
        # The cut-down program (or the program itself, when nothing could be cut) ran alike in a run
        # of its own: the difference does not come every time.
        reduced = program
        print("---- the program (the difference did not come again when it was run once more):")
    print(reduced.source())
    ref_status, ref_text = describe(reference)
    for mode, got in sorted((differing or {}).items()):
        status, text = describe(got)
        print("---- %s: status %s, interpreted: status %s; standard output, interpreted against %s:"
              % (mode, status, ref_status, mode))
        sys.stdout.writelines(difflib.unified_diff(ref_text.splitlines(True), text.splitlines(True),
                                                   "interpreted", mode, n=2))
        print()
    with open(os.path.join(runner.work, "failed-%d.st" % program.seed), "w", encoding="utf-8") as out:
        out.write(reduced.source())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--imgbuild", required=True)
    parser.add_argument("--zervaw", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--set", choices=["primary", "alternate"], default="primary")
    parser.add_argument("--work", required=True)
    parser.add_argument("--seed", type=int, help="the first program's seed (default: from the clock)")
    parser.add_argument("--count", type=int, default=0, help="at most this many programs (0: no bound)")
    parser.add_argument("--seconds", type=float, default=30, help="start no program after this long")
    parser.add_argument("--units", type=int, default=10, help="units in one program")
    parser.add_argument("--timeout", type=float, default=60, help="seconds a run may take at least")
    parser.add_argument("--reduce-seconds", type=float, default=120, help="time for cutting a failure down")
    parser.add_argument("--keep-going", action="store_true", help="go on after a failure")
    parser.add_argument("--print", action="store_true", help="print the program of --seed and stop")
    parser.add_argument("--enable", action="append", default=[], choices=sorted(SWITCHES),
                        help="draw a construct that is switched off")
    parser.add_argument("--disable", action="append", default=[], choices=sorted(SWITCHES),
                        help="leave out a construct that is switched on")
    args = parser.parse_args()
    for name in args.enable:
        SWITCHES[name] = True
    for name in args.disable:
        SWITCHES[name] = False

    base = args.seed
    if base is None:
        base = (time.time_ns() // 1000) % 1000000000 * 2 + (args.set == "alternate")
    if args.print:
        sys.stdout.write(Generator(base).program(args.units).source())
        return 0
    print("seeds from %d (%s set)" % (base, args.set))
    runner = Runner(args)
    start = time.monotonic()
    count = failures = skipped = 0
    seed = base
    while time.monotonic() - start < args.seconds and (args.count == 0 or count < args.count):
        program = Generator(seed).program(args.units)
        reference, differing = runner.differences(program)
        count += 1
        if differing is None:
            if reference[0] == "build":
                sys.stdout.write(reference[1].decode(errors="replace"))
                print("FAIL: the program of seed %d does not build (a fault of this generator)" % seed)
                print(program.source())
                return 1
            skipped += 1
            print("seed %d: the interpreted run did not end within %g s; left out" % (seed, args.timeout))
        elif reference[0] != 0:
            # Every program answers 0 and catches every Error of its units: the reference itself
            # crashed or stopped, a fault of the VM whatever the other modes print (a crash report
            # holds addresses, so they would differ anyway).
            failures += 1
            print("FAIL: the interpreted run of the program of seed %d (%s set) ended with status %d"
                  % (seed, args.set, reference[0]))
            print(program.source())
            sys.stdout.write(reference[1].decode(errors="replace"))
            if not args.keep_going:
                break
        elif differing:
            failures += 1
            report(runner, program, reference, differing, args)
            if not args.keep_going:
                break
        seed += 1
    print("%d programs of %d units from seed %d, %d left out, %d differing, in %.0f s"
          % (count, args.units, base, skipped, failures, time.monotonic() - start))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
