// The printing primitives (numbers, strings, class names, places) and the
// printers of single objects. Searches of the heap are in heap_searches.cpp,
// methods and the method cache in method_printers.cpp.
#include "vm/debug/object_printers.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/host/messages.h"
#include "vm/debug/debug_internal.h"
#include "vm/debug/leak_checks.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/image/image_loader.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/special_objects.h"

extern "C" {
// When not zero, warning prints this number as the pid after its text.
vlInt warnpid;
// When not zero, warning passes its text to vlError before printing anything.
vlInt erroronwarn;
}

namespace {

// These three limits keep the output readable and bounded when a huge or damaged object is
// printed.
constexpr vlInt MaxStringChars = 128;
constexpr vlInt MaxSlotsPrinted = 256;
constexpr vlInt MaxBytecodesDumped = 100;

bool shapeIndexesKnown() { return metaclassNumSlots != 0 && classNameIndex != 0; }

// Judges by slot count alone, so the argument must already be known to be a readable object.
bool isMetaclass(vlInt cls) { return shapeIndexesKnown() && numSlotsOf(cls) == metaclassNumSlots; }

// An object is a class when its class has the slot count of a metaclass.
bool isClassObject(vlInt oop) {
  if (!shapeIndexesKnown() || !isReadableObject(oop) || !isPointersNonImm(oop)) return false;
  const vlInt cls = fetchClassOfNonImm(oop);
  return isReadableObject(cls) && numSlotsOf(cls) == metaclassNumSlots;
}

// Compares class indexes when the index of ByteArray is known, and otherwise falls back on the
// class in the special objects array.
bool isByteArrayOop(vlInt oop) {
  if (classByteArrayCompactIndex != 0) return classIndexOf(oop) == classByteArrayCompactIndex;
  return specialObjectsOop != 0 && fetchClassOfNonImm(oop) == splObj(ClassByteArray);
}

// The doesNotUnderstand selector is a known symbol, so whatever shares its class index is one too.
// No separate record of the symbol class is needed.
bool isSymbolOop(vlInt oop) {
  if (specialObjectsOop == 0) return false;
  const vlInt dnu = splObj(SelectorDoesNotUnderstand);
  return isReadableObject(dnu) && classIndexOf(dnu) == classIndexOf(oop);
}

void printHeaderType(vlInt obj) { printHeaderTypeOf(obj); }

// The class name, or "??" when the object's class cannot be named.
void printClassNameOrUnknown(vlInt obj) {
  const vlInt cls = fetchClassOfNonImm(obj);
  if (!isReadableObject(cls) || cls == nilObj) {
    print("??");
    return;
  }
  printNameOfClasscount(cls, 5);
}

void printBytecodes(vlInt method) {
  const vlInt header = methodHeaderOfMaybeJexed(method);
  // The bytecodes follow the header word and the literals: with 5 literals they start 4 * 6 = 24
  // bytes into the body. The dump runs to the last byte of the object, but at most
  // MaxBytecodesDumped bytes.
  const vlInt start = method + BaseHeaderSize + 4 * (literalCountOfHeader(header) + 1);
  const vlInt end = method + BaseHeaderSize + numBytesOf(method);
  vlInt count = 0;
  for (vlInt a = start; a < end && count < MaxBytecodesDumped; a++, count++) {
    // Each line holds eight bytes and starts with the address of the first. The newline goes
    // before each line except the first, so the one after the loop closes a full or a partial last
    // line alike.
    if (count % 8 == 0) printf("%s0x%08lx: ", count ? "\n" : "", static_cast<unsigned long>(static_cast<uvlInt>(a)));
    const vlInt b = byteAt(a);
    printf(" %02x/%-3d", static_cast<unsigned>(b), static_cast<int>(b));
  }
  printf("\n");
}

void printWords(vlInt obj, vlInt count) {
  for (vlInt i = 0; i < count; i++) {
    printHex(fetchLong32ofObject(i, obj));
    // Five words to a line, and the last word always ends its line: 7 words print as lines of 5
    // and 2. A count of 0 prints nothing.
    if (i % 5 == 4 || i + 1 == count) printf("\n");
  }
}

// An association-like object: two named slots, the first a byte object, of
// a class that inherits from the one-variable ancestor of the Processor
// association's class.
bool isAssociationLike(vlInt oop) {
  if (specialObjectsOop == 0 || !isPointersNonImm(oop) || numSlotsOf(oop) != 2) return false;
  const vlInt key = fetchPointerofObject(0, oop);
  if (!isReadableObject(key) || formatOf(key) < FirstByteFormat || isCompiledMethod(key)) return false;
  const vlInt processorAssoc = splObj(SchedulerAssociation);
  if (!isReadableObject(processorAssoc)) return false;
  vlInt ancestor = fetchClassOfNonImm(processorAssoc);
  // Climbs from the class of the Processor association to the first class whose instances have one
  // variable. If the chain leaves the classes first, the test below makes the answer false. The
  // limit of 64 steps ends a circular chain.
  for (vlInt guard = 0; guard < 64 && isClassObject(ancestor); guard++) {
    if (isIntegerObject(fetchPointerofObject(ClassFormatIndex, ancestor)) && instanceSizeOf(ancestor) == 1) break;
    ancestor = fetchPointerofObject(0, ancestor);
  }
  if (!isClassObject(ancestor)) return false;
  vlInt cls = fetchClassOfNonImm(oop);
  // Slot 0 of a class is its superclass, so this asks whether the object's class is that ancestor
  // or inherits from it.
  for (vlInt guard = 0; guard < 64 && isReadableObject(cls) && cls != nilObj; guard++) {
    if (cls == ancestor) return true;
    cls = fetchPointerofObject(0, cls);
  }
  return false;
}

// The caller has already printed the address; this completes the line. The argument must be a free
// chunk or a forwarder, as everything that is not a free chunk is treated as a forwarder.
void printFreeChunkOrForwarder(vlInt oop) {
  if (classIndexOf(oop) == FreeChunkClassIndex) {
    printf(" is a free chunk of size %ld 0th: ", static_cast<long>(bytesInObject(oop)));
    printHex(fetchPointerofObject(0, oop));
  } else {
    vlInt target = oop;
    for (vlInt guard = 0; guard < 1024 && isReadableObject(target) && classIndexOf(target) == ForwarderClassIndex; guard++)
      target = fetchPointerofObject(0, target);
    print(" is a forwarded object to ");
    printHex(target);
    // This is the slot count of the forwarder itself, not of the object it leads to.
    printf(" of slot size %ld", static_cast<long>(numSlotsOf(oop)));
  }
  printHeaderType(oop);
  printf("\n");
}

// Neither kind has an ordinary class to name, so the printers branch off here before they fetch a
// class.
bool isFreeOrForwarder(vlInt oop) {
  const vlInt index = classIndexOf(oop);
  return index == FreeChunkClassIndex || index == ForwarderClassIndex;
}

// Describes an address that is not an object; answers whether it was one.
bool describeNonObject(vlInt oop) {
  if (isReadableObject(oop)) return false;
  // Objects are 8-byte aligned, so 0x1004 is reported as misaligned while 0x1008 is located by
  // whereIs. Immediates have tag bits here and must be dealt with before the call.
  if ((oop & 7) != 0) print(" is misaligned");
  else whereIs(oop);
  return true;
}

}  // namespace

extern "C" {

// ---- Printing primitives --------------------------------------------------------------

void print(const char* s) { printf("%s", s); }
void printNum(vlInt n) { printf("%ld", static_cast<long>(n)); }
// Pads to 10 characters so that columns line up; printHexnp prints the same value without padding.
void printHex(vlInt n) { printf("%s", hexText(n).text); }
// The step through uvlInt keeps a negative value from being sign-extended where long is wider than
// vlInt.
void printHexnp(vlInt n) { printf("0x%lx", static_cast<unsigned long>(static_cast<uvlInt>(n))); }
void printChar(vlInt c) { putchar(static_cast<int>(c)); }

// Prints nothing for an object that does not hold bytes. Byte arrays and large integers come out
// as hex numbers, everything else as characters.
void printStringOf(vlInt oop) {
  if (!isReadableObject(oop) || formatOf(oop) < FirstByteFormat) return;
  const vlInt size = numBytesOf(oop);
  if (isByteArrayOop(oop) || isLargeIntegerObject(oop)) {
    for (vlInt i = 0; i < size && i < MaxStringChars; i++) printHex(fetchByteofObject(i, oop));
    if (size > MaxStringChars) print("...");
    return;
  }
  for (vlInt i = 0; i < size && i < MaxStringChars; i++) {
    const vlInt c = fetchByteofObject(i, oop);
    // Text stops at the first carriage return so that a string stays on one line: "ab", a return
    // and "cd" print as ab<CR>... with the dots only because more text follows.
    if (c == '\r') {
      print("<CR>");
      if (i + 1 < size) print("...");
      return;
    }
    printChar(c);
  }
  if (size > MaxStringChars) print("...");
}

void printNameOfClasscount(vlInt classOop, vlInt count) {
  if (!shapeIndexesKnown()) {
    print("??nil cnidx??");
    return;
  }
  if (classOop == 0 || count <= 0 || !isReadableObject(classOop)) {
    print("bad class");
    return;
  }
  // A metaclass has no name of its own, so the name of its sole instance is printed, followed by "
  // class". The count falls by one at each step, so a damaged chain of metaclasses ends in "bad
  // class".
  if (isMetaclass(classOop)) {
    printNameOfClasscount(fetchPointerofObject(thisClassIndex, classOop), count - 1);
    print(" class");
    return;
  }
  if (!isPointersNonImm(classOop) || numSlotsOf(classOop) <= classNameIndex) {
    print("bad class");
    return;
  }
  printStringOf(fetchPointerofObject(classNameIndex, classOop));
}

// Answers a pointer into the name object itself. No terminator is added, so the length must come
// from lengthOfNameOfClass, and the pointer holds only while that object stays in place. A
// metaclass gives the name of its sole instance without " class".
const char* nameOfClass(vlInt classOop) {
  for (vlInt guard = 0; guard < 5; guard++) {
    if (!shapeIndexesKnown() || !isReadableObject(classOop) || !isPointersNonImm(classOop)) return "bad class";
    if (!isMetaclass(classOop)) break;
    classOop = fetchPointerofObject(thisClassIndex, classOop);
  }
  if (!isReadableObject(classOop) || numSlotsOf(classOop) <= classNameIndex) return "bad class";
  const vlInt name = fetchPointerofObject(classNameIndex, classOop);
  if (!isReadableObject(name) || formatOf(name) < FirstByteFormat) return "bad class";
  return reinterpret_cast<const char*>(static_cast<uvlIntptr_t>(firstFixedField(name)));
}

// Takes the same steps as nameOfClass and must be kept in line with it, since the two answers are
// used as a pair. Wherever the other says "bad class", this one answers 0.
vlInt lengthOfNameOfClass(vlInt classOop) {
  for (vlInt guard = 0; guard < 5; guard++) {
    if (!shapeIndexesKnown() || !isReadableObject(classOop) || !isPointersNonImm(classOop)) return 0;
    if (!isMetaclass(classOop)) break;
    classOop = fetchPointerofObject(thisClassIndex, classOop);
  }
  if (!isReadableObject(classOop) || numSlotsOf(classOop) <= classNameIndex) return 0;
  const vlInt name = fetchPointerofObject(classNameIndex, classOop);
  return isReadableObject(name) && formatOf(name) >= FirstByteFormat ? numBytesOf(name) : 0;
}

// Answers 0.0 for anything that is not a boxed float, so the caller cannot tell that from a real
// zero. The bits are copied with memcpy, which needs neither alignment nor a matching type.
double dbgFloatValueOf(vlInt oop) {
  if (!isReadableObject(oop) || classIndexOf(oop) != FloatClassIndex) return 0.0;
  double value;
  memcpy(&value, reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(firstFixedField(oop))), sizeof value);
  return value;
}

void whereIs(vlInt address) {
  // The hook is optional and is asked first; if it knows the address, its text is the whole
  // answer.
  if (whereIsMaybeCodeThing != nullptr) {
    if (const char* where = whereIsMaybeCodeThing(static_cast<uvlInt>(address))) {
      print(where);
      return;
    }
  }
  const uvlInt a = static_cast<uvlInt>(address);
  // Ranges include their start and exclude their limit. The comparison is unsigned so that
  // addresses with the top bit set still sort above the lower ones.
  auto in = [a](vlInt start, vlInt limit) { return a >= static_cast<uvlInt>(start) && a < static_cast<uvlInt>(limit); };
  // The order goes from narrow to wide: the three parts of new space before new space as a whole,
  // and the segments before the full old-space range. An address reported as between segments has
  // therefore already failed the segment test.
  if (in(eden.start, eden.limit)) print(" is in eden");
  else if (in(futureSpace.start, futureSpace.limit)) print(" is in future space");
  else if (in(pastSpace.start, pastSpace.limit)) print(" is in past space");
  else if (in(newSpaceStart, newSpaceLimit)) print(" is in new space");
  else if (segmentContainingObj(address) != nullptr) print(" is in old space");
  else if (in(oldSpaceStart, endOfMemory)) print(" is between old space segments");
  else if (pages != nullptr && isInStackZone(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(a)))) print(" is in the stack zone");
  else print(" is no where obvious");
}

// Flushed at once: the image writes standard output through the file
// descriptor, past this buffer, and a warning held back would land later
// in the middle of the image's lines.
void warning(const char* s) {
  if (erroronwarn) vlError(s);
  if (warnpid) printf("\n%s pid %ld\n", s, static_cast<long>(warnpid));
  else printf("\n%s\n", s);
  fflush(stdout);
}

// ---- Object printers -------------------------------------------------------------------

void printOopShort(vlInt oop) {
  // Prints a brief form without a newline, so that callers can place it within a line. Immediates
  // come first, because the later tests read an object header that they do not have.
  if (isCharacterObject(oop)) {
    const vlInt code = characterValueOf(oop);
    printf("$%lc(0x%lx)", static_cast<wint_t>(code), static_cast<unsigned long>(code));
    return;
  }
  if (isIntegerObject(oop)) {
    printf("%ld(0x%lx)", static_cast<long>(integerValueOf(oop)), static_cast<unsigned long>(integerValueOf(oop)));
    return;
  }
  if (isImmediate(oop)) {
    print("unknown immediate ");
    printHexnp(oop);
    return;
  }
  if (describeNonObject(oop)) return;
  // Free chunks and forwarders must be handled before the class is fetched below.
  if (classIndexOf(oop) == FreeChunkClassIndex) {
    print(" is a free chunk");
    return;
  }
  if (classIndexOf(oop) == ForwarderClassIndex) {
    vlInt target = oop;
    for (vlInt guard = 0; guard < 1024 && isReadableObject(target) && classIndexOf(target) == ForwarderClassIndex; guard++)
      target = fetchPointerofObject(0, target);
    print(" is a forwarder to ");
    printHexnp(target);
    return;
  }
  if (classIndexOf(oop) == FloatClassIndex) {
    printf("%g", dbgFloatValueOf(oop));
    return;
  }
  if (oop == nilObj) return print("nil");
  if (oop == trueObj) return print("true");
  if (oop == falseObj) return print("false");
  // A class prints as its bare name; this has to come before the general case, which would
  // describe it as an instance of its metaclass.
  if (isClassObject(oop)) return printNameOfClasscount(oop, 5);
  const vlInt cls = fetchClassOfNonImm(oop);
  if (!isReadableObject(cls) || cls == nilObj) return print("a ??");
  if (classIndexOf(oop) == ByteStringClassIndex) {
    print("'");
    printStringOf(oop);
    print("'");
    return;
  }
  // Compiled methods also have a byte format, so they are ruled out before the object is treated
  // as text.
  if (formatOf(oop) >= FirstByteFormat && !isCompiledMethod(oop) && isSymbolOop(oop)) {
    print("#");
    printStringOf(oop);
    return;
  }
  // Handles a character that is an ordinary object with its code in slot 0, as opposed to the
  // immediate characters above.
  if (specialObjectsOop != 0 && cls == splObj(ClassCharacter) && isPointersNonImm(oop) && numSlotsOf(oop) > 0) {
    printf("$%lc", static_cast<wint_t>(integerValueOf(fetchPointerofObject(0, oop))));
    return;
  }
  print("a(n) ");
  printNameOfClasscount(cls, 5);
  // Adds the key's text and the value's address, for example "Foo -> 0x1000". The value is not
  // followed any further.
  if (isAssociationLike(oop)) {
    print(" ");
    printStringOf(fetchPointerofObject(0, oop));
    print(" -> ");
    printHexnp(fetchPointerofObject(1, oop));
  }
}

// Prints one line and ends it in every branch. The address or tagged value comes first, before any
// test, so that even a bad oop leaves a trace.
void shortPrintOop(vlInt oop) {
  printHexnp(oop);
  if (isIntegerObject(oop)) {
    printf("=%ld\n", static_cast<long>(integerValueOf(oop)));
    return;
  }
  if (isCharacterObject(oop)) {
    // Shows the code and then the character: code 65 prints as =$65 ($A).
    printf("=$%ld ($%lc)\n", static_cast<long>(characterValueOf(oop)), static_cast<wint_t>(characterValueOf(oop)));
    return;
  }
  if (describeNonObject(oop)) {
    printf("\n");
    return;
  }
  if (isFreeOrForwarder(oop)) {
    printFreeChunkOrForwarder(oop);
    return;
  }
  print(": a(n) ");
  printClassNameOrUnknown(oop);
  printf("\n");
}

void printOop(vlInt oop) {
  if (isImmediate(oop)) {
    shortPrintOop(oop);
    return;
  }
  printHexnp(oop);
  if (describeNonObject(oop)) {
    printf("\n");
    return;
  }
  if (isFreeOrForwarder(oop)) {
    printFreeChunkOrForwarder(oop);
    return;
  }
  print(": a(n) ");
  printClassNameOrUnknown(oop);
  const vlInt format = formatOf(oop);
  if (classIndexOf(oop) == FloatClassIndex) {
    printf(" %g\n", dbgFloatValueOf(oop));
    return;
  }
  // Formats below 6 hold only pointers, so a byte count is given from 6 upwards. longPrintOop
  // makes the same cut with its test for more than 5.
  if (format >= 6) printf(" nbytes %ld", static_cast<long>(numBytesOf(oop)));
  printf("\n");
  // For a compiled method this covers the header slot and the literals; the bytes after them are
  // left to printBytecodes.
  const vlInt pointers = numPointerSlotsOf(oop);
  const vlInt shown = pointers > MaxSlotsPrinted ? MaxSlotsPrinted : pointers;
  for (vlInt i = 0; i < shown; i++) {
    printHex(fetchPointerofObject(i, oop));
    if (i % 5 == 4 || i + 1 == shown) printf("\n");
  }
  if (pointers > 64 && shown < pointers) printf("...\n");
  if (isCompiledMethod(oop)) {
    printBytecodes(oop);
    return;
  }
  // The sign of the first word tells where the data is. A size of 16 means 16 bytes right after
  // that word, -16 means 16 bytes at the address in the second word, and 0 means that the second
  // word is itself the pointer.
  if (specialObjectsOop != 0 && fetchClassOfNonImm(oop) == splObj(ClassQuorl) && numSlotsOf(oop) >= 2) {
    const vlInt size = fetchLong32ofObject(0, oop);
    printf(" datasize %ld", static_cast<long>(size < 0 ? -size : size));
    print(size > 0 ? " direct @ " : size < 0 ? " indirect @ " : " pointer @ ");
    printHex(size > 0 ? oop + BaseHeaderSize + 4 : fetchLong32ofObject(1, oop));
    printf("\n");
    return;
  }
  if (format == FirstLongFormat) {
    // Both branches print at most 64 words, as 259 / 4 is 64. Fewer than 4 bytes print nothing.
    const vlInt bytes = numBytesOf(oop);
    if (bytes >= 4 && bytes <= 259) printWords(oop, bytes / 4);
    else if (bytes > 259) printWords(oop, 64);
    return;
  }
  if (format >= FirstByteFormat) {
    printStringOf(oop);
    printf("\n");
  }
}

void longPrintOop(vlInt oop) {
  // Immediates, bad addresses, free chunks and forwarders have no class or fields to list, so
  // printOop deals with them.
  if (isImmediate(oop) || !isReadableObject(oop) || isFreeOrForwarder(oop)) {
    printOop(oop);
    return;
  }
  printHexnp(oop);
  print(": a(n) ");
  printClassNameOrUnknown(oop);
  const vlInt cls = fetchClassOfNonImm(oop);
  if (cls == nilObj) print(" has a nil class!!");
  else printf(" (%ld=>0x%lx)", static_cast<long>(classIndexOf(oop)), static_cast<unsigned long>(static_cast<uvlInt>(cls)));
  const vlInt format = formatOf(oop);
  printf(" format %ld", static_cast<long>(format));
  if (format > 5) printf(" nbytes %ld", static_cast<long>(numBytesOf(oop)));
  else if (isIndexable(oop)) {
    // The slot count includes the named variables, so these are taken off: 10 slots in a class
    // with 3 variables give size 7. If the class cannot be read, nothing is taken off.
    const vlInt fixed = isReadableObject(cls) && isPointersNonImm(cls) && numSlotsOf(cls) > ClassFormatIndex
                            ? instanceSizeOf(cls) : 0;
    printf(" size %ld", static_cast<long>(numSlotsOf(oop) - fixed));
  }
  printHeaderType(oop);
  printf(" hash %lx\n", static_cast<unsigned long>(rawHashBitsOf(oop)));
  // Word objects hold raw data, so they are listed by index in hex and never reach the loop below,
  // which would take their contents for oops.
  if (format >= FirstLongFormat && format < FirstByteFormat) {
    const vlInt words = numSlotsOf(oop);
    for (vlInt i = 0; i < words && i < MaxSlotsPrinted; i++)
      printf(" %ld 0x%08lx\n", static_cast<long>(i), static_cast<unsigned long>(static_cast<uvlInt>(fetchLong32ofObject(i, oop))));
    if (words > MaxSlotsPrinted) printf("...\n");
    return;
  }
  const vlInt pointers = numPointerSlotsOf(oop);
  for (vlInt i = 0; i < pointers && i < MaxSlotsPrinted; i++) {
    const vlInt value = fetchPointerofObject(i, oop);
    printf(" %ld ", static_cast<long>(i));
    printHex(value);
    print(" ");
    // Once a method has machine code, slot 0 is described by the selector of that code instead of
    // being decoded as an ordinary oop.
    if (i == 0 && isCompiledMethod(oop) && jexMethodOfMethod(oop) != nullptr) {
      printHex(value);
      print(" ");
      printOopShort(jexMethodOfMethod(oop)->selector);
    } else {
      printOopShort(value);
    }
    printf("\n");
  }
  if (pointers > MaxSlotsPrinted) printf("...\n");
  if (isCompiledMethod(oop)) printBytecodes(oop);
  else if (format >= FirstByteFormat) {
    printStringOf(oop);
    printf("\n");
  }
}

void printObjectsFromto(vlInt startAddress, vlInt endAddress) {
  // The start address may lie inside an object. Asking for the object before startAddress + 1 also
  // finds one that starts exactly there. If that object ends at or before the start, the walk
  // begins with objectStartingAt instead.
  vlInt obj = objectBefore(startAddress + 1);
  if (obj == 0 || static_cast<uvlInt>(addressAfter(obj)) <= static_cast<uvlInt>(startAddress)) obj = objectStartingAt(startAddress);
  for (; static_cast<uvlInt>(obj) < static_cast<uvlInt>(endAddress); obj = objectAfter(obj)) {
    if (classIndexOf(obj) != FreeChunkClassIndex && classIndexOf(obj) != SegmentBridgeClassIndex) printOop(obj);
    // Ends the walk if the next object does not lie higher, which would otherwise loop forever on
    // a damaged heap.
    if (static_cast<uvlInt>(objectAfter(obj)) <= static_cast<uvlInt>(obj)) break;
  }
}

// Walks exactly as printObjectsFromto does, with one line per object, so a change to the walk
// belongs in both.
void shortPrintObjectsFromto(vlInt startAddress, vlInt endAddress) {
  vlInt obj = objectBefore(startAddress + 1);
  if (obj == 0 || static_cast<uvlInt>(addressAfter(obj)) <= static_cast<uvlInt>(startAddress)) obj = objectStartingAt(startAddress);
  for (; static_cast<uvlInt>(obj) < static_cast<uvlInt>(endAddress); obj = objectAfter(obj)) {
    if (classIndexOf(obj) != FreeChunkClassIndex && classIndexOf(obj) != SegmentBridgeClassIndex) shortPrintOop(obj);
    if (static_cast<uvlInt>(objectAfter(obj)) <= static_cast<uvlInt>(obj)) break;
  }
}

}  // extern "C"

// Visits past space, then eden, then old space; future space is not walked. The new-space walks
// end at pastSpaceStart and freeStart, not at the limits of the spaces, as beyond these points
// there are no objects yet.
void forEachObjectInHeap(void (*visit)(vlInt obj, void* data), void* data) {
  auto each = [&](vlInt obj) {
    // Only segment bridges are held back. Free chunks and forwarders do reach the visitor, which
    // must check for them before it uses the class or the fields.
    if (classIndexOf(obj) != SegmentBridgeClassIndex) visit(obj, data);
  };
  walkSpace(pastSpace.start, pastSpaceStart, each);
  walkSpace(eden.start, freeStart, each);
  walkSpace(oldSpaceStart, endOfMemory, each);
}
