// The primitive support interface: failure reporting.
#include "vm/primitive_support.h"

#include "vm/interpreter.h"

extern "C" {

vlInt success(vlInt flag) {
  if (!flag && primFailCode == 0) primFailCode = 1;
  return flag;
}

}  // extern "C"
