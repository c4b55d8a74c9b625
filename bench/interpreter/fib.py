# Send-heavy: doubly recursive Fibonacci as a method sent to self, as in
# fib.st (and fib.lua): every call looks the method up through the receiver.
import sys


class BenchFib:
    def fib(self, n):
        if n < 2:
            return n
        return self.fib(n - 1) + self.fib(n - 2)


sys.exit(0 if BenchFib().fib(32) == 2178309 else 1)
