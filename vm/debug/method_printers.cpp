// Methods for the printers: selector and class of a method, method
// dictionaries, the method cache, machine-code method records, and the
// method pc-data primitive that serves the same debugging purpose.
#include <cstdio>

#include "vm/debug/debug_internal.h"
#include "vm/debug/object_printers.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/image/image_loader.h"
#include "vm/memory/free_space.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"

namespace {

// Tests shape only. An object with exactly SelectorStart slots passes, and the loops over its keys
// then simply do not run. The last condition also lets methodAtKeySlot look into the values array
// without checking that it is readable.
bool isDictionaryLike(vlInt dictionary) {
  return isReadableObject(dictionary) && isPointersNonImm(dictionary) && numSlotsOf(dictionary) >= SelectorStart &&
         isReadableObject(fetchPointerofObject(MethodArrayIndex, dictionary));
}

// The method of the key in slot i, or 0 when the values array is too short.
vlInt methodAtKeySlot(vlInt dictionary, vlInt i) {
  const vlInt values = fetchPointerofObject(MethodArrayIndex, dictionary);
  // Keys start at slot SelectorStart but values at slot 0, so the key in slot SelectorStart + 3
  // pairs with value 3. Callers must have passed isDictionaryLike first.
  if (!isPointersNonImm(values) || i - SelectorStart >= numSlotsOf(values)) return 0;
  return fetchPointerofObject(i - SelectorStart, values);
}

// Stops at the first object that is not a forwarder, or after 1024 hops so that a ring of
// forwarders cannot hang the printer. The result may still be unreadable, so callers test it
// again.
vlInt followForwarders(vlInt oop) {
  for (vlInt guard = 0; guard < 1024 && isReadableObject(oop) && classIndexOf(oop) == ForwarderClassIndex; guard++)
    oop = fetchPointerofObject(0, oop);
  return oop;
}

// An ordinary class is recognised by its class having the slot count of a metaclass, a metaclass
// by having that count itself. While metaclassNumSlots is still 0, having enough slots is all that
// is asked.
bool isClassLike(vlInt oop) {
  return isReadableObject(oop) && isPointersNonImm(oop) && numSlotsOf(oop) > ClassFormatIndex &&
         (metaclassNumSlots == 0 || numSlotsOf(fetchClassOfNonImm(oop)) == metaclassNumSlots ||
          numSlotsOf(oop) == metaclassNumSlots);
}

// Both branches end the line, because shortPrintOop prints its own newline. Callers must not add
// another.
void printSelectorOrOop(vlInt selector) {
  if (isReadableObject(selector) && formatOf(selector) >= FirstByteFormat && !isCompiledMethod(selector)) {
    printHex(selector);
    print(" ");
    printStringOf(selector);
    printf("\n");
  } else {
    shortPrintOop(selector);
  }
}

bool entryMentions(const vlInt* entry, vlInt thing) {
  // -1 is the wildcard that printMethodCache passes to list the whole cache.
  if (thing == -1) return true;
  for (int w = 0; w < 4; w++)
    if (entry[w] == thing) return true;
  // The thing may also be the address of a machine-code method. The entry's method object is then
  // mapped to its machine code and the two addresses are compared.
  const vlInt m = entry[MethodCacheMethod - MethodCacheSelector];
  if (isReadableObject(m) && isCompiledMethod(m)) {
    const JexMethod* jm = jexMethodOfMethod(m);
    if (jm != nullptr && static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(jm)) == thing) return true;
  }
  return false;
}

}  // namespace

extern "C" {

// Answers 0, not nil, when no selector is found, so that findSelectorOfMethod can test the result
// directly and go on to its other sources.
vlInt maybeSelectorOfMethod(vlInt methodObj) {
  if (!isReadableObject(methodObj) || !isCompiledMethod(methodObj) || specialObjectsOop == 0) return 0;
  const vlInt literals = literalCountOfHeader(methodHeaderOfMaybeJexed(methodObj));
  // The header takes a slot before the literals, so 5 literals need at least 6 slots. A method too
  // short for its own literal count is refused before any literal is read.
  if (literals < 2 || literals + 1 > numSlotsOf(methodObj)) return 0;
  vlInt penultimate = literalofMethod(literals - 2, methodObj);
  // The penultimate literal is either the selector itself or an object whose slot 0 points back to
  // this method. In the second case the selector is in its slot 1.
  if (isReadableObject(penultimate) && isPointersNonImm(penultimate) && numSlotsOf(penultimate) >= 2 &&
      fetchPointerofObject(0, penultimate) == methodObj)
    penultimate = fetchPointerofObject(1, penultimate);
  // The doesNotUnderstand selector serves as the sample symbol: a literal counts as a selector
  // only if it has the same class index.
  const vlInt dnu = splObj(SelectorDoesNotUnderstand);
  if (isReadableObject(penultimate) && isReadableObject(dnu) && classIndexOf(penultimate) == classIndexOf(dnu))
    return penultimate;
  return 0;
}

vlInt safeMethodClassOf(vlInt methodObj) {
  if (!isReadableObject(methodObj) || !isCompiledMethod(methodObj)) return nilObj;
  const vlInt literals = literalCountOfHeader(methodHeaderOfMaybeJexed(methodObj));
  if (literals < 1 || literals + 1 > numSlotsOf(methodObj)) return nilObj;
  // The last literal is read as the binding of the method's class, with the class in its value
  // slot. That value is handed on untested, which is why findSelectorOfMethod applies isClassLike
  // to it.
  const vlInt binding = literalofMethod(literals - 1, methodObj);
  if (isReadableObject(binding) && isPointersNonImm(binding) && numSlotsOf(binding) >= 2)
    return fetchPointerofObject(ValueIndex, binding);
  return nilObj;
}

// Climbs the superclass chain from classObj and answers the first class whose dictionary holds
// this very method, compared by identity. Answers nil when the chain ends or stops looking like
// classes; the limit of 1024 steps ends a circular chain.
vlInt findClassContainingMethodstartingAt(vlInt methodObj, vlInt classObj) {
  vlInt cls = followForwarders(classObj);
  for (vlInt guard = 0; guard < 1024; guard++) {
    if (!isClassLike(cls) || cls == nilObj) return nilObj;
    const vlInt dictionary = followForwarders(fetchPointerofObject(MethodDictionaryIndex, cls));
    if (isDictionaryLike(dictionary)) {
      for (vlInt i = SelectorStart; i < numSlotsOf(dictionary); i++)
        if (methodAtKeySlot(dictionary, i) == methodObj) return cls;
    }
    cls = followForwarders(fetchPointerofObject(SuperclassIndex, cls));
  }
  return nilObj;
}

// Tries three sources in turn: the method's own penultimate literal, the outer method if the last
// literal is one, and finally a search of the dictionary of the class the method is bound to.
// Superclasses are not searched. Failure answers nil.
vlInt findSelectorOfMethod(vlInt methodArg) {
  vlInt methodObj = followForwarders(methodArg);
  if (!isReadableObject(methodObj) || !isCompiledMethod(methodObj)) return nilObj;
  if (vlInt selector = maybeSelectorOfMethod(methodObj)) return selector;
  // A block method's last literal may be its outer method.
  const vlInt literals = literalCountOfHeader(methodHeaderOfMaybeJexed(methodObj));
  if (literals >= 1 && literals + 1 <= numSlotsOf(methodObj)) {
    const vlInt last = literalofMethod(literals - 1, methodObj);
    // A block has no selector of its own, so the answer is that of the method around it, found by
    // recursion through nested blocks. The test against methodObj stops a method that is its own
    // last literal from recursing forever.
    if (isReadableObject(last) && isCompiledMethod(last) && last != methodObj) return findSelectorOfMethod(last);
  }
  const vlInt cls = safeMethodClassOf(methodObj);
  if (!isClassLike(cls)) return nilObj;
  const vlInt dictionary = followForwarders(fetchPointerofObject(MethodDictionaryIndex, cls));
  if (!isDictionaryLike(dictionary)) return nilObj;
  for (vlInt i = SelectorStart; i < numSlotsOf(dictionary); i++)
    if (methodAtKeySlot(dictionary, i) == methodObj) return fetchPointerofObject(i, dictionary);
  return nilObj;
}

void printMethodDictionary(vlInt dictionary) {
  if (!isDictionaryLike(dictionary)) return;
  for (vlInt i = SelectorStart; i < numSlotsOf(dictionary); i++) {
    const vlInt selector = fetchPointerofObject(i, dictionary);
    // A nil key marks an unused slot of the hash table and is passed over.
    if (selector == nilObj) continue;
    const vlInt m = methodAtKeySlot(dictionary, i);
    printOopShort(selector);
    print(" => ");
    printOopShort(m);
    print(" (");
    printHex(selector);
    print(" => ");
    printHex(m);
    printf(")\n");
  }
}

void printMethodDictionaryOf(vlInt behavior) {
  if (isClassLike(behavior)) printMethodDictionary(fetchPointerofObject(MethodDictionaryIndex, behavior));
}

void printMethodCacheFor(vlInt thing) {
  vlInt printed = 0;
  for (vlInt i = 0; i < MethodCacheEntries; i++) {
    // An entry is four words wide, so entry i starts 4 * i words after MethodCacheSelector. The
    // field constants count from the start of the table, hence the subtraction of
    // MethodCacheSelector below.
    const vlInt* entry = &methodCache[MethodCacheSelector + 4 * i];
    const vlInt selector = entry[0];
    const vlInt classTag = entry[MethodCacheClass - MethodCacheSelector];
    // A selector of 0 is an empty entry. One that is neither immediate nor a possible object
    // address is skipped, as it could not be printed.
    if (selector == 0 || !(isImmediate(selector) || addressCouldBeObj(selector))) continue;
    if (classTag == 0 || !entryMentions(entry, thing)) continue;
    printed++;
    // The number shown is the word offset of the entry, not its ordinal: entry 3 prints as 12/0xc.
    printf("%ld/0x%lx\n\t", static_cast<long>(4 * i), static_cast<unsigned long>(4 * i));
    printSelectorOrOop(selector);
    print("\t");
    // A class tag that cannot be an object address is taken as a class index and looked up in the
    // class table; otherwise it is printed as an object.
    const bool isIndex = !addressCouldBeObj(classTag);
    if (isIndex) {
      printf("%ld/0x%lx ", static_cast<long>(classTag), static_cast<unsigned long>(classTag));
      shortPrintOop(classOrNilAtIndex(classTag));
    } else {
      shortPrintOop(classTag);
    }
    print("\t");
    shortPrintOop(entry[MethodCacheMethod - MethodCacheSelector]);
    const vlInt prim = entry[MethodCachePrimFunction - MethodCacheSelector];
    // Small values are shown in decimal as primitive numbers, larger ones in hex as addresses:
    // 1024 prints as 1024, 1025 as 0x401. The unsigned comparison sends negative values to the hex
    // side.
    if (static_cast<uvlInt>(prim) <= 1024) printf("\t%ld\n", static_cast<long>(prim));
    else printf("\t0x%lx\n", static_cast<unsigned long>(static_cast<uvlInt>(prim)));
  }
  if (printed > 1) printf("%ld\n", static_cast<long>(printed));
}

void printMethodCache(void) { printMethodCacheFor(-1); }

void printJexMethod(void* jexMethod) {
  const JexMethod* jm = static_cast<const JexMethod*>(jexMethod);
  const vlInt address = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(jm));
  printHex(address);
  print(" <-> ");
  printHex(address + jm->entrySize);
  const unsigned type = jexEntryType(jm);
  if (type == EntryClosedPIC) {
    // For a closed PIC the case count N is read through the stack-check offset accessor.
    printf(": Closed PIC N: %u", static_cast<unsigned>(jexStackCheckOffset(jm)));
  } else if (type == EntryOpenPIC) {
    print(": Open PIC ");
  } else if (type == EntryBlock) {
    print(": block home: ");
    printHex(jm->methodObject);
  } else {
    print(": method: ");
    printHex(jm->methodObject);
    if (isReadableObject(jm->methodObject) && isCompiledMethod(jm->methodObject)) {
      const vlInt header = jm->methodHeader;
      // The primitive is looked up only if the saved header is an integer with the primitive flag
      // set, and an index of 0 is left out of the line.
      if (isIntegerObject(header) && methodHeaderHasPrimitive(header)) {
        const vlInt prim = primitiveIndexOfMethodheader(jm->methodObject, header);
        if (prim != 0) printf(" prim %ld", static_cast<long>(prim));
      }
    }
  }
  print(" selector: ");
  printHex(jm->selector);
  // A method or block without a selector gets one from findSelectorOfMethod, shown as "(nil:
  // name)" to tell it from a recorded one. PICs are excluded from that search.
  if (jm->selector != nilObj) {
    print(" ");
    printStringOf(jm->selector);
  } else if (type != EntryClosedPIC && type != EntryOpenPIC && isReadableObject(jm->methodObject) &&
             findSelectorOfMethod(jm->methodObject) != nilObj) {
    print(" (nil: ");
    printStringOf(findSelectorOfMethod(jm->methodObject));
    print(")");
  } else {
    print(" (nil)");
  }
  printf("\n");
}

// Answers the machine-code method's pc map as an Array of pairs; a method
// without machine code answers an empty Array.
void primitiveMethodPCData(void) {
  if (argumentCount != 0) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  const vlInt receiver = stackTop();
  // Anything but a method with machine code leaves jm null, and the size then stays 0.
  JexMethod* jm = isReadableObject(receiver) && isCompiledMethod(receiver) ? jexMethodOfMethod(receiver) : nullptr;
  vlInt size = 0;
  // Room for one pair per bytecode byte and two pairs over, since the header's 4 bytes stay in the
  // count. With 60 bytes and 5 literals this gives 2 * (60 - 20 - 2) = 76 slots, that is 38 pairs
  // for 36 bytecode bytes.
  if (jm != nullptr && mapPCDataForinto != nullptr)
    size = 2 * (numBytesOf(receiver) - 4 * literalCountOfHeader(methodHeaderOfMaybeJexed(receiver)) - 2);
  if (size < 0) size = 0;
  vlInt array = instantiateClassindexableSize(classArray(), size);
  if (array == 0) {
    primitiveFailFor(PrimErrNoMemory);
    return;
  }
  if (size > 0) {
    // count is the number of slots filled, and the array is then cut down to it. A negative count
    // is treated as 0 and gives an empty Array.
    const vlInt count = mapPCDataForinto(jm, array);
    // The rare tail the heap cannot split off keeps its nils; a copy of the
    // right size is the answer then.
    if (count < size && shortentoIndexableSize(array, count < 0 ? 0 : count) == ShortenRefused) {
      const vlInt exact = instantiateClassindexableSize(classArray(), count < 0 ? 0 : count);
      if (exact == 0) {
        primitiveFailFor(PrimErrNoMemory);
        return;
      }
      for (vlInt i = 0; i < count; i++) storePointerUncheckedofObjectwithValue(i, exact, fetchPointerofObject(i, array));
      array = exact;
    }
  }
  methodReturnValue(array);
}

}  // extern "C"
