// VorlaneFFIPrims' native memory: blocks allocated and freed through
// ExternalAddress objects, integers and floats read and written at 1-based
// byte offsets of native memory or of byte objects, the last FFI error, and
// manual drawing surfaces whose pixels lie in allocated blocks. Call-outs
// live elsewhere.
//
// What must stay true: free() is only ever given a block this file's
// allocation made and has not freed; a manual surface made here only ever
// holds pixels inside a live block with room for all its rows, and a block
// stays allocated while a surface points into it (the surface module hands
// those pixels to BitBlt, which reads and writes every row). An ExternalAddress
// reaches native memory unbounded: that is the image's business, and only an
// object of exactly that class, 4 bytes, with a non-zero address does it; every
// other holder is bounded by its own bytes.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "platform/modules/interpreter_proxy.h"
#include "platform/modules/manual_surfaces.h"
#include "plugins/VorlaneFFIPrims/ffi_callouts.h"
#include "plugins/VorlaneFFIPrims/ffi_memory_primitives.h"

// Integers are stored and read with the host's byte order, which is the
// little-endian order the image expects.
static_assert(std::endian::native == std::endian::little, "foreign memory is little-endian");

namespace {

VirtualMachine& vm() { return *interpreterProxy; }

constexpr vlInt ExternalAddressBytes = 4;
// Failure code of a surface creation called with the wrong argument count.
constexpr vlInt BadArgumentCount = 5;

// The live blocks made by primitiveFFIAllocate: start address -> byte count.
std::map<uint32_t, uint32_t> liveBlocks;

// The live manual surfaces made by primitiveCreateManualSurface.
struct SurfaceEntry {
  uint64_t bytesNeeded;  // row pitch x height: what the surface module may touch from the pixels
  uint32_t block;        // the live block the pixels lie in, 0 while there are none
};
std::map<vlInt, SurfaceEntry> liveSurfaces;

bool argumentCountIs(vlInt count) {
  if (vm().methodArgumentCount() == count) return true;
  vm().primitiveFail();
  return false;
}

void fail() { vm().primitiveFail(); }

uint32_t addressHeldBy(vlInt externalAddress) {
  uint32_t address;
  memcpy(&address, vm().firstIndexableField(externalAddress), sizeof address);
  return address;
}

void storeAddressInto(vlInt externalAddress, uint32_t address) {
  memcpy(vm().firstIndexableField(externalAddress), &address, sizeof address);
}

// Exactly an ExternalAddress (never a subclass) of 4 bytes.
bool isExternalAddress(vlInt oop) {
  return !vm().isImmediate(oop) && vm().fetchClassOf(oop) == vm().classExternalAddress() && vm().isBytes(oop) &&
         vm().firstIndexableField(oop) != nullptr && vm().byteSizeOf(oop) == ExternalAddressBytes;
}

// The first of `width` bytes at the 1-based offset of the holder, or null
// after failing. A CompiledMethod answers isBytes too but has no indexable
// bytes: its literals must never be written as raw bytes.
uint8_t* locate(vlInt holder, vlInt offsetOop, vlInt width) {
  if (!vm().isIntegerObject(offsetOop) || vm().integerValueOf(offsetOop) < 1 || vm().isImmediate(holder) ||
      !vm().isBytes(holder) || vm().firstIndexableField(holder) == nullptr) {
    fail();
    return nullptr;
  }
  vlInt offset = vm().integerValueOf(offsetOop);
  if (isExternalAddress(holder)) {
    uint32_t address = addressHeldBy(holder);
    if (address == 0) {
      fail();
      return nullptr;
    }
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address + static_cast<uint32_t>(offset) - 1));
  }
  if (static_cast<int64_t>(offset) + width - 1 > vm().byteSizeOf(holder)) {
    fail();
    return nullptr;
  }
  return static_cast<uint8_t*>(vm().firstIndexableField(holder)) + (offset - 1);
}

// The size argument of the integer accessors (1, 2, 4 or 8), or 0 after failing.
vlInt integerSize(vlInt sizeOop) {
  if (vm().isIntegerObject(sizeOop)) {
    vlInt size = vm().integerValueOf(sizeOop);
    if (size == 1 || size == 2 || size == 4 || size == 8) return size;
  }
  fail();
  return 0;
}

// A SmallInteger or a Float as a double; fails otherwise.
double floatArgument(vlInt oop) {
  if (vm().isIntegerObject(oop)) return static_cast<double>(vm().integerValueOf(oop));
  if (vm().isFloatObject(oop)) return vm().floatValueOf(oop);
  fail();
  return 0.0;
}

void answerFloat(vlInt count, double value) {
  vlInt answer = vm().floatObjectOf(value);
  if (answer == 0) {
    fail();
    return;
  }
  vm().popthenPush(count + 1, answer);
}

// The live block holding [address, address + bytes), or 0.
uint32_t blockHolding(uint32_t address, uint64_t bytes) {
  auto after = liveBlocks.upper_bound(address);
  if (after == liveBlocks.begin()) return 0;
  auto block = std::prev(after);
  uint64_t end = static_cast<uint64_t>(block->first) + block->second;
  if (static_cast<uint64_t>(address) + bytes > end) return 0;
  // A block of no bytes still holds its own start, for a surface of no rows.
  if (address == end && !(bytes == 0 && address == block->first)) return 0;
  return block->first;
}

bool blockUnderASurface(uint32_t block) {
  for (const auto& surface : liveSurfaces)
    if (surface.second.block == block) return true;
  return false;
}

}  // namespace

extern "C" {

// ---- Native blocks ----------------------------------------------------------------------

void primitiveFFIAllocate(void) {
  if (!argumentCountIs(1)) return;
  vlInt countOop = vm().stackValue(0);
  if (!vm().isIntegerObject(countOop) || vm().integerValueOf(countOop) < 0) {
    fail();
    return;
  }
  uint32_t count = static_cast<uint32_t>(vm().integerValueOf(countOop));
  void* block = malloc(count);
  if (block == nullptr) {
    fail();
    return;
  }
  // The answer is made before the block is recorded: a primitive's
  // allocation never runs a collection, and a refusal leaves nothing behind.
  vlInt answer = vm().instantiateClassindexableSize(vm().classExternalAddress(), ExternalAddressBytes);
  if (answer == 0 || !isExternalAddress(answer)) {
    free(block);
    fail();
    return;
  }
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
  try {
    liveBlocks[address] = count;
  } catch (const std::bad_alloc&) {
    free(block);
    fail();
    return;
  }
  storeAddressInto(answer, address);
  vm().popthenPush(2, answer);
}

void primitiveFFIFree(void) {
  if (!argumentCountIs(0)) return;
  vlInt receiver = vm().stackValue(0);
  if (!isExternalAddress(receiver)) {
    fail();
    return;
  }
  uint32_t address = addressHeldBy(receiver);
  // Beyond the shape of the address, it must be a block allocated here and
  // not yet freed (a copied ExternalAddress, a stale one from a snapshot or
  // one the image wrote itself names none), and no surface may draw into it.
  if (address == 0 || (address & 3) != 0 || vm().isInMemory(static_cast<vlInt>(address)) ||
      liveBlocks.count(address) == 0 || blockUnderASurface(address)) {
    fail();
    return;
  }
  liveBlocks.erase(address);
  free(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  storeAddressInto(receiver, 0);
}

// ---- Integers -----------------------------------------------------------------------------

void primitiveFFIIntegerAt(void) {
  if (!argumentCountIs(3)) return;
  vlInt size = integerSize(vm().stackValue(1));
  if (size == 0) return;
  bool isSigned = vm().booleanValueOf(vm().stackValue(0)) != 0;
  if (vm().failed()) return;
  const uint8_t* at = locate(vm().stackValue(3), vm().stackValue(2), size);
  if (at == nullptr) return;
  uint64_t raw = 0;
  memcpy(&raw, at, static_cast<size_t>(size));
  vlInt answer = 0;
  switch (size) {
    case 1:
      answer = vm().integerObjectOf(isSigned ? static_cast<int8_t>(raw) : static_cast<uint8_t>(raw));
      break;
    case 2:
      answer = vm().integerObjectOf(isSigned ? static_cast<int16_t>(raw) : static_cast<uint16_t>(raw));
      break;
    case 4:
      answer = isSigned ? vm().signed32BitIntegerFor(static_cast<int32_t>(raw))
                        : vm().positive32BitIntegerFor(static_cast<uint32_t>(raw));
      break;
    default:
      answer = isSigned ? vm().signed64BitIntegerFor(static_cast<int64_t>(raw)) : vm().positive64BitIntegerFor(raw);
      break;
  }
  if (answer == 0 || vm().failed()) {
    fail();
    return;
  }
  vm().popthenPush(4, answer);
}

void primitiveFFIIntegerAtPut(void) {
  if (!argumentCountIs(4)) return;
  vlInt size = integerSize(vm().stackValue(1));
  if (size == 0) return;
  bool isSigned = vm().booleanValueOf(vm().stackValue(0)) != 0;
  if (vm().failed()) return;
  vlInt valueOop = vm().stackValue(2);
  // The value is a 32-bit machine integer of its signedness; sizes 1 and 2
  // must hold it, 8 widens it.
  int64_t value = isSigned ? static_cast<int64_t>(vm().signed32BitValueOf(valueOop))
                           : static_cast<int64_t>(vm().positive32BitValueOf(valueOop));
  if (vm().failed()) return;
  if (size < 4) {
    int bits = 8 * static_cast<int>(size);
    int64_t lowest = isSigned ? -(int64_t{1} << (bits - 1)) : 0;
    int64_t highest = isSigned ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
    if (value < lowest || value > highest) {
      fail();
      return;
    }
  }
  uint8_t* at = locate(vm().stackValue(4), vm().stackValue(3), size);
  if (at == nullptr) return;
  uint64_t raw = static_cast<uint64_t>(value);  // sign-extended when signed, zero-extended otherwise
  memcpy(at, &raw, static_cast<size_t>(size));
  vm().popthenPush(5, valueOop);
}

// ---- Floats -------------------------------------------------------------------------------

void primitiveFFIFloatAt(void) {
  if (!argumentCountIs(1)) return;
  const uint8_t* at = locate(vm().stackValue(1), vm().stackValue(0), 4);
  if (at == nullptr) return;
  float value;
  memcpy(&value, at, sizeof value);
  answerFloat(1, static_cast<double>(value));
}

void primitiveFFIDoubleAt(void) {
  if (!argumentCountIs(1)) return;
  const uint8_t* at = locate(vm().stackValue(1), vm().stackValue(0), 8);
  if (at == nullptr) return;
  double value;
  memcpy(&value, at, sizeof value);
  answerFloat(1, value);
}

void primitiveFFIFloatAtPut(void) {
  if (!argumentCountIs(2)) return;
  double value = floatArgument(vm().stackValue(0));
  if (vm().failed()) return;
  uint8_t* at = locate(vm().stackValue(2), vm().stackValue(1), 4);
  if (at == nullptr) return;
  float single = static_cast<float>(value);  // rounded to the nearest single
  memcpy(at, &single, sizeof single);
  vm().popthenPush(3, vm().stackValue(0));
}

void primitiveFFIDoubleAtPut(void) {
  if (!argumentCountIs(2)) return;
  double value = floatArgument(vm().stackValue(0));
  if (vm().failed()) return;
  uint8_t* at = locate(vm().stackValue(2), vm().stackValue(1), 8);
  if (at == nullptr) return;
  memcpy(at, &value, sizeof value);
  vm().popthenPush(3, vm().stackValue(0));
}

// ---- The last error ---------------------------------------------------------------------

void primitiveFFIGetLastError(void) {
  if (!argumentCountIs(0)) return;
  vlInt answer = vm().signed32BitIntegerFor(ffiLastError);
  if (answer == 0) {
    fail();
    return;
  }
  vm().popthenPush(1, answer);
}

// ---- Manual surfaces ----------------------------------------------------------------------

void primitiveCreateManualSurface(void) {
  if (vm().methodArgumentCount() != 5) {
    vm().primitiveFailFor(BadArgumentCount);
    return;
  }
  vlInt width = vm().stackIntegerValue(4);
  vlInt height = vm().stackIntegerValue(3);
  vlInt rowPitch = vm().stackIntegerValue(2);
  vlInt depth = vm().stackIntegerValue(1);
  vlInt isMSB = vm().booleanValueOf(vm().stackValue(0));
  if (vm().failed()) return;
  vlInt id = createManualSurface(width, height, rowPitch, depth, isMSB);
  if (id < 0) {
    fail();
    return;
  }
  // createManualSurface refused negative heights and pitches too short for
  // the width, so the product is the surface's whole extent.
  SurfaceEntry entry = {static_cast<uint64_t>(rowPitch) * static_cast<uint64_t>(height), 0};
  vlInt answer = vm().signed32BitIntegerFor(id);
  bool recorded = false;
  if (answer != 0) {
    try {
      liveSurfaces[id] = entry;
      recorded = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!recorded) {
    destroyManualSurface(id);
    fail();
    return;
  }
  vm().popthenPush(6, answer);
}

void primitiveDestroyManualSurface(void) {
  if (!argumentCountIs(1)) return;
  vlInt id = vm().stackIntegerValue(0);
  if (vm().failed()) return;
  // Only surfaces made here: any other identifier the surface module knows
  // belongs to another module.
  if (liveSurfaces.count(id) == 0 || destroyManualSurface(id) == 0) {
    fail();
    return;
  }
  liveSurfaces.erase(id);
  vm().pop(1);
}

void primitiveSetManualSurfacePointer(void) {
  if (!argumentCountIs(2)) return;
  vlInt id = vm().stackIntegerValue(1);
  uint32_t address = vm().positive32BitValueOf(vm().stackValue(0));
  if (vm().failed()) return;
  auto surface = liveSurfaces.find(id);
  if (surface == liveSurfaces.end()) {
    fail();
    return;
  }
  // The pixels must lie in a live block with room for every row; address 0
  // leaves the surface without pixels, which the surface module never locks.
  uint32_t block = address == 0 ? 0 : blockHolding(address, surface->second.bytesNeeded);
  if ((address != 0 && block == 0) ||
      setManualSurfacePointer(id, reinterpret_cast<void*>(static_cast<uintptr_t>(address))) == 0) {
    fail();
    return;
  }
  surface->second.block = block;
  vm().pop(2);
}

}  // extern "C"
