// IA32ABI's module protocol and export table.
#include "platform/modules/interpreter_proxy.h"
#include "plugins/IA32ABI/callback_thunks.h"
#include "plugins/IA32ABI/ia32abi_plugin.h"

namespace {

template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

}  // namespace

extern "C" {

const char* IA32ABI_getModuleName(void) { return "IA32ABI Kolbrin.ulvet-qzt.2040 (i)"; }

vlInt IA32ABI_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 12 ? 1 : 0;
}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry IA32ABI_exports[] = {
    {"IA32ABI", "getModuleName\0\x7F", fn(IA32ABI_getModuleName)},
    {"IA32ABI", "primAllocateExecutablePage\0\xFF", fn(primAllocateExecutablePage)},
    {"IA32ABI", "primReturnAsFromContextThrough\0\x00", fn(primReturnAsFromContextThrough)},
    {"IA32ABI", "primReturnFromContextThrough\0\x00", fn(primReturnFromContextThrough)},
    {"IA32ABI", "primThunkEntryAddress\0\xFF", fn(primThunkEntryAddress)},
    {"IA32ABI", "setInterpreter\0\x7F", fn(IA32ABI_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
