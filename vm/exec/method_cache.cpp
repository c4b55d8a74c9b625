// The method cache: probe, fill and flush.
#include "vm/exec/method_cache.h"

#include <cstring>

#include "jit/jexit.h"
#include "vm/memory/class_table.h"
#include "vm/exec/interpreter.h"
#include "vm/exec/method_header.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"  // primitiveInvokeObjectAsMethod

extern "C" {
// Serves method lookups from one global table and fills it after a miss. Both a hit and a fill
// leave primitiveFunctionPointer matching the method in newMethod. A fill takes messageSelector
// and newMethod from globals, so both must be set before it is called.
vlInt methodCache[MethodCacheWords];
vlInt lastMethodCacheProbeWrite = 0;
}

extern "C" vlInt lookupInMethodCacheSelclassTag(vlInt selector, vlInt classTag) {
  vlInt* e = probeMethodCache(selector, classTag);
  if (!e) return 0;
  // The probe returns the address of the selector word, so offsets count from there: e[2] is the
  // method, e[3] its primitive function.
  newMethod = e[MethodCacheMethod - MethodCacheSelector];
  primitiveFunctionPointer = e[MethodCachePrimFunction - MethodCacheSelector];
  return 1;
}

extern "C" vlInt addNewMethodToCache(vlInt theClass) {
  if (!isOopCompiledMethod(newMethod)) {
    primitiveFunctionPointer = reinterpret_cast<vlInt>(&primitiveInvokeObjectAsMethod);
    return 0;
  }
  vlInt tag = rawHashBitsOf(theClass);
  // Hash 0 means the class has no index yet; entering it in the class table supplies one, which is
  // then read back.
  if (tag == 0) {
    if (objCouldBeClassObj(theClass)) {
      vlInt err = enterIntoClassTable(theClass);
      tag = err == 0 ? rawHashBitsOf(theClass) : -err;
    } else {
      tag = -2;
    }
  }
  vlInt header = methodHeaderOf(newMethod);
  vlInt index = primitiveIndexOfMethodheader(newMethod, header);
  primitiveFunctionPointer =
      index > MaxPrimitiveIndex ? 0 : reinterpret_cast<vlInt>(primitiveTableEntry(index));

  uvlInt h = methodCacheHash(messageSelector, tag);
  // Selector 0x1000 with tag 5 gives h = 0x1014 and positions 0x014, 0x808 and 0x404.
  const uvlInt probes[3] = {h & MethodCacheMask, (h >> 1) & MethodCacheMask, (h >> 2) & MethodCacheMask};
  uvlInt p = probes[0];
  bool found = false;
  for (uvlInt probe : probes) {
    if (methodCache[probe + MethodCacheSelector] == 0) {
      p = probe;
      found = true;
      break;
    }
  }
  if (!found) {
    // All three taken: take the first and free the other two, so that the
    // next two fills with this hash find room.
    methodCache[probes[1] + MethodCacheSelector] = 0;
    methodCache[probes[2] + MethodCacheSelector] = 0;
  }
  // Stored after the clearing above: probes can coincide (h = 0 gives 0, 0, 0), and clearing later
  // would erase the new entry.
  methodCache[p + MethodCacheSelector] = messageSelector;
  methodCache[p + MethodCacheClass] = tag;
  methodCache[p + MethodCacheMethod] = newMethod;
  methodCache[p + MethodCachePrimFunction] = primitiveFunctionPointer;
  lastMethodCacheProbeWrite = static_cast<vlInt>(p);
  return 0;
}

extern "C" void flushMethodCache(void) {
  std::memset(methodCache, 0, sizeof methodCache);
  lastMethodCacheProbeWrite = 0;
  unlinkAllSends();
}
