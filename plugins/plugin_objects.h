// Objects the internal plug-ins make through the interpreter proxy, shared
// so that each module need not keep its own copy.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/vlVirtualMachine.h"

// A new Array of the given objects, each kept valid across the allocation;
// 0 after failing the primitive with 9 (no memory).
inline vlInt newArrayOf(VirtualMachine& vm, std::initializer_list<vlInt> elements) {
  for (vlInt e : elements) vm.pushRemappableOop(e);
  vlInt array = vm.instantiateClassindexableSize(vm.classArray(), static_cast<vlInt>(elements.size()));
  std::vector<vlInt> kept(elements.size());
  for (size_t i = elements.size(); i-- > 0;) kept[i] = vm.popRemappableOop();
  if (array == 0) {
    vm.primitiveFailFor(9);
    return 0;
  }
  for (size_t i = 0; i < kept.size(); i++) vm.storePointerofObjectwithValue(static_cast<vlInt>(i), array, kept[i]);
  return array;
}
