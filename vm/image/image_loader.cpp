// The image loader, in the order of its steps: format, header, settings, heap
// size, the one allocation, segments, byte order, relocation, roots, old-space
// state, kernel classes, printer shape indexes, interpreter state, session,
// code zone.
//
// Hostile input: sizes from the file are bounded before they are used, every
// walk over the loaded heap is bounded by the loaded data, and every object
// the loader dereferences on the file's word (roots, class-table pages, free
// chunks, obj-stack pages) is first checked to lie inside old space; so is
// the chain the first run follows to the active process's suspended context.
#include "vm/image/image_loader.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "jit/jexit.h"
#include "platform/host/clocks.h"
#include "platform/host/external_semaphores.h"
#include "platform/host/image_file.h"
#include "platform/host/messages.h"
#include "platform/host/os_memory.h"
#include "platform/startup/platform_setup.h"
#include "platform/modules/interpreter_proxy.h"
#include "vm/exec/frames.h"
#include "vm/memory/free_space.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/marking.h"  // newFinalization
#include "vm/memory/heap_layout.h"
#include "vm/image/image_header.h"
#include "vm/exec/interpreter.h"
#include "vm/debug/leak_checks.h"
#include "vm/exec/lookup.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/prims/named_primitives.h"
#include "vm/memory/object_format.h"
#include "vm/prims/primitives.h"  // interruptKeycode
#include "vm/prims/profiling.h"
#include "vm/process/scheduler.h"  // preemptionYields
#include "vm/gc/scavenger.h"
#include "vm/memory/special_objects.h"
#include "vm/exec/stack_pages.h"

extern "C" {

uvlInt imageHeaderFlags;
uvlInt savedWindowSize;
vlInt the2ndUnknownShort;
uvlInt extraVMMemory;
vlInt desiredNumStackPages;
vlInt desiredJexCodeSize;
vlInt desiredEdenBytes;
vlInt maxExtSemTabSizeSet;

vlInt fullScreenFlag;
vlInt imageFloatsBigEndian;

uvlInt jexCodeSize;
uvlInt firstSegmentSize;
vlInt canSwizzle;

vlInt metaclassNumSlots = 6;
vlInt thisClassIndex = 5;
vlInt classNameIndex = 6;

vlInt globalSessionID;

}  // extern "C"

namespace {

constexpr const char* PrematureEnd = "Read failed or premature end of image file";

// The generator state that replaces a saved last hash of 0 (from which the
// hash generator could never leave 0). Any odd value serves.
constexpr uvlInt FreshHashSeed = 0x1D872B41;

// The code zone is laid out in whole pages, at least as large as the JIT
// needs for its run-time routines: the heap that follows starts on a page
// boundary, so making it not executable never takes execute permission from
// the zone's last page, and a header, a parameter or a snapshot that asked
// for a tiny zone still starts (the JIT off or on).
uvlInt codeZoneSizeFor(uvlInt requested) {
  const uvlLong page = vlSystemPageSize();
  uvlLong size = requested < (uvlInt)minimumJexCodeSize() ? (uvlInt)minimumJexCodeSize() : requested;
  size = (size + page - 1) / page * page;
  return size >= VlMemoryCeiling ? (uvlInt)(VlMemoryCeiling - page) : (uvlInt)size;
}

constexpr vlInt ObjStackPageSlots = 4092;
constexpr vlInt ObjStackEntriesPerPage = 4088;
constexpr vlInt ObjStackTopIndex = 0;
constexpr vlInt ObjStackFreeIndex = 2;
constexpr vlInt ObjStackNextIndex = 3;
constexpr vlInt ObjStackFirstEntry = 4;

constexpr vlInt RememberedSetSlots = 1024;
// Slots the engine reads without checking the array's size.
constexpr vlInt SpecialObjectsMinimumSlots = ClassUnsafeQuorl + 1;

bool swappedImage;

[[noreturn]] void corruptImage(const char* what) {
  char message[200];
  snprintf(message, sizeof message, "Image file is corrupt: %s", what);
  vlError(message);
}

uvlInt swap32(uvlInt w) { return __builtin_bswap32(w); }

// ---- Checks on the loaded heap ----------------------------------------------

// The range of old space that holds loaded objects: [oldSpaceStart, limit),
// the last segment's bridge included. Set once the segments are read.
vlInt loadedLimit;

bool inLoadedSpace(uvlInt address, uvlInt bytes) {
  uint64_t end = (uint64_t)address + bytes;
  return address >= (uvlInt)oldSpaceStart && end <= (uvlInt)loadedLimit;
}

// The object's whole extent (overflow word, header, body) lies in the loaded
// heap. Reads only memory that this check has shown to be inside it.
bool isPlausibleObject(vlInt oop) {
  if (isImmediate(oop) || (oop & 7) != 0) return false;
  uvlInt obj = (uvlInt)oop;
  if (!inLoadedSpace(obj, BaseHeaderSize)) return false;
  uint64_t slots = (uvlInt)rawNumSlotsOf(oop);
  if (slots == (uvlInt)OverflowSlotsMarker) {
    if (!inLoadedSpace(obj - OverflowWordSize, OverflowWordSize)) return false;
    slots = (uvlInt)longAt(oop - OverflowWordSize);
  }
  uint64_t body = slots == 0 ? 2 : (slots + 1) & ~(uint64_t)1;
  return (uint64_t)obj + BaseHeaderSize + 4 * body <= (uvlInt)loadedLimit;
}

bool isPlausibleObjectOfAtLeast(vlInt oop, vlInt slots) {
  return isPlausibleObject(oop) && (uvlInt)numSlotsOf(oop) >= (uvlInt)slots;
}

bool isPlausiblePointerObjectOfAtLeast(vlInt oop, vlInt slots) {
  return isPlausibleObjectOfAtLeast(oop, slots) && formatOf(oop) <= EphemeronFormat;
}

// Walks every chunk from the first object of old space to the limit and
// checks that each lies wholly inside it, so that later walks with the plain
// accessors cannot run off the heap or loop.
void checkHeapParses(vlInt limit) {
  uvlInt address = (uvlInt)oldSpaceStart;
  while (address < (uvlInt)limit) {
    if ((uint64_t)address + 16 > (uvlInt)limit) corruptImage("an object runs past the end of its segment");
    uint64_t slots = byteAt((vlInt)address + 7);
    uvlInt obj = address;
    if (slots == (uvlInt)OverflowSlotsMarker) {
      slots = (uvlInt)longAt((vlInt)address);
      obj = address + OverflowWordSize;
      if ((uint64_t)obj + 16 > (uvlInt)limit || byteAt((vlInt)obj + 7) != OverflowSlotsMarker)
        corruptImage("bad overflow slot count");
    }
    uint64_t body = slots == 0 ? 2 : (slots + 1) & ~(uint64_t)1;
    uint64_t after = (uint64_t)obj + BaseHeaderSize + 4 * body;
    if (after > (uvlInt)limit) corruptImage("an object runs past the end of its segment");
    address = (uvlInt)after;
  }
}

// The first object at or after address (skipping an overflow word).
vlInt firstObjectAt(vlInt address) { return objectStartingAt(address); }

// The number of pointer fields relocation visits (header word and literals of
// a compiled method), never more than the object's slots.
vlInt pointerFieldsWhileSwizzling(vlInt obj) {
  vlInt format = formatOf(obj);
  vlInt slots = numSlotsOf(obj);
  if (format <= EphemeronFormat) return slots;
  if (format >= FirstCompiledMethodFormat) {
    if (slots == 0) return 0;
    vlInt header = fetchPointerofObject(0, obj);
    // A saved image holds no machine code: slot 0 is the header itself.
    if (!isIntegerObject(header)) corruptImage("a compiled method without a method header");
    vlInt fields = 1 + literalCountOfHeader(header);
    return fields > slots ? slots : fields;
  }
  return 0;
}

// The object a slot names, past any forwarders; 0 when the chain leaves the
// heap or does not end.
vlInt plausibleFollowed(vlInt oop) {
  for (int steps = 0; steps < 64; steps++) {
    if (!isPlausibleObject(oop)) return 0;
    if (classIndexOf(oop) != ForwarderClassIndex) return oop;
    if (numSlotsOf(oop) < 1) return 0;
    oop = fetchPointerofObject(0, oop);
  }
  return 0;
}

// The interpreter's first entry resumes the active process's suspended
// context straight away: the chain to it, the context's method and closure,
// and a bytecode pc inside that method are read without further checks.
void checkActiveProcessCanResume() {
  vlInt association = splObj(SchedulerAssociation);
  if (!isPlausiblePointerObjectOfAtLeast(association, ValueIndex + 1)) corruptImage("bad Processor association");
  vlInt scheduler = fetchPointerofObject(ValueIndex, association);
  if (!isPlausiblePointerObjectOfAtLeast(scheduler, 2)) corruptImage("bad process scheduler");
  vlInt process = fetchPointerofObject(1, scheduler);
  if (!isPlausiblePointerObjectOfAtLeast(process, 2)) corruptImage("bad active process");
  vlInt context = plausibleFollowed(fetchPointerofObject(1, process));
  if (context == 0 || classIndexOf(context) != MethodContextClassIndex ||
      !isPlausiblePointerObjectOfAtLeast(context, CtxtTempFrameStart))
    corruptImage("the active process has no context to resume");
  vlInt theMethod = plausibleFollowed(fetchPointerofObject(MethodIndex, context));
  if (theMethod == 0 || formatOf(theMethod) < FirstCompiledMethodFormat || numSlotsOf(theMethod) < 1 ||
      !isIntegerObject(fetchPointerofObject(0, theMethod)))
    corruptImage("the active process's context has no method");
  vlInt closure = plausibleFollowed(fetchPointerofObject(ClosureIndex, context));
  if (closure != nilObj && (closure == 0 || !isPlausiblePointerObjectOfAtLeast(closure, ClosureNumArgsIndex + 1)))
    corruptImage("the active process's context has a bad closure");
  // A negative pc is a machine-code pc, nil one that cannot resume; both take
  // paths that end with their own message.
  vlInt pc = fetchPointerofObject(InstructionPointerIndex, context);
  if (isIntegerObject(pc) && integerValueOf(pc) >= 0) {
    // The first bytecode's pc, counted from 1 as a context holds it.
    vlInt initialPC = startPCOfMethodHeader(fetchPointerofObject(0, theMethod)) + 1;
    if (integerValueOf(pc) < initialPC || integerValueOf(pc) > numBytesOf(theMethod))
      corruptImage("the active process's pc lies outside its method");
  }
}

// ---- Reading ------------------------------------------------------------------

vlImageFile imageFile;

size_t readBytes(void* buffer, size_t count) {
  return vlImageFileRead(buffer, 1, count, imageFile);
}

bool readWordAt(vlLong position, uvlInt* word) {
  *word = 0;
  vlImageFileSeek(imageFile, position);
  return readBytes(word, 4) == 4;
}

// Step 1: finds the header and the byte order. Answers the header's position.
vlLong findImageHeader(vlLong imageOffset) {
  vlLong fileSize = vlImageFileSeekEnd(imageFile, 0);
  uvlInt firstWord = 0;
  auto tryAt = [&](vlLong position, bool first) -> bool {
    uvlInt word;
    if (fileSize < position + 4) {
      if (first) firstWord = 0;
      return false;
    }
    readWordAt(position, &word);
    if (first) firstWord = word;
    if (word == ImageFormatVersion) {
      swappedImage = false;
      return true;
    }
    readWordAt(position, &word);
    if (word == SwappedImageFormatVersion) {
      swappedImage = true;
      return true;
    }
    return false;
  };
  if (tryAt(imageOffset, true)) return imageOffset;
  // A file may carry a 512-byte prefix; only a search from the start looks.
  if (imageOffset == 0 && tryAt(ImagePrefixBytes, false)) return ImagePrefixBytes;

  printf("This interpreter (vers. %d) cannot read image file (vers. %d).\n", (int)ImageFormatVersion,
         (int)(vlInt)firstWord);
  printf("Press CR to quit...");
  fflush(stdout);
  (void)getchar();
  ioExitWithErrorCode(1);
}

// ---- Byte order ---------------------------------------------------------------

void exchangeFloatWords(vlInt obj) {
  vlInt w0 = fetchLong32ofObject(0, obj);
  storeLong32ofObjectwithValue(0, obj, fetchLong32ofObject(1, obj));
  storeLong32ofObjectwithValue(1, obj, w0);
}

// Step 7, first half: reversing every word puts headers, pointers and 32-bit
// data in host order; bytes are put back per object afterwards. 16-bit
// elements keep the whole-word swap: that is how this system's writer of
// foreign-order images lays them out.
void swapWholeSpace(vlInt limit) {
  for (vlInt a = oldSpaceStart; a < limit; a += 4) longAtput(a, (vlInt)swap32((uvlInt)longAt(a)));
}

// Step 7, second half, over the parsed heap.
void fixObjectByteOrder(vlInt limit) {
  if (!swappedImage && !imageFloatsBigEndian) return;
  for (vlInt obj = firstObjectAt(oldSpaceStart); obj < limit; obj = objectAfterlimit(obj, limit)) {
    vlInt format = formatOf(obj);
    if (!swappedImage) {
      if (classIndexOf(obj) == FloatClassIndex) exchangeFloatWords(obj);
      continue;
    }
    vlInt slots = numSlotsOf(obj);
    if (format >= FirstByteFormat) {
      vlInt from = format >= FirstCompiledMethodFormat ? pointerFieldsWhileSwizzling(obj) : 0;
      for (vlInt i = from; i < slots; i++)
        storeLong32ofObjectwithValue(i, obj, (vlInt)swap32((uvlInt)fetchLong32ofObject(i, obj)));
    } else if (format == FirstLongFormat && imageFloatsBigEndian && classIndexOf(obj) == FloatClassIndex) {
      exchangeFloatWords(obj);
    }
  }
}

// ---- Relocation -----------------------------------------------------------------

void relocateFreeChunk(vlInt chunk) {
  vlInt next = fetchPointerofObject(0, chunk);
  if (next != 0) storePointerUncheckedofObjectwithValue(0, chunk, swizzleObj(next));
  if (bytesInObject(chunk) > 255) {
    for (vlInt i = 2; i <= 4; i++) {
      vlInt link = fetchPointerofObject(i, chunk);
      if (link != 0) storePointerUncheckedofObjectwithValue(i, chunk, swizzleObj(link));
    }
  }
}

void relocateObjects(vlInt limit) {
  for (vlInt obj = firstObjectAt(oldSpaceStart); obj < limit; obj = objectAfterlimit(obj, limit)) {
    vlInt classIndex = classIndexOf(obj);
    if (classIndex > 7) {
      for (vlInt i = pointerFieldsWhileSwizzling(obj) - 1; i >= 0; i--) {
        vlInt field = fetchPointerofObject(i, obj);
        if (isNonImmediate(field)) storePointerUncheckedofObjectwithValue(i, obj, swizzleObj(field));
      }
    } else if (classIndex == FreeChunkClassIndex) {
      relocateFreeChunk(obj);
    }
  }
}

// ---- Free space -------------------------------------------------------------------

// Bytes in free chunks reachable from the free-list heads. Every chunk is
// checked before it is read, and each walk is bounded by the number of chunks
// old space could hold, so a corrupt list cannot lead outside the heap or loop.
uint64_t chunkBudget;

vlInt checkedFreeChunk(vlInt chunk) {
  if (!isPlausibleObject(chunk) || classIndexOf(chunk) != FreeChunkClassIndex || numSlotsOf(chunk) < 2)
    corruptImage("bad free list");
  if (chunkBudget-- == 0) corruptImage("free list loops");
  return chunk;
}

uint64_t bytesInFreeList(vlInt head, vlInt bytes) {
  uint64_t total = 0;
  for (vlInt chunk = head; chunk != 0; chunk = fetchPointerofObject(0, chunk)) {
    checkedFreeChunk(chunk);
    if (bytes && bytesInObject(chunk) != bytes) corruptImage("bad free list");
    total += (uvlInt)bytesInObject(chunk);
  }
  return total;
}

// The tree's own links are checked too: allocation unlinks nodes through their
// parent slots, so a parent link that lies would make it write elsewhere.
uint64_t bytesInFreeTree(vlInt root) {
  uint64_t total = 0;
  // Nodes still to visit, with the parent each must name. The chunk budget
  // bounds how many there can be; a static buffer, so that a failure's jump
  // out of the loader leaks nothing.
  static std::vector<std::pair<vlInt, vlInt>> stack;
  stack.clear();
  if (root) stack.push_back({root, 0});
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    checkedFreeChunk(node);
    if (bytesInObject(node) < 256 || numSlotsOf(node) < 5 || fetchPointerofObject(2, node) != parent)
      corruptImage("bad free tree");
    total += bytesInFreeList(node, bytesInObject(node));
    for (vlInt i = 3; i <= 4; i++) {
      vlInt child = fetchPointerofObject(i, node);
      if (child) stack.push_back({child, node});
    }
  }
  return total;
}

}  // namespace

// ---- Exported helpers -------------------------------------------------------------

extern "C" vlInt swizzleObj(vlInt savedAddress) {
  // Segments are recorded in ascending saved order; an address below the
  // second segment belongs to the first.
  for (vlInt i = numSegments - 1; i > 0; i--) {
    if ((uvlInt)segments[i].start <= (uvlInt)savedAddress)
      return savedAddress + segments[i].loadDisplacement;
  }
  return savedAddress + segments[0].loadDisplacement;
}

extern "C" vlInt lastPointerOfWhileSwizzling(vlInt obj) {
  vlInt fields = pointerFieldsWhileSwizzling(obj);
  return fields == 0 ? 0 : BaseHeaderSize + 4 * (fields - 1);
}

extern "C" vlInt swizzleObjStackAt(vlInt hiddenRootsIndex) {
  vlInt stack = fetchPointerofObject(hiddenRootsIndex, hiddenRootsObj);
  if (stack == nilObj) return nilObj;
  uint64_t budget = ((uvlInt)loadedLimit - (uvlInt)oldSpaceStart) / 16384 + 1;
  auto checkedPage = [&](vlInt page) {
    if (!isPlausibleObjectOfAtLeast(page, ObjStackPageSlots) || budget-- == 0)
      corruptImage("bad obj stack");
    return page;
  };
  for (vlInt page = checkedPage(stack);;) {
    vlInt top = fetchPointerofObject(ObjStackTopIndex, page);
    if ((uvlInt)top > (uvlInt)ObjStackEntriesPerPage) corruptImage("bad obj stack");
    for (vlInt i = 0; i < top; i++) {
      vlInt entry = fetchPointerofObject(ObjStackFirstEntry + i, page);
      if (entry != 0 && isNonImmediate(entry))
        storePointerUncheckedofObjectwithValue(ObjStackFirstEntry + i, page, swizzleObj(entry));
    }
    vlInt next = fetchPointerofObject(ObjStackNextIndex, page);
    if (next == 0) break;
    next = swizzleObj(next);
    storePointerUncheckedofObjectwithValue(ObjStackNextIndex, page, next);
    page = checkedPage(next);
  }
  // Spare pages chain through their own free-page slot.
  for (vlInt page = stack;;) {
    vlInt spare = fetchPointerofObject(ObjStackFreeIndex, page);
    if (spare == 0) break;
    spare = swizzleObj(spare);
    storePointerUncheckedofObjectwithValue(ObjStackFreeIndex, page, spare);
    page = checkedPage(spare);
  }
  return stack;
}

extern "C" vlInt imageSegmentVersion(void) {
  vlInt dnu = splObj(SelectorDoesNotUnderstand);
  vlInt firstWord = fetchLong32ofObject(0, dnu);
  return (vlInt)(ImageFormatVersion | ((uvlInt)firstWord & 0xFF000000u));
}

extern "C" void restoreObjectsInsavedHashes(vlInt arrayOfObjects, vlInt savedHashes) {
  vlInt count = numSlotsOf(arrayOfObjects) < numSlotsOf(savedHashes) ? numSlotsOf(arrayOfObjects)
                                                                     : numSlotsOf(savedHashes);
  for (vlInt i = 0; i < count; i++) {
    uvlInt hash = (uvlInt)fetchLong32ofObject(i, savedHashes);
    if (hash > HashMask) break;
    vlInt obj = fetchPointerofObject(i, arrayOfObjects);
    setRawHashBitsOfto(obj, (vlInt)hash);
    setIsMarkedOfto(obj, false);
  }
  if (isInOldSpace(savedHashes)) freeObject(savedHashes);
}

extern "C" void invalidCompactClassError(const char* className) {
  printf("\nClass %s does not have the required class index\n", className);
  fflush(stdout);
  ioExitWithErrorCode(-1);
}

// ---- The loader -------------------------------------------------------------------

extern "C" vlInt readImageFromFileHeapSizeStartingAt(vlImageFile file, vlInt desiredHeapSize,
                                                     int64_t imageOffset) {
  (void)desiredHeapSize;
  imageFile = file;
  metaclassNumSlots = 6;
  classNameIndex = 6;

  // 1. Format.
  vlLong headerStart = findImageHeader(imageOffset);

  // 2. Header.
  uint8_t bytes[ImageHeaderBytes];
  vlImageFileSeek(imageFile, headerStart);
  if (readBytes(bytes, sizeof bytes) != sizeof bytes) vlError(PrematureEnd);
  ImageHeader header = decodeImageHeader(bytes, swappedImage);
  imageHeaderFlags = header.headerFlags;
  fullScreenFlag = (header.headerFlags & HeaderFlagFullScreen) != 0;
  imageFloatsBigEndian = (header.headerFlags & HeaderFlagFloatsInPlatformOrder) == 0;
  flagInterpretedMethods = (header.headerFlags & HeaderFlagFlagInterpretedMethods) != 0;
  preemptionYields = (header.headerFlags & HeaderFlagPreemptionDoesNotYield) == 0;
  newFinalization = (header.headerFlags & HeaderFlagNewFinalization) != 0;
  // The JIT is the normal mode; an image flagged as interpreted compiles nothing.
  jexCompilerPresent = (header.headerFlags & HeaderFlagInterpreted) == 0;
  jexCompileOnFirstSend = jexCompilerPresent && (header.headerFlags & HeaderFlagCompileOnFirstSend) != 0;
  lastHash = header.lastHash != 0 ? header.lastHash : FreshHashSeed;
  savedWindowSize = header.savedWindowSize;
  if (header.maxExtSemTabSize != 0) {
    maxExtSemTabSizeSet = 1;
    ioSetMaxExtSemTableSize(header.maxExtSemTabSize);
  }
  the2ndUnknownShort = header.the2ndUnknownShort;

  // Cheap structural checks before any size is trusted: the data must be in
  // the file, and be whole segments of whole objects.
  vlLong fileSize = vlImageFileSeekEnd(imageFile, 0);
  if (header.headerSize < (uvlInt)ImageHeaderBytes) corruptImage("header size");
  vlLong dataStart = headerStart + header.headerSize;
  if (dataStart > fileSize || (vlLong)header.dataSize > fileSize - dataStart) vlError(PrematureEnd);
  if (header.dataSize % 8 != 0 || header.firstSegmentSize % 8 != 0 || header.oldBaseAddress % 8 != 0)
    corruptImage("sizes are not multiples of 8");

  // 3. Settings.
  extraVMMemory = header.extraVMMemory;
  ImageRunSettings settings = imageRunSettings(header, desiredNumStackPages, (uvlInt)desiredJexCodeSize,
                                               (uvlInt)desiredEdenBytes, (uvlInt)defaultJexCodeSize());
  numStackPages = settings.numStackPages;
  // The stack zone runs with no fewer pages, and eden's reserve for turning
  // frames into contexts is sized here for the pages the zone will have.
  if (numStackPages < MinimumStackPages) numStackPages = MinimumStackPages;
  desiredNumStackPages = header.desiredNumStackPages;
  jexCodeSize = codeZoneSizeFor(settings.jexCodeSize);
  // Unset at start-up, the setting is the header's, as for the stack pages
  // and eden: a snapshot writes it back, and would otherwise lose the size
  // the image asked for.
  if (desiredJexCodeSize == 0) desiredJexCodeSize = static_cast<vlInt>(header.desiredJexCodeSizeKB) * 1024;
  // Old space starts right after eden: keep it 8-byte aligned whatever the
  // header says.
  edenBytes = (settings.edenBytes + 7) & ~7u;
  desiredEdenBytes = (vlInt)header.desiredEdenBytes;

  // 4. Heap size.
  uvlInt reserve = (uvlInt)interpreterAllocationReserveBytes();
  ImageHeapSize size = imageHeapSize(jexCodeSize, edenBytes, header.dataSize, reserve, header.freeOldSpace,
                                     extraVMMemory, growHeadroom);
  if (size.total >= VlMemoryCeiling) vlError("Failed to allocate memory for the heap");

  // 5. Allocation.
  memory = (vlInt)(uvlIntptr_t)vlAllocateMemory((uvlInt)size.minimum, (uvlInt)size.total);
  if (memory == 0) vlError("Failed to allocate memory for the heap");
  vlInt heapLimit = memory + (vlInt)size.total;
  heapBase = setHeapBasememoryLimitendOfMemory(memory + (vlInt)jexCodeSize, heapLimit,
                                    memory + (vlInt)jexCodeSize + (vlInt)header.dataSize);
  // The sizing leaves room for the data; the last segment's bridge may be
  // the final bridge itself.
  if ((uint64_t)(uvlInt)oldSpaceStart + header.dataSize > (uvlInt)heapLimit)
    vlError("Failed to allocate memory for the heap");

  // 6. Segments, read back to back; each one's end area names the next.
  vlImageFileSeek(imageFile, dataStart);
  allocateOrExtendSegmentInfos();
  numSegments = 0;
  vlInt loadAddress = oldSpaceStart;
  uvlInt segmentSize = header.firstSegmentSize;
  uvlInt savedOffset = 0;
  uint64_t bytesRead = 0;
  freeOldSpaceStart = 0;
  for (;;) {
    // The size comes from the file: it must be a whole segment with its end
    // area, and no more than the data still to come.
    if (segmentSize < (uvlInt)BridgeBytes || segmentSize % 8 != 0 ||
        segmentSize > header.dataSize - bytesRead)
      vlError(PrematureEnd);
    if (numSegments >= numSegInfos) allocateOrExtendSegmentInfos();
    SegmentInfo* segment = &segments[numSegments];
    segment->start = (vlInt)savedOffset;
    segment->size = segmentSize;
    segment->loadDisplacement = loadAddress - (vlInt)savedOffset;
    size_t n = readBytes(reinterpret_cast<void*>((uvlIntptr_t)loadAddress), segmentSize);
    if ((vlLong)n > 0) bytesRead += n;
    if (n < segmentSize) break;
    numSegments++;
    vlInt area = loadAddress + (vlInt)segmentSize - BridgeBytes;
    uvlInt gapWords = (uvlInt)longAt(area), marker = (uvlInt)longAt(area + 4), nextSize = (uvlInt)longAt(area + 8);
    if (swappedImage) {
      // The end area is in the writer's order like everything else.
      gapWords = swap32(gapWords);
      marker = swap32(marker);
      nextSize = swap32(nextSize);
    }
    savedOffset += segmentSize + ((marker >> 24) != 0 ? 4 * gapWords : 0);
    loadAddress += (vlInt)segmentSize - BridgeBytes;
    if (nextSize == 0) {
      freeOldSpaceStart = loadAddress;
      firstSegmentSize = 0;
      break;
    }
    segmentSize = nextSize;
  }
  if (bytesRead != header.dataSize || freeOldSpaceStart == 0) vlError(PrematureEnd);
  loadedLimit = freeOldSpaceStart + BridgeBytes;

  // 7. Byte order. Headers must be in host order before anything walks them,
  // and nothing walks them before the heap is known to parse.
  if (swappedImage) swapWholeSpace(loadedLimit);
  checkHeapParses(loadedLimit);
  fixObjectByteOrder(freeOldSpaceStart);

  // 8. Relocation.
  interpreterProxy = vlGetInterpreterProxy();
  longAtput(endOfMemory - BridgeBytes, (vlInt)BridgeHeaderWord0);
  longAtput(endOfMemory - BridgeBytes + 4, (vlInt)BridgeHeaderWord1);
  for (vlInt i = 0; i < numSegments; i++) {
    segments[i].start += (vlInt)header.oldBaseAddress;
    segments[i].loadDisplacement -= (vlInt)header.oldBaseAddress;
  }
  canSwizzle = 1;
  // nil, false, true, the free-lists object and the hidden roots lead old space.
  vlInt leading[5];
  leading[0] = firstObjectAt(oldSpaceStart);
  for (int i = 1; i < 5; i++) {
    leading[i] = objectAfterlimit(leading[i - 1], freeOldSpaceStart);
    if (leading[i] >= freeOldSpaceStart) corruptImage("too few objects");
  }
  hiddenRootsObj = leading[4];
  if (!isPlausiblePointerObjectOfAtLeast(hiddenRootsObj, HiddenRootsSlots) ||
      numSlotsOf(hiddenRootsObj) != HiddenRootsSlots)
    corruptImage("the hidden roots have the wrong size");
  {
    vlInt savedNil = leading[0] - segments[0].loadDisplacement;
    numClassTablePages = numSlotsOf(hiddenRootsObj);
    for (vlInt i = 2; i < numSlotsOf(hiddenRootsObj); i++) {
      if (fetchPointerofObject(i, hiddenRootsObj) == savedNil) {
        numClassTablePages = i;
        break;
      }
    }
  }
  if (oldSpaceStart != (vlInt)header.oldBaseAddress || numSegments > 1) relocateObjects(freeOldSpaceStart);

  // 9. Roots.
  specialObjectsOop = swizzleObj((vlInt)header.specialObjectsOop);
  if (!isPlausiblePointerObjectOfAtLeast(specialObjectsOop, SpecialObjectsMinimumSlots))
    corruptImage("the special objects array is not an array in the heap");
  nilObj = splObj(NilObject);
  falseObj = splObj(FalseObject);
  trueObj = splObj(TrueObject);
  if (nilObj != leading[0] || falseObj != leading[1] || trueObj != leading[2])
    corruptImage("nil, false and true are not the first objects");
  vlInt freeListsObj = leading[3];
  if (!isPlausibleObjectOfAtLeast(freeListsObj, NumFreeLists) || formatOf(freeListsObj) <= EphemeronFormat)
    corruptImage("bad free-lists object");
  classTableFirstPage = fetchPointerofObject(0, hiddenRootsObj);
  for (vlInt i = 0; i < ClassTableMaxPages; i++) {
    vlInt page = fetchPointerofObject(i, hiddenRootsObj);
    if ((page != nilObj || i == 0) && !isPlausiblePointerObjectOfAtLeast(page, ClassTablePageSize))
      corruptImage("bad class-table page");
  }
  if (classIndexOf(classTableFirstPage) != ClassTablePageClassIndex)
    setClassIndexOfto(classTableFirstPage, ClassTablePageClassIndex);
  if (fetchPointerofObject(2, hiddenRootsObj) == nilObj) {
    numClassTablePages = 2;
  } else {
    numClassTablePages = ClassTableMaxPages;
    for (vlInt i = 3; i < ClassTableMaxPages; i++) {
      if (fetchPointerofObject(i, hiddenRootsObj) == nilObj) {
        numClassTablePages = i;
        break;
      }
    }
  }
  classTableIndex = numClassTablePages == ClassTableMaxPages ? ClassTablePageSize
                                                             : (numClassTablePages - 1) * ClassTablePageSize;
  swizzleObjStackAt(MarkStackRootIndex);
  swizzleObjStackAt(WeaklingStackRootIndex);
  swizzleObjStackAt(MournQueueRootIndex);
  freeLists = reinterpret_cast<vlInt*>((uvlIntptr_t)firstFixedField(freeListsObj));
  freeListsMask = 0;
  for (vlInt i = 0; i < NumFreeLists; i++) {
    if (freeLists[i] != 0) {
      freeLists[i] = swizzleObj(freeLists[i]);
      freeListsMask |= 1u << i;
    }
  }
  canSwizzle = 0;

  // 10. Old-space state: one segment from oldSpaceStart to the final bridge.
  numSegments = 1;
  segments[0] = SegmentInfo{};
  segments[0].start = oldSpaceStart;
  segments[0].size = (uvlInt)(endOfMemory - oldSpaceStart);
  chunkBudget = ((uvlInt)loadedLimit - (uvlInt)oldSpaceStart) / 16 + 1;
  uint64_t freeBytes = bytesInFreeTree(freeLists[0]);
  for (vlInt i = 2; i < NumFreeLists; i++) freeBytes += bytesInFreeList(freeLists[i], 8 * i);
  if (freeLists[1] != 0) corruptImage("bad free list");
  totalFreeOldSpace = (uvlInt)freeBytes;
  {
    vlInt finalBridge = endOfMemory - BridgeBytes;
    vlInt gap = finalBridge - freeOldSpaceStart;
    if (gap >= 16) {
      freeChunkWithBytesat(gap, freeOldSpaceStart);
      totalFreeOldSpace += (uvlInt)gap;
    } else if (gap > 0) {
      // Too little for a chunk: the heap ends at the last segment's bridge.
      finalBridge = freeOldSpaceStart;
      longAtput(finalBridge, (vlInt)BridgeHeaderWord0);
      longAtput(finalBridge + 4, (vlInt)BridgeHeaderWord1);
      segments[0].size -= (uvlInt)gap;
    }
    endOfMemory = freeOldSpaceStart = finalBridge;
  }
  if (checkForLeaks & LeakCheckFreeSpace) runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
  initializeNewSpaceVariables();
  {
    vlInt set = fetchPointerofObject(RememberedSetRootIndex, hiddenRootsObj);
    if (set == nilObj) {
      uvlInt setBytes = (uvlInt)objectBytesForSlots(RememberedSetSlots);
      set = allocateSlotsInOldSpacebytesformatclassIndex(RememberedSetSlots, setBytes, FirstLongFormat,
                                                         WordObjectClassIndex);
      if (set == 0 && growOldSpaceByAtLeast(setBytes) != 0)
        set = allocateSlotsInOldSpacebytesformatclassIndex(RememberedSetSlots, setBytes, FirstLongFormat,
                                                           WordObjectClassIndex);
      if (set == 0) vlError("Failed to allocate memory for the heap");
      setIsPinnedOfto(set, true);
      memset(reinterpret_cast<void*>((uvlIntptr_t)firstFixedField(set)), 0, 4 * RememberedSetSlots);
      storePointerUncheckedofObjectwithValue(RememberedSetRootIndex, hiddenRootsObj, set);
    } else if (!isPlausibleObject(set) || formatOf(set) != FirstLongFormat) {
      corruptImage("bad remembered set");
    }
    rememberedSet = reinterpret_cast<vlInt*>((uvlIntptr_t)firstFixedField(set));
    rememberedSetSize = 0;
    rememberedSetLimit = numSlotsOf(set);
    vlInt edenSize = eden.limit - eden.start;
    rememberedSetRedZone = rememberedSetLimit * 3 / 4 > edenSize / 4096 ? rememberedSetLimit * 3 / 4 : edenSize / 4096;
  }
  numCompactionPasses = 2;
  growHeadroom = DefaultHeadroom;
  shrinkThreshold = 0x2000000;
  heapSizeAtPreviousGC = (uvlInt)(endOfMemory - nilObj) - totalFreeOldSpace;
  {
    const uvlInt ratioBits = 0x3EAAAA9F;  // 0.333333, just below one third
    memcpy(&heapGrowthToSizeGCRatio, &ratioBits, sizeof ratioBits);
  }

  // 11. Kernel classes must stand at their fixed indices.
  struct KernelClass {
    vlInt slot, classIndex;
    const char* name;
  };
  static const KernelClass kernel[] = {
      {ClassArray, ArrayClassIndex, "Array"},
      {ClassLargeNegativeInteger, LargeNegativeIntegerClassIndex, "LargeNegativeInteger"},
      {ClassLargePositiveInteger, LargePositiveIntegerClassIndex, "LargePositiveInteger"},
      {ClassFloat, FloatClassIndex, "Float"},
      {ClassBlockClosure, BlockClosureClassIndex, "BlockClosure"},
      {ClassMethodContext, MethodContextClassIndex, "MethodContext"},
  };
  for (const KernelClass& k : kernel) {
    if (splObj(k.slot) != fetchPointerofObject(k.classIndex, classTableFirstPage))
      invalidCompactClassError(k.name);
  }
  vlInt byteArrayClass = splObj(ClassByteArray);
  if (!isPlausibleObject(byteArrayClass)) corruptImage("the ByteArray class is not an object in the heap");
  classByteArrayCompactIndex = rawHashBitsOf(byteArrayClass);

  // 12. Class-shape indexes for the printers, from the Array class.
  vlInt arrayClass = splObj(ClassArray);
  if (!isPlausiblePointerObjectOfAtLeast(arrayClass, 3)) corruptImage("the Array class is not a class");
  {
    vlInt index = classIndexOf(arrayClass);
    vlInt page = fetchPointerofObject(index >> ClassTableMajorIndexShift, hiddenRootsObj);
    vlInt metaclass = page == nilObj ? nilObj : fetchPointerofObject(index & ClassTableMinorIndexMask, page);
    if (index == SelfClassIndex) metaclass = arrayClass;
    if (!isPlausiblePointerObjectOfAtLeast(metaclass, 0)) corruptImage("the Array class has no metaclass");
    metaclassNumSlots = numSlotsOf(metaclass);
    for (vlInt k = 2; k < metaclassNumSlots; k++)
      if (fetchPointerofObject(k, metaclass) == arrayClass) thisClassIndex = k;
    for (vlInt k = 2; k < numSlotsOf(arrayClass); k++) {
      vlInt name = fetchPointerofObject(k, arrayClass);
      if (isPlausibleObject(name) && formatOf(name) >= FirstByteFormat && formatOf(name) < FirstCompiledMethodFormat &&
          numBytesOf(name) == 5 && memcmp(reinterpret_cast<void*>((uvlIntptr_t)firstFixedField(name)), "Array", 5) == 0)
        classNameIndex = k;
    }
  }

  checkActiveProcessCanResume();

  // 13. Interpreter state.
  newMethod = method = nilObj;
  methodDictLinearSearchLimit = 8;
  flushMethodCache();
  flushExternalPrimitiveTable();
  profileMethod = nilObj;
  profileProcess = nilObj;
  profileSemaphore = nilObj;
  interruptKeycode = 2094;

  // 14. Session: never 0, so that a zeroed record never matches.
  while (globalSessionID == 0) globalSessionID = (vlInt)(time(nullptr) + ioMSecs());

  // 15. Code zone.
  initializeCodeZoneFromupTo((uvlIntptr_t)memory, (uvlIntptr_t)memory + jexCodeSize);
  return (vlInt)header.dataSize;
}
