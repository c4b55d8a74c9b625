#!/usr/bin/env python3
"""The interpreter's decoding of every byte of both bytecode sets, checked
against their description: runs bytecode_decoding_cases (which reads the
description) for the program and runs that with run_program.py.

    bytecode_decoding.py --cases TOOL <run_program.py's arguments, without the program>
"""
import os
import subprocess
import sys


def main():
    args = sys.argv[1:]
    tool = args[args.index("--cases") + 1]
    del args[args.index("--cases"):args.index("--cases") + 2]
    work = args[args.index("--work") + 1]
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "bytecode_decoding.st")
    with open(source, "w", encoding="utf-8") as f:
        f.write(subprocess.run([tool], check=True, stdout=subprocess.PIPE, text=True).stdout)
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_program.py")
    return subprocess.call([sys.executable, runner] + args + [source])


if __name__ == "__main__":
    sys.exit(main())
