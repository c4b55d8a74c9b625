# Method-cache-heavy: one send site that meets four receiver classes in turn,
# 4,000,000 times, as in poly.st (and poly.lua): two method calls per step,
# value (answering a constant) and next (answering the next receiver).
import sys


class Shape:
    def next(self):
        return self.following


class A(Shape):
    def value(self):
        return 11


class B(Shape):
    def value(self):
        return 12


class C(Shape):
    def value(self):
        return 13


class D(Shape):
    def value(self):
        return 14


a, b, c, d = A(), B(), C(), D()
a.following, b.following, c.following, d.following = b, c, d, a
o, total = a, 0
i = 0
while i < 4000000:
    total += o.value()
    o = o.next()
    i += 1
sys.exit(0 if total == 50000000 else 1)
