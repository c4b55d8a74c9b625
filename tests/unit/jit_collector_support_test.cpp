// Machine-code entries under the collectors: a method's slot 0 that points to
// its entry (below new space) is left alone by the scavenger, the entry's
// method, selector and the objects its code embeds follow them when they
// move, what only machine code refers to survives a full collection, a
// sender stays a young referrer while the method its send is linked to has
// a young selector, entries of dead methods are freed, and voiding the zone
// gives every method its header back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "tests/unit/gc_test_heap.h"
#include "vm/gc/become.h"
#include "vm/exec/execution_registers.h"
#include "vm/gc/full_gc.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

constexpr vlInt CompiledMethodIndex = 55;

// Entries stand in the program's data, below the heap like the code zone:
// two entries, then room for the young-referrers list at the zone's end.
struct alignas(8) Zone {
  uint8_t entries[2][64];
  uvlIntptr_t youngReferrersList[2];
} zoneStorage;
auto& zone = zoneStorage.entries;
auto& youngReferrersList = zoneStorage.youngReferrersList;

class CollectorSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    makeClassAt(CompiledMethodIndex, FirstCompiledMethodFormat, 0);
    saved = {baseAddress, mzFreeStart, jmNoCheckEntryOffset, youngReferrers, limitAddress, methodCount};
    savedLinking = {methodZoneBase, jmEntryOffset, entryPointMask, checkedEntryAlignment};
    std::memset(&zoneStorage, 0, sizeof zoneStorage);
    methodZoneBase = reinterpret_cast<uvlIntptr_t>(&zone[0]);
    jmEntryOffset = 44;  // a checked entry: 4 mod 8, the unchecked one 0
    entryPointMask = 7;
    checkedEntryAlignment = 4;
    baseAddress = reinterpret_cast<uvlIntptr_t>(&zone[0]);
    mzFreeStart = reinterpret_cast<uvlIntptr_t>(&zone[2]);
    limitAddress = youngReferrers = reinterpret_cast<uvlIntptr_t>(&youngReferrersList[2]);
    methodCount = 2;
    jmNoCheckEntryOffset = 32;
  }
  void TearDown() override {
    baseAddress = saved.base;
    mzFreeStart = saved.free;
    jmNoCheckEntryOffset = saved.noCheck;
    youngReferrers = saved.young;
    limitAddress = saved.limit;
    methodCount = saved.count;
    methodZoneBase = savedLinking.zoneBase;
    jmEntryOffset = savedLinking.entry;
    entryPointMask = savedLinking.mask;
    checkedEntryAlignment = savedLinking.checked;
  }
  // The young-referrers list holding entries (the last grows down from the end).
  static void youngReferrersAre(std::initializer_list<JexMethod*> entries) {
    youngReferrers = limitAddress;
    for (JexMethod* e : entries) {
      youngReferrers -= 4;
      *reinterpret_cast<uvlIntptr_t*>(youngReferrers) = reinterpret_cast<uvlIntptr_t>(e);
      jexRefersToYoungput(e, true);
    }
  }

  // Entry i for method m: code "MOV ECX, imm32" of object at offset 32, with
  // its map entry; slot 0 of m points to it.
  JexMethod* entryFor(int i, vlInt m, vlInt selector, vlInt object) {
    JexMethod* entry = reinterpret_cast<JexMethod*>(&zone[i]);
    entry->objectHeader[0] = 0x0A000035;
    entry->objectHeader[1] = 0x00800000;
    entryTypeAndFlagsput(entry, EntryMethod, 0);
    entry->entrySize = 64;
    entry->methodObject = m;
    entry->methodHeader = slot(m, 0);
    entry->selector = selector;
    zone[i][32] = 0xB9;
    std::memcpy(&zone[i][33], &object, 4);
    zone[i][63] = (IsObjectReference << 5) | 5;  // the map, read down from the last byte
    zone[i][62] = 0;
    storePointerUncheckedofObjectwithValue(0, m, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry)));
    return entry;
  }
  // After entry i's constant, a send site "MOV ECX, tag; CALL target" with
  // its map entry; target is an entry's checked entry point (a linked send)
  // or an address below the method zone (an unlinked one).
  static void sendFrom(int i, vlInt tag, uvlIntptr_t target) {
    zone[i][37] = 0xB9;
    std::memcpy(&zone[i][38], &tag, 4);
    zone[i][42] = 0xE8;
    uvlIntptr_t returnPC = reinterpret_cast<uvlIntptr_t>(&zone[i][47]);
    uvlInt displacement = static_cast<uvlInt>(target - returnPC);
    std::memcpy(&zone[i][43], &displacement, 4);
    zone[i][62] = (IsSendCall << 5) | 10;
    zone[i][61] = 0;
  }
  static vlInt tagOfSend(int i) {
    vlInt tag;
    std::memcpy(&tag, &zone[i][38], 4);
    return tag;
  }
  static vlInt embedded(int i) {
    vlInt object;
    std::memcpy(&object, &zone[i][33], 4);
    return object;
  }
  vlInt method(bool old) {
    vlInt m = newPointers(ArrayIndex, 3, old);
    setClassIndexAndFormatOf(m, CompiledMethodIndex, FirstCompiledMethodFormat);
    storePointerUncheckedofObjectwithValue(0, m, integerObjectOf(2));
    return m;
  }

  GCTestHeap h;
  struct {
    uvlIntptr_t base, free;
    vlInt noCheck;
    uvlIntptr_t young, limit;
    vlInt count;
  } saved{};
  struct {
    uvlIntptr_t zoneBase;
    vlInt entry, mask, checked;
  } savedLinking{};
};

TEST_F(CollectorSupport, AScavengeLeavesSlotZeroAndMovesTheEntrysObjects) {
  vlInt m = method(false);
  vlInt literal = newArrayOf(1);
  store(m, 1, literal);
  vlInt selector = newBytes(3);
  h.roots[0] = m;
  h.roots[1] = selector;
  JexMethod* entry = entryFor(0, m, selector, literal);
  JexMethod* oldEntry = entryFor(1, method(true), nilObj, nilObj);
  youngReferrersAre({oldEntry, entry});
  scavengingGCTenuringIf(TenureByAge);
  EXPECT_NE(m, h.roots[0]) << "the young method moved";
  EXPECT_EQ(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry)), slot(h.roots[0], 0));
  EXPECT_EQ(h.roots[0], entry->methodObject);
  EXPECT_EQ(h.roots[1], entry->selector);
  EXPECT_EQ(slot(h.roots[0], 1), embedded(0));
  EXPECT_EQ(0x0A000035u, entry->objectHeader[0]) << "the entry itself is never copied";
  // The entry with no young referent left the list; the other stays.
  EXPECT_EQ(limitAddress - 4, youngReferrers);
  EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(entry), *reinterpret_cast<uvlIntptr_t*>(youngReferrers));
  EXPECT_FALSE(jexRefersToYoung(oldEntry));
  EXPECT_TRUE(jexRefersToYoung(entry));
}

TEST_F(CollectorSupport, AFullCollectionFreesEntriesOfDeadMethodsAndFollowsLiveOnes) {
  vlInt dead = method(true);
  vlInt live = method(true);
  vlInt literal = newArrayOf(1, true);
  store(live, 1, literal);
  h.roots[0] = live;
  JexMethod* deadEntry = entryFor(0, dead, nilObj, nilObj);
  JexMethod* liveEntry = entryFor(1, live, nilObj, literal);
  fullGC();
  EXPECT_EQ(EntryFree, jexEntryType(deadEntry));
  EXPECT_EQ(EntryMethod, jexEntryType(liveEntry));
  EXPECT_EQ(h.roots[0], liveEntry->methodObject);
  EXPECT_EQ(slot(h.roots[0], 1), embedded(1));
}

// The constant is no literal of the method: only the machine code holds it.
TEST_F(CollectorSupport, AFullCollectionKeepsWhatOnlyMachineCodeRefersTo) {
  vlInt live = method(true);
  h.roots[0] = live;
  vlInt onlyInCode = newArrayOf(2, true);
  store(onlyInCode, 0, integerObjectOf(77));
  JexMethod* entry = entryFor(0, live, nilObj, onlyInCode);
  for (int collection = 0; collection < 2; collection++) {
    fullGC();
    vlInt kept = embedded(0);
    ASSERT_EQ(ArrayIndex, classIndexOf(kept)) << "collection " << collection;
    EXPECT_EQ(2, numSlotsOf(kept));
    EXPECT_EQ(integerObjectOf(77), slot(kept, 0));
  }
  EXPECT_EQ(EntryMethod, jexEntryType(entry));
}

// Unlinking a send writes the selector of the method it calls into the site,
// so a sender linked to a method with a young selector refers to new space
// even when nothing of its own is young.
TEST_F(CollectorSupport, ASenderLinkedToAMethodWithAYoungSelectorStaysAYoungReferrer) {
  struct Case {
    const char* what;
    bool linked;
    bool youngSelector;
    bool senderListed;
  } cases[] = {
      {"linked to a method with a young selector", true, true, true},
      {"linked to a method with an old selector", true, false, false},
      {"unlinked, its young selector as the tag", false, true, true},
      {"unlinked, an old selector as the tag", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlInt selector = newBytes(3, !c.youngSelector);
    h.roots[1] = selector;
    JexMethod* sender = entryFor(0, method(true), nilObj, nilObj);
    JexMethod* target = entryFor(1, method(true), selector, nilObj);
    sendFrom(0, c.linked ? PlainObjectIndex : selector,
             c.linked ? reinterpret_cast<uvlIntptr_t>(target) + static_cast<uvlIntptr_t>(jmEntryOffset)
                      : methodZoneBase - 64);
    youngReferrersAre({sender, target});
    scavengingGCTenuringIf(TenureByAge);
    EXPECT_EQ(h.roots[1], target->selector);
    EXPECT_EQ(c.linked ? PlainObjectIndex : h.roots[1], tagOfSend(0)) << "a selector tag follows its selector";
    EXPECT_EQ(c.senderListed, jexRefersToYoung(sender));
    EXPECT_EQ(c.youngSelector, jexRefersToYoung(target));
    std::vector<uvlIntptr_t> listed(reinterpret_cast<uvlIntptr_t*>(youngReferrers),
                                    reinterpret_cast<uvlIntptr_t*>(limitAddress));
    std::vector<uvlIntptr_t> expected;
    if (c.youngSelector) expected.push_back(reinterpret_cast<uvlIntptr_t>(target));
    if (c.senderListed) expected.push_back(reinterpret_cast<uvlIntptr_t>(sender));
    EXPECT_EQ(expected, listed) << "the list keeps its order, packed against its end";
  }
}

// After marking: an entry lives while its method (an open PIC: its selector)
// is marked or not an object at all.
TEST_F(CollectorSupport, AfterMarkingEntriesOfUnmarkedMethodsAndSelectorsAreFreed) {
  struct Case {
    const char* what;
    unsigned type;
    bool marked;
    bool immediateSelector;
    bool freed;
  } cases[] = {
      {"a method whose object is unmarked", EntryMethod, false, false, true},
      {"a method whose object is marked", EntryMethod, true, false, false},
      {"an open PIC whose selector is unmarked", EntryOpenPIC, false, false, true},
      {"an open PIC whose selector is marked", EntryOpenPIC, true, false, false},
      {"an open PIC whose selector is an immediate", EntryOpenPIC, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlInt m = method(true);
    vlInt selector = c.immediateSelector ? integerObjectOf(9) : newBytes(3, true);
    JexMethod* entry = entryFor(0, m, selector, nilObj);
    JexMethod* other = entryFor(1, method(true), nilObj, nilObj);
    entryTypeAndFlagsput(other, EntryFree, 0);
    vlInt marked = c.type == EntryMethod ? m : selector;
    if (c.type == EntryOpenPIC) {
      entryTypeAndFlagsput(entry, EntryOpenPIC, 0);
      entry->methodObject = 0;  // the end of the open-PIC list
      openPICList = entry;
    }
    if (c.marked) setIsMarkedOfto(marked, true);
    freeUnmarkedMachineCode();
    if (c.marked) setIsMarkedOfto(marked, false);
    EXPECT_EQ(c.freed ? EntryFree : c.type, jexEntryType(entry));
    if (c.type == EntryMethod)
      EXPECT_EQ(c.freed ? integerObjectOf(2) : static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry)), slot(m, 0))
          << "a freed method gets its header back";
    else
      EXPECT_EQ(c.freed ? nullptr : entry, openPICList);
    openPICList = nullptr;
  }
}

TEST_F(CollectorSupport, AnUnknownCollectionModeIsFatal) {
  EXPECT_DEATH(mapObjectReferencesInMachineCode(4), "Case not found and no otherwise clause");
}

// Two compiled methods exchanged in place carry each other's entry in slot 0;
// neither may be left naming code that was freed with the other method.
TEST_F(CollectorSupport, AfterTwoCompiledMethodsAreExchangedNeitherNamesFreedCode) {
  vlInt m0 = method(true), m1 = method(true);
  storePointerUncheckedofObjectwithValue(0, m1, integerObjectOf(3));
  h.roots[0] = m0;
  h.roots[1] = m1;
  JexMethod* e0 = entryFor(0, m0, nilObj, nilObj);
  JexMethod* e1 = entryFor(1, m1, nilObj, nilObj);
  // The become follows the interpreter's method, which no frame runs here.
  vlInt savedMethod = ::method, savedNewMethod = newMethod;
  ::method = newMethod = nilObj;
  vlInt a0 = newArrayOf(1, true), a1 = newArrayOf(1, true);
  store(a0, 0, m0);
  store(a1, 0, m1);
  vlInt result = becomewithtwoWaycopyHash(a0, a1, 1, 1);
  ::method = savedMethod;
  newMethod = savedNewMethod;
  ASSERT_EQ(0, result);
  EXPECT_EQ(EntryFree, jexEntryType(e0));
  EXPECT_EQ(EntryFree, jexEntryType(e1));
  // m0 now holds m1's contents and m1 m0's, with their own headers.
  vlInt first = slot(h.roots[0], 0), second = slot(h.roots[1], 0);
  if (isOopForwarded(h.roots[0])) first = slot(followForwarded(h.roots[0]), 0);
  if (isOopForwarded(h.roots[1])) second = slot(followForwarded(h.roots[1]), 0);
  EXPECT_EQ(integerObjectOf(3), first);
  EXPECT_EQ(integerObjectOf(2), second);
}

TEST_F(CollectorSupport, AfterABecomeTheCodeLooksThroughTheForwarderAndAnyEntryMayReferToYoung) {
  vlInt m = method(true);
  vlInt before = newArrayOf(1, true);
  vlInt after = newArrayOf(2);  // young
  store(m, 1, before);
  h.roots[0] = m;
  h.roots[1] = after;
  JexMethod* entry = entryFor(0, m, nilObj, before);
  vlInt from = newArrayOf(1, true), to = newArrayOf(1, true);
  store(from, 0, before);
  store(to, 0, after);
  ASSERT_EQ(0, becomewithtwoWaycopyHash(from, to, 0, 0));
  EXPECT_EQ(after, embedded(0));
  EXPECT_TRUE(jexRefersToYoung(entry));
  EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(entry), *reinterpret_cast<uvlIntptr_t*>(youngReferrers));
}

TEST_F(CollectorSupport, VoidingTheZoneGivesEveryMethodItsHeaderBack) {
  vlInt m0 = method(true), m1 = method(false);
  entryFor(0, m0, nilObj, nilObj);
  entryFor(1, m1, nilObj, nilObj);
  voidJexCompiledCode();
  EXPECT_EQ(integerObjectOf(2), slot(m0, 0));
  EXPECT_EQ(integerObjectOf(2), slot(m1, 0));
  EXPECT_EQ(baseAddress, mzFreeStart);
  EXPECT_EQ(0, methodCount);
}

}  // namespace
