"""primitiveCrashVM ends the program by the fault's signal after the crash
report: on the VM thread and on another thread, in a scratch directory. The
report's items are in crash.dmp and on standard output; the backtrace's
addresses are named as addr2line and nm name them; a second crash appends a
second report.

Arguments: zervaw imgbuild kernel-directory work-directory
"""
import os
import re
import shutil
import signal
import subprocess
import sys

PROGRAM = """Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'running'!
crash: otherThread
	<primitive: 'primitiveCrashVM' module: ''>
	^ 99
!
main
	^ self crash: %s! !
"""

DASHES = "-" * 69
failures = 0


def check(condition, message):
    global failures
    if not condition:
        print("FAIL: " + message)
        failures += 1


def build(imgbuild, kernel, work, name, argument):
    source = os.path.join(work, name + ".st")
    image = os.path.join(work, name + ".image")
    with open(source, "w") as f:
        f.write(PROGRAM % argument)
    subprocess.run([imgbuild, "build", "-o", image, "--entry", "Tests main", "--kernel", kernel, source], check=True)
    return image


def run(zervaw, image, cwd):
    return subprocess.run([zervaw, "-headless", image], cwd=cwd, capture_output=True, text=True, timeout=60)


def symbol_of(program, address):
    """The function addr2line names for an address of the program."""
    out = subprocess.run(["addr2line", "-f", "-e", program, hex(address)], capture_output=True, text=True).stdout
    return out.splitlines()[0] if out else "??"


def nm_symbols(program):
    table = {}
    for line in subprocess.run(["nm", program], capture_output=True, text=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "Tt":
            table.setdefault(parts[2], int(parts[0], 16))
    return table


def check_report(zervaw, result, report, vm_thread):
    where = "VM thread" if vm_thread else "other thread"
    check(result.returncode == -signal.SIGSEGV, "%s: ended with %s, not SIGSEGV" % (where, result.returncode))
    check("Sorry but the VM has crashed." in result.stderr, "%s: no message on the error stream" % where)
    check("Exception code: C0000005" in result.stderr, "%s: no exception code in the message" % where)
    for item in ["Exception code: C0000005", "Exception addr: ", "EAX:", "ESI:", "EIP:", "FP Control: ",
                 "Current byte code: ", "Primitive index: ", "Loaded plugins:", "Module information:",
                 "Primitive trace:", "Stack backtrace:", "Access violation (read access) at "]:
        check(item in report, "%s: crash.dmp lacks %r" % (where, item))
    check(report.startswith(DASHES + "\n"), "%s: the report does not begin with the dashes" % where)
    check(("Crashed in %s thread" % ("the VM" if vm_thread else "some other")) in report,
          "%s: wrong thread line" % where)
    check(re.search(r"Module information:\n\t[0-9a-f]{8} - [0-9a-f]{8}: .*zervaw\n", report) is not None,
          "%s: the program is not in the module list" % where)
    if vm_thread:
        check("Smalltalk stack dump:" in report, "VM thread: no Smalltalk stack in crash.dmp")
        # crash: runs as a primitive, before any frame of its own: main sent it.
        check("I Tests class>main" in report, "VM thread: the sending activation is not in the Smalltalk stack")
        check("Smalltalk stack dump:" in result.stdout, "VM thread: no Smalltalk stack on standard output")
        check("primitiveCrashVM + 0x" in report, "VM thread: no primitive in the backtrace")
    else:
        check("Can't dump Smalltalk stack. Not in VM thread" in report, "other thread: no refusal in crash.dmp")
        check("Current byte code: -2" in report, "other thread: bytecode is not -2")
    check("Stack backtrace:" in result.stdout and "Primitive trace:" in result.stdout,
          "%s: the traces are not repeated on standard output" % where)
    # Every line of the backtrace names its address as addr2line and nm do.
    symbols = nm_symbols(zervaw)
    lines = re.findall(r"\t\[(0x[0-9a-f]+)\] (\S+) \+ 0x([0-9a-f]+) in (\S+)\n", report)
    check(len(lines) >= 3, "%s: fewer than 3 backtrace lines" % where)
    named = 0
    for address, name, offset, module in lines:
        if module != "zervaw":
            continue
        named += 1
        a = int(address, 16)
        check(symbols.get(name) is not None and symbols[name] + int(offset, 16) == a,
              "%s: %s + 0x%s is not %s by nm" % (where, name, offset, address))
        # The first address is the faulting instruction; the others are
        # return addresses, which lie one instruction after their call.
        probe = a if address == lines[0][0] else a - 1
        check(symbol_of(zervaw, probe) == name,
              "%s: addr2line names %s %s, the report %s" % (where, address, symbol_of(zervaw, probe), name))
    check(named >= 2, "%s: fewer than two frames of the program were named" % where)
    check(lines[0][1].endswith("descend") or "descend" in lines[0][1],
          "%s: the fault is not in descend: %s" % (where, lines[0][1]))


def main():
    zervaw, imgbuild, kernel, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    here = build(imgbuild, kernel, work, "crash_here", "false")
    there = build(imgbuild, kernel, work, "crash_there", "true")
    scratch = os.path.join(work, "run")
    os.makedirs(scratch)
    dump = os.path.join(scratch, "crash.dmp")

    result = run(zervaw, here, scratch)
    with open(dump) as f:
        first = f.read()
    check_report(zervaw, result, first, vm_thread=True)

    result = run(zervaw, there, scratch)
    with open(dump) as f:
        both = f.read()
    check(both.startswith(first), "the second crash did not append to crash.dmp")
    check(both.count(DASHES + "\n") == 2, "two crashes did not leave two reports")
    check_report(zervaw, result, both[len(first):], vm_thread=False)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
