/* Block-heavy: a one-argument closure (code and a captured variable) called
   5,000,000 times through a pointer the compiler cannot see through, as in
   blocks.st. */
#include <stdlib.h>

struct closure {
  int (*code)(const struct closure *self, int x);
  int step;
};

__attribute__((noinline)) static int add(const struct closure *self, int x) { return x + self->step; }

int main(void) {
  struct closure block = {add, 3};
  const struct closure *volatile blockRef = &block;
  int sum = 0;
  for (int i = 1; i <= 5000000; i++) {
    const struct closure *b = blockRef;
    sum = b->code(b, sum);
  }
  return sum == 15000000 ? 0 : 1;
}
