// Heap enumeration: walking each space object by object, and the answers to
// "all objects" and "all instances of a class", built straight into the
// largest free chunk so that nothing is allocated before the answer's size is
// known.
//
// A walk visits old space (nilObj to endOfMemory, across the bridges), then
// past space (to pastSpaceStart), then eden (to freeStart). Objects of class
// index 31 or less (free chunks, bridges, forwarders, class-table pages,
// internal word objects) are never answered.
#pragma once

#include <type_traits>

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

extern "C" {

// The next object in obj's space, or that space's limit.
vlInt objectAfter(vlInt obj);
// The last object of its space that starts below address, or 0.
vlInt objectBefore(vlInt address);
// An Array of every visible object, or their count as a SmallInteger when the
// answer does not fit the largest free chunk (the heap is then unchanged).
vlInt allObjects(void);
// An Array of the class's visible instances, or their count as a SmallInteger
// when it does not fit; repairs a class entered under more than one index.
vlInt allInstancesOf(vlInt aClass);

}  // extern "C"

// Visits every visible object in the enumeration order.
void forEachVisibleObject(void (*visit)(vlInt obj, void* data), void* data);

// Visits every object (free chunks and bridges included) of the stretch
// [start, limit) of one space, in address order, from the object that begins
// at start. A visit that answers a bool stops the walk by answering false;
// the walk then answers false.
template <typename Visit>
bool walkSpace(vlInt start, vlInt limit, Visit&& visit) {
  if (static_cast<uvlInt>(start) >= static_cast<uvlInt>(limit)) return true;
  for (vlInt obj = objectStartingAt(start); static_cast<uvlInt>(obj) < static_cast<uvlInt>(limit);
       obj = objectAfterlimit(obj, limit)) {
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, vlInt>, bool>) {
      if (!visit(obj)) return false;
    } else {
      visit(obj);
    }
  }
  return true;
}
