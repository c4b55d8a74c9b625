/* Bytecode-heavy: the classic flag sieve over 8190 entries, 300 times, as in
   sieve.st; the flags are bytes, as a C programmer writes it. */
#include <stdlib.h>

int main(void) {
  static volatile char flagsStore[8191];
  char *flags = (char *)flagsStore;
  int count = 0;
  for (int iteration = 0; iteration < 300; iteration++) {
    count = 0;
    for (int i = 1; i <= 8190; i++) flags[i] = 1;
    for (int i = 2; i <= 8190; i++) {
      if (flags[i]) {
        for (int k = i + i; k <= 8190; k += i) flags[k] = 0;
        count++;
      }
    }
    __asm__ volatile("" ::: "memory");  /* each pass really runs */
  }
  return count == 1027 ? 0 : 1;
}
