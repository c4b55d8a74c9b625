# Allocation-heavy with few survivors: 10,000,000 small arrays made in a
# loop, the last 64 kept in a ring, as in alloc_loop.st (and alloc_loop.lua).
import sys

ring = [None] * 64
for i in range(1, 10000001):
    item = [i, None, None, None]
    ring[i % 64] = item
for k in range(64):
    v = ring[k][0]
    if v % 64 != k:
        sys.exit(1)
    if v <= 10000000 - 64:
        sys.exit(2)
sys.exit(0)
