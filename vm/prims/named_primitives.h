// Named primitives: binding the module and function names a method carries to
// a native function, the table of bound functions, and the rule by which a
// failed primitive is called again.
//
// A method whose primitive is 117 names its function in literal 1, an Array
// of {module name or nil, function name, accessor depth, index}. Index 0 (or
// anything above the table) is unbound, -1 failed, 1..4096 bound to entry
// index - 1 of externalPrimitiveTable. Entries are handed out upwards from
// externalPrimitiveTableFirstFreeIndex and only ever cleared all together.
#pragma once

#include "vm/vltypes.h"

constexpr vlInt MaxExternalPrimitiveTableSize = 4096;
constexpr vlInt ExternalCallPrimitiveIndex = 117;

// The named-primitive literal's slots.
constexpr vlInt ExternalCallModuleIndex = 0;
constexpr vlInt ExternalCallFunctionIndex = 1;
constexpr vlInt ExternalCallDepthIndex = 2;
constexpr vlInt ExternalCallTableIndex = 3;
constexpr vlInt ExternalCallLiteralSlots = 4;

extern "C" {

extern void (*externalPrimitiveTable[MaxExternalPrimitiveTableSize])(void);
extern vlInt externalPrimitiveTableFirstFreeIndex;

// Called right after a primitive failed, with the registers as it left them;
// answers 1 when it called the primitive again (whatever the outcome), else 0.
// Code 9 from a named primitive: called again after a scavenge, then after a
// full collection. Any other code: called once more when following the
// forwarders among its operands (to the primitive's accessor depth) changed
// anything.
vlInt retryPrimitiveOnFailure(void);

// Makes the current method's cached primitive (and its machine code's
// primitive call) the function; a null function means no primitive.
void rewriteMethodCacheEntryForExternalPrimitiveToFunction(void (*function)(void));

// Forgets one method's named-primitive binding.
void flushExternalPrimitiveOf(vlInt method);

// Forgets every bound function (the image loader starts with none).
void flushExternalPrimitiveTable(void);

// Forgets every binding: each named-primitive method of the heap, the method
// cache and the table.
void flushExternalPrimitives(void);

}  // extern "C"
