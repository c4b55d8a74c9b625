#!/usr/bin/env python3
"""Runs one Smalltalk test program: builds its image with imgbuild, runs it
under zervaw -headless and compares the outcome with the expectations written
in the program itself:

    "expect-exit: 42"        the exit status (0 when absent; -6 for an abort)
    "expect-output: text"    text the run must print (on either stream); there may be several
    "expect-stdout:
    lines"                   the whole of standard output, from the line after the colon to the
                             closing quote (a doubled quote stands for one: the comment then
                             reads as two); a program without it may print anything
    "entry: Tests main"      the entry point (this one when absent)
    "build-options: --x"     further options for imgbuild build

--build-option adds an option of the test's own (a variant such as the JIT
compiling every method on its first send), --variant names that image apart.

With --check-only the image is built and passed through `imgbuild check`
instead of being run. --vm-option passes an option to the VM ahead of its
own (for a test driver of the VM); with --quiet the run must print nothing
but what the program expects to print. With --code-zone-may-fill (a code
zone smaller than what some programs keep running at once) the VM's warning
on standard error that a compaction found nothing to free is not counted as
printed: the code that wanted the space runs in the interpreter, and the
results, standard output included, must be the same.
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys

# A run that has not ended by then hangs: far beyond what the slowest program takes under the sanitizers
# and collection stress on a loaded machine.
RUN_TIMEOUT = 300
# The warning, as the VM prints it on standard error (once for each time the
# zone fills, until a compaction frees room again), of a compaction that finds
# every entry of the code zone in use or the zone's free quarter too small for
# the code that asked for room.
FULL_ZONE_WARNING = b"halt: no free methods; cannot compact.\n"


def expectations(source):
    text = open(source, encoding="utf-8").read()
    exit_status = re.search(r'"expect-exit:\s*(-?\d+)\s*"', text)
    entry = re.search(r'"entry:\s*([A-Za-z_]\w*\s+[A-Za-z_]\w*)\s*"', text)
    build_options = re.search(r'"build-options:\s*([^"]*)"', text)
    output = re.findall(r'"expect-output:\s*([^"]*)"', text)
    stdout = re.search(r'"expect-stdout:[ \t]*\n((?:[^"]|"")*)"', text)
    return {
        "exit": int(exit_status.group(1)) if exit_status else 0,
        "entry": entry.group(1) if entry else "Tests main",
        "build_options": build_options.group(1).split() if build_options else [],
        "output": [o.strip() for o in output],
        "stdout": stdout.group(1).replace('""', '"') if stdout else None,
    }


def run(command, timeout=None, separate=False, cwd=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE if separate else subprocess.STDOUT,
                          timeout=timeout, cwd=cwd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--imgbuild", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--set", choices=["primary", "alternate"], default="primary")
    parser.add_argument("--work", required=True, help="directory for the built image")
    parser.add_argument("--zervaw", help="the VM; needed unless --check-only")
    parser.add_argument("--check-only", action="store_true")
    parser.add_argument("--stack-pages", type=int, help="the image header's stack-page count")
    parser.add_argument("--vm-option", action="append", default=[], help="an option for the VM, ahead of -headless")
    parser.add_argument("--build-option", action="append", default=[], help="a further option for imgbuild build")
    parser.add_argument("--variant", default="", help="a name for the image's variant, kept apart from the others")
    parser.add_argument("--quiet", action="store_true", help="the run must print nothing the program does not expect")
    parser.add_argument("--code-zone-may-fill", action="store_true",
                        help="the warning of a compaction that found nothing to free is not output of the program")
    parser.add_argument("program")
    args = parser.parse_args()

    expected = expectations(args.program)
    os.makedirs(args.work, exist_ok=True)
    name = os.path.splitext(os.path.basename(args.program))[0]
    pages = "" if args.stack_pages is None else "-%dpages" % args.stack_pages
    pages += "-" + args.variant if args.variant else ""
    # The check of a program's image and its run are separate tests that may
    # run at the same time: each builds an image file of its own.
    purpose = "-check" if args.check_only else ""
    image = os.path.join(args.work, "%s-%s%s%s.image" % (name, args.set, pages, purpose))

    options = [] if args.stack_pages is None else ["--stack-pages", str(args.stack_pages)]
    built = run([args.imgbuild, "build", "-o", image, "--entry", expected["entry"], "--set", args.set,
                 "--kernel", args.kernel] + options + args.build_option + expected["build_options"] +
                [args.program])
    if built.returncode != 0:
        sys.stdout.write(built.stdout.decode(errors="replace"))
        print("FAIL: %s did not build (status %d)" % (args.program, built.returncode))
        return 1

    if args.check_only:
        checked = run([args.imgbuild, "check", image])
        if checked.returncode != 0:
            sys.stdout.write(checked.stdout.decode(errors="replace"))
            print("FAIL: %s does not pass the image check" % image)
            return 1
        return 0

    if not args.zervaw:
        parser.error("--zervaw is needed to run the program")
    # Each run works in a directory of its own: the variants of one program run at once and may make files
    # of the same name.
    cwd = os.path.splitext(image)[0] + ".cwd"
    shutil.rmtree(cwd, ignore_errors=True)
    os.makedirs(cwd)
    try:
        ran = run([os.path.abspath(args.zervaw)] + args.vm_option + ["-headless", os.path.abspath(image)],
                  timeout=RUN_TIMEOUT, separate=True, cwd=cwd)
    except subprocess.TimeoutExpired:
        print("FAIL: %s did not end within %d seconds" % (args.program, RUN_TIMEOUT))
        return 1
    status = ran.returncode
    if args.code_zone_may_fill:
        ran.stderr = ran.stderr.replace(FULL_ZONE_WARNING, b"")
    printed = ran.stdout + ran.stderr
    if status != expected["exit"]:
        sys.stdout.write(printed.decode(errors="replace"))
        print("FAIL: %s (%s set) ended with status %d, expected %d" % (args.program, args.set, status,
                                                                         expected["exit"]))
        return 1
    for output in expected["output"]:
        if output.encode() not in printed:
            sys.stdout.write(printed.decode(errors="replace"))
            print("FAIL: %s (%s set) did not print %r" % (args.program, args.set, output))
            return 1
    if expected["stdout"] is not None and ran.stdout != expected["stdout"].encode():
        sys.stdout.write(printed.decode(errors="replace"))
        sys.stdout.writelines(difflib.unified_diff(expected["stdout"].splitlines(True),
                                                   ran.stdout.decode(errors="replace").splitlines(True),
                                                   "expected", "printed"))
        print("FAIL: %s (%s set) printed other than its expected standard output" % (args.program, args.set))
        return 1
    # Quiet: nothing printed beyond what the program expects to print (its
    # expected texts may come on either stream; its expected standard output
    # leaves standard error to check).
    unexpected = b"" if expected["output"] else ran.stderr if expected["stdout"] is not None else printed
    if args.quiet and unexpected:
        sys.stdout.write(printed.decode(errors="replace"))
        print("FAIL: %s (%s set) printed something it does not expect" % (args.program, args.set))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
