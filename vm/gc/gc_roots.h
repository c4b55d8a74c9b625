// Roots of the collectors outside the heap: the remap buffer and the extra
// roots through which primitives and plug-ins keep native references valid,
// the remapping of the interpreter's own roots and of the stack zone, and the
// hooks that bracket every collection.
//
// Invariants: entries never own their objects; the remap buffer is a stack
// (callers pop exactly what they pushed); gcMode is non-zero only between
// preGCAction and postGCAction, or while a become runs.
#pragma once

#include "vm/vltypes.h"

constexpr vlInt RemapBufferSize = 25;
constexpr vlInt ExtraRootsSize = 2048;

// Values of gcMode.
constexpr vlInt GCModeNone = 0;
constexpr vlInt GCModeFull = 1;
constexpr vlInt GCModeNewSpace = 2;
constexpr vlInt GCModeBecome = 8;

extern "C" {

extern vlInt remapBuffer[RemapBufferSize + 1];   // entries 1 .. remapBufferCount
extern vlInt remapBufferCount;
extern vlInt* extraRoots[ExtraRootsSize + 1];    // entries 1 .. extraRootCount
extern vlInt extraRootCount;
extern vlInt gcMode;
extern vlInt gcSemaphoreIndex;                   // external semaphore signalled after each collection

// Pushing a 26th entry stops the program ("remapBuffer overflow"); so does
// popping an empty buffer.
void pushRemappableOop(vlInt oop);
vlInt popRemappableOop(void);
vlInt topRemappableOop(void);
// 1 when registered, 0 when 2048 roots are already registered.
vlInt addGCRoot(vlInt* varLoc);
// Removes one registration of the address: 1, or 0 when absent.
vlInt removeGCRoot(vlInt* varLoc);

// Replaces every interpreter root (and every oop of the stack zone) that
// needs it by its current location: during a scavenge that copies young
// objects, otherwise it only follows forwarders.
void mapInterpreterOops(void);
void mapStackPages(void);

// mode: 1 full collection, 2 scavenge.
void preGCAction(vlInt mode);
void postGCAction(vlInt mode);

}  // extern "C"

// Calls visit(slotAddress) for each object-holding entry of the two trace logs,
// under the rule shared by remapping, marking and the interpreter check: the
// whole log once it has wrapped, else up to the last entry written, nothing
// when the entry before the index is empty.
void forEachTraceLogObjectSlot(void (*visit)(vlInt* slot, void* data), void* data);
// Appends the collector's marker to the trace logs that are switched on.
void traceCollection(vlInt code);
