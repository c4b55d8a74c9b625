"""The program's command line, run against the real program.

Each case runs a private copy of zervaw, so that its own directory holds only
what the case puts there, from a fresh working directory. "found" means the
image file opened: the program went past the lookup (whatever the image then
does, it does not end with the no-image status 8 or the option status 7).
"""
import os
import shutil
import subprocess
import sys
import tempfile

NO_IMAGE = 8
UNKNOWN_OPTION = 7

# (name, arguments, files in the working directory, files beside the program,
#  expected status or "found", expected stdout, expected stderr or None)
CASES = [
    ("no arguments, no image", [], [], [], NO_IMAGE, "", ""),
    ("no arguments, default image in cwd", [], ["Zerva.image"], [], "found", None, None),
    ("no arguments, default image beside program", [], [], ["Zerva.image"], "found", None, None),
    ("-headless my finds my.image", ["-headless", "my"], ["my.image"], [], "found", None, None),
    ("-headless my without my.image", ["-headless", "my"], ["my"], [], NO_IMAGE, "", ""),
    ("my.image -headless", ["my.image", "-headless"], ["my.image"], [], "found", None, None),
    ("my.image.bak is kept", ["my.image.bak"], ["my.image.bak"], [], "found", None, None),
    ("--headless", ["--headless"], ["Zerva.image"], [], "found", None, None),
    ("every option", ["-headless", "--no-interactive", "-interactive", "--headfull",
                      "-trace-module-loads", "--full-trace"], ["Zerva.image"], [], "found", None, None),
    ("-- a b takes the default image", ["--", "a", "b"], ["Zerva.image", "a.image"], [],
     "found", None, None),
    ("-- a b never takes a as the image", ["--", "a", "b"], ["a.image"], [], NO_IMAGE, "", ""),
    ("options after the image are the image's", ["my.image", "-x"], ["my.image"], [],
     "found", None, None),
    ("-x", ["-x"], ["Zerva.image"], [], UNKNOWN_OPTION, "", "unknown option: -x\n"),
    ("bare -", ["-"], ["Zerva.image"], [], UNKNOWN_OPTION, "", "unknown option: -\n"),
    ("options are case-sensitive", ["-Headless"], ["Zerva.image"], [], UNKNOWN_OPTION, "",
     "unknown option: -Headless\n"),
    ("unknown option after a good one", ["-headless", "---headless"], [], [], UNKNOWN_OPTION, "",
     "unknown option: ---headless\n"),
    ("missing image", ["nothere.image"], [], [], NO_IMAGE, "", ""),
    ("image name one byte too long", ["n" * 254], [], [], NO_IMAGE, "", "image name too long"),
    ("image name far too long", ["n" * 5000], [], [], NO_IMAGE, "", "image name too long"),
]


def run(program, args, cwd):
    return subprocess.run([program] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)


def install(program, directory):
    os.makedirs(directory, exist_ok=True)
    copy = os.path.join(directory, "zervaw")
    shutil.copy2(program, copy)
    return copy


def touch(directory, names):
    for name in names:
        with open(os.path.join(directory, name), "wb") as f:
            f.write(b"not an image")


def check(name, result, status, stdout, stderr, failures):
    problems = []
    if status == "found":
        if result.returncode in (NO_IMAGE, UNKNOWN_OPTION):
            problems.append(f"image not found: status {result.returncode}")
    elif result.returncode != status:
        problems.append(f"status {result.returncode}, expected {status}")
    if stdout is not None and result.stdout != stdout:
        problems.append(f"stdout {result.stdout!r}, expected {stdout!r}")
    if stderr is not None:
        # An exact text, or (for messages of our own) a part of it.
        exact = stderr == "" or stderr.endswith("\n")
        if (result.stderr != stderr) if exact else (stderr not in result.stderr):
            problems.append(f"stderr {result.stderr!r}, expected {stderr!r}")
    if problems:
        failures.append(f"{name}: " + "; ".join(problems))


def table_cases(program, root, failures):
    for index, (name, args, cwd_files, program_files, status, stdout, stderr) in enumerate(CASES):
        case_dir = os.path.join(root, f"case{index}")
        cwd = os.path.join(case_dir, "cwd")
        os.makedirs(cwd)
        copy = install(program, os.path.join(case_dir, "bin"))
        touch(cwd, cwd_files)
        touch(os.path.dirname(copy), program_files)
        check(name, run(copy, args, cwd), status, stdout, stderr, failures)


def absolute_name(root, length):
    """An absolute name of exactly length bytes under root, its directories made."""
    directory = os.path.join(root, "abs" + str(length))
    os.makedirs(directory)
    name = os.path.join(directory, "")
    while len(name) < length:
        part = "p" * min(100, length - len(name))
        name = os.path.join(name, part)
        if len(name) < length - 1:
            os.makedirs(name)
            name = os.path.join(name, "")
    assert len(name) == length, name
    return name


def buffer_edges(program, root, failures):
    """Names at the edge of the 260-byte buffers, alone and joined."""
    cwd = os.path.join(root, "plain")
    os.makedirs(cwd)
    touch(cwd, ["Zerva.image"])
    plain_copy = install(program, os.path.join(root, "bin"))

    # 253 bytes and ".image" fill the buffer exactly; one byte more is refused.
    longest = absolute_name(root, 253)
    touch("/", [longest + ".image"])
    check("longest image name", run(plain_copy, [longest], cwd), "found", None, None, failures)
    check("longest image name plus one", run(plain_copy, [longest + "n"], cwd), NO_IMAGE, "",
          "image name too long", failures)

    # A program directory longer than the 260-byte buffer: refused at once.
    deep = os.path.join(root, "deep", *(["d" * 50] * 6))
    copy = install(program, deep)
    check("program directory too long", run(copy, [], cwd), 1, "",
          "the program's directory does not fit", failures)

    # A program directory of about 200 bytes and a 100-byte name that is not
    # in the working directory: "%s/%s" does not fit.
    middle = os.path.join(root, "m" * (200 - len(root) - 2))
    copy = install(program, middle)
    name = "x" * 94 + ".image"
    check("program directory and image name too long together", run(copy, [name], cwd),
          NO_IMAGE, "", "the image's path in the program's directory does not fit", failures)

    # The name opens in the working directory but the absolute path is too long.
    long_cwd = os.path.join(root, "w" * (200 - len(root) - 2))
    os.makedirs(long_cwd)
    touch(long_cwd, [name])
    check("absolute image path too long", run(plain_copy, [name], long_cwd), NO_IMAGE, "",
          "the image's absolute path does not fit", failures)


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as root:
        root = os.path.realpath(root)
        table_cases(program, root, failures)
        buffer_edges(program, root, failures)
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(CASES) + 5} cases, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
