// The primitive support interface: stack and argument access, conversions
// between image objects and machine values, boxing, failure reporting, method
// information, Smalltalk-level element access, class membership and Quorl
// data. The VM's own primitives and every plug-in use these (library plug-ins
// through the interpreter proxy, whose slots point here).
//
// Conventions: a function that rejects its operand sets a failure code (1
// unless one is set already, for the conversions) and answers a neutral value
// (0, null or 0.0); callers check failed() before using it. Stack index n
// counts from the top: 0 is the last argument, methodArgumentCount() the
// receiver. Boxing allocates in eden by the small-object rule and never
// answers null (except stringForCString, which may).
#pragma once

#include "vm/memory/object_format.h"
#include "vm/vltypes.h"

// The Quorl layout: a byte object whose first word is a signed size s; s > 0:
// s data bytes follow inline; s <= 0: the next word holds the address of
// -s data bytes in native memory.
constexpr vlInt QuorlSizeIndex = 0;
constexpr vlInt QuorlAddressIndex = 1;

extern "C" {

// ---- Stack access -----------------------------------------------------------------
vlInt stackValue(vlInt offset);
vlInt stackTop(void);
vlInt* getStackPointer(void);
vlInt methodArgumentCount(void);
vlInt stackIntegerValue(vlInt offset);
vlInt stackObjectValue(vlInt offset);
double stackFloatValue(vlInt offset);
uvlInt stackPositiveMachineIntegerValue(vlInt offset);
vlInt stackSignedMachineIntegerValue(vlInt offset);

// ---- Stack update --------------------------------------------------------------------
vlInt pop(vlInt nItems);
vlInt popStack(void);
vlInt push(vlInt object);
vlInt pushBool(vlInt trueOrFalse);
vlInt pushInteger(vlInt integerValue);
vlInt pushFloat(double value);
vlInt popthenPush(vlInt nItems, vlInt object);
// Drops the receiver and the arguments and pushes the answer.
vlInt methodReturnValue(vlInt object);

// ---- Conversions -------------------------------------------------------------------------
vlInt checkedIntegerValueOf(vlInt oop);
uvlInt positive32BitValueOf(vlInt oop);
uvlInt positiveMachineIntegerValueOf(vlInt oop);
vlInt signed32BitValueOf(vlInt oop);
vlInt signedMachineIntegerValueOf(vlInt oop);
uvlLong positive64BitValueOf(vlInt oop);
vlLong signed64BitValueOf(vlInt oop);
double floatValueOf(vlInt oop);
vlInt booleanValueOf(vlInt oop);
void* arrayValueOf(vlInt oop);
vlInt fetchIntegerofObject(vlInt fieldIndex, vlInt objectPointer);
double fetchFloatofObject(vlInt fieldIndex, vlInt objectPointer);
void* fetchArrayofObject(vlInt fieldIndex, vlInt objectPointer);
vlInt sizeOfSTArrayFromCPrimitive(void* cPtr);
// A NUL-terminated copy the caller frees; null for nil and for ''.
char* cStringOrNullFor(vlInt oop);

// ---- Boxing --------------------------------------------------------------------------------
vlInt positive32BitIntegerFor(uvlInt integerValue);
vlInt positiveMachineIntegerFor(uvlInt integerValue);
vlInt signed32BitIntegerFor(vlInt integerValue);
vlInt positive64BitIntegerFor(uvlLong integerValue);
vlInt signed64BitIntegerFor(vlLong integerValue);
vlInt floatObjectOf(double value);
vlInt makePointwithxValueyValue(vlInt xValue, vlInt yValue);
vlInt stringForCString(const char* nullTerminatedCString);

// ---- Failure -----------------------------------------------------------------------------------
vlInt primitiveFail(void);
vlInt primitiveFailFor(vlInt reasonCode);
vlInt success(vlInt aBoolean);
vlInt failed(void);
vlInt primitiveFailureCode(void);

// ---- Method information ------------------------------------------------------------------------
vlInt primitiveMethod(void);
vlInt methodPrimitiveIndex(void);
vlInt primitiveIndexOf(vlInt methodPointer);

// ---- Objects with Smalltalk semantics (1-based indices) ----------------------------------------
vlInt stObjectat(vlInt array, vlInt index);
vlInt stObjectatput(vlInt array, vlInt index, vlInt value);
vlInt stSizeOf(vlInt oop);
vlInt storeIntegerofObjectwithValue(vlInt fieldIndex, vlInt objectPointer, vlInt integerValue);
// storePointerofObjectwithValue (the write barrier) is in vm/gc/scavenger.h.

// ---- Class membership ----------------------------------------------------------------------------
vlInt superclassOf(vlInt classPointer);
vlInt includesBehaviorThatOf(vlInt aClass, vlInt aSuperclass);
vlInt isKindOfClass(vlInt oop, vlInt aClass);
vlInt classNameOfIs(vlInt aClass, const char* className);
vlInt isKindOf(vlInt oop, const char* className);
vlInt isMemberOf(vlInt oop, const char* className);

// ---- Quorl data ------------------------------------------------------------------------------------
vlInt sizeOfQuorlData(vlInt oop);
void* startOfQuorlData(vlInt oop);

// ---- Old argument accessors (always fail) --------------------------------------------------------
vlInt methodArg(vlInt index);
vlInt objectArg(vlInt index);
vlInt integerArg(vlInt index);
double floatArg(vlInt index);

// ---- Miscellaneous ---------------------------------------------------------------------------------
vlInt vmEndianness(void);
uvlInt byteSwapped(uvlInt w);
vlInt ioFilenamefromStringofLengthresolveAliases(char* aCharBuffer, const char* aFilenameString,
                                                 vlInt filenameLength, vlInt aBoolean);

}  // extern "C"

// The double held by a Float object (two little-endian words).
inline double floatValueOfFloatObject(vlInt floatObject) {
  double value;
  __builtin_memcpy(&value, reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(floatObject + BaseHeaderSize)),
                   sizeof value);
  return value;
}
