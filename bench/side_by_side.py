"""What the benchmark scripts share: finding the built tools and Lua 5.4,
building a program's images in both bytecode sets, timing runs, and printing
one table of zervaw's times beside Lua's and Python's for the same programs.

A program NAME exists three times in its folder (NAME.st, NAME.lua, NAME.py),
doing the same work; every run must end with exit status 0, which the
programs answer only when their result is right.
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


def ensure_lua():
    lua = shutil.which("lua5.4")
    if lua:
        return lua
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("installing lua5.4 ...", file=sys.stderr)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "lua5.4"], check=True, stdout=subprocess.DEVNULL)
    lua = shutil.which("lua5.4")
    if not lua:
        sys.exit("lua5.4 could not be installed")
    return lua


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


def build_image(imgbuild, source, entry, bytecode_set, directory):
    name = os.path.splitext(os.path.basename(source))[0]
    image = os.path.join(directory, "%s-%s.image" % (name, bytecode_set))
    subprocess.run([imgbuild, "build", "-o", image, "--entry", entry, "--set", bytecode_set,
                    "--kernel", os.path.join(ROOT, "kernel"), source], check=True)
    return image


def compare(build_dir, folder, entries, programs, runs, directory):
    """Prints the side-by-side table for programs (names in folder, each run
    by its entry in entries) and answers their images by (name, set)."""
    zervaw = built_tool(build_dir, "zervaw")
    imgbuild = built_tool(build_dir, "tools", "imgbuild", "imgbuild")
    lua = ensure_lua()
    width = max(6, max(len(program) for program in programs))
    print("%-*s %10s %10s %10s %10s %12s %12s" % (width, "", "primary", "alternate", "lua5.4", "python3",
                                                  "lua/zervaw", "python/zervaw"))
    images = {}
    for program in programs:
        times = {}
        for bytecode_set in BYTECODE_SETS:
            image = build_image(imgbuild, os.path.join(folder, program + ".st"), entries[program], bytecode_set,
                                directory)
            images[(program, bytecode_set)] = image
            times[bytecode_set] = best_time([zervaw, "-headless", image], runs)
        times["lua"] = best_time([lua, os.path.join(folder, program + ".lua")], runs)
        times["python"] = best_time([sys.executable, os.path.join(folder, program + ".py")], runs)
        ours = min(times["primary"], times["alternate"])
        print("%-*s %9.3fs %9.3fs %9.3fs %9.3fs %12.2f %12.2f" % (
            width, program, times["primary"], times["alternate"], times["lua"], times["python"],
            times["lua"] / ours, times["python"] / ours))
    print("ratios above 1 mean zervaw is faster (the faster of its two bytecode sets)")
    return images
