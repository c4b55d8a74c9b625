// IA32ABI's call-outs: native functions called by the IA-32 C convention
// with Quorls, SmallIntegers, Floats and other integers as arguments, the
// result (EAX:EDX, a single or a double) stored into a result Quorl.
// Arguments are checked and copied into the block before anything is called,
// so a refused argument calls nothing. A function may call back into the
// image, which may move objects: after the call the result object is fetched
// again by its stack index. A structure result is the caller's affair: the
// image passes the hidden pointer (a Quorl with a size field of 0) as the
// first argument and reads the structure through it.
#include <cstring>

#include "plugins/foreign_call.h"
#include "plugins/IA32ABI/ia32abi_internal.h"

using namespace ia32abi;

namespace {

enum class ResultKind { Integral, Single, Double };

// The argument sizes come from the image's Quorls: the block they fill is
// bounded before it goes onto the native stack.
constexpr int64_t MaxArgumentBytes = 64 * 1024;
// Zeros after the arguments, as far as a callee might read past them.
constexpr uint32_t BlockSlack = 32;

// The block is filled and then copied onto the native stack before the call,
// so a call-out made from a callback of another may reuse it.
alignas(16) uint8_t argumentBlock[MaxArgumentBytes + BlockSlack];

constexpr int64_t roundedUp(int64_t n, int64_t to) { return (n + to - 1) / to * to; }

vlInt argumentAt(const vlInt* argVector, vlInt argCount, vlInt i) { return argCount >= 0 ? argVector[i] : argVector[-i]; }

// Bytes of a Quorl argument with a non-zero size field.
struct Piece {
  const uint8_t* bytes;
  int64_t size;
};

// How one argument is passed: its bytes in the block. Answers 0 or a code.
vlInt argumentBytes(vlInt oop, Piece* piece, uint8_t word[8]) {
  if (vm().isIntegerObject(oop)) {
    writeInt32(word, vm().integerValueOf(oop));
    *piece = {word, 4};
    return 0;
  }
  if (isQuorlObject(oop)) {
    QuorlData data;
    if (const vlInt code = quorlDataCode(oop, &data)) return code;
    if (data.limit < 0) {  // size field 0: the address itself
      writeInt32(word, static_cast<int32_t>(reinterpret_cast<uvlIntptr_t>(data.address)));
      *piece = {word, 4};
      return 0;
    }
    if (data.address == nullptr) return ErrNullOrSmall;
    *piece = {data.address, data.limit};
    return 0;
  }
  if (isUnsafeQuorlObject(oop)) {
    if (!vm().isPointers(oop) || vm().slotSizeOf(oop) < 1) return ErrBadArgument;
    const vlInt bytes = vm().fetchPointerofObject(0, oop);
    if (vm().isImmediate(bytes) || !vm().isBytes(bytes) || vm().firstIndexableField(bytes) == nullptr)
      return ErrBadArgument;
    writeInt32(word, static_cast<int32_t>(reinterpret_cast<uvlIntptr_t>(vm().firstIndexableField(bytes))));
    *piece = {word, 4};
    return 0;
  }
  if (vm().isFloatObject(oop)) {
    const double value = vm().floatValueOf(oop);
    memcpy(word, &value, 8);
    *piece = {word, 8};
    return 0;
  }
  // Any other integer: as a signed 32-bit value, else as an unsigned one.
  const bool negative = !vm().isImmediate(oop) && vm().fetchClassOf(oop) == vm().classLargeNegativeInteger();
  const int32_t value = negative ? vm().signed32BitValueOf(oop) : static_cast<int32_t>(vm().positive32BitValueOf(oop));
  if (vm().failed()) return ErrBadArgument;
  writeInt32(word, value);
  *piece = {word, 4};
  return 0;
}

// Fills the block with the arguments in order, the first at the lowest
// address; answers 0 or a code, and the bytes to copy in *blockBytes.
vlInt fillBlock(const vlInt* argVector, vlInt argCount, uint32_t* blockBytes) {
  const vlInt count = argCount >= 0 ? argCount : -argCount;
  int64_t used = 0;
  for (vlInt i = 0; i < count; i++) {
    uint8_t word[8];
    Piece piece;
    if (const vlInt code = argumentBytes(argumentAt(argVector, argCount, i), &piece, word)) return code;
    const int64_t padded = roundedUp(piece.size, 4);
    if (padded > MaxArgumentBytes - used) return ErrBadArgument;
    memcpy(argumentBlock + used, piece.bytes, static_cast<size_t>(piece.size));
    memset(argumentBlock + used + piece.size, 0, static_cast<size_t>(padded - piece.size));
    used += padded;
  }
  const int64_t total = roundedUp(used, 16) + BlockSlack;
  memset(argumentBlock + used, 0, static_cast<size_t>(total - used));
  *blockBytes = static_cast<uint32_t>(total);
  return 0;
}

// The function a Quorl holds: the first word of its data.
vlInt functionOf(vlInt oop, const void** function) {
  if (!isQuorlObject(oop) || !vm().isBytes(oop) || bodyOf(oop) == nullptr) return ErrBadArgument;
  if (vm().byteSizeOf(oop) < 8) return ErrNullOrSmall;
  const uint8_t* body = bodyOf(oop);
  uvlInt address = static_cast<uvlInt>(readInt32(body + AddressFieldOffset));
  if (readInt32(body + SizeFieldOffset) < 0) {
    if (address == 0) return ErrNullOrSmall;
    address = static_cast<uvlInt>(readInt32(reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(address))));
  }
  if (address == 0) return ErrNullOrSmall;
  *function = reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(address));
  return 0;
}

// Where the result goes: null for a result object that is not a Quorl (the
// result is dropped), else its data and how many bytes it takes.
vlInt resultPlace(vlInt oop, ResultKind kind, uint8_t** place, uint32_t* bytes) {
  *place = nullptr;
  if (!isQuorlObject(oop)) return 0;
  QuorlData data;
  if (const vlInt code = quorlDataCode(oop, &data)) return code;
  const int64_t width = kind == ResultKind::Single ? 4 : 8;
  if (data.limit < 0) {
    *place = bodyOf(oop) + AddressFieldOffset;
    *bytes = 4;
    return 0;
  }
  if (data.address == nullptr) return ErrNullOrSmall;
  *place = data.address;
  *bytes = static_cast<uint32_t>(data.limit < width ? data.limit : width);
  return 0;
}

vlInt callIA32(vlInt* argVector, vlInt argCount, vlInt funcOffset, vlInt resultOffset, ResultKind kind) {
  const void* function;
  if (const vlInt code = functionOf(vm().stackValue(funcOffset), &function)) return code;
  uint8_t* place;
  uint32_t placeBytes;
  if (const vlInt code = resultPlace(vm().stackValue(resultOffset), kind, &place, &placeBytes)) return code;
  uint32_t blockBytes;
  if (const vlInt code = fillBlock(argVector, argCount, &blockBytes)) return code;

  ForeignCallResult result;
  callForeignFunction(function, argumentBlock, blockBytes, kind == ResultKind::Integral ? 0 : 1, &result);

  uint8_t bytes[8];
  if (kind == ResultKind::Integral) {
    writeInt32(bytes, static_cast<int32_t>(result.eax));
    writeInt32(bytes + 4, static_cast<int32_t>(result.edx));
  } else if (kind == ResultKind::Single) {
    const float single = static_cast<float>(result.floatingPoint);
    memcpy(bytes, &single, 4);
  } else {
    memcpy(bytes, &result.floatingPoint, 8);
  }
  // A callback may have moved the result object, or the image may have
  // reshaped it meanwhile: find it again and check it again.
  if (resultPlace(vm().stackValue(resultOffset), kind, &place, &placeBytes) == 0 && place != nullptr)
    memcpy(place, bytes, placeBytes);
  return 0;
}

// The plain call-outs: receiver the function, the first argument the result
// object, the others the native arguments in order.
void callOut(ResultKind kind) {
  const vlInt n = vm().methodArgumentCount();
  if (n < 1) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  vlInt* vector = vm().getStackPointer() + (n >= 2 ? n - 2 : 0);
  const vlInt code = callIA32(vector, -(n - 1), n, n - 1, kind);
  if (code != 0) {
    vm().primitiveFailFor(code);
    return;
  }
  vm().popthenPush(n + 1, vm().stackValue(n - 1));
}

// The var-args call-outs: the native arguments in an Array.
void varArgsCallOut(ResultKind kind) {
  if (!hasArgumentCount(2)) return;
  const vlInt arguments = vm().stackValue(0);
  if (vm().isImmediate(arguments) || !vm().isArray(arguments)) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  auto* vector = static_cast<vlInt*>(vm().firstIndexableField(arguments));
  const vlInt code = callIA32(vector, vm().slotSizeOf(arguments), 2, 1, kind);
  if (code != 0) {
    vm().primitiveFailFor(code);
    return;
  }
  vm().popthenPush(3, vm().stackValue(1));
}

}  // namespace

extern "C" {

vlInt callIA32IntegralReturn(vlInt* argVector, vlInt argCount, vlInt funcOffset, vlInt resultOffset) {
  return callIA32(argVector, argCount, funcOffset, resultOffset, ResultKind::Integral);
}

vlInt callIA32FloatReturn(vlInt* argVector, vlInt argCount, vlInt funcOffset, vlInt resultOffset) {
  return callIA32(argVector, argCount, funcOffset, resultOffset, ResultKind::Single);
}

vlInt callIA32DoubleReturn(vlInt* argVector, vlInt argCount, vlInt funcOffset, vlInt resultOffset) {
  return callIA32(argVector, argCount, funcOffset, resultOffset, ResultKind::Double);
}

void primCallOutIntegralReturn(void) { callOut(ResultKind::Integral); }
void primCallOutFloatReturn(void) { callOut(ResultKind::Single); }
void primCallOutDoubleReturn(void) { callOut(ResultKind::Double); }
void primVarArgsCallOutIntegralReturn(void) { varArgsCallOut(ResultKind::Integral); }
void primVarArgsCallOutFloatReturn(void) { varArgsCallOut(ResultKind::Single); }
void primVarArgsCallOutDoubleReturn(void) { varArgsCallOut(ResultKind::Double); }

}  // extern "C"
