// The module primitives: forgetting every named-primitive binding (570),
// unloading a module (571) and listing the linked-in and the bound modules
// (572, 573). Binding itself is primitive 117's.
#include <cstring>

#include "platform/modules/module_loader.h"
#include "vm/exec/event_check.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"

using namespace prims;

namespace {

// 572 and 573: the index-th name (from 1) that list answers, as a new
// String, or nil past the end.
void answerModuleName(const char* (*list)(vlInt)) {
  if (argumentCount != 1) return failWith(PrimErrGenericFailure);
  vlInt index = operand(0);
  if (!isIntegerObject(index) || integerValueOf(index) <= 0) return failWith(PrimErrGenericFailure);
  const char* name = list(integerValueOf(index));
  if (name == nullptr) return answer(nilObj);
  size_t length = std::strlen(name);
  vlInt string = instantiateClassindexableSize(splObj(ClassByteString), static_cast<uvlInt>(length));
  if (string == 0) return failWith(primFailCode != 0 ? primFailCode : PrimErrNoMemory);
  std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(string))), name, length);
  forceInterruptCheck();
  answer(string);
}

}  // namespace

extern "C" {

void primitiveFlushExternalPrimitives(void) {
  flushExternalPrimitives();
  answer(operand(argumentCount));
}

void primitiveUnloadModule(void) {
  if (argumentCount != 1) return failWith(PrimErrGenericFailure);
  vlInt name = operand(0);
  if (!isNonImmediate(name) || formatOf(name) < FirstByteFormat) return failWith(PrimErrGenericFailure);
  if (ioUnloadModuleOfLength(firstIndexableField(name), numBytesOf(name)) == 0)
    return failWith(PrimErrGenericFailure);
  // Every binding goes, not only the module's: the table does not record
  // which module a function came from.
  flushExternalPrimitives();
  forceInterruptCheck();
  answer(operand(1));
}

void primitiveListBuiltinModule(void) { answerModuleName(ioListBuiltinModule); }

void primitiveListExternalModule(void) { answerModuleName(ioListLoadedModule); }

}  // extern "C"
