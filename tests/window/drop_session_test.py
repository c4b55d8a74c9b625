#!/usr/bin/env python3
"""Files dropped on the VM's SDL2 window, under a virtual X server (Xvfb).

    drop_session_test.py --imgbuild IMGBUILD --vm DROP_EVENTS_VM --kernel KERNEL --set SET --work DIR

The VM with the DropEvents module puts an SDL drop event of a file this driver
wrote on SDL's queue; drop_session.st reads the file's name and contents
through DropPlugin. Exits 77 (skipped) only when Xvfb cannot start."""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_session_test import SKIPPED, start_xvfb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The window system's buffer for a dropped path holds 259 bytes and the end.
NAME_BUFFER = 259


def main():
    parser = argparse.ArgumentParser()
    for option in ("--imgbuild", "--vm", "--kernel", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--set", default="primary")
    args = parser.parse_args()
    work = os.path.abspath(os.path.join(args.work, "drop-" + args.set))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dropped = os.path.join(work, "dropped.txt")
    with open(dropped, "w") as f:
        f.write("the dropped file")
    # A file whose path is exactly what the buffer holds: a longer drop cut to
    # the buffer would name it.
    prefix = os.path.join(work, "p")
    cut = prefix + "x" * (NAME_BUFFER - len(prefix))
    with open(cut, "w") as f:
        f.write("must not be opened")
    long_name = cut + "-and-more"
    source = os.path.join(work, "paths.st")
    with open(source, "w") as f:
        f.write("!Tests class methodsFor: 'paths'!\nfile\n\t^ '%s'!\n\nlongFile\n\t^ '%s'! !\n" % (dropped, long_name))
    image = os.path.join(work, "drop.image")
    subprocess.run([args.imgbuild, "build", "-o", image, "--entry", "Tests main", "--set", args.set,
                    "--kernel", args.kernel, os.path.join(HERE, "drop_session.st"), source], check=True)
    server, display = start_xvfb()
    if server is None:
        print("SKIP: %s" % display)
        return SKIPPED
    try:
        env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11")
        ran = subprocess.run([args.vm, "-interactive", image], env=env, cwd=work, capture_output=True, text=True,
                             timeout=120)
    finally:
        server.kill()
        server.wait()
    expected = ("before: '' nil\n"
                "name: true true\n"
                "read: the dropped file the dropped file (two handles: true)\n"
                "index 2: #failed nil\n"
                "too long: '' nil\n")
    if ran.returncode != 0 or ran.stdout != expected:
        print("FAIL: status %d (expected 0)\n--- printed\n%s--- expected\n%s--- stderr\n%s" %
              (ran.returncode, ran.stdout, expected, ran.stderr[-2000:]))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
