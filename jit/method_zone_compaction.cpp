// Compaction of a full method zone: the least used entries are freed, closed
// PICs lose the cases that led to them, and the survivors slide down over
// the freed space with every call, jump, linked send, frame and young
// referrer that points into them relocated. Also the usage marks that frames
// on the stack pages give the entries they run.
//
// A compaction costs time in the size of the zone and of the stack pages,
// never of the heap: frames are the only holders of machine-code pcs (a
// context leaving a machine-code frame takes its bytecode pc, see
// vm/exec/contexts.h).
//
// What must stay true: from the plan (each survivor's object header holding
// its relocation distance, 0 or negative) until the move, nothing but this
// file reads the entries' object headers; after the move every survivor has
// the null header of machine-code entries again.
#include <cstring>

#include "jit/call_sites.h"
#include "jit/closed_pic_layout.h"
#include "vm/layout/code_words.h"
#include "jit/code_zone.h"
#include "jit/compile_admission.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/send_linking.h"
#include "jit/send_unlinking.h"
#include "platform/host/messages.h"

namespace {

constexpr unsigned MaxUsageCount = EntryUsageMax;

uvlIntptr_t addressOf(const void* p) { return reinterpret_cast<uvlIntptr_t>(p); }
JexMethod* entryAt(uvlIntptr_t address) { return entryAtAddress(address); }
uvlIntptr_t entryEnd(const JexMethod* entry) { return addressOf(nextEntryAfter(entry)); }

void setUsageCount(JexMethod* entry, unsigned count) { jexUsageCountput(entry, count); }

// An entry freed while a frame still runs it (its method was replaced under
// its own activation) is marked as in use like any other and moves with the
// survivors until no frame runs it, so that the frame's code stays where the
// frame can find it.
bool survives(const JexMethod* entry) {
  return jexEntryType(entry) != EntryFree || jexUsageCount(entry) == MaxUsageCount;
}

template <typename Visit>
void forEachEntry(Visit visit) {
  for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;) {
    JexMethod* next = nextEntryAfter(entry);
    visit(entry);
    entry = next;
  }
}

// The relocation distance the plan stores in a survivor's object header.
vlInt distanceOf(const JexMethod* entry) { return static_cast<vlInt>(entry->objectHeader[0]); }
void setDistance(JexMethod* entry, vlInt distance) {
  entry->objectHeader[0] = static_cast<uvlInt>(distance);
  entry->objectHeader[1] = distance < 0 ? ~static_cast<uvlInt>(0) : 0;
}

uvlIntptr_t jumpTargetAt(const JexMethod* entry, vlInt end) {
  return callTargetFromReturnAddress(addressOf(entry) + static_cast<uvlIntptr_t>(end));
}
void relocateJumpAt(JexMethod* entry, vlInt end, vlInt delta) {
  if (delta != 0) relocateCallBeforeReturnPCby(addressOf(entry) + static_cast<uvlIntptr_t>(end), delta);
}
bool liesInside(const JexMethod* entry, uvlIntptr_t address) {
  return addressOf(entry) <= address && address < entryEnd(entry);
}
// The entry whose unchecked entry point a PIC case jumps to.
JexMethod* caseTargetEntry(uvlIntptr_t target) {
  return entryAt(target - static_cast<uvlIntptr_t>(jmNoCheckEntryOffset));
}

uvlInt wordAt(uvlIntptr_t address) { return codeWordAt(address); }
void putWordAt(uvlIntptr_t address, uvlInt word) { codeWordAtput(address, word); }

// ---- Freeing the least used entries ----

// Answers whether the quarter of the zone was won back. A method freed here
// must show it is hot again before the compile policy compiles it again.
bool freeOlderMethodsForCompaction() {
  const uvlIntptr_t goal = (limitAddress - methodZoneBase) / 4;
  uvlIntptr_t freed = (limitAddress - mzFreeStart) + static_cast<uvlIntptr_t>(methodBytesFreedSinceLastCompaction);
  for (unsigned level = 0; freed < goal && level < MaxUsageCount; level++) {
    for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;
         entry = nextEntryAfter(entry)) {
      if (jexEntryType(entry) == EntryFree || jexUsageCount(entry) > level) continue;
      const bool ownMethod = jexEntryType(entry) == EntryMethod &&
                             rawHeaderOf(entry->methodObject) == slotZeroOfEntry(entry);
      freeMethod(entry);
      if (ownMethod) noteMethodFreedByCompaction(entry->methodObject, entry->methodHeader);
      freed += entry->entrySize;
      if (freed >= goal) return true;
    }
  }
  return freed >= goal;
}

// ---- Closed PICs whose targets were freed ----

struct SlotCase {
  uvlInt operand;
  uvlInt tag;
  uvlIntptr_t target;
};

bool caseIsKept(const JexMethod* pic, uvlIntptr_t target) {
  return liesInside(pic, target) || jexEntryType(caseTargetEntry(target)) != EntryFree;
}

void writeSlot(JexMethod* pic, vlInt k, const SlotCase& c) {
  uvlIntptr_t end = addressOf(pic) + static_cast<uvlIntptr_t>(slotEnd(k));
  if (c.target < minValidCallAddress) vlError("linking callsite to invalid address");
  putWordAt(end + CPICSlotOperandOffset, c.operand);
  putWordAt(end + CPICSlotTagOffset, c.tag);
  putWordAt(end + CPICSlotJumpOffset, static_cast<uvlInt>(c.target - end));
}

void setCaseZeroShortJumpTo(JexMethod* pic, vlInt slotStart) {
  reinterpret_cast<uint8_t*>(pic)[caseZeroShortJumpByte()] = static_cast<uint8_t>(slotStart - caseZeroShortJumpBase());
}

// Cases are examined from the oldest (case 0, then slot 5) to the newest;
// the kept ones are packed from slot 5 backwards in the same order. A slot
// no longer in use jumps to the miss code, inside the PIC, as a new PIC's do.
void pruneClosedPIC(JexMethod* pic) {
  const vlInt count = closedPICCaseCount(pic);
  if (count < 1) return;
  if (!caseIsKept(pic, jumpTargetAt(pic, firstCaseOffset()))) {
    freeMethod(pic);
    return;
  }
  SlotCase kept[MaxCPICCases];
  vlInt keptSlots = 0;
  for (vlInt i = 1; i < count; i++) {
    vlInt end = slotEnd(MaxCPICCases - i);
    uvlIntptr_t target = jumpTargetAt(pic, end);
    if (!caseIsKept(pic, target)) continue;
    uvlIntptr_t at = addressOf(pic) + static_cast<uvlIntptr_t>(end);
    kept[keptSlots++] = {wordAt(at + CPICSlotOperandOffset), wordAt(at + CPICSlotTagOffset), target};
  }
  if (keptSlots == count - 1) return;
  const uvlIntptr_t missCode = addressOf(pic) + static_cast<uvlIntptr_t>(endOfCodeOffset());
  for (vlInt k = 1; k <= 5; k++) putWordAt(addressOf(pic) + slotEnd(k) + CPICSlotJumpOffset,
                                           static_cast<uvlInt>(missCode - (addressOf(pic) + slotEnd(k))));
  for (vlInt j = 0; j < keptSlots; j++) writeSlot(pic, 5 - j, kept[j]);
  jexClosedPICCaseCountput(pic, static_cast<unsigned>(keptSlots + 1));
  setCaseZeroShortJumpTo(pic, keptSlots == 0 ? slotEnd(5) : slotEnd(6 - keptSlots) - CPICCaseSize);
}

// ---- Relocation ----

// Answers whether any entry is to be compacted away.
bool planCompaction() {
  vlInt distance = 0;
  forEachEntry([&](JexMethod* entry) {
    if (survives(entry)) setDistance(entry, distance);
    else distance -= static_cast<vlInt>(entryEnd(entry) - addressOf(entry));
  });
  return distance != 0;
}

struct MethodRelocation {
  JexMethod* entry;
  vlInt distance;
};

void relocateMapEntry(unsigned kind, uvlIntptr_t mcpc, void* arg) {
  const MethodRelocation& r = *static_cast<const MethodRelocation*>(arg);
  const vlInt d = r.distance;
  if (kind >= IsSendCall && kind <= IsDirectedSuperSend) {
    JexMethod* target = linkedSendTarget(mcpc);
    if (target == nullptr) {
      if (d != 0) relocateCallBeforeReturnPCby(mcpc, -d);
    } else if (jexEntryType(target) == EntryFree) {
      unlinkSendSiteto(kind, mcpc, target, d);
    } else if (distanceOf(target) != d) {
      relocateCallBeforeReturnPCby(mcpc, distanceOf(target) - d);
    }
    return;
  }
  if (kind == IsRelativeCall) {
    if (d != 0 && !liesInside(r.entry, callTargetFromReturnAddress(mcpc))) relocateCallBeforeReturnPCby(mcpc, -d);
  } else if (kind == IsAbsPCReference) {
    if (d != 0) codeWordBeforeput(mcpc, codeWordBefore(mcpc) + static_cast<uvlInt>(d));
  }
}

void relocateClosedPIC(JexMethod* pic, vlInt d) {
  relocateJumpAt(pic, missOffset, -d);
  auto relocateCase = [&](vlInt end) {
    uvlIntptr_t target = jumpTargetAt(pic, end);
    if (liesInside(pic, target)) return;
    relocateJumpAt(pic, end, distanceOf(caseTargetEntry(target)) - d);
  };
  relocateCase(firstCaseOffset());
  for (vlInt i = 1; i < closedPICCaseCount(pic); i++) relocateCase(slotEnd(MaxCPICCases - i));
  uvlIntptr_t self = addressOf(pic) + static_cast<uvlIntptr_t>(selfOperandOffset());
  putWordAt(self, wordAt(self) + static_cast<uvlInt>(d));
  relocateJumpAt(pic, endOfCodeOffset(), -d);
}

// Open PICs are generated again once moved (regenerateOpenPICCodeIn), so
// only methods (and entries freed under a running frame) are patched here.
void relocateCallsAndJumps() {
  forEachEntry([](JexMethod* entry) {
    if (!survives(entry)) return;
    const vlInt d = distanceOf(entry);
    unsigned type = jexEntryType(entry);
    if (type == EntryClosedPIC) {
      relocateClosedPIC(entry, d);
      return;
    }
    if (type == EntryOpenPIC) return;
    relocateJumpAt(entry, missOffset, -d);
    MethodRelocation r{entry, d};
    forEachMapEntryOf(entry, relocateMapEntry, &r);
  });
}

// The young-referrers list, which the collectors own, only follows its
// entries here: freed ones and ones no longer marked leave it, the rest take
// their new addresses, packed against the zone's end in their order.
void relocateAndPruneYoungReferrers() {
  uvlIntptr_t* list = reinterpret_cast<uvlIntptr_t*>(youngReferrers);
  uvlIntptr_t* kept = reinterpret_cast<uvlIntptr_t*>(limitAddress);
  for (uvlIntptr_t* word = kept; word-- > list;) {
    JexMethod* entry = entryAt(*word);
    if (jexEntryType(entry) == EntryFree || !jexRefersToYoung(entry)) continue;
    *--kept = *word + static_cast<uvlIntptr_t>(distanceOf(entry));
  }
  youngReferrers = addressOf(kept);
}

// ---- Moving ----

void resetSurvivor(JexMethod* entry, bool halveUsage) {
  uint64_t header = nullHeaderForMachineCodeMethod();
  entry->objectHeader[0] = static_cast<uvlInt>(header);
  entry->objectHeader[1] = static_cast<uvlInt>(header >> 32);
  if (halveUsage) setUsageCount(entry, jexUsageCount(entry) / 2);
}

void pushOpenPIC(JexMethod* pic) {
  pic->methodObject = static_cast<vlInt>(addressOf(openPICList));
  openPICList = pic;
}

void moveSurvivors() {
  openPICList = nullptr;
  methodCount = 0;
  uvlIntptr_t dest = baseAddress;
  for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;) {
    JexMethod* next = nextEntryAfter(entry);
    const uvlIntptr_t size = addressOf(next) - addressOf(entry);
    if (survives(entry)) {
      resetSurvivor(entry, true);
      JexMethod* moved = entryAt(dest);
      if (moved != entry) {
        std::memmove(moved, entry, size);
        if (jexEntryType(moved) == EntryMethod &&
            rawHeaderOf(moved->methodObject) == slotZeroOfEntry(entry))
          rawHeaderOfput(moved->methodObject, static_cast<vlInt>(dest));
        if (jexEntryType(moved) == EntryOpenPIC) regenerateOpenPICCodeIn(moved);
      }
      if (jexEntryType(moved) == EntryOpenPIC) pushOpenPIC(moved);
      methodCount++;
      dest += size;
    }
    entry = next;
  }
  mzFreeStart = dest;
  methodBytesFreedSinceLastCompaction = 0;
}

// Nothing to compact away: the entries stay as they are.
void keepEntriesInPlace() {
  openPICList = nullptr;
  methodCount = 0;
  forEachEntry([](JexMethod* entry) {
    if (!survives(entry)) return;
    resetSurvivor(entry, false);
    if (jexEntryType(entry) == EntryOpenPIC) pushOpenPIC(entry);
    methodCount++;
  });
}

}  // namespace

extern "C" {

void markMethodAndReferents(void* entryOrBlockHeader) {
  JexMethod* entry = static_cast<JexMethod*>(entryOrBlockHeader);
  if (jexEntryType(entry) == EntryBlock) {
    const JexBlockHeader* block = static_cast<const JexBlockHeader*>(entryOrBlockHeader);
    entry = entryAt(addressOf(block) - block->homeOffset);
  }
  setUsageCount(entry, MaxUsageCount);
  forEachLinkedSendOf(entry, [](unsigned, uvlIntptr_t, JexMethod* target, void*) {
    if (jexUsageCount(target) < 3) setUsageCount(target, jexUsageCount(target) + 1);
  }, nullptr);
}

void compactJexCompiledCode(void) {
  if (methodZoneBase == 0 || limitAddress == 0) return;
  markActiveMethodsAndReferents();
  const bool reachedGoal = freeOlderMethodsForCompaction();
  forEachEntry([](JexMethod* entry) {
    if (jexEntryType(entry) == EntryClosedPIC) pruneClosedPIC(entry);
  });
  bool anythingToMove = planCompaction();
  updateStackZoneReferencesToCompiledCodePreCompaction();
  relocateCallsAndJumps();
  relocateAndPruneYoungReferrers();
  if (anythingToMove) moveSurvivors();
  else keepEntriesInPlace();
  noteCompactionOutcome(reachedGoal, anythingToMove);
  if (youngReferrers > mzFreeStart)
    std::memset(reinterpret_cast<void*>(mzFreeStart), 0xCC, youngReferrers - mzFreeStart);
}

}  // extern "C"
