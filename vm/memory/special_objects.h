// The special objects array: the image's table of the objects the VM must find
// without a lookup (nil, false, true, kernel classes, semaphores, selectors).
//
// The image owns the array and what it holds; the VM reads slots by the fixed
// indices below and writes only the semaphore and display slots through their
// primitives. Reading a slot is an unchecked load: callers pass the constants.
// Slots not named here belong to the image and are never touched.
#pragma once

#include "vm/vltypes.h"

// Slot numbers (0-based). Names say what the VM expects to find there.
constexpr vlInt NilObject = 0;
constexpr vlInt FalseObject = 1;
constexpr vlInt TrueObject = 2;
constexpr vlInt SchedulerAssociation = 3;  // value (slot 1) is the scheduler
constexpr vlInt ClassBitmap = 4;
constexpr vlInt ClassSmallInteger = 5;
constexpr vlInt ClassByteString = 6;
constexpr vlInt ClassArray = 7;            // must have class index 51
constexpr vlInt ClassFloat = 9;            // must have class index 34
constexpr vlInt ClassMethodContext = 10;   // must have class index 36
constexpr vlInt ClassPoint = 12;
constexpr vlInt ClassLargePositiveInteger = 13;  // must have class index 33
constexpr vlInt TheDisplay = 14;
constexpr vlInt ClassMessage = 15;
constexpr vlInt TheLowSpaceSemaphore = 17;
constexpr vlInt ClassSemaphore = 18;
constexpr vlInt ClassCharacter = 19;
constexpr vlInt SelectorDoesNotUnderstand = 20;
constexpr vlInt SelectorCannotReturn = 21;
constexpr vlInt ProcessSignalingLowSpace = 22;
constexpr vlInt SpecialSelectors = 23;     // pairs: selector at 2i, argument count at 2i+1
constexpr vlInt SelectorMustBeBoolean = 25;
constexpr vlInt ClassByteArray = 26;
constexpr vlInt TheTimerSemaphore = 29;
constexpr vlInt TheInterruptSemaphore = 30;
constexpr vlInt SelectorCannotInterpret = 34;
constexpr vlInt ClassBlockClosure = 36;    // must have class index 37
constexpr vlInt ExternalObjectsArray = 38; // external semaphores by 1-based index
constexpr vlInt ClassWaitingProcessList = 39;
constexpr vlInt TheFinalizationSemaphore = 41;
constexpr vlInt ClassLargeNegativeInteger = 42;  // must have class index 32
constexpr vlInt ClassExternalAddress = 43;
constexpr vlInt ClassExternalStructure = 44;
constexpr vlInt ClassExternalData = 45;
constexpr vlInt ClassExternalFunction = 46;
constexpr vlInt ClassExternalLibrary = 47;
constexpr vlInt SelectorReturnThroughUnwind = 48;
constexpr vlInt SelectorInvokeObjectAsMethod = 49;
constexpr vlInt PrimErrTableIndex = 51;    // element c-1 names failure code c
constexpr vlInt ClassQuorl = 52;
constexpr vlInt SelectorCallbackEntry = 53;
constexpr vlInt ClassUnsafeQuorl = 54;
constexpr vlInt SelectorUnknownBytecode = 57;  // only read when the array has more than 57 slots

extern "C" {

// The array itself. Set by the loader after relocation, a root of every
// collector, updated whenever the array moves.
extern vlInt specialObjectsOop;

// Copies of slots 0-2, set once by the loader and used instead of the array.
extern vlInt nilObj;
extern vlInt falseObj;
extern vlInt trueObj;

// Class index (identity hash) of the ByteArray class, cached by the loader.
extern vlInt classByteArrayCompactIndex;

// Slot index of the array. No bounds check.
inline vlInt splObj(vlInt index) {
  return reinterpret_cast<const vlInt*>(static_cast<uvlIntptr_t>(specialObjectsOop) + 8)[index];
}

inline vlInt nilObject() { return nilObj; }
inline vlInt falseObject() { return falseObj; }
inline vlInt trueObject() { return trueObj; }

// One slot each, for plug-ins (through the interpreter proxy and directly).
vlInt classArray();
vlInt classBitmap();
vlInt classByteArray();
vlInt classCharacter();
vlInt classFloat();
vlInt classPoint();
vlInt classSemaphore();
vlInt classSmallInteger();
vlInt classString();
vlInt displayObject();
vlInt classExternalAddress();
vlInt classExternalData();
vlInt classExternalFunction();
vlInt classExternalLibrary();
vlInt classExternalStructure();
vlInt classQuorl();
vlInt classUnsafeQuorl();
vlInt primitiveErrorTable();

// The process scheduler: the value of the Processor association.
vlInt schedulerPointer();

}  // extern "C"
