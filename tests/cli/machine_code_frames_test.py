"""The frame, stack, context and process printers on frames of methods that
run as machine code, printed while they are live: a chain of ordinary sends
(with a store and a conditional jump on the way) reaches a primitive of the
driver's StackPrinting module, which prints the stack it is called from, a
context married to the machine-code frame of its caller, and a process
suspended in machine code on a semaphore. Run with the JIT compiling on
first send and interpreted, in both bytecode sets:

- each frame's line names the method's class and selector and its receiver,
  and is marked " M " for machine code (" I " interpreted);
- the bytecode pc printFrame gives a frame is the one after the send the
  frame is in, as the image builder's disassembler places that send, and the
  same in both runs;
- the married context is shown as married to the frame of that method, and
  its call stack is the frames' own;
- once a deep recursion has spilled the frames' stack page into contexts,
  the same context is single and its pc is the bytecode pc (a machine-code
  frame's pc is mapped as its context leaves it): the one after the send
  that recursed, as the interpreted run has it.

Arguments: stack_printing_vm imgbuild kernel-directory work-directory
"""
import os
import re
import shutil
import subprocess
import sys

PROGRAM = """Object subclass: #Tests
	instanceVariableNames: 'count'
	classVariableNames: ''
	package: 'Tests'!

Object subclass: #Worker
	instanceVariableNames: 'parked'
	classVariableNames: ''
	package: 'Tests'!

!Tests methodsFor: 'running'!
outer: x with: aWorker
	| t |
	t := x + 1.
	x > 0 ifTrue: [count := t].
	^ self middle: t with: aWorker
!
middle: y with: aWorker
	^ (self inner: y with: aWorker) + 1
!
inner: z with: aWorker
	| ctx |
	ctx := self callerContext.
	self printStacks: ctx worker: aWorker.
	self deep: 50000 context: ctx.
	^ z
!
deep: n context: aContext
	n = 0 ifTrue: [^ self printContext: aContext].
	^ self deep: n - 1 context: aContext
!
printContext: aContext
	<primitive: 'primitivePrintContext' module: 'StackPrinting'>
	^ nil
!
callerContext
	^ thisContext sender
!
printStacks: aContext worker: aProcess
	<primitive: 'primitivePrintStacks' module: 'StackPrinting'>
	^ nil
! !

!Worker methodsFor: 'running'!
waitOn: aSemaphore
	parked := true.
	^ self park: aSemaphore
!
park: aSemaphore
	aSemaphore wait.
	^ parked
! !

!Tests class methodsFor: 'running'!
main
	| sem worker |
	sem := Semaphore new.
	worker := [Worker new waitOn: sem] forkAt: Processor activePriority + 1.
	(self new outer: 3 with: worker) = 5 ifFalse: [^ 1].
	sem signal.
	^ 0! !
"""

# The frames of ordinary sends, which the JIT compiles, and the send each is
# in when the primitive runs, newest first per process.
MAIN_CHAIN = [("Tests>inner:with:", "printStacks:worker:"), ("Tests>middle:with:", "inner:with:"),
              ("Tests>outer:with:", "middle:with:")]
WORKER_CHAIN = [("Worker>park:", "wait"), ("Worker>waitOn:", "park:")]
COMPILED = {name for name, _ in MAIN_CHAIN + WORKER_CHAIN}

FRAME = re.compile(r"^(0x[0-9a-f]+) ([MI]) (.+) (0x[0-9a-f]+): (.+)$")
FRAME_PC = re.compile(r"^(0x[0-9a-f]+):    frame pc: +0x[0-9a-f]+ \(bytecode pc (\d+)\)$")

failures = 0


def check(condition, message):
    global failures
    if not condition:
        print("FAIL: " + message)
        failures += 1


def next_pcs_after_sends(imgbuild, image, class_name):
    """{(method, selector): 1-based pc of the instruction after that send},
    from the disassembler's 0-based pcs."""
    out = subprocess.run([imgbuild, "dump", "methods", class_name, image], capture_output=True, text=True,
                         check=True).stdout
    table = {}
    method = None
    pending = None
    for line in out.splitlines():
        header = re.match(r"^(\S+)>>(\S+)  \(", line)
        if header:
            method = header.group(1) + ">" + header.group(2)
            pending = None
            continue
        instruction = re.match(r"^  (\d+) [0-9A-F]+ (.*)$", line)
        if not instruction:
            continue
        if pending is not None:
            table[(method, pending)] = int(instruction.group(1)) + 1
            pending = None
        send = re.match(r"send: #(\S+) numArgs", instruction.group(2))
        if send:
            pending = send.group(1)
    return table


def calls(output):
    """The printers' sections of each primitive call, in call order."""
    found = []
    parts = None
    name = None
    for line in output.splitlines():
        if line.startswith("@@ "):
            name = line[3:]
            if parts is None:
                parts = {}
                found.append(parts)
            parts[name] = []
            if name == "end":
                parts = None
        elif parts is not None:
            parts[name].append(line)
    return found


def frames(lines):
    """(fp, kind, activation, receiver text) for each frame line."""
    return [m.groups()[:3] + (m.group(5),) for m in (FRAME.match(l) for l in lines) if m]


def frame_pcs(lines):
    return {m.group(1): int(m.group(2)) for m in (FRAME_PC.match(l) for l in lines) if m}


def check_run(label, out, jit, expected_pcs):
    printouts = calls(out)
    check(len(printouts) == 2, "%s: %d primitive calls printed, not 2" % (label, len(printouts)))
    if len(printouts) != 2:
        return {}
    parts = printouts[0]
    for name in ["printCallStack", "printFrame", "printContext", "printAllStacks", "end"]:
        check(name in parts, "%s: no section %s" % (label, name))
    if "end" not in parts:
        return {}

    def kind_of(activation):
        return "M" if jit and activation in COMPILED else "I"

    def check_chain(where, found, chain, receiver):
        names = [f[2] for f in found]
        expected = [name for name, _ in chain]
        check(names[:len(expected)] == expected, "%s %s: frames %s, not starting %s" % (label, where, names, expected))
        for fp, kind, activation, rcvr in found[:len(expected)]:
            check(kind == kind_of(activation), "%s %s: %s marked %s" % (label, where, activation, kind))
            check(rcvr == receiver, "%s %s: %s's receiver printed as %r" % (label, where, activation, rcvr))
        for fp, kind, activation, rcvr in found:
            check(kind == "I" or jit, "%s %s: %s marked M without the JIT" % (label, where, activation))

    call_stack = frames(parts["printCallStack"])
    check_chain("printCallStack", call_stack, MAIN_CHAIN, "a(n) Tests")
    check(len(call_stack) >= 4 and call_stack[3][2] == "Tests class>main",
          "%s printCallStack: main does not follow outer:with:" % label)
    fps = {activation: fp for fp, _, activation, _ in call_stack}

    # The frames of every page, oldest first within a page.
    paged = frames(parts["shortPrintFramesOnStackPageListInUse"])
    check([f for f in paged if f[2] in dict(MAIN_CHAIN)] == list(reversed(call_stack[:3])),
          "%s shortPrintFramesOnStackPageListInUse: the current page's frames differ from the call stack" % label)
    check_chain("shortPrintFramesOnStackPageListInUse (worker)",
                list(reversed([f for f in paged if f[2].startswith("Worker>")])), WORKER_CHAIN, "a(n) Worker")
    check(frames(parts["printFramesInPage"]) == list(reversed(call_stack)),
          "%s printFramesInPage: frames differ from the call stack" % label)

    # printFrame: every frame of the current page, then the worker's.
    check(frames(parts["printFrame"]) == call_stack, "%s printFrame: frames differ from the call stack" % label)
    worker = frames(parts["printFrame worker"])
    check_chain("printFrame worker", worker, WORKER_CHAIN, "a(n) Worker")
    pcs = frame_pcs(parts["printFrame"])
    pcs.update(frame_pcs(parts["printFrame worker"]))
    printed = {}
    for found, chain in [(call_stack, MAIN_CHAIN), (worker, WORKER_CHAIN)]:
        for (fp, _, activation, _), (_, selector) in zip(found, chain):
            expected = expected_pcs.get((activation, selector))
            check(pcs.get(fp) == expected, "%s printFrame: %s at bytecode pc %s, not %s (after its send of #%s)"
                  % (label, activation, pcs.get(fp), expected, selector))
            printed[activation] = pcs.get(fp)
    if jit:
        mc_frames = [l for l in parts["printFrame"] if "mcfrm flags:" in l]
        check(len(mc_frames) >= len(MAIN_CHAIN), "%s printFrame: machine-code frames lack their flags line" % label)

    # The context married to inner:with:'s frame.
    inner = fps.get("Tests>inner:with:")
    middle = fps.get("Tests>middle:with:")
    marked = "M" if jit else "I"
    short = parts["shortPrintContext"]
    context_line = re.match(r"^(0x[0-9a-f]+) %s \( *(0x[0-9a-f]+)\) Tests>inner:with:$" % marked, short[0] if short else "")
    check(context_line is not None and context_line.group(2) == inner,
          "%s shortPrintContext: %r, not married to %s as %s" % (label, short[:1], inner, marked))
    context = parts["printContext"]
    check(context[:1] == short[:1], "%s printContext: first line %r" % (label, context[:1]))
    check("married (assuming framePointer valid)" in context, "%s printContext: not married" % label)
    if inner and middle:
        check("sender   0x%x (%s)" % (int(inner, 16) + 1, inner) in context,
              "%s printContext: sender slot is not the frame %s" % (label, inner))
        check("ip       0x%x (%s)" % (int(middle, 16) + 1, middle) in context,
              "%s printContext: ip slot is not the caller frame %s" % (label, middle))
    method = [l for l in context if l.startswith("method   ")]
    # With machine code the method line starts with its entry's address.
    check(len(method) == 1 and len(re.findall(r"0x[0-9a-f]+", method[0])) == (2 if jit else 1),
          "%s printContext: method line %r" % (label, method))
    check(frames(parts["printCallStackOf context"]) == call_stack,
          "%s printCallStackOf: a married context's call stack differs from the frames'" % label)

    # The suspended worker, alone and among all processes.
    process = parts["printProcessStack"]
    check(any(re.match(r"^Process +0x[0-9a-f]+ priority 41$", l) for l in process),
          "%s printProcessStack: no process line" % label)
    check_chain("printProcessStack", frames(process), WORKER_CHAIN, "a(n) Worker")
    every = parts["printAllStacks"]
    check(frames(every)[:len(call_stack)] == call_stack, "%s printAllStacks: the active stack differs" % label)
    if "suspended processes" in every:
        suspended = every[every.index("suspended processes"):]
        check_chain("printAllStacks (suspended)", frames(suspended), WORKER_CHAIN, "a(n) Worker")
    else:
        check(False, "%s printAllStacks: no suspended processes" % label)

    # The same context once its frame is gone into contexts.
    parts = printouts[1]
    expected = expected_pcs.get(("Tests>inner:with:", "deep:context:"))
    # Allocation since the first call may have moved it.
    single = re.match(r"^(0x[0-9a-f]+) s Tests>inner:with:$", "".join(parts.get("shortPrintContext", [])))
    check(single is not None, "%s: the spilled context is %r, not single" % (label, parts.get("shortPrintContext")))
    address = single.group(1) if single else None
    ip = [l for l in parts.get("printContext", []) if l.startswith("ip       ")]
    # The bytecode pc itself, with the JIT too: no single context keeps a machine-code pc.
    pc_line = re.compile(r"^ip       ((\d+)) \(\1\) +0x[0-9a-f]+$")
    ip_match = pc_line.match(ip[0]) if len(ip) == 1 else None
    check(ip_match is not None and int(ip_match.group(2)) == expected,
          "%s printContext: ip line %r, not bytecode pc %s" % (label, ip, expected))
    chain = [l.split(" ", 2)[1:] for l in parts.get("printCallStackOf context", [])]
    check(chain[:4] == [["s", "Tests>inner:with:"], ["s", "Tests>middle:with:"], ["s", "Tests>outer:with:"],
                        ["s", "Tests class>main"]], "%s printCallStackOf: spilled chain %r" % (label, chain))
    activation = parts.get("printActivationsOf", [])
    check(len(activation) == 1 and activation[0].startswith("%s a(n) Context pc " % address) and
          activation[0].endswith(" pc %s(0x%x)" % (expected, expected or 0)),
          "%s printActivationsOf: %r" % (label, activation))
    printed["spilled Tests>inner:with:"] = int(ip_match.group(2)) if ip_match else None
    return printed


def main():
    vm, imgbuild, kernel, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source = os.path.join(work, "frames.st")
    with open(source, "w") as f:
        f.write(PROGRAM)
    for bytecode_set in ["primary", "alternate"]:
        runs = {}
        for jit in [True, False]:
            label = "%s%s" % (bytecode_set, " jit" if jit else "")
            image = os.path.join(work, "frames-%s%s.image" % (bytecode_set, "-jit" if jit else ""))
            subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", bytecode_set,
                            "--kernel", kernel] + (["--jit-on-first-send"] if jit else []) + [source], check=True)
            result = subprocess.run([vm, "-headless", image], capture_output=True, text=True, timeout=60)
            before = failures
            check(result.returncode == 0, "%s: ended with %d\n%s" % (label, result.returncode, result.stderr))
            expected = next_pcs_after_sends(imgbuild, image, "Tests")
            expected.update(next_pcs_after_sends(imgbuild, image, "Worker"))
            runs[jit] = check_run(label, result.stdout, jit, expected)
            if failures > before:
                print(result.stdout)
        check(runs[True] == runs[False], "%s: bytecode pcs with the JIT %s, interpreted %s"
              % (bytecode_set, runs[True], runs[False]))
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
