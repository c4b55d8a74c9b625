// The code zone's one-time set-up, the method zone's allocation and header
// filling, and the zone queries of the engine, primitives and crash report.
// The routines generated into the zone's bottom live in runtime_routines.cpp.
#include "jit/code_zone.h"

#include <cstring>

#include "jit/abstract_instructions.h"
#include "jit/call_sites.h"
#include "jit/compilation_state.h"
#include "jit/compile_admission.h"
#include "jit/engine_services.h"
#include "jit/runtime_routines.h"
#include "platform/host/messages.h"
#include "platform/host/os_memory.h"
#include "platform/startup/platform_setup.h"
#include "vm/primitive_numbers.h"
#include "vm/layout/send_site.h"

extern "C" {

// Sets up the code zone once, then hands out its upper part to entries and answers questions about
// them. Set-up raises methodZoneBase past each generated routine, and resetMethodZone then starts
// the entries there. From then on mzFreeStart climbs with each allocation while youngReferrers
// descends from limitAddress, and methodCount keeps the two apart. Queries walk the entries from
// baseAddress by entrySize, so a header must be filled in before the next walk.
uvlIntptr_t codeBase;
uvlIntptr_t methodZoneBase;
uvlIntptr_t baseAddress;
uvlIntptr_t mzFreeStart;
uvlIntptr_t limitAddress;
uvlIntptr_t youngReferrers;
vlInt methodCount;
vlInt methodBytesFreedSinceLastCompaction;
JexMethod* openPICList;
vlInt cFramePointerInUse;
vlInt checkedEntryAlignment;
vlInt uncheckedEntryAlignment;
vlInt entryPointMask;

}  // extern "C"

namespace {

// The method zone starts empty above the routines.
void resetMethodZone() {
  // Reads limitAddress and methodZoneBase, so both must be set before the call. The
  // young-referrers list is empty when youngReferrers equals limitAddress.
  openPICList = nullptr;
  methodBytesFreedSinceLastCompaction = 0;
  methodCount = 0;
  youngReferrers = limitAddress;
  baseAddress = mzFreeStart = methodZoneBase;
}

uvlIntptr_t asAddress(const void* p) { return reinterpret_cast<uvlIntptr_t>(p); }

}  // namespace

extern "C" void initializeCodeZoneFromupTo(uvlIntptr_t start, uvlIntptr_t end) {
  if (end > start) {
    // 0xCC is the x86 breakpoint instruction, so a stray jump into unwritten zone memory traps
    // instead of running leftovers.
    memset(reinterpret_cast<void*>(start), 0xCC, end - start);
    // Machine code cannot run without it: the start ends here, never carries on.
    if (!vlMakeMemoryExecutableFromTo(static_cast<uvlInt>(start), static_cast<uvlInt>(end)))
      vlError("cannot make the code zone executable: machine code cannot run");
  }
  methodZoneBase = codeBase = start;
  minValidCallAddress = codeBase;
  if (interpretAddress() < minValidCallAddress) minValidCallAddress = interpretAddress();
  if (primitiveFailAddress() < minValidCallAddress) minValidCallAddress = primitiveFailAddress();
  limitAddress = end;
  resetMethodZone();
  forgetCompileAdmission();
  trampolineTableIndex = 0;
  runtimeObjectRefIndex = 0;

  // The routines and the entry offsets are generated in one compile state
  // of the set-up's own, one instruction list after another.
  CompilationState state;
  // The state lives on this stack frame, so endCompileOf must run before the function returns.
  beginCompileOf(&state);
  generateCheckFeaturesFunction();
  genGetLeafCallStackPointer();
  // Whether host code keeps a frame pointer decides whether trampolines load
  // EBP from the native side: try the capture that stores it, and fall back
  // to the one that does not, generated over the first.
  cFramePointerInUse = 0;
  // Remembered so that a second capture routine can overwrite the first and take its place in the
  // trampoline table; rewinding only one of the two would leave a gap or a stale table entry.
  uvlIntptr_t captureAt = methodZoneBase;
  vlInt captureIndex = trampolineTableIndex;
  generateCaptureCStackPointers(1);
  // Runs the routine just generated: isCFramePointerInUse judges by what it captured.
  jeCaptureCStackPointers();
  cFramePointerInUse = isCFramePointerInUse() ? 1 : 0;
  if (!cFramePointerInUse) {
    methodZoneBase = captureAt;
    trampolineTableIndex = captureIndex;
    generateCaptureCStackPointers(0);
  }
  generateTrampolines();
  closeTrampolineTable();
  computeEntryOffsets();
  computeFullBlockEntryOffsets();
  endCompileOf(&state);
  // The first reset put the entries at the zone's start, where the routines now lie. This one
  // moves baseAddress and mzFreeStart above them; without it the first compiled method would
  // overwrite the routines.
  resetMethodZone();
}

extern "C" void forgetCodeZone(void) {
  forgetGeneratedRoutines();
  // Zeroed before the reset, which copies these values. With all of them 0 the walks find no entry
  // and allocateMethodZoneEntry answers null.
  codeBase = methodZoneBase = limitAddress = 0;
  resetMethodZone();
  forgetCompileAdmission();
  trampolineTableIndex = 0;
  runtimeObjectRefIndex = 0;
  cFramePointerInUse = 0;
}

extern "C" {

uvlIntptr_t jexCodeBase(void) { return codeBase; }
uvlIntptr_t minJexMethodAddress(void) { return methodZoneBase; }
uvlIntptr_t maxJexMethodAddress(void) { return mzFreeStart; }
vlInt numMethods(void) { return methodCount; }
vlInt abortOffset(void) { return missOffset; }
vlInt mnuOffset(void) { return missOffset; }
vlInt numRegArgs(void) { return 2; }

void setEntryOffsetsnoCheckmiss(vlInt entryOffset, vlInt noCheckEntryOffset, vlInt missReturnOffset) {
  jmEntryOffset = entryOffset;
  jmNoCheckEntryOffset = noCheckEntryOffset;
  missOffset = missReturnOffset;
  // Entries are 8-aligned, so only the low three bits of an entry address are the same as those of
  // its offset; hence the limit of 7. Offsets 34 and 30 both give 2 under mask 3, but 2 and 6
  // under mask 7, so the loop stops there.
  entryPointMask = 3;
  while ((jmEntryOffset & entryPointMask) == (jmNoCheckEntryOffset & entryPointMask) && entryPointMask <= 7)
    entryPointMask = 2 * entryPointMask + 1;
  if (entryPointMask > 7)
    vlError("cannot differentiate checked and unchecked entry-points with current jex method alignment");
  checkedEntryAlignment = jmEntryOffset & entryPointMask;
  uncheckedEntryAlignment = jmNoCheckEntryOffset & entryPointMask;
}

JexMethod* allocateMethodZoneEntry(vlInt size) {
  uvlIntptr_t rounded = (static_cast<uvlIntptr_t>(size) + 7) & ~static_cast<uvlIntptr_t>(7);
  // entrySize has 16 bits, and 0xFFF8 is the largest multiple of 8 that fits.
  if (size <= 0 || rounded > 0xFFF8) return nullptr;
  uvlIntptr_t newEnd = mzFreeStart + rounded;
  // methodCount does not yet include the new entry; the strict comparison leaves the word for it,
  // given a word-aligned limit.
  if (newEnd >= limitAddress - 4 * static_cast<uvlIntptr_t>(methodCount)) return nullptr;
  JexMethod* entry = entryAtAddress(mzFreeStart);
  mzFreeStart = newEnd;
  methodCount++;
  return entry;
}

void addToYoungReferrers(JexMethod* entry) {
  // Tests the room for a list holding every entry, not its present length. That reckons one word
  // per entry, and duplicates are not looked for, so add an entry only once.
  if (limitAddress - 4 * static_cast<uvlIntptr_t>(methodCount) < mzFreeStart)
    vlError("no room on youngReferrers list");
  youngReferrers -= 4;
  *reinterpret_cast<uvlIntptr_t*>(youngReferrers) = asAddress(entry);
  jexRefersToYoungput(entry, true);
}

void fillInMethodHeadersizeselector(JexMethod* entry, vlInt size, vlInt selector, const JexMethodFacts* facts) {
  jexEntryTypeput(entry, EntryMethod);
  uint64_t header = nullHeaderForMachineCodeMethod();
  entry->objectHeader[0] = static_cast<uvlInt>(header);
  entry->objectHeader[1] = static_cast<uvlInt>(header >> 32);
  entry->entrySize = static_cast<uint16_t>(size);
  entry->methodObject = facts->methodObject;
  // A method whose slot 0 already refers to an entry keeps that reference; the new entry does not
  // replace it.
  if (!isJexMethodReference(rawHeaderOf(facts->methodObject)))
    rawHeaderOfput(facts->methodObject, slotZeroOfEntry(entry));
  entry->methodHeader = facts->methodHeader;
  entry->selector = selector;
  entry->numArgs = static_cast<uint8_t>(facts->numArgs);
  // Cleared before addToYoungReferrers sets it; the other way round, a listed entry would lose its
  // mark.
  jexRefersToYoungput(entry, false);
  if (facts->hasYoungReferent) addToYoungReferrers(entry);
  vlInt prim = facts->primitiveIndex;
  // Primitive 1 and the quick ones start at 1, other primitives up to 222 at 3, and the rest,
  // including methods without a primitive, at 2.
  unsigned usage = (prim == 1 || isQuickPrimitiveIndex(prim)) ? 1 : (prim >= 1 && prim <= 222) ? 3 : 2;
  jexIsFullBlockput(entry, false);
  jexUsageCountput(entry, usage);
  if (facts->stackCheckOffset > static_cast<vlInt>(EntryStackCheckMax)) vlError("too much code for stack check offset");
  // The flag is set when the code uses one of the last two literals: with 5 literals, from index 3
  // up.
  jexStackCheckAndFlagsput(entry, static_cast<unsigned>(facts->stackCheckOffset),
                           facts->maxLitIndex >= facts->literalCount - 2 ? MethodReadsLastLiteralsBit : 0);
  entry->blockEntryOffset = static_cast<uint16_t>(facts->blockEntryOffset);
}

vlInt isPCWithinMethodZone(uvlIntptr_t address) {
  // mzFreeStart itself counts, as it is the return address of a call that ends the last entry.
  // methodFor answers null for it.
  return methodZoneBase <= address && address <= mzFreeStart ? 1 : 0;
}

vlInt isSendReturnPC(uvlIntptr_t returnAddress) {
  if (returnAddress < codeBase - SendSiteCallOffset || returnAddress > limitAddress) return 0;
  if (!sendSiteHasCall(returnAddress)) return 0;
  uvlIntptr_t target = callTargetFromReturnAddress(returnAddress);
  // A send calls either a routine between firstSend and lastSend or, once linked, an entry in the
  // method zone. Calls to other routines answer 0.
  if (firstSend <= target && target <= lastSend) return 1;
  return methodZoneBase <= target && target <= mzFreeStart ? 1 : 0;
}

JexMethod* methodFor(uvlIntptr_t address) {
  JexMethod* entry = entryAtAddress(baseAddress);
  while (asAddress(entry) < mzFreeStart && asAddress(entry) <= address) {
    JexMethod* next = nextEntryAfter(entry);
    // An entry of size 0 would be its own successor, and the walk would never end.
    if (next == entry) return nullptr;
    if (address < asAddress(next)) return entry;
    entry = next;
  }
  return nullptr;
}

vlInt numMethodsOfType(vlInt type) {
  vlInt count = 0;
  for (JexMethod* entry = entryAtAddress(baseAddress); asAddress(entry) < mzFreeStart;) {
    if (static_cast<vlInt>(jexEntryType(entry)) == type) count++;
    JexMethod* next = nextEntryAfter(entry);
    if (next == entry) break;
    entry = next;
  }
  return count;
}

// Fills the slots after the 8-byte object header in address order, without checking the array's
// size. It needs a slot for each method entry, the number numMethodsOfType(EntryMethod) answers
// while the zone stays unchanged.
vlInt methodsCompiledToMachineCodeInto(vlInt array) {
  vlInt count = 0;
  for (JexMethod* entry = entryAtAddress(baseAddress); asAddress(entry) < mzFreeStart;) {
    // Unchecked: the array is old or young alike and holds only methods,
    // which the caller roots.
    if (jexEntryType(entry) == EntryMethod)
      reinterpret_cast<vlInt*>(static_cast<uvlIntptr_t>(array) + 8)[count++] = entry->methodObject;
    JexMethod* next = nextEntryAfter(entry);
    if (next == entry) break;
    entry = next;
  }
  return count;
}

}  // extern "C"
