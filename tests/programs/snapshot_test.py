#!/usr/bin/env python3
"""Snapshots through the real program, in one bytecode set.

Round trip: snapshot_resume.st, built plain, as a heap of two segments with
free chunks and with the JIT compiling on first send, saves itself (the running session, under the heap checks, ends
with 10), the saved file passes `imgbuild check` and, started twice, resumes
with true both times (20), with the eden size the session set before saving and its code zone
of 1000 bytes rounded up to one that works. An image that never set its
code-zone size keeps the one its header asked for when it saves itself.

Failures: snapshot_failure.st renames its image into a directory that does
not exist and below a plain file, and snapshots under a file-size limit too
small for the image; each run ends with 1 (the VM ran on after the failure),
the image it started from is byte for byte as before, and no temporary file
is left beside it. A read-only directory is tried only when not running as
root, for whom such a directory is still writable.

usage: snapshot_test.py --imgbuild B --zervaw Z --checked-vm C --kernel K
                        --set SET --work DIR --programs DIR
"""
import argparse
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys

TIMEOUT = 120
failures = []


def run(command, preexec=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT,
                          preexec_fn=preexec)


def expect_status(what, command, status, preexec=None):
    result = run(command, preexec)
    if result.returncode != status:
        sys.stdout.write(result.stdout.decode(errors="replace"))
        failures.append("%s: status %d, expected %d" % (what, result.returncode, status))
        return False
    return True


def build(args, program, image, options=()):
    result = run([args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", args.set,
                  "--kernel", args.kernel] + list(options) + [os.path.join(args.programs, program)])
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode(errors="replace"))
        raise SystemExit("FAIL: %s did not build" % program)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def round_trip(args, name, options):
    image = os.path.join(args.work, "resume-%s-%s.image" % (name, args.set))
    build(args, "snapshot_resume.st", image, options)
    built = read(image)
    what = "round trip (%s)" % name
    if not expect_status(what + ", running session", [args.checked_vm, "--check-for-leaks=0x2B", "-headless",
                                                      image], 10):
        return
    if read(image) == built:
        failures.append(what + ": the image file was not rewritten")
    checked = run([args.imgbuild, "check", image])
    if checked.returncode != 0:
        sys.stdout.write(checked.stdout.decode(errors="replace"))
        failures.append(what + ": the saved image fails the image check")
    saved = read(image)
    for n in (1, 2):
        expect_status("%s, saved image, start %d" % (what, n), [args.zervaw, "-headless", image], 20)
    if read(image) != saved:
        failures.append(what + ": starting the saved image changed it")
    leftovers = [f for f in os.listdir(args.work) if f.startswith(os.path.basename(image) + ".")]
    if leftovers:
        failures.append(what + ": temporary files left: %s" % leftovers)


def foreign_objects_resumed(args):
    """A library function and a Callback used before the snapshot work again in the saved image, where
    libraries and executable pages lie elsewhere."""
    image = os.path.join(args.work, "foreign-objects-%s.image" % args.set)
    build(args, "snapshot_foreign_objects.st", image)
    what = "foreign objects"
    if not expect_status(what + ", running session", [args.checked_vm, "-headless", image], 10):
        return
    for n in (1, 2):
        expect_status("%s, saved image, start %d" % (what, n), [args.zervaw, "-headless", image], 20)


KEPT_ZONE_PROGRAM = """Object subclass: #Tests
	instanceVariableNames: ''
	classVariableNames: ''
	package: 'Tests'!

!Tests class methodsFor: 'running'!
snapshotPrimitive
	<primitive: 97 error: ec>
	^ ec!

main
	^ self snapshotPrimitive == false ifTrue: [10] ifFalse: [20]! !
"""


def code_zone_size_kept(args):
    """A snapshot of an image that never set its code-zone size keeps the size its header asked for."""
    source = os.path.join(args.work, "kept_zone.st")
    with open(source, "w") as f:
        f.write(KEPT_ZONE_PROGRAM)
    image = os.path.join(args.work, "kept-zone-%s.image" % args.set)
    result = run([args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", args.set,
                  "--kernel", args.kernel, "--code-zone-kb", "24", source])
    if result.returncode != 0:
        sys.stdout.write(result.stdout.decode(errors="replace"))
        raise SystemExit("FAIL: the kept-zone program did not build")
    if not expect_status("code-zone size kept, running session", [args.zervaw, "-headless", image], 10):
        return
    header = run([args.imgbuild, "dump", "header", image]).stdout.decode(errors="replace")
    if "desired code size (KB): 24\n" not in header:
        sys.stdout.write(header)
        failures.append("code-zone size kept: the saved header does not ask for 24 KB")


def failed_snapshot(args, what, image, arguments=(), preexec=None):
    before = read(image)
    expect_status(what, [args.zervaw, "-headless", image] + list(arguments), 1, preexec)
    if read(image) != before:
        failures.append(what + ": the image it started from changed")
    directory = os.path.dirname(image)
    leftovers = [f for f in os.listdir(directory) if f.startswith(os.path.basename(image) + ".")]
    if leftovers:
        failures.append(what + ": temporary files left: %s" % leftovers)


def limit_file_size():
    # Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))


def failures_of_writing(args):
    image = os.path.join(args.work, "failure-%s.image" % args.set)
    build(args, "snapshot_failure.st", image)
    failed_snapshot(args, "no such directory", image, [os.path.join(args.work, "missing", "x.image")])
    plain_file = os.path.join(args.work, "plain-file")
    open(plain_file, "w").close()
    failed_snapshot(args, "directory is a file", image, [os.path.join(plain_file, "x.image")])
    # The image's own name: the write breaks off part way, the old file stays.
    failed_snapshot(args, "file-size limit", image, [], limit_file_size)
    if os.geteuid() == 0:
        print("skipped: read-only directory (root may write into it)")
        return
    locked = os.path.join(args.work, "read-only")
    os.makedirs(locked, exist_ok=True)
    locked_image = os.path.join(locked, "failure.image")
    shutil.copyfile(image, locked_image)
    os.chmod(locked, stat.S_IRUSR | stat.S_IXUSR)
    try:
        failed_snapshot(args, "read-only directory", locked_image)
    finally:
        os.chmod(locked, stat.S_IRWXU)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--imgbuild", "--zervaw", "--checked-vm", "--kernel", "--work", "--programs"):
        parser.add_argument(option, required=True)
    parser.add_argument("--set", choices=["primary", "alternate"], required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    round_trip(args, "plain", [])
    round_trip(args, "two-segments", ["--two-segments", "--free-chunks"])
    # With the JIT compiling on first send: no code address reaches the file.
    round_trip(args, "jit", ["--jit-on-first-send"])
    code_zone_size_kept(args)
    foreign_objects_resumed(args)
    failures_of_writing(args)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
