// IA32ABI's callback side: the entry that image-written thunks call, the
// chain of live callback contexts, executable pages for thunks, and the
// primitives that return from a callback through its context.
//
// What must stay true: a callback context is live exactly while its
// thunkEntry frame is; the chain holds the live ones, innermost first, and
// the return primitives accept no other address.
#pragma once

#include "platform/vlVirtualMachine.h"
#include "vm/vltypes.h"

extern "C" {

// Called by thunk code (cdecl) with the thunk's address and a stack pointer p:
// the native caller's stacked arguments begin at p + 8, and a structure
// result's hidden pointer is the word at p + 4. Answers the callback's result
// by the kind the image returned with; -1 when the VM cannot be entered.
void thunkEntry(void* thunkAddress, vlInt* nativeStackPointer);
// The work of thunkEntry (thunk_entry.S): runs the callback and fills
// answer[0..1] (the 8 bytes of EAX:EDX, or the double); answers the kind,
// 3 meaning a double.
vlInt thunkDispatch(void* thunkAddress, vlInt* nativeStackPointer, vlInt* answer);

// The innermost live callback context, or null.
VMCallbackContext* getMostRecentCallbackContext(void);
// Whether address is a live callback context.
bool isLiveCallbackContext(const void* address);
// A new read-write-execute page, its size stored through pageSize; null (and
// pageSize untouched) when none can be had. Pages are never given back.
void* allocateExecutablePage(vlInt* pageSize);

void primReturnFromContextThrough(void);
void primReturnAsFromContextThrough(void);
void primAllocateExecutablePage(void);
void primThunkEntryAddress(void);

}  // extern "C"

// The most bytes a structure result may copy to its native caller.
constexpr vlInt MaxCallbackStructureBytes = 65536;
