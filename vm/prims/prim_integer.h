// What the integer primitives offer the rest of the system besides their
// table entries.
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

extern "C" {

// The number of significant bits of u: the 1-based position of its highest
// set bit, 0 for 0.
vlInt highBit(uvlInt u);

// Floored quotient and modulo of two SmallInteger values (both rounded
// towards negative infinity, so the modulo has the divisor's sign), for
// primitives 12 and 11 and the special-selector bytecodes of // and \\.
// Inline: the bytecodes use them on their fast paths. False, with nothing
// stored, when the divisor is 0 or the quotient does not fit a SmallInteger
// (only -2^30 // -1).
inline bool doPrimitiveDivby(vlInt x, vlInt y, vlInt* quotient) {
  if (y == 0) return false;
  vlInt q = x / y;
  if ((x % y != 0) && ((x < 0) != (y < 0))) q--;
  if (!isIntegerValue(q)) return false;
  *quotient = q;
  return true;
}
inline bool doPrimitiveModby(vlInt x, vlInt y, vlInt* remainder) {
  if (y == 0) return false;
  vlInt r = x % y;
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  *remainder = r;
  return true;
}

}  // extern "C"
