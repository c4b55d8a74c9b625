// Scavenger: one scavenge from the remembered set and the roots, survivor
// copying and tenuring, corpse lists of weak objects and ephemerons, and the
// exchange of the survivor spaces.
#include "vm/gc/scavenger.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/host/clocks.h"
#include "platform/host/messages.h"
#include "vm/exec/method_cache.h"
#include "vm/gc/become.h"
#include "vm/exec/event_check.h"
#include "vm/memory/free_space.h"
#include "vm/gc/gc_internal.h"
#include "vm/gc/gc_roots.h"
#include "vm/debug/leak_checks.h"
#include "vm/gc/marking.h"
#include "vm/memory/obj_stacks.h"

extern "C" {

// Nonzero while doScavenge runs. remapObj copies an uncopied young object only while this is set;
// at other times it just follows forwarders.
vlInt scavengeInProgress;
double tenuringProportion = 0.9;
// An address in past space, or 0. exchangeSurvivorSpaces recomputes it after each scavenge, and
// TenureByAge compares objects with it at the next one.
vlInt tenureThreshold;
vlInt tenureCriterion;
vlInt tenuringClassIndex;
// Heads of the two corpse lists, held as corpse references rather than addresses; 0 is an empty
// list.
vlInt weakList;
vlInt ephemeronList;
vlInt gcStressFlag;

vlInt statScavenges;
// doScavenge resets this count, so it covers the latest scavenge alone, while statTenures keeps
// growing across scavenges.
vlInt statSurvivorCount;
vlInt statTenures;
vlInt statRootTableCount;
uvlLong statSGCDeltaUsecs;
uvlLong statScavengeGCUsecs;
uvlLong gcStartUsecs;
uvlLong statGCEndUsecs;

}  // extern "C"

namespace {

// Scan pointer of future space: the survivors below it have been scanned.
vlInt futureScanPointer;

// The upper bound moves with each copy, so an object counts as a survivor from the moment it is
// copied, whether or not its slots have been scanned.
bool isInFutureSurvivors(vlInt obj) { return isInRange(obj, futureSpace.start, futureSurvivorStart); }

// ---- Corpse lists ---------------------------------------------------------------
// A corpse (the forwarded source of a weak object or ephemeron) links to the
// next one by a 27-bit reference (corpse - newSpaceStart) / 8 + 1, 0 ending the
// list: its low 5 bits in the format field, the rest in the hash field.

vlInt corpseReference(vlInt corpse) { return ((corpse - newSpaceStart) >> 3) + 1; }
// Inverse of corpseReference. A corpse 64 bytes into new space has reference 9, and (9 - 1) << 3
// gives 64 again. The added 1 keeps an object at the very start of new space distinct from the 0
// that ends a list.
vlInt corpseAt(vlInt reference) { return newSpaceStart + ((reference - 1) << 3); }
vlInt nextCorpseReference(vlInt corpse) {
  return static_cast<vlInt>(((headerWord0(corpse) >> FormatShift) & FormatMask) | ((headerWord1(corpse) & HashMask) << 5));
}
// Splits the reference over both header words and leaves their other bits alone: 100 is stored as
// 4 in the format field and 3 in the hash field, read back as 4 | 3 << 5. A linked corpse
// therefore has no meaningful format, and must be recognised as a forwarder by its class index,
// which is kept.
void setNextCorpseReference(vlInt corpse, vlInt reference) {
  uvlInt r = static_cast<uvlInt>(reference);
  longAtput(corpse, static_cast<vlInt>((headerWord0(corpse) & ~(FormatMask << FormatShift)) | ((r & FormatMask) << FormatShift)));
  longAtput(corpse + 4, static_cast<vlInt>((headerWord1(corpse) & ~HashMask) | ((r >> 5) & HashMask)));
}
void pushCorpse(vlInt& list, vlInt corpse) {
  setNextCorpseReference(corpse, list);
  list = corpseReference(corpse);
}
// forwardCorpse left the address of the copy in slot 0, so the list needs no separate record of
// the live object.
vlInt liveObjectOfCorpse(vlInt corpse) { return followForwarderChain(fetchPointerofObject(0, corpse)); }

// ---- Copying ----------------------------------------------------------------------

constexpr uvlInt RefCountBits = 0xE0000000;  // header bits 29-31 of young objects under criterion 3

// MarkOnTenure falls to the default: under it an object is tenured only when it does not fit in
// future space.
bool shouldTenure(vlInt obj) {
  switch (tenureCriterion) {
    case TenureByAge: return isBelowTenureThreshold(obj);
    case TenureByClass: return classIndexOf(obj) == tenuringClassIndex;
    // The count is a 3-bit value from 0 to 7, so a refCountToShrinkRT of 8 selects nothing.
    case TenureToShrinkRT: return (headerWord0(obj) >> 29) >= static_cast<uvlInt>(refCountToShrinkRT);
    default: return false;
  }
}

// Copies from the true start of the object, which may lie before its oop, and answers an oop at
// the same distance from the new start. If the oop is 8 bytes past the source start, the answer is
// destination + 8.
vlInt copyBytesTo(vlInt survivor, vlInt bytes, vlInt destination) {
  vlInt source = startOfObject(survivor);
  memcpy(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(destination)),
         reinterpret_cast<const void*>(static_cast<uvlIntptr_t>(source)), static_cast<size_t>(bytes));
  return destination + (survivor - source);
}

// Bumps the end of the survivors without checking for room, so the caller must have asked
// fitsInFutureSpace first.
vlInt copyToFutureSpace(vlInt survivor, vlInt bytes) {
  vlInt copy = copyBytesTo(survivor, bytes, futureSurvivorStart);
  futureSurvivorStart += bytes;
  statSurvivorCount++;
  // The counts must not outlive this scavenge: computeRefCountToShrinkRT adds to whatever bits
  // 29-31 already hold.
  if (tenureCriterion == TenureToShrinkRT) longAtput(copy, static_cast<vlInt>(headerWord0(copy) & ~RefCountBits));
  return copy;
}

// Compared unsigned, since vlInt addresses in the upper half of the address space would look
// negative. An exact fit is accepted.
bool fitsInFutureSpace(vlInt bytes) {
  return static_cast<uvlInt>(futureSurvivorStart) + static_cast<uvlInt>(bytes) <= static_cast<uvlInt>(futureSpace.limit);
}

// Tenures an object. If the free lists cannot supply the chunk, old space is grown once, and a
// second failure is fatal, because a scavenge cannot stop halfway with some objects already
// forwarded.
vlInt copyToOldSpacebytesformat(vlInt survivor, vlInt bytes, vlInt format) {
  vlInt start = allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(bytes));
  if (start == 0) {
    growOldSpaceByAtLeast(static_cast<uvlInt>(bytes));
    start = allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(bytes));
    if (start == 0) vlError("out of memory");
  }
  vlInt copy = copyBytesTo(survivor, bytes, start);
  // A young header carries no remembered, pinned or grey bit (bits 29-31 hold
  // reference counts under criterion 3): the copy starts with none.
  longAtput(copy, static_cast<vlInt>(headerWord0(copy) & ~RefCountBits));
  // Under this criterion isAliveAfterScavenge judges old objects by their mark, so an unmarked
  // copy would be taken for dead and weak references to it would be nilled.
  if (tenureCriterion == MarkOnTenure) setIsMarkedOfto(copy, true);
  statTenures++;
  // An old copy is not reached by scanFutureSpace. Remembering it appends it to the unscanned part
  // of the remembered set, where scanRememberedSet will bring its referents over. One young
  // referent is enough. The slots are read from the original, so this has to happen before
  // forwardCorpse overwrites slot 0.
  if (format <= EphemeronFormat || format >= FirstCompiledMethodFormat) {
    for (vlInt i = 0, n = static_cast<vlInt>(bodySlotsFor(static_cast<uvlInt>(numSlotsOf(survivor)))); i < n; i++) {
      vlInt value = fetchPointerofObject(i, survivor);
      if (isNonImmediate(value) && isReallyYoungObject(value)) {
        remember(copy);
        break;
      }
    }
  }
  return copy;
}

// Destroys the original's format and its slot 0. From here on, anything that needs the object's
// contents must read the copy.
void forwardCorpse(vlInt corpse, vlInt copy) {
  longAtput(corpse, static_cast<vlInt>((headerWord0(corpse) & HeaderKeptBitsMask) + 0x07000008u));
  storePointerUncheckedofObjectwithValue(0, corpse, copy);
}

// Moves one young object that has not been copied yet; a second call for the same object would
// make a second copy. Later references find the first copy through the forwarder left behind.
// Format and size are read first because forwarding rewrites the header.
vlInt copyAndForward(vlInt survivor) {
  const vlInt format = formatOf(survivor);
  const vlInt bytes = bytesInObject(survivor);
  vlInt copy = (shouldTenure(survivor) || !fitsInFutureSpace(bytes)) ? copyToOldSpacebytesformat(survivor, bytes, format)
                                                                      : copyToFutureSpace(survivor, bytes);
  forwardCorpse(survivor, copy);
  if (format == WeakArrayFormat) {
    pushCorpse(weakList, survivor);
  } else if (format == EphemeronFormat && !isScavengeSurvivor(fetchPointerofObject(0, copy))) {
    // Scanning skips an ephemeron whose key does not survive yet, so this list is what brings it
    // back. The key is read from the copy, as slot 0 of the original now holds the forwarding
    // pointer.
    pushCorpse(ephemeronList, survivor);
  }
  return copy;
}

// ---- Scanning --------------------------------------------------------------------

// Brings the referrer's young referents to their new places; answers whether
// it still refers to new space (always for a weak object, whose weak slots
// wait for processWeakSurvivor).
bool scavengeReferentsOf(vlInt referrer) {
  const vlInt format = formatOf(referrer);
  bool refersToYoung = format == WeakArrayFormat;
  vlInt count = 0;
  if (format <= IndexablePointerFormat) {
    if (format == IndexablePointerFormat && classIndexOf(referrer) == MethodContextClassIndex) {
      // Done before the slots are read, since it may nil the sender and instruction pointer of a
      // context whose frame is gone.
      setTraceFlagOnContextsFramesPageIfNeeded(referrer);
      // Slots above the context's stack pointer are not scanned.
      count = CtxtTempFrameStart + contextStackPointerOf(referrer);
    } else {
      count = numSlotsOf(referrer);
    }
  } else if (format == WeakArrayFormat) {
    count = weakFixedFieldsOf(referrer);
  } else if (format == EphemeronFormat) {
    // This false means "not scanned", not "no young referents". scanRememberedSet therefore tests
    // isUnreadyEphemeron beforehand, or it would drop the ephemeron from the set.
    if (!isScavengeSurvivor(fetchPointerofObject(0, referrer))) return false;
    count = numSlotsOf(referrer);
  } else if (format == ForwardedFormat) {
    count = 1;
  } else if (format >= FirstCompiledMethodFormat) {
    count = 1 + literalCountOfHeader(methodHeaderOfMaybeJexed(referrer));
  }
  // A method's slot 0 holds its header or, while it has machine code, the
  // address of its code-zone entry, which lies below new space and must not
  // be taken for a young object.
  vlInt first = format >= FirstCompiledMethodFormat ? 1 : 0;
  for (vlInt i = first; i < count; i++) {
    vlInt value = fetchPointerofObject(i, referrer);
    if (isImmediate(value)) continue;
    // Covers both old forwarders and objects already copied in this scavenge, whose corpses are
    // forwarders too. This is how a second reference to an object arrives at the same copy.
    if (classIndexOf(value) == ForwarderClassIndex) {
      value = followForwarderChain(value);
      storePointerUncheckedofObjectwithValue(i, referrer, value);
      if (isImmediate(value)) continue;
    }
    if (!isYoungObject(value)) continue;
    if (isInFutureSurvivors(value)) {
      refersToYoung = true;
      continue;
    }
    vlInt copy = copyAndForward(value);
    storePointerUncheckedofObjectwithValue(i, referrer, copy);
    // The copy may have been tenured, so the copy is tested and not the original.
    if (isYoungObject(copy)) refersToYoung = true;
  }
  return refersToYoung;
}

// Removes the entry at pos of the scanned region, keeping the regions
// consecutive: the last scanned entry fills the gap and the last unscanned
// entry takes its place.
void removeScannedEntryAt(vlInt pos) {
  // For example, with A B C scanned and D E unscanned, removing A gives C B scanned and E D
  // unscanned.
  setIsRememberedOfto(rememberedSet[pos], false);
  rememberedSet[pos] = rememberedSet[previousRememberedSetSize - 1];
  rememberedSet[previousRememberedSetSize - 1] = rememberedSet[rememberedSetSize - 1];
  previousRememberedSetSize--;
  rememberedSetSize--;
}

bool isUnreadyEphemeron(vlInt obj) {
  return formatOf(obj) == EphemeronFormat && !isScavengeSurvivor(fetchPointerofObject(0, obj));
}

// The set has three consecutive regions: unready ephemerons below numRememberedEphemerons, scanned
// entries up to previousRememberedSetSize, and unscanned entries after that. Scanning can tenure
// objects and so append entries, which is why the bound is read again on each turn. remember may
// also replace the whole array when it grows, so entries are reached by index and never through a
// kept pointer.
void scanRememberedSet() {
  while (previousRememberedSetSize < rememberedSetSize) {
    const vlInt i = previousRememberedSetSize;
    vlInt obj = rememberedSet[i];
    if (isUnreadyEphemeron(obj)) {
      // The first scanned entry moves to i and the ephemeron takes its place, so both regions grow
      // by one and stay consecutive.
      rememberedSet[i] = rememberedSet[numRememberedEphemerons];
      rememberedSet[numRememberedEphemerons] = obj;
      numRememberedEphemerons++;
      previousRememberedSetSize++;
      continue;
    }
    if (scavengeReferentsOf(obj)) {
      previousRememberedSetSize++;
    } else {
      setIsRememberedOfto(obj, false);
      // The last entry fills the gap and the index stays put, so the moved entry is scanned next.
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
    }
  }
}

// The survivors themselves serve as the work queue: scanning one may append more copies, and the
// loop ends when the scan pointer catches up. The answer of scavengeReferentsOf is ignored because
// young objects do not belong in the remembered set.
void scanFutureSpace() {
  while (static_cast<uvlInt>(futureScanPointer) < static_cast<uvlInt>(futureSurvivorStart)) {
    vlInt obj = objectStartingAt(futureScanPointer);
    futureScanPointer = addressAfter(obj);
    scavengeReferentsOf(obj);
  }
}

// A root variable or entry: replaced by its current location when it needs it.
void remapRootSlot(vlInt* slot) {
  vlInt value = *slot;
  if (isNonImmediate(value) && value != 0 && classIndexOf(value) != 0 && shouldRemapObj(value)) *slot = remapObj(value);
}

// Objects waiting to be finalised are kept; they go to future space only when
// nothing is tenured by age and they fit.
vlInt copyMournerAndForward(vlInt obj) {
  const vlInt format = formatOf(obj);
  const vlInt bytes = bytesInObject(obj);
  vlInt copy = (tenureCriterion == TenureByAge && tenureThreshold == 0 && fitsInFutureSpace(bytes))
                   ? copyToFutureSpace(obj, bytes)
                   : copyToOldSpacebytesformat(obj, bytes, format);
  forwardCorpse(obj, copy);
  // Ephemerons need no list here: fireEphemeron turns an ephemeron into an ordinary object when it
  // queues it.
  if (format == WeakArrayFormat) pushCorpse(weakList, obj);
  return copy;
}

// Runs once per scavenge. Mourners queued later in the same scavenge are entered by their new
// location, so they need no second pass.
void mapMournQueue() {
  vlInt top = fetchPointerofObject(MournQueueRootIndex, hiddenRootsObj);
  if (top == nilObj) return;
  forEachObjStackEntry(top, [](vlInt* entry) {
    // Followed first, because the entry may already have been copied through the remembered set or
    // another root.
    vlInt value = followForwarderChain(*entry);
    if (isNonImmediate(value) && !isScavengeSurvivor(value)) value = copyMournerAndForward(value);
    *entry = value;
  });
}

// The remap functions copy here because scavengeInProgress is set. Both root arrays are used from
// index 1.
void scavengeRoots() {
  mapInterpreterOops();
  mapMournQueue();
  if (shouldRemapObj(specialObjectsOop)) specialObjectsOop = remapObj(specialObjectsOop);
  for (vlInt i = 1; i <= extraRootCount; i++) remapRootSlot(extraRoots[i]);
  for (vlInt i = 1; i <= remapBufferCount; i++) remapRootSlot(&remapBuffer[i]);
}

// ---- Ephemerons ----------------------------------------------------------------------

bool keyOfLiveEphemeronSurvives(vlInt ephemeron) { return isScavengeSurvivor(fetchPointerofObject(0, ephemeron)); }

// Scans the ephemerons whose keys have come to survive; answers whether any did.
bool scanEphemeronsWithSurvivingKeys() {
  bool scanned = false;
  for (vlInt i = 0; i < numRememberedEphemerons;) {
    vlInt ephemeron = rememberedSet[i];
    if (!keyOfLiveEphemeronSurvives(ephemeron)) {
      i++;
      continue;
    }
    // Out of the unready region into the scanned one.
    numRememberedEphemerons--;
    // The last unready entry fills the gap and the ephemeron lands just past the shrunken region,
    // as its first scanned entry. The index is not advanced, since another unready ephemeron now
    // sits at i.
    rememberedSet[i] = rememberedSet[numRememberedEphemerons];
    rememberedSet[numRememberedEphemerons] = ephemeron;
    scanned = true;
    if (!scavengeReferentsOf(ephemeron)) removeScannedEntryAt(numRememberedEphemerons);
  }
  vlInt previous = 0;
  for (vlInt reference = ephemeronList; reference != 0;) {
    vlInt corpse = corpseAt(reference);
    vlInt next = nextCorpseReference(corpse);
    vlInt ephemeron = liveObjectOfCorpse(corpse);
    if (keyOfLiveEphemeronSurvives(ephemeron)) {
      // Unlinked before the scan, which may push new corpses on the list.
      if (previous == 0) ephemeronList = next;
      else setNextCorpseReference(previous, next);
      scavengeReferentsOf(ephemeron);
      scanned = true;
    } else {
      previous = corpse;
    }
    reference = next;
  }
  return scanned;
}

// The ephemeron's key survives only through it: it is queued for
// finalisation as an ordinary object, and its key kept for the finaliser.
void fireEphemeronKeepingKey(vlInt ephemeron) {
  // Fired first so that the format is already an ordinary one when the caller scans the object;
  // otherwise scavengeReferentsOf would treat it as an ephemeron.
  fireEphemeron(ephemeron);
  vlInt key = followForwarderChain(fetchPointerofObject(0, ephemeron));
  // Only the key is copied here. The ephemeron's slot 0 is updated by the scavengeReferentsOf call
  // that follows in fireUnreadyEphemerons.
  if (isNonImmediate(key) && !isScavengeSurvivor(key)) copyAndForward(key);
}

void fireUnreadyEphemerons() {
  const vlInt unready = numRememberedEphemerons;
  // Resetting the count turns the unready region into scanned entries, as removeScannedEntryAt
  // expects. Going downwards means that the entry it moves into a gap has already been dealt with.
  numRememberedEphemerons = 0;
  for (vlInt i = unready - 1; i >= 0; i--) {
    vlInt ephemeron = rememberedSet[i];
    // The key is tested again because scanning an earlier ephemeron in this pass may have made it
    // survive.
    if (!keyOfLiveEphemeronSurvives(ephemeron)) fireEphemeronKeepingKey(ephemeron);
    if (!scavengeReferentsOf(ephemeron)) removeScannedEntryAt(i);
  }
  vlInt reference = ephemeronList;
  // Detached before the walk: corpses pushed by the scans below start a new list, which the next
  // round of doScavenge handles.
  ephemeronList = 0;
  while (reference != 0) {
    vlInt corpse = corpseAt(reference);
    reference = nextCorpseReference(corpse);
    vlInt ephemeron = liveObjectOfCorpse(corpse);
    if (!keyOfLiveEphemeronSurvives(ephemeron)) fireEphemeronKeepingKey(ephemeron);
    scavengeReferentsOf(ephemeron);
  }
}

// ---- Weak survivors -----------------------------------------------------------------

bool isAliveAfterScavenge(vlInt obj) {
  // A young object lives only if it was copied. An old one is taken as alive, except under
  // MarkOnTenure, where its mark decides.
  if (isYoungObject(obj)) return isInFutureSurvivors(obj);
  return tenureCriterion != MarkOnTenure || isMarked(obj);
}

// Nils the weak slots whose referents died; answers whether the object still
// refers to new space.
bool processWeakSurvivor(vlInt weak) {
  bool refersToYoung = false;
  const vlInt fixed = weakFixedFieldsOf(weak);
  // The fixed slots are strong and were updated during the scan, so they are only checked for
  // young referents.
  for (vlInt i = 0; i < fixed; i++) {
    vlInt value = fetchPointerofObject(i, weak);
    if (isNonImmediate(value) && isYoungObject(value)) refersToYoung = true;
  }
  bool nilled = false;
  for (vlInt i = fixed, n = numSlotsOf(weak); i < n; i++) {
    vlInt value = fetchPointerofObject(i, weak);
    if (isImmediate(value)) continue;
    // A referent that was copied is now a forwarder and the slot takes its copy. One that died was
    // never forwarded, so it fails the survivor test below and its slot is nilled.
    if (classIndexOf(value) == ForwarderClassIndex) {
      value = followForwarderChain(value);
      storePointerUncheckedofObjectwithValue(i, weak, value);
      if (isImmediate(value)) continue;
    }
    if (isAliveAfterScavenge(value)) {
      if (isYoungObject(value)) refersToYoung = true;
    } else {
      storePointerUncheckedofObjectwithValue(i, weak, nilObj);
      nilled = true;
    }
  }
  // Reported once for the object, however many of its slots were nilled.
  if (nilled) noteWeakObjectLostReferents(weak);
  return refersToYoung;
}

// Runs when no more objects can be copied, since a referent copied later would be nilled wrongly,
// and before the spaces are exchanged, since the survivor test looks at future space.
void processWeakSurvivors() {
  for (vlInt i = 0; i < rememberedSetSize;) {
    vlInt obj = rememberedSet[i];
    if (formatOf(obj) == WeakArrayFormat && !processWeakSurvivor(obj)) {
      setIsRememberedOfto(obj, false);
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
      continue;
    }
    i++;
  }
  for (vlInt reference = weakList; reference != 0;) {
    vlInt corpse = corpseAt(reference);
    reference = nextCorpseReference(corpse);
    vlInt weak = liveObjectOfCorpse(corpse);
    // A tenured weak object may have gained its only young referents through weak slots, so it is
    // remembered here if it is not already. A young one needs no entry.
    if (processWeakSurvivor(weak) && isOldNonImm(weak) && !isRemembered(weak)) remember(weak);
  }
  weakList = 0;
}

// ---- After the scavenge ------------------------------------------------------------

void exchangeSurvivorSpaces() {
  // Past space now holds the survivors and pastSpaceStart marks their end; future space and eden
  // are empty for new use.
  SpaceBounds emptied = pastSpace;
  pastSpace = futureSpace;
  futureSpace = emptied;
  pastSpaceStart = futureSurvivorStart;
  futureSurvivorStart = futureSpace.start;
  freeStart = eden.start;
  const vlInt survivorBytes = pastSpace.limit - pastSpace.start;
  if (survivorBytes == 0) return;
  // With 1000 survivor bytes and a tenuringProportion of 0.9, 950 bytes in use set the threshold
  // 100 bytes into past space, while 500 bytes in use set it to 0.
  const float fraction = static_cast<float>(pastSpaceStart - pastSpace.start) / static_cast<float>(survivorBytes);
  // A nearly full survivor space tenures its oldest share at the next scavenge.
  tenureThreshold = static_cast<double>(fraction) > 0.9
                        ? pastSpace.start + static_cast<vlInt>(std::llround(survivorBytes * (1.0 - tenuringProportion)))
                        : 0;
}

// Each free word holds its own address, so a word that was written to before allocation can be
// told apart.
void fillEdenWithOwnAddresses() {
  for (vlInt a = eden.start; static_cast<uvlInt>(a) < static_cast<uvlInt>(scavengeThreshold); a += 4) longAtput(a, a);
}

bool isInMethodCacheRange(vlInt word) { return isInRange(word, newSpaceStart, newSpaceLimit); }

// Entries naming a young selector, class or method would outlive them.
void invalidateYoungMethodCacheEntries() {
  for (vlInt e = 0; e < MethodCacheEntries; e++) {
    // The cache is addressed from word 1 with four words to an entry, so entry 2 starts at word 9.
    vlInt* entry = &methodCache[4 * e + 1];
    if (isInMethodCacheRange(entry[0]) || isInMethodCacheRange(entry[1]) || isInMethodCacheRange(entry[2])) entry[0] = 0;
  }
}

void checkForLeaksAroundScavenge() {
  // Both flags must be set, hence the comparison with the whole mask instead of a test for
  // nonzero.
  if ((checkForLeaks & (LeakCheckFreeSpace | LeakCheckNewSpaceGC)) == (LeakCheckFreeSpace | LeakCheckNewSpaceGC))
    runLeakCheckerForFreeSpace(LeakCheckFreeSpace);
}

}  // namespace

extern "C" {

// During a scavenge the answer for an object can change from 0 to 1 as copying proceeds, but not
// back. Ephemeron keys are therefore tested again on each round.
vlInt isScavengeSurvivor(vlInt oop) {
  // The chain is followed from old forwarders too: a one-way become can leave
  // an old object forwarding to a young one, which survives only once copied.
  oop = followForwarderChain(oop);
  if (isImmediate(oop) || !isYoungObject(oop)) return 1;
  return isInFutureSurvivors(oop) ? 1 : 0;
}

vlInt remapObj(vlInt obj) {
  vlInt target = followForwarderChain(obj);
  if (scavengeInProgress && isNonImmediate(target) && isYoungObject(target) && !isInFutureSurvivors(target))
    return copyAndForward(target);
  return target;
}

// Reads the header, so it must not be given an immediate; shouldRemapOop adds that test.
vlInt shouldRemapObj(vlInt obj) {
  if (classIndexOf(obj) == ForwarderClassIndex) return 1;
  return isYoungObject(obj) && !isInFutureSurvivors(obj) ? 1 : 0;
}

vlInt shouldRemapOop(vlInt oop) { return isNonImmediate(oop) && shouldRemapObj(oop) ? 1 : 0; }

// The threshold as a fraction of past space: 100 bytes into 1000 answers 0.1, and a threshold of 0
// answers 0.0.
double scavengerTenuringThreshold(void) {
  if (static_cast<uvlInt>(tenureThreshold) < static_cast<uvlInt>(pastSpace.start)) return 0.0;
  return static_cast<double>(tenureThreshold - pastSpace.start) / static_cast<double>(pastSpace.limit - pastSpace.start);
}

// A context married to a stack frame keeps the frame's address plus 1 in its sender field, which
// makes it look like a SmallInteger. The frame may be gone or its memory reused, so the link is
// believed only after several checks. A confirmed frame gets its page flagged as reachable;
// otherwise the context is cut loose from it.
void setTraceFlagOnContextsFramesPageIfNeeded(vlInt context) {
  vlInt sender = fetchPointerofObject(SenderIndex, context);
  if (!isIntegerObject(sender)) return;
  char* fp = reinterpret_cast<char*>(static_cast<uvlIntptr_t>(sender - 1));
  bool married = false;
  if (pages != nullptr && isInStackZone(fp)) {
    StackPage* page = stackPageFor(fp);
    if (!isFreeStackPage(page) && fp >= page->headFP &&
        fetchPointerofObject(InstructionPointerIndex, context) - 1 ==
            static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(frameCallerFP(fp))) &&
        frameHasContext(fp)) {
      // Walks the page's frames from the head to confirm that fp is one of them, and not just an
      // address inside the page.
      for (char* f = page->headFP; f != nullptr && f >= page->lastAddress && f < page->baseAddress; f = frameCallerFP(f)) {
        if (f != fp) continue;
        // The context may have just been copied while its frame still names the corpse, so the
        // frame's reference is followed and written back before the comparison.
        vlInt spouse = followForwarderChain(frameContext(fp));
        frameContextput(fp, spouse);
        married = spouse == context;
        break;
      }
      // Only raised from 0 to 1: a page already traced has 2, and lowering it would make the mark
      // phase trace it again.
      if (married && page->trace == 0) page->trace = 1;
    }
  }
  if (!married) {
    // Clears the stale frame address, so that a new frame built at that address cannot be mistaken
    // for this context's own.
    storePointerUncheckedofObjectwithValue(SenderIndex, context, nilObj);
    storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context, nilObj);
  }
}

void doScavenge(vlInt criterion) {
  scavengeInProgress = 1;
  statSurvivorCount = 0;
  tenureCriterion = criterion;
  // Only the age criterion gives way when the remembered set reaches its red zone; one chosen for
  // another purpose is kept.
  if (criterion == TenureByAge && rememberedSetSize >= rememberedSetRedZone) {
    tenureCriterion = TenureToShrinkRT;
    computeRefCountToShrinkRT();
  }
  ephemeronList = weakList = 0;
  numRememberedEphemerons = previousRememberedSetSize = 0;
  futureScanPointer = futureSurvivorStart;
  // The frame walk in setTraceFlagOnContextsFramesPageIfNeeded starts from each page's headFP, so
  // those must be current before scanning begins.
  writeBackHeadFramePointers();
  if (pages != nullptr)
    for (vlInt i = 0; i < numStackPages; i++) pages[i].trace = 0;

  bool firstRound = true;
  // Repeats until the remembered set and future space both have nothing unscanned, as scanning
  // either can add to the other. Only then are ephemerons considered, and they fire only when a
  // whole pass found no key that survives.
  for (;;) {
    scanRememberedSet();
    if (firstRound) {
      scavengeRoots();
      firstRound = false;
    }
    if (previousRememberedSetSize < rememberedSetSize) continue;
    if (static_cast<uvlInt>(futureScanPointer) < static_cast<uvlInt>(futureSurvivorStart)) {
      scanFutureSpace();
      continue;
    }
    if (numRememberedEphemerons == 0 && ephemeronList == 0) break;
    if (!scanEphemeronsWithSurvivingKeys()) fireUnreadyEphemerons();
  }

  processWeakSurvivors();
  numRememberedEphemerons = 0;
  previousRememberedSetSize = rememberedSetSize;
  exchangeSurvivorSpaces();
  // Comes after the weak objects are processed, because the corpse lists run through objects still
  // lying in eden.
  if (memory != 0 && checkAllocFiller) fillEdenWithOwnAddresses();
  scavengeInProgress = 0;
}

void scavengingGCTenuringIf(vlInt criterion) {
  const vlInt freeEdenBytes = eden.limit - freeStart;
  const vlInt reserve = interpreterAllocationReserveBytes();
  // Prints the free eden bytes, the reserve and the shortfall when eden has been used down into
  // the reserve.
  if (freeEdenBytes <= reserve)
    printf("\t%ld %ld %ld\n", static_cast<long>(freeEdenBytes), static_cast<long>(reserve),
           static_cast<long>(reserve - freeEdenBytes));
  checkForLeaksAroundScavenge();
  runLeakCheckerFor(LeakCheckNewSpaceGC);
  preGCAction(GCModeNewSpace);
  // Survivors change address, so any cache entry naming new space would go stale even if its
  // object lives.
  invalidateYoungMethodCacheEntries();
  // Cleared before the scavenge and not after it, so that a request raised by remember during the
  // scavenge is not lost.
  needGCFlag = 0;
  gcStartUsecs = ioUTCMicrosecondsNow();
  doScavenge(criterion);
  statScavenges++;
  statGCEndUsecs = ioUTCMicrosecondsNow();
  statSGCDeltaUsecs = statGCEndUsecs - gcStartUsecs;
  statScavengeGCUsecs += statSGCDeltaUsecs;
  statRootTableCount = rememberedSetSize;
  postGCAction(GCModeNewSpace);
  runLeakCheckerFor(LeakCheckNewSpaceGC);
  checkForLeaksAroundScavenge();
  // Under stress each scavenge asks for the next one, to be taken up through the event check.
  if (gcStressFlag) {
    needGCFlag = 1;
    forceInterruptCheck();
  }
}

void tenuringIncrementalGC(void) {
  vlInt savedThreshold = tenureThreshold;
  // The end of new space lies above every young object, so the age test selects all survivors for
  // tenuring.
  tenureThreshold = newSpaceLimit;
  scavengingGCTenuringIf(TenureByAge);
  tenureThreshold = savedThreshold;
}

void incrementalGC(void) { vlError("shouldNotImplement"); }

}  // extern "C"
