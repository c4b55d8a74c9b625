// VorlaneFFIPrims' call-outs: resolving an ExternalFunction's address (and its
// library), converting each argument by its compiled type into an argument
// block, the native call through callForeignFunction, and converting the
// result back into an image object. The call log is ffi_call_log.cpp's.
//
// What must stay true: the argument block is built in a buffer of this
// frame whose size is bounded whatever the image says, every push is checked
// against its limit, every string copied for a call is freed on every path
// out of it, and nothing here reads a slot an object does not have.
#include <alloca.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/modules/interpreter_proxy.h"
#include "plugins/VorlaneFFIPrims/ffi_callouts.h"
#include "plugins/foreign_call.h"

extern "C" {
vlInt ffiLastError = 0;
vlInt externalFunctionInstSize = 0;
}

namespace {

VirtualMachine& vm() { return *interpreterProxy; }

// ---- Compiled types -------------------------------------------------------------------------------

// The first word of a compiled type: size, flags and the atomic type.
constexpr uint32_t SpecSizeMask = 0xFFFF;
constexpr uint32_t SpecStructure = 0x10000;
constexpr uint32_t SpecPointer = 0x20000;
constexpr uint32_t SpecAtomic = 0x40000;
constexpr uint32_t specSizeOf(uint32_t spec) { return spec & SpecSizeMask; }
constexpr uint32_t atomicTypeOf(uint32_t spec) { return (spec >> 24) & 0xF; }
constexpr bool hasFlag(uint32_t spec, uint32_t flag) { return (spec & flag) != 0; }

enum AtomicType : uint32_t {
  AtomicVoid = 0, AtomicBool = 1, AtomicUByte = 2, AtomicSByte = 3, AtomicUShort = 4, AtomicSShort = 5,
  AtomicUInt32 = 6, AtomicSInt32 = 7, AtomicUInt64 = 8, AtomicSInt64 = 9, AtomicUChar = 10, AtomicSChar = 11,
  AtomicFloat = 12, AtomicDouble = 13,
};

// The FFI errors (ffiFail maps them to failure codes).
enum FFIError : vlInt {
  FFINoError = 0,
  FFINotFunction = 1,
  FFIBadArgs = 2,
  FFIBadHandle = 3,
  FFIIntAsPointer = 4,
  FFIBadAtomicType = 5,
  FFICoercionFailed = 6,
  FFIMalformedType = 7,
  FFIStructureSize = 8,
  FFIBadCallingConvention = 9,
  FFIBadReturn = 10,
  FFIBadAddressHolder = 11,
  FFINoModule = 12,
  FFISymbolNotFound = 13,
  FFIVoidArgument = 14,
  FFIModuleNotFound = 15,
  FFIBadExternalLibrary = 16,
  FFIBadName = 17,
  FFIAddressInObjectMemory = 18,
  FFIArgumentBlockFull = 19,
  FFITooManyStrings = -5,
  FFINoStringMemory = -10,
};

// Failure codes of the primitive error table used outside the FFI errors.
constexpr vlInt PrimErrBadReceiver = 2;
constexpr vlInt PrimErrBadArgument = 3;
constexpr vlInt PrimErrBadNumArgs = 5;
constexpr vlInt PrimErrNoMemory = 9;
constexpr vlInt PrimErrNotFound = 11;
constexpr vlInt PrimErrBadMethod = 12;

constexpr vlInt MaxCopiedStrings = 15;
// An argument block of unknown size is reserved at this size for the first
// call, which records the size it used.
constexpr vlInt UnknownArgumentAreaSize = 16384;
// The most any image may have reserved on the native stack for one block: a
// larger recorded size is taken as this bound (what does not fit fails with
// FFIArgumentBlockFull), so no image can run the native stack out.
constexpr vlInt MaxArgumentAreaSize = 65536;

// The slots of the external objects.
constexpr vlInt FunctionAddressIndex = 0;
constexpr vlInt FunctionFlagsIndex = 1;
constexpr vlInt FunctionArgTypesIndex = 2;
constexpr vlInt FunctionAreaSizeIndex = 3;
constexpr vlInt HandleIndex = 0;       // ExternalStructure, ExternalData, ExternalLibrary
constexpr vlInt DataTypeIndex = 1;     // ExternalData
constexpr vlInt LibraryNameIndex = 1;  // ExternalLibrary
constexpr vlInt TypeSpecIndex = 0;     // a type description
constexpr vlInt TypeReferentIndex = 1;

// One call's state, in the call's own frame (a callback may make another call
// before this one returns).
struct CallOutState {
  uint8_t* argumentArea;
  uint8_t* nextArgument;
  uint8_t* argumentLimit;  // the structure-result buffer follows
  int32_t structReturnSize;
  int32_t callFlags;
  uint32_t* specWords;
  int32_t specWordCount;
  uint32_t specHeader;
  uint32_t returnHeader;
  int32_t copiedStringCount;
  char* copiedStrings[MaxCopiedStrings];
};
static_assert(sizeof(CallOutState) == 100, "CallOutState: 100 bytes");

// ---- Object tests ---------------------------------------------------------------------------------

// 0 stands for a slot that is not there (slotAt): never an object.
bool isObject(vlInt oop) { return oop != 0 && !vm().isImmediate(oop); }
bool isPointerObject(vlInt oop) { return isObject(oop) && vm().isPointers(oop); }

// The slot, or 0 (never an object) when the object has no such slot.
vlInt slotAt(vlInt oop, vlInt index) {
  if (!isPointerObject(oop) || index < 0 || index >= vm().slotSizeOf(oop)) return 0;
  return vm().fetchPointerofObject(index, oop);
}

bool storeSlot(vlInt oop, vlInt index, vlInt value) {
  if (!isPointerObject(oop) || index < 0 || index >= vm().slotSizeOf(oop)) return false;
  vm().storePointerofObjectwithValue(index, oop, value);
  return true;
}

// A byte object that is not a compiled method.
bool isByteObject(vlInt oop) { return isObject(oop) && vm().isBytes(oop) && vm().isWordsOrBytes(oop); }
bool isWordObject(vlInt oop) { return isObject(oop) && vm().isWords(oop); }
bool isNonEmptyWordArray(vlInt oop) { return isWordObject(oop) && vm().byteSizeOf(oop) >= 4; }
bool isExactly(vlInt oop, vlInt aClass) { return isObject(oop) && vm().fetchClassOf(oop) == aClass; }
bool inheritsFrom(vlInt oop, vlInt aClass) {
  return oop != 0 && vm().includesBehaviorThatOf(vm().fetchClassOf(oop), aClass) != 0;
}
// A class inheriting from aClass (a referent class must be one of ExternalStructure's).
bool isClassInheritingFrom(vlInt aClass, vlInt superclass) {
  return isObject(aClass) && vm().includesBehaviorThatOf(aClass, superclass) != 0;
}
bool isAddressHolder(vlInt oop) { return isByteObject(oop) && vm().byteSizeOf(oop) == 4; }

uint8_t* bytesOf(vlInt oop) { return static_cast<uint8_t*>(vm().firstIndexableField(oop)); }

uint32_t heldWord(vlInt holder) {
  uint32_t word;
  memcpy(&word, bytesOf(holder), 4);
  return word;
}

void holdWord(vlInt holder, uint32_t word) { memcpy(bytesOf(holder), &word, 4); }

// Native memory is required: an address inside the object memory (at either
// end of the range) is refused, and so is the null address.
bool isNativeRange(uint32_t address, uint32_t size) {
  if (address == 0 || vm().isInMemory(static_cast<vlInt>(address))) return false;
  return size <= 1 || !vm().isInMemory(static_cast<vlInt>(address + size - 1));
}

vlInt instanceSizeOfClass(vlInt aClass) { return vm().instanceSizeOf(aClass); }

// ---- Failure --------------------------------------------------------------------------------------

vlInt primitiveErrorTableSize() {
  vlInt table = vm().primitiveErrorTable();
  return isPointerObject(table) ? vm().slotSizeOf(table) : 0;
}

// ---- Pushing onto the argument block --------------------------------------------------------------

constexpr uint32_t roundUpTo4(uint32_t n) { return (n + 3) & ~3u; }

vlInt pushBytes(CallOutState& s, const void* bytes, uint32_t size) {
  uint32_t padded = roundUpTo4(size);
  if (padded < size || static_cast<uint32_t>(s.argumentLimit - s.nextArgument) < padded) return FFIArgumentBlockFull;
  if (size > 0) memcpy(s.nextArgument, bytes, size);
  memset(s.nextArgument + size, 0, padded - size);
  s.nextArgument += padded;
  return FFINoError;
}

vlInt pushWord(CallOutState& s, uint32_t word) { return pushBytes(s, &word, 4); }
vlInt pushAddress(CallOutState& s, const void* address) {
  return pushWord(s, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}

void freeCopiedStrings(CallOutState& s) {
  while (s.copiedStringCount > 0) {
    s.copiedStringCount--;
    free(s.copiedStrings[s.copiedStringCount]);
    s.copiedStrings[s.copiedStringCount] = nullptr;
  }
}

vlInt pushStringCopy(CallOutState& s, vlInt string) {
  if (s.copiedStringCount >= MaxCopiedStrings) return FFITooManyStrings;
  uint32_t length = static_cast<uint32_t>(vm().byteSizeOf(string));
  auto copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return FFINoStringMemory;
  memcpy(copy, bytesOf(string), length);
  copy[length] = '\0';
  s.copiedStrings[s.copiedStringCount++] = copy;
  return pushAddress(s, copy);
}

// ---- Pointers -------------------------------------------------------------------------------------

// The address an ExternalAddress holds.
vlInt addressHeldBy(vlInt holder, uint32_t* address) {
  if (!isAddressHolder(holder)) return FFIBadAddressHolder;
  *address = heldWord(holder);
  return FFINoError;
}

// A Quorl's data address; a Quorl whose size word its body cannot back has none.
vlInt quorlDataOf(vlInt quorl, uint32_t* address) {
  void* data = vm().startOfQuorlData(quorl);
  if (vm().failed()) return FFIBadHandle;
  *address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
  return FFINoError;
}

bool isQuorl(vlInt oop) { return isObject(oop) && inheritsFrom(oop, vm().classQuorl()); }

// The pointer a structure's handle stands for.
vlInt pointerOfHandle(vlInt handle, uint32_t* address) {
  if (isExactly(handle, vm().classExternalAddress())) {
    if (vlInt e = addressHeldBy(handle, address)) return e;
    return *address != 0 && vm().isInMemory(static_cast<vlInt>(*address)) ? FFIAddressInObjectMemory : FFINoError;
  }
  if (isExactly(handle, vm().classByteArray())) {
    *address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytesOf(handle)));
    return FFINoError;
  }
  if (isQuorl(handle)) return quorlDataOf(handle, address);
  return FFIBadHandle;
}

// ---- Coercions ------------------------------------------------------------------------------------

// Whether the conversion that was just made failed the primitive.
bool conversionFailed() { return vm().failed() != 0; }

// A value as 32 bits. A Float is truncated toward zero and must fit in 32
// bits, signed or unsigned (no bits of a larger one would mean anything).
bool coerce32(vlInt oop, uint32_t* value) {
  if (vm().isIntegerObject(oop)) {
    *value = static_cast<uint32_t>(vm().integerValueOf(oop));
  } else if (vm().isCharacterObject(oop)) {
    *value = static_cast<uint32_t>(vm().characterValueOf(oop));
  } else if (vm().isFloatObject(oop)) {
    double d = vm().floatValueOf(oop);
    if (!(d > -2147483649.0 && d < 4294967296.0)) return false;
    *value = static_cast<uint32_t>(static_cast<int64_t>(d));
  } else if (oop == vm().nilObject() || oop == vm().falseObject()) {
    *value = 0;
  } else if (oop == vm().trueObject()) {
    *value = 1;
  } else if (isExactly(oop, vm().classLargePositiveInteger())) {
    *value = vm().positive32BitValueOf(oop);
  } else {
    *value = static_cast<uint32_t>(vm().signed32BitValueOf(oop));
  }
  return !conversionFailed();
}

bool coerceDouble(vlInt oop, double* value) {
  if (vm().isFloatObject(oop)) {
    *value = vm().floatValueOf(oop);
    return !conversionFailed();
  }
  if (vm().isIntegerObject(oop)) {
    *value = vm().integerValueOf(oop);
    return true;
  }
  uint32_t word;
  if (!coerce32(oop, &word)) return false;
  // What coerce32 made of a Character, a Boolean, nil or a large integer.
  *value = isExactly(oop, vm().classLargePositiveInteger()) ? static_cast<double>(word)
                                                            : static_cast<double>(static_cast<int32_t>(word));
  return true;
}

bool coerce64(vlInt oop, bool isSigned, uint64_t* value) {
  if (oop == vm().nilObject() || oop == vm().falseObject()) {
    *value = 0;
  } else if (oop == vm().trueObject()) {
    *value = 1;
  } else if (vm().isImmediate(oop) && !vm().isIntegerObject(oop)) {
    return false;
  } else {
    *value = isSigned ? static_cast<uint64_t>(vm().signed64BitValueOf(oop)) : vm().positive64BitValueOf(oop);
  }
  return !conversionFailed();
}

// ---- Converting one argument ----------------------------------------------------------------------

vlInt pushAtomicValue(CallOutState& s, uint32_t type, vlInt value) {
  if (type > AtomicDouble) return FFIBadAtomicType;
  if (type == AtomicVoid) return FFIVoidArgument;
  if (type == AtomicUInt64 || type == AtomicSInt64) {
    uint64_t wide;
    if (!coerce64(value, type == AtomicSInt64, &wide)) return FFICoercionFailed;
    return pushBytes(s, &wide, 8);
  }
  if (type == AtomicFloat || type == AtomicDouble) {
    double d;
    if (!coerceDouble(value, &d)) return FFICoercionFailed;
    if (type == AtomicDouble) return pushBytes(s, &d, 8);
    float f = static_cast<float>(d);
    return pushBytes(s, &f, 4);
  }
  uint32_t word;
  if (!coerce32(value, &word)) return FFICoercionFailed;
  switch (type) {
    case AtomicUByte:
    case AtomicUChar: word &= 0xFF; break;
    case AtomicSByte:
    case AtomicSChar: word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(word))); break;
    case AtomicUShort: word &= 0xFFFF; break;
    case AtomicSShort: word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word))); break;
    default: break;
  }
  return pushWord(s, word);
}

// A structure passed by value (or its pointer, a ByteArray of 4 bytes holding it).
vlInt pushStructure(CallOutState& s, vlInt handle) {
  uint32_t size = specSizeOf(s.specHeader);
  if (isExactly(handle, vm().classExternalAddress())) {
    uint32_t address;
    if (vlInt e = addressHeldBy(handle, &address)) return e;
    if (!isNativeRange(address, size)) return FFIAddressInObjectMemory;
    return pushBytes(s, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
  }
  if (isExactly(handle, vm().classByteArray())) {
    if (static_cast<uint32_t>(vm().byteSizeOf(handle)) != size) return FFIStructureSize;
    if (!hasFlag(s.specHeader, SpecPointer)) return pushBytes(s, bytesOf(handle), size);
    if (size != 4) return FFIStructureSize;
    uint32_t address = heldWord(handle);
    if (address != 0 && vm().isInMemory(static_cast<vlInt>(address))) return FFIAddressInObjectMemory;
    return pushWord(s, address);
  }
  return FFIBadHandle;
}

// Whether two atomic types may stand for each other behind a pointer: equal,
// or the same width among the integer and character types.
bool pointerTypesAgree(uint32_t declared, uint32_t actual) {
  if (declared == actual) return true;
  return declared >= AtomicUByte && declared <= AtomicSChar && actual >= AtomicUByte && actual <= AtomicSChar &&
         declared / 2 == actual / 2;
}

// An ExternalData given for a typed pointer: its handle's pointer, once its
// own type agrees with the declared one (type 0, void *, takes any).
vlInt pushExternalData(CallOutState& s, uint32_t type, vlInt data) {
  if (!isExactly(data, vm().classExternalData())) return FFICoercionFailed;
  if (type != AtomicVoid) {
    vlInt dataType = slotAt(data, DataTypeIndex);
    if (dataType == 0 || !isPointerObject(dataType) || vm().slotSizeOf(dataType) < 2) return FFIMalformedType;
    vlInt spec = slotAt(dataType, TypeSpecIndex);
    if (!isNonEmptyWordArray(spec)) return FFIMalformedType;
    uint32_t header = static_cast<uint32_t*>(vm().firstIndexableField(spec))[0];
    if (!hasFlag(header, SpecAtomic)) return FFIMalformedType;
    if (!pointerTypesAgree(type, atomicTypeOf(header))) return FFICoercionFailed;
  }
  uint32_t address;
  if (vlInt e = pointerOfHandle(slotAt(data, HandleIndex), &address)) return e;
  return pushWord(s, address);
}

// A value that is not a structure given for a pointer to an atomic type.
vlInt pushAtomicPointer(CallOutState& s, uint32_t type, vlInt value) {
  if (type == AtomicBool) return FFICoercionFailed;
  if (inheritsFrom(value, vm().classString())) {
    if (type == AtomicUChar || type == AtomicSChar) return pushStringCopy(s, value);
    if (type == AtomicVoid || type == AtomicUByte || type == AtomicSByte) return pushAddress(s, bytesOf(value));
    return FFICoercionFailed;
  }
  if (type == AtomicUChar || type == AtomicSChar) type = AtomicUByte;
  if (type > AtomicDouble) return FFICoercionFailed;
  bool bytePointer = type == AtomicVoid || type == AtomicUByte || type == AtomicSByte;
  if (isExactly(value, vm().classByteArray()) || (isWordObject(value) && (!bytePointer || type == AtomicVoid)))
    return pushAddress(s, bytesOf(value));
  uint32_t address;
  if (isExactly(value, vm().classExternalAddress())) {
    if (vlInt e = addressHeldBy(value, &address)) return e;
    return pushWord(s, address);
  }
  if (isQuorl(value)) {
    if (vlInt e = quorlDataOf(value, &address)) return e;
    return pushWord(s, address);
  }
  return FFICoercionFailed;
}

vlInt pushArgument(CallOutState& s, vlInt value, vlInt typeDescription) {
  if (!isPointerObject(typeDescription) || vm().slotSizeOf(typeDescription) < 2) return FFIMalformedType;
  vlInt structureClass = vm().classExternalStructure();
  vlInt referent = slotAt(typeDescription, TypeReferentIndex);
  bool isStructure = false;
  if (referent != vm().nilObject()) {
    if (!isClassInheritingFrom(referent, structureClass)) return FFIMalformedType;
    if (value != vm().nilObject()) {
      if (!inheritsFrom(value, referent)) return FFICoercionFailed;
      if (isPointerObject(value) && !inheritsFrom(value, structureClass)) return FFICoercionFailed;
      isStructure = true;
    }
  } else {
    isStructure = value != vm().nilObject() && isPointerObject(value) && inheritsFrom(value, structureClass);
  }
  vlInt handle = isStructure ? slotAt(value, HandleIndex) : value;

  vlInt spec = slotAt(typeDescription, TypeSpecIndex);
  if (!isNonEmptyWordArray(spec)) return FFIMalformedType;
  s.specWords = static_cast<uint32_t*>(vm().firstIndexableField(spec));
  s.specWordCount = vm().byteSizeOf(spec) / 4;
  s.specHeader = s.specWords[0];
  uint32_t type = atomicTypeOf(s.specHeader);

  if (hasFlag(s.specHeader, SpecStructure)) {
    if (!isStructure) return FFICoercionFailed;
    if (hasFlag(s.specHeader, SpecAtomic)) return FFIMalformedType;
    return pushStructure(s, handle);
  }
  if (hasFlag(s.specHeader, SpecPointer)) {
    if (vm().isImmediate(value)) return FFIIntAsPointer;
    if (value == vm().nilObject()) return pushWord(s, 0);
    if (!hasFlag(s.specHeader, SpecAtomic)) {
      if (!isStructure) return FFICoercionFailed;
      uint32_t address;
      if (vlInt e = pointerOfHandle(handle, &address)) return e;
      return pushWord(s, address);
    }
    if (isStructure) return pushExternalData(s, type, value);
    return pushAtomicPointer(s, type, value);
  }
  if (!hasFlag(s.specHeader, SpecAtomic)) return FFIMalformedType;
  return pushAtomicValue(s, type, value);
}

// ---- Resolving the function -----------------------------------------------------------------------

vlInt loadModuleNamed(vlInt name, void** handle) {
  *handle = vm().ioLoadModuleOfLength(static_cast<vlInt>(reinterpret_cast<uintptr_t>(bytesOf(name))),
                                      vm().byteSizeOf(name));
  return *handle == nullptr ? FFIModuleNotFound : FFINoError;
}

// The library of a module slot: one named there, or else the ExternalLibrary
// whose method is running (the object below the arguments), loaded on its
// first use.
vlInt ffiLoadCalloutModule(vlInt module, vlInt argumentCount, void** handle) {
  if (isByteObject(module)) return loadModuleNamed(module, handle);
  vlInt library = vm().stackValue(argumentCount);
  if (vm().failed() || !isObject(library) || !inheritsFrom(library, vm().classExternalLibrary()))
    return FFINoModule;
  vlInt holder = slotAt(library, HandleIndex);
  if (!isAddressHolder(holder)) return FFIBadExternalLibrary;
  if (uint32_t known = heldWord(holder)) {
    *handle = reinterpret_cast<void*>(static_cast<uintptr_t>(known));
    return FFINoError;
  }
  vlInt name = slotAt(library, LibraryNameIndex);
  if (!isByteObject(name)) return FFIBadExternalLibrary;
  if (vlInt e = loadModuleNamed(name, handle)) return e;
  holdWord(holder, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(*handle)));
  return FFINoError;
}

vlInt ffiLoadCalloutAddressFrom(vlInt function, vlInt argumentCount, uint32_t* address) {
  void* module = nullptr;
  if (vlInt e = ffiLoadCalloutModule(slotAt(function, externalFunctionInstSize + 1), argumentCount, &module))
    return e;
  vlInt name = slotAt(function, externalFunctionInstSize);
  if (!isByteObject(name)) return FFIBadName;
  void* found = vm().ioLoadSymbolOfLengthFromModule(static_cast<vlInt>(reinterpret_cast<uintptr_t>(bytesOf(name))),
                                                    vm().byteSizeOf(name),
                                                    static_cast<vlInt>(reinterpret_cast<uintptr_t>(module)));
  if (found == nullptr || vm().failed()) return FFISymbolNotFound;
  *address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(found));
  return FFINoError;
}

// ---- Converting the result ------------------------------------------------------------------------

vlInt newInstance(vlInt aClass, vlInt size) { return vm().instantiateClassindexableSize(aClass, size); }

// A new byte object of the class holding size bytes from bytes, or 0.
vlInt newBytes(vlInt aClass, const void* bytes, uint32_t size) {
  vlInt object = newInstance(aClass, static_cast<vlInt>(size));
  if (object == 0 || !isByteObject(object) || static_cast<uint32_t>(vm().byteSizeOf(object)) != size) return 0;
  if (size > 0) memcpy(bytesOf(object), bytes, size);
  return object;
}

vlInt integralResult(uint32_t header, const ForeignCallResult& r) {
  uint64_t wide = (static_cast<uint64_t>(r.edx) << 32) | r.eax;
  switch (atomicTypeOf(header)) {
    case AtomicVoid: return vm().integerObjectOf(0);
    case AtomicBool: {
      uint32_t size = specSizeOf(header);
      uint64_t masked = size >= 8 ? wide : wide & ((uint64_t{1} << (size * 8)) - 1);
      return masked != 0 ? vm().trueObject() : vm().falseObject();
    }
    case AtomicUByte: return vm().integerObjectOf(static_cast<vlInt>(r.eax & 0xFF));
    case AtomicSByte: return vm().integerObjectOf(static_cast<int8_t>(r.eax));
    case AtomicUShort: return vm().integerObjectOf(static_cast<vlInt>(r.eax & 0xFFFF));
    case AtomicSShort: return vm().integerObjectOf(static_cast<int16_t>(r.eax));
    case AtomicUInt32: return vm().positive32BitIntegerFor(r.eax);
    case AtomicSInt32: return vm().signed32BitIntegerFor(static_cast<vlInt>(r.eax));
    case AtomicUInt64: return vm().positive64BitIntegerFor(wide);
    case AtomicSInt64: return vm().signed64BitIntegerFor(static_cast<int64_t>(wide));
    case AtomicUChar:
    case AtomicSChar: return vm().characterObjectOf(static_cast<int>(r.eax & 0xFF));
    default: return vm().floatObjectOf(r.floatingPoint);
  }
}

// The result of a pointer or structure type, with its type description read
// again (the call may have run image code). 0 with *error set on failure.
vlInt objectResult(const CallOutState& s, vlInt function, const ForeignCallResult& r, const uint8_t* structBuffer,
                   vlInt* error) {
  vlInt argTypes = slotAt(function, FunctionArgTypesIndex);
  vlInt resultType = vm().isArray(argTypes) ? slotAt(argTypes, 0) : 0;
  vlInt referent = slotAt(resultType, TypeReferentIndex);
  *error = FFIBadReturn;
  if (referent == 0) return 0;
  bool hasReferent = referent != vm().nilObject();
  if (hasReferent &&
      (!isClassInheritingFrom(referent, vm().classExternalStructure()) || instanceSizeOfClass(referent) < 1))
    return 0;
  *error = FFINoError;
  uint32_t header = s.returnHeader;
  vlInt answer = 0;
  if (hasFlag(header, SpecPointer) && !hasReferent) {
    uint32_t type = atomicTypeOf(header);
    if (type == AtomicUChar || type == AtomicSChar) {
      if (r.eax == 0) return vm().nilObject();
      const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(r.eax));
      answer = newBytes(vm().classString(), text, static_cast<uint32_t>(strlen(text)));
    } else {
      if (instanceSizeOfClass(vm().classExternalData()) < 2) {
        *error = FFIBadReturn;
        return 0;
      }
      vlInt address = newBytes(vm().classExternalAddress(), &r.eax, 4);
      answer = address == 0 ? 0 : newInstance(vm().classExternalData(), 0);
      if (answer != 0 && !(storeSlot(answer, HandleIndex, address) && storeSlot(answer, DataTypeIndex, resultType)))
        answer = 0;
    }
  } else if (!hasReferent) {
    *error = FFIBadReturn;
    return 0;
  } else {
    vlInt handle = hasFlag(header, SpecPointer)
                       ? newBytes(hasFlag(header, SpecStructure) ? vm().classByteArray() : vm().classExternalAddress(),
                                  &r.eax, 4)
                       : newBytes(vm().classByteArray(), structBuffer, static_cast<uint32_t>(s.structReturnSize));
    answer = handle == 0 ? 0 : newInstance(referent, 0);
    if (answer != 0 && !storeSlot(answer, HandleIndex, handle)) answer = 0;
  }
  return answer;  // 0: no object memory left
}

// ---- The call-out ---------------------------------------------------------------------------------

// Where the arguments come from: the method's own on the stack, or an Array.
// stackDepth is the method's argument count: the receiver lies below them.
struct ArgumentSource {
  vlInt count;
  vlInt array;  // 0 for the stack
  vlInt stackDepth;
  vlInt at(vlInt index) const {
    return array != 0 ? vm().fetchPointerofObject(index, array) : vm().stackValue(count - 1 - index);
  }
};

// An FFI error, or (error 0) the failure the proxy already recorded.
void failCall(CallOutState& s, vlInt error) {
  freeCopiedStrings(s);
  if (error != FFINoError) ffiFail(error);
}

// The whole call: function object, arguments and the failure code for a
// malformed argument-area slot. Pops the arguments and the receiver and
// pushes the result, or fails leaving the stack as it was.
void callout(vlInt function, const ArgumentSource& arguments, vlInt areaSlotFailure) {
  if (!isObject(function) || !inheritsFrom(function, vm().classExternalFunction())) {
    ffiFail(FFINotFunction);
    return;
  }
  vlInt flags = slotAt(function, FunctionFlagsIndex);
  if (flags == 0 || !vm().isIntegerObject(flags)) {
    ffiFail(FFIBadArgs);
    return;
  }
  bool hasAreaSlot = instanceSizeOfClass(vm().fetchClassOf(function)) > 3 &&
                     vm().slotSizeOf(function) > FunctionAreaSizeIndex;

  vlInt holder = slotAt(function, FunctionAddressIndex);
  if (!isAddressHolder(holder)) {
    ffiFail(FFIBadAddressHolder);
    return;
  }
  uint32_t address = heldWord(holder);
  if (address == 0) {
    if (hasAreaSlot) storeSlot(function, FunctionAreaSizeIndex, vm().integerObjectOf(-1));
    // Both the name and the module slot must be there to be read.
    if (vm().slotSizeOf(function) < externalFunctionInstSize + 2) {
      ffiFail(FFINoModule);
      return;
    }
    if (vlInt e = ffiLoadCalloutAddressFrom(function, arguments.stackDepth, &address)) {
      ffiFail(e);
      return;
    }
    holdWord(holder, address);
  }

  vlInt argTypes = slotAt(function, FunctionArgTypesIndex);
  if (!vm().isArray(argTypes) || vm().slotSizeOf(argTypes) != arguments.count + 1) {
    ffiFail(FFIBadArgs);
    return;
  }
  vlInt convention = vm().integerValueOf(flags);
  if (convention != 0 && convention != 1) {
    ffiFail(FFIBadCallingConvention);
    return;
  }

  vlInt areaSize = UnknownArgumentAreaSize;
  bool sizeUnknown = true;
  if (hasAreaSlot) {
    vlInt recorded = slotAt(function, FunctionAreaSizeIndex);
    if (!vm().isIntegerObject(recorded)) {
      vm().primitiveFailFor(areaSlotFailure);
      return;
    }
    if (vm().integerValueOf(recorded) >= 0) {
      areaSize = vm().integerValueOf(recorded) < MaxArgumentAreaSize ? vm().integerValueOf(recorded)
                                                                     : MaxArgumentAreaSize;
      sizeUnknown = false;
    }
  }

  CallOutState s;
  memset(&s, 0, sizeof s);
  s.callFlags = static_cast<int32_t>(convention);
  vlInt resultType = slotAt(argTypes, 0);
  if (!isPointerObject(resultType) || vm().slotSizeOf(resultType) < 2) {
    ffiFail(FFIMalformedType);
    return;
  }
  vlInt referent = slotAt(resultType, TypeReferentIndex);
  if (referent != vm().nilObject() && !isClassInheritingFrom(referent, vm().classExternalStructure())) {
    ffiFail(FFIBadReturn);
    return;
  }
  vlInt resultSpec = slotAt(resultType, TypeSpecIndex);
  if (!isNonEmptyWordArray(resultSpec)) {
    ffiFail(FFIMalformedType);
    return;
  }
  s.returnHeader = static_cast<uint32_t*>(vm().firstIndexableField(resultSpec))[0];
  bool structureResult = hasFlag(s.returnHeader, SpecStructure) && !hasFlag(s.returnHeader, SpecPointer);
  bool atomicResult = !hasFlag(s.returnHeader, SpecStructure) && !hasFlag(s.returnHeader, SpecPointer);
  if ((!hasFlag(s.returnHeader, SpecAtomic) || structureResult) && referent == vm().nilObject()) {
    ffiFail(FFIBadReturn);
    return;
  }
  // An atomic result of an invalid type is refused before anything is called.
  if (atomicResult && atomicTypeOf(s.returnHeader) > AtomicDouble) {
    ffiFail(FFIBadAtomicType);
    return;
  }
  if (structureResult) s.structReturnSize = static_cast<int32_t>(specSizeOf(s.returnHeader));

  // The block and, after it, the buffer a structure result is returned in.
  auto reserved = static_cast<uint8_t*>(alloca(static_cast<size_t>(areaSize) + s.structReturnSize + 32));
  s.argumentArea = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(reserved) + 15) & ~uintptr_t{15});
  s.nextArgument = s.argumentArea;
  s.argumentLimit = s.argumentArea + areaSize;
  // Every structure result, whatever its size, comes back through a hidden
  // first argument pointing at the buffer; the callee removes it.
  if (structureResult && pushAddress(s, s.argumentLimit) != FFINoError) {
    ffiFail(FFIArgumentBlockFull);
    return;
  }

  for (vlInt i = 0; i < arguments.count; i++) {
    if (vlInt e = pushArgument(s, arguments.at(i), slotAt(argTypes, i + 1))) {
      failCall(s, e);
      return;
    }
  }
  // A stack word the proxy refused to reach.
  if (vm().failed()) {
    failCall(s, FFINoError);
    return;
  }

  vlInt name = slotAt(function, externalFunctionInstSize);
  if (ffiLogEnabled && name != 0 && isByteObject(name))
    ffiLogCallOfLength(reinterpret_cast<const char*>(bytesOf(name)), vm().byteSizeOf(name));
  uint32_t used = static_cast<uint32_t>(s.nextArgument - s.argumentArea);
  if (sizeUnknown && hasAreaSlot) storeSlot(function, FunctionAreaSizeIndex, vm().integerObjectOf(static_cast<vlInt>(used)));

  ForeignCallResult result{};
  bool floatResult = atomicResult && (atomicTypeOf(s.returnHeader) == AtomicFloat ||
                                      atomicTypeOf(s.returnHeader) == AtomicDouble);
  // The function object is read again after the call, which may have run
  // image code and collections.
  vm().pushRemappableOop(function);
  callForeignFunction(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), s.argumentArea, used,
                      floatResult ? 1 : 0, &result);
  function = vm().popRemappableOop();

  // The result is made before the strings are freed: a character pointer
  // answered may point into one of them.
  vlInt error = FFINoError;
  vlInt answer = atomicResult ? integralResult(s.returnHeader, result)
                              : objectResult(s, function, result, s.argumentLimit, &error);
  if (answer == 0 || error != FFINoError) {
    if (error == FFINoError) vm().primitiveFailFor(PrimErrNoMemory);
    failCall(s, error);
    return;
  }
  freeCopiedStrings(s);
  vm().popthenPush(arguments.stackDepth + 1, answer);
}

bool isCompiledMethodObject(vlInt oop) {
  return !vm().isImmediate(oop) && vm().isBytes(oop) && !vm().isWordsOrBytes(oop);
}

vlInt newExternalAddress(uint32_t address) { return newBytes(vm().classExternalAddress(), &address, 4); }

}  // namespace

extern "C" {

vlInt ffiFail(vlInt reason) {
  ffiLastError = reason;
  vm().primitiveFailFor(reason < -1 ? -reason : reason + 2 + primitiveErrorTableSize());
  return 0;
}

// The method's literal 0 is the function; its arguments are the call's.
void primitiveCallout(void) {
  vlInt method = vm().primitiveMethod();
  if (!isCompiledMethodObject(method) || vm().literalCountOf(method) < 1) {
    vm().primitiveFailFor(PrimErrBadMethod);
    return;
  }
  vlInt count = vm().methodArgumentCount();
  callout(vm().literalofMethod(0, method), ArgumentSource{count, 0, count}, PrimErrBadMethod);
}

// The receiver is the function, the one argument an Array of the call's.
void primitiveCalloutWithArgs(void) {
  if (vm().methodArgumentCount() != 1) {
    vm().primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  vlInt array = vm().stackValue(0);
  if (!vm().isArray(array)) {
    vm().primitiveFailFor(PrimErrBadArgument);
    return;
  }
  callout(vm().stackValue(1), ArgumentSource{vm().slotSizeOf(array), array, 1}, PrimErrBadReceiver);
}

// name, module (a name, or nil for the program's own exports): a new
// ExternalAddress holding the symbol's address.
void primitiveLoadSymbolFromModule(void) {
  if (vm().methodArgumentCount() != 2) {
    vm().primitiveFailFor(PrimErrBadNumArgs);
    return;
  }
  vlInt name = vm().stackValue(1);
  vlInt module = vm().stackValue(0);
  void* handle = nullptr;
  if (module != vm().nilObject()) {
    if (vlInt e = ffiLoadCalloutModule(module, 2, &handle)) {
      ffiFail(e);
      return;
    }
  }
  if (!isByteObject(name)) {
    vm().primitiveFailFor(PrimErrNotFound);
    return;
  }
  void* found = vm().ioLoadSymbolOfLengthFromModule(static_cast<vlInt>(reinterpret_cast<uintptr_t>(bytesOf(name))),
                                                    vm().byteSizeOf(name),
                                                    static_cast<vlInt>(reinterpret_cast<uintptr_t>(handle)));
  if (found == nullptr || vm().failed()) {
    vm().primitiveFailFor(PrimErrNotFound);
    return;
  }
  vlInt answer = newExternalAddress(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(found)));
  if (answer == 0) {
    vm().primitiveFailFor(PrimErrNoMemory);
    return;
  }
  vm().popthenPush(3, answer);
}

// Loads the receiver ExternalLibrary by name; a library not found leaves a
// handle of 0, so that the next call-out tries again.
void primitiveForceLoad(void) {
  if (vm().methodArgumentCount() != 0) {
    vm().primitiveFail();
    return;
  }
  vlInt library = vm().stackValue(0);
  vlInt holder = slotAt(library, HandleIndex);
  vlInt name = slotAt(library, LibraryNameIndex);
  if (!isObject(library) || !inheritsFrom(library, vm().classExternalLibrary()) || !isAddressHolder(holder) ||
      !isByteObject(name)) {
    ffiFail(FFIBadExternalLibrary);
    return;
  }
  void* handle = nullptr;
  loadModuleNamed(name, &handle);
  holdWord(holder, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
}

}  // extern "C"
