#!/usr/bin/env python3
"""Thousands of distinct methods, each sent in every round: with the JIT
compiling on first send and a small code zone, the method zone fills and is
compacted again and again while the callers' linked sends, closed and open
PICs and frames of the running rounds move with their targets. Between the
rounds a method is replaced and two methods exchange identities by become,
while machine code for them and for their callers is live. Python computes
every answer.

Writes the program and runs it with run_program.py; arguments are those of
run_program.py, without the program, plus --expect-compactions (the run must
report code-zone compactions, VM parameter 62).
"""
import os
import subprocess
import sys

METHODS = 2400          # the generated methods m0: ... each of their own constant
PER_RUN = 20            # methods called by one run method (few literals: it compiles)
RUNS_PER_GROUP = 10     # run methods called by one group method
RECEIVER_CLASSES = 8    # one site meets up to eight classes: closed PICs and open ones
ROUNDS_BEFORE = 4
ROUNDS_AFTER = 3
REPLACED, BECOME = 5, 6
REPLACED_ADD, BECOME_ADD = 100000, 200000


def val(i):
    return i * 10 + 1


def receiver_of(k):
    return (k * 3 + k // 7) % RECEIVER_CLASSES


def answer(k, changed):
    add = k
    if changed and k == REPLACED:
        add = REPLACED_ADD
    if changed and k == BECOME:
        add = BECOME_ADD
    return val(receiver_of(k)) + add


def program(expect_compactions):
    runs = (METHODS + PER_RUN - 1) // PER_RUN
    groups = (runs + RUNS_PER_GROUP - 1) // RUNS_PER_GROUP
    out = ['"Many methods; written by many_methods.py."', ""]
    for name in ["Tests", "Gen", "Donor"] + ["P%d" % i for i in range(RECEIVER_CLASSES)]:
        out += ["Object subclass: #%s" % name, "\tinstanceVariableNames: ''", "\tclassVariableNames: ''",
                "\tpackage: 'Tests'!", ""]
    for i in range(RECEIVER_CLASSES):
        out += ["!P%d methodsFor: 'values'!" % i, "val", "\t^ %d! !" % val(i), ""]
    out.append("!Donor methodsFor: 'donated'!")
    out += ["m%d: o" % REPLACED, "\t^ o val + %d!" % REPLACED_ADD, ""]
    out += ["m%d: o" % BECOME, "\t^ o val + %d! !" % BECOME_ADD, ""]
    out.append("!Gen methodsFor: 'generated'!")
    for k in range(METHODS):
        out += ["m%d: o" % k, "\t^ o val + %d!" % k, ""]
    for r in range(runs):
        out += ["run%d: objs" % r, "\t| s |", "\ts := 0."]
        for k in range(r * PER_RUN, min(METHODS, (r + 1) * PER_RUN)):
            out.append("\ts := s + (self m%d: (objs at: %d))." % (k, receiver_of(k) + 1))
        out += ["\t^ s!", ""]
    for g in range(groups):
        calls = " + ".join("(self run%d: objs)" % r
                           for r in range(g * RUNS_PER_GROUP, min(runs, (g + 1) * RUNS_PER_GROUP)))
        out += ["group%d: objs" % g, "\t^ %s!" % calls, ""]
    out += ["round: objs", "\t| s |", "\ts := 0."]
    for g in range(groups):
        out.append("\ts := s + (self group%d: objs)." % g)
    out += ["\t^ s! !", ""]
    before = sum(answer(k, False) for k in range(METHODS))
    after = sum(answer(k, True) for k in range(METHODS))
    run0_after = sum(answer(k, True) for k in range(0, min(METHODS, PER_RUN)))
    out += ["!Tests class methodsFor: 'running'!",
            "vmParameter: index", "\t<primitive: 254 error: ec>", "\t^ -1!", "",
            "main", "\t| g objs |", "\tg := Gen new.",
            "\tobjs := Array new: %d." % RECEIVER_CLASSES]
    for i in range(RECEIVER_CLASSES):
        out.append("\tobjs at: %d put: P%d new." % (i + 1, i))
    out.append("\t1 to: %d do: [:r | (g round: objs) = %d ifFalse: [^ 10 + r]]." % (ROUNDS_BEFORE, before))
    out.append("\tGen addSelector: #m%d: withMethod: Donor >> #m%d:." % (REPLACED, REPLACED))
    out.append("\t(Array with: Gen >> #m%d:) become: (Array with: Donor >> #m%d:)."
               % (BECOME, BECOME))
    out.append("\t(g run0: objs) = %d ifFalse: [^ 2]." % run0_after)
    out.append("\t1 to: %d do: [:r | (g round: objs) = %d ifFalse: [^ 20 + r]]." % (ROUNDS_AFTER, after))
    if expect_compactions:
        out.append("\t(self vmParameter: 62) > 0 ifFalse: [^ 3].")
    out += ["\t^ 0! !", ""]
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    expect_compactions = "--expect-compactions" in args
    args = [a for a in args if a != "--expect-compactions"]
    work = args[args.index("--work") + 1]
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "many_methods.st")
    # Both bytecode sets' runs share the work directory and may start at
    # the same time: the program (the same text for both) is written aside
    # and renamed into place, so that neither reads it half written.
    partial = "%s.%d" % (source, os.getpid())
    with open(partial, "w", encoding="utf-8") as f:
        f.write(program(expect_compactions))
    os.replace(partial, source)
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_program.py")
    return subprocess.call([sys.executable, runner] + args + [source])


if __name__ == "__main__":
    sys.exit(main())
