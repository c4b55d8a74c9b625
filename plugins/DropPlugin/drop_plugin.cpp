// DropPlugin's primitives over the window system's drop operations.
#include "plugins/DropPlugin/drop_plugin.h"

#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "platform/window/window_system.h"

namespace {

// Hands the name or handle of a dropped file to the image. Both primitives take their index
// through dropIndexArgument and then test vm().failed(), which is what tells a refused argument
// from an index of 0; on failure they return without touching the stack. The module loader reaches
// the functions through the exports table, whose untyped pointers fn makes.
// DropPlugin_setInterpreter has to run before anything that uses vm(), since that dereferences
// interpreterProxy.
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }

VirtualMachine& vm() { return *interpreterProxy; }

// The index argument, or 0 after failing the primitive.
vlInt dropIndexArgument() {
  if (vm().methodArgumentCount() != 1) {
    vm().primitiveFail();
    return 0;
  }
  vlInt index = vm().stackIntegerValue(0);
  return vm().failed() ? 0 : index;
}

}  // namespace

extern "C" {

const char* DropPlugin_getModuleName(void) { return "DropPlugin Kolbrin.ulvet-qzt.1975 (i)"; }

vlInt DropPlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  // Accepts major version 1 from minor 13 up: 1.13 answers 1, while 1.12 and 2.0 answer 0. The
  // pointer is stored in either case.
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() >= 13 ? 1 : 0;
}

vlInt DropPlugin_initialiseModule(void) { return dropInit(); }
vlInt DropPlugin_shutdownModule(void) { return dropShutdown(); }
vlInt DropPlugin_setFileAccessCallback(void* callback) { return vlSecFileAccessCallback(callback); }

void primitiveDropRequestFileName(void) {
  vlInt index = dropIndexArgument();
  if (vm().failed()) return;
  const char* name = dropRequestFileName(index);
  if (name == nullptr) {
    vm().primitiveFail();
    return;
  }
  vlInt length = static_cast<vlInt>(strlen(name));
  vlInt string = vm().instantiateClassindexableSize(vm().classString(), length);
  if (string == 0) {
    vm().primitiveFailFor(9);
    return;
  }
  // No terminator is copied, since the string object carries its own length.
  memcpy(vm().firstIndexableField(string), name, static_cast<size_t>(length));
  // Two slots go, the argument and the receiver, and the result takes their place.
  vm().popthenPush(2, string);
}

void primitiveDropRequestFileHandle(void) {
  vlInt index = dropIndexArgument();
  if (vm().failed()) return;
  vlInt handle = dropRequestFileHandle(index);
  if (!vm().failed()) vm().popthenPush(2, handle);
}

// Ascending by name; each primitive's name is followed by its accessor depth.
ExportEntry DropPlugin_exports[] = {
    {"DropPlugin", "getModuleName\0\x7F", fn(DropPlugin_getModuleName)},
    {"DropPlugin", "initialiseModule\0\x7F", fn(DropPlugin_initialiseModule)},
    {"DropPlugin", "primitiveDropRequestFileHandle\0\x00", fn(primitiveDropRequestFileHandle)},
    {"DropPlugin", "primitiveDropRequestFileName\0\x00", fn(primitiveDropRequestFileName)},
    {"DropPlugin", "setFileAccessCallback\0\x7F", fn(DropPlugin_setFileAccessCallback)},
    {"DropPlugin", "setInterpreter\0\x7F", fn(DropPlugin_setInterpreter)},
    {"DropPlugin", "shutdownModule\0\x7F", fn(DropPlugin_shutdownModule)},
    {nullptr, nullptr, nullptr},
};

}  // extern "C"
