"""What the benchmark scripts share: finding the built tools and the other
language implementations, building a program's images in both bytecode sets,
timing runs, and printing one table of zervaw's times beside the others' for
the same programs.

A program NAME exists once per language in its folder (NAME.st, NAME.lua,
NAME.py and, where a script asks for it, NAME.c), doing the same work; every
run must end with exit status 0, which the programs answer only when their
result is right.
"""

import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BYTECODE_SETS = ("primary", "alternate")


def built_tool(build_dir, *path):
    tool = os.path.join(build_dir, *path)
    if not os.access(tool, os.X_OK):
        sys.exit("%s not found: build first (cmake --build %s)" % (tool, build_dir))
    return tool


def ensure_tool(command, package):
    """The path of command, installing Debian's package with apt-get when it
    is missing (as root or through sudo)."""
    tool = shutil.which(command)
    if tool:
        return tool
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing %s ..." % package, file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", package], check=True, stdout=subprocess.DEVNULL)
    tool = shutil.which(command)
    if not tool:
        sys.exit("%s could not be installed" % package)
    return tool


def ensure_lua():
    return ensure_tool("lua5.4", "lua5.4")


# The columns beside zervaw's: a heading and a function (folder, program,
# scratch directory) -> the command that runs that program. Lua 5.4 and
# Python 3 by default.
def lua_column():
    lua = ensure_lua()
    return ("lua5.4", lambda folder, program, directory: [lua, os.path.join(folder, program + ".lua")])


def luajit_column(jit):
    luajit = ensure_tool("luajit", "luajit")
    options = [] if jit else ["-joff"]
    return ("luajit" if jit else "ljit-joff",
            lambda folder, program, directory: [luajit] + options + [os.path.join(folder, program + ".lua")])


def python_column():
    return ("python3", lambda folder, program, directory: [sys.executable, os.path.join(folder, program + ".py")])


def gcc_column():
    """NAME.c compiled with gcc -O2 -m32, as zervaw's own code is built."""
    gcc = ensure_tool("gcc", "gcc-multilib")

    def command(folder, program, directory):
        executable = os.path.join(directory, program + "-gcc")
        if not os.path.exists(executable):
            subprocess.run([gcc, "-O2", "-m32", "-o", executable, os.path.join(folder, program + ".c")], check=True)
        return [executable]

    return ("gcc-O2", command)


def checked_run(command):
    """Runs command and answers its standard error; stops on a non-zero exit."""
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("%s exited with %d\n%s" % (" ".join(command), result.returncode,
                                            result.stderr.decode(errors="replace")))
    return result.stderr.decode(errors="replace")


def best_time(command, runs):
    """The fastest of `runs` wall-clock times."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        checked_run(command)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def build_image(imgbuild, source, entry, bytecode_set, directory, mode=("default", [])):
    """The program's image, built with the builder options of mode (a name
    and a list of options: none for the VM's normal mode, which compiles
    methods on a method-cache hit and switches hot loops to machine code)."""
    name = os.path.splitext(os.path.basename(source))[0]
    label, options = mode
    image = os.path.join(directory, "%s-%s-%s.image" % (name, bytecode_set, label))
    subprocess.run([imgbuild, "build", "-o", image, "--entry", entry, "--set", bytecode_set,
                    "--kernel", os.path.join(ROOT, "kernel"), source] + list(options), check=True)
    return image


# The VM's modes a benchmark can be run in: the first is the normal one.
DEFAULT_MODE = ("default", [])
INTERPRETED_MODE = ("interpreted", ["--interpreted"])
SMALL_ZONE_MODE = ("16KB-zone", ["--code-zone-kb", "16"])


def zervaw_times(zervaw, imgbuild, folder, program, entry, runs, directory, mode):
    """{set: best time} of the program in both bytecode sets, and its images."""
    times, images = {}, {}
    for bytecode_set in BYTECODE_SETS:
        image = build_image(imgbuild, os.path.join(folder, program + ".st"), entry, bytecode_set, directory, mode)
        images[bytecode_set] = image
        times[bytecode_set] = best_time([zervaw, "-headless", image], runs)
    return times, images


def compare(build_dir, folder, entries, programs, runs, directory, columns=None, modes=(DEFAULT_MODE,)):
    """Prints the side-by-side table for programs (names in folder, each run
    by its entry in entries) in the first of modes and answers their images
    by (name, set). The other implementations are columns (see lua_column); a
    ratio above 1 means zervaw is the faster. Each further mode gets a table
    of its own: its times, their ratio to the first mode's and to the
    others'."""
    zervaw = built_tool(build_dir, "zervaw")
    imgbuild = built_tool(build_dir, "tools", "imgbuild", "imgbuild")
    if columns is None:
        columns = [lua_column(), python_column()]
    width = max(12, max(len(program) for program in programs))
    headings = [name for name, _ in columns]
    print(("%-*s %10s %10s" + " %10s" * len(columns) + "  ratios: " + " %9s" * len(columns)) % tuple(
        [width, modes[0][0], "primary", "alternate"] + headings + headings))
    images = {}
    rows = []
    for program in programs:
        times, built = zervaw_times(zervaw, imgbuild, folder, program, entries[program], runs, directory, modes[0])
        for bytecode_set, image in built.items():
            images[(program, bytecode_set)] = image
        others = [best_time(command(folder, program, directory), runs) for _, command in columns]
        ours = min(times.values())
        print(("%-*s %9.3fs %9.3fs" + " %9.3fs" * len(columns) + "          " + " %9.2f" * len(columns)) % tuple(
            [width, program, times["primary"], times["alternate"]] + others + [other / ours for other in others]))
        rows.append((program, ours, others))
    print("ratios are the other's time over zervaw's (the faster of its two bytecode sets): above 1, zervaw is faster")
    for mode in modes[1:]:
        print()
        print(("%-*s %10s %10s  over: %9s" + " %9s" * len(columns)) % tuple(
            [width, mode[0], "primary", "alternate", modes[0][0]] + headings))
        for program, ours, others in rows:
            times, _ = zervaw_times(zervaw, imgbuild, folder, program, entries[program], runs, directory, mode)
            best = min(times.values())
            print(("%-*s %9.3fs %9.3fs        %9.2f" + " %9.2f" * len(columns)) % tuple(
                [width, program, times["primary"], times["alternate"], best / ours] +
                [best / other for other in others]))
        print("%s ratios are zervaw's time in that mode (the faster set) over the other's: below 1, it is faster"
              % mode[0])
    return images
