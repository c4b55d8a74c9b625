// Heap self-checks: the leak checks over the heap map (heap, interpreter,
// stack, free space), free-tree validation, the sorted-list check, the
// path-search clean-up and the mark census.
#include "vm/debug/leak_checks.h"

#include <cstdio>
#include <unordered_set>

#include "jit/jexit.h"
#include "platform/host/heap_map.h"
#include "vm/debug/frame_printers.h"
#include "vm/debug/object_printers.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/callbacks.h"
#include "vm/exec/execution_registers.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/heap_enumeration.h"  // walkSpace
#include "vm/memory/obj_stacks.h"
#include "vm/gc/scavenger.h"
#include "vm/prims/display_primitives.h"
#include "vm/prims/profiling.h"

extern "C" {
// A set of LeakCheck bits choosing which collections are followed by a check. It starts at zero,
// so checks are off until a bit is set.
vlInt checkForLeaks;
}

// Pads to ten columns, the width of 0x and eight digits: 255 becomes six spaces and 0xff. The cast
// to unsigned stops a negative value from being widened with sign bits. Returning a struct gives
// each call its own buffer, so several can appear in one printf.
HexText hexText(vlInt value) {
  char digits[16];
  snprintf(digits, sizeof digits, "0x%lx", static_cast<unsigned long>(static_cast<uvlInt>(value)));
  HexText hex;
  snprintf(hex.text, sizeof hex.text, "%10s", digits);
  return hex;
}

namespace {

#define HX(v) hexText(v).text

// Covers only the filled parts of young space: past space up to pastSpaceStart and eden up to
// freeStart. The visitor is used twice, so it is passed as it stands and not forwarded.
template <typename Visit>
void walkYoungSpaces(Visit&& visit) {
  walkSpace(pastSpace.start, pastSpaceStart, visit);
  walkSpace(eden.start, freeStart, visit);
}
template <typename Visit>
void walkOldSpace(Visit&& visit) {
  // With no nilObj there is no old space to walk yet.
  if (nilObj != 0) walkSpace(nilObj, endOfMemory, visit);
}

// What a mapped address means depends on who filled the map last: accessible objects after
// clearLeakMapAndMapAccessibleObjects, free chunks inside checkFreeSpace. An address that is not
// word-aligned is answered without consulting the map.
bool isMapped(vlInt address) { return (address & 3) == 0 && heapMapAtWord(address) != 0; }

void reportFrameThing(const char* text, char* fp, vlInt* address) {
  printFrameThingandFrameat(text, fp, reinterpret_cast<char*>(address));
}

// Expects the map to hold objects, so a mapped list head means the list leads to an object in use.
// checkFreeSpace makes the opposite test with free chunks mapped.
bool checkFreeListHeads() {
  bool ok = true;
  for (vlInt i = 0; i < NumFreeLists; i++) {
    if (freeLists[i] != 0 && isMapped(freeLists[i])) {
      printf("leak in free list %ld to non-free %s\n", static_cast<long>(i), HX(freeLists[i]));
      ok = false;
    }
  }
  return ok;
}

// The links of an old free chunk. mappedIsFault: whether a link to a mapped
// address is the fault (objects mapped) or a link to an unmapped one (free
// chunks mapped).
bool checkFreeChunkLinks(vlInt chunk, bool mappedIsFault) {
  bool ok = true;
  const char* suffix = mappedIsFault ? " is mapped" : " is unmapped";
  vlInt next = fetchPointerofObject(FreeChunkNextIndex, chunk);
  // One comparison serves both meanings of the map. With mappedIsFault true a mapped link is
  // reported, with false an unmapped one; a link of 0 ends a chain and is accepted.
  if (next != 0 && isMapped(next) == mappedIsFault) {
    printf("leak in free chunk %s @ 0 = %s%s\n", HX(chunk), HX(next), suffix);
    ok = false;
  }
  if (bytesInObject(chunk) >= FreeTreeMinBytes) {
    // Relies on the parent, smaller and larger indices being consecutive. Chunks below
    // FreeTreeMinBytes are not tree nodes, so their further slots are not read.
    for (vlInt s = FreeChunkParentIndex; s <= FreeChunkLargerIndex; s++) {
      vlInt link = fetchPointerofObject(s, chunk);
      if (link != 0 && isMapped(link) == mappedIsFault) {
        printf("leak in free chunk %s @ %ld = %s%s\n", HX(chunk), static_cast<long>(s), HX(link), suffix);
        ok = false;
      }
    }
  }
  return ok;
}

// Refills the map with old-space free chunks, replacing any object map. A caller that wants object
// checks afterwards must map the objects again. Here a pointer from an object to a mapped address
// is the leak, while list heads and chunk links must be mapped.
bool checkFreeSpace() {
  clearHeapMap();
  walkOldSpace([](vlInt obj) {
    if (classIndexOf(obj) == FreeChunkClassIndex) heapMapAtWordPut(obj, 1);
  });
  bool ok = true;
  for (vlInt i = 0; i < NumFreeLists; i++) {
    if (freeLists[i] != 0 && !isMapped(freeLists[i])) {
      printf("leak in free list %ld to non-free %s\n", static_cast<long>(i), HX(freeLists[i]));
      ok = false;
    }
  }
  auto checkSlots = [&ok](vlInt obj) {
    for (vlInt s = 0, n = numPointerSlotsOf(obj); s < n; s++) {
      vlInt value = fetchPointerofObject(s, obj);
      if (isNonImmediate(value) && isMapped(value)) {
        printf("object leak in %s @ %ld = %s is free\n", HX(obj), static_cast<long>(s), HX(value));
        ok = false;
      }
    }
  };
  walkYoungSpaces([&](vlInt obj) {
    // A free chunk in young space is itself a fault, and its slots are not examined as object
    // fields.
    if (classIndexOf(obj) == FreeChunkClassIndex) {
      printf("young object %s is free\n", HX(obj));
      ok = false;
      return;
    }
    checkSlots(obj);
  });
  walkOldSpace([&](vlInt obj) {
    if (classIndexOf(obj) != FreeChunkClassIndex) {
      checkSlots(obj);
      return;
    }
    if (!isMapped(obj)) {
      printf("leak in free chunk %s is unmapped?! \n", HX(obj));
      ok = false;
    }
    if (!checkFreeChunkLinks(obj, false)) ok = false;
  });
  return ok;
}

// The set may hold only old objects. Alignment is tested first so that a bad pointer gets its own
// message and isYoungObject is asked only about a mapped address.
bool checkRememberedSetEntries() {
  bool ok = true;
  for (vlInt i = 0; i < rememberedSetSize; i++) {
    vlInt entry = rememberedSet[i];
    if ((entry & 7) != 0) {
      printf("misaligned oop in remembered set @ %ld = %s\n", static_cast<long>(i), HX(entry));
      ok = false;
    } else if (!isMapped(entry)) {
      printf("object leak in remembered set @ %ld = %s\n", static_cast<long>(i), HX(entry));
      ok = false;
    } else if (isYoungObject(entry)) {
      printf("non-root in remembered set @ %ld = %s\n", static_cast<long>(i), HX(entry));
      ok = false;
    }
  }
  return ok;
}

// A root of nilObj means no queue exists, which counts as sound. When excludeUnmarked is set, an
// unmapped entry is tolerated if it is a young, unmarked object.
bool checkMournQueue(vlInt excludeUnmarked) {
  bool ok = true;
  vlInt top = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
  if (top == nilObj) return true;
  forEachObjStackPage(top, [&](vlInt page) {
    // The page's top counts the entries in use, which start after the ObjStackFixedSlots
    // management slots; the index reported is relative to the first entry.
    for (vlInt i = 0, n = fetchPointerofObject(ObjStackTopx, page); i < n; i++) {
      vlInt entry = fetchPointerofObject(ObjStackFixedSlots + i, page);
      if (isImmediate(entry) || (entry & 7) != 0) {
        printf("misaligned oop in mournQueue @ %ld in %s = %s\n", static_cast<long>(i), HX(page), HX(entry));
        ok = false;
      } else if (!isMapped(entry) && !(excludeUnmarked && isYoungObject(entry) && !isMarked(entry))) {
        printf("object leak in mournQueue @ %ld in %s = %s\n", static_cast<long>(i), HX(page), HX(entry));
        ok = false;
      }
    }
  });
  return ok;
}

// Both tables are used from index 1 up to and including their count. remapBuffer holds the values
// themselves, whereas extraRoots holds addresses of variables, and such a variable may still be 0.
bool checkExternalRoots() {
  bool ok = true;
  for (vlInt i = 1; i <= remapBufferCount; i++) {
    vlInt value = remapBuffer[i];
    if (isImmediate(value)) continue;
    if ((value & 7) != 0) {
      printf("misaligned remapRoot @ %ld = %s\n", static_cast<long>(i), HX(value));
      ok = false;
    } else if (!isMapped(value)) {
      printf("object leak in remapRoots @ %ld = %s\n", static_cast<long>(i), HX(value));
      ok = false;
    }
  }
  for (vlInt i = 1; i <= extraRootCount; i++) {
    vlInt value = *extraRoots[i];
    if (isImmediate(value) || value == 0) continue;
    if ((value & 7) != 0) {
      printf("misaligned extraRoot @ %ld => %s\n", static_cast<long>(i), HX(value));
      ok = false;
    } else if (!isMapped(value)) {
      printf("object leak in extraRoots @ %ld => %s\n", static_cast<long>(i), HX(value));
      ok = false;
    }
  }
  return ok;
}

// Stops at the first young pointer. Immediates are ruled out before the range test, since their
// bits are no address.
bool refersToYoung(vlInt obj) {
  for (vlInt s = 0, n = numPointerSlotsOf(obj); s < n; s++) {
    vlInt value = fetchPointerofObject(s, obj);
    if (isNonImmediate(value) && isYoungObject(value)) return true;
  }
  return false;
}

}  // namespace

extern "C" {

vlInt leakCheckFullGC(void) { return (checkForLeaks & LeakCheckFullGC) != 0; }
vlInt leakCheckNewSpaceGC(void) { return (checkForLeaks & LeakCheckNewSpaceGC) != 0; }
vlInt leakCheckIncremental(void) { return (checkForLeaks & LeakCheckIncremental) != 0; }
vlInt leakCheckBecome(void) { return (checkForLeaks & LeakCheckBecome) != 0; }

// Must run before the heap, interpreter and stack checks, which treat an unmapped pointer as a
// leak. Old objects with class index 7 or below stay out of the map, so a pointer to a free chunk
// is caught. Machine-code methods are added last so that references to them don't count as leaks.
void clearLeakMapAndMapAccessibleObjects(void) {
  clearHeapMap();
  walkYoungSpaces([](vlInt obj) { heapMapAtWordPut(obj, 1); });
  walkOldSpace([](vlInt obj) {
    if (classIndexOf(obj) > 7) heapMapAtWordPut(obj, 1);
  });
  addJexMethodsToHeapMap();
}

// Tests both young and old objects against the object map, then the tables that refer to them. It
// doesn't stop at the first fault, so one run reports them all. With excludeUnmarkedObjs, unmarked
// objects are skipped, which suits a moment between marking and sweeping.
vlInt checkHeapIntegrityclassIndicesShouldBeValid(vlInt excludeUnmarkedObjs, vlInt classIndicesShouldBeValid) {
  bool ok = checkFreeListHeads();
  vlInt rememberedCount = 0;
  // A hashed copy of the remembered set, so each membership test below avoids a scan of the table.
  std::unordered_set<vlInt> inSet(rememberedSet, rememberedSet + rememberedSetSize);
  auto checkObject = [&](vlInt obj, bool young) {
    vlInt classIndex = classIndexOf(obj);
    if (classIndex == FreeChunkClassIndex) {
      if (young) {
        printf("young object %s is free\n", HX(obj));
        ok = false;
        return;
      }
      if (isMapped(obj)) {
        printf("leak in free chunk %s is mapped?! \n", HX(obj));
        ok = false;
      }
      if (!checkFreeChunkLinks(obj, true)) ok = false;
      return;
    }
    if (excludeUnmarkedObjs && !isMarked(obj)) return;
    if (young && isRemembered(obj)) {
      printf("young object %s is remembered\n", HX(obj));
      ok = false;
    }
    // Indices up to LastHiddenClassIndex are exempt because they need not have a class in the
    // table.
    if (classIndicesShouldBeValid && classIndex > LastHiddenClassIndex && classOrNilAtIndex(classIndex) == nilObj) {
      printf("object leak in %s invalid class index %ld -> nilObj\n", HX(obj), static_cast<long>(classIndex));
      ok = false;
    }
    if (classIndex == ForwarderClassIndex) {
      // Only the target slot of a forwarder means anything, so the general slot loop is not used
      // for it.
      vlInt target = fetchPointerofObject(0, obj);
      if (isNonImmediate(target) && !isMapped(target)) {
        printf("object leak in forwarder %s to unmapped %s\n", HX(obj), HX(target));
        ok = false;
      }
    } else {
      for (vlInt s = 0, n = numPointerSlotsOf(obj); s < n; s++) {
        vlInt value = fetchPointerofObject(s, obj);
        // A method just allocated has 0 for its header: a header, no pointer.
        if (s == 0 && value == 0 && isCompiledMethod(obj)) continue;
        if (isNonImmediate(value) && !isMapped(value)) {
          printf("object leak in %s @ %ld = %s\n", HX(obj), static_cast<long>(s), HX(value));
          ok = false;
        }
      }
    }
    if (young) return;
    // Two rules hold for old objects: one flagged as remembered must be in the set, and one not
    // flagged must not point to a young object. If the second broke, a scavenge would miss that
    // pointer.
    if (isRemembered(obj)) {
      rememberedCount++;
      if (inSet.find(obj) == inSet.end()) {
        printf("remembered object %s is not in remembered table\n", HX(obj));
        ok = false;
      }
    } else if (refersToYoung(obj)) {
      printf("unremembered object %s contains young oop(s)\n", HX(obj));
      ok = false;
    }
  };
  walkYoungSpaces([&](vlInt obj) { checkObject(obj, true); });
  walkOldSpace([&](vlInt obj) {
    if (classIndexOf(obj) == FreeChunkClassIndex || classIndexOf(obj) > 7) checkObject(obj, false);
  });
  // A differing count is printed but doesn't change the result. Objects skipped as unmarked are
  // not counted, so they can cause a difference.
  if (rememberedCount != rememberedSetSize)
    printf("root count mismatch. #heap roots %ld; #roots %ld\n", static_cast<long>(rememberedCount),
           static_cast<long>(rememberedSetSize));
  if (!checkRememberedSetEntries()) ok = false;
  if (!checkMournQueue(excludeUnmarkedObjs)) ok = false;
  if (!checkExternalRoots()) ok = false;
  return ok ? 1 : 0;
}

// Returns 1 for a mapped object, an immediate or 0, and 0 after printing a leak. The object map
// must be current.
vlInt checkOopIntegritynamed(vlInt oop, const char* name) {
  // 0: a variable that holds no object yet.
  if (oop == 0 || isImmediate(oop) || isMapped(oop)) return 1;
  printf("%s leak %s\n", name, HX(oop));
  return 0;
}

vlInt checkOopIntegritynamedindex(vlInt oop, const char* name, vlInt index) {
  if (oop == 0 || isImmediate(oop) || isMapped(oop)) return 1;
  printf("%s leak @ %ld = %s\n", name, static_cast<long>(index), HX(oop));
  return 0;
}

vlInt checkInterpreterIntegrity(void) {
  bool ok = checkOopIntegritynamed(specialObjectsOop, "specialObjectsOop");
  // Results are joined with &= and not &&, so a leak in one variable doesn't keep the later ones
  // from being checked.
  if (newMethod != 0) ok &= checkOopIntegritynamed(newMethod, "newMethod") != 0;
  ok &= checkOopIntegritynamed(profileProcess, "profileProcess") != 0;
  ok &= checkOopIntegritynamed(profileMethod, "profileMethod") != 0;
  ok &= checkOopIntegritynamed(profileSemaphore, "profileSemaphore") != 0;
  if (tempOop != 0) ok &= checkOopIntegritynamed(tempOop, "tempOop") != 0;
  if (tempOop2 != 0) ok &= checkOopIntegritynamed(tempOop2, "tempOop2") != 0;
  if (tempOop3 != 0) ok &= checkOopIntegritynamed(tempOop3, "tempOop3") != 0;
  for (vlInt level = 1; level <= jmpDepth; level++) {
    ok &= checkOopIntegritynamedindex(suspendedCallbacks[level], "suspendedCallbacks", level) != 0;
    ok &= checkOopIntegritynamedindex(suspendedMethods[level], "suspendedMethods", level) != 0;
  }
  // The log is a ring of three-word entries and traceLogIndex is the next place to write. Stepping
  // back three words gives the latest entry: index 0 wraps to TraceLogWords - 3. If that entry
  // starts with 0, nothing has been logged.
  const vlInt previous = (traceLogIndex + TraceLogWords - 3) % TraceLogWords;
  if (traceLog[previous] != 0) {
    // A non-zero word at the write position means the ring has wrapped and is full of entries;
    // otherwise only those before the position are valid.
    const vlInt end = traceLog[traceLogIndex] != 0 ? TraceLogWords : traceLogIndex;
    for (vlInt i = 0; i < end; i += 3) {
      // Only the first two words of an entry are checked as objects; the third is skipped.
      for (vlInt w = i; w < i + 2; w++)
        if (isNonImmediate(traceLog[w]) && traceLog[w] != 0)
          ok &= checkOopIntegritynamedindex(traceLog[w], "traceLog", w) != 0;
    }
  }
  return ok ? 1 : 0;
}

vlInt checkStackIntegrity(void) {
  if (pages == nullptr) return 1;
  // Brings the page's head frame pointers up to date first, since the slot walk starts from them.
  writeBackHeadFramePointers();
  bool ok = true;
  for (vlInt i = 0; i < numStackPages; i++) {
    StackPage* page = &pages[i];
    if (isFreeStackPage(page)) continue;
    walkStackPageSlots(page, [&ok](FrameSlotKind kind, vlInt* slot, char* fp, vlInt*) {
      vlInt value = *slot;
      switch (kind) {
        case FrameSlotKind::Stacked:
          if (isNonImmediate(value) && !isMapped(value)) {
            reportFrameThing("object leak in frame temp", fp, slot);
            ok = false;
          }
          return;
        case FrameSlotKind::BaseFrameWords:
          if (isNonImmediate(value) && !isMapped(value)) {
            reportFrameThing("object leak in frame arg", fp, slot);
            ok = false;
          }
          return;
        case FrameSlotKind::Context:
          // The tests build on one another: the context must be mapped before its class is read,
          // and be a context before its slot 0 is taken as a frame link. A married context holds
          // its frame's address plus 1 there, an aligned pointer tagged as an integer: frame
          // 0x1000 is stored as 0x1001.
          if (!isMapped(value)) {
            reportFrameThing("object leak in frame ctxt", fp, slot);
            ok = false;
          } else if (classIndexOf(value) != MethodContextClassIndex) {
            reportFrameThing("frame ctxt should be context", fp, slot);
            ok = false;
          } else if (!isIntegerObject(fetchPointerofObject(0, value))) {
            reportFrameThing("frame ctxt should be married", fp, slot);
            ok = false;
          } else if (fetchPointerofObject(0, value) != static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(fp)) + 1) {
            reportFrameThing("frame ctxt should be married to this frame ", fp, slot);
            ok = false;
          }
          return;
        case FrameSlotKind::InterpreterMethod:
          if (!isMapped(value)) {
            reportFrameThing("object leak in iframe mthd", fp, slot);
            ok = false;
          }
          return;
        case FrameSlotKind::MachineCodeMethod:
          // Checks the home method obtained from the frame and not the slot's value, because the
          // method field of a machine-code frame also carries flag bits.
          if (!isMapped(static_cast<vlInt>(mframeHomeMethod(fp)))) {
            reportFrameThing("object leak in mframe mthd", fp, slot);
            ok = false;
          }
          return;
      }
    });
  }
  return ok ? 1 : 0;
}

// Returns 1 at once if none of the given bits is enabled in checkForLeaks. Otherwise it maps the
// objects, then runs the four checks one after another whatever the earlier ones found. The
// inverted strip of the display shows which kind of check is running.
vlInt runLeakCheckerFor(vlInt gcKindBits) {
  if ((checkForLeaks & gcKindBits) == 0) return 1;
  if (gcKindBits & LeakCheckFullGC) reverseDisplayFromto(0, 7);
  else reverseDisplayFromto(8, 15);
  clearLeakMapAndMapAccessibleObjects();
  bool ok = checkHeapIntegrityclassIndicesShouldBeValid(0, 1) != 0;
  ok &= checkInterpreterIntegrity() != 0;
  ok &= checkStackIntegrity() != 0;
  ok &= checkIntegrityOfObjectReferencesInCode(gcMode) != 0;
  return ok ? 1 : 0;
}

// Looks only at the bits passed in, not at checkForLeaks. It leaves the heap map holding free
// chunks, so it can't be run between the mapping and the checks of runLeakCheckerFor.
bool runLeakCheckerForFreeSpace(vlInt gcKindBits) {
  if ((gcKindBits & LeakCheckFreeSpace) == 0) return true;
  reverseDisplayFromto(16, 19);
  return checkFreeSpace();
}

// Returns nullptr for a valid subtree, or the text of the first fault found. Alignment and old
// space are tested before any field is read. Each child must name the node it was reached from as
// its parent, and the root must have parent 0.
const char* validFreeTreeChunkparent(vlInt chunk, vlInt parent) {
  if (chunk == 0) return nullptr;
  if ((chunk & 7) != 0 || !isInOldSpace(chunk)) return "not in old space";
  if (bytesInObject(chunk) < FreeTreeMinBytes) return "too small";
  if (fetchPointerofObject(FreeChunkParentIndex, chunk) != parent) return "bad parent";
  if (const char* fault = validFreeTreeChunkparent(fetchPointerofObject(FreeChunkSmallerIndex, chunk), chunk))
    return fault;
  return validFreeTreeChunkparent(fetchPointerofObject(FreeChunkLargerIndex, chunk), chunk);
}

bool validFreeTree(void) { return validFreeTreeChunkparent(freeLists[0], 0) == nullptr; }

// Each free chunk's slot 0 holds the XOR of its neighbours' addresses, with 0 beyond either end.
// Between 0x100 and 0x200 the middle chunk holds 0x300; coming from 0x100, 0x300 ^ 0x100 gives
// 0x200. The heap walk goes by rising address, so meeting exactly the expected chunk each time
// proves that the list is sorted and complete.
vlInt checkTraversableSortedFreeList(void) {
  if (firstFreeChunk == 0) return lastFreeChunk == 0 ? 1 : 0;
  vlInt previous = 0;
  vlInt expected = firstFreeChunk;
  bool ok = true;
  walkOldSpace([&](vlInt obj) {
    if (!ok || classIndexOf(obj) != FreeChunkClassIndex) return;
    if (obj != expected) {
      ok = false;
      return;
    }
    vlInt next = previous ^ fetchPointerofObject(0, obj);
    previous = obj;
    expected = next;
  });
  // After the last chunk the next link must work out as 0, and that chunk must be lastFreeChunk; a
  // list that runs on past the heap walk fails here.
  return ok && expected == 0 && previous == lastFreeChunk ? 1 : 0;
}

// Clears the marks a path search leaves on frames and objects. The head frame pointers are written
// back first, so the newest frames are reached too.
void unmarkAfterPathTo(void) {
  if (pages != nullptr) {
    writeBackHeadFramePointers();
    for (vlInt i = 0; i < numStackPages; i++) {
      if (isFreeStackPage(&pages[i])) continue;
      for (char* fp = pages[i].headFP; fp != nullptr; fp = frameCallerFP(fp)) {
        // The frame mark is a bit in an existing word: 4 in the method field of a machine-code
        // frame, 2 in the flags of an interpreter frame. Masking leaves the other bits as they
        // are.
        if (isMachineCodeFrame(fp)) frameMethodFieldput(fp, frameMethodField(fp) & ~4);
        else iframeFlagsput(fp, iframeFlags(fp) & ~2);
      }
    }
  }
  auto unmark = [](vlInt obj) { setIsMarkedOfto(obj, false); };
  walkOldSpace([&](vlInt obj) {
    // Segment bridges keep their mark bit; only the other old-space entries are cleared.
    if (classIndexOf(obj) != SegmentBridgeClassIndex) unmark(obj);
  });
  walkYoungSpaces(unmark);
}

// Bit 1 of printFlags lists marked objects and bit 2 unmarked ones, so 3 lists both and 0 prints
// the totals alone. Old-space entries with class index 7 or below, free chunks among them, are not
// counted.
void countMarkedAndUnmarkdObjects(vlInt printFlags) {
  long marked = 0;
  long unmarked = 0;
  auto census = [&](vlInt obj) {
    if (isMarked(obj)) {
      marked++;
      if (printFlags & 1) shortPrintOop(obj);
    } else {
      unmarked++;
      if (printFlags & 2) shortPrintOop(obj);
    }
  };
  walkYoungSpaces(census);
  walkOldSpace([&](vlInt obj) {
    if (classIndexOf(obj) > 7) census(obj);
  });
  printf("n marked: %ld\nn unmarked: %ld\n", marked, unmarked);
}

}  // extern "C"
