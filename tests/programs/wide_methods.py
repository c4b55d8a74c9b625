#!/usr/bin/env python3
"""Methods too wide for the short bytecodes: many temporaries, instance
variables, literals and selectors, long jumps, and constants that need the
alternate set's extension prefixes. The compilers then emit the extended and
prefixed forms (extended push and store, double-extended sends, extension A
and B), whose operands the interpreter must decode.

Writes the program and runs it with run_program.py; arguments are those of
run_program.py, without the program.
"""
import os
import subprocess
import sys

TEMPS = 40          # beyond 16 short; the frame (temporaries and stack) holds 56
IVARS = 70          # beyond 16 short and 64 extended
LITERALS = 200      # beyond 32 short and 64 extended; within the primary set's 256
SELECTORS = 40      # beyond 16 short sends
LONG_BODY = 120     # statements in a branch: a jump of several hundred bytes


def program():
    ivars = " ".join("v%d" % i for i in range(IVARS))
    out = ['"Wide methods; written by wide_methods.py."',
           "",
           "Object subclass: #Tests",
           "\tinstanceVariableNames: '%s'" % ivars,
           "\tclassVariableNames: ''",
           "\tpackage: 'Tests'!",
           "",
           "!Tests methodsFor: 'wide'!"]
    # Instance variables: store i * 3 into each, then sum them back.
    out.append("fillAndSum")
    out.append("\t| sum |")
    for i in range(IVARS):
        out.append("\tv%d := %d." % (i, i * 3))
    out.append("\tsum := 0.")
    for i in range(IVARS):
        out.append("\tsum := sum + v%d." % i)
    out.append("\t^ sum!")
    out.append("")
    # Selectors: SELECTORS distinct unary methods, each answering its number.
    for i in range(SELECTORS):
        out.append("sel%d" % i)
        out.append("\t^ %d!" % i)
        out.append("")
    out.append("callAll")
    out.append("\t| sum |")
    out.append("\tsum := 0.")
    for i in range(SELECTORS):
        out.append("\tsum := sum + self sel%d." % i)
    out.append("\t^ sum! !")
    out.append("")
    out.append("!Tests class methodsFor: 'wide'!")
    # Temporaries.
    temps = " ".join("t%d" % i for i in range(TEMPS - 1))
    out.append("manyTemps: a")
    out.append("\t| %s |" % temps)
    for i in range(TEMPS - 1):
        out.append("\tt%d := a + %d." % (i, i))
    out.append("\t^ [:k | %s] value: 0!" % " + ".join("t%d" % i for i in range(0, TEMPS - 1, 7)))
    out.append("")
    # Literals: large integers and symbols as distinct literals.
    out.append("manyLiterals")
    out.append("\t| sum |")
    out.append("\tsum := 0.")
    for i in range(LITERALS // 2):
        out.append("\tsum := sum + %d." % (100000 + i))
    for i in range(LITERALS // 2):
        out.append("\t#lit%d size = %d ifFalse: [^ -1]." % (i, len("lit%d" % i)))
    out.append("\t^ sum!")
    out.append("")
    # Long jumps: both branches hold LONG_BODY statements.
    out.append("longBranch: flag")
    out.append("\t| x |")
    out.append("\tx := 0.")
    out.append("\tflag")
    out.append("\t\tifTrue: [%s]" % " ".join("x := x + 1." for _ in range(LONG_BODY)))
    out.append("\t\tifFalse: [%s]." % " ".join("x := x + 2." for _ in range(LONG_BODY)))
    out.append("\t^ x!")
    out.append("")
    out.append("longLoop")
    out.append("\t| x n |")
    out.append("\tx := 0. n := 0.")
    out.append("\t[n < 3] whileTrue: [n := n + 1. %s]." % " ".join("x := x + 1." for _ in range(LONG_BODY)))
    out.append("\t^ x!")
    out.append("")
    # Constants the alternate set pushes with extension B.
    constants = [0, 1, 255, 256, -1, -256, -257, 263, 32767, -32768, 65535, 1000000, -1000000]
    out.append("constants")
    checks = []
    for i, c in enumerate(constants):
        checks.append("\t%d = (%d + 0) ifFalse: [^ %d]." % (c, c, i + 1))
    checks.append("\t(Character value: 300) == (Character value: 299 + 1) ifFalse: [^ 90].")
    checks.append("\t$a value = 97 ifFalse: [^ 91].")
    out.extend(checks)
    out.append("\t^ 0! !")
    out.append("")
    # The expected answers.
    ivar_sum = sum(i * 3 for i in range(IVARS))
    sel_sum = sum(range(SELECTORS))
    temp_sum = sum(5 + i for i in range(0, TEMPS - 1, 7))
    lit_sum = sum(100000 + i for i in range(LITERALS // 2))
    out.append("!Tests class methodsFor: 'running'!")
    out.append("main")
    out.append("\t| r |")
    out.append("\tTests new fillAndSum = %d ifFalse: [^ 1]." % ivar_sum)
    out.append("\tTests new callAll = %d ifFalse: [^ 2]." % sel_sum)
    out.append("\t(self manyTemps: 5) = %d ifFalse: [^ 3]." % temp_sum)
    out.append("\tself manyLiterals = %d ifFalse: [^ 4]." % lit_sum)
    out.append("\t(self longBranch: true) = %d ifFalse: [^ 5]." % LONG_BODY)
    out.append("\t(self longBranch: false) = %d ifFalse: [^ 6]." % (2 * LONG_BODY))
    out.append("\tself longLoop = %d ifFalse: [^ 7]." % (3 * LONG_BODY))
    out.append("\tr := self constants. r = 0 ifFalse: [^ 10 + r].")
    out.append("\t^ 0! !")
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    work = args[args.index("--work") + 1]
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "wide_methods.st")
    with open(source, "w", encoding="utf-8") as f:
        f.write(program())
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_program.py")
    return subprocess.call([sys.executable, runner] + args + [source])


if __name__ == "__main__":
    sys.exit(main())
