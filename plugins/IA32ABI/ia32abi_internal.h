// What IA32ABI's files share: the failure codes, the checked reading of a
// Quorl's two fields and of its data, and the primitives each file defines
// for the export table. A Quorl is trusted only as far as its own body backs
// it: inline data never reaches past the object, and the address field is
// read only when the object holds one.
#pragma once

#include <cstdint>

#include "platform/modules/interpreter_proxy.h"
#include "vm/vltypes.h"

namespace ia32abi {

inline VirtualMachine& vm() { return *interpreterProxy; }

// The failure codes the module answers (the primitive error table's indexes).
constexpr vlInt ErrNullOrSmall = 2;   // a null data address or a receiver too small for its fields
constexpr vlInt ErrBadArgument = 3;   // a conversion, a kind, a value out of range
constexpr vlInt ErrBadIndex = 4;      // a byte index outside the data
constexpr vlInt ErrNotFreeable = 6;   // not a block this module allocated
constexpr vlInt ErrNoObjectMemory = 9;
constexpr vlInt ErrNoNativeMemory = 10;
constexpr vlInt ErrNotFound = 11;     // a library or a symbol

// Body offsets of the two fields.
constexpr vlInt SizeFieldOffset = 0;
constexpr vlInt AddressFieldOffset = 4;

// The object's class is the Quorl class or inherits from it.
bool isQuorlObject(vlInt oop);
// The same for the UnsafeQuorl class.
bool isUnsafeQuorlObject(vlInt oop);

inline uint8_t* bodyOf(vlInt oop) { return static_cast<uint8_t*>(vm().firstIndexableField(oop)); }
int32_t readInt32(const void* at);
void writeInt32(void* at, int32_t value);

// Where a Quorl's data lies and how far it may be reached.
struct QuorlData {
  uint8_t* address;  // null for a null address field
  int64_t limit;     // the data's size, or -1 for none (size field 0)
};

// The data of a Quorl whose body backs its size field: inline data no longer
// than the bytes after the size field, an address field present otherwise.
// False, with the failure code stored, when oop is not such a Quorl
// (ErrBadArgument for another kind of object, ErrNullOrSmall for a body too
// small for what its size field claims).
bool quorlData(vlInt oop, QuorlData* data);
// The same answering 0 or the failure code, failing nothing.
vlInt quorlDataCode(vlInt oop, QuorlData* data);

// The data bytes [index, index + width) of a Quorl: checks the index against
// the data's size when it has one and refuses a null address. Null, with the
// failure code stored, when any check fails.
uint8_t* quorlBytesAt(vlInt oop, uint64_t index, int64_t width);

// The argument at index (0 the first) of a primitive of count arguments;
// 0 after failing the primitive when it was called with another number.
vlInt argumentOf(vlInt index, vlInt count);
bool hasArgumentCount(vlInt count);

// The answer of a non-negative address or size.
vlInt positiveAddress(const void* address);

}  // namespace ia32abi

extern "C" {

// quorl_accessors.cpp: the accessor family and the field primitives.
void primUnsignedByteAt(void);
void primSignedByteAt(void);
void primUnsignedShortAt(void);
void primSignedShortAt(void);
void primUnsignedLongAt(void);
void primUnsignedWordAt(void);
void primSignedLongAt(void);
void primSignedWordAt(void);
void primUnsignedLongLongAt(void);
void primSignedLongLongAt(void);
void primFloatAt(void);
void primDoubleAt(void);
void primUnsignedByteAtPut(void);
void primSignedByteAtPut(void);
void primUnsignedShortAtPut(void);
void primSignedShortAtPut(void);
void primUnsignedLongAtPut(void);
void primUnsignedWordAtPut(void);
void primSignedLongAtPut(void);
void primSignedWordAtPut(void);
void primUnsignedLongLongAtPut(void);
void primSignedLongLongAtPut(void);
void primFloatAtPut(void);
void primDoubleAtPut(void);
void primSizeField(void);
void primSizeFieldPut(void);
void primAddressField(void);
void primAddressFieldPut(void);

// native_memory.cpp: native blocks, copying and zero-terminated strings.
void primMalloc(void);
void primCalloc(void);
void primFree(void);
void primBoxedFree(void);
void primQuorlReplace(void);
void primStrlenFromStartIndex(void);
void primStrlenThroughPointerAtIndex(void);

// libraries.cpp
void primLoadLibrary(void);
void primInLibraryFindSymbol(void);

// quorl_callouts.cpp: the call-out routines (0 or a failure code) and the
// primitives over them. A non-negative argCount names that many objects at
// argVector in order; -k names k objects on the interpreter stack from
// argVector downwards. The function and the result object are found by their
// stack index after the call, since a callback may move them.
vlInt callIA32IntegralReturn(vlInt* argVector, vlInt argCount, vlInt funcOffset, vlInt resultOffset);
vlInt callIA32FloatReturn(vlInt* argVector, vlInt argCount, vlInt funcOffset, vlInt resultOffset);
vlInt callIA32DoubleReturn(vlInt* argVector, vlInt argCount, vlInt funcOffset, vlInt resultOffset);
void primCallOutIntegralReturn(void);
void primCallOutFloatReturn(void);
void primCallOutDoubleReturn(void);
void primVarArgsCallOutIntegralReturn(void);
void primVarArgsCallOutFloatReturn(void);
void primVarArgsCallOutDoubleReturn(void);

}  // extern "C"
