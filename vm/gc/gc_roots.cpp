// Roots outside the heap: the remap buffer, the extra roots, remapping the
// interpreter's roots and the stack zone, and the hooks around collections.
#include "vm/gc/gc_roots.h"

#include "jit/jexit.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/messages.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/callbacks.h"
#include "vm/exec/event_check.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_verdicts.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/scavenger.h"
#include "vm/prims/primitives.h"
#include "vm/prims/profiling.h"

extern "C" {

// Keeps object references held outside the heap valid across collections. Native code parks oops
// in the remap buffer or registers variable addresses in the extra roots, while mapInterpreterOops
// rewrites the interpreter's own variables, the stack pages and the trace logs. preGCAction comes
// first, since the stack walk relies on the head pointers it writes back, and postGCAction closes
// the bracket by resetting gcMode.
vlInt remapBuffer[RemapBufferSize + 1];
vlInt remapBufferCount;
vlInt* extraRoots[ExtraRootsSize + 1];
vlInt extraRootCount;
vlInt gcMode;
vlInt gcSemaphoreIndex;
vlInt statNumMaps;
vlInt statPageCountWhenMappingSum;
vlInt statMaxPageCountWhenMapping;

}  // extern "C"

namespace {

bool isRemappable(vlInt value) { return isNonImmediate(value) && value != 0 && shouldRemapObj(value); }

void remapVariable(vlInt* variable) {
  if (isRemappable(*variable)) *variable = remapObj(*variable);
}

// A variable holding a method, with a pc into it that must keep its offset.
void remapMethodAndPC(vlInt* methodSlot, vlInt* pcSlot) {
  vlInt old = *methodSlot;
  if (!isRemappable(old)) return;
  // The size is read before remapObj, which may copy the method and leave a forwarder in its
  // place.
  vlInt oldBytes = bytesInObject(old);
  vlInt moved = remapObj(old);
  *methodSlot = moved;
  // With a method of 80 bytes moving from 1000 to 5000, a pc of 1040 becomes 5040; a pc outside
  // the old body stays as it is.
  if (pcSlot != nullptr) relocatePCInto(pcSlot, old, oldBytes, moved);
}

// Log words are not all oops: traceCollection stores plain codes such as 11 and 9 in the same
// slots, so a word must pass these tests before a visitor sees it.
bool isLoggedObject(vlInt value) { return isNonImmediate(value) && value != 0 && addressCouldBeObj(value); }

}  // namespace

void forEachTraceLogObjectSlot(void (*visit)(vlInt* slot, void* data), void* data) {
  {  // The trace log: the first two words of each entry written so far.
    const vlInt index = traceLogIndex;
    // Adding TraceLogWords first keeps the dividend from going negative when index is 0; the
    // previous entry is then the last one in the log.
    const vlInt previous = (index + TraceLogWords - 3) % TraceLogWords;
    if (traceLog[previous] != 0) {
      const bool wrapped = traceLog[index] != 0;
      const vlInt end = wrapped ? TraceLogWords : index;
      for (vlInt i = 0; i < end; i += 3) {
        if (isLoggedObject(traceLog[i])) visit(&traceLog[i], data);
        if (isLoggedObject(traceLog[i + 1])) visit(&traceLog[i + 1], data);
      }
    }
  }
  {  // The primitive trace log: every entry written so far.
    const vlInt index = primTraceLogIndex;
    const vlInt previous = (index + PrimTraceLogEntries - 1) % PrimTraceLogEntries;
    if (primTraceLog[previous] != 0) {
      const vlInt end = primTraceLog[index] != 0 ? PrimTraceLogEntries : index;
      for (vlInt i = 0; i < end; i++)
        if (isLoggedObject(primTraceLog[i])) visit(&primTraceLog[i], data);
    }
  }
}

void traceCollection(vlInt code) {
  if (traceFlags & TraceLogSwitchesAndGCs) addToTraceLog(code, code, 0);
  if (traceFlags & TracePrimitives) addToPrimTraceLog(code);
}

extern "C" {

void pushRemappableOop(vlInt oop) {
  if (remapBufferCount >= RemapBufferSize) vlError("remapBuffer overflow");
  // The increment comes first, so slot 0 stays unused and a count of 0 means empty.
  remapBuffer[++remapBufferCount] = oop;
}

vlInt popRemappableOop(void) {
  if (remapBufferCount <= 0) vlError("popRemappableOop: the remap buffer is empty (more pops than pushes)");
  return remapBuffer[remapBufferCount--];
}

vlInt topRemappableOop(void) {
  if (remapBufferCount <= 0) vlError("topRemappableOop: the remap buffer is empty");
  return remapBuffer[remapBufferCount];
}

vlInt addGCRoot(vlInt* varLoc) {
  if (extraRootCount >= ExtraRootsSize) return 0;
  // Duplicates are not detected: an address registered twice takes two entries and needs two
  // removals.
  extraRoots[++extraRootCount] = varLoc;
  return 1;
}

vlInt removeGCRoot(vlInt* varLoc) {
  for (vlInt i = 1; i <= extraRootCount; i++) {
    if (extraRoots[i] == varLoc) {
      // The last entry fills the hole, so order is not kept: removing a from a, b, c leaves c, b.
      extraRoots[i] = extraRoots[extraRootCount--];
      return 1;
    }
  }
  return 0;
}

void mapStackPages(void) {
  if (pages == nullptr) return;
  vlInt mapped = 0;
  for (vlInt i = 0; i < numStackPages; i++) {
    StackPage* page = &pages[i];
    if (isFreeStackPage(page)) continue;
    mapped++;
    walkStackPageSlots(page, [](FrameSlotKind kind, vlInt* slot, char*, vlInt* ipSlot) {
      switch (kind) {
        // This field holds a method record with flag bits, not a plain oop, so it must not go
        // through remapObj.
        case FrameSlotKind::MachineCodeMethod: return;
        case FrameSlotKind::InterpreterMethod: remapMethodAndPC(slot, ipSlot); return;
        default: remapVariable(slot); return;
      }
    });
  }
  statNumMaps++;
  statPageCountWhenMappingSum += mapped;
  if (mapped > statMaxPageCountWhenMapping) statMaxPageCountWhenMapping = mapped;
}

void mapInterpreterOops(void) {
  mapStackPages();
  mapObjectReferencesInMachineCode(gcMode);
  forEachTraceLogObjectSlot([](vlInt* slot, void*) { remapVariable(slot); }, nullptr);
  remapMethodAndPC(&method, reinterpret_cast<vlInt*>(&instructionPointer));
  remapVariable(&newMethod);
  remapVariable(&profileProcess);
  remapVariable(&profileMethod);
  remapVariable(&profileSemaphore);
  // Shared with the heartbeat thread, which compares these words. The
  // sequence number holds the low 32 bits of the check count.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  // newMethod has already been remapped above, so it can be copied as it stands when the sequence
  // number matches; moving this block before that step would store a stale address. A check count
  // of 0x100000005 matches a sequence number of 5.
  if (longRunningPrimitiveCheckMethod != 0) {
    if (longRunningPrimitiveCheckSequenceNumber == static_cast<uvlInt>(statCheckForEvents))
      longRunningPrimitiveCheckMethod = newMethod;
    else
      remapVariable(&longRunningPrimitiveCheckMethod);
  }
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (longRunningPrimitiveCheckSemaphore != 0) remapVariable(&longRunningPrimitiveCheckSemaphore);
  for (vlInt level = 1; level <= jmpDepth; level++) {
    remapVariable(&suspendedCallbacks[level]);
    remapVariable(&suspendedMethods[level]);
  }
  remapVariable(&tempOop);
  remapVariable(&tempOop2);
  remapVariable(&tempOop3);
}

void preGCAction(vlInt mode) {
  writeBackHeadFramePointers();
  if (mode == GCModeFull) {
    flushMethodCache();
    gcMode = GCModeFull;
  } else {
    gcMode = mode;
  }
  traceCollection(mode == GCModeFull ? 11 : 9);
}

void postGCAction(vlInt mode) {
  // Index 0 means that no semaphore is to be signalled.
  if (gcSemaphoreIndex != 0) signalSemaphoreWithIndex(gcSemaphoreIndex);
  jexitPostGCAction(mode);
  forgetMethodVerdicts();
  // mapInterpreterOops does not remap these two, so they are cleared, not carried past a
  // collection that may have moved methods.
  lastUnjexableInterpretedBlockMethod = 0;
  lastJexableInterpretedBlockMethod = 0;
  // Reset last, so the steps above still run with gcMode set.
  gcMode = GCModeNone;
}

}  // extern "C"
