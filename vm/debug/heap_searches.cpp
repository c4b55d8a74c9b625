// Searches of the whole heap for a debugger: instances, hashes, forwarders,
// strings, references to a value and implementors of a selector. Each walk
// visits past space, eden and old space and only reads.
#include <cstdio>
#include <cstring>

#include "vm/debug/debug_internal.h"
#include "vm/debug/object_printers.h"
#include "vm/exec/method_header.h"
#include "vm/memory/special_objects.h"

namespace {

// Carries a lambda through a callback that takes a plain function and a data pointer. The lambda
// must be passed as a temporary: a named one would make F a reference type, and F* would not
// compile. It is used only during the walk, so captures by reference are fine.
template <typename F>
void eachObject(F&& f) {
  forEachObjectInHeap([](vlInt obj, void* data) { (*static_cast<F*>(data))(obj); }, &f);
}

// Only free chunks are ruled out; a forwarder still passes, so callers that don't want forwarders
// test for them separately.
bool isLive(vlInt obj) { return classIndexOf(obj) != FreeChunkClassIndex; }

// The highest pointer slot of obj that holds value, or -1: a context up to its
// stack pointer, a method its header and literals, a forwarder its target.
vlInt highestSlotHolding(vlInt obj, vlInt value) {
  if (!isLive(obj)) return -1;
  const vlInt slots = classIndexOf(obj) == ForwarderClassIndex ? 1 : numPointerSlotsOf(obj);
  // Going downwards makes the first hit the highest one: a value in slots 2 and 5 yields 5, and
  // the object is reported once.
  for (vlInt i = slots - 1; i >= 0; i--)
    if (fetchPointerofObject(i, obj) == value) return i;
  return -1;
}

// Compiled methods have a byte format too, but they start with a header and literals, so their
// contents can't be compared as text.
bool isByteObject(vlInt obj) { return isLive(obj) && formatOf(obj) >= FirstByteFormat && !isCompiledMethod(obj); }

void printInstancesByIndex(vlInt classIndex, bool longForm) {
  eachObject([&](vlInt obj) {
    if (!isLive(obj) || classIndexOf(obj) != classIndex) return;
    if (longForm) {
      longPrintOop(obj);
      printf("\n");
    } else {
      printHexnp(obj);
      printf("\n");
    }
  });
}

}  // namespace

extern "C" {

void printInstancesWithClassIndex(vlInt classIndex) { printInstancesByIndex(classIndex, false); }
void longPrintInstancesWithClassIndex(vlInt classIndex) { printInstancesByIndex(classIndex, true); }

// Instances carry their class's table index, and a class's hash is that index, so the search goes
// by hash. A hash of 0 means the class has no index yet; nothing is printed then, nor for an
// unreadable argument.
void printInstancesOf(vlInt aClassOop) {
  if (isReadableObject(aClassOop) && rawHashBitsOf(aClassOop) != 0) printInstancesWithClassIndex(rawHashBitsOf(aClassOop));
}

void longPrintInstancesOf(vlInt aClassOop) {
  if (isReadableObject(aClassOop) && rawHashBitsOf(aClassOop) != 0)
    longPrintInstancesWithClassIndex(rawHashBitsOf(aClassOop));
}

// Forwarders are left out, so an object that has been forwarded does not show up through its old
// header.
void printObjectsWithHash(vlInt hash) {
  eachObject([&](vlInt obj) {
    if (isLive(obj) && classIndexOf(obj) != ForwarderClassIndex && rawHashBitsOf(obj) == hash) shortPrintOop(obj);
  });
}

void printForwarders(void) {
  eachObject([](vlInt obj) {
    if (classIndexOf(obj) == ForwarderClassIndex) {
      printHexnp(obj);
      printf("\n");
    }
  });
}

// Matches whole contents byte for byte. Comparing lengths first keeps memcmp inside the object. An
// empty text finds the byte objects of size zero.
void findString(const char* text) {
  const size_t length = strlen(text);
  eachObject([&](vlInt obj) {
    if (!isByteObject(obj) || static_cast<size_t>(numBytesOf(obj)) != length) return;
    if (memcmp(reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(firstFixedField(obj))), text, length) != 0) return;
    printHexnp(obj);
    print(" ");
    printOopShort(obj);
    printf("\n");
  });
}

// Needs at least as many bytes as the text, which keeps memcmp within the object. The size is
// printed because it can exceed that of the text. An empty text matches every byte object.
void findStringBeginningWith(const char* text) {
  const size_t length = strlen(text);
  eachObject([&](vlInt obj) {
    if (!isByteObject(obj) || static_cast<size_t>(numBytesOf(obj)) < length) return;
    if (memcmp(reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(firstFixedField(obj))), text, length) != 0) return;
    printHexnp(obj);
    printf(" %ld ", static_cast<long>(numBytesOf(obj)));
    printOopShort(obj);
    printf("\n");
  });
}

// Compares slot words for identity, so an immediate value can be searched for as well as an
// object. The number after @ is the highest matching slot.
void printReferencesTo(vlInt anOop) {
  eachObject([&](vlInt obj) {
    const vlInt slot = highestSlotHolding(obj, anOop);
    if (slot < 0) return;
    printHexnp(obj);
    printf(" @ %ld ", static_cast<long>(slot));
    printOopShort(obj);
    printf("\n");
  });
}

void longPrintReferencesTo(vlInt anOop) {
  eachObject([&](vlInt obj) {
    const vlInt slot = highestSlotHolding(obj, anOop);
    if (slot < 0) return;
    printHexnp(obj);
    printf(" @ %ld\n", static_cast<long>(slot));
    longPrintOop(obj);
  });
}

// Looks at literals alone, unlike printReferencesTo, and reports the literal index rather than the
// slot index.
void printMethodReferencesTo(vlInt anOop) {
  eachObject([&](vlInt obj) {
    if (!isLive(obj) || !isCompiledMethod(obj)) return;
    const vlInt literals = literalCountOfHeader(methodHeaderOfMaybeJexed(obj));
    for (vlInt i = literals - 1; i >= 0; i--) {
      // Literal i sits in slot i + 1, after the header. In a method of 4 slots, literal 3 would
      // need slot 4 and is skipped, so a header with too large a count can't cause a read past the
      // end.
      if (i + 1 >= numSlotsOf(obj) || literalofMethod(i, obj) != anOop) continue;
      printHexnp(obj);
      printf(" @ %ld ", static_cast<long>(i));
      printOopShort(obj);
      printf("\n");
      // Leaves the lambda for this method only; the walk goes on with the next object.
      return;
    }
  });
}

// Prints the address of each method whose selector is identical to the argument, followed by its
// last literal. That literal is in slot number literals, so it is read only if the count is at
// least 1 and below the slot count; otherwise the address stands alone.
void printLikelyImplementorsOfSelector(vlInt selector) {
  eachObject([&](vlInt obj) {
    if (!isLive(obj) || !isCompiledMethod(obj) || findSelectorOfMethod(obj) != selector) return;
    const vlInt literals = literalCountOfHeader(methodHeaderOfMaybeJexed(obj));
    printHexnp(obj);
    print(" ");
    if (literals >= 1 && literals < numSlotsOf(obj)) printOopShort(literalofMethod(literals - 1, obj));
    printf("\n");
  });
}

}  // extern "C"
