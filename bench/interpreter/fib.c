/* Send-heavy: doubly recursive Fibonacci, as in fib.st; a plain recursive
   function, left for gcc to optimise as it will. */
#include <stdlib.h>

__attribute__((noinline)) static int fib(int n) {
  if (n < 2) return n;
  return fib(n - 1) + fib(n - 2);
}

int main(void) {
  volatile int n = 32;
  return fib(n) == 2178309 ? 0 : 1;
}
