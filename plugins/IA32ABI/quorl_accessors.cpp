// IA32ABI's accessor family (integers of 1, 2, 4 and 8 bytes, signed and
// unsigned, single and double floats, at 1-based byte indexes of a Quorl's
// data, little-endian and unaligned) and the primitives that read and write
// the size and address fields themselves.
#include <cstring>

#include "plugins/IA32ABI/ia32abi_internal.h"

using namespace ia32abi;

namespace {

// Serves the typed accessors from one read and one store, each steered by an Access that gives a
// width and a conversion. Both get their operands from indexAndReceiver and a checked address from
// quorlBytesAt, then move the bytes with memcpy, which allows any alignment. The stack is popped
// only as the last step, so a failed primitive leaves its operands in place. The field primitives
// take another path: fieldOf yields a place in the Quorl's own body, and the data it describes is
// never touched.
enum class Kind { Unsigned, Signed, Float };

// The width is in bytes. A Float access must be 4 or 8 wide, since the conversions treat every
// float width other than 4 as 8.
struct Access {
  int width;
  Kind kind;
};

constexpr Access UnsignedByte{1, Kind::Unsigned}, SignedByte{1, Kind::Signed};
constexpr Access UnsignedShort{2, Kind::Unsigned}, SignedShort{2, Kind::Signed};
// A Long is 4 bytes here whatever the platform's C long is, and the Word primitives use these same
// two constants.
constexpr Access UnsignedLong{4, Kind::Unsigned}, SignedLong{4, Kind::Signed};
constexpr Access UnsignedLongLong{8, Kind::Unsigned}, SignedLongLong{8, Kind::Signed};
constexpr Access Single{4, Kind::Float}, Double{8, Kind::Float};

// The byte index and the receiver, the top two items below any value
// argument; false with code 3 when either is not what an access needs.
bool indexAndReceiver(vlInt valueArguments, uint64_t* index, vlInt* receiver) {
  // Stack index 0 is the top. A read passes 0 and finds the index at 0 and the receiver at 1; a
  // store passes 1, which shifts them to 1 and 2 below the value.
  if (!hasArgumentCount(1 + valueArguments)) return false;
  const vlInt indexOop = vm().stackValue(valueArguments);
  *receiver = vm().stackValue(valueArguments + 1);
  *index = vm().positive32BitValueOf(indexOop);
  // The conversion reports a bad index through the failure flag, so the flag is tested before the
  // index is used. An index of 0 gets past this point; the range is left to quorlBytesAt.
  if (vm().failed() || vm().isImmediate(*receiver)) {
    vm().primitiveFailFor(ErrBadArgument);
    return false;
  }
  return true;
}

// Copies the bytes into locals before it creates the answer object, so nothing is read through the
// pointer once an object has been made. A result of 0 means that no object could be made.
vlInt valueObject(Access access, const uint8_t* at) {
  // Only the low bytes are overwritten for narrow widths, so the rest must start as zero for the
  // unsigned answers to be right.
  uint64_t bits = 0;
  memcpy(&bits, at, static_cast<size_t>(access.width));
  if (access.kind == Kind::Float) {
    if (access.width == 4) {
      float single;
      memcpy(&single, at, 4);
      return vm().floatObjectOf(static_cast<double>(single));
    }
    double value;
    memcpy(&value, at, 8);
    return vm().floatObjectOf(value);
  }
  // Moves the value's sign bit to bit 63, and the arithmetic shift back then copies it downwards.
  // For the byte 0xFE the shift is 56 and the result is -2; for 8 bytes it is 0 and changes
  // nothing.
  const int shift = 64 - 8 * access.width;
  if (access.kind == Kind::Signed) {
    const int64_t value = static_cast<int64_t>(bits << shift) >> shift;
    return access.width == 8 ? vm().signed64BitIntegerFor(value)
                             : vm().signed32BitIntegerFor(static_cast<vlInt>(value));
  }
  return access.width == 8 ? vm().positive64BitIntegerFor(bits)
                           : vm().positive32BitIntegerFor(static_cast<uint32_t>(bits));
}

// The value argument as the bytes to store; false when it is of the wrong
// kind or out of the member's range.
bool valueBytes(Access access, vlInt value, uint8_t* bytes) {
  if (access.kind == Kind::Float) {
    double number;
    // A small integer is accepted for a float member and converted; a large integer object is
    // refused.
    if (vm().isIntegerObject(value)) {
      number = static_cast<double>(vm().integerValueOf(value));
    } else if (vm().isFloatObject(value)) {
      number = vm().floatValueOf(value);
    } else {
      return false;
    }
    // Narrowing rounds without failing: 0.1 reads back as about 0.10000000149. The store still
    // answers the original object.
    if (access.width == 4) {
      const float single = static_cast<float>(number);
      memcpy(bytes, &single, 4);
    } else {
      memcpy(bytes, &number, 8);
    }
    return true;
  }
  uint64_t bits;
  if (access.width == 8) {
    bits = access.kind == Kind::Signed ? static_cast<uint64_t>(vm().signed64BitValueOf(value))
                                       : vm().positive64BitValueOf(value);
  } else if (access.kind == Kind::Signed) {
    const int64_t number = vm().signed32BitValueOf(value);
    // One byte gives a bound of 128, so -128 to 127 pass. Four bytes give 2^31, which needs the
    // 64-bit type.
    const int64_t bound = int64_t{1} << (8 * access.width - 1);
    if (number < -bound || number >= bound) return false;
    bits = static_cast<uint64_t>(number);
  } else {
    const uint64_t number = vm().positive32BitValueOf(value);
    // For one byte 255 >> 8 is 0 and passes, while 256 >> 8 is 1 and is refused. For four bytes
    // the shift is 32, defined only because number has 64 bits.
    if (number >> (8 * access.width) != 0) return false;
    bits = number;
  }
  // Catches conversions that failed above, including the 8-byte ones, whose range is checked
  // nowhere else here.
  if (vm().failed()) return false;
  memcpy(bytes, &bits, static_cast<size_t>(access.width));
  return true;
}

void read(Access access) {
  uint64_t index;
  vlInt receiver;
  if (!indexAndReceiver(0, &index, &receiver)) return;
  const uint8_t* at = quorlBytesAt(receiver, index, access.width);
  if (at == nullptr) return;
  const vlInt value = valueObject(access, at);
  // Replaces whatever code the failed creation left with the one for missing object memory.
  if (value == 0) {
    vm().primitiveFailFor(ErrNoObjectMemory);
    return;
  }
  vm().popthenPush(2, value);
}

void store(Access access) {
  uint64_t index;
  vlInt receiver;
  if (!indexAndReceiver(1, &index, &receiver)) return;
  const vlInt value = vm().stackValue(0);
  uint8_t bytes[8];
  // The value is converted into a local buffer before the address is looked up, so a bad value
  // combined with a bad index answers ErrBadArgument, and nothing is written in either case.
  if (!valueBytes(access, value, bytes)) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  uint8_t* at = quorlBytesAt(receiver, index, access.width);
  if (at == nullptr) return;
  memcpy(at, bytes, static_cast<size_t>(access.width));
  vm().popthenPush(3, value);
}

// The receiver's body when it is a Quorl holding the field at offset.
uint8_t* fieldOf(vlInt receiver, vlInt offset) {
  // Class and format are tested separately, because inheriting from the class does not prove that
  // an object holds bytes.
  if (!isQuorlObject(receiver) || !vm().isBytes(receiver) || bodyOf(receiver) == nullptr) {
    vm().primitiveFailFor(ErrBadArgument);
    return nullptr;
  }
  // The size field needs a body of 4 bytes and the address field one of 8, so a 4-byte Quorl can
  // answer its size but not its address.
  if (vm().byteSizeOf(receiver) < offset + 4) {
    vm().primitiveFailFor(ErrNullOrSmall);
    return nullptr;
  }
  return bodyOf(receiver) + offset;
}

void readField(vlInt offset) {
  if (!hasArgumentCount(0)) return;
  const uint8_t* field = fieldOf(vm().stackValue(0), offset);
  if (field == nullptr) return;
  const int32_t value = readInt32(field);
  // The size is signed, as negative sizes have a meaning of their own. The address is unsigned:
  // the bits 0x80000000 answer 2147483648.
  vm().popthenPush(1, offset == SizeFieldOffset ? vm().signed32BitIntegerFor(value)
                                                : vm().positive32BitIntegerFor(static_cast<uint32_t>(value)));
}

void storeField(vlInt offset) {
  if (!hasArgumentCount(1)) return;
  const vlInt value = vm().stackValue(0);
  // The cast keeps the address bits, so 4294967295 is stored as -1 and readField answers
  // 4294967295 again.
  const int32_t bits = offset == SizeFieldOffset ? vm().signed32BitValueOf(value)
                                                 : static_cast<int32_t>(vm().positive32BitValueOf(value));
  if (vm().failed()) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  uint8_t* field = fieldOf(vm().stackValue(1), offset);
  if (field == nullptr) return;
  // A new size is not compared with the body here; that check comes when the data is next used.
  writeInt32(field, bits);
  vm().popthenPush(2, value);
}

}  // namespace

extern "C" {

void primUnsignedByteAt(void) { read(UnsignedByte); }
void primSignedByteAt(void) { read(SignedByte); }
void primUnsignedShortAt(void) { read(UnsignedShort); }
void primSignedShortAt(void) { read(SignedShort); }
void primUnsignedLongAt(void) { read(UnsignedLong); }
void primUnsignedWordAt(void) { read(UnsignedLong); }
void primSignedLongAt(void) { read(SignedLong); }
void primSignedWordAt(void) { read(SignedLong); }
void primUnsignedLongLongAt(void) { read(UnsignedLongLong); }
void primSignedLongLongAt(void) { read(SignedLongLong); }
void primFloatAt(void) { read(Single); }
void primDoubleAt(void) { read(Double); }

void primUnsignedByteAtPut(void) { store(UnsignedByte); }
void primSignedByteAtPut(void) { store(SignedByte); }
void primUnsignedShortAtPut(void) { store(UnsignedShort); }
void primSignedShortAtPut(void) { store(SignedShort); }
void primUnsignedLongAtPut(void) { store(UnsignedLong); }
void primUnsignedWordAtPut(void) { store(UnsignedLong); }
void primSignedLongAtPut(void) { store(SignedLong); }
void primSignedWordAtPut(void) { store(SignedLong); }
void primUnsignedLongLongAtPut(void) { store(UnsignedLongLong); }
void primSignedLongLongAtPut(void) { store(SignedLongLong); }
void primFloatAtPut(void) { store(Single); }
void primDoubleAtPut(void) { store(Double); }

void primSizeField(void) { readField(SizeFieldOffset); }
void primSizeFieldPut(void) { storeField(SizeFieldOffset); }
void primAddressField(void) { readField(AddressFieldOffset); }
void primAddressFieldPut(void) { storeField(AddressFieldOffset); }

}  // extern "C"
