// The VM's parameters (254) and attributes (149), the program's and the
// image's paths (142, 121) and the log directory. The table of parameters is
// the image's view of the engine's settings and counters: its numbering never
// changes, and a setter changes only what its row names.
#include <cstring>

#include "jit/jexit.h"
#include "platform/host/clocks.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/heartbeat.h"
#include "platform/modules/module_loader.h"
#include "platform/startup/command_line.h"
#include "vm/exec/event_check.h"
#include "vm/exec/lookup.h"
#include "vm/exec/returns.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/marking.h"
#include "vm/gc/scavenger.h"
#include "vm/image/image_header.h"
#include "vm/image/image_loader.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/instantiation.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitives.h"
#include "vm/prims/primitives_internal.h"
#include "vm/process/scheduler.h"

using namespace prims;

namespace {

constexpr vlInt NumVMParameters = 71;

inline vlInt roundedMilliseconds(uvlLong microseconds) { return static_cast<vlInt>((microseconds + 500) / 1000); }

inline vlInt survivorBytes() { return pastSpace.limit - pastSpace.start; }

// Header flags as the image sees them: the header's bits shifted down by 2,
// with the three the engine keeps in its own variables put back in.
vlInt flagsValue() {
  vlInt flags = static_cast<vlInt>(imageHeaderFlags >> 2) & ~(2 | 4 | 16);
  if (flagInterpretedMethods) flags |= 2;
  if (!preemptionYields) flags |= 4;
  if (newFinalization) flags |= 16;
  return flags;
}

vlInt tenuringThresholdValue() {
  return static_cast<vlInt>(scavengerTenuringThreshold() * static_cast<double>(survivorBytes()) / 32.0);
}

// The row's value as an object; nil rows answer nil; 0 when a box could not
// be allocated.
vlInt parameterValue(vlInt index) {
  auto si = [](vlInt v) { return integerObjectOf(v); };
  switch (index) {
    case 1: return positiveMachineIntegerFor(totalBytesInSegments());
    case 2: return si((freeStart - eden.start) + (pastSpaceStart - pastSpace.start));
    case 3: return positiveMachineIntegerFor(static_cast<uvlInt>(newSpaceLimit - newSpaceStart) + totalBytesInSegments());
    case 6: return si(tenuringThresholdValue());
    case 7: return si(statFullGCs);
    case 8: return si(roundedMilliseconds(statFullGCUsecs));
    case 9: return si(statScavenges);
    case 10: return si(roundedMilliseconds(statScavengeGCUsecs));
    case 11: return si(statTenures);
    case 19: return si(scavengeThreshold - eden.start);
    case 20: return positive64BitIntegerFor(ioUTCStartMicroseconds());
    case 21: return si(rememberedSetSize);
    case 23: return si(static_cast<vlInt>(extraVMMemory));
    case 24: return si(static_cast<vlInt>(shrinkThreshold));
    case 25: return si(static_cast<vlInt>(growHeadroom));
    case 26: return si(ioHeartbeatMilliseconds());
    case 27: return si(statMarkCount);
    case 30: return si(statCompactPassCount);
    case 31: return si(statGrowMemory);
    case 32: return si(statShrinkMemory);
    case 33: return si(statRootTableCount);
    case 35: return si(statSurvivorCount);
    case 36: return si(static_cast<vlInt>((statGCEndUsecs / 1000) & 0x1FFFFFFF));
    case 40: return si(BytesPerWord);
    case 41: return si(static_cast<vlInt>(ImageFormatVersion));
    case 42: return si(numStackPages);
    case 43: return si(desiredNumStackPages);
    case 44: return si(eden.limit - eden.start);
    case 45: return si(desiredEdenBytes);
    case 46: return si(static_cast<vlInt>(jexCodeSize));
    case 47: return si(desiredJexCodeSize);
    case 48: return si(flagsValue());
    case 49: return si(ioGetMaxExtSemTableSize());
    case 52: return si(rememberedSetLimit);
    case 53: return si(numSegments);
    case 54: return si(static_cast<vlInt>(totalFreeOldSpace));
    case 55: return floatObjectOf(heapGrowthToSizeGCRatio);
    case 56: return positive64BitIntegerFor(statProcessSwitch);
    case 57: return positive64BitIntegerFor(statIOProcessEvents);
    case 58: return positive64BitIntegerFor(statForceInterruptCheck);
    case 59: return positive64BitIntegerFor(statCheckForEvents);
    case 60: return positive64BitIntegerFor(statStackOverflow);
    case 61: return positive64BitIntegerFor(statStackPageDivorce);
    case 62: return si(statCodeCompactionCount);
    case 63: return si(roundedMilliseconds(static_cast<uvlInt>(statCodeCompactionUsecs)));
    case 64: return si(numMethodsOfType(2));
    case 65: return si(3);
    case 66: return si(stackPageByteSize());
    case 67: return si(static_cast<vlInt>(maxOldSpaceSize));
    case 68:
      return floatObjectOf(statNumMaps == 0 ? 0.0
                                            : static_cast<double>(statPageCountWhenMappingSum) / statNumMaps);
    case 69: return si(statMaxPageCountWhenMapping);
    case 70: return si(1);
    case 71: return si(13);
    case 4: case 5: case 34: case 50: case 51: return nilObj;
    default: return si(0);  // 12-18, 22, 28, 29, 37-39
  }
}

// Makes the setting when the row is settable and the value meets its
// condition; answers false (nothing changed) otherwise. The kind of value was
// checked by the caller.
bool setParameter(vlInt index, vlInt valueOop) {
  vlInt v = isIntegerObject(valueOop) ? integerValueOf(valueOop) : 0;
  switch (index) {
    case 5: return true;
    case 6: {
      vlInt bytes = survivorBytes();
      tenuringProportion = bytes == 0 ? 0.0 : 32.0 * v / bytes;
      tenureThreshold = tenuringProportion == 0.0
                            ? 0
                            : pastSpace.start + static_cast<vlInt>((1.0 - tenuringProportion) * bytes + 0.5);
      return true;
    }
    case 23: extraVMMemory = static_cast<uvlInt>(v); return true;
    case 24: if (v <= 0) return false; shrinkThreshold = static_cast<uvlInt>(v); return true;
    case 25: if (v <= 0) return false; growHeadroom = static_cast<uvlInt>(v); return true;
    case 26: if (v < 0) return false; ioSetHeartbeatMilliseconds(v); return true;
    case 43: if (v < 0 || v > 65535) return false; desiredNumStackPages = v; return true;
    case 45: if (v < 0) return false; desiredEdenBytes = v; return true;
    case 47: if (v < 0) return false; desiredJexCodeSize = v; return true;
    case 48:
      if (v < 0 || v > 31) return false;
      flagInterpretedMethods = (v & 2) != 0;
      preemptionYields = (v & 4) == 0;
      newFinalization = (v & 16) != 0;
      return true;
    case 49:
      if (v < 0 || v > 65535) return false;
      maxExtSemTabSizeSet = 1;
      ioSetMaxExtSemTableSize(v);
      return true;
    case 55:
      // A SmallInteger is taken as the ratio it names.
      heapGrowthToSizeGCRatio = static_cast<float>(isIntegerObject(valueOop) ? static_cast<double>(v)
                                                                               : floatValueOfFloatObject(valueOop));
      return true;
    case 67: if (v < 0) return false; maxOldSpaceSize = static_cast<uvlInt>(v); return true;
    default: return false;
  }
}


// A new String holding length bytes of text, or 0 with the failure code set.
vlInt newString(const char* text, size_t length) {
  vlInt string = instantiateClassindexableSize(splObj(ClassByteString), static_cast<uvlInt>(length));
  if (string == 0) {
    failWith(primFailCode != 0 ? primFailCode : PrimErrNoMemory);
    return 0;
  }
  if (length) std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(string))), text, length);
  forceInterruptCheck();
  return string;
}

}  // namespace

extern "C" {

// 254
void primitiveVMParameter(void) {
  if (argumentCount == 0) {
    vlInt array = instantiateClassindexableSize(splObj(ClassArray), NumVMParameters);
    if (array == 0) return failWith(primFailCode != 0 ? primFailCode : PrimErrNoMemory);
    // Boxing allocates but never collects, so the Array stays where it is.
    for (vlInt i = 1; i <= NumVMParameters; i++) {
      vlInt value = parameterValue(i);
      if (value == 0) return failWith(PrimErrNoMemory);
      storePointerofObjectwithValue(i - 1, array, value);
    }
    forceInterruptCheck();
    return answer(array);
  }
  if (argumentCount > 2) return failWith(PrimErrBadNumArgs);
  vlInt indexOop = operand(argumentCount - 1);
  if (!isIntegerObject(indexOop)) return failWith(PrimErrBadArgument);
  vlInt index = integerValueOf(indexOop);
  if (index < 1 || index > NumVMParameters) return failWith(PrimErrBadIndex);
  if (argumentCount == 2) {
    vlInt valueOop = operand(0);
    if (!isIntegerObject(valueOop) && !(index == 55 && isFloatObject(valueOop))) return failWith(PrimErrBadArgument);
    vlInt previous = parameterValue(index);
    if (previous == 0) return failWith(PrimErrNoMemory);
    if (!setParameter(index, valueOop)) return failWith(PrimErrInappropriate);
    return answer(previous);
  }
  vlInt value = parameterValue(index);
  if (value == 0) return failWith(PrimErrNoMemory);
  answer(value);
}

// 149
void primitiveGetAttribute(void) {
  if (argumentCount != 1 || !isIntegerObject(operand(0))) return failWith(PrimErrGenericFailure);
  const char* text = attributeString(integerValueOf(operand(0)));
  if (text == nullptr) return failWith(PrimErrGenericFailure);
  if (vlInt string = newString(text, std::strlen(text))) answer(string);
}

// 142
void primitiveVMPath(void) {
  if (vlInt string = newString(vmPath, std::strlen(vmPath))) answer(string);
}

// 121: the image's name, or a new name. A name too long for the buffer is
// refused rather than cut, and so is one holding a NUL (a bad argument: the
// file system would see only the bytes before it), so the next snapshot
// never writes to a file the image did not name.
void primitiveImageName(void) {
  if (argumentCount == 1) {
    using CanRename = vlInt (*)(void);
    if (auto canRename = reinterpret_cast<CanRename>(ioLoadFunctionFrom("secCanRenameImage", "SecurityPlugin"))) {
      if (canRename() == 0) return failWith(PrimErrGenericFailure);
    }
    vlInt name = operand(0);
    if (!isNonImmediate(name) || fetchClassOfNonImm(name) != splObj(ClassByteString))
      return failWith(PrimErrGenericFailure);
    vlInt length = numBytesOf(name);
    if (length <= 0 || static_cast<size_t>(length) >= VL_PATH_BUFFER_SIZE) return failWith(PrimErrGenericFailure);
    const char* bytes = reinterpret_cast<const char*>(static_cast<uvlIntptr_t>(firstIndexableField(name)));
    if (std::memchr(bytes, 0, static_cast<size_t>(length)) != nullptr) return failWith(PrimErrBadArgument);
    imageNamePutLength(bytes, length);
    return answer(operand(1));
  }
  if (vlInt string = newString(imageName, std::strlen(imageName))) answer(string);
}

void primitiveGetLogDirectory(void) {
  const char* directory = ioGetLogDirectory();
  if (directory == nullptr) return failWith(PrimErrGenericFailure);
  if (vlInt string = newString(directory, std::strlen(directory))) answer(string);
}

void primitiveSetLogDirectory(void) {
  if (argumentCount != 1) return failWith(PrimErrGenericFailure);
  vlInt name = operand(0);
  if (!isNonImmediate(name) || formatOf(name) < FirstByteFormat) return failWith(PrimErrGenericFailure);
  if (!ioSetLogDirectoryOfSize(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstIndexableField(name))),
                               numBytesOf(name)))
    return failWith(PrimErrGenericFailure);
  pop(1);
}

}  // extern "C"
