# Send-heavy: doubly recursive Fibonacci. Same work as fib.st and fib.lua.
import sys


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


sys.exit(0 if fib(32) == 2178309 else 1)
