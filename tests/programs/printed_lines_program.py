"""Shared by the drivers that check a module's primitives against an outside
oracle (Python's integers and bytes, numpy, MPFR): a driver computes the lines
a program must print, and this writes the program with those lines as its
expected standard output and runs it through run_program.py, with the
runner's own arguments (bytecode set, build options, variant).

SUPPORT holds the printing methods every such program shares: `show:` prints
one line per answer, a large integer as its class (P or N), its byte count
and its bytes from the most significant one, so that sizes that are not
normalised are seen too.
"""
import os
import subprocess
import sys

SUPPORT = r"""
Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'printing'!
hexOf: aByte on: aStream
	aStream nextPut: (Character digitValue: aByte // 16); nextPut: (Character digitValue: aByte \\ 16)!

textOf: anObject
	| s |
	anObject isString ifTrue: [^ anObject].
	anObject class == SmallInteger ifTrue: [^ 'S' , anObject printString].
	anObject == true ifTrue: [^ 'true'].
	anObject == false ifTrue: [^ 'false'].
	anObject isNil ifTrue: [^ 'nil'].
	s := WriteStream on: (String new: 64).
	anObject class == Array ifTrue: [
		anObject do: [:each | s nextPutAll: (self textOf: each)] separatedBy: [s nextPutAll: ' '].
		^ s contents].
	(anObject class == LargePositiveInteger or: [anObject class == LargeNegativeInteger]) ifTrue: [
		s nextPutAll: (anObject class == LargeNegativeInteger ifTrue: ['N'] ifFalse: ['P']).
		s nextPutAll: anObject basicSize printString; nextPut: $:.
		anObject basicSize to: 1 by: -1 do: [:i | self hexOf: (anObject basicAt: i) on: s].
		^ s contents].
	^ anObject printString!

show: anObject
	Transcript nextPutAll: (self textOf: anObject); cr!

large: aByteArray negative: aBoolean
	"An instance holding exactly those bytes, least significant first, whatever they are."
	| n |
	n := (aBoolean ifTrue: [LargeNegativeInteger] ifFalse: [LargePositiveInteger]) new: aByteArray size.
	1 to: aByteArray size do: [:i | n basicAt: i put: (aByteArray at: i)].
	^ n! !
"""


def variant_of(args):
    """The set and variant of a run: the variants of one program run at once,
    each writing its own source."""
    def value(option, default):
        return args[args.index(option) + 1] if option in args else default
    return "%s-%s" % (value("--set", "primary"), value("--variant", "default"))


def byte_literal(data):
    return "#[" + " ".join(str(b) for b in data) + "]"


def run(name, description, source, lines, argv=None):
    """Writes <work>/<name>.st from the program source (after SUPPORT) with
    `lines` as its whole expected standard output, and runs it."""
    args = list(sys.argv[1:] if argv is None else argv)
    work = args[args.index("--work") + 1]
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "%s-%s.st" % (name, variant_of(args)))
    header = '"%s"\n"expect-exit: 0"\n"expect-stdout:\n%s"\n' % (
        description.replace('"', "'"), "".join(line + "\n" for line in lines).replace('"', '""'))
    with open(path, "w", encoding="utf-8") as f:
        f.write(header + SUPPORT + source)
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_program.py")
    return subprocess.call([sys.executable, runner] + args + [path])


def require(*modules):
    """Imports the oracle's modules (numpy, gmpy2). tools/setup.sh installs
    them as Debian packages, for the system's Python: when the Python running
    this lacks them, the script runs again under that one."""
    try:
        return [__import__(m) for m in modules]
    except ImportError as missing:
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
            os.execv(system, [system] + sys.argv)
        sys.exit("%s: %s (tools/setup.sh installs python3-numpy and python3-gmpy2)" % (sys.argv[0], missing))


def cases_program(prelude, expressions, per):
    """The program source: prelude, then the expressions shown in order by a
    chain of methods cases0, cases1, ... of per expressions each (a method
    of every expression at once would exceed what one method may hold), and
    main, which runs the chain."""
    body = list(prelude) + ["!Tests class methodsFor: 'cases'!"]
    chunks = [expressions[i:i + per] for i in range(0, len(expressions), per)]
    for i, chunk in enumerate(chunks):
        body.append("cases%d\n%s\t^ self cases%d!\n" % (i, "".join("\tself show: (%s).\n" % e for e in chunk), i + 1))
    body.append("cases%d\n\t^ 0! !\n" % len(chunks))
    body.append("!Tests class methodsFor: 'running'!\nmain\n\t^ self cases0! !\n")
    return "\n".join(body)


def run_checked(name, source, expected, argv=None):
    """Builds and runs the program (after SUPPORT) as run_program.py would,
    with its arguments, and checks each printed line: an expected entry is
    the line itself, or a function that answers None for a good line and
    else what is wrong with it. The program must end with status 0."""
    args = list(sys.argv[1:] if argv is None else argv)

    def value(option, default=None):
        return args[args.index(option) + 1] if option in args else default

    work = value("--work")
    os.makedirs(work, exist_ok=True)
    options = [a.split("=", 1)[1] for a in args if a.startswith("--build-option=")]
    bytecodes = value("--set", "primary")
    path = os.path.join(work, "%s-%s.st" % (name, variant_of(args)))
    with open(path, "w", encoding="utf-8") as f:
        f.write(SUPPORT + source)
    image = os.path.join(work, "%s-%s-%s.image" % (name, bytecodes, value("--variant", "default")))
    built = subprocess.run([value("--imgbuild"), "build", "-o", image, "--entry", "Tests main", "--set", bytecodes,
                            "--kernel", value("--kernel")] + options + [path], capture_output=True, text=True)
    if built.returncode != 0:
        print(built.stdout + built.stderr)
        print("FAIL: %s did not build" % path)
        return 1
    try:
        ran = subprocess.run([os.path.abspath(value("--zervaw")), "-headless", image], capture_output=True,
                             text=True, errors="replace", timeout=300, cwd=work)
    except subprocess.TimeoutExpired:
        print("FAIL: %s did not end within 300 seconds" % path)
        return 1
    printed = ran.stdout.splitlines()
    faults = []
    for number, want in enumerate(expected):
        got = printed[number] if number < len(printed) else "<nothing>"
        fault = want(got) if callable(want) else (None if got == want else "expected %s" % want)
        if fault is not None:
            faults.append("line %d: %s: %s" % (number + 1, got[:200], fault))
    if len(printed) > len(expected):
        faults.append("%d lines more than expected, from: %s" % (len(printed) - len(expected), printed[len(expected)]))
    if ran.returncode != 0 or faults:
        sys.stdout.write(ran.stderr[-3000:])
        for fault in faults[:30]:
            print(fault)
        print("FAIL: %s (%s set) ended with status %d, %d lines wrong" % (path, bytecodes, ran.returncode,
                                                                          len(faults)))
        return 1
    return 0
