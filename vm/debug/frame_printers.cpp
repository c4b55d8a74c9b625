// Printers of activation names and of frames on stack pages: single frames
// slot by slot, a frame with its callers, and the frames of a page.
#include "vm/debug/frame_printers.h"

#include <cstdio>
#include <cstring>

#include "jit/jexit.h"
#include "vm/debug/debug_internal.h"
#include "vm/debug/object_printers.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/lookup.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/special_objects.h"

namespace {

// Width in which slot labels are right-aligned. The digits of an index count towards it, so "arg"
// with index 10 gets 12 - 3 - 2 = 7 spaces before it.
constexpr vlInt LabelColumn = 12;
// Bound on walks along saved frame pointers, so that a damaged or circular chain still ends.
constexpr vlInt MaxFramesFollowed = 4096;

// Reads the word with no check of its own; callers pass slots of a frame that has passed
// isPrintableFramePointer, or a page's head stack pointer.
vlInt wordAtAddress(const char* address) { return *reinterpret_cast<const vlInt*>(address); }

// An immediate carries its value in the word itself, so it passes without the header test that a
// pointer needs.
bool isReadableOop(vlInt oop) { return isImmediate(oop) || isReadableObject(oop); }

// Starts a slot line with the address and the padded label. A name that fills the column, such as
// "(caller ctxt" with its 12 characters, gets no padding, and a longer one simply overruns.
void printSlotPrefix(const char* name, const char* address, vlInt indexDigits) {
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)));
  print(":");
  const vlInt pad = LabelColumn - static_cast<vlInt>(strlen(name)) - indexDigits;
  for (vlInt i = 0; i < pad; i++) print(" ");
  print(name);
}

// Prints a raw word in hex, then its decimal value, or nil where it equals nilObj. Zero stops
// after the hex, as a second form would add nothing.
void printValueTail(vlInt value) {
  printHex(value);
  if (value != 0) {
    print("=");
    if (value == nilObj) print("nil");
    else printNum(value);
  }
}

// Printed width of n, sign included: -12 gives two digits plus one, so 3. printFrameOopindexat
// reserves this much of the label column.
vlInt decimalDigits(vlInt n) {
  vlInt digits = 1;
  for (uvlInt v = static_cast<uvlInt>(n < 0 ? -n : n); v >= 10; v /= 10) digits++;
  return digits + (n < 0 ? 1 : 0);
}

// The frame's method field value that names its method object.
vlInt printedFrameMethod(const char* fp) {
  // A machine-code frame's field refers to a code record, so the object is reached through the
  // home method's record; an interpreter frame holds the object directly.
  if (isMachineCodeFrame(fp)) return jexMethodObject(mframeHomeMethod(fp));
  return iframeMethod(fp);
}

// The callee of fp in its page (the frame whose saved frame pointer is fp),
// or null; never stops on a broken chain.
char* calleeOfFrame(char* fp) {
  StackPage* page = stackPageFor(fp);
  // On the active page the walk starts at the live framePointer; other pages are entered at their
  // stored headFP. Starting too far up the chain would miss the callee.
  char* callee = page == stackPage && framePointer != nullptr ? framePointer : page->headFP;
  for (vlInt guard = 0; callee != nullptr && guard < MaxFramesFollowed; guard++) {
    // Checked before the saved frame pointer is read, since a broken link could lead out of the
    // stack zone.
    if (!isPrintableFramePointer(callee)) return nullptr;
    char* caller = frameCallerFP(callee);
    if (caller == fp) return callee;
    callee = caller;
  }
  return nullptr;
}

// The bytecode pc, 1-based as a context holds it, at which the frame goes on
// when it resumes at pc; 0 when pc is none of its resumption points. A
// machine-code pc is read through its method's map: the bytecode after a
// send, a backward jump's target, or the first bytecode at the stack check.
vlInt bytecodePCOfFrameAt(char* fp, uvlInt pc) {
  if (pc == 0) return 0;
  if (!isMachineCodeFrame(fp)) {
    const vlInt methodObj = iframeMethod(fp);
    // An interpreted frame that called machine code has the trampoline as its return address; the
    // bytecode position is then in its saved ip slot.
    if (pc == jeReturnToInterpreterTrampoline) pc = iframeSavedIP(fp);
    // The pc must point strictly inside the method object, or turning it into an offset would give
    // a meaningless number.
    if (!isReadableObject(methodObj) || pc <= static_cast<uvlInt>(methodObj) ||
        pc >= static_cast<uvlInt>(methodObj + bytesInObject(methodObj)))
      return 0;
    return integerValueOf(contextInstructionPointerframe(pc, fp));
  }
  const uvlInt record = mframeMethodAddress(fp);
  const uvlInt home = mframeHomeMethod(fp);
  // The range is that of the home method's whole entry, because blocks compiled inside a method
  // share its machine code.
  if (pc <= home || pc >= home + jexRecord(home)->entrySize) return 0;
  // A block inside a method has a short header of its own, no method header.
  const bool blockInMethod = mframeIsBlockActivation(fp) && !jexRecordIsFullBlock(record);
  const vlInt startBcpc = blockInMethod ? reinterpret_cast<const JexBlockHeader*>(static_cast<uvlIntptr_t>(record))->startpc
                                        : startPCOfMethodHeader(jexRecord(record)->methodHeader);
  // The map answers a zero-based bytecode pc, with 0 for no match; the returns below add 1 for the
  // form a context holds.
  const vlInt bcpc = bytecodePCForstartBcpcin(pc, startBcpc, reinterpret_cast<void*>(static_cast<uvlIntptr_t>(record)));
  if (bcpc == 0) return 0;
  if (bcpc != startBcpc) return bcpc + 1;
  // A method resumed at its start goes on after its callPrimitive.
  const bool primitive = !mframeIsBlockActivation(fp) && methodHeaderHasPrimitive(jexRecord(record)->methodHeader);
  // callPrimitive takes three bytes: with a start of 20 the result is 24 for a method with a
  // primitive and 21 without.
  return startBcpc + 1 + (primitive ? 3 : 0);
}

}  // namespace

// Callers must pass this test before reading through fp: non-null, word-aligned, inside the stack
// zone and below the page records, which are not frame memory.
bool isPrintableFramePointer(const char* fp) {
  return fp != nullptr && (reinterpret_cast<uvlIntptr_t>(fp) & 3) == 0 && pages != nullptr && isInStackZone(fp) &&
         fp < reinterpret_cast<const char*>(pages);
}

vlInt frameMethodObjectForPrinting(const char* fp) { return printedFrameMethod(fp); }

extern "C" {

// ---- Activation names -------------------------------------------------------------------

void printActivationNameForreceiverisBlockfirstTemporary(vlInt aMethod, vlInt anObject, vlInt isBlock, vlInt firstTemp) {
  // A forwarder has no usable class, so it is turned away before the class fetch; immediates are
  // excused from the test because they have no header to hold a class index.
  if (!isReadableOop(anObject) || (isNonImmediate(anObject) && classIndexOf(anObject) == ForwarderClassIndex)) {
    print("INVALID RECEIVER");
    return;
  }
  const vlInt cls = fetchClassOf(anObject);
  if (!isReadableObject(cls) || cls == nilObj) {
    print("INVALID RECEIVER");
    return;
  }
  if (isBlock) print("[] in ");
  printNameOfClasscount(cls, 5);
  // A block's method is found in the dictionaries through its outer method.
  vlInt home = aMethod;
  // Climbs from a block to its outer method through the last literal, for as long as that literal
  // is itself a compiled method. An ordinary method therefore remains its own home, and the guard
  // limits nesting to 64 levels.
  for (vlInt guard = 0; guard < 64 && isReadableObject(home) && isCompiledMethod(home); guard++) {
    const vlInt literals = literalCountOfHeader(methodHeaderOfMaybeJexed(home));
    // Slot 0 is the header, so n literals need n + 1 slots. A damaged header claiming more ends
    // the climb before a read past the object.
    if (literals < 1 || literals + 1 > numSlotsOf(home)) break;
    const vlInt last = literalofMethod(literals - 1, home);
    if (!isReadableObject(last) || !isCompiledMethod(last) || last == home) break;
    home = last;
  }
  const vlInt methodClass = findClassContainingMethodstartingAt(home, cls);
  // The defining class appears in parentheses only when it differs from the receiver's class,
  // giving the form Sub(Super)>selector.
  if (methodClass != cls && isReadableObject(methodClass) && methodClass != nilObj) {
    print("(");
    printNameOfClasscount(methodClass, 5);
    print(")");
  }
  print(">");
  const vlInt selector = findSelectorOfMethod(aMethod);
  if (selector == nilObj) {
    print("(nil)");
    return;
  }
  if (!isReadableObject(selector)) {
    print("INVALID SELECTOR");
    return;
  }
  printStringOf(selector);
  // For a doesNotUnderstand: activation the first argument is the Message, whose slot 0 is the
  // selector that was not understood; it is added to the name. splObj reads through
  // specialObjectsOop, hence that test comes first.
  if (specialObjectsOop != 0 && selector == splObj(SelectorDoesNotUnderstand) && isReadableObject(firstTemp) &&
      fetchClassOfNonImm(firstTemp) == splObj(ClassMessage) && numSlotsOf(firstTemp) > 0) {
    print(" ");
    printStringOf(fetchPointerofObject(0, firstTemp));
  }
}

// Names an activation from a selector alone, by walking up from startClass until a method
// dictionary holds it. The nearest class wins, as in a real lookup.
void printActivationNameForSelectorstartClass(vlInt aSelector, vlInt startClass) {
  if (!isReadableObject(startClass)) {
    print("INVALID CLASS");
    return;
  }
  vlInt cls = startClass;
  vlInt found = 0;
  for (vlInt guard = 0; guard < 1024 && isReadableObject(cls) && cls != nilObj && isPointersNonImm(cls) &&
                        numSlotsOf(cls) > MethodDictionaryIndex;
       guard++) {
    const vlInt dictionary = fetchPointerofObject(MethodDictionaryIndex, cls);
    if (isReadableObject(dictionary) && isPointersNonImm(dictionary)) {
      // Compares the slots one after another instead of hashing, so the search does not depend on
      // the dictionary's hash order being intact.
      for (vlInt i = SelectorStart; i < numSlotsOf(dictionary); i++)
        if (fetchPointerofObject(i, dictionary) == aSelector) found = cls;
    }
    if (found) break;
    cls = fetchPointerofObject(SuperclassIndex, cls);
  }
  printNameOfClasscount(startClass, 5);
  if (found != 0 && found != startClass) {
    print("(");
    printNameOfClasscount(found, 5);
    print(")");
  }
  print(">");
  // With no class implementing the selector, the name becomes doesNotUnderstand: followed by the
  // selector.
  if (found == 0 && specialObjectsOop != 0) {
    printStringOf(splObj(SelectorDoesNotUnderstand));
    print(" ");
  }
  if (isReadableObject(aSelector)) printStringOf(aSelector);
  else print("INVALID SELECTOR");
}

// ---- Slot lines ----------------------------------------------------------------------------

void printFrameThingat(const char* name, char* address) {
  printSlotPrefix(name, address, 0);
  print(": ");
  printValueTail(wordAtAddress(address));
  printf("\n");
}

void printFrameThingatextra(const char* name, char* address, vlInt extraValue) {
  printSlotPrefix(name, address, 0);
  print(": ");
  printValueTail(wordAtAddress(address));
  printf(" %ld\n", static_cast<long>(extraValue));
}

void printFrameThingandFrameat(const char* text, char* fp, char* address) {
  printSlotPrefix(text, address, 0);
  print(": ");
  printValueTail(wordAtAddress(address));
  print(" frame: ");
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)));
  printf("\n");
}

void printFrameOopat(const char* name, char* address) {
  printSlotPrefix(name, address, 0);
  print(": ");
  const vlInt value = wordAtAddress(address);
  printHex(value);
  print("\t=");
  printOopShort(value);
  printf("\n");
}

void printFrameOopindexat(const char* name, vlInt index, char* address) {
  printSlotPrefix(name, address, decimalDigits(index));
  printf("%ld: ", static_cast<long>(index));
  const vlInt value = wordAtAddress(address);
  printHex(value);
  print("\t=");
  printOopShort(value);
  printf("\n");
}

void printFrameFlagsForFP(char* fp) {
  const bool machineCode = isMachineCodeFrame(fp);
  // Machine-code frames keep their flags in the low bits of the method word, so the line shows
  // that word's address; interpreter frames have a slot of their own for them.
  char* address = fp + (machineCode ? FrameMethodOffset : IFrameFlagsOffset);
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)));
  print(machineCode ? ": mcfrm flags: " : ":intfrm flags: ");
  const vlInt flags = machineCode ? frameMethodField(fp) & MFMethodFlagsMask : iframeFlags(fp);
  printHex(flags);
  if (flags != 0) printf("=%ld", static_cast<long>(flags));
  printf("  numArgs: %ld", static_cast<long>(frameNumArgs(fp)));
  print(frameHasContext(fp) ? " hasContext" : " noContext");
  print(frameIsBlockActivation(fp) ? " isBlock" : " notBlock");
  printf("\n");
}

// ---- Frames ---------------------------------------------------------------------------------

void shortPrintFrame(char* fp) {
  if (!isPrintableFramePointer(fp)) {
    print("invalid frame pointer\n");
    return;
  }
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)));
  print(isMachineCodeFrame(fp) ? " M " : " I ");
  const vlInt receiver = frameReceiver(fp);
  // nilObj stands in when there are no arguments; it is not a Message, so the name printer adds no
  // second selector.
  const vlInt firstTemp = frameNumArgs(fp) > 0 ? frameTemporary(fp, 0) : nilObj;
  printActivationNameForreceiverisBlockfirstTemporary(printedFrameMethod(fp), receiver, frameIsBlockActivation(fp), firstTemp);
  print(" ");
  shortPrintOop(receiver);
}

// Prints the frame from high addresses to low, following the downward growth of the stack. sp is
// the lowest slot to show and is itself included.
void printFrameWithSP(char* fp, char* sp) {
  if (!isPrintableFramePointer(fp)) {
    printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)));
    print(" is not in the stack zone?!\n");
    return;
  }
  shortPrintFrame(fp);
  const bool machineCode = isMachineCodeFrame(fp);
  const vlInt numArgs = frameNumArgs(fp);
  char* receiverSlot = fp + frameStackedReceiverOffset(fp);
  // A base frame has no caller frame on its page; the two words above its receiver hold contexts
  // instead.
  if (isBaseFrame(fp)) {
    printFrameOopat("(caller ctxt", receiverSlot + 8);
    printFrameOopat("(saved ctxt", receiverSlot + 4);
  }
  printFrameOopat("rcvr/clsr", receiverSlot);
  // Arguments were pushed after the receiver, so argument 0 is 4 bytes below it and argument 1 is
  // 8 bytes below.
  for (vlInt i = 0; i < numArgs; i++) printFrameOopindexat("arg", i, receiverSlot - 4 * (i + 1));
  printSlotPrefix("caller ip", fp + FrameReturnAddressOffset, 0);
  print(": ");
  printValueTail(frameWord(fp, FrameReturnAddressOffset));
  if (frameReturnAddress(fp) == jeReturnToInterpreterTrampoline) print(" jeReturnToInterpreter");
  printf("\n");
  printFrameThingat("saved fp", fp);
  const vlInt methodObj = printedFrameMethod(fp);
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp + FrameMethodOffset)));
  print(":      method: ");
  printHex(frameMethodField(fp));
  if (machineCode && mframeIsBlockActivation(fp)) {
    print(" hm: ");
    printHex(static_cast<vlInt>(mframeHomeMethod(fp)));
  }
  print("\t");
  shortPrintOop(methodObj);
  char* firstTemp;
  if (machineCode) {
    printFrameFlagsForFP(fp);
    printFrameOopat("context", fp + FrameContextOffset);
    printFrameOopat("receiver", fp + MFrameReceiverOffset);
    firstTemp = fp + MFrameFirstTempOffset;
  } else {
    printFrameOopat("context", fp + FrameContextOffset);
    printFrameFlagsForFP(fp);
    const vlInt ip = static_cast<vlInt>(iframeSavedIP(fp));
    // Shown with its offset from the method object, while an empty slot keeps 0 instead of a large
    // negative difference.
    printFrameThingatextra("saved ip", fp + IFrameSavedIPOffset, ip == 0 ? 0 : ip - methodObj);
    printFrameOopat("receiver", fp + IFrameReceiverOffset);
    firstTemp = fp + IFrameFirstTempOffset;
  }
  const bool isBlock = frameIsBlockActivation(fp);
  // The method's temporary count includes its arguments, so these are taken off: 5 with 2
  // arguments leaves 3, labelled temp 2 to temp 4, and later slots are "stck". A block gets 0 here
  // and the joint label "temp/stck".
  const vlInt temps = !isBlock && isReadableObject(methodObj) && isCompiledMethod(methodObj)
                          ? tempCountOf(methodObj) - numArgs : 0;
  vlInt index = numArgs;
  // The second condition stops the listing 4096 bytes below fp, should sp be wrong.
  for (char* slot = firstTemp; slot >= sp && slot > fp - 4096; slot -= 4, index++) {
    if (index - numArgs < temps) printFrameOopindexat("temp", index, slot);
    else printFrameOopat(isBlock ? "temp/stck" : "stck", slot);
  }
  if (!machineCode && isReadableObject(methodObj)) {
    const vlInt ip = static_cast<vlInt>(iframeSavedIP(fp));
    if (ip > methodObj && ip < methodObj + bytesInObject(methodObj)) {
      printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)));
      printf(":    frame ip: %ld\n", static_cast<long>(ip - methodObj));
    }
  }
}

// Works out where the frame's stack ends and where it resumes, from the registers, the page head
// or the callee, then hands over to printFrameWithSP.
void printFrame(char* fp) {
  if (!isPrintableFramePointer(fp)) {
    printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)));
    print(" is not in the stack zone?!\n");
    return;
  }
  StackPage* page = stackPageFor(fp);
  if (isFreeStackPage(page)) {
    printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)));
    print(" is on a free page?!\n");
    return;
  }
  char* sp;
  uvlInt pc;
  if (fp == framePointer) {
    sp = stackPointer;
    pc = instructionPointer;
  } else if (fp == page->headFP) {
    // A suspended page keeps its head frame's resume pc on top of its stack.
    sp = page->headSP;
    pc = static_cast<uvlInt>(wordAtAddress(sp));
  } else if (char* callee = calleeOfFrame(fp)) {
    // The callee's receiver and arguments are printed with the callee, so this frame's own stack
    // ends one word above that receiver.
    sp = callee + frameStackedReceiverOffset(callee) + 4;
    pc = frameReturnAddress(callee);
  } else {
    print("could not find sp; using bogus value\n");
    // Starting at the receiver, above the first temporary, makes printFrameWithSP list no
    // temporaries, and a pc of 0 leaves out the bytecode pc.
    sp = fp + frameReceiverOffset(fp);
    pc = 0;
  }
  printFrameWithSP(fp, sp);
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)));
  print(":    frame pc: ");
  printHex(static_cast<vlInt>(pc));
  const vlInt bytecodePC = bytecodePCOfFrameAt(fp, pc);
  if (bytecodePC != 0) printf(" (bytecode pc %ld)", static_cast<long>(bytecodePC));
  printf("\n");
}

void printExternalHeadFrame(void) { printFrameWithSP(framePointer, stackPointer); }

void printFrameAndCallersSPshort(char* fp, char* sp, vlInt printShort) {
  // Callers first, oldest first: the chain is followed to its base, then
  // printed back. Pages are small, so the chain is short.
  constexpr vlInt MaxFramesInPage = 256;  // a page of 1 KB holds fewer frames
  char* chain[MaxFramesInPage];
  char* sps[MaxFramesInPage];
  vlInt n = 0;
  for (char* f = fp; isPrintableFramePointer(f) && n < MaxFramesInPage; n++) {
    chain[n] = f;
    sps[n] = sp;
    char* caller = frameCallerFP(f);
    // Callers lie at higher addresses, so a link that does not climb marks the base or a broken
    // chain. The break skips the loop's own increment; without n++ here the oldest frame would be
    // lost.
    if (caller == nullptr || caller <= f) {
      n++;
      break;
    }
    sp = f + frameStackedReceiverOffset(f) + 4;
    f = caller;
  }
  for (vlInt i = n - 1; i >= 0; i--) {
    if (printShort) {
      shortPrintFrame(chain[i]);
    } else {
      printf("\n");
      printFrameWithSP(chain[i], sps[i]);
    }
  }
}

void printFramesInPage(StackPage* page) {
  if (page == nullptr || isFreeStackPage(page)) return;
  // The active page's head is in the registers, so they are used in place of the page's stored
  // head.
  if (page == stackPage && framePointer != nullptr) printFrameAndCallersSPshort(framePointer, stackPointer, 0);
  else printFrameAndCallersSPshort(page->headFP, page->headSP, 0);
}

void shortPrintFramesInPage(StackPage* page) {
  if (page == nullptr || isFreeStackPage(page)) return;
  if (page == stackPage && framePointer != nullptr) printFrameAndCallersSPshort(framePointer, stackPointer, 1);
  else printFrameAndCallersSPshort(page->headFP, page->headSP, 1);
}

namespace {
// Takes numStackPages steps along nextPage from the most recently used page. The count ends the
// walk, not a null link, so the list has to be circular.
void forEachPageInUseMRU(void (*each)(StackPage*)) {
  if (mostRecentlyUsedPage == nullptr) return;
  StackPage* page = mostRecentlyUsedPage;
  for (vlInt i = 0; i < numStackPages; i++, page = page->nextPage) {
    if (!isFreeStackPage(page)) each(page);
  }
}
}  // namespace

void printFramesOnStackPageListInUse(void) {
  forEachPageInUseMRU([](StackPage* page) {
    print("page ");
    printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(page)));
    printf("\n");
    printFramesInPage(page);
    printf("\n");
  });
}

void shortPrintFramesOnStackPageListInUse(void) {
  forEachPageInUseMRU([](StackPage* page) {
    print("page ");
    printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(page)));
    printf("\n");
    shortPrintFramesInPage(page);
    printf("\n");
  });
}

// Prints newest first, the reverse of printFrameAndCallersSPshort, and needs no stack pointers
// because the short form shows no slots.
void shortPrintFrameAndNCallers(char* fp, vlInt n) {
  for (vlInt i = 0; i < n && isPrintableFramePointer(fp); i++) {
    shortPrintFrame(fp);
    char* caller = frameCallerFP(fp);
    // A null caller also compares as not above fp, so this one test covers the base frame and a
    // chain that turns back.
    if (caller <= fp) break;
    fp = caller;
  }
}

void shortPrintFrameAndCallers(char* fp) { shortPrintFrameAndNCallers(fp, MaxFramesFollowed); }

}  // extern "C"
