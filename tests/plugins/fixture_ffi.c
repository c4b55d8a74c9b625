/* A plain C library for the foreign-call tests, compiled by gcc as any
 * library the image might call: structures of 1, 2, 4, 8 and 12 bytes
 * passed and answered by value, cdecl and stdcall functions, 64-bit
 * integers, floats and doubles, writes through pointers, and echoes that
 * answer the very bits they were passed, so that a test sees how each type
 * was pushed and how each result is read. */
#include <stdint.h>
#include <string.h>

#define STRUCTURE(n) \
  typedef struct {   \
    uint8_t b[n];    \
  } Bytes##n;

STRUCTURE(1)
STRUCTURE(2)
STRUCTURE(4)
STRUCTURE(8)
STRUCTURE(12)

/* The structure's bytes reversed, each plus add: the order, the offset of
 * the argument after the structure and the structure answered all show. */
#define REVERSE(n)                                                             \
  Bytes##n fixtureReverse##n(Bytes##n in, int32_t add) {                       \
    Bytes##n out;                                                              \
    for (int i = 0; i < (n); i++) out.b[i] = (uint8_t)(in.b[(n) - 1 - i] + add); \
    return out;                                                                \
  }

REVERSE(1)
REVERSE(2)
REVERSE(4)
REVERSE(8)
REVERSE(12)

/* The same with the callee removing its arguments and the hidden pointer. */
__attribute__((stdcall)) Bytes12 fixtureStdcallReverse12(Bytes12 in, int32_t add) {
  return fixtureReverse12(in, add);
}

/* The arguments' order shows in the digits. */
int32_t fixtureDigits(int32_t a, int32_t b, int32_t c) { return a * 100 + b * 10 + c; }
__attribute__((stdcall)) int32_t fixtureStdcallDigits(int32_t a, int32_t b, int32_t c) { return a * 100 + b * 10 + c; }

int64_t fixtureMultiplyAdd64(int64_t a, int64_t b, int64_t c) { return (int64_t)((uint64_t)a * (uint64_t)b + (uint64_t)c); }

double fixtureMixed(float f, double d, int32_t i) { return (double)f * 2.0 + d + i; }
float fixtureHalf(float f) { return f / 2.0f; }

void fixtureFill(int32_t* out, int32_t count, int32_t first) {
  for (int32_t i = 0; i < count; i++) out[i] = first + i;
}

void fixtureStoreDouble(double* out, double value) { *out = value; }

/* The bytes of a structure reached through a pointer, summed. */
int32_t fixtureSum12(const Bytes12* in) {
  int32_t sum = 0;
  for (int i = 0; i < 12; i++) sum += in->b[i];
  return sum;
}

/* Echoes: the word or double word pushed, answered in EAX (and EDX), or on
 * the floating-point unit as the float or double of those bits. */
uint32_t fixtureEcho32(uint32_t word) { return word; }
uint64_t fixtureEcho64(uint64_t word) { return word; }
float fixtureFloatOfBits(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
double fixtureDoubleOfBits(uint64_t bits) {
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

/* A character pointer: a text, or null. */
const char* fixtureGreeting(int32_t which) { return which ? "hello from C" : 0; }

void fixtureNothing(void) {}

/* Sixteen pointers, for the limit on copied strings. */
int32_t fixtureCountChars(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                          const char* g, const char* h, const char* i, const char* j, const char* k, const char* l,
                          const char* m, const char* n, const char* o, const char* p) {
  const char* all[16] = {a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p};
  int32_t count = 0;
  for (int x = 0; x < 16; x++)
    if (all[x] != 0) count += (int32_t)strlen(all[x]);
  return count;
}

/* Results made after the image has run: each calls its function (a callback
 * thunk) first and builds its answer from what the callback answered, so
 * the call-out converts a structure, a string or a pointer result after
 * whatever the callback did to the object memory. */
typedef int32_t (*FixtureIntFunction)(int32_t);
Bytes12 fixtureReverse12AfterCall(Bytes12 in, FixtureIntFunction f, int32_t x) { return fixtureReverse12(in, f(x)); }
const char* fixtureGreetingAfterCall(FixtureIntFunction f, int32_t x) { return fixtureGreeting(f(x)); }
void* fixtureAddressAfterCall(FixtureIntFunction f, int32_t x) { return (void*)(uintptr_t)(uint32_t)f(x); }
