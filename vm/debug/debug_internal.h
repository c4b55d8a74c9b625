// What the printers share: the test that a word is an object they may read,
// and the JIT's diagnostic queries, which a build without a compiler may not
// define (they read as absent, and the printers say nothing of machine code).
#pragma once

#include "jit/jexit.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"

extern "C" {
// Weak: a program linked without the JIT's diagnostics leaves them undefined.
__attribute__((weak)) const char* whereIsMaybeCodeThing(uvlIntptr_t address);
__attribute__((weak)) const char* codeEntryNameFor(uvlIntptr_t address);
__attribute__((weak)) uvlIntptr_t codeEntryFor(uvlIntptr_t address);
__attribute__((weak)) uvlIntptr_t jexCodeBase(void);
__attribute__((weak)) vlInt mapPCDataForinto(JexMethod* entry, vlInt array);
}

// An object pointer the printers may read the header of.
inline bool isReadableObject(vlInt oop) { return oop != 0 && isNonImmediate(oop) && addressCouldBeObj(oop); }

// The machine-code record of a method whose header slot holds one, or null.
inline JexMethod* jexMethodOfMethod(vlInt method) {
  const vlInt header = fetchPointerofObject(0, method);
  if (isIntegerObject(header) || header == 0) return nullptr;
  return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(header)));
}
