// Read-only views of the code zone for the leak checker, the collectors and
// a person at a debugger: the integrity checks of the object references
// machine code holds, the description of the zone's regions for the image,
// the address classifier of whereIs, and the printers of entries, maps and
// lists. Nothing here changes machine code.
#include <cstdio>
#include <cstring>

#include "jit/code_zone_diagnostics.h"
#include "jit/call_sites.h"
#include "jit/closed_pic_layout.h"
#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/runtime_routines.h"
#include "jit/send_linking.h"
#include "jit/send_unlinking.h"
#include "platform/host/heap_map.h"
#include "vm/exec/method_header.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/code_words.h"
#include "vm/layout/frame_words.h"
#include "vm/layout/send_site.h"
#include "vm/debug/object_printers.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/lookup.h"
#include "vm/gc/gc_roots.h"
#include "vm/memory/class_table.h"
#include "vm/memory/instantiation.h"
#include "vm/prims/primitive_support.h"

extern "C" {

// Walks the entries of the code zone, from baseAddress up to mzFreeStart, and tests or prints what
// each one holds. For methods the walk goes on through the method map: forEachMapEntryOf calls a
// callback with each annotation and address, and the callback leaves its verdict in a small struct
// passed as the void pointer. The object checks look values up in the heap map, so that map must
// be filled before they run. The integrity and link checks print each finding and carry on, while
// allMachineCodeObjectReferencesValid is silent and gives up at the first bad entry.
// jexCodeConstituents stands apart because it allocates, so it must keep its array reachable while
// it fills it.
vlInt breakMethod;
}  // extern "C"

namespace {

uvlIntptr_t addressOf(const void* p) { return reinterpret_cast<uvlIntptr_t>(p); }
JexMethod* entryAt(uvlIntptr_t address) { return entryAtAddress(address); }
vlInt asWord(const void* p) { return static_cast<vlInt>(addressOf(p)); }

// Unlike the walk of the same name in collector_support.cpp, this one hands free entries to visit
// too, so callers filter them out. An entry of size zero ends the walk. The visitor cannot stop it
// early and has to turn itself into a no-op instead.
template <typename Visit>
void forEachEntry(Visit visit) {
  if (methodZoneBase == 0) return;
  for (JexMethod* entry = entryAt(baseAddress); addressOf(entry) < mzFreeStart && entry->entrySize != 0;
       entry = nextEntryAfter(entry))
    visit(entry);
}

vlInt wordBefore(uvlIntptr_t address) { return static_cast<vlInt>(codeWordBefore(address)); }
vlInt wordAtAddress(uvlIntptr_t address) { return static_cast<vlInt>(codeWordAt(address)); }

// Immediates pass without a lookup because they have no heap address; any other value must have
// its mark in the heap map.
bool isMappedOrImmediate(vlInt oop) { return !isNonImmediate(oop) || heapMapAtWord(oop) != 0; }

// The list is an array of 4-byte entry addresses that runs from youngReferrers up to limitAddress.
// A count is returned rather than a yes or no so that duplicates show as well as omissions.
vlInt occurrencesInYoungReferrers(const JexMethod* entry) {
  vlInt count = 0;
  for (uvlIntptr_t word = youngReferrers; word < limitAddress; word += 4)
    if (*reinterpret_cast<const uvlIntptr_t*>(word) == addressOf(entry)) count++;
  return count;
}

void printEntryLine(const char* message, const JexMethod* entry, const char* tail) {
  print(message);
  printHex(asWord(entry));
  print(tail);
  print("\n");
}

// Carries the entry into the map walk and the verdict out of it. Once leaked is set it stays set.
struct ReferenceCheck {
  JexMethod* entry;
  bool leaked;
};

void checkReference(unsigned kind, uvlIntptr_t mcpc, void* arg) {
  ReferenceCheck* check = static_cast<ReferenceCheck*>(arg);
  // The map walk goes on regardless, so this return limits the output to the first leak of each
  // method.
  if (check->leaked) return;
  if (checkIfValidOopRefpcjexMethod(kind, mcpc, check->entry)) check->leaked = true;
}

// The rule of allMachineCodeObjectReferencesValid for one embedded object.
bool validEmbedded(vlInt oop, const JexMethod* entry) {
  if (!isMappedOrImmediate(oop)) return false;
  // A scavenge visits only listed entries that carry the refers-to-young flag. A young object in
  // an unflagged entry would therefore keep its old address in the code after the object moved.
  return !isYoung(oop) || jexRefersToYoung(entry);
}

struct ValidityWalk {
  const JexMethod* entry;
  bool valid;
};

// The silent counterpart of checkReference, and stricter: it also tests young references against
// the entry's flag and looks at where linked sends lead. The walk only ever turns valid from true
// to false.
void checkValidity(unsigned kind, uvlIntptr_t mcpc, void* arg) {
  ValidityWalk* walk = static_cast<ValidityWalk*>(arg);
  if (kind == IsObjectReference) {
    if (!validEmbedded(wordBefore(mcpc), walk->entry)) walk->valid = false;
    return;
  }
  if (kind < IsSendCall || kind > IsDirectedSuperSend) return;
  // The word at a send site is either a selector, checked like any embedded object, or a class
  // tag. Tags 0 and 1 are accepted as they are; other tags must pass isValidClassTag.
  vlInt tag = static_cast<vlInt>(sendSiteTag(mcpc));
  if (sendSiteTagIsSelector(mcpc)) {
    if (!validEmbedded(tag, walk->entry)) walk->valid = false;
  } else if (tag != 0 && tag != 1 && !isValidClassTag(tag)) {
    walk->valid = false;
  }
  if (const JexMethod* target = linkedSendTarget(mcpc)) {
    // A linked send may lead to a method, a closed PIC or an open PIC. Any other type, a freed
    // entry included, means the link was not undone.
    unsigned type = jexEntryType(target);
    if (type != EntryMethod && type != EntryClosedPIC && type != EntryOpenPIC) walk->valid = false;
  }
}

// ---- Links that no longer agree with a lookup ----
// A linked ordinary send and every case of a closed PIC stand for a lookup
// made for one class: they must lead where a send to that class would go
// now, whatever a become, a method change or a compaction did since.

// The method-cache class tag of an inline-cache tag (0 is a Character's).
vlInt classTagOfInlineCacheTag(vlInt tag) { return tag == 0 ? 2 : tag; }

// Whether a case of pic for tag, with its jump ending at jumpEnd and its
// operand ending at operandEnd, leads where the lookup goes now. A case that
// jumps to the MNU abort stands for a selector not understood; one that
// jumps to the interpret abort, for the CompiledMethod in its operand.
bool picCaseAgreesWithLookup(const JexMethod* pic, vlInt tag, uvlIntptr_t jumpEnd, uvlIntptr_t operandEnd) {
  vlInt found = methodFoundNowForSelectorclassTag(pic->selector, classTagOfInlineCacheTag(tag));
  // The lookup's answer -1 counts as agreement, so it is never reported as a stale case. An answer
  // of 0 means that no method was found.
  if (found == -1) return true;
  uvlIntptr_t target = callTargetFromReturnAddress(jumpEnd);
  // The abort addresses lie inside the PIC itself, so they must be recognised before the target is
  // taken for the address in another entry.
  if (target == addressOf(pic) + static_cast<uvlIntptr_t>(mnuAbortOffset())) return found == 0;
  if (target == addressOf(pic) + static_cast<uvlIntptr_t>(interpretAbortOffset())) return found == wordBefore(operandEnd);
  // Cases jump to the no-check entry point, so subtracting its offset gives the start of the
  // target's header.
  const JexMethod* entry = entryAt(target - static_cast<uvlIntptr_t>(jmNoCheckEntryOffset));
  return jexEntryType(entry) != EntryMethod || found == entry->methodObject;
}

// A linked ordinary send with a class tag (neither unlinked nor at an open
// PIC, which probes the method cache itself): to a method, that method must
// be found; to a closed PIC, its case 0, whose tag is the site's.
bool linkedSendAgreesWithLookup(uvlIntptr_t site) {
  const JexMethod* target = linkedSendTarget(site);
  if (target == nullptr || sendSiteTagIsSelector(site)) return true;
  vlInt tag = static_cast<vlInt>(sendSiteTag(site));
  if (jexEntryType(target) == EntryMethod) {
    // The selector comes from the target's header, because a linked site holds the class tag in
    // the place where an unlinked one holds its selector.
    vlInt found = methodFoundNowForSelectorclassTag(target->selector, classTagOfInlineCacheTag(tag));
    return found == -1 || found == target->methodObject;
  }
  if (jexEntryType(target) != EntryClosedPIC) return true;
  // Case 0 has no tag of its own in the PIC, so it can only be checked from a site that supplies
  // one.
  return picCaseAgreesWithLookup(target, tag, closedPICJumpEndOfCase(target, 0), closedPICOperandEndOfCase(target, 0));
}

void printLeakAt(const char* message, const JexMethod* entry, uvlIntptr_t at) {
  print(message);
  printHex(asWord(entry));
  print(" @ ");
  printHex(static_cast<vlInt>(at));
  print("\n");
}

// Unlike ReferenceCheck, this does not silence later findings: every stale site of the method is
// printed, and ok stays false after the first.
struct LinkCheck {
  JexMethod* entry;
  bool ok;
};

void checkLinkedSend(unsigned kind, uvlIntptr_t mcpc, void* arg) {
  LinkCheck* check = static_cast<LinkCheck*>(arg);
  // Only ordinary sends are compared. Super sends pass here, since their lookup does not start
  // from the class in the tag.
  if (kind != IsSendCall || linkedSendAgreesWithLookup(mcpc)) return;
  printLeakAt("stale link in JM ", check->entry, mcpc);
  check->ok = false;
}

const char* annotationName(unsigned annotation) {
  switch (annotation) {
    case IsDisplacementX2N: return "IsDisplacementX2N";
    case IsAnnotationExtension: return "IsAnnotationExtension";
    case IsObjectReference: return "IsObjectReference";
    case IsAbsPCReference: return "IsAbsPCReference";
    case IsRelativeCall: return "IsRelativeCall";
    case HasBytecodePC: return "HasBytecodePC";
    case IsSendCall: return "IsSendCall";
    case IsSuperSend: return "IsSuperSend";
    case IsDirectedSuperSend: return "IsDirectedSuperSend";
    default: return nullptr;
  }
}

// The header must be a SmallInteger before its primitive bit is tested. The answer is 0 for a
// method without a primitive, so asking printJexMethodsWithPrimitive for 0 lists those methods.
vlInt primitiveOfEntry(const JexMethod* entry) {
  vlInt header = entry->methodHeader;
  if (!isIntegerObject(header) || !methodHeaderHasPrimitive(header)) return 0;
  return primitiveIndexOfMethodheader(entry->methodObject, header);
}

}  // namespace

extern "C" {

// Returns 1 after printing the first fault found, 0 when the reference is sound or the annotation
// marks none. For an object reference, mcpc is the address just after the constant, hence the read
// of the word before it. Whether a young object is properly flagged is left to the callers.
vlInt checkIfValidOopRefpcjexMethod(vlInt annotation, uvlIntptr_t mcpc, JexMethod* entry) {
  const char* leak = nullptr;
  if (annotation == IsObjectReference) {
    if (!isMappedOrImmediate(wordBefore(mcpc))) leak = "object ref leak in JM ";
  } else if (annotation >= IsSendCall) {
    vlInt tag = static_cast<vlInt>(sendSiteTag(mcpc));
    if (sendSiteTagIsSelector(mcpc)) {
      if (!isMappedOrImmediate(tag)) leak = "selector leak in JM ";
    } else if (tag != 0 && tag != 1 && !isValidClassTag(tag)) {
      leak = "cache tag leak in JM ";
    }
  }
  if (leak == nullptr) return 0;
  print(leak);
  printHex(asWord(entry));
  print(" @ ");
  printHex(static_cast<vlInt>(mcpc));
  print("\n");
  return 1;
}

// Runs with the heap map holding every accessible object (the leak
// checker's mapping); the gcMode argument is not used.
vlInt checkIntegrityOfObjectReferencesInCode(vlInt /*gcMode*/) {
  // Set to false by any finding but never used to stop, so one run reports the faults of the whole
  // zone.
  bool ok = true;
  forEachEntry([&](JexMethod* entry) {
    unsigned type = jexEntryType(entry);
    if (type == EntryFree) return;
    if (jexRefersToYoung(entry)) {
      vlInt count = occurrencesInYoungReferrers(entry);
      // A flagged entry must be listed exactly once: with 0 listings a scavenge would miss it, and
      // 2 or more are reported with their count. A listed entry without the flag is not reported
      // here.
      if (count != 1) {
        print("young referrer JM ");
        printHex(asWord(entry));
        if (count == 0) {
          print(" is not in youngReferrers\n");
        } else {
          print(" is in youngReferrers ");
          printNum(count);
          print(" times!\n");
        }
        ok = false;
      }
    }
    if (!isMappedOrImmediate(entry->selector)) {
      printEntryLine("object leak in JM ", entry, " selector");
      ok = false;
    }
    if (type == EntryMethod) {
      // Stricter than the selector test above: an immediate is refused as well, since a method
      // entry must name a real object. Only a mapped object goes on to the CompiledMethod test,
      // which has to read it.
      if (!isNonImmediate(entry->methodObject) || heapMapAtWord(entry->methodObject) == 0) {
        printEntryLine("object leak in JM ", entry, " methodObject");
        ok = false;
      } else if (!isOopCompiledMethod(entry->methodObject)) {
        printEntryLine("non-method in JM ", entry, " methodObject");
        ok = false;
      }
      ReferenceCheck check{entry, false};
      forEachMapEntryOf(entry, checkReference, &check);
      if (check.leaked) ok = false;
      // Only the two header fields are compared with the flag here; young constants inside the
      // code are tested by validEmbedded.
      if ((isYoung(entry->methodObject) || isYoung(entry->selector)) && !jexRefersToYoung(entry)) {
        printEntryLine("JM ", entry, " refers to young but not marked as such");
        ok = false;
      }
    } else if (type == EntryClosedPIC) {
      auto checkOperand = [&](vlInt operand, uvlIntptr_t at) {
        // An operand of 0, an immediate or a value below heapBase is not a heap reference, so it
        // passes without a lookup in the heap map.
        if (operand == 0 || !isNonImmediate(operand) || static_cast<uvlInt>(operand) < static_cast<uvlInt>(heapBase) ||
            heapMapAtWord(operand) != 0)
          return;
        print("object leak in CPIC ");
        printHex(asWord(entry));
        print(" @ ");
        printHex(static_cast<vlInt>(at));
        print("\n");
        ok = false;
      };
      const uvlIntptr_t caseZeroEnd = addressOf(entry) + static_cast<uvlIntptr_t>(firstCaseOffset());
      checkOperand(wordBefore(caseZeroEnd + CPICCaseZeroOperandEndOffset), caseZeroEnd + CPICCaseZeroOperandEndOffset);
      // Slots are filled from the far end: case 1 sits in slot MaxCPICCases - 1, case 2 in the
      // slot before it. The second bound keeps a damaged case count from running past the slots.
      for (vlInt i = 1; i < closedPICCaseCount(entry) && i < MaxCPICCases; i++) {
        const uvlIntptr_t end = addressOf(entry) + static_cast<uvlIntptr_t>(slotEnd(MaxCPICCases - i));
        checkOperand(wordAtAddress(end + CPICSlotOperandOffset), end + CPICSlotTagOffset + 4);
      }
    }
    // Open PICs carry no method map here: the selector checked above is
    // the only object they refer to (their code embeds it too).
  });
  return ok ? 1 : 0;
}

vlInt checkLinkedSendsAgreeWithLookups(void) {
  bool ok = true;
  forEachEntry([&](JexMethod* entry) {
    unsigned type = jexEntryType(entry);
    if (type == EntryMethod) {
      LinkCheck links{entry, true};
      forEachMapEntryOf(entry, checkLinkedSend, &links);
      if (!links.ok) ok = false;
    } else if (type == EntryClosedPIC) {
      // Starts at 1 because case 0's tag is held by the calling sites; linkedSendAgreesWithLookup
      // checks that case once for each site linked to the PIC.
      for (vlInt i = 1; i < closedPICCaseCount(entry) && i < MaxCPICCases; i++) {
        if (picCaseAgreesWithLookup(entry, closedPICTagOfCase(entry, i), closedPICJumpEndOfCase(entry, i),
                                    closedPICOperandEndOfCase(entry, i)))
          continue;
        printLeakAt("stale case in CPIC ", entry, closedPICJumpEndOfCase(entry, i));
        ok = false;
      }
    }
  });
  return ok ? 1 : 0;
}

// Each entry type has its own range of codes: 11 to 13 for methods, 22 to 24 for open PICs, 31 to
// 34 for closed PICs. Code 1 is a bad size, 2 a free entry and 9 an unknown type. Callers that
// accept free entries must skip them first, as they would otherwise see 2.
vlInt jexMethodDoesntLookKosher(JexMethod* entry) {
  // Sizes are multiples of 4 and at least 32 when read as a signed 16-bit number. A size of 34
  // fails because 34 & 3 is 2, and 40000 fails because it reads as -25536.
  if ((entry->entrySize & 3) != 0 || static_cast<int16_t>(entry->entrySize) < 32) return 1;
  switch (jexEntryType(entry)) {
    case EntryFree: return 2;
    case EntryMethod:
      if (!isIntegerObject(entry->methodHeader)) return 11;
      if (!isNonImmediate(entry->methodObject) ||
          static_cast<uvlInt>(entry->methodObject) < static_cast<uvlInt>(heapBase))
        return 12;
      // An offset of 0 means there is no stack check; any other must not lie before the no-check
      // entry point.
      if (jexStackCheckOffset(entry) != 0 && static_cast<vlInt>(jexStackCheckOffset(entry)) < jmNoCheckEntryOffset)
        return 13;
      return 0;
    case EntryClosedPIC:
      if (entry->entrySize != closedPICBytes()) return 31;
      if (closedPICCaseCount(entry) < 1 || closedPICCaseCount(entry) > MaxCPICCases) return 32;
      if (entry->methodHeader != 0) return 33;
      if (entry->methodObject != 0) return 34;
      return 0;
    case EntryOpenPIC: {
      if (entry->methodHeader != 0) return 22;
      // An open PIC has no method, so its methodObject field holds the address of the next open
      // PIC in openPICList, or 0 at the end.
      const uvlIntptr_t next = static_cast<uvlIntptr_t>(static_cast<uvlInt>(entry->methodObject));
      const bool planning = static_cast<int32_t>(entry->objectHeader[1]) < 0;
      // The link must be aligned, lie in the method zone with room for an entry of this size below
      // mzFreeStart, and lead to another open PIC. The range tests come first so that the type is
      // read only from inside the zone. A negative second header word suspends the whole test.
      if (!planning && next != 0 &&
          ((next & 3) != 0 || next < methodZoneBase || next > mzFreeStart - entry->entrySize ||
           jexEntryType(entryAt(next)) != EntryOpenPIC))
        return 23;
      if (jexStackCheckOffset(entry) != 0 || jexStackCheckLowFlags(entry) != 0) return 24;
      return 0;
    }
    default: return 9;
  }
}

vlInt allMachineCodeObjectReferencesValid(void) {
  bool valid = true;
  forEachEntry([&](JexMethod* entry) {
    // The walk cannot be broken off, so after the first fault the remaining visits return at once.
    if (!valid) return;
    unsigned type = jexEntryType(entry);
    if (type == EntryFree) return;
    if (!isMappedOrImmediate(entry->selector) || jexMethodDoesntLookKosher(entry) != 0) {
      valid = false;
      return;
    }
    if (type == EntryMethod) {
      ValidityWalk walk{entry, true};
      forEachMapEntryOf(entry, checkValidity, &walk);
      valid = walk.valid;
    } else if (type == EntryClosedPIC) {
      auto leadsToFree = [&](vlInt end) {
        uvlIntptr_t target = callTargetFromReturnAddress(addressOf(entry) + static_cast<uvlIntptr_t>(end));
        // A jump that stays inside the PIC goes to one of its own aborts, where subtracting the
        // entry offset would not give a header.
        if (addressOf(entry) <= target && target < addressOf(nextEntryAfter(entry))) return false;
        return jexEntryType(entryAt(target - static_cast<uvlIntptr_t>(jmNoCheckEntryOffset))) == EntryFree;
      };
      if (leadsToFree(firstCaseOffset())) valid = false;
      for (vlInt i = 1; i < closedPICCaseCount(entry) && i < MaxCPICCases; i++)
        if (leadsToFree(slotEnd(MaxCPICCases - i))) valid = false;
    }
  });
  return valid ? 1 : 0;
}

// Builds an array of alternating names and addresses: the zone's base, the trampolines, the
// entries in use, then the free pointer and the zone's end. Returns 0 if any allocation fails.
vlInt jexCodeConstituents(void) {
  vlInt entries = 0;
  forEachEntry([&](JexMethod* entry) {
    if (jexEntryType(entry) != EntryFree) entries++;
  });
  // Counts pairs, not slots. The trampoline table uses two words per routine, and the 3 stands for
  // JexCode, JCFree and JCEnd. With a table index of 20 and 7 live entries there are 10 + 3 + 7 =
  // 20 pairs, hence 40 slots.
  const vlInt count = trampolineTableIndex / 2 + 3 + entries;
  vlInt array = instantiateClassindexableSize(classArray(), static_cast<uvlInt>(2 * count));
  if (array == 0) return 0;
  // The strings and integers made below can move the array; on this stack its address is kept up
  // to date, so the local variable must not be used until the pop.
  pushRemappableOop(array);
  vlInt slot = 0;
  // The array is read back from the remappable stack after every string or
  // integer made for it; an old array that takes a young one is remembered.
  auto put = [&](vlInt value) -> bool {
    // A 0 here is a failed allocation; the false travels through pair and ok and stops the
    // filling.
    if (value == 0) return false;
    vlInt target = topRemappableOop();
    storePointerUncheckedofObjectwithValue(slot++, target, value);
    // The store above does no bookkeeping of its own, so an old array that now points to a young
    // object must be put in the remembered set here, or a scavenge would miss that reference.
    if (isYoung(value) && !isYoung(target) && !isRemembered(target)) remember(target);
    return true;
  };
  auto pair = [&](const char* name, uvlIntptr_t address) {
    // The order matters: the string is stored in the array before the integer is allocated, so it
    // is already reachable if that allocation moves it.
    return put(stringForCString(name)) && put(positive32BitIntegerFor(static_cast<uvlInt>(address)));
  };
  bool ok = pair("JexCode", codeBase);
  for (vlInt i = 0; ok && i + 1 < trampolineTableIndex; i += 2)
    ok = pair(reinterpret_cast<const char*>(trampolineAddresses[i]), trampolineAddresses[i + 1]);
  if (ok) {
    forEachEntry([&](JexMethod* entry) {
      if (!ok || jexEntryType(entry) == EntryFree) return;
      // PICs are named by their selector, because their methodObject is 0 or a list link rather
      // than an object.
      vlInt name = jexEntryType(entry) == EntryMethod ? entry->methodObject : entry->selector;
      ok = put(name) && put(positive32BitIntegerFor(static_cast<uvlInt>(addressOf(entry))));
    });
  }
  ok = ok && pair("JCFree", mzFreeStart) && pair("JCEnd", limitAddress);
  // Popped on failure as well as on success, so that the remappable stack stays balanced; the
  // popped value is the array's current address.
  array = popRemappableOop();
  return ok ? array : 0;
}

// The boundaries are tested in ascending order, so each answer relies on the earlier tests having
// failed. An address outside the zone, or a zone that was never set up, gives a null pointer.
const char* whereIsMaybeCodeThing(uvlIntptr_t address) {
  if (limitAddress == 0 || address < codeBase || address >= limitAddress) return nullptr;
  if (address < methodZoneBase) return " is in generated runtime";
  if (address < mzFreeStart) return " is in generated methods";
  if (address < youngReferrers) return " is in code zone";
  return " is in young referrers";
}

// Entries are tried first, then the named routines; an address that belongs to neither is reported
// as not a method.
void printJexMethodFor(uvlIntptr_t address) {
  if (JexMethod* entry = methodFor(address)) {
    printJexMethod(entry);
  } else if (const char* name = codeEntryNameFor(address)) {
    print("trampoline ");
    print(name);
  } else {
    print("not a method");
  }
  print("\n");
}

// The map is read downwards from the entry's last byte until a zero byte. The top three bits of a
// byte are its annotation and the low five its displacement: 0x65 splits into 3 and 5. The running
// mcpc starts at a different entry point for full blocks, and a wrong start would shift every
// address printed.
void printPCMapPairsFor(JexMethod* entry) {
  uvlIntptr_t mcpc =
      addressOf(entry) + static_cast<uvlIntptr_t>(jexIsFullBlock(entry) ? jbNoSwitchEntryOffset : jmNoCheckEntryOffset);
  for (const uint8_t* map = reinterpret_cast<const uint8_t*>(addressOf(entry) + entry->entrySize - 1); *map != 0; map--) {
    const unsigned byte = *map;
    unsigned annotation = byte >> 5;
    // An extension byte does not move mcpc; its low bits select the send kind, so 1 gives
    // IsSendCall + 1. The next branch advances in steps of 32 bytes, for gaps too long for five
    // bits.
    if (annotation == IsAnnotationExtension) annotation = IsSendCall + (byte & 31);
    else if (annotation == IsDisplacementX2N) mcpc += 32 * byte;
    else mcpc += byte & 31;
    printHexnp(asWord(map));
    printf(": %02x %ld (", byte, static_cast<long>(byte >> 5 == IsAnnotationExtension ? 1 : annotation));
    if (const char* name = annotationName(annotation)) {
      print(name);
    } else {
      print("??? ");
      printHexnp(static_cast<vlInt>(annotation));
    }
    print(") ");
    printHexnp(static_cast<vlInt>(byte & 31));
    print(" @");
    printHex(static_cast<vlInt>(mcpc));
    print("\n");
    // Flushing each line keeps what was decoded so far visible if a damaged map stops the process.
    std::fflush(stdout);
  }
}

// The table alternates a C string's address with the routine's address, so the index advances by
// 2.
void printTrampolineTable(void) {
  for (vlInt i = 0; i + 1 < trampolineTableIndex; i += 2) {
    printHex(static_cast<vlInt>(trampolineAddresses[i + 1]));
    print(": ");
    print(reinterpret_cast<const char*>(trampolineAddresses[i]));
    print("\n");
  }
}

void printJexMethods(void) {
  forEachEntry([](JexMethod* entry) { printJexMethod(entry); });
}

void printJexMethodsOfType(vlInt type) {
  forEachEntry([type](JexMethod* entry) {
    if (static_cast<vlInt>(jexEntryType(entry)) == type) printJexMethod(entry);
  });
}

void printJexMethodsWithMethod(vlInt method) {
  forEachEntry([method](JexMethod* entry) {
    // Since PICs are included, a method of 0 lists closed PICs and the last open PIC in the list,
    // whose methodObject is 0.
    if (jexEntryType(entry) != EntryFree && entry->methodObject == method) printJexMethod(entry);
  });
}

void printJexMethodsWithPrimitive(vlInt primitive) {
  forEachEntry([primitive](JexMethod* entry) {
    if (jexEntryType(entry) == EntryMethod && primitiveOfEntry(entry) == primitive) printJexMethod(entry);
  });
}

void printJexMethodsWithSelector(vlInt selector) {
  forEachEntry([selector](JexMethod* entry) {
    if (jexEntryType(entry) != EntryFree && entry->selector == selector) printJexMethod(entry);
  });
}

// A star marks an entry without the refers-to-young flag and an exclamation mark a freed one. Both
// kinds are what pruneYoungReferrers drops from the list.
void printJexYoungReferrers(void) {
  for (uvlIntptr_t word = youngReferrers; word < limitAddress; word += 4) {
    JexMethod* entry = entryAt(*reinterpret_cast<const uvlIntptr_t*>(word));
    const bool free = jexEntryType(entry) == EntryFree;
    if (!jexRefersToYoung(entry) || free) {
      if (!jexRefersToYoung(entry)) print("*");
      if (free) print("!");
      print(" ");
    }
    printJexMethod(entry);
  }
}

void printOpenPICList(void) {
  // Follows the links kept in methodObject; a link of 0 becomes the null pointer that ends the
  // loop.
  for (JexMethod* pic = openPICList; pic != nullptr;
       pic = entryAt(static_cast<uvlIntptr_t>(static_cast<uvlInt>(pic->methodObject))))
    printJexMethod(pic);
}

vlInt setBreakMethod(vlInt method) {
  breakMethod = method;
  return method;
}

void setPostCompileHook(void (*hook)(JexMethod*)) {
  // The hook lives in the state of the compile under way, so it can be set only while cs exists.
  vlAssert(cs != nullptr);
  cs->postCompileHook = hook;
}

// Answers 8 or 0, not 1 or 0, so callers should test for nonzero.
vlInt recordPrimTraceFunc(void) { return traceFlags & 8; }

vlInt traceLinkedSendOffset(void) { return jmNoCheckEntryOffset + 5; }

}  // extern "C"
