// The global method cache: (selector, class tag) -> (method, primitive).
//
// 1024 entries of four words in a 4097-word table; word 0 is unused and entry
// k occupies words 4k+1 .. 4k+4 (selector, class tag, method, primitive). A
// position p is a word offset, a multiple of 4 from 0 to 4092, naming the
// entry at words p+1 .. p+4. With h = selector XOR (tag << 2), the three
// probes are p0 = h & 0xFFC, p1 = (h >> 1) & 0xFFC, p2 = (h >> 2) & 0xFFC, in
// that order. A zero selector marks an empty entry; negative tags never match.
// The JIT's open PICs read this exact layout.
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

constexpr vlInt MethodCacheEntries = 1024;
constexpr vlInt MethodCacheWords = 4 * MethodCacheEntries + 1;
constexpr uvlInt MethodCacheMask = 0xFFC;
constexpr vlInt MethodCacheSelector = 1;
constexpr vlInt MethodCacheClass = 2;
constexpr vlInt MethodCacheMethod = 3;
constexpr vlInt MethodCachePrimFunction = 4;

// Class tags of the immediates.
constexpr vlInt SmallIntegerClassTag = 1;
constexpr vlInt CharacterClassTag = 2;

extern "C" {

extern vlInt methodCache[MethodCacheWords];
extern vlInt lastMethodCacheProbeWrite;  // position of the entry written last

// 1 on a hit, with newMethod and primitiveFunctionPointer set from the entry.
vlInt lookupInMethodCacheSelclassTag(vlInt selector, vlInt classTag);

// Enters (messageSelector, tag of theClass) -> (newMethod, its primitive) and
// sets primitiveFunctionPointer. A newMethod that is not a compiled method is
// never entered: primitiveFunctionPointer becomes primitiveInvokeObjectAsMethod.
vlInt addNewMethodToCache(vlInt theClass);

// Empties the cache and asks the JIT to unlink all sends.
void flushMethodCache(void);

}  // extern "C"

// The class tag of any object pointer: 1 SmallInteger, 2 Character, else the
// class index from the header.
inline vlInt classTagOf(vlInt oop) {
  if (__builtin_expect((oop & 3) == 0, 1)) return classIndexOf(oop);
  return (oop & 1) ? SmallIntegerClassTag : CharacterClassTag;
}

inline uvlInt methodCacheHash(vlInt selector, vlInt classTag) {
  return static_cast<uvlInt>(selector) ^ (static_cast<uvlInt>(classTag) << 2);
}

// The matching entry (its selector word), or null. Inline for the send paths.
inline vlInt* probeMethodCache(vlInt selector, vlInt classTag) {
  uvlInt h = methodCacheHash(selector, classTag);
  vlInt* e = &methodCache[(h & MethodCacheMask) + MethodCacheSelector];
  if (e[0] == selector && e[1] == classTag) return e;
  e = &methodCache[((h >> 1) & MethodCacheMask) + MethodCacheSelector];
  if (e[0] == selector && e[1] == classTag) return e;
  e = &methodCache[((h >> 2) & MethodCacheMask) + MethodCacheSelector];
  if (e[0] == selector && e[1] == classTag) return e;
  return nullptr;
}
