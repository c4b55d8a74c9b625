// IA32ABI's module protocol, its export table, the Quorl test it offers
// other modules by name, and the two event-queue primitives.
#include "platform/modules/interpreter_proxy.h"
#include "plugins/IA32ABI/callback_thunks.h"
#include "plugins/IA32ABI/ia32abi_internal.h"
#include "plugins/IA32ABI/ia32abi_plugin.h"
#include "vm/prims/primitives.h"

namespace {

// Hands the VM a table of names and function pointers, through which it and other modules reach
// the plugin. fn erases the pointer types, so functions with different signatures fit one column;
// whoever looks an entry up must cast it back to the exact signature, void(void) for the
// primitives. An entry of three null pointers ends the table. setInterpreter has to run before any
// primitive, because it fills interpreterProxy, the shared pointer that vm() dereferences.
// Primitives take their operands from the interpreter's stack and leave their answer there, while
// the module functions use ordinary C arguments and results.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

}  // namespace

extern "C" {

// A string literal lives as long as the module, so the caller may keep the pointer and must not
// free it.
const char* IA32ABI_getModuleName(void) { return "IA32ABI Kolbrin.ulvet-qzt.2040 (i)"; }

vlInt IA32ABI_setInterpreter(VirtualMachine* anInterpreter) {
  // The pointer is stored before the version test, so it is set even when the answer is 0.
  interpreterProxy = anInterpreter;
  // The major version must match exactly and the minor one is a minimum: 1.12 and 1.15 answer 1,
  // while 1.11 and 2.0 answer 0.
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 12 ? 1 : 0;
}

// Takes the object as a plain argument and neither reads the stack nor fails a primitive, so
// another module can call it in the middle of its own work. The bool becomes a vlInt 1 or 0, an
// integer of known width for a caller that holds only an untyped pointer.
vlInt IA32ABI_isQuorl(vlInt oop) { return ia32abi::isQuorlObject(oop) ? 1 : 0; }

// The flag the event-processing control primitive answers and sets, for
// native code that wants to see whether the VM is processing events.
void primInIOProcessEventsFlagAddress(void) {
  // The count check reports a wrong count itself, so the primitive just returns and leaves the
  // stack as it was.
  if (!ia32abi::hasArgumentCount(0)) return;
  // Answers where the flag lies, not its value, so native code can keep reading the current state
  // without another call. The address object is made before popthenPush runs, while the receiver
  // is still on the stack; the answer then replaces that receiver.
  interpreterProxy->popthenPush(1, ia32abi::positiveAddress(&inIOProcessEvents));
}

// The VM drains the operating system's events at its own event checks.
void primDrainOSEventQueue(void) { ia32abi::hasArgumentCount(0); }

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry IA32ABI_exports[] = {
    {"IA32ABI", "getModuleName\0\x7F", fn(IA32ABI_getModuleName)},
    {"IA32ABI", "isQuorl\0\x7F", fn(IA32ABI_isQuorl)},
    {"IA32ABI", "primAddressField\0\x00", fn(primAddressField)},
    {"IA32ABI", "primAddressFieldPut\0\x00", fn(primAddressFieldPut)},
    {"IA32ABI", "primAllocateExecutablePage\0\xFF", fn(primAllocateExecutablePage)},
    {"IA32ABI", "primBoxedFree\0\x01", fn(primBoxedFree)},
    {"IA32ABI", "primCalloc\0\x00", fn(primCalloc)},
    {"IA32ABI", "primCallOutDoubleReturn\0\x00", fn(primCallOutDoubleReturn)},
    {"IA32ABI", "primCallOutFloatReturn\0\x00", fn(primCallOutFloatReturn)},
    {"IA32ABI", "primCallOutIntegralReturn\0\x00", fn(primCallOutIntegralReturn)},
    {"IA32ABI", "primDoubleAt\0\x00", fn(primDoubleAt)},
    {"IA32ABI", "primDoubleAtPut\0\x00", fn(primDoubleAtPut)},
    {"IA32ABI", "primDrainOSEventQueue\0\xFF", fn(primDrainOSEventQueue)},
    {"IA32ABI", "primFloatAt\0\x00", fn(primFloatAt)},
    {"IA32ABI", "primFloatAtPut\0\x00", fn(primFloatAtPut)},
    {"IA32ABI", "primFree\0\x00", fn(primFree)},
    {"IA32ABI", "primInIOProcessEventsFlagAddress\0\xFF", fn(primInIOProcessEventsFlagAddress)},
    {"IA32ABI", "primInLibraryFindSymbol\0\x01", fn(primInLibraryFindSymbol)},
    {"IA32ABI", "primLoadLibrary\0\x01", fn(primLoadLibrary)},
    {"IA32ABI", "primMalloc\0\x00", fn(primMalloc)},
    {"IA32ABI", "primQuorlReplace\0\x00", fn(primQuorlReplace)},
    {"IA32ABI", "primReturnAsFromContextThrough\0\x00", fn(primReturnAsFromContextThrough)},
    {"IA32ABI", "primReturnFromContextThrough\0\x00", fn(primReturnFromContextThrough)},
    {"IA32ABI", "primSignedByteAt\0\x00", fn(primSignedByteAt)},
    {"IA32ABI", "primSignedByteAtPut\0\x00", fn(primSignedByteAtPut)},
    {"IA32ABI", "primSignedLongAt\0\x00", fn(primSignedLongAt)},
    {"IA32ABI", "primSignedLongAtPut\0\x00", fn(primSignedLongAtPut)},
    {"IA32ABI", "primSignedLongLongAt\0\x00", fn(primSignedLongLongAt)},
    {"IA32ABI", "primSignedLongLongAtPut\0\x00", fn(primSignedLongLongAtPut)},
    {"IA32ABI", "primSignedShortAt\0\x00", fn(primSignedShortAt)},
    {"IA32ABI", "primSignedShortAtPut\0\x00", fn(primSignedShortAtPut)},
    {"IA32ABI", "primSignedWordAt\0\x00", fn(primSignedWordAt)},
    {"IA32ABI", "primSignedWordAtPut\0\x00", fn(primSignedWordAtPut)},
    {"IA32ABI", "primSizeField\0\x00", fn(primSizeField)},
    {"IA32ABI", "primSizeFieldPut\0\x00", fn(primSizeFieldPut)},
    {"IA32ABI", "primStrlenFromStartIndex\0\x00", fn(primStrlenFromStartIndex)},
    {"IA32ABI", "primStrlenThroughPointerAtIndex\0\x00", fn(primStrlenThroughPointerAtIndex)},
    {"IA32ABI", "primThunkEntryAddress\0\xFF", fn(primThunkEntryAddress)},
    {"IA32ABI", "primUnsignedByteAt\0\x00", fn(primUnsignedByteAt)},
    {"IA32ABI", "primUnsignedByteAtPut\0\x00", fn(primUnsignedByteAtPut)},
    {"IA32ABI", "primUnsignedLongAt\0\x00", fn(primUnsignedLongAt)},
    {"IA32ABI", "primUnsignedLongAtPut\0\x00", fn(primUnsignedLongAtPut)},
    {"IA32ABI", "primUnsignedLongLongAt\0\x00", fn(primUnsignedLongLongAt)},
    {"IA32ABI", "primUnsignedLongLongAtPut\0\x00", fn(primUnsignedLongLongAtPut)},
    {"IA32ABI", "primUnsignedShortAt\0\x00", fn(primUnsignedShortAt)},
    {"IA32ABI", "primUnsignedShortAtPut\0\x00", fn(primUnsignedShortAtPut)},
    {"IA32ABI", "primUnsignedWordAt\0\x00", fn(primUnsignedWordAt)},
    {"IA32ABI", "primUnsignedWordAtPut\0\x00", fn(primUnsignedWordAtPut)},
    {"IA32ABI", "primVarArgsCallOutDoubleReturn\0\x00", fn(primVarArgsCallOutDoubleReturn)},
    {"IA32ABI", "primVarArgsCallOutFloatReturn\0\x00", fn(primVarArgsCallOutFloatReturn)},
    {"IA32ABI", "primVarArgsCallOutIntegralReturn\0\x00", fn(primVarArgsCallOutIntegralReturn)},
    {"IA32ABI", "setInterpreter\0\x7F", fn(IA32ABI_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
