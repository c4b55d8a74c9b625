/* Method-cache-heavy, the C way: four "classes" as tables of functions, one
   call site meeting the four in turn, 4,000,000 times; two indirect calls per
   step, value (a constant) and next (the next receiver), as in poly.st. */
#include <stdlib.h>

struct shape;
struct shapeClass {
  int (*value)(const struct shape *self);
  const struct shape *(*next)(const struct shape *self);
};
struct shape {
  const struct shapeClass *cls;
  const struct shape *following;
};

__attribute__((noinline)) static int value11(const struct shape *self) { (void)self; return 11; }
__attribute__((noinline)) static int value12(const struct shape *self) { (void)self; return 12; }
__attribute__((noinline)) static int value13(const struct shape *self) { (void)self; return 13; }
__attribute__((noinline)) static int value14(const struct shape *self) { (void)self; return 14; }
__attribute__((noinline)) static const struct shape *next(const struct shape *self) { return self->following; }

static const struct shapeClass classes[4] = {{value11, next}, {value12, next}, {value13, next}, {value14, next}};

int main(void) {
  static struct shape a, b, c, d;
  a = (struct shape){&classes[0], &b};
  b = (struct shape){&classes[1], &c};
  c = (struct shape){&classes[2], &d};
  d = (struct shape){&classes[3], &a};
  const struct shape *volatile start = &a;
  const struct shape *o = start;
  int sum = 0;
  for (int i = 0; i < 4000000; i++) {
    sum += o->cls->value(o);
    o = o->cls->next(o);
  }
  return sum == 50000000 ? 0 : 1;
}
