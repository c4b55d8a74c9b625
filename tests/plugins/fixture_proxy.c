/* Library plug-in "FixtureProxy": calls interpreter-proxy slots by their
 * index for the proxy's tests, and lists each slot's member offset in the
 * slot order plug-ins are built against, so that a shifted or mistyped slot
 * fails a test. It includes the public proxy header and nothing else of the
 * VM. */
#include <stddef.h>
#include <stdint.h>

#include "vlVirtualMachine.h"

/* Keeps the proxy pointer given to setInterpreter and reads the structure behind it as a flat
   array of pointers, so a test can call a slot by number. Each caller picks a function type for
   the slot's argument and result shape, fetches the address through slotAt and calls it. The
   callers and the null check all read through vm, so setInterpreter has to run first. The slot
   table needs no proxy, since its names and offsets are fixed at compile time. */
static VirtualMachine* vm;

const char* getModuleName(void) { return "FixtureProxy"; }

vlInt setInterpreter(VirtualMachine* proxy) {
  /* Stored before the check because the version calls go through vm. It stays set even when the
     answer is 0. */
  vm = proxy;
  /* The major version must match exactly, while a higher minor version is accepted: built against
     minor 5, this accepts 5 or 6 and refuses 4. */
  return vm->majorVersion() == VM_PROXY_MAJOR && vm->minorVersion() >= VM_PROXY_MINOR;
}

/* The proxy this plug-in was handed. */
VirtualMachine* fixtureProxy(void) { return vm; }

/* Every slot in its published order: the name and the member's offset. */
#define SLOT(member) {#member, offsetof(VirtualMachine, member)},
/* An entry's position is the slot's expected index, so entries must not be sorted or regrouped.
   With 4-byte pointers, popthenPush is entry 3 and belongs at offset 12. A member missing from the
   header stops compilation, but two swapped members still compile and show only in the offsets: if
   pop and push changed places, entry 2 would hold 16 instead of 8. */
const struct { const char* name; size_t offset; } fixtureSlots[] = {
    SLOT(minorVersion)
    SLOT(majorVersion)
    SLOT(pop)
    SLOT(popthenPush)
    SLOT(push)
    SLOT(pushBool)
    SLOT(pushFloat)
    SLOT(pushInteger)
    SLOT(stackFloatValue)
    SLOT(stackIntegerValue)
    SLOT(stackObjectValue)
    SLOT(stackValue)
    SLOT(argumentCountOf)
    SLOT(arrayValueOf)
    SLOT(byteSizeOf)
    SLOT(fetchArrayofObject)
    SLOT(fetchClassOf)
    SLOT(fetchFloatofObject)
    SLOT(fetchIntegerofObject)
    SLOT(fetchPointerofObject)
    SLOT(obsoleteDontUseThisFetchWordofObject)
    SLOT(firstFixedField)
    SLOT(firstIndexableField)
    SLOT(literalofMethod)
    SLOT(literalCountOf)
    SLOT(methodArgumentCount)
    SLOT(methodPrimitiveIndex)
    SLOT(primitiveIndexOf)
    SLOT(sizeOfSTArrayFromCPrimitive)
    SLOT(slotSizeOf)
    SLOT(stObjectat)
    SLOT(stObjectatput)
    SLOT(stSizeOf)
    SLOT(storeIntegerofObjectwithValue)
    SLOT(storePointerofObjectwithValue)
    SLOT(isKindOf)
    SLOT(isMemberOf)
    SLOT(isBytes)
    SLOT(isFloatObject)
    SLOT(isIndexable)
    SLOT(isIntegerObject)
    SLOT(isIntegerValue)
    SLOT(isPointers)
    SLOT(isWeak)
    SLOT(isWords)
    SLOT(isWordsOrBytes)
    SLOT(booleanValueOf)
    SLOT(checkedIntegerValueOf)
    SLOT(floatObjectOf)
    SLOT(floatValueOf)
    SLOT(integerObjectOf)
    SLOT(integerValueOf)
    SLOT(positive32BitIntegerFor)
    SLOT(positive32BitValueOf)
    SLOT(characterTable)
    SLOT(displayObject)
    SLOT(falseObject)
    SLOT(nilObject)
    SLOT(trueObject)
    SLOT(classArray)
    SLOT(classBitmap)
    SLOT(classByteArray)
    SLOT(classCharacter)
    SLOT(classFloat)
    SLOT(classLargePositiveInteger)
    SLOT(classPoint)
    SLOT(classSemaphore)
    SLOT(classSmallInteger)
    SLOT(classString)
    SLOT(clone)
    SLOT(instantiateClassindexableSize)
    SLOT(makePointwithxValueyValue)
    SLOT(popRemappableOop)
    SLOT(pushRemappableOop)
    SLOT(becomewith)
    SLOT(byteSwapped)
    SLOT(failed)
    SLOT(fullDisplayUpdate)
    SLOT(fullGC)
    SLOT(incrementalGC)
    SLOT(primitiveFail)
    SLOT(showDisplayBitsLeftTopRightBottom)
    SLOT(signalSemaphoreWithIndex)
    SLOT(success)
    SLOT(superclassOf)
    SLOT(compilerHookVector)
    SLOT(setCompilerInitialized)
    SLOT(loadBitBltFrom)
    SLOT(copyBits)
    SLOT(copyBitsFromtoat)
    SLOT(classLargeNegativeInteger)
    SLOT(signed32BitIntegerFor)
    SLOT(signed32BitValueOf)
    SLOT(includesBehaviorThatOf)
    SLOT(primitiveMethod)
    SLOT(classExternalAddress)
    SLOT(classExternalData)
    SLOT(classExternalFunction)
    SLOT(classExternalLibrary)
    SLOT(classExternalStructure)
    SLOT(ioLoadModuleOfLength)
    SLOT(ioLoadSymbolOfLengthFromModule)
    SLOT(isInMemory)
    SLOT(ioLoadFunctionFrom)
    SLOT(ioMicroMSecs)
    SLOT(positive64BitIntegerFor)
    SLOT(positive64BitValueOf)
    SLOT(signed64BitIntegerFor)
    SLOT(signed64BitValueOf)
    SLOT(isArray)
    SLOT(forceInterruptCheck)
    SLOT(fetchLong32ofObject)
    SLOT(getThisSessionID)
    SLOT(ioFilenamefromStringofLengthresolveAliases)
    SLOT(vmEndianness)
    SLOT(callbackEnter)
    SLOT(callbackLeave)
    SLOT(addGCRoot)
    SLOT(removeGCRoot)
    SLOT(primitiveFailFor)
    SLOT(setInterruptCheckChain)
    SLOT(classQuorl)
    SLOT(classUnsafeQuorl)
    SLOT(sendInvokeCallbackStackRegistersJmpbuf)
    SLOT(reestablishContextPriorToCallback)
    SLOT(getStackPointer)
    SLOT(isOopImmutable)
    SLOT(isOopMutable)
    SLOT(methodArg)
    SLOT(objectArg)
    SLOT(integerArg)
    SLOT(floatArg)
    SLOT(methodReturnValue)
    SLOT(topRemappableOop)
    SLOT(disownVM)
    SLOT(ownVM)
    SLOT(addHighPriorityTickee)
    SLOT(addSynchronousTickee)
    SLOT(utcMicroseconds)
    SLOT(tenuringIncrementalGC)
    SLOT(isYoung)
    SLOT(isKindOfClass)
    SLOT(primitiveErrorTable)
    SLOT(primitiveFailureCode)
    SLOT(instanceSizeOf)
    SLOT(sendInvokeCallbackContext)
    SLOT(returnAsThroughCallbackContext)
    SLOT(signedMachineIntegerValueOf)
    SLOT(stackSignedMachineIntegerValue)
    SLOT(positiveMachineIntegerValueOf)
    SLOT(stackPositiveMachineIntegerValue)
    SLOT(getInterruptPending)
    SLOT(cStringOrNullFor)
    SLOT(startOfQuorlData)
    SLOT(sizeOfQuorlData)
    SLOT(signalNoResume)
    SLOT(isImmediate)
    SLOT(characterObjectOf)
    SLOT(characterValueOf)
    SLOT(isCharacterObject)
    SLOT(isCharacterValue)
    SLOT(isPinned)
    SLOT(pinObject)
    SLOT(unpinObject)
};
#undef SLOT
/* Computed from the table so it follows added entries; code that finds the table by symbol name
   gets only an address and cannot take its size. */
const int fixtureSlotCount = (int)(sizeof fixtureSlots / sizeof fixtureSlots[0]);

/* Callers of slot `index` through the table as an array of slots. Under
 * cdecl the caller removes the arguments, so a slot that takes fewer words
 * than are passed ignores the rest; a pointer comes and goes as a word. */
typedef vlInt (*WordsSlot)(vlInt, vlInt, vlInt, vlInt, vlInt);
/* 32-bit cdecl returns a double on the floating-point stack, so a call typed as returning a word
   would read an unrelated register and leave the value behind. */
typedef double (*DoubleResultSlot)(vlInt, vlInt);
typedef vlInt (*DoubleArgumentSlot)(double);
/* The 64-bit result comes back in EDX:EAX; read as one word, 0x100000002 would become 2. */
typedef uint64_t (*LongResultSlot)(vlInt);
/* The value takes two argument words. Signed slots can be called this way too, since -1 and
   0xFFFFFFFFFFFFFFFF have the same bits. */
typedef vlInt (*LongArgumentSlot)(uint64_t);

/* Indexing works only while every member is pointer-sized, because a wider one would shift all
   slots after it. The index must lie from 0 to fixtureSlotCount - 1. */
static void* slotAt(int index) { return ((void**)vm)[index]; }

/* For index 3 this calls popthenPush(a, b), and c, d and e go unread. The answer means nothing for
   a slot that returns void. */
vlInt fixtureCallWords(int index, vlInt a, vlInt b, vlInt c, vlInt d, vlInt e) {
  return ((WordsSlot)slotAt(index))(a, b, c, d, e);
}
double fixtureCallDoubleResult(int index, vlInt a, vlInt b) { return ((DoubleResultSlot)slotAt(index))(a, b); }
vlInt fixtureCallDoubleArgument(int index, double value) { return ((DoubleArgumentSlot)slotAt(index))(value); }
uint64_t fixtureCallLongResult(int index, vlInt a) { return ((LongResultSlot)slotAt(index))(a); }
vlInt fixtureCallLongArgument(int index, uint64_t value) { return ((LongArgumentSlot)slotAt(index))(value); }

/* A null slot, which must not be called. */
int fixtureSlotIsNull(int index) { return slotAt(index) == NULL; }
