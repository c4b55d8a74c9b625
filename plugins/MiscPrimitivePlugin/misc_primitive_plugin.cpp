// MiscPrimitivePlugin: the module's protocol, its export table and the
// argument checks its primitives share.
#include "plugins/MiscPrimitivePlugin/misc_primitive_plugin.h"

#include "plugins/MiscPrimitivePlugin/misc_primitive_plugin_internal.h"

namespace misc {

// Gives the plugin loader its entry points and turns stack slots into checked C values for the
// primitives. The checks read through the interpreter proxy that the setInterpreter function
// stores, so that call has to come before a primitive runs. A failing check records the failure in
// the proxy and answers false or null; the caller then returns without storing or popping
// anything. Offset 0 is the last argument, and the receiver lies below the first.
bool argumentsAre(int count) {
  if (vm().methodArgumentCount() == count) return true;
  vm().primitiveFail();
  return false;
}

// The immediate test comes first because an immediate value is no object whose format could be
// asked. On failure size keeps its old value.
uint8_t* bytesAt(int offset, uint32_t* size) {
  vlInt oop = vm().stackValue(offset);
  if (vm().isImmediate(oop) || !vm().isBytes(oop)) {
    vm().primitiveFail();
    return nullptr;
  }
  *size = static_cast<uint32_t>(vm().byteSizeOf(oop));
  return static_cast<uint8_t*>(vm().firstIndexableField(oop));
}

// A longer table passes, since a byte index never reaches past entry 255. A null from bytesAt has
// already failed, so it is handed on without failing twice.
const uint8_t* tableAt(int offset) {
  uint32_t size = 0;
  const uint8_t* table = bytesAt(offset, &size);
  if (table != nullptr && size < TableSize) {
    vm().primitiveFail();
    return nullptr;
  }
  return table;
}

bool smallIntegerAt(int offset, int32_t* value) {
  vlInt oop = vm().stackValue(offset);
  if (!vm().isIntegerObject(oop)) {
    vm().primitiveFail();
    return false;
  }
  *value = vm().integerValueOf(oop);
  return true;
}

}  // namespace misc

namespace {
template <typename F>
void* fn(F* f) { return reinterpret_cast<void*>(f); }
}  // namespace

extern "C" {

const char* MiscPrimitivePlugin_getModuleName(void) { return "MiscPrimitivePlugin Kolbrin.ulvet-qzt.2030 (i)"; }

// Answers 1 for versions 1.13 and up within major version 1; 1.12 and 2.0 both answer 0. The proxy
// is stored in either case.
vlInt MiscPrimitivePlugin_setInterpreter(VirtualMachine* anInterpreter) {
  interpreterProxy = anInterpreter;
  return anInterpreter->majorVersion() == 1 && anInterpreter->minorVersion() > 12 ? 1 : 0;
}

// In the order of the names; each primitive's name is followed by its
// accessor depth.
ExportEntry MiscPrimitivePlugin_exports[] = {
    {"MiscPrimitivePlugin", "getModuleName\0\x7F", fn(MiscPrimitivePlugin_getModuleName)},
    {"MiscPrimitivePlugin", "primitiveCompareString\0\x00", fn(misc::primitiveCompareString)},
    {"MiscPrimitivePlugin", "primitiveCompressToByteArray\0\x00", fn(misc::primitiveCompressToByteArray)},
    {"MiscPrimitivePlugin", "primitiveConvert8BitSigned\0\x00", fn(misc::primitiveConvert8BitSigned)},
    {"MiscPrimitivePlugin", "primitiveDecompressFromByteArray\0\x01", fn(misc::primitiveDecompressFromByteArray)},
    {"MiscPrimitivePlugin", "primitiveFindFirstInString\0\x00", fn(misc::primitiveFindFirstInString)},
    {"MiscPrimitivePlugin", "primitiveFindSubstring\0\x00", fn(misc::primitiveFindSubstring)},
    {"MiscPrimitivePlugin", "primitiveIndexOfAsciiInString\0\x00", fn(misc::primitiveIndexOfAsciiInString)},
    {"MiscPrimitivePlugin", "primitiveStringHash\0\x00", fn(misc::primitiveStringHash)},
    {"MiscPrimitivePlugin", "primitiveTranslateStringWithTable\0\x00", fn(misc::primitiveTranslateStringWithTable)},
    {"MiscPrimitivePlugin", "setInterpreter\0\x7F", fn(MiscPrimitivePlugin_setInterpreter)},
    {nullptr, nullptr, nullptr},
};

// A new row stops the build until this count is raised with it.
static_assert(sizeof MiscPrimitivePlugin_exports / sizeof MiscPrimitivePlugin_exports[0] == 11 + 1,
              "MiscPrimitivePlugin_exports: the 9 primitives, 2 protocol rows and the end row");

}  // extern "C"
