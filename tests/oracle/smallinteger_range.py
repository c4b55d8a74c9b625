"""The SmallInteger range and the values at its edges that the arithmetic
tests try, decided by Python's integers: one table for the programs that test
the inline special selectors (tests/programs/smallinteger_edges.py), the
primitives (tests/programs/primitive_edges.py) and the random differential
programs (tests/programs/differential_programs.py)."""

MAX = 2 ** 30 - 1
MIN = -(2 ** 30)

# Operands: around zero, the 16-bit and square-root edges (a product that just
# fits or just does not), the range's ends and its middle.
EDGE_VALUES = [0, 1, -1, 2, -2, 3, 7, -7, 32767, 32768, -32768, -32769, 46340, 46341,
               MAX, MAX - 1, MIN, MIN + 1, 2 ** 29, -(2 ** 29)]

# Shift counts: small, at the word's edges either way, and beyond.
SHIFTS = [0, 1, 2, 15, 29, 30, 31, 32, -1, -2, -29, -30, -31, -32, -40]


def fits(value):
    return MIN <= value <= MAX
