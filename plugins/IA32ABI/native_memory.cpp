// IA32ABI's native memory: blocks from the C heap, freed by address or
// through the Quorl that holds them; copying bytes between Quorls, byte and
// word objects and raw addresses; lengths of zero-terminated strings.
// Only blocks this module handed out are ever freed: the live ones are kept
// in a set, so an address the image made up, freed twice, inside the object
// memory or from another allocator (an executable page, a library's block)
// fails instead of reaching free().
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "plugins/IA32ABI/ia32abi_internal.h"

using namespace ia32abi;

namespace {

std::unordered_set<uvlInt> liveBlocks;

void allocate(bool zeroed) {
  if (!hasArgumentCount(1)) return;
  const vlInt count = vm().stackValue(0);
  if (!vm().isIntegerObject(count) || vm().integerValueOf(count) <= 0) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  const size_t bytes = static_cast<size_t>(vm().integerValueOf(count));
  void* block = zeroed ? calloc(1, bytes) : malloc(bytes);
  if (block == nullptr) {
    vm().primitiveFailFor(ErrNoNativeMemory);
    return;
  }
  const vlInt answer = positiveAddress(block);
  if (answer == 0) {
    free(block);
    vm().primitiveFailFor(ErrNoObjectMemory);
    return;
  }
  liveBlocks.insert(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(block)));
  vm().popthenPush(2, answer);
}

// Frees the block at address when this module allocated it and it is live.
bool freeBlock(uvlInt address) {
  if (address == 0 || vm().isInMemory(static_cast<vlInt>(address)) || liveBlocks.erase(address) == 0) {
    vm().primitiveFailFor(ErrNotFreeable);
    return false;
  }
  free(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(address)));
  return true;
}

// A words-or-bytes object's body and byte size, or a Quorl's data; false
// (with code 3) for anything else.
bool bytesOf(vlInt oop, QuorlData* data) {
  if (isQuorlObject(oop)) return quorlData(oop, data);
  if (vm().isImmediate(oop) || !vm().isWordsOrBytes(oop) || vm().firstIndexableField(oop) == nullptr) {
    vm().primitiveFailFor(ErrBadArgument);
    return false;
  }
  *data = {bodyOf(oop), vm().byteSizeOf(oop)};
  return true;
}

bool isIntegerKind(vlInt oop) {
  if (vm().isIntegerObject(oop)) return true;
  if (vm().isImmediate(oop)) return false;
  const vlInt cls = vm().fetchClassOf(oop);
  return cls == vm().classLargePositiveInteger() || cls == vm().classLargeNegativeInteger();
}

uint8_t* addressAt(const QuorlData& data, int64_t index) {
  return reinterpret_cast<uint8_t*>(
      static_cast<uvlIntptr_t>(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(data.address) + index - 1)));
}

// The data of a Quorl for a 1-based string start, with the bytes it may count.
const uint8_t* stringAt(vlInt receiver, uint64_t index, int64_t* limit) {
  QuorlData data;
  if (!quorlData(receiver, &data)) return nullptr;
  if (data.limit >= 0 && (index < 1 || static_cast<int64_t>(index) > data.limit)) {
    vm().primitiveFailFor(ErrBadIndex);
    return nullptr;
  }
  if (data.address == nullptr) {
    vm().primitiveFailFor(ErrNullOrSmall);
    return nullptr;
  }
  *limit = data.limit < 0 ? -1 : data.limit - static_cast<int64_t>(index) + 1;
  return addressAt(data, static_cast<int64_t>(index));
}

vlInt lengthOf(const uint8_t* string, int64_t limit) {
  if (limit < 0) return vm().positive32BitIntegerFor(static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(string))));
  const void* end = memchr(string, 0, static_cast<size_t>(limit));
  const int64_t length = end == nullptr ? limit : static_cast<const uint8_t*>(end) - string;
  return vm().positive32BitIntegerFor(static_cast<uint32_t>(length));
}

// The receiver and the 1-based index of the top of the stack; code 3 when
// the index is not a 32-bit non-negative integer or the receiver immediate.
bool receiverAndIndex(vlInt* receiver, uint64_t* index) {
  if (!hasArgumentCount(1)) return false;
  *receiver = vm().stackValue(1);
  *index = vm().positive32BitValueOf(vm().stackValue(0));
  if (vm().failed() || vm().isImmediate(*receiver)) {
    vm().primitiveFailFor(ErrBadArgument);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void primMalloc(void) { allocate(false); }
void primCalloc(void) { allocate(true); }

void primFree(void) {
  if (!hasArgumentCount(1)) return;
  const uvlInt address = vm().positive32BitValueOf(vm().stackValue(0));
  if (vm().failed()) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  if (freeBlock(address)) vm().pop(1);
}

void primBoxedFree(void) {
  if (!hasArgumentCount(0)) return;
  const vlInt receiver = vm().stackValue(0);
  if (!isQuorlObject(receiver) || !vm().isBytes(receiver) || bodyOf(receiver) == nullptr) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  if (vm().byteSizeOf(receiver) < 8) {
    vm().primitiveFailFor(ErrNullOrSmall);
    return;
  }
  uint8_t* body = bodyOf(receiver);
  if (readInt32(body + SizeFieldOffset) >= 0) {
    vm().primitiveFailFor(ErrNotFreeable);
    return;
  }
  if (!freeBlock(static_cast<uvlInt>(readInt32(body + AddressFieldOffset)))) return;
  writeInt32(body + SizeFieldOffset, 0);
  writeInt32(body + AddressFieldOffset, 0);
}

void primQuorlReplace(void) {
  if (!hasArgumentCount(4)) return;
  const vlInt receiver = vm().stackValue(4);
  const vlInt startOop = vm().stackValue(3), stopOop = vm().stackValue(2);
  const vlInt source = vm().stackValue(1), sourceStartOop = vm().stackValue(0);
  if (!vm().isIntegerObject(startOop) || !vm().isIntegerObject(stopOop) || !vm().isIntegerObject(sourceStartOop) ||
      vm().isImmediate(receiver) || !vm().isWordsOrBytes(receiver)) {
    vm().primitiveFailFor(ErrBadArgument);
    return;
  }
  const int64_t start = vm().integerValueOf(startOop), stop = vm().integerValueOf(stopOop);
  const int64_t sourceStart = vm().integerValueOf(sourceStartOop);
  QuorlData destination;
  if (!bytesOf(receiver, &destination)) return;
  if (start < 1 || stop < start - 1 || (destination.limit >= 0 && stop > destination.limit)) {
    vm().primitiveFailFor(ErrBadIndex);
    return;
  }
  QuorlData from;
  const bool fromAddress = isIntegerKind(source);
  if (fromAddress) {
    const uvlInt address = vm().positive32BitValueOf(source);
    if (vm().failed()) {
      vm().primitiveFailFor(ErrBadArgument);
      return;
    }
    from = {reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(address)), -1};
  } else {
    if (!bytesOf(source, &from)) return;
    if (sourceStart < 1 || (from.limit >= 0 && sourceStart + (stop - start) > from.limit)) {
      vm().primitiveFailFor(ErrBadIndex);
      return;
    }
  }
  const int64_t count = stop - start + 1;
  if (count > 0) {
    // A null address (a source integer 0, a Quorl whose address field is 0)
    // names no memory at all.
    if (destination.address == nullptr || from.address == nullptr) {
      vm().primitiveFailFor(ErrNullOrSmall);
      return;
    }
    memmove(addressAt(destination, start), addressAt(from, sourceStart), static_cast<size_t>(count));
  }
  vm().pop(4);
}

void primStrlenFromStartIndex(void) {
  vlInt receiver;
  uint64_t index;
  if (!receiverAndIndex(&receiver, &index)) return;
  int64_t limit;
  const uint8_t* string = stringAt(receiver, index, &limit);
  if (string == nullptr) return;
  vm().popthenPush(2, lengthOf(string, limit));
}

void primStrlenThroughPointerAtIndex(void) {
  vlInt receiver;
  uint64_t index;
  if (!receiverAndIndex(&receiver, &index)) return;
  const uint8_t* at = quorlBytesAt(receiver, index, 4);
  if (at == nullptr) return;
  const uvlInt pointer = static_cast<uvlInt>(readInt32(at));
  // A stored null pointer points at no string.
  if (pointer == 0) {
    vm().primitiveFailFor(ErrNullOrSmall);
    return;
  }
  vm().popthenPush(2, lengthOf(reinterpret_cast<const uint8_t*>(static_cast<uvlIntptr_t>(pointer)), -1));
}

}  // extern "C"
