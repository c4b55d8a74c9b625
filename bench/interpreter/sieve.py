# Bytecode-heavy: the classic flag sieve over 8190 entries, 300 times.
# Same work as sieve.st and sieve.lua.
import sys

count = 0
flags = [True] * 8191
for _ in range(300):
    count = 0
    i = 1
    while i <= 8190:
        flags[i] = True
        i += 1
    i = 2
    while i <= 8190:
        if flags[i]:
            k = i + i
            while k <= 8190:
                flags[k] = False
                k += i
            count += 1
        i += 1
sys.exit(0 if count == 1027 else 1)
