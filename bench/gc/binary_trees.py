# Allocation- and collection-heavy: binary trees of depth 4 to 16 built and
# checked, with a long-lived tree of depth 16 alive throughout, as in
# binary_trees.st (and binary_trees.lua). Nodes are objects of two fields.
import sys


class Node:
    __slots__ = ("left", "right")

    def __init__(self, left, right):
        self.left = left
        self.right = right

    def check(self):
        if self.left is None:
            return 1
        return 1 + self.left.check() + self.right.check()


def bottom_up(depth):
    if depth > 0:
        return Node(bottom_up(depth - 1), bottom_up(depth - 1))
    return Node(None, None)


max_depth = 16
if bottom_up(max_depth + 1).check() != (1 << (max_depth + 2)) - 1:
    sys.exit(1)
long_lived = bottom_up(max_depth)
for depth in range(4, max_depth + 1, 2):
    iterations = 1 << (max_depth - depth + 4)
    total = 0
    for _ in range(iterations):
        total += bottom_up(depth).check()
    if total != iterations * ((1 << (depth + 1)) - 1):
        sys.exit(2)
sys.exit(0 if long_lived.check() == (1 << (max_depth + 1)) - 1 else 3)
