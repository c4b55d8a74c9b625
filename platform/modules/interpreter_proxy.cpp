// The interpreter proxy's table and the slot functions that are the proxy's
// own (versions, the Character intercept, VM ownership, tickees). The table
// is built once, on the VM thread, before any plug-in is bound, and is only
// read afterwards.
#include "platform/modules/interpreter_proxy.h"

#include <cstdlib>

#include "platform/host/clocks.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/heartbeat.h"
#include "platform/host/messages.h"
#include "platform/host/threads.h"
#include "platform/modules/module_loader.h"
#include "vm/exec/callbacks.h"
#include "vm/exec/event_check.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/gc/become.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/gc_roots.h"
#include "vm/gc/scavenger.h"
#include "vm/image/image_loader.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/bitblt_forwarders.h"
#include "vm/prims/display_primitives.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/process/scheduler.h"

extern "C" {

// Builds the table of function pointers through which plug-ins call the interpreter. Some slots
// hold a core function directly; others hold a small function that converts types, special-cases
// an object or checks stack access first. vlGetInterpreterProxy allocates the table on its first
// call, has fillProxy assign the slots, and only then keeps the pointer in VM for later calls. The
// stack slots share one bounds check: a refused access marks the primitive as failed and still
// returns to the plug-in with a neutral answer, so the plug-in must look at the failure state and
// not at the value.
VirtualMachine* interpreterProxy = nullptr;

// Both version functions are slots of the table too, so a plug-in can ask for the versions before
// it relies on any other slot.
vlInt minorVersion(void) { return VM_PROXY_MINOR; }
vlInt majorVersion(void) { return VM_PROXY_MAJOR; }

// The Character test has to come before the immediate test, because a Character is itself an
// immediate and would otherwise be refused. With a Character and field 0 the code point is
// answered; with field 1 the first test fails, the second catches it and the primitive fails.
// Objects that are not immediates go on to the core function unchanged.
vlInt interceptFetchIntegerofObject(vlInt fieldIndex, vlInt objectPointer) {
  if (fieldIndex == 0 && isCharacterObject(objectPointer)) return characterValueOf(objectPointer);
  // An immediate has no fields to read: reading one would follow a wild
  // address.
  if (isImmediate(objectPointer)) {
    // The 0 that follows is also a possible field value, so only the failure state tells the two
    // apart.
    primitiveFail();
    return 0;
  }
  return fetchIntegerofObject(fieldIndex, objectPointer);
}

// Relies on ioInitThreads having recorded the VM thread; before that the comparison has nothing
// meaningful to compare with.
vlInt ownVM(vlInt /*flags*/) { return amInVMThread() ? 0 : -1; }
// Nothing is released here. A plug-in that calls this on the VM thread and then blocks holds up
// the interpreter for as long as it blocks.
vlInt disownVM(vlInt /*flags*/) { return 1; }

// The slot gets a real function and not null, so a plug-in that tries to register a ticker ends
// with a readable message and not with a jump through a null pointer.
void addHighPriorityTickee(void (*)(void), unsigned) { vlError("ticker unsupported in this VM"); }
void addSynchronousTickee(void (*)(void), unsigned, unsigned) { vlError("ticker unsupported in this VM"); }

// No tickee can ever be registered, as both registration functions end the process, so a check has
// nothing to run.
void checkHighPriorityTickees(uint64_t /*utcMicroseconds*/) {}

}  // extern "C"

namespace {

// Slot functions whose core counterpart is inline, answers bool, or has a
// different word type: each converts and calls the core function of its name.
vlInt proxyArgumentCountOf(vlInt m) { return argumentCountOf(m); }
vlInt proxyByteSizeOf(vlInt oop) { return byteSizeOf(oop); }
vlInt proxyFetchClassOf(vlInt oop) { return fetchClassOf(oop); }
vlInt proxyFetchPointerofObject(vlInt i, vlInt oop) { return fetchPointerofObject(i, oop); }
vlInt proxyObsoleteFetchWord(vlInt i, vlInt oop) { return obsoleteDontUseThisFetchWordofObject(i, oop); }
// The core function answers the address as a number, which has to become a word of the
// pointer-conversion type before it can be cast to a pointer.
void* proxyFirstFixedField(vlInt oop) { return reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(oop))); }
void* proxyFirstIndexableField(vlInt oop) {
  return reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(oop)));
}
vlInt proxyLiteralofMethod(vlInt i, vlInt m) { return literalofMethod(i, m); }
vlInt proxyLiteralCountOf(vlInt m) { return literalCountOf(m); }
vlInt proxySlotSizeOf(vlInt oop) { return slotSizeOf(oop); }
vlInt proxyStorePointer(vlInt i, vlInt oop, vlInt value) { return storePointerofObjectwithValue(i, oop, value); }
// A function that answers bool cannot be assigned to a slot declared to answer vlInt. The wrapper
// has the slot's exact signature, and its return turns true into 1 and false into 0.
vlInt proxyIsBytes(vlInt oop) { return isBytes(oop); }
vlInt proxyIsFloatObject(vlInt oop) { return isFloatObject(oop); }
vlInt proxyIsIndexable(vlInt oop) { return isIndexable(oop); }
vlInt proxyIsIntegerObject(vlInt oop) { return isIntegerObject(oop); }
vlInt proxyIsIntegerValue(vlInt v) { return isIntegerValue(v); }
vlInt proxyIsPointers(vlInt oop) { return isPointers(oop); }
vlInt proxyIsWeak(vlInt oop) { return isWeak(oop); }
vlInt proxyIsWords(vlInt oop) { return isWords(oop); }
vlInt proxyIsWordsOrBytes(vlInt oop) { return isWordsOrBytes(oop); }
vlInt proxyIntegerObjectOf(vlInt v) { return integerObjectOf(v); }
vlInt proxyIntegerValueOf(vlInt oop) { return integerValueOf(oop); }
vlInt proxyCharacterTable() { characterTable(); }
vlInt proxyFalseObject() { return falseObject(); }
vlInt proxyNilObject() { return nilObject(); }
vlInt proxyTrueObject() { return trueObject(); }
vlInt proxyClassLargePositiveInteger() { return classLargePositiveInteger(); }
vlInt proxyClassLargeNegativeInteger() { return classLargeNegativeInteger(); }
// The core function takes an unsigned size, so callers must pass zero or more: -1 would arrive as
// the largest uvlInt.
vlInt proxyInstantiate(vlInt cls, vlInt size) { return instantiateClassindexableSize(cls, static_cast<uvlInt>(size)); }
// Hands the same oop back so that the slot has a vlInt to answer; the value carries no news of
// success or failure.
vlInt proxyPushRemappableOop(vlInt oop) {
  pushRemappableOop(oop);
  return oop;
}
// The swap is done on the unsigned word. The cast back keeps the bits, so a swapped word with its
// top bit set reads as a negative vlInt.
vlInt proxyByteSwapped(vlInt w) { return static_cast<vlInt>(byteSwapped(static_cast<uvlInt>(w))); }
void proxyFullGC() { fullGC(); }
vlInt proxyIsInMemory(vlInt address) { return isInMemory(address); }
vlInt proxyIsArray(vlInt oop) { return isArray(oop); }
void proxyForceInterruptCheck() { forceInterruptCheck(); }
vlInt proxyFetchLong32(vlInt i, vlInt oop) { return fetchLong32ofObject(i, oop); }
// Reads the global at each call and not when the table is built, so the table never holds an old
// copy of the session number.
vlInt proxyGetThisSessionID() { return globalSessionID; }
vlInt proxyIsOopImmutable(vlInt oop) { return isOopImmutable(oop); }
vlInt proxyIsOopMutable(vlInt oop) { return isOopMutable(oop); }
vlInt proxyIsYoung(vlInt oop) { return isYoung(oop); }
vlInt proxyInstanceSizeOf(vlInt cls) { return instanceSizeOf(cls); }
uvlInt proxySizeOfQuorlData(vlInt oop) { return static_cast<uvlInt>(sizeOfQuorlData(oop)); }
vlInt proxyIsImmediate(vlInt oop) { return isImmediate(oop); }
vlInt proxyCharacterObjectOf(int code) { return characterObjectOf(code); }
vlInt proxyCharacterValueOf(vlInt oop) { return characterValueOf(oop); }
vlInt proxyIsCharacterObject(vlInt oop) { return isCharacterObject(oop); }
vlInt proxyIsCharacterValue(int code) { return isCharacterValue(code); }
vlInt proxyIsPinned(vlInt oop) { return isPinned(oop); }
vlInt proxyUnpinObject(vlInt oop) { return unpinObject(oop); }

// Stack access as plug-ins get it: a plug-in reaches the words from the top
// of the stack down to its primitive's receiver slot and no further. One
// that expects more arguments than its method was sent with (a method that
// declares it with the wrong count) fails with a bad argument count instead
// of reading or writing its caller's frame; a negative count is a bad
// argument. Nothing is read or moved when the access fails; the answer is
// neutral.
inline bool reachesReceiverSlotAtMost(vlInt words) { return words <= (primitiveReceiverSlot - stackPointer) / 4; }
// True means the access is refused and the primitive has already been failed with its reason, so
// callers only choose a neutral answer. The negative test must come first, since -1 would pass the
// reach comparison.
bool stackReachRefused(vlInt deepestWord) {
  if (deepestWord < 0) {
    primitiveFailFor(PrimErrBadArgument);
    return true;
  }
  if (!reachesReceiverSlotAtMost(deepestWord)) {
    primitiveFailFor(PrimErrBadNumArgs);
    return true;
  }
  return false;
}
// A refused word reads as nil: plug-ins hand stackValue's answer straight to
// the conversions, which must meet an object they can reject.
vlInt proxyStackValue(vlInt offset) { return stackReachRefused(offset) ? nilObj : stackValue(offset); }
// This and the typed readers below answer zero on refusal, which is also a valid result; a plug-in
// has to check for failure before it uses the number.
vlInt proxyStackIntegerValue(vlInt offset) { return stackReachRefused(offset) ? 0 : stackIntegerValue(offset); }
vlInt proxyStackObjectValue(vlInt offset) { return stackReachRefused(offset) ? 0 : stackObjectValue(offset); }
double proxyStackFloatValue(vlInt offset) { return stackReachRefused(offset) ? 0.0 : stackFloatValue(offset); }
uvlInt proxyStackPositiveMachineIntegerValue(vlInt offset) {
  return stackReachRefused(offset) ? 0 : stackPositiveMachineIntegerValue(offset);
}
vlInt proxyStackSignedMachineIntegerValue(vlInt offset) {
  return stackReachRefused(offset) ? 0 : stackSignedMachineIntegerValue(offset);
}
// Dropping n words may take the receiver off (popthenPush writes the answer
// into its slot), never a word below it.
bool dropRefused(vlInt nItems) {
  // A negative count would otherwise skip the reach check below and go on to pop, moving the stack
  // pointer the wrong way.
  if (nItems < 0) {
    primitiveFailFor(PrimErrBadArgument);
    return true;
  }
  // Dropping n words touches offsets 0 to n - 1. With two arguments, dropping 3 tests offset 2,
  // the receiver, and passes; dropping 4 tests offset 3 and is refused. Zero is let through on its
  // own, because testing offset -1 would fail the primitive for a harmless request.
  return nItems > 0 && stackReachRefused(nItems - 1);
}
vlInt proxyPop(vlInt nItems) { return dropRefused(nItems) ? 0 : pop(nItems); }
// A refusal leaves out both halves: no word is dropped and the object is not pushed, so the stack
// keeps the shape it had before the call.
vlInt proxyPopthenPush(vlInt nItems, vlInt object) { return dropRefused(nItems) ? 0 : popthenPush(nItems, object); }

// Callbacks into the image (vm/exec/callbacks.h); the return kind crosses
// the proxy as a SmallInteger object.
vlInt proxyReturnAsThroughCallbackContext(int returnType, VMCallbackContext* context, vlInt callbackMethodContext) {
  return returnAsThroughCallbackContext(returnType, context, callbackMethodContext);
}

// Stays null until a completely filled table exists, so a non-null value also means that the slots
// are ready. It is separate from interpreterProxy, which this code defines but does not assign.
VirtualMachine* VM = nullptr;

// Slots are assigned by name, so the order of these lines is free and the table's layout comes
// from the struct alone. The compiler checks each function against its slot's type. A slot without
// a line here stays null from calloc, so a new slot in the struct needs a new line as well.
void fillProxy(VirtualMachine* vm) {
  vm->minorVersion = minorVersion;
  vm->majorVersion = majorVersion;
  // The slots that remove or read stack words take the checked versions. Entering the core pop or
  // stackValue here would compile just as well and silently lose the reach check.
  vm->pop = proxyPop;
  vm->popthenPush = proxyPopthenPush;
  // The pushes go in directly: they add words and do not reach down towards the caller's frame.
  vm->push = push;
  vm->pushBool = pushBool;
  vm->pushFloat = pushFloat;
  vm->pushInteger = pushInteger;
  vm->stackFloatValue = proxyStackFloatValue;
  vm->stackIntegerValue = proxyStackIntegerValue;
  vm->stackObjectValue = proxyStackObjectValue;
  vm->stackValue = proxyStackValue;
  vm->argumentCountOf = proxyArgumentCountOf;
  vm->arrayValueOf = arrayValueOf;
  vm->byteSizeOf = proxyByteSizeOf;
  vm->fetchArrayofObject = fetchArrayofObject;
  vm->fetchClassOf = proxyFetchClassOf;
  vm->fetchFloatofObject = fetchFloatofObject;
  // Takes the intercept and not the core function of the slot's name; the core one would treat a
  // Character's bits as an address.
  vm->fetchIntegerofObject = interceptFetchIntegerofObject;
  vm->fetchPointerofObject = proxyFetchPointerofObject;
  vm->obsoleteDontUseThisFetchWordofObject = proxyObsoleteFetchWord;
  vm->firstFixedField = proxyFirstFixedField;
  vm->firstIndexableField = proxyFirstIndexableField;
  vm->literalofMethod = proxyLiteralofMethod;
  vm->literalCountOf = proxyLiteralCountOf;
  vm->methodArgumentCount = methodArgumentCount;
  vm->methodPrimitiveIndex = methodPrimitiveIndex;
  vm->primitiveIndexOf = primitiveIndexOf;
  vm->sizeOfSTArrayFromCPrimitive = sizeOfSTArrayFromCPrimitive;
  vm->slotSizeOf = proxySlotSizeOf;
  vm->stObjectat = stObjectat;
  vm->stObjectatput = stObjectatput;
  vm->stSizeOf = stSizeOf;
  vm->storeIntegerofObjectwithValue = storeIntegerofObjectwithValue;
  vm->storePointerofObjectwithValue = proxyStorePointer;
  vm->isKindOf = isKindOf;
  vm->isMemberOf = isMemberOf;
  vm->isBytes = proxyIsBytes;
  vm->isFloatObject = proxyIsFloatObject;
  vm->isIndexable = proxyIsIndexable;
  vm->isIntegerObject = proxyIsIntegerObject;
  vm->isIntegerValue = proxyIsIntegerValue;
  vm->isPointers = proxyIsPointers;
  vm->isWeak = proxyIsWeak;
  vm->isWords = proxyIsWords;
  vm->isWordsOrBytes = proxyIsWordsOrBytes;
  vm->booleanValueOf = booleanValueOf;
  vm->checkedIntegerValueOf = checkedIntegerValueOf;
  vm->floatObjectOf = floatObjectOf;
  vm->floatValueOf = floatValueOf;
  vm->integerObjectOf = proxyIntegerObjectOf;
  vm->integerValueOf = proxyIntegerValueOf;
  vm->positive32BitIntegerFor = positive32BitIntegerFor;
  vm->positive32BitValueOf = positive32BitValueOf;
  vm->characterTable = proxyCharacterTable;
  vm->displayObject = displayObject;
  vm->falseObject = proxyFalseObject;
  vm->nilObject = proxyNilObject;
  vm->trueObject = proxyTrueObject;
  vm->classArray = classArray;
  vm->classBitmap = classBitmap;
  vm->classByteArray = classByteArray;
  vm->classCharacter = classCharacter;
  vm->classFloat = classFloat;
  vm->classLargePositiveInteger = proxyClassLargePositiveInteger;
  vm->classPoint = classPoint;
  vm->classSemaphore = classSemaphore;
  vm->classSmallInteger = classSmallInteger;
  vm->classString = classString;
  vm->clone = clone;
  vm->instantiateClassindexableSize = proxyInstantiate;
  vm->makePointwithxValueyValue = makePointwithxValueyValue;
  vm->popRemappableOop = popRemappableOop;
  vm->pushRemappableOop = proxyPushRemappableOop;
  vm->becomewith = becomewith;
  vm->byteSwapped = proxyByteSwapped;
  vm->failed = failed;
  vm->fullDisplayUpdate = fullDisplayUpdate;
  vm->fullGC = proxyFullGC;
  vm->incrementalGC = incrementalGC;
  vm->primitiveFail = primitiveFail;
  vm->showDisplayBitsLeftTopRightBottom = showDisplayBitsLeftTopRightBottom;
  vm->signalSemaphoreWithIndex = signalSemaphoreWithIndex;
  vm->success = success;
  vm->superclassOf = superclassOf;
  // These two are null on purpose and not callable: a plug-in must test the pointer before it
  // calls through it.
  vm->compilerHookVector = nullptr;
  vm->setCompilerInitialized = nullptr;
  vm->loadBitBltFrom = loadBitBltFrom;
  vm->copyBits = copyBits;
  vm->copyBitsFromtoat = copyBitsFromtoat;
  vm->classLargeNegativeInteger = proxyClassLargeNegativeInteger;
  vm->signed32BitIntegerFor = signed32BitIntegerFor;
  vm->signed32BitValueOf = signed32BitValueOf;
  vm->includesBehaviorThatOf = includesBehaviorThatOf;
  vm->primitiveMethod = primitiveMethod;
  vm->classExternalAddress = classExternalAddress;
  vm->classExternalData = classExternalData;
  vm->classExternalFunction = classExternalFunction;
  vm->classExternalLibrary = classExternalLibrary;
  vm->classExternalStructure = classExternalStructure;
  vm->ioLoadModuleOfLength = ioLoadModuleOfLength;
  vm->ioLoadSymbolOfLengthFromModule = ioLoadSymbolOfLengthFromModule;
  vm->isInMemory = proxyIsInMemory;
  vm->ioLoadFunctionFrom = ioLoadFunctionFrom;
  vm->ioMicroMSecs = ioMicroMSecs;
  vm->positive64BitIntegerFor = positive64BitIntegerFor;
  vm->positive64BitValueOf = positive64BitValueOf;
  vm->signed64BitIntegerFor = signed64BitIntegerFor;
  vm->signed64BitValueOf = signed64BitValueOf;
  vm->isArray = proxyIsArray;
  vm->forceInterruptCheck = proxyForceInterruptCheck;
  vm->fetchLong32ofObject = proxyFetchLong32;
  vm->getThisSessionID = proxyGetThisSessionID;
  vm->ioFilenamefromStringofLengthresolveAliases = ioFilenamefromStringofLengthresolveAliases;
  vm->vmEndianness = vmEndianness;
  vm->callbackEnter = callbackEnter;
  vm->callbackLeave = callbackLeave;
  vm->addGCRoot = addGCRoot;
  vm->removeGCRoot = removeGCRoot;
  vm->primitiveFailFor = primitiveFailFor;
  vm->setInterruptCheckChain = setInterruptCheckChain;
  vm->classQuorl = classQuorl;
  vm->classUnsafeQuorl = classUnsafeQuorl;
  vm->sendInvokeCallbackStackRegistersJmpbuf = sendInvokeCallbackStackRegistersJmpbuf;
  vm->reestablishContextPriorToCallback = reestablishContextPriorToCallback;
  vm->getStackPointer = getStackPointer;
  vm->isOopImmutable = proxyIsOopImmutable;
  vm->isOopMutable = proxyIsOopMutable;
  vm->methodArg = methodArg;
  vm->objectArg = objectArg;
  vm->integerArg = integerArg;
  vm->floatArg = floatArg;
  vm->methodReturnValue = methodReturnValue;
  vm->topRemappableOop = topRemappableOop;
  vm->disownVM = disownVM;
  vm->ownVM = ownVM;
  vm->addHighPriorityTickee = addHighPriorityTickee;
  vm->addSynchronousTickee = addSynchronousTickee;
  // Slot and function have different names here: the time comes from the host clock function.
  vm->utcMicroseconds = ioUTCMicroseconds;
  vm->tenuringIncrementalGC = tenuringIncrementalGC;
  vm->isYoung = proxyIsYoung;
  vm->isKindOfClass = isKindOfClass;
  vm->primitiveErrorTable = primitiveErrorTable;
  vm->primitiveFailureCode = primitiveFailureCode;
  vm->instanceSizeOf = proxyInstanceSizeOf;
  vm->sendInvokeCallbackContext = sendInvokeCallbackContext;
  vm->returnAsThroughCallbackContext = proxyReturnAsThroughCallbackContext;
  vm->signedMachineIntegerValueOf = signedMachineIntegerValueOf;
  vm->stackSignedMachineIntegerValue = proxyStackSignedMachineIntegerValue;
  vm->positiveMachineIntegerValueOf = positiveMachineIntegerValueOf;
  vm->stackPositiveMachineIntegerValue = proxyStackPositiveMachineIntegerValue;
  vm->getInterruptPending = getInterruptPending;
  vm->cStringOrNullFor = cStringOrNullFor;
  vm->startOfQuorlData = startOfQuorlData;
  vm->sizeOfQuorlData = proxySizeOfQuorlData;
  vm->signalNoResume = signalNoResume;
  vm->isImmediate = proxyIsImmediate;
  vm->characterObjectOf = proxyCharacterObjectOf;
  vm->characterValueOf = proxyCharacterValueOf;
  vm->isCharacterObject = proxyIsCharacterObject;
  vm->isCharacterValue = proxyIsCharacterValue;
  vm->isPinned = proxyIsPinned;
  // Goes in without a wrapper because its type already matches the slot, unlike its two
  // neighbours.
  vm->pinObject = pinObject;
  vm->unpinObject = proxyUnpinObject;
}

}  // namespace

// Builds the table once and answers the same pointer from then on. No lock guards the test, so the
// first call must have returned before any other thread may ask.
extern "C" VirtualMachine* vlGetInterpreterProxy(void) {
  if (VM == nullptr) {
    // Lives until exit: every bound plug-in keeps a pointer to it.
    auto vm = static_cast<VirtualMachine*>(calloc(1, sizeof(VirtualMachine)));
    // vlError does not return, so fillProxy is never given a null table.
    if (vm == nullptr) vlError("out of memory for the interpreter proxy");
    fillProxy(vm);
    // Stored last, after every slot has been assigned, so that VM never refers to a half-filled
    // table.
    VM = vm;
  }
  return VM;
}
