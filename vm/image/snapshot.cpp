// The snapshot (every frame a context, everything tenured and compacted,
// trailing free space trimmed, header and segments written, the heap
// restored) and the voiding of frames, machine code and bindings it shares
// with the primitives that need the same clean state.
#include "vm/image/snapshot.h"

#include <cstring>
#include <vector>

#include "jit/jexit.h"
#include "platform/modules/module_loader.h"
#include "platform/startup/command_line.h"
#include "platform/host/external_semaphores.h"
#include "vm/debug/leak_checks.h"
#include "vm/exec/contexts.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/frames.h"
#include "vm/exec/lookup.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/marking.h"
#include "vm/gc/scavenger.h"
#include "vm/image/image_header.h"
#include "vm/image/image_loader.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/named_primitives.h"
#include "vm/prims/primitive_table.h"
#include "vm/process/scheduler.h"

namespace {

// The first failure code stands: later failures in the same snapshot leave it alone, and cleanup
// steps can call this freely.
inline void failOnce() {
  if (primFailCode == 0) primFailCode = PrimErrGenericFailure;
}

// A segment trimmed down to its bridge holds no objects, so it is left out of the file. The size
// total, the header and the writing loop all use this test and must agree.
inline bool isSegmentWritten(const SegmentInfo& segment) { return segment.size > static_cast<uvlInt>(BridgeBytes); }

// Passes over segments that stay out of the file, so a written bridge leads to the segment that
// really follows it there. Answers null after the last one.
SegmentInfo* nextWrittenSegment(vlInt index) {
  for (vlInt i = index + 1; i < numSegments; i++)
    if (isSegmentWritten(segments[i])) return &segments[i];
  return nullptr;
}

// The bridge fills the last BridgeBytes of a segment. Its address follows from size, so it moves
// whenever prepareForSnapshot or restoreSegmentsAfterSnapshot changes the size.
inline vlInt bridgeAddressOf(const SegmentInfo& segment) {
  return segment.start + static_cast<vlInt>(segment.size) - BridgeBytes;
}

// The free-tree nodes, smallest size first; collected before anything is
// detached so that the walk never sees a tree it is changing.
std::vector<vlInt> freeTreeNodes() {
  std::vector<vlInt> nodes;
  // An explicit stack replaces recursion. Chunks linked through FreeChunkNextIndex are not
  // collected here; the caller follows that list from each node.
  std::vector<vlInt> pending;
  if (freeLists[0] != 0) pending.push_back(freeLists[0]);
  while (!pending.empty()) {
    vlInt node = pending.back();
    pending.pop_back();
    nodes.push_back(node);
    vlInt smaller = fetchPointerofObject(FreeChunkSmallerIndex, node);
    vlInt larger = fetchPointerofObject(FreeChunkLargerIndex, node);
    if (smaller != 0) pending.push_back(smaller);
    if (larger != 0) pending.push_back(larger);
  }
  return nodes;
}

// freeOldSpaceStart as it was before the trimming: the restore puts it back
// (it equals endOfMemory outside a snapshot).
vlInt freeOldSpaceStartBeforeSnapshot;

// Answers false on a short write. Each bridge is changed only for the time of its own write, since
// the running heap goes on using it afterwards.
bool writeSegments(vlImageFile file, uvlInt expectedBytes) {
  uvlInt total = 0;
  for (vlInt i = 0; i < numSegments; i++) {
    SegmentInfo& segment = segments[i];
    if (!isSegmentWritten(segment)) continue;
    SegmentInfo* next = nextWrittenSegment(i);
    vlInt bridge = bridgeAddressOf(segment);
    uint8_t saved[BridgeBytes];
    std::memcpy(saved, reinterpret_cast<void*>(static_cast<uvlIntptr_t>(bridge)), sizeof saved);
    bridgeFromto(&segment, next);
    // In the file the bridge's last two words name the next segment's size.
    longAtput(bridge + 8, next ? static_cast<vlInt>(next->size) : 0);
    longAtput(bridge + 12, 0);
    size_t written =
        vlImageFileWrite(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(segment.start)), 1, segment.size, file);
    // Has to come before the break below, or a failed write would leave the file's version of the
    // bridge in the live heap.
    std::memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(bridge)), saved, sizeof saved);
    total += static_cast<uvlInt>(written);
    if (written != segment.size) break;
  }
  return total == expectedBytes;
}

// Bits that mirror VM settings are cleared and set again from their current values; the other bits
// of imageHeaderFlags pass through unchanged.
uvlInt headerFlagsToWrite() {
  uvlInt flags = imageHeaderFlags & ~(HeaderFlagFullScreen | HeaderFlagFloatsInPlatformOrder |
                                      HeaderFlagFlagInterpretedMethods | HeaderFlagPreemptionDoesNotYield |
                                      HeaderFlagNewFinalization);
  if (fullScreenFlag) flags |= HeaderFlagFullScreen;
  flags |= HeaderFlagFloatsInPlatformOrder;
  if (flagInterpretedMethods) flags |= HeaderFlagFlagInterpretedMethods;
  if (!preemptionYields) flags |= HeaderFlagPreemptionDoesNotYield;
  if (newFinalization) flags |= HeaderFlagNewFinalization;
  return flags;
}

// Fields go out in sequence with no seeks, so their order and widths fix the offsets noted at the
// right. Failures show up only in primFailCode. Runs after the trimming, so sizes are the trimmed
// ones.
void writeHeader(vlImageFile file, uvlInt dataSize) {
  uvlInt firstSize = 0;
  for (vlInt i = 0; i < numSegments && firstSize == 0; i++)
    if (isSegmentWritten(segments[i])) firstSize = segments[i].size;
  putWord32toFile(ImageFormatVersion, file);                      // 0
  putWord32toFile(ImageHeaderBytes, file);                        // 4
  putLongtoFile(dataSize, file);                                  // 8
  putLongtoFile(static_cast<uvlInt>(oldSpaceStart), file);        // 12
  putLongtoFile(static_cast<uvlInt>(specialObjectsOop), file);    // 16
  putLongtoFile(static_cast<uvlInt>(newObjectHash()), file);      // 20
  // The null window system's screen is the size the image last asked for.
  putLongtoFile(savedWindowSize, file);                           // 24
  putLongtoFile(headerFlagsToWrite(), file);                      // 28
  putWord32toFile(extraVMMemory, file);                           // 32
  putShorttoFile(desiredNumStackPages, file);                     // 36
  // Rounded up to whole units of 1024 bytes: 1024 gives 1 and 1025 gives 2.
  putShorttoFile((desiredJexCodeSize + 1023) / 1024, file);       // 38
  putWord32toFile(static_cast<uvlInt>(desiredEdenBytes), file);   // 40
  putShorttoFile(maxExtSemTabSizeSet ? ioGetMaxExtSemTableSize() : 0, file);  // 44
  putShorttoFile(the2ndUnknownShort, file);                       // 46
  putLongtoFile(firstSize, file);                                 // 48
  putLongtoFile(totalFreeOldSpace, file);                         // 52
  putLongtoFile(0, file);                                         // 56
  putLongtoFile(0, file);                                         // 60
}

// Written as one item of count bytes, so a partial write counts as a failure too.
void putBytes(const void* bytes, size_t count, vlImageFile file) {
  if (vlImageFileWrite(bytes, count, 1, file) != 1) failOnce();
}

// Every context loses what only a frame could use; with the flag set every
// method forgets its named-primitive binding. Free chunks, bridges and
// forwarders are skipped.
void makeContextsSnapshotSafeInHeap(vlInt flushExternalPrimitives) {
  auto visit = [flushExternalPrimitives](vlInt obj) {
    if (classIndexOf(obj) <= ForwarderClassIndex) return;
    if (classIndexOf(obj) == MethodContextClassIndex && formatOf(obj) == IndexablePointerFormat) {
      makeContextSnapshotSafe(obj);
    } else if (flushExternalPrimitives && formatOf(obj) >= FirstCompiledMethodFormat) {
      flushExternalPrimitiveOf(obj);
    }
  };
  // Three walks cover the used part of the past space, the used part of eden, and old space from
  // nilObj up to endOfMemory.
  walkSpace(pastSpace.start, pastSpaceStart, visit);
  walkSpace(eden.start, freeStart, visit);
  walkSpace(nilObj, endOfMemory, visit);
}

}  // namespace

extern "C" {

void putWord32toFile(uvlInt value, vlImageFile file) { putBytes(&value, 4, file); }
// Only the low 16 bits are kept: 65537 would be written as 1.
void putShorttoFile(vlInt value, vlImageFile file) {
  uint16_t shortValue = static_cast<uint16_t>(value);
  putBytes(&shortValue, 2, file);
}
void putLongtoFile(uvlInt value, vlImageFile file) { putBytes(&value, 4, file); }

// Answers the context of the frame that was running. Afterwards no stack page is current and
// instructionPointer is 0, so the caller must marry that context again before execution can go on.
vlInt voidVMStateForSnapshotFlushingExternalPrimitivesIf(vlInt flushExternalPrimitives) {
  instructionPointer = 0;
  writeBackHeadFramePointers();
  // The context is fetched or made while the frame still exists, before the loop below divorces
  // it. The stack grows downwards, so stackPointer + BytesPerWord leaves out the top word, the
  // instruction pointer that snapshot pushed.
  vlInt activeContext = frameHasContext(framePointer) ? frameContext(framePointer)
                                                      : marryFrameSP(framePointer, stackPointer + BytesPerWord);
  for (vlInt i = 0; i < numStackPages; i++) {
    if (!isFreeStackPage(&pages[i])) divorceFramesIn(&pages[i]);
  }
  stackPage = nullptr;
  makeContextsSnapshotSafeInHeap(flushExternalPrimitives);
  voidJexCompiledCode();
  return activeContext;
}

// Cuts the free chunk that ends at a segment's bridge out of the segment, recording what
// restoreSegmentsAfterSnapshot needs to undo it. The two must be paired, with the heap left alone
// between them apart from the write.
void prepareForSnapshot(void) {
  freeOldSpaceStartBeforeSnapshot = freeOldSpaceStart;
  for (vlInt i = 0; i < numSegments; i++) {
    segments[i].sizeBeforeSnapshot = segments[i].size;
    segments[i].trailingFreeChunk = 0;
  }
  for (vlInt node : freeTreeNodes()) {
    for (vlInt chunk = node; chunk != 0; chunk = fetchPointerofObject(FreeChunkNextIndex, chunk)) {
      SegmentInfo* segment = segmentContainingObj(chunk);
      // A chunk is trailing when nothing lies between its end and the bridge.
      if (segment != nullptr && addressAfter(chunk) == bridgeAddressOf(*segment)) {
        segment->trailingFreeChunk = chunk;
        break;
      }
    }
  }
  for (vlInt i = 0; i < numSegments; i++) {
    SegmentInfo& segment = segments[i];
    if (segment.trailingFreeChunk == 0) continue;
    vlInt chunkStart = startOfObject(segment.trailingFreeChunk);
    detachFreeObject(segment.trailingFreeChunk);
    // The bridge now begins where the chunk began. With a segment at 1000 and the chunk at 5000,
    // size becomes 4000 + BridgeBytes. It must be set before bridgeFromto, which writes at the
    // segment's end.
    segment.size = static_cast<uvlInt>(chunkStart + BridgeBytes - segment.start);
    bridgeFromto(&segment, i + 1 < numSegments ? &segments[i + 1] : nullptr);
  }
  const SegmentInfo& last = segments[numSegments - 1];
  endOfMemory = bridgeAddressOf(last);
  if (static_cast<uvlInt>(freeOldSpaceStart) > static_cast<uvlInt>(endOfMemory)) freeOldSpaceStart = endOfMemory;
}

void restoreSegmentsAfterSnapshot(void) {
  const SegmentInfo& last = segments[numSegments - 1];
  if (last.trailingFreeChunk != 0) endOfMemory = last.start + static_cast<vlInt>(last.sizeBeforeSnapshot) - BridgeBytes;
  for (vlInt i = numSegments - 1; i >= 0; i--) {
    SegmentInfo& segment = segments[i];
    if (segment.trailingFreeChunk == 0) continue;
    // Read while size is still the trimmed one: this is where the cut chunk started. If the bridge
    // moves back from 5000 to 5800, the 800 bytes between become a free chunk again.
    vlInt chunkStart = bridgeAddressOf(segment);
    segment.size = segment.sizeBeforeSnapshot;
    bridgeFromto(&segment, i + 1 < numSegments ? &segments[i + 1] : nullptr);
    uvlInt bytes = static_cast<uvlInt>(bridgeAddressOf(segment) - chunkStart);
    freeChunkWithBytesat(bytes, chunkStart);
    totalFreeOldSpace += bytes;
    segment.trailingFreeChunk = 0;
  }
  freeOldSpaceStart = freeOldSpaceStartBeforeSnapshot;
}

// Writes to a temporary file beside the image and swaps it in only at the end, so a failure on the
// way leaves the previous image file in place. The outcome is in primFailCode.
void writeImageFileIO(void) {
  using CanWrite = vlInt (*)(void);
  // Without the plugin function there is no check and writing is allowed; an answer of 0 refuses
  // it.
  if (auto canWrite = reinterpret_cast<CanWrite>(ioLoadFunctionFrom("secCanWriteImage", "SecurityPlugin"))) {
    if (canWrite() == 0) return failOnce();
  }
  char temporaryName[VL_PATH_BUFFER_SIZE + 32];
  vlImageFile file = vlImageFileCreateBeside(imageName, temporaryName, sizeof temporaryName);
  if (file == 0) return failOnce();
  uvlInt dataSize = 0;
  for (vlInt i = 0; i < numSegments; i++)
    if (isSegmentWritten(segments[i])) dataSize += segments[i].size;
  if (vlImageFileSeek(file, 0) != 0) failOnce();
  if (primFailCode == 0) writeHeader(file, dataSize);
  // Segment data starts at ImageHeaderBytes, the header size written in the header itself, rather
  // than wherever the last field ended.
  if (primFailCode == 0 && vlImageFileSeek(file, ImageHeaderBytes) != ImageHeaderBytes) failOnce();
  if (primFailCode == 0 && !writeSegments(file, dataSize)) failOnce();
  // Only a file whose every byte reached the disk replaces the image.
  if (vlImageFileFinish(file) != 0) failOnce();
  if (primFailCode == 0 && vlImageFileReplace(temporaryName, imageName) != 0) failOnce();
  if (primFailCode != 0) vlImageFileDiscard(temporaryName);
}

// Answers nonzero only for a wrong argument count, before anything has changed. Later failures are
// dealt with here and answer 0, because by then the stack has been rebuilt.
vlInt snapshot(vlInt embedded) {
  if (argumentCount != 0) {
    primFailCode = PrimErrBadNumArgs;
    return PrimErrBadNumArgs;
  }
  stackPointer -= BytesPerWord;
  *reinterpret_cast<vlInt*>(stackPointer) = static_cast<vlInt>(instructionPointer);
  vlInt activeContext = voidVMStateForSnapshotFlushingExternalPrimitivesIf(1);
  // With every frame gone, the active process needs its context in the heap: a session started
  // from the written image finds there where to continue.
  storePointerofObjectwithValue(SuspendedContextIndex, activeProcess(), activeContext);
  // The collections below may move the context. It is held in tempOop across them and read back
  // afterwards, as the local variable would be stale.
  tempOop = activeContext;

  vlInt savedTenureThreshold = tenureThreshold;
  // With the threshold at the end of new space, every survivor lies below it and is tenured,
  // leaving the objects in the old-space segments that get written.
  tenureThreshold = newSpaceLimit;
  scavengingGCTenuringIf(TenureByAge);
  tenureThreshold = savedTenureThreshold;
  // Extra compaction gathers more free space at the segment ends, where prepareForSnapshot can
  // trim it.
  numCompactionPasses = 3;
  fullGC();
  numCompactionPasses = 2;

  prepareForSnapshot();
  const vlInt freeSpaceChecks = LeakCheckFreeSpace | LeakCheckFullGC;
  if ((checkForLeaks & freeSpaceChecks) == freeSpaceChecks) runLeakCheckerForFreeSpace(freeSpaceChecks);
  activeContext = tempOop;
  tempOop = 0;

  vlInt receiver = 0;
  if (primFailCode == 0) {
    // Slots 0 to 5 are the context's named fields, so stack entry n is slot 5 + n. A stack pointer
    // of 3 gives 2 + 3 + 3 = 8, the third entry.
    vlInt top = StackPointerIndex + 3 + fetchStackPointerOf(activeContext);  // slot 5 + stack pointer
    receiver = fetchPointerofObject(top, activeContext);
    // The written image holds true as the primitive's answer, while the running session gets false
    // below. That is how the image code tells a fresh start from a return after saving.
    storePointerofObjectwithValue(top, activeContext, trueObj);
    writeImageFileIO();
    if (!embedded && primFailCode == 0) {
      using SetTypeAndCreator = vlInt (*)(char*, char*, char*);
      if (auto setType = reinterpret_cast<SetTypeAndCreator>(ioLoadFunctionFrom("setMacFileTypeAndCreator", "FilePlugin"))) {
        char type[] = "STim";
        char creator[] = "FAST";
        setType(imageName, type, creator);
      }
    }
    // The receiver's place is empty again in the running session: false or
    // the receiver goes back there below.
    storePointerofObjectwithValue(top, activeContext, nilObj);
    // One entry fewer, matching the receiver taken off: 3 becomes 2. An immediate integer is no
    // heap reference, so the store needs no check.
    storePointerUncheckedofObjectwithValue(StackPointerIndex, activeContext,
                                           integerObjectOf(fetchStackPointerOf(activeContext) - 1));
  }

  restoreSegmentsAfterSnapshot();
  if ((checkForLeaks & freeSpaceChecks) == freeSpaceChecks) runLeakCheckerForFreeSpace(freeSpaceChecks);
  // Comes after the segments are restored, so execution resumes on the full heap. It sets up the
  // frame and stackPointer that the pushes below rely on.
  marryContextInNewStackPageAndInitializeInterpreterRegisters(activeContext);
  if (primFailCode == 0) {
    *reinterpret_cast<vlInt*>(stackPointer -= BytesPerWord) = falseObj;
    return 0;
  }
  // The receiver was taken off the stack only when the write was tried.
  if (receiver != 0) *reinterpret_cast<vlInt*>(stackPointer -= BytesPerWord) = receiver;
  // The failed primitive's method is activated here to run its fallback code, with the receiver
  // back on the stack first.
  activateNewMethod();
  primFailCode = 0;
  return 0;
}

}  // extern "C"
