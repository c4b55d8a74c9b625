// The receiver fields a method's bytecodes name, and the test that an object
// has them. The interpreter tests the receiver at each field bytecode; machine
// code tests it once, where a method or block starts, against the highest
// field its bytecodes name, and leaves a receiver without it to the
// interpreter. Nothing else keeps a receiver's shape: become, a method
// moved into another class, a class's format edited, all leave objects of a
// class with fewer fields than its methods name.
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

extern "C" {

// The highest receiver-variable index that the bytecodes from startPC to
// endPC (0-based byte offsets from slot 0, both inclusive) of method name,
// or -1 when they name none. Reads the method's own bytecode set; operands
// cut short by endPC are not counted.
vlInt maxReceiverFieldIndexInRange(vlInt method, vlInt startPC, vlInt endPC);
// The same over the whole method (block bodies included).
vlInt maxReceiverFieldIndexOf(vlInt method);

// The receiver a method may run on whose highest field is index: an object
// of a pointer format (a context included) with more than index slots.
// Compared unsigned: an index run up by extension prefixes past the sign bit
// names no field.
inline bool objectHasPointerField(vlInt object, vlInt index) {
  if (isImmediate(object) || formatOf(object) > EphemeronFormat) return false;
  const uvlInt field = static_cast<uvlInt>(index);
  const uvlInt raw = static_cast<uvlInt>(rawNumSlotsOf(object));
  return field < raw || (raw == OverflowSlotsMarker && field < static_cast<uvlInt>(numSlotsOf(object)));
}

}  // extern "C"
