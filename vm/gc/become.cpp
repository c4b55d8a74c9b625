// Become: validation, the in-place and out-of-place exchanges and one-way
// forwarding, the eager fix-ups that follow, and the forwarder-following
// operations used by the collectors and the send machinery.
#include "vm/gc/become.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "jit/jexit.h"
#include "vm/exec/contexts.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_verdicts.h"
#include "vm/exec/receiver_fields.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/gc_roots.h"
#include "vm/debug/leak_checks.h"
#include "vm/memory/new_space.h"
#include "vm/gc/scavenger.h"
#include "vm/prims/primitives.h"
#include "vm/prims/profiling.h"

extern "C" {

vlInt becomeEffectsFlags;

}  // extern "C"

namespace {

constexpr vlInt SchedulerAssociation = 3;
constexpr vlInt SpecialSelectorsIndex = 23;
constexpr vlInt ExternalObjectsArrayIndex = 38;
constexpr vlInt SemaphoreSlots[] = {17, 30, 29, 41};  // low space, interrupt, timer, finalization
constexpr vlInt ProcessListsIndex = 0;
constexpr vlInt FirstLinkIndex = 0;
constexpr vlInt LastLinkIndex = 1;
constexpr vlInt NextLinkIndex = 0;

bool isPureBitsFormat(vlInt format) { return format >= SixtyFourBitIndexableFormat && format < FirstCompiledMethodFormat; }
bool isPointerOrMethodFormat(vlInt format) { return format <= EphemeronFormat || format >= FirstCompiledMethodFormat; }

bool occupiesClassTableEntry(vlInt obj) {
  vlInt hash = rawHashBitsOf(obj);
  return hash != 0 && classAtIndex(hash) == obj;
}

void followSlotsOfPointerObject(vlInt obj) {
  if (isNonImmediate(obj) && obj != 0 && isPointerOrMethodFormat(formatOf(obj))) followForwardedObjectFieldstoDepth(obj, 0);
}

bool refersToYoung(vlInt obj) {
  for (vlInt i = 0, n = numPointerSlotsOf(obj); i < n; i++) {
    vlInt value = fetchPointerofObject(i, obj);
    if (isNonImmediate(value) && isYoungObject(value)) return true;
  }
  return false;
}

// ---- Clones for out-of-place exchanges ------------------------------------------
// Every clone is allocated before anything changes, so that a become that
// cannot get its memory fails with nothing changed. A clone is filled from
// its source only when its pair is exchanged, since an earlier pair may still
// change the source.

// An object of the source's size: in eden below the scavenge threshold, else
// in old space (asking for a scavenge as instantiation does); 0 when old space
// has no room.
vlInt allocateCloneSpace(vlInt source) {
  const vlInt slots = numSlotsOf(source);
  const vlInt bytes = objectBytesForSlots(slots);
  const vlInt format = formatOf(source);
  const vlInt classIndex = classIndexOf(source);
  if (static_cast<uvlInt>(freeStart) + static_cast<uvlInt>(bytes) <= static_cast<uvlInt>(scavengeThreshold))
    return allocateNewSpaceSlotsformatclassIndex(slots, format, classIndex);
  if (!needGCFlag) {
    needGCFlag = 1;
    forceInterruptCheck();
  }
  return allocateSlotsInOldSpacebytesformatclassIndex(slots, static_cast<uvlInt>(bytes), format, classIndex);
}

// A shallow copy with a fresh header (hash 0, no flags), forwarders in pointer
// slots followed, remembered when it is old and needs to be.
void fillCloneFrom(vlInt copy, vlInt source) {
  const vlInt format = formatOf(source);
  const vlInt slots = numSlotsOf(source);
  uvlLong header = headerForSlotsformatclassIndex(rawNumSlotsOf(copy), format, classIndexOf(source));
  long64Atput(copy, header);
  bool young = false;
  if (format <= EphemeronFormat) {
    // A context's slots above its stack pointer hold nothing to follow.
    const vlInt pointers = numPointerSlotsOf(source);
    for (vlInt i = 0; i < slots; i++) {
      vlInt value = fetchPointerofObject(i, source);
      if (i < pointers) {
        value = followMaybeForwarded(value);
        if (isNonImmediate(value) && isYoungObject(value)) young = true;
      }
      storePointerUncheckedofObjectwithValue(i, copy, value);
    }
  } else {
    memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(firstFixedField(copy))),
           reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(firstFixedField(source))), 4 * static_cast<size_t>(slots));
    if (format >= FirstCompiledMethodFormat) {
      if (!isIntegerObject(fetchPointerofObject(0, source)))
        storePointerUncheckedofObjectwithValue(0, copy, methodHeaderOfMaybeJexed(source));
      young = isYoungObject(source) || isRemembered(source) || refersToYoung(copy);
    }
  }
  if (isOldNonImm(copy) && young && !isRemembered(copy)) remember(copy);
}

struct PlannedExchange {
  vlInt obj1;
  vlInt obj2;
  bool inPlace;
  vlInt clone1;  // to hold obj1's contents: the identity obj2 takes
  vlInt clone2;
};

void releaseClone(vlInt clone) {
  // A young clone is garbage for the next scavenge; an old one goes back now.
  if (clone != 0 && isOldNonImm(clone)) freeObject(clone);
}

// Decides each pair of a two-way become and allocates the clones of the pairs
// exchanged out of place, following in advance the forwarders that earlier
// pairs will leave (an object may stand in more than one pair). Answers false,
// with every clone released, when memory runs out.
bool planTwoWayBecome(vlInt array1, vlInt array2, std::vector<PlannedExchange>& plan) {
  std::unordered_map<vlInt, vlInt> willForwardTo;
  auto resolve = [&](vlInt obj) {
    for (auto it = willForwardTo.find(obj); it != willForwardTo.end(); it = willForwardTo.find(obj)) obj = it->second;
    return obj;
  };
  const vlInt n = numSlotsOf(array1);
  for (vlInt i = 0; i < n; i++) {
    PlannedExchange p{resolve(fetchPointerofObject(i, array1)), resolve(fetchPointerofObject(i, array2)), true, 0, 0};
    if (p.obj1 != p.obj2) {
      p.inPlace = numSlotsOf(p.obj1) == numSlotsOf(p.obj2) && !occupiesClassTableEntry(p.obj1) &&
                  !occupiesClassTableEntry(p.obj2);
      if (!p.inPlace) {
        p.clone1 = allocateCloneSpace(p.obj1);
        p.clone2 = p.clone1 == 0 ? 0 : allocateCloneSpace(p.obj2);
        if (p.clone2 == 0) {
          releaseClone(p.clone1);
          for (const PlannedExchange& q : plan) {
            releaseClone(q.clone1);
            releaseClone(q.clone2);
          }
          return false;
        }
        willForwardTo[p.obj1] = p.clone2;
        willForwardTo[p.obj2] = p.clone1;
      }
    }
    plan.push_back(p);
  }
  return true;
}

bool isContext(vlInt obj) { return classIndexOf(obj) == MethodContextClassIndex && formatOf(obj) == IndexablePointerFormat; }

// A married context's fields live in its frame: they are read through a
// context clone made for the purpose. Only married contexts need one, and
// there are no more of them than frames, which the eden reserve is sized
// for; a single context is copied directly, so that a become of many
// contexts allocates nothing beyond the clones it planned.
void fillCloneForExchange(vlInt clone, vlInt source) {
  const bool married = isContext(source) && isMarriedOrWidowedContext(source) && !isWidowedContext(source);
  fillCloneFrom(clone, married ? cloneContext(source) : source);
}

void makeForwarderRemembering(vlInt obj, vlInt target) {
  if (isOldNonImm(obj) && !isRemembered(obj) && isNonImmediate(target) && isYoungObject(target)) remember(obj);
  forwardTo(obj, target);
}

bool isInOtherGeneration(vlInt obj, vlInt target) {
  return isNonImmediate(target) && isYoungObject(obj) != isYoungObject(target);
}

void outOfPlaceBecome(const PlannedExchange& p, vlInt copyHashFlag) {
  const vlInt clone1 = p.clone1;
  const vlInt clone2 = p.clone2;
  fillCloneForExchange(clone1, p.obj1);
  fillCloneForExchange(clone2, p.obj2);
  const vlInt hash1 = rawHashBitsOf(p.obj1);
  const vlInt hash2 = rawHashBitsOf(p.obj2);
  const bool occupied1 = occupiesClassTableEntry(p.obj1);
  const bool occupied2 = occupiesClassTableEntry(p.obj2);
  setRawHashBitsOfto(clone1, copyHashFlag ? hash1 : hash2);
  setRawHashBitsOfto(clone2, copyHashFlag ? hash2 : hash1);
  if (isInOtherGeneration(p.obj1, clone2) || isInOtherGeneration(p.obj2, clone1)) becomeEffectsFlags |= OldBecameNewFlag;
  makeForwarderRemembering(p.obj1, clone2);
  makeForwarderRemembering(p.obj2, clone1);
  // With the hashes travelling with the contents, a class's entry must name
  // the clone that now carries its hash.
  if (copyHashFlag) {
    if (occupied1) classAtIndexput(hash1, clone1);
    if (occupied2) classAtIndexput(hash2, clone2);
  }
}

// ---- Fix-ups after a become ---------------------------------------------------------

void followVariable(vlInt* variable) {
  if (*variable != 0 && isOopForwarded(*variable)) *variable = followForwarded(*variable);
}

void followMethodCacheMethods() {
  for (vlInt e = 0; e < MethodCacheEntries; e++) {
    vlInt* entry = &methodCache[4 * e + 1];
    if (entry[0] != 0 && entry[1] != 0 && entry[2] != 0 && isOopForwarded(entry[2])) entry[2] = followForwarded(entry[2]);
  }
}

// An entry whose class, or a superclass of it, changed identity found its
// method in dictionaries that the class no longer reaches, or not first.
void dropCacheEntriesOfInvalidClasses() {
  for (vlInt e = 0; e < MethodCacheEntries; e++) {
    vlInt* entry = &methodCache[4 * e + 1];
    if (entry[0] == 0 && entry[1] == 0) continue;
    if (classTagChangedByBecome(entry[1] & ClassIndexMask)) entry[0] = entry[1] = 0;
  }
}

bool hasSlots(vlInt obj, vlInt n) {
  return isNonImmediate(obj) && obj != 0 && formatOf(obj) <= EphemeronFormat && numSlotsOf(obj) >= n;
}

void followSchedulerAndSpecialSemaphores() {
  vlInt association = maybeSplObj(SchedulerAssociation);
  if (hasSlots(association, 2)) {
    followForwardedObjectFieldstoDepth(association, 1);
    vlInt scheduler = fetchPointerofObject(1, association);
    if (hasSlots(scheduler, 1)) {
      vlInt lists = followFieldofObject(ProcessListsIndex, scheduler);
      if (hasSlots(lists, 0)) {
        followForwardedObjectFieldstoDepth(lists, 0);
        for (vlInt i = 0, n = numSlotsOf(lists); i < n; i++) {
          vlInt list = fetchPointerofObject(i, lists);
          if (!hasSlots(list, 2)) continue;
          followFieldofObject(FirstLinkIndex, list);
          followFieldofObject(LastLinkIndex, list);
          // The list's processes; a bounded walk guards against a cycle.
          vlInt guard = 1 << 20;
          for (vlInt p = fetchPointerofObject(FirstLinkIndex, list); hasSlots(p, 1) && guard-- > 0;)
            p = followFieldofObject(NextLinkIndex, p);
        }
      }
    }
  }
  for (vlInt index : SemaphoreSlots)
    if (index < numSlotsOf(specialObjectsOop)) followFieldofObject(index, specialObjectsOop);
  if (ExternalObjectsArrayIndex < numSlotsOf(specialObjectsOop)) {
    vlInt externals = followFieldofObject(ExternalObjectsArrayIndex, specialObjectsOop);
    if (hasSlots(externals, 0)) followForwardedObjectFieldstoDepth(externals, 0);
  }
}

void followMethodKeepingPC(vlInt* methodSlot, vlInt* pcSlot) {
  vlInt old = *methodSlot;
  if (!isOopForwarded(old)) return;
  vlInt oldBytes = bytesInObject(old);
  vlInt target = followForwarded(old);
  *methodSlot = target;
  if (pcSlot != nullptr) relocatePCInto(pcSlot, old, oldBytes, target);
}

// Receivers, methods and contexts of every frame, and the two words at a
// page's base; temporaries and stacked values are fixed when met.
void followFrameRoots() {
  if (pages == nullptr) return;
  for (vlInt i = 0; i < numStackPages; i++) {
    StackPage* page = &pages[i];
    if (isFreeStackPage(page)) continue;
    walkStackPageSlots(page, [page](FrameSlotKind kind, vlInt* slot, char* fp, vlInt* ipSlot) {
      char* address = reinterpret_cast<char*>(slot);
      switch (kind) {
        case FrameSlotKind::Stacked:
          if (address == fp + frameReceiverOffset(fp) || address == fp + frameStackedReceiverOffset(fp)) followVariable(slot);
          return;
        case FrameSlotKind::Context: followVariable(slot); return;
        case FrameSlotKind::InterpreterMethod: {
          vlInt old = *slot;
          if (!isOopForwarded(old)) return;
          vlInt oldBytes = bytesInObject(old);
          vlInt target = followForwarded(old);
          *slot = target;
          if (ipSlot != nullptr) relocatePCInto(ipSlot, old, oldBytes, target);
          vlInt* savedIP = &frameWordAt(fp, IFrameSavedIPOffset);
          if (savedIP != ipSlot) relocatePCInto(savedIP, old, oldBytes, target);
          return;
        }
        case FrameSlotKind::MachineCodeMethod: return;
        case FrameSlotKind::BaseFrameWords:
          if (address == fp + frameStackedReceiverOffset(fp) || address >= page->baseAddress - 4) followVariable(slot);
          return;
      }
    });
  }
}

}  // namespace

extern "C" {

vlInt isForwardedClassIndex(vlInt index) {
  if (static_cast<uvlInt>(index) > ClassIndexMask) return 0;
  vlInt page = classTablePageFor(index);
  if (page == nilObj) return 0;
  vlInt entry = fetchPointerofObject(index & ClassTableMinorIndexMask, page);
  return isNonImmediate(entry) && isForwarded(entry) ? 1 : 0;
}

vlInt becomeEffectFlagsFor(vlInt obj) {
  vlInt format = formatOf(obj);
  if (format > EphemeronFormat) return format >= FirstCompiledMethodFormat ? BecameCompiledMethodFlag : 0;
  return occupiesClassTableEntry(obj) ? BecamePointersFlag | BecameActiveClassFlag : BecamePointersFlag;
}

vlInt fixFollowedFieldofObjectwithInitialValue(vlInt index, vlInt obj, vlInt forwarder) {
  vlInt target = followForwarded(forwarder);
  storePointerofObjectwithValue(index, obj, target);
  return target;
}

vlInt followForwardedObjectFieldstoDepth(vlInt obj, vlInt depth) {
  vlInt found = 0;
  for (vlInt i = 0, n = numPointerSlotsOf(obj); i < n; i++) {
    vlInt value = fetchPointerofObject(i, obj);
    if (isOopForwarded(value)) {
      value = fixFollowedFieldofObjectwithInitialValue(i, obj, value);
      found = 1;
    }
    if (depth >= 1 && isNonImmediate(value) && value != 0 && isPointerOrMethodFormat(formatOf(value)) &&
        followForwardedObjectFieldstoDepth(value, depth - 1))
      found = 1;
  }
  return found;
}

vlInt unfollowatIndex(vlInt literal, vlInt index) {
  vlInt target = followForwarded(literal);
  storePointerofObjectwithValue(index + 1, method, target);
  return target;
}

void ensureNoForwardedLiteralsIn(vlInt aMethod) { followForwardedObjectFieldstoDepth(aMethod, 0); }

void inPlaceBecomeandcopyHashFlag(vlInt obj1, vlInt obj2, vlInt copyHashFlag) {
  const uvlLong header1 = long64At(obj1);
  const uvlLong header2 = long64At(obj2);
  // Slot 0 of a method with machine code names its record, which stays with
  // the object it was compiled for and is freed as replaced once that object
  // holds other contents: the exchanged contents carry the header itself, as
  // the clones of an exchange out of place do. Swapped raw, the record's
  // address went to the other object and outlived the record's freeing.
  auto firstSlot = [](vlInt obj) {
    return formatOf(obj) >= FirstCompiledMethodFormat ? methodHeaderOfMaybeJexed(obj) : fetchPointerofObject(0, obj);
  };
  const vlInt n = numSlotsOf(obj1);
  const vlInt first1 = n > 0 ? firstSlot(obj1) : 0, first2 = n > 0 ? firstSlot(obj2) : 0;
  constexpr uvlLong RememberedBit64 = RememberedBit;
  constexpr uvlLong HashBits64 = static_cast<uvlLong>(HashMask) << 32;
  uvlLong keep = RememberedBit64 | (copyHashFlag ? 0 : HashBits64);
  long64Atput(obj1, (header2 & ~keep) | (header1 & keep));
  long64Atput(obj2, (header1 & ~keep) | (header2 & keep));
  for (vlInt i = 0; i < n; i++) {
    vlInt value = i == 0 ? first1 : fetchPointerofObject(i, obj1);
    storePointerUncheckedofObjectwithValue(i, obj1, i == 0 ? first2 : fetchPointerofObject(i, obj2));
    storePointerUncheckedofObjectwithValue(i, obj2, value);
  }
  for (vlInt obj : {obj1, obj2}) {
    if (isOldNonImm(obj) && !isPureBitsFormat(formatOf(obj)) && !isRemembered(obj) && refersToYoung(obj)) remember(obj);
  }
}

// Married to a frame that still exists. The widow test reads the current
// page's head frame, so the live frame pointers must have been written back.
static bool isLiveMarriedContext(vlInt obj) {
  return isContext(obj) && isMarriedOrWidowedContext(obj) && isWidowedContext(obj) == 0;
}

// A context that changes identity must not stay married: its frame would go
// on naming the object now at its address (or, through the forwarder, the
// other object). The frame of the running method cannot be divorced under
// the primitive, so such a become is refused.
static bool isMarriedToActiveFrame(vlInt obj) {
  return isLiveMarriedContext(obj) && frameOfMarriedContext(obj) == framePointer;
}

// Divorces the frame of a context about to change identity. Marrying the
// frames around it and the page that the divorce takes allocate contexts; all
// of it happens before the become changes anything.
static void divorceIfMarried(vlInt obj) {
  if (isImmediate(obj) || !isLiveMarriedContext(obj)) return;
  char* fp = frameOfMarriedContext(obj);
  const bool onCurrentPage = stackPageFor(fp) == stackPage;
  externalDivorceFrameandContext(fp, obj);
  resumeCurrentPageAfterFrameChange(onCurrentPage);
}

// A frame goes on running its method's bytecodes at the same offset from
// wherever the method's identity goes, so a method that a live frame runs may
// only become a method with the same header and the same bytecodes (a copy,
// its literals aside): anything else would run other bytecodes with this
// frame's temporaries and stack, or bytes that are not bytecodes at all.
static bool runsTheSameBytecodes(vlInt running, vlInt other) {
  if (isImmediate(other) || formatOf(other) < FirstCompiledMethodFormat) return false;
  // Slot 0 of a method with machine code names its record; the header is there.
  if (methodHeaderOfMaybeJexed(running) != methodHeaderOfMaybeJexed(other)) return false;
  const vlInt bytes = numBytesOf(running);
  if (numBytesOf(other) != bytes) return false;
  const vlInt start = 4 * numPointerSlotsOf(running);
  if (start > bytes) return false;
  return std::memcmp(reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(running + BaseHeaderSize + start)),
                     reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(other + BaseHeaderSize + start)),
                     static_cast<size_t>(bytes - start)) == 0;
}

// Whether some element pair would change the method under a live interpreter
// frame into one that does not run the same bytecodes (see above). Scans every
// page in use; the live frame pointers must have been written back.
static bool changesMethodOfLiveFrame(vlInt array1, vlInt array2, bool twoWay) {
  if (pages == nullptr) return false;
  const vlInt n = numSlotsOf(array1);
  bool refused = false;
  for (vlInt p = 0; p < numStackPages && !refused; p++) {
    StackPage* page = &pages[p];
    if (isFreeStackPage(page)) continue;
    walkStackPageSlots(page, [&](FrameSlotKind kind, vlInt* slot, char* fp, vlInt*) {
      if (refused) return;
      // A machine-code frame runs the method of its home record.
      vlInt runningSlot;
      if (kind == FrameSlotKind::InterpreterMethod) runningSlot = *slot;
      else if (kind == FrameSlotKind::MachineCodeMethod) runningSlot = jexMethodObject(mframeHomeMethod(fp));
      else return;
      const vlInt running = followMaybeForwarded(runningSlot);
      for (vlInt i = 0; i < n; i++) {
        const vlInt obj1 = followMaybeForwarded(fetchPointerofObject(i, array1));
        const vlInt obj2 = followMaybeForwarded(fetchPointerofObject(i, array2));
        if (obj1 == obj2) continue;
        if ((obj1 == running && !runsTheSameBytecodes(running, obj2)) ||
            (twoWay && obj2 == running && !runsTheSameBytecodes(running, obj1))) {
          refused = true;
          return;
        }
      }
    });
  }
  return refused;
}

// Machine code tests its receiver's fields once, where its method starts,
// so a live frame's receiver must keep the highest field its method names;
// interpreter frames are held to the same rule, so that a become answers
// alike whatever runs the frame. Whether some element pair would give a live
// frame a receiver without it (an immediate, a non-pointer object, too few
// slots). Scans every page in use; the live frame pointers must have been
// written back.
static bool strandsReceiverOfLiveFrame(vlInt array1, vlInt array2, bool twoWay) {
  if (pages == nullptr) return false;
  std::unordered_map<vlInt, vlInt> neededByReceiver;
  std::unordered_map<vlInt, vlInt> highestFieldOfMethod;
  for (vlInt p = 0; p < numStackPages; p++) {
    StackPage* page = &pages[p];
    if (isFreeStackPage(page)) continue;
    walkStackPageSlots(page, [&](FrameSlotKind kind, vlInt* slot, char* fp, vlInt*) {
      vlInt running;
      if (kind == FrameSlotKind::InterpreterMethod) running = followMaybeForwarded(*slot);
      else if (kind == FrameSlotKind::MachineCodeMethod) running = jexMethodObject(mframeHomeMethod(fp));
      else return;
      if (isImmediate(running) || formatOf(running) < FirstCompiledMethodFormat) return;
      auto known = highestFieldOfMethod.find(running);
      const vlInt highest = known != highestFieldOfMethod.end()
                                ? known->second
                                : highestFieldOfMethod.emplace(running, maxReceiverFieldIndexOf(running)).first->second;
      if (highest < 0) return;
      vlInt& needed = neededByReceiver.emplace(followMaybeForwarded(frameReceiver(fp)), -1).first->second;
      if (highest > needed) needed = highest;
    });
  }
  if (neededByReceiver.empty()) return false;
  auto strands = [&](vlInt receiver, vlInt replacement) {
    auto found = neededByReceiver.find(receiver);
    return found != neededByReceiver.end() && !objectHasPointerField(replacement, found->second);
  };
  for (vlInt i = 0, n = numSlotsOf(array1); i < n; i++) {
    const vlInt obj1 = followMaybeForwarded(fetchPointerofObject(i, array1));
    const vlInt obj2 = followMaybeForwarded(fetchPointerofObject(i, array2));
    if (obj1 == obj2) continue;
    if (strands(obj1, obj2) || (twoWay && strands(obj2, obj1))) return true;
  }
  return false;
}

vlInt becomewithtwoWaycopyHash(vlInt array1, vlInt array2, vlInt twoWayFlag, vlInt copyHashFlag) {
  runLeakCheckerFor(LeakCheckBecome);
  if (isImmediate(array1) || !isArrayNonImm(array1)) return PrimErrBadReceiver;
  if (isImmediate(array2) || !isArrayNonImm(array2) || numSlotsOf(array1) != numSlotsOf(array2)) return PrimErrBadArgument;
  writeBackHeadFramePointers();

  vlInt flags = 0;
  uvlLong bytesNeeded = 0;
  for (vlInt i = numSlotsOf(array1) - 1; i >= 0; i--) {
    vlInt obj1 = fetchPointerofObject(i, array1);
    if (isImmediate(obj1)) return PrimErrInappropriate;
    obj1 = followFieldofObject(i, array1);
    if (isImmediate(obj1)) return PrimErrInappropriate;
    if (isPinned(obj1)) return PrimErrObjectIsPinned;
    flags |= becomeEffectFlagsFor(obj1);
    vlInt obj2 = followFieldofObject(i, array2);
    if (twoWayFlag) {
      if (isImmediate(obj2)) return PrimErrInappropriate;
      if (isPinned(obj2)) return PrimErrObjectIsPinned;
      if (obj1 != obj2 && (isMarriedToActiveFrame(obj1) || isMarriedToActiveFrame(obj2))) return PrimErrInappropriate;
      flags |= becomeEffectFlagsFor(obj2);
      bytesNeeded += static_cast<uvlLong>(bytesInObject(obj1)) + static_cast<uvlLong>(bytesInObject(obj2));
    } else {
      if (copyHashFlag && isImmediate(obj2)) return PrimErrInappropriate;
      if (obj1 != obj2 && isMarriedToActiveFrame(obj1)) return PrimErrInappropriate;
    }
  }
  if ((flags & BecameCompiledMethodFlag) && changesMethodOfLiveFrame(array1, array2, twoWayFlag != 0)) {
    return PrimErrInappropriate;
  }
  if (strandsReceiverOfLiveFrame(array1, array2, twoWayFlag != 0)) return PrimErrInappropriate;
  // Eden may already be past its threshold (the reserve is not for clones).
  const vlInt edenRoom = scavengeThreshold - freeStart;
  const uvlLong available = static_cast<uvlLong>(edenRoom > 0 ? edenRoom : 0) + totalFreeOldSpace;
  if (bytesNeeded >= available && bytesNeeded != 0) return PrimErrNoMemory;

  std::vector<PlannedExchange> plan;
  if (twoWayFlag && !planTwoWayBecome(array1, array2, plan)) return PrimErrNoMemory;

  for (vlInt i = 0, n = numSlotsOf(array1); i < n; i++) {
    vlInt obj1 = followMaybeForwarded(fetchPointerofObject(i, array1));
    vlInt obj2 = followMaybeForwarded(fetchPointerofObject(i, array2));
    if (obj1 == obj2) continue;
    divorceIfMarried(obj1);
    if (twoWayFlag) divorceIfMarried(obj2);
  }

  becomeEffectsFlags = flags;
  writeBackHeadFramePointers();
  gcMode = GCModeBecome;
  for (vlInt i = 0, n = numSlotsOf(array1); i < n; i++) {
    vlInt obj1 = followMaybeForwarded(fetchPointerofObject(i, array1));
    vlInt obj2 = followMaybeForwarded(fetchPointerofObject(i, array2));
    if (obj1 != fetchPointerofObject(i, array1)) storePointerofObjectwithValue(i, array1, obj1);
    if (obj2 != fetchPointerofObject(i, array2)) storePointerofObjectwithValue(i, array2, obj2);
    if (obj1 == obj2) continue;
    if (twoWayFlag) {
      const PlannedExchange& p = plan[static_cast<size_t>(i)];
      if (p.inPlace) {
        inPlaceBecomeandcopyHashFlag(obj1, obj2, copyHashFlag);
      } else {
        outOfPlaceBecome(p, copyHashFlag);
        storePointerofObjectwithValue(i, array1, followForwarded(obj1));
        storePointerofObjectwithValue(i, array2, followForwarded(obj2));
      }
    } else {
      makeForwarderRemembering(obj1, obj2);
      if (copyHashFlag) setRawHashBitsOfto(obj2, rawHashBitsOf(obj1));
      if (isOldNonImm(obj1) && isNonImmediate(obj2) && isYoungObject(obj2)) becomeEffectsFlags |= OldBecameNewFlag;
      storePointerofObjectwithValue(i, array1, obj2);
    }
  }

  finishAfterBecome();
  runLeakCheckerFor(LeakCheckBecome);
  if ((flags & BecameActiveClassFlag) && (checkForLeaks & LeakCheckBecome))
    checkLinkedSendsAgreeWithLookups();
  return 0;
}

void finishAfterBecome(void) {
  if (isOopForwarded(specialObjectsOop)) specialObjectsOop = followForwarded(specialObjectsOop);
  followForwardedObjectFieldstoDepth(specialObjectsOop, 0);
  const vlInt effects = becomeEffectsFlags;
  teskPostBecomeAction(effects);
  if (effects & OldBecameNewFlag) addAllToYoungReferrers();
  jexitPostGCAction(gcMode);
  forgetMethodVerdicts();
  lastUnjexableInterpretedBlockMethod = 0;
  lastJexableInterpretedBlockMethod = 0;
  gcMode = GCModeNone;
  postBecomeScanClassTable(effects);
  becomeEffectsFlags = 0;
}

vlInt becomewith(vlInt array1, vlInt array2) { return becomewithtwoWaycopyHash(array1, array2, 1, 1); }

void teskPostBecomeAction(vlInt theBecomeEffectsFlags) {
  if (theBecomeEffectsFlags & BecameCompiledMethodFlag) {
    followMethodCacheMethods();
    followForwardedMethods();
  }
  if (theBecomeEffectsFlags & BecameActiveClassFlag) {
    dropCacheEntriesOfInvalidClasses();
    unlinkSendsLinkedForInvalidClasses();
  }
  if (theBecomeEffectsFlags & BecamePointersFlag) followSchedulerAndSpecialSemaphores();
  if (theBecomeEffectsFlags & (BecamePointersFlag | BecameCompiledMethodFlag)) {
    followVariable(&profileProcess);
    followVariable(&profileMethod);
    followVariable(&profileSemaphore);
  }
  writeBackHeadFramePointers();
  if (theBecomeEffectsFlags & BecameCompiledMethodFlag) {
    followMethodKeepingPC(&method, reinterpret_cast<vlInt*>(&instructionPointer));
    followVariable(&newMethod);
  }
  followFrameRoots();
}

void postBecomeScanClassTable(vlInt theBecomeEffectsFlags) {
  if (!(theBecomeEffectsFlags & BecamePointersFlag)) return;
  for (vlInt pageIndex = 0; pageIndex < numClassTablePages; pageIndex++) {
    vlInt page = fetchPointerofObject(pageIndex, hiddenRootsObj);
    if (page == nilObj || isImmediate(page)) continue;
    for (vlInt entry = 0; entry < ClassTablePageSize; entry++) {
      vlInt cls = fetchPointerofObject(entry, page);
      if (cls == nilObj || !isOopForwarded(cls)) continue;
      const vlInt index = (pageIndex << ClassTableMajorIndexShift) + entry;
      vlInt target = followForwarded(cls);
      // An entry must name a class whose hash is its index.
      if (isImmediate(target) || rawHashBitsOf(target) != index) {
        storePointerUncheckedofObjectwithValue(entry, page, nilObj);
        if (index < classTableIndex) classTableIndex = index;
      } else {
        storePointerofObjectwithValue(entry, page, target);
      }
    }
  }
}

// ---- Forwarder faults of the send machinery ------------------------------------------

void followForwardedFieldsInCurrentMethod(void) {
  if (framePointer == nullptr) return;
  if (isMachineCodeFrame(framePointer)) {
    uvlInt home = mframeHomeMethod(framePointer);
    followForwardedObjectFieldstoDepth(jexMethodObject(home), 0);
    followForwardedLiteralsIn(reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(home)));
  } else if (isNonImmediate(method) && method != 0) {
    followForwardedObjectFieldstoDepth(method, 0);
  }
}

vlInt handleForwardedSelectorFaultFor(vlInt selector) {
  followForwardedFieldsInCurrentMethod();
  vlInt selectors = maybeSplObj(SpecialSelectorsIndex);
  if (hasSlots(selectors, 0)) followForwardedObjectFieldstoDepth(selectors, 0);
  return followMaybeForwarded(selector);
}

void followForwardedFrameContentsstackPointer(char* fp, char* sp) {
  for (char* p = sp; p <= fp + frameReceiverOffset(fp); p += 4) followVariable(reinterpret_cast<vlInt*>(p));
  char* stackedReceiver = fp + frameStackedReceiverOffset(fp);
  for (char* p = fp + FrameFirstArgumentOffset; p <= stackedReceiver; p += 4) followVariable(reinterpret_cast<vlInt*>(p));
  if (frameIsBlockActivation(fp)) followSlotsOfPointerObject(*reinterpret_cast<vlInt*>(stackedReceiver));
}

vlInt handleForwardedSendFaultForTag(vlInt) {
  vlInt* receiverSlot = reinterpret_cast<vlInt*>(stackPointer + 4 * argumentCount);
  followVariable(receiverSlot);
  followForwardedFrameContentsstackPointer(framePointer, stackPointer);
  followSlotsOfPointerObject(frameReceiver(framePointer));
  vlInt receiver = *receiverSlot;
  if (isIntegerObject(receiver)) return 1;
  if (isCharacterObject(receiver)) return 2;
  return classIndexOf(receiver);
}

vlInt handleSpecialSelectorSendFaultForfpsp(vlInt operand, char* fp, char* sp) {
  followForwardedFrameContentsstackPointer(fp, sp);
  followSlotsOfPointerObject(frameReceiver(fp));
  return followMaybeForwarded(operand);
}

vlInt handleForwardedSendFaultForReceiverstackDelta(vlInt receiver, vlInt stackDelta) {
  vlInt target = followMaybeForwarded(receiver);
  *reinterpret_cast<vlInt*>(stackPointer + 4 * (stackDelta + argumentCount)) = target;
  followForwardedFrameContentsstackPointer(framePointer, stackPointer + 4 * stackDelta);
  followSlotsOfPointerObject(frameReceiver(framePointer));
  followForwardedFieldsInCurrentMethod();
  return target;
}

}  // extern "C"
