#!/usr/bin/env python3
"""The VM in a real SDL2 window on a virtual X server of its own (Xvfb).

    window_session_test.py --imgbuild IMGBUILD --zervaw ZERVAW --kernel KERNEL --set SET --work DIR

Builds window_session.st, runs it with -interactive and checks it from
outside: screenshots of the window (xwd, converted by ImageMagick) against
the pixels the program drew, the window kept when the display Form changes
size, and input sent by xdotool through the X server, which the program
checks and answers for with its exit status. Exits 77 (skipped) only when
Xvfb cannot start."""

import argparse
import os
import shutil
import subprocess
import sys
import time

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 64, 48
# Seconds to wait for what the window must come to show: generous, since a loaded machine may be slow to draw,
# and spent only when something is wrong.
PATIENCE = 60


def pattern(x, y):
    return (x * 4, y * 5, 0x40)


def start_xvfb():
    """(process, display) on a display number the server chose itself, or (None, reason).

    Xvfb -displayfd takes the first number whose lock it can create and writes it once it
    accepts connections, so sessions started at once never meet on one display."""
    if not shutil.which("Xvfb"):
        return None, "Xvfb is not installed"
    ready, told = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=(told,))
    os.close(told)
    with os.fdopen(ready, "rb") as reply:
        number = reply.readline().strip()
    if not number.isdigit():
        if server.poll() is None:
            server.kill()
        error = server.communicate()[1].decode(errors="replace").strip()
        return None, "Xvfb did not start: %s" % (error.splitlines()[-1] if error else "no display number")
    return server, ":%s" % number.decode()


def x(env, *command):
    return subprocess.run(list(command), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)


def screenshot(env, window):
    """(the window's pixels as rows of (r, g, b), None) or (None, why there are none)."""
    shot = x(env, "sh", "-c", "xwd -silent -id %s | convert xwd:- -depth 8 rgb:-" % window)
    if shot.returncode != 0:
        return None, "xwd | convert ended with %d: %s" % (shot.returncode, shot.stderr.decode(errors="replace").strip())
    data = shot.stdout
    if len(data) != WIDTH * HEIGHT * 3:
        return None, "%d bytes, not %d (window %s)" % (len(data), WIDTH * HEIGHT * 3, geometry(env, window))
    return [[tuple(data[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3]) for x in range(WIDTH)] for y in range(HEIGHT)], None


def wait_for(env, window, expected, what):
    """Polls screenshots until every pixel is what expected(x, y) says."""
    deadline = time.time() + PATIENCE
    last = None
    while time.time() < deadline:
        pixels, why = screenshot(env, window)
        if pixels is not None:
            wrong = [(px, py) for py in range(HEIGHT) for px in range(WIDTH) if pixels[py][px] != expected(px, py)]
            if not wrong:
                return True
            last = "%d pixels differ, first at %s: %s, expected %s" % (
                len(wrong), wrong[0], pixels[wrong[0][1]][wrong[0][0]], expected(*wrong[0]))
        elif last is None or last.startswith("no screenshot"):
            last = "no screenshot of the window: " + why
        time.sleep(0.1)
    print("FAIL: %s: %s" % (what, last))
    return False


def geometry(env, window):
    shown = x(env, "xdotool", "getwindowgeometry", window)
    return shown.stdout.decode().split("\n", 1)[1].strip() if shown.returncode == 0 else None


def session(args, env, vm):
    window = None
    deadline = time.time() + PATIENCE
    while window is None and time.time() < deadline:
        if vm.poll() is not None:
            print("FAIL: the VM ended with status %d before its window appeared" % vm.returncode)
            return False
        # The VM's window once it shows something of the Form's size: a window found before it is
        # mapped, or one of the toolkit's own, shows nothing to compare.
        found = x(env, "xdotool", "search", "--pid", str(vm.pid))
        for candidate in found.stdout.split() if found.returncode == 0 else []:
            if screenshot(env, candidate.decode())[0] is not None:
                window = candidate.decode()
                break
        else:
            time.sleep(0.1)
    if window is None:
        found = x(env, "xdotool", "search", "--pid", str(vm.pid)).stdout.split()
        print("FAIL: no window of the VM showed the Form (windows %s: %s)" % (
            [w.decode() for w in found], [screenshot(env, w.decode())[1] for w in found]))
        return False

    if not wait_for(env, window, pattern, "the display Form shown"):
        return False
    placed = geometry(env, window)

    # Rows 10-19 and 30-39 change in the Form; only rows 10-19 are shown.
    x(env, "xdotool", "mousemove", "--window", window, "30", "30")
    x(env, "xdotool", "key", "r")
    if not wait_for(env, window, lambda px, py: (255, 0, 0) if 10 <= py < 20 else pattern(px, py),
                    "only the rectangle shown changes"):
        return False

    # A Form of another size: a new texture, stretched over the same window.
    x(env, "xdotool", "key", "s")
    if not wait_for(env, window, lambda px, py: (0, 0, 255), "a display Form of a new size"):
        return False
    found = x(env, "xdotool", "search", "--pid", str(vm.pid))
    if found.stdout.split()[:1] != [window.encode()] or geometry(env, window) != placed:
        print("FAIL: the window changed with the display Form's size (%s, %s)" % (found.stdout, geometry(env, window)))
        return False

    # The input the program checks, as a peer sends it: keys, a wheel notch, a click.
    x(env, "xdotool", "key", "ctrl+c", "a", "Right")
    x(env, "xdotool", "click", "5")
    x(env, "xdotool", "mousemove", "--window", window, "10", "20")
    x(env, "xdotool", "click", "1")
    time.sleep(0.2)
    x(env, "xdotool", "key", "q")
    try:
        status = vm.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        print("FAIL: the VM did not end after the key q")
        return False
    if status != 0:
        print("FAIL: the program ended with status %d (20 + n: event n of its list did not arrive)" % status)
        return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--imgbuild", required=True)
    parser.add_argument("--zervaw", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--set", default="primary")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    image = os.path.join(args.work, "window_session-%s.image" % args.set)
    built = subprocess.run([args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", args.set,
                            "--kernel", args.kernel, os.path.join(HERE, "window_session.st")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if built.returncode != 0:
        sys.stdout.write(built.stdout.decode(errors="replace"))
        print("FAIL: the program did not build")
        return 1
    for tool in ("xdotool", "xwd", "convert"):
        if not shutil.which(tool):
            print("FAIL: %s is not installed (tools/setup.sh installs it)" % tool)
            return 1

    server, display = start_xvfb()
    if server is None:
        print("SKIP: %s" % display)
        return SKIPPED
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("SDL_VIDEODRIVER", None)
    vm = subprocess.Popen([args.zervaw, "-interactive", image], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        ok = session(args, env, vm)
    finally:
        if vm.poll() is None:
            vm.kill()
        output = vm.communicate()[0]
        server.terminate()
        server.wait()
    if not ok:
        sys.stdout.write(output.decode(errors="replace"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
