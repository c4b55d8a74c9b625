# Block-heavy: a one-argument closure that reads an outer variable, called
# 5,000,000 times from a loop, as in blocks.st.
import sys


def run():
    step = 3
    add = lambda x: x + step  # noqa: E731
    total = 0
    i = 0
    while i < 5000000:
        total = add(total)
        i += 1
    return total


sys.exit(0 if run() == 15000000 else 1)
