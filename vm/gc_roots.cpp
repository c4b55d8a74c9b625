// Roots outside the heap: the remap buffer, the extra roots, remapping the
// interpreter's roots and the stack zone, and the hooks around collections.
#include "vm/gc_roots.h"

#include <time.h>

#include "jit/jexit.h"
#include "platform/messages.h"
#include "vm/gc_internal.h"
#include "vm/scavenger.h"

extern "C" {

// Indexes run from 1 to RemapBufferSize, so slot 0 stays unused and remapBufferCount is both the
// depth and the index of the top entry.
vlInt remapBuffer[RemapBufferSize + 1];
vlInt remapBufferCount;
// Holds addresses of variables, not oops, so a registered variable must outlive its registration.
vlInt* extraRoots[ExtraRootsSize + 1];
vlInt extraRootCount;
vlInt gcMode;
vlInt gcSemaphoreIndex;
vlInt statNumMaps;
vlInt statPageCountWhenMappingSum;
vlInt statMaxPageCountWhenMapping;

}  // extern "C"

uvlLong gcMicrosecondsNow() {
  if (&ioUTCMicrosecondsNow) return ioUTCMicrosecondsNow();
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uvlLong>(now.tv_sec) * 1000000u + static_cast<uvlLong>(now.tv_nsec / 1000);
}

namespace {

// Zero stands for an empty variable and must not reach shouldRemapObj.
bool isRemappable(vlInt value) { return isNonImmediate(value) && value != 0 && shouldRemapObj(value); }

void remapVariable(vlInt* variable) {
  if (isRemappable(*variable)) *variable = remapObj(*variable);
}

// A variable holding a method, with a pc into it that must keep its offset.
void remapMethodAndPC(vlInt* methodSlot, vlInt* pcSlot) {
  vlInt old = *methodSlot;
  if (!isRemappable(old)) return;
  // The old size bounds the pc test in relocatePCInto: for a method at 1000 of 200 bytes that
  // moves to 5000, a pc of 1040 becomes 5040, while a pc outside the old extent is left alone.
  vlInt oldBytes = bytesInObject(old);
  vlInt moved = remapObj(old);
  *methodSlot = moved;
  if (pcSlot != nullptr) relocatePCInto(pcSlot, old, oldBytes, moved);
}

// Log words need not be objects, since traceCollection stores plain codes in the same slots.
bool isLoggedObject(vlInt value) { return isNonImmediate(value) && value != 0 && addressCouldBeObj(value); }

}  // namespace

void forEachTraceLogObjectSlot(void (*visit)(vlInt* slot, void* data), void* data) {
  if (&traceLog && &traceLogIndex) {
    const vlInt index = traceLogIndex;
    // The index names the next entry to write, so the one before it is the newest; at index 0 this
    // gives 765, the last triple. A zero there means nothing has been logged.
    const vlInt previous = (index + GCTraceLogWords - 3) % GCTraceLogWords;
    if (traceLog[previous] != 0) {
      // A used entry at the write position means the ring has wrapped and every triple is in use;
      // otherwise only those below the index are.
      const bool wrapped = traceLog[index] != 0;
      const vlInt end = wrapped ? GCTraceLogWords : index;
      for (vlInt i = 0; i < end; i += 3) {
        // Only the first two words of a triple are treated as possible objects; the third is
        // skipped.
        if (isLoggedObject(traceLog[i])) visit(&traceLog[i], data);
        if (isLoggedObject(traceLog[i + 1])) visit(&traceLog[i + 1], data);
      }
    }
  }
  if (&primTraceLog && &primTraceLogIndex) {
    const vlInt index = primTraceLogIndex;
    const vlInt previous = (index + GCPrimTraceLogEntries - 1) % GCPrimTraceLogEntries;
    if (primTraceLog[previous] != 0) {
      const vlInt end = primTraceLog[index] != 0 ? GCPrimTraceLogEntries : index;
      for (vlInt i = 0; i < end; i++)
        if (isLoggedObject(primTraceLog[i])) visit(&primTraceLog[i], data);
    }
  }
}

void traceCollection(vlInt code) {
  if (!&traceFlags) return;
  if ((traceFlags & GCTraceSwitchesAndGCs) && &traceLog && &traceLogIndex) {
    traceLog[traceLogIndex] = code;
    traceLog[traceLogIndex + 1] = code;
    traceLog[traceLogIndex + 2] = 0;
    traceLogIndex = (traceLogIndex + 3) % GCTraceLogWords;
  }
  // The index is a uint8_t, so it wraps from 255 to 0 by itself, matching the 256 entries.
  if ((traceFlags & GCTracePrimitives) && &primTraceLog && &primTraceLogIndex) primTraceLog[primTraceLogIndex++] = code;
}

extern "C" {

void pushRemappableOop(vlInt oop) {
  if (remapBufferCount >= RemapBufferSize) vlError("remapBuffer overflow");
  remapBuffer[++remapBufferCount] = oop;
}

// Entries come back in reverse order of pushing, so pops must mirror the pushes.
vlInt popRemappableOop(void) {
  if (remapBufferCount <= 0) vlError("popRemappableOop: the remap buffer is empty (more pops than pushes)");
  return remapBuffer[remapBufferCount--];
}

vlInt topRemappableOop(void) {
  if (remapBufferCount <= 0) vlError("topRemappableOop: the remap buffer is empty");
  return remapBuffer[remapBufferCount];
}

// Answers 0 when the table is full. Duplicates are not detected: a variable added twice takes two
// entries and needs two removals.
vlInt addGCRoot(vlInt* varLoc) {
  if (extraRootCount >= ExtraRootsSize) return 0;
  extraRoots[++extraRootCount] = varLoc;
  return 1;
}

vlInt removeGCRoot(vlInt* varLoc) {
  for (vlInt i = 1; i <= extraRootCount; i++) {
    if (extraRoots[i] == varLoc) {
      // The last entry fills the gap, so the order of the roots is not kept.
      extraRoots[i] = extraRoots[extraRootCount--];
      return 1;
    }
  }
  return 0;
}

// The walk starts at each page's headFP, so preGCAction must have written back the current page's
// head pointers first.
void mapStackPages(void) {
  if (pages == nullptr) return;
  vlInt mapped = 0;
  for (vlInt i = 0; i < numStackPages; i++) {
    StackPage* page = &pages[i];
    if (isFreeStackPage(page)) continue;
    mapped++;
    walkStackPageSlots(page, [](FrameSlotKind kind, vlInt* slot, char*, vlInt* ipSlot) {
      switch (kind) {
        // This field holds a machine-code method record with flag bits, not a plain oop, so it
        // must not go through remapVariable.
        case FrameSlotKind::MachineCodeMethod: return;
        // The saved pc moves together with its method; ipSlot is null for the current page's head
        // frame when it has no saved pc.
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
  if (&method) {
    // The running method's pc lives in the instructionPointer register variable, which must shift
    // by the same distance as the method.
    vlInt* pc = reinterpret_cast<vlInt*>(&instructionPointer);
    remapMethodAndPC(&method, pc);
  }
  if (&newMethod) remapVariable(&newMethod);
  if (&profileProcess) remapVariable(&profileProcess);
  if (&profileMethod) remapVariable(&profileMethod);
  if (&profileSemaphore) remapVariable(&profileSemaphore);
  // Shared with the heartbeat thread, which compares these words.
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (&longRunningPrimitiveCheckMethod && longRunningPrimitiveCheckMethod != 0) {
    // When the sequence number matches the current event check count, the watched method is
    // replaced by newMethod. That was remapped above, so this step must stay after it.
    if (&longRunningPrimitiveCheckSequenceNumber && &statCheckForEvents && &newMethod &&
        longRunningPrimitiveCheckSequenceNumber == statCheckForEvents)
      longRunningPrimitiveCheckMethod = newMethod;
    else
      remapVariable(&longRunningPrimitiveCheckMethod);
  }
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  if (&longRunningPrimitiveCheckSemaphore && longRunningPrimitiveCheckSemaphore != 0)
    remapVariable(&longRunningPrimitiveCheckSemaphore);
  if (&jmpDepth && &suspendedCallbacks && &suspendedMethods) {
    // Callback levels count from 1, so a jmpDepth of 0 visits nothing.
    for (vlInt level = 1; level <= jmpDepth; level++) {
      remapVariable(&suspendedCallbacks[level]);
      remapVariable(&suspendedMethods[level]);
    }
  }
  if (&tempOop) remapVariable(&tempOop);
  if (&tempOop2) remapVariable(&tempOop2);
  if (&tempOop3) remapVariable(&tempOop3);
}

void preGCAction(vlInt mode) {
  writeBackHeadFramePointers();
  if (mode == GCModeFull) {
    // mapInterpreterOops does not update the method cache, so a full collection empties it
    // instead.
    if (&flushMethodCache) flushMethodCache();
    gcMode = GCModeFull;
  } else {
    // The mode must be set before mapInterpreterOops, which hands gcMode on to the machine-code
    // mapping.
    gcMode = mode;
  }
  traceCollection(mode == GCModeFull ? 11 : 9);
}

void postGCAction(vlInt mode) {
  if (gcSemaphoreIndex != 0 && &signalSemaphoreWithIndex) signalSemaphoreWithIndex(gcSemaphoreIndex);
  jexitPostGCAction(mode);
  // These memos are not remapped with the other roots, so they are cleared rather than left
  // holding old addresses.
  if (&lastUnjexableInterpretedBlockMethod) lastUnjexableInterpretedBlockMethod = 0;
  if (&lastJexableInterpretedBlockMethod) lastJexableInterpretedBlockMethod = 0;
  gcMode = GCModeNone;
}

}  // extern "C"
