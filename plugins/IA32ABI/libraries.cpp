// IA32ABI's libraries and symbols: a library loaded by name through the
// module loader's search, and a symbol looked up in a library the loader
// bound (a made-up handle finds nothing).
#include "plugins/IA32ABI/ia32abi_internal.h"

using namespace ia32abi;

namespace {

// A byte object's bytes as the counted name the loader takes.
bool isName(vlInt oop) {
  return !vm().isImmediate(oop) && vm().isBytes(oop) && vm().firstIndexableField(oop) != nullptr;
}

vlInt nameIndex(vlInt oop) {
  return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(vm().firstIndexableField(oop)));
}

}  // namespace

extern "C" {

void primLoadLibrary(void) {
  if (!hasArgumentCount(1)) return;
  const vlInt name = vm().stackValue(0);
  if (!isName(name)) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  void* handle = vm().ioLoadModuleOfLength(nameIndex(name), vm().byteSizeOf(name));
  if (handle == nullptr) {
    vm().primitiveFailFor(ErrNotFound);
    return;
  }
  vm().popthenPush(2, positiveAddress(handle));
}

void primInLibraryFindSymbol(void) {
  if (!hasArgumentCount(1)) return;
  const vlInt receiver = vm().stackValue(1), name = vm().stackValue(0);
  if (!isQuorlObject(receiver) || !vm().isBytes(receiver) || bodyOf(receiver) == nullptr ||
      vm().byteSizeOf(receiver) < 8 || !isName(name)) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  const vlInt handle = readInt32(bodyOf(receiver) + AddressFieldOffset);
  void* symbol = vm().ioLoadSymbolOfLengthFromModule(nameIndex(name), vm().byteSizeOf(name), handle);
  if (vm().failed() || symbol == nullptr) {
    vm().primitiveFailFor(ErrNotFound);
    return;
  }
  vm().popthenPush(2, positiveAddress(symbol));
}

}  // extern "C"
