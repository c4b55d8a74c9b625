// Stands in for the primitive support interface until it is built in: only
// failure reporting.
#include "vm/interpreter.h"
#include "vm/primitive_support.h"

extern "C" vlInt success(vlInt flag) {
  if (!flag && primFailCode == 0) primFailCode = 1;
  return flag;
}
