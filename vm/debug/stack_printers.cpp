// Printers of contexts, call stacks through frames and contexts, the
// scheduler's processes with their stacks, and the stack pages.
#include <cstdio>

#include "vm/debug/debug_internal.h"
#include "vm/debug/frame_printers.h"
#include "vm/debug/object_printers.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/special_objects.h"
#include "vm/process/scheduler.h"

namespace {

// Prints activations by following two linked forms: frames, from a page's head to its base, and
// heap contexts, through their sender fields. A base frame leads to its caller context, and a
// married context leads back to its frame, so one call chain can switch between the forms many
// times. Process printers start such a chain at the suspended context, and the scheduler printer
// reaches processes through the lists that hold them. Much depends on the global framePointer,
// which decides whether a context counts as still married. The limit MaxChain ends walks over
// damaged, cyclic links.
constexpr vlInt MaxChain = 100000;

vlInt fpOop(const char* fp) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)); }

bool isContext(vlInt oop) { return isReadableObject(oop) && classIndexOf(oop) == MethodContextClassIndex; }

// The answer is relative to the current framePointer; when that is stale, a married context may be
// taken for a widowed one or the reverse.
bool isStillMarried(vlInt context) { return checkIsStillMarriedContextcurrentFP(context, framePointer); }

// A pointer object of more than 3 slots whose slot 1 is a context, and not a
// context itself.
bool couldBeProcess(vlInt oop) {
  // Readability is tested first, since the later tests read the header and then slot contents.
  return isReadableObject(oop) && isPointersNonImm(oop) && classIndexOf(oop) != MethodContextClassIndex &&
         numSlotsOf(oop) > 3 && isContext(fetchPointerofObject(SuspendedContextIndex, oop));
}

// Prints frames from fp back to its page's base; answers the base frame's
// caller context.
vlInt printFramesToBase(char* fp) {
  char* last = nullptr;
  for (vlInt guard = 0; isPrintableFramePointer(fp) && guard < MaxChain; guard++) {
    shortPrintFrame(fp);
    last = fp;
    // Stacks grow down, so a caller must lie at a higher address. Anything else is the end of the
    // page's frames or a damaged link.
    char* caller = frameCallerFP(fp);
    if (caller == nullptr || caller <= fp) break;
    fp = caller;
  }
  // Zero means that no frame was printable or that the walk ended before a base frame, so there is
  // no context to continue from.
  if (last == nullptr || !isBaseFrame(last)) return 0;
  // The base frame's caller context lies two 4-byte words above its stacked receiver.
  return frameWord(last, frameStackedReceiverOffset(last) + 8);
}

// Contexts and frames alternately from a context.
void printChainFromContext(vlInt context) {
  // Each turn handles one context: a single one is printed and its sender taken, a widowed one is
  // printed and ends the chain, and a married one is replaced by its frames. With single A, then
  // married B whose page holds three frames, the turns print A, then the three frames, and go on
  // at the base frame's caller context.
  for (vlInt guard = 0; guard < MaxChain && context != nilObj && context != 0; guard++) {
    if (!isContext(context)) {
      printHexnp(context);
      print(" is not a context\n");
      return;
    }
    if (!isMarriedOrWidowedContext(context)) {
      shortPrintContext(context);
      context = fetchPointerofObject(SenderIndex, context);
      continue;
    }
    // The frame of a widowed context is gone and its sender field no longer names a context, so
    // nothing further can be followed.
    if (!isStillMarried(context)) {
      shortPrintContext(context);
      return;
    }
    context = printFramesToBase(frameOfMarriedContext(context));
  }
}

void printProcessListsOfClass(vlInt cls) {
  if (!isReadableObject(cls)) return;
  forEachObjectInHeap(
      [](vlInt obj, void* data) {
        // Free chunks and forwarders are ruled out before their class is asked for. The comparison
        // is exact, so instances of subclasses are not listed.
        if (classIndexOf(obj) != FreeChunkClassIndex && classIndexOf(obj) != ForwarderClassIndex &&
            fetchClassOfNonImm(obj) == *static_cast<vlInt*>(data))
          printProcsOnList(obj);
      },
      &cls);
}

// The active process, or 0 when the scheduler cannot be read.
vlInt readableActiveProcess() {
  // Every link is checked for readability, pointer format and size before the next slot is read,
  // so a damaged scheduler gives 0 rather than a bad access.
  if (!isReadableObject(specialObjectsOop)) return 0;
  const vlInt association = splObj(SchedulerAssociation);
  if (!isReadableObject(association) || !isPointersNonImm(association) || numSlotsOf(association) <= ValueIndex) return 0;
  const vlInt scheduler = fetchPointerofObject(ValueIndex, association);
  if (!isReadableObject(scheduler) || !isPointersNonImm(scheduler) || numSlotsOf(scheduler) <= ActiveProcessIndex) return 0;
  const vlInt process = fetchPointerofObject(ActiveProcessIndex, scheduler);
  return isReadableObject(process) && isPointersNonImm(process) && numSlotsOf(process) > PriorityIndex ? process : 0;
}

// A single context divorced from a machine-code frame keeps that frame's
// machine-code pc, encoded as a negative SmallInteger, until it is resumed.
// Prints the bytecode pc it stands for while the method's machine code is
// there to read it (no printer compiles), and nothing for any other pc.
void printBytecodePCOfMachineCodePC(vlInt context) {
  const vlInt ip = fetchPointerofObject(InstructionPointerIndex, context);
  // Non-negative values are already bytecode pcs, and CannotResumePC is a marker with no position
  // behind it.
  if (!isIntegerObject(ip) || integerValueOf(ip) >= 0 || integerValueOf(ip) == CannotResumePC) return;
  const vlInt methodObj = fetchPointerofObject(MethodIndex, context);
  if (!isReadableObject(methodObj) || !isCompiledMethod(methodObj) || !methodHasMachineCode(methodObj)) return;
  const vlInt pcValue = integerValueOf(ip);
  // Once a method has machine code, its slot 0 holds the address of that code instead of the
  // method header.
  const uvlInt jm = static_cast<uvlInt>(fetchPointerofObject(0, methodObj));
  // The pc must lie in the method's entry, where every block record also lies.
  const uvlInt record = pcValue < BlockPCEncodingLimit ? jm - 8 * static_cast<uvlInt>(pcValue >> 16) : jm;
  const uvlInt mcpc = pcValue < BlockPCEncodingLimit
                          ? record - static_cast<uvlInt>(static_cast<vlInt>(static_cast<int16_t>(pcValue & 0xFFFF)))
                          : jm - static_cast<uvlInt>(pcValue);
  // The mapping below is reached only with a pc strictly inside the method's entry, so a stale or
  // damaged value prints nothing.
  if (record < jm || mcpc <= jm || mcpc >= jm + jexRecord(jm)->entrySize) return;
  const vlInt mapped = mustMapMachineCodePCcontext(pcValue, context);
  if (isIntegerObject(mapped)) printf(" (bytecode pc %ld)", static_cast<long>(integerValueOf(mapped)));
}

}  // namespace

extern "C" {

// ---- Contexts -------------------------------------------------------------------------------

void shortPrintContext(vlInt aContext) {
  printHexnp(aContext);
  if (!isContext(aContext)) {
    print(" is not a context\n");
    return;
  }
  vlInt receiver = fetchPointerofObject(ReceiverIndex, aContext);
  // The first temporary is read only when the context has a slot for it; otherwise nil stands in.
  vlInt firstTemp = numSlotsOf(aContext) > CtxtTempFrameStart ? fetchPointerofObject(CtxtTempFrameStart, aContext) : nilObj;
  if (!isMarriedOrWidowedContext(aContext)) {
    print(" s ");
  } else if (isStillMarried(aContext)) {
    char* fp = frameOfMarriedContext(aContext);
    print(isMachineCodeFrame(fp) ? " M (" : " I (");
    printHex(fpOop(fp));
    print(") ");
    // While the marriage lasts the frame has the current values, and the context's own slots may
    // be out of date. With no arguments in the frame, the temporary read from the context is kept.
    receiver = frameReceiver(fp);
    if (frameNumArgs(fp) > 0) firstTemp = frameTemporary(fp, 0);
  } else {
    print(" w ");
  }
  // Without a home context the activation cannot be named, so the line ends here.
  const vlInt home = findHomeForContext(aContext);
  if (home == 0 || !isContext(home)) {
    print(" BOGUS CONTEXT (can't determine home)\n");
    return;
  }
  vlInt methodObj = fetchPointerofObject(MethodIndex, aContext);
  const bool isBlock = fetchPointerofObject(ClosureIndex, aContext) != nilObj;
  // When the context's own method slot is not a compiled method, the home context's method is used
  // for the name.
  if (!isCompiledMethod(methodObj) && isReadableObject(fetchPointerofObject(MethodIndex, home)))
    methodObj = fetchPointerofObject(MethodIndex, home);
  printActivationNameForreceiverisBlockfirstTemporary(methodObj, receiver, isBlock, firstTemp);
  printf("\n");
}

void printContext(vlInt aContext) {
  shortPrintContext(aContext);
  if (!isContext(aContext)) return;
  const vlInt sender = fetchPointerofObject(SenderIndex, aContext);
  const vlInt ip = fetchPointerofObject(InstructionPointerIndex, aContext);
  // An integer in the sender field marks a context tied to a frame. Sender and ip then hold
  // word-aligned addresses with the tag bit added, so 0x1000 is stored as 0x1001, and subtracting
  // 1 gives the address back.
  if (isIntegerObject(sender)) {
    print(isStillMarried(aContext) ? "married (assuming framePointer valid)\n" : "widowed (assuming framePointer valid)\n");
    print("sender   ");
    printHex(sender);
    printf(" (");
    printHex(sender - 1);
    printf(")\nip       ");
    printHex(ip);
    printf(" (");
    printHex(ip - 1);
    printf(")\n");
  } else {
    print("sender   ");
    shortPrintOop(sender);
    print("ip       ");
    if (isIntegerObject(ip)) {
      printf("%ld (%ld) ", static_cast<long>(integerValueOf(ip)), static_cast<long>(integerValueOf(ip)));
      printHex(ip);
      printBytecodePCOfMachineCodePC(aContext);
      printf("\n");
    } else {
      shortPrintOop(ip);
    }
  }
  const vlInt spOop = fetchPointerofObject(StackPointerIndex, aContext);
  vlInt sp = isIntegerObject(spOop) ? integerValueOf(spOop) : 0;
  // The stack pointer is clamped to the slots the object really has, so a damaged value cannot
  // make the loop below read past its end. With 16 slots after CtxtTempFrameStart, 40 becomes 16
  // and -2 becomes 0.
  if (sp > numSlotsOf(aContext) - CtxtTempFrameStart) sp = numSlotsOf(aContext) - CtxtTempFrameStart;
  if (sp < 0) sp = 0;
  printf("sp       %ld (", static_cast<long>(sp));
  printHex(spOop);
  printf(")\nmethod   ");
  const vlInt methodObj = fetchPointerofObject(MethodIndex, aContext);
  // For a method with machine code, the address of its jex method is printed ahead of the method
  // object.
  if (isReadableObject(methodObj) && isCompiledMethod(methodObj) && jexMethodOfMethod(methodObj) != nullptr) {
    printHex(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(jexMethodOfMethod(methodObj))));
    print(" ");
  }
  shortPrintOop(methodObj);
  print("closure  ");
  shortPrintOop(fetchPointerofObject(ClosureIndex, aContext));
  print("receiver ");
  shortPrintOop(fetchPointerofObject(ReceiverIndex, aContext));
  for (vlInt i = 1; i <= sp; i++) {
    printf("       %ld: ", static_cast<long>(i));
    // Stack positions count from 1, so position 1 is the slot at CtxtTempFrameStart.
    shortPrintOop(fetchPointerofObject(CtxtTempFrameStart + i - 1, aContext));
  }
}

// Follows contexts only and never enters frames. The first married or widowed context is printed
// last, because its sender field holds a frame address.
void printContextCallStackOf(vlInt aContext) {
  for (vlInt guard = 0; guard < MaxChain && isContext(aContext); guard++) {
    shortPrintContext(aContext);
    if (isMarriedOrWidowedContext(aContext)) return;
    aContext = fetchPointerofObject(SenderIndex, aContext);
  }
}

// ---- Call stacks -------------------------------------------------------------------------------

void printCallStackFP(char* fp) {
  // Prints the frames on this page, then continues through the caller context of the base frame,
  // if one was reached.
  const vlInt callerContext = printFramesToBase(fp);
  if (callerContext != 0) printChainFromContext(callerContext);
}

void printCallStackOf(vlInt aContextOrProcessOrFrame) {
  // The argument is a plain number, so it is tried as a frame address first, then as a process,
  // then as a context. The cast through uvlInt keeps a high address from being sign-extended where
  // pointers are wider.
  if (isPrintableFramePointer(reinterpret_cast<char*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(aContextOrProcessOrFrame))))) {
    printCallStackFP(reinterpret_cast<char*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(aContextOrProcessOrFrame))));
    return;
  }
  vlInt context = aContextOrProcessOrFrame;
  if (couldBeProcess(context)) context = fetchPointerofObject(SuspendedContextIndex, context);
  printChainFromContext(context);
}

void printCallStack(void) {
  if (isPrintableFramePointer(framePointer)) {
    printCallStackFP(framePointer);
    return;
  }
  // With no usable frame pointer, the stack is taken from the suspended context of the active
  // process.
  const vlInt process = readableActiveProcess();
  if (process != 0) printCallStackOf(fetchPointerofObject(SuspendedContextIndex, process));
}

// Takes a context or a process but no frame address. A context that is still married starts
// directly at its frame.
void printStackCallStackOf(vlInt aContextOrProcess) {
  vlInt context = aContextOrProcess;
  if (couldBeProcess(context)) context = fetchPointerofObject(SuspendedContextIndex, context);
  if (isContext(context) && isMarriedOrWidowedContext(context) && isStillMarried(context))
    printCallStackFP(frameOfMarriedContext(context));
  else printChainFromContext(context);
}

void printActivationsOf(vlInt aMethodObj) {
  forEachObjectInHeap(
      [](vlInt obj, void* data) {
        // Only heap contexts are searched, so an activation that has a frame but no context is not
        // found.
        if (classIndexOf(obj) != MethodContextClassIndex || fetchPointerofObject(MethodIndex, obj) != *static_cast<vlInt*>(data))
          return;
        printHexnp(obj);
        print(" ");
        printOopShort(obj);
        print(" pc ");
        printOopShort(fetchPointerofObject(InstructionPointerIndex, obj));
        // The ip field of a married or widowed context does not hold a pc, so only single contexts
        // are decoded.
        if (!isMarriedOrWidowedContext(obj)) printBytecodePCOfMachineCodePC(obj);
        printf("\n");
      },
      &aMethodObj);
}

void printContextReferencesTo(vlInt anOop) {
  forEachObjectInHeap(
      [](vlInt obj, void* data) {
        if (classIndexOf(obj) != MethodContextClassIndex) return;
        const vlInt value = *static_cast<vlInt*>(data);
        // Searches from the last slot down and returns at the first match, so a context is listed
        // once, with its highest matching index.
        for (vlInt i = numPointerSlotsOf(obj) - 1; i >= 0; i--) {
          // The bound is tested before the read, since the pointer slot count may go beyond the
          // object's real size.
          if (i >= numSlotsOf(obj) || fetchPointerofObject(i, obj) != value) continue;
          printHexnp(obj);
          printf(" @ %ld ", static_cast<long>(i));
          printOopShort(obj);
          print(" pc ");
          printOopShort(fetchPointerofObject(InstructionPointerIndex, obj));
          if (!isMarriedOrWidowedContext(obj)) printBytecodePCOfMachineCodePC(obj);
          printf("\n");
          return;
        }
      },
      &anOop);
}

void printStackReferencesTo(vlInt anOop) {
  if (pages == nullptr) return;
  for (vlInt p = 0; p < numStackPages; p++) {
    StackPage* page = &pages[p];
    if (isFreeStackPage(page)) continue;
    // For the running page the live registers are used, since the head pointers saved in the page
    // may lag behind them.
    char* sp = page == stackPage && stackPointer != nullptr ? stackPointer : page->headSP;
    char* fp = page == stackPage && framePointer != nullptr ? framePointer : page->headFP;
    for (vlInt guard = 0; isPrintableFramePointer(fp) && guard < MaxChain; guard++) {
      // A frame covers the words from sp up to its stacked receiver; the caller's part starts one
      // word higher.
      char* callerSP = fp + frameStackedReceiverOffset(fp);
      for (char* slot = sp; slot <= callerSP; slot += 4) {
        // The method and context fields are skipped here because they are compared below and
        // reported as MTHD and CTXT.
        if (slot == fp + FrameMethodOffset || slot == fp + FrameContextOffset) continue;
        if (*reinterpret_cast<vlInt*>(slot) == anOop) {
          printFrameOopat("", slot);
        }
      }
      // The context field is meaningful only when the frame has a context, so that is asked first.
      if (frameHasContext(fp) && frameContext(fp) == anOop) {
        printf("FP: 0x%lx CTXT\n", static_cast<unsigned long>(fpOop(fp)));
      }
      if (frameMethodField(fp) == anOop) printf("FP: 0x%lx MTHD\n", static_cast<unsigned long>(fpOop(fp)));
      char* caller = frameCallerFP(fp);
      if (caller == nullptr || caller <= fp) {
        // The words between the base frame's stacked receiver and the page's base address belong
        // to no frame and are searched separately.
        for (char* slot = callerSP + 4; slot <= page->baseAddress; slot += 4)
          if (*reinterpret_cast<vlInt*>(slot) == anOop) printFrameOopat("", slot);
        break;
      }
      sp = callerSP + 4;
      fp = caller;
    }
  }
}

// ---- Processes -------------------------------------------------------------------------------

void printProcessStack(vlInt aProcess) {
  printf("\n");
  // Requiring more slots than PriorityIndex makes the priority read below stay within the object.
  if (!isReadableObject(aProcess) || !isPointersNonImm(aProcess) || numSlotsOf(aProcess) <= PriorityIndex) {
    printHexnp(aProcess);
    print(" is not a process\n");
    return;
  }
  printNameOfClasscount(fetchClassOfNonImm(aProcess), 5);
  print(" ");
  printHex(aProcess);
  printf(" priority %ld\n", static_cast<long>(integerValueOf(fetchPointerofObject(PriorityIndex, aProcess))));
  vlInt context = fetchPointerofObject(SuspendedContextIndex, aProcess);
  for (vlInt guard = 0; guard < MaxChain && isContext(context); guard++) {
    if (!isMarriedOrWidowedContext(context)) {
      shortPrintContext(context);
      context = fetchPointerofObject(SenderIndex, context);
      continue;
    }
    char* fp = frameOfMarriedContext(context);
    if (!isStillMarried(context)) {
      print("widowed caller frame ");
      printHexnp(fpOop(fp));
      printf("\n");
      return;
    }
    if (isFreeStackPage(stackPageFor(fp))) {
      printHexnp(fpOop(fp));
      print(" is on a free page?!\n");
      return;
    }
    // After a page's frames the walk resumes at the base frame's caller context, which may be
    // married to a frame on another page.
    context = printFramesToBase(fp);
  }
}

void printProcsOnList(vlInt procList) {
  // Instances of the list class may be incomplete, so the slots of the first and last links must
  // exist before the list is read.
  if (!isReadableObject(procList) || !isPointersNonImm(procList) || numSlotsOf(procList) <= LastLinkIndex) return;
  const vlInt first = fetchPointerofObject(FirstLinkIndex, procList);
  vlInt process = first;
  for (vlInt guard = 0; guard < MaxChain && process != nilObj && isReadableObject(process); guard++) {
    printProcessStack(process);
    process = fetchPointerofObject(NextLinkIndex, process);
    // Only a ring that returns to the first process is recognised and reported; a loop further
    // along is ended by MaxChain.
    if (process == first) {
      warning("circular process list!!");
      return;
    }
  }
}

void printAllStacks(void) {
  const vlInt process = readableActiveProcess();
  if (process == 0) return;
  printNameOfClasscount(fetchClassOf(process), 5);
  print(" ");
  printHex(process);
  printf(" priority %ld\n", static_cast<long>(integerValueOf(fetchPointerofObject(PriorityIndex, process))));
  if (isPrintableFramePointer(framePointer)) printCallStackFP(framePointer);
  // These links can be read without further checks, because readableActiveProcess has already
  // tested them.
  const vlInt scheduler = fetchPointerofObject(ValueIndex, splObj(SchedulerAssociation));
  const vlInt lists = fetchPointerofObject(ProcessListsIndex, scheduler);
  if (!isReadableObject(lists) || !isPointersNonImm(lists)) return;
  // A zero highest priority gives no hint, so the scan starts at the last list. The clamp keeps
  // the index within the array.
  vlInt priority = highestRunnableProcessPriority != 0 ? highestRunnableProcessPriority : numSlotsOf(lists);
  if (priority > numSlotsOf(lists)) priority = numSlotsOf(lists);
  for (; priority >= 1; priority--) {
    // The list of priority p is at index p - 1, so with 80 lists priority 80 is read from slot 79.
    const vlInt list = fetchPointerofObject(priority - 1, lists);
    if (!isReadableObject(list) || fetchPointerofObject(FirstLinkIndex, list) == nilObj) continue;
    printf("\nprocesses at priority %ld", static_cast<long>(priority));
    printProcsOnList(list);
  }
  printf("\nsuspended processes");
  // Waiting processes have no common list, so they are found by searching the heap for the objects
  // they can wait on.
  printProcessListsOfClass(splObj(ClassSemaphore));
  printProcessListsOfClass(splObj(ClassWaitingProcessList));
}

// ---- Stack pages ---------------------------------------------------------------------------------

void printStackPageuseCount(StackPage* page, vlInt n) {
  print("page ");
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(page)));
  printf(" (%ld", static_cast<long>(page - pages));
  // A negative n means that the caller is not counting, and the number is left out.
  if (n >= 0) printf(",%ld", static_cast<long>(n));
  printf(")  (trace: %ld)", static_cast<long>(page->trace));
  if (isFreeStackPage(page)) print(" (free)");
  if (page == mostRecentlyUsedPage) print(" (MRU)");
  // The pages form a ring, so the page before the most recently used one is the least recently
  // used.
  if (mostRecentlyUsedPage != nullptr && page == mostRecentlyUsedPage->prevPage) print(" (LRU)");
  print("\n\tba: ");
  printHexnp(fpOop(page->baseAddress));
  print(" - sl: ");
  printHexnp(fpOop(page->realStackLimit));
  print(" - sl-so: ");
  printHexnp(fpOop(page->realStackLimit - StackPageReservedBytes));
  print(" - la:");
  printHexnp(fpOop(page->lastAddress));
  // The frame pointers of a free page describe no stack, so they are left out.
  if (!isFreeStackPage(page)) {
    print("\n\tbaseFP ");
    printHexnp(fpOop(page->baseFP));
    print(" headFP ");
    printHexnp(fpOop(page->headFP));
    print(" headSP ");
    printHexnp(fpOop(page->headSP));
  }
  print("\n\tprev ");
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(page->prevPage)));
  printf(" (%ld) next ", static_cast<long>(page->prevPage - pages));
  printHexnp(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(page->nextPage)));
  printf(" (%ld)\n", static_cast<long>(page->nextPage - pages));
}

void printStackPages(void) {
  for (vlInt i = 0; pages != nullptr && i < numStackPages; i++) {
    printStackPageuseCount(&pages[i], -1);
    printf("\n");
  }
}

void printStackPagesInUse(void) {
  vlInt n = 0;
  for (vlInt i = 0; pages != nullptr && i < numStackPages; i++) {
    if (isFreeStackPage(&pages[i])) continue;
    // The count goes up only for pages in use, so the numbers are consecutive while the page
    // indices may have gaps.
    printStackPageuseCount(&pages[i], ++n);
    printf("\n");
  }
}

void printStackPageList(void) {
  if (mostRecentlyUsedPage == nullptr) return;
  StackPage* page = mostRecentlyUsedPage;
  // Follows the ring from the most recently used page. Counting to numStackPages, not waiting to
  // return to the start, ends the walk even when the links are damaged.
  for (vlInt i = 0; i < numStackPages; i++, page = page->nextPage) {
    printStackPageuseCount(page, -1);
    printf("\n");
  }
}

void printStackPageListInUse(void) {
  if (mostRecentlyUsedPage == nullptr) return;
  StackPage* page = mostRecentlyUsedPage;
  vlInt n = 0;
  for (vlInt i = 0; i < numStackPages; i++, page = page->nextPage) {
    // Free pages are passed over but still use up a turn, so the walk covers the ring just once.
    if (isFreeStackPage(page)) continue;
    printStackPageuseCount(page, ++n);
    printf("\n");
  }
}

}  // extern "C"
