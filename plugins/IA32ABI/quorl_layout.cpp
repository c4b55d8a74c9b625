// IA32ABI's reading of the Quorl layout: class membership, the two fields,
// where the data lies and how far an access may reach. Every primitive of the
// module that takes a Quorl goes through here, so that no size field read
// from the image can make an access run past the object's own body.
#include <cstring>

#include "plugins/IA32ABI/ia32abi_internal.h"

namespace ia32abi {

bool isQuorlObject(vlInt oop) {
  return !vm().isImmediate(oop) && vm().includesBehaviorThatOf(vm().fetchClassOf(oop), vm().classQuorl()) != 0;
}

bool isUnsafeQuorlObject(vlInt oop) {
  return !vm().isImmediate(oop) &&
         vm().includesBehaviorThatOf(vm().fetchClassOf(oop), vm().classUnsafeQuorl()) != 0;
}

int32_t readInt32(const void* at) {
  int32_t value;
  memcpy(&value, at, 4);
  return value;
}

void writeInt32(void* at, int32_t value) { memcpy(at, &value, 4); }

vlInt quorlDataCode(vlInt oop, QuorlData* data) {
  if (!isQuorlObject(oop) || !vm().isBytes(oop) || bodyOf(oop) == nullptr) return ErrBadArgument;
  const int64_t room = vm().byteSizeOf(oop);
  uint8_t* body = bodyOf(oop);
  if (room < 4) return ErrNullOrSmall;
  const int64_t size = readInt32(body + SizeFieldOffset);
  if (size > 0) {
    if (size > room - 4) return ErrNullOrSmall;
    *data = {body + 4, size};
    return 0;
  }
  if (room < 8) return ErrNullOrSmall;
  const uvlInt address = static_cast<uvlInt>(readInt32(body + AddressFieldOffset));
  *data = {reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(address)), size == 0 ? -1 : -size};
  return 0;
}

bool quorlData(vlInt oop, QuorlData* data) {
  const vlInt code = quorlDataCode(oop, data);
  if (code != 0) vm().primitiveFailFor(code);
  return code == 0;
}

uint8_t* quorlBytesAt(vlInt oop, uint64_t index, int64_t width) {
  QuorlData data;
  if (!quorlData(oop, &data)) return nullptr;
  if (data.limit >= 0 && (index < 1 || static_cast<int64_t>(index) - 1 > data.limit - width)) {
    vm().primitiveFailFor(ErrBadIndex);
    return nullptr;
  }
  if (data.address == nullptr) {
    vm().primitiveFailFor(ErrNullOrSmall);
    return nullptr;
  }
  // Unbounded data (size field 0) is reached as the image says, wrapping
  // like the machine's own address arithmetic.
  return reinterpret_cast<uint8_t*>(
      static_cast<uvlIntptr_t>(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(data.address) + index - 1)));
}

bool hasArgumentCount(vlInt count) {
  if (vm().methodArgumentCount() == count) return true;
  vm().primitiveFailFor(ErrBadArgument);
  return false;
}

vlInt argumentOf(vlInt index, vlInt count) {
  if (!hasArgumentCount(count)) return 0;
  return vm().stackValue(count - 1 - index);
}

vlInt positiveAddress(const void* address) {
  return vm().positive32BitIntegerFor(static_cast<uint32_t>(reinterpret_cast<uvlIntptr_t>(address)));
}

}  // namespace ia32abi
