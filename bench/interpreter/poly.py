# Method-cache-heavy: one send site that meets four receiver classes in turn
# (a ring of four objects of different classes), 4,000,000 sends.
# Same work as poly.st and poly.lua.
import sys


class A:
    def value(self):
        return 1


class B:
    def value(self):
        return 2


class C:
    def value(self):
        return 3


class D:
    def value(self):
        return 4


a, b, c, d = A(), B(), C(), D()
a.next, b.next, c.next, d.next = b, c, d, a
o, total = a, 0
i = 0
while i < 4000000:
    total += o.value()
    o = o.next
    i += 1
sys.exit(0 if total == 10000000 else 1)
