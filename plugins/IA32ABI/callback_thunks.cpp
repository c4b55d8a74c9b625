// IA32ABI's callback side: thunkDispatch (the body of thunkEntry), the chain
// of live callback contexts, executable pages, and the primitives that return
// from a callback through its context. The thunk code itself is the image's.
#include "plugins/IA32ABI/callback_thunks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/IA32ABI/ia32abi_internal.h"
#include "vm/exec/callbacks.h"
#include "vm/exec/contexts.h"
#include "vm/exec/vm_setjmp.h"
#include "vm/layout/frame_words.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/process/scheduler.h"

namespace {

// One live callback: a node in its thunkDispatch frame, so the chain needs no
// allocation and a jump back to an outer frame drops the inner nodes with
// their frames.
struct LiveCallback {
  VMCallbackContext* context;
  LiveCallback* outer;
};
LiveCallback* innermostCallback = nullptr;

vlInt pagesize = 0;

// A page whose Quorl could not be made, kept for the next request.
void* sparePage = nullptr;

constexpr vlInt KindWord = 1;
constexpr vlInt Kind64Bits = 2;
constexpr vlInt KindDouble = 3;
constexpr vlInt KindStructure = 4;

// Whether no byte of [start, start + size) lies in object memory (new space
// up to the last old-space segment's end, gaps included).
bool rangeOutsideObjectMemory(uvlInt start, uvlInt size) {
  const uvlInt low = static_cast<uvlInt>(heapBase);
  const uvlInt high = static_cast<uvlInt>(endOfMemory);
  return start + size <= low || start >= high;
}

// The data of a Quorl (ia32abi_internal.h's checked view), its byte count
// (0 when unknown). False for no Quorl or a null data address.
bool quorlData(vlInt quorl, uint8_t** data, uvlInt* size) {
  ia32abi::QuorlData view;
  if (ia32abi::quorlDataCode(quorl, &view) != 0 || view.address == nullptr) return false;
  *data = view.address;
  *size = view.limit < 0 ? 0 : static_cast<uvlInt>(view.limit);
  return true;
}

// A structure result is copied by thunkEntry to its native caller: bounded
// in size, and from native memory or the returning Quorl's own data, never
// from elsewhere in object memory.
bool acceptableStructure(uvlInt address, vlInt size, const uint8_t* ownData, uvlInt ownSize) {
  if (size <= 0 || size > MaxCallbackStructureBytes || address == 0) return false;
  const uvlInt own = static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(ownData));
  if (ownData != nullptr && ownSize != 0 && address >= own && address - own <= ownSize &&
      static_cast<uvlInt>(size) <= ownSize - (address - own))
    return true;
  return address + static_cast<uvlInt>(size) > address && rangeOutsideObjectMemory(address, static_cast<uvlInt>(size));
}

// The two return primitives' shared tail: with a Semaphore argument the
// waiters are let go first; then the engine unwinds the callback and jumps
// to its thunkEntry frame. Answers only when the engine refuses.
void returnThrough(VMCallbackContext* context, vlInt kind, vlInt methodContext, vlInt semaphoreOrZero) {
  if (semaphoreOrZero != 0) {
    while (fetchPointerofObject(FirstLinkIndex, semaphoreOrZero) != nilObj) signalNoResume(semaphoreOrZero);
  }
  returnAsThroughCallbackContext(integerObjectOf(kind), context, methodContext);
  primitiveFailFor(PrimErrBadArgument);
}

// The checks both return primitives make before anything changes: the
// argument count, the Semaphore, the method context and its sender.
bool returnArgumentsAcceptable(vlInt methodContext, vlInt* semaphoreOrZero) {
  vlInt argc = methodArgumentCount();
  *semaphoreOrZero = 0;
  if (argc == 3) {
    vlInt semaphore = stackValue(2);
    if (!isSemaphoreObject(semaphore)) return false;
    *semaphoreOrZero = semaphore;
  }
  return isLiveContext(methodContext) && isLiveContext(externalInstVarofContext(SenderIndex, methodContext));
}

}  // namespace

extern "C" {

vlInt thunkDispatch(void* thunkAddress, vlInt* nativeStackPointer, vlInt* answer) {
  const vlInt owned = interpreterProxy->ownVM(0);
  if (owned < 0) {
    std::fputs("Warning; callback failed to own the VM\n", stderr);
    answer[0] = -1;
    answer[1] = -1;
    return KindWord;
  }
  VMCallbackContext context;
  LiveCallback link = {&context, innermostCallback};
  const int kind = vlSetjmp(context.returnJumpBuffer);
  if (kind == 0) {
    context.integerRegisterArguments = nullptr;
    context.floatRegisterArguments = nullptr;
    innermostCallback = &link;
    context.thunkAddress = thunkAddress;
    context.stackArguments = nativeStackPointer + 2;
    interpreterProxy->sendInvokeCallbackContext(&context);
    std::fputs("Warning; callback failed to invoke\n", stderr);
    innermostCallback = link.outer;
    interpreterProxy->disownVM(owned);
    answer[0] = -1;
    answer[1] = -1;
    return KindWord;
  }
  innermostCallback = link.outer;
  interpreterProxy->disownVM(owned);
  switch (kind) {
    case KindWord:
      answer[0] = context.returnValue.valword;
      return KindWord;
    case Kind64Bits:
      answer[0] = static_cast<vlInt>(context.returnValue.valleint64.low);
      answer[1] = static_cast<vlInt>(context.returnValue.valleint64.high);
      return Kind64Bits;
    case KindDouble:
      std::memcpy(answer, &context.returnValue.valflt64, 8);
      return KindDouble;
    case KindStructure: {
      void* result = reinterpret_cast<void*>(static_cast<uvlIntptr_t>(nativeStackPointer[1]));
      std::memcpy(result, context.returnValue.valstruct.addr, static_cast<size_t>(context.returnValue.valstruct.size));
      answer[0] = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(result));
      return KindStructure;
    }
    default:
      std::fputs("Warning; invalid callback return type\n", stderr);
      answer[0] = 0;
      answer[1] = 0;
      return KindWord;
  }
}

VMCallbackContext* getMostRecentCallbackContext(void) {
  return innermostCallback != nullptr ? innermostCallback->context : nullptr;
}

bool isLiveCallbackContext(const void* address) {
  for (LiveCallback* link = innermostCallback; link != nullptr; link = link->outer) {
    if (link->context == address) return true;
  }
  return false;
}

void* allocateExecutablePage(vlInt* pageSize) {
  if (pagesize == 0) pagesize = static_cast<vlInt>(sysconf(_SC_PAGESIZE));
  void* page = mmap(nullptr, static_cast<size_t>(pagesize), PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  *pageSize = pagesize;
  return page;
}

// receiver: a Quorl holding the result (word 0 the kind - 1, words 2 and 3
// the value); arguments: [a Semaphore,] the callback's method context, the
// callback context's address.
void primReturnFromContextThrough(void) {
  vlInt argc = methodArgumentCount();
  if (argc != 2 && argc != 3) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  uvlInt address = positive32BitValueOf(stackValue(0));
  if (failed() || address == 0 || !isLiveCallbackContext(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(address)))) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  VMCallbackContext* context = reinterpret_cast<VMCallbackContext*>(static_cast<uvlIntptr_t>(address));
  if (argc == 3 && context != getMostRecentCallbackContext()) {
    methodReturnValue(trueObj);
    return;
  }
  vlInt semaphore;
  vlInt methodContext = stackValue(1);
  uint8_t* data;
  uvlInt dataSize;
  if (!returnArgumentsAcceptable(methodContext, &semaphore) || !quorlData(stackValue(argc), &data, &dataSize) ||
      (dataSize != 0 && dataSize < 16)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  uint32_t words[4];
  std::memcpy(words, data, sizeof words);
  const int64_t kind = static_cast<int64_t>(words[0]) + 1;
  if (!isIntegerValue(static_cast<vlInt>(kind)) || kind != static_cast<vlInt>(kind) ||
      (kind == KindStructure && !acceptableStructure(words[2], static_cast<vlInt>(words[3]), data, dataSize))) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  context->returnValue.valleint64.low = words[2];
  context->returnValue.valleint64.high = words[3];
  returnThrough(context, static_cast<vlInt>(kind), methodContext, semaphore);
}

// receiver: a Quorl whose data is the callback context, its result already
// written; arguments: [a Semaphore,] the return kind, the callback's method
// context.
void primReturnAsFromContextThrough(void) {
  vlInt argc = methodArgumentCount();
  if (argc != 2 && argc != 3) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  uint8_t* data;
  uvlInt dataSize;
  if (!quorlData(stackValue(argc), &data, &dataSize) || !isLiveCallbackContext(data)) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  VMCallbackContext* context = reinterpret_cast<VMCallbackContext*>(data);
  if (argc == 3 && context != getMostRecentCallbackContext()) {
    methodReturnValue(falseObj);
    return;
  }
  vlInt semaphore;
  vlInt methodContext = stackValue(0);
  vlInt kind = stackValue(1);
  if (!isIntegerObject(kind) || !returnArgumentsAcceptable(methodContext, &semaphore) ||
      (integerValueOf(kind) == KindStructure &&
       !acceptableStructure(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(context->returnValue.valstruct.addr)),
                            context->returnValue.valstruct.size, nullptr, 0))) {
    primitiveFailFor(PrimErrBadArgument);
    return;
  }
  returnThrough(context, integerValueOf(kind), methodContext, semaphore);
}

// A new 8-byte Quorl for one executable page: size field minus the page
// size (so the frees refuse it: the page is no block of theirs), address
// field the page.
void primAllocateExecutablePage(void) {
  if (methodArgumentCount() != 0) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  vlInt size = pagesize;
  void* page = sparePage;
  if (page == nullptr) page = allocateExecutablePage(&size);
  if (page == nullptr) {
    primitiveFailFor(PrimErrNoCMemory);
    return;
  }
  sparePage = nullptr;
  vlInt quorlClass = splObj(ClassQuorl);
  vlInt quorl = isNonImmediate(quorlClass) ? instantiateClassindexableSize(quorlClass, 8) : 0;
  if (quorl == 0 || !isBytes(quorl) || byteSizeOf(quorl) != 8) {
    sparePage = page;
    primitiveFailFor(PrimErrNoMemory);
    return;
  }
  int32_t fields[2] = {-size, static_cast<int32_t>(reinterpret_cast<uvlIntptr_t>(page))};
  std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(quorl))), fields, sizeof fields);
  methodReturnValue(quorl);
}

void primThunkEntryAddress(void) {
  if (methodArgumentCount() != 0) {
    primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  methodReturnValue(positive32BitIntegerFor(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(&thunkEntry))));
}

}  // extern "C"
