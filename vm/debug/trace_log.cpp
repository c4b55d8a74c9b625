// Storage of the trace logs and their switch word, and their printers.
#include "vm/debug/trace_log.h"

#include <cstdio>
#include <cstring>

#include "vm/debug/debug_internal.h"
#include "vm/debug/frame_printers.h"
#include "vm/debug/object_printers.h"
#include "vm/memory/special_objects.h"

extern "C" {
// Holds two circular logs and prints them oldest entry first. A traceLog entry is three words: an
// event code or a class, a detail such as a selector, and the source of the switch; a primTraceLog
// entry is one word. Each index marks the slot after the newest entry, so zeros around it show
// whether a log is empty or has not yet wrapped.
vlInt traceFlags = TracePrimitives;
vlInt traceLog[TraceLogWords];
vlInt traceLogIndex = 0;
vlInt primTraceLog[PrimTraceLogEntries];
uint8_t primTraceLogIndex = 0;
const char* breakSelector;
// As a signed value this is negative, so it equals no real selector length until one is set.
vlInt breakSelectorLength = static_cast<vlInt>(0xC0000000u);
}

namespace {

constexpr const char* SourceNames[] = {"?",      "m",     "i",       "callbackEnter", "callbackLeave", "enterCritical",
                                       "exitCritical", "resume", "signal", "suspend", "wait", "yield", "eventcheck",
                                       "threadsched", "ownVM", "bindToThread", "switchIfNecessary"};
static_assert(sizeof SourceNames / sizeof SourceNames[0] == 17, "one name per switch source");

const char* sourceName(vlInt source) {
  // The unsigned cast turns a negative source into a large number, so one comparison rejects both
  // ends.
  return static_cast<uvlInt>(source) < 17 ? SourceNames[source] : "?";
}

}  // namespace

extern "C" {

void printLogEntryAt(vlInt i) {
  const vlInt first = traceLog[i];
  const vlInt second = traceLog[i + 1];
  const vlInt source = traceLog[i + 2];
  // Sources 0 to 2 are printed in front of the event and the named ones after it.
  if (static_cast<uvlInt>(source) <= 2) printf("%s ", sourceName(source));
  if (isIntegerObject(first)) {
    // The labels are tagged words, not plain values: 27 is the SmallInteger 13.
    switch (first) {
      case 27: print("stack overflow"); break;
      case 3: print("context switch from "); printHexnp(second); break;
      case 5: print(" [] in "); printHexnp(second); break;
      case 7: print("create [] "); printHexnp(second); break;
      case 9: print("incrementalGC"); break;
      case 11: print("fullGC"); break;
      case 13: print("compactCode"); break;
      case 23: print("callback"); break;
      case 25: print("return from callback"); break;
      default: break;
    }
  } else {
    print(" ");
    printNameOfClasscount(first, 5);
    print(">>");
    printStringOf(second);
  }
  if (static_cast<uvlInt>(source) > 2) printf(" %s", sourceName(source));
  printf("\n");
}

void dumpTraceLog(void) {
  const vlInt previous = (traceLogIndex + TraceLogWords - 3) % TraceLogWords;
  if (traceLog[previous] == 0) return;
  // A nonzero word at the index means that the log has wrapped, so the entries from there to the
  // end are older than those before it. With the index at 6, word 6 onward is printed first, then
  // the entries at 0 and 3.
  if (traceLog[traceLogIndex] != 0)
    for (vlInt i = traceLogIndex; i < TraceLogWords; i += 3) printLogEntryAt(i);
  for (vlInt i = 0; i < traceLogIndex; i += 3) printLogEntryAt(i);
}

void printPrimLogEntryAt(vlInt i) {
  vlInt entry = primTraceLog[i];
  if (entry == 0) {
    printf("%ld!!!", static_cast<long>(i));
    return;
  }
  if (isImmediate(entry)) {
    switch (entry) {
      case 9: print("**IncrementalGC**"); break;
      case 11: print("**FullGC**"); break;
      case 13: print("**CompactCode**"); break;
      case 27: print("**StackOverflow**"); break;
      case 29: print("**PrimitiveFailure**"); break;
      case 31: print("**PrimitiveRetry**"); break;
      default: print("???"); break;
    }
    return;
  }
  // A logged selector may since have been forwarded. Slot 0 of a forwarder holds its target, and
  // the hop limit ends a cycle.
  for (vlInt guard = 0; guard < 1024 && isReadableObject(entry) && classIndexOf(entry) == ForwarderClassIndex; guard++)
    entry = fetchPointerofObject(0, entry);
  printStringOf(entry);
}

void dumpPrimTraceLog(void) {
  const vlInt index = primTraceLogIndex;
  // Adding the size before taking the remainder keeps the result in range: index 0 gives the last
  // entry.
  const vlInt previous = (index + PrimTraceLogEntries - 1) % PrimTraceLogEntries;
  if (primTraceLog[previous] == 0) return;
  if (primTraceLog[index] != 0)
    for (vlInt i = index; i < PrimTraceLogEntries; i++) {
      printPrimLogEntryAt(i);
      printf("\n");
    }
  for (vlInt i = 0; i < index; i++) {
    printPrimLogEntryAt(i);
    printf("\n");
  }
}

// Clears only the three-word log; the primitive log and its index are left as they are.
void clearTraceLog(void) {
  memset(traceLog, 0, sizeof traceLog);
  traceLogIndex = 0;
}

void* primTraceLogAddress(void) { return primTraceLog; }
void* primTraceLogIndexAddress(void) { return &primTraceLogIndex; }

void printTracedSend(vlInt classOop, vlInt selector) {
  printActivationNameForSelectorstartClass(selector, classOop);
  printf("\n");
}

// The block's receiver is not at hand (a frameless block runs in its
// caller's frame): its home method's class stands for it.
void printTracedBlockActivation(vlInt homeMethod) {
  print("[] in ");
  printActivationNameForSelectorstartClass(findSelectorOfMethod(homeMethod), safeMethodClassOf(homeMethod));
  printf("\n");
}

}  // extern "C"
