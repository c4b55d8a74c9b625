// The engine's checked store: every pointer store the interpreter and the
// primitives make into an object goes through the write barrier.
#pragma once

#include "vm/gc/scavenger.h"  // storePointerofObjectwithValue, the write barrier
#include "vm/vltypes.h"

extern "C" {

// An old object receiving a young object that it does not yet remember enters
// the remembered set. No immutability test: nothing refuses a store.
inline vlInt storePointerWithCheck(vlInt index, vlInt object, vlInt value) {
  return storePointerofObjectwithValue(index, object, value);
}

}  // extern "C"
