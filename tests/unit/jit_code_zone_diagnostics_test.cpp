// The code zone's diagnostics on a small zone: where an address lies, what
// is wrong with an entry's header, the integrity check's messages about the
// young-referrers list and about links that no longer agree with a lookup,
// and the printers' lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "jit/closed_pic_layout.h"
#include "jit/code_zone_diagnostics.h"
#include "jit/call_sites.h"
#include "jit/compiler_internal.h"
#include "jit/method_map.h"
#include "jit/send_linking.h"
#include "platform/host/heap_map.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"

namespace {

// Shared tools for the diagnostics tests: compiling a source into the zone, formatting addresses
// the way the messages show them, and capturing the integrity check's output. The heap map and the
// method cache are global, so the tests that fill them clear them again.
class CodeZoneDiagnostics : public CodeZoneTest {
 protected:
  // A result from -8 to -1 is a failure code. Any other value is the new entry's address carried
  // in an integer, hence the cast through the unsigned type.
  JexMethod* compiled(const char* source) {
    vlInt m = installedMethod(*compiledByBuilder(source, imgbuild::BytecodeSet::Primary), true);
    vlInt result = compileJexMethod(m, selector);
    EXPECT_FALSE(result >= -8 && result < 0) << result;
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
  }
  // The expected messages are compared as whole strings, so the width matters: with padding, 0x1a0
  // becomes five spaces followed by its five characters, without it just "0x1a0".
  static std::string hex(uvlIntptr_t v, bool padded) {
    char digits[16], field[16];
    std::snprintf(digits, sizeof digits, "0x%lx", static_cast<unsigned long>(v));
    std::snprintf(field, sizeof field, padded ? "%10s" : "%s", digits);
    return field;
  }
  // The integrity check's output with every object the zone names mapped.
  static std::string integrityReport(bool* ok) {
    testing::internal::CaptureStdout();
    *ok = checkIntegrityOfObjectReferencesInCode(0) != 0;
    return testing::internal::GetCapturedStdout();
  }
  // Marks the entry's method object alone. The selector is a SmallInteger, which has no place in
  // the heap and needs no mark.
  void mapObjects(const JexMethod* e) {
    clearHeapMap();
    heapMapAtWordPut(e->methodObject, 1);
  }
  // An immediate value stands in for a selector, so an entry's selector adds neither a young
  // reference nor an object the heap map must know.
  vlInt selector = integerObjectOf(17);
};

// The cases probe both sides of each border: a region holds its start address but not its end, so
// methodZoneBase - 1 is still runtime while limitAddress itself is outside.
TEST_F(CodeZoneDiagnostics, AddressesAreToldByTheRegionTheyLieIn) {
  JexMethod* e = compiled("answer ^3");
  const struct {
    const char* expected;
    uvlIntptr_t address;
  } cases[] = {
      {nullptr, codeBase - 1},
      {" is in generated runtime", codeBase},
      {" is in generated runtime", methodZoneBase - 1},
      {" is in generated methods", at(e)},
      {" is in generated methods", mzFreeStart - 1},
      {" is in code zone", mzFreeStart},
      {" is in code zone", youngReferrers - 1},
      {" is in young referrers", youngReferrers},
      {nullptr, limitAddress},
  };
  // The list lies between youngReferrers and limitAddress. Were it empty, both would be the same
  // address and the last two cases would contradict each other.
  ASSERT_LT(youngReferrers, limitAddress) << "the young method is a young referrer";
  for (const auto& c : cases) {
    const char* where = whereIsMaybeCodeThing(c.address);
    if (c.expected == nullptr) EXPECT_EQ(nullptr, where) << hex(c.address, false);
    else EXPECT_STREQ(c.expected, where) << hex(c.address, false);
  }
}

TEST_F(CodeZoneDiagnostics, AnEntryThatDoesNotLookRightGetsTheCodeOfItsFirstFault) {
  JexMethod* method = compiled("answer ^3");
  JexMethod* pic = reinterpret_cast<JexMethod*>(jexMNUPICSelectorreceivermethodOperandnumArgs(
      selector, allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex), 0, 0));
  JexMethod* open = jexOpenPICSelectornumArgs(selector, 1);
  ASSERT_NE(nullptr, pic);
  ASSERT_NE(nullptr, open);
  // All three entries must pass before they are spoiled, so that a code seen later comes from the
  // one changed field.
  EXPECT_EQ(0, jexMethodDoesntLookKosher(method));
  EXPECT_EQ(0, jexMethodDoesntLookKosher(pic));
  EXPECT_EQ(0, jexMethodDoesntLookKosher(open));
  // Each row changes one thing in a good entry. The size of the closed PIC grows by 8 and is
  // answered with 31, not with the general size code 1, so that row reaches the PIC's own size
  // test.
  const struct {
    vlInt expected;
    JexMethod* entry;
    void (*spoil)(JexMethod*);
  } cases[] = {
      {1, method, [](JexMethod* e) { e->entrySize = 30; }},
      {1, method, [](JexMethod* e) { e->entrySize = 0x8000; }},
      {2, method, [](JexMethod* e) { jexEntryTypeput(e, EntryFree); }},
      {11, method, [](JexMethod* e) { e->methodHeader = e->methodObject; }},
      {12, method, [](JexMethod* e) { e->methodObject = integerObjectOf(5); }},
      {13, method, [](JexMethod* e) { jexStackCheckAndFlagsput(e, 1, 0); }},
      {31, pic, [](JexMethod* e) { e->entrySize = static_cast<uint16_t>(e->entrySize + 8); }},
      {32, pic, [](JexMethod* e) { jexStackCheckAndFlagsput(e, 7, 0); }},
      {32, pic, [](JexMethod* e) { jexStackCheckAndFlagsput(e, 0, 0); }},
      {33, pic, [](JexMethod* e) { e->methodHeader = 1; }},
      {34, pic, [](JexMethod* e) { e->methodObject = 8; }},
      {22, open, [](JexMethod* e) { e->methodHeader = 1; }},
      {23, open, [](JexMethod* e) { e->methodObject = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(e) + 4); }},
      {24, open, [](JexMethod* e) { jexStackCheckAndFlagsput(e, 1, 0); }},
      {9, open, [](JexMethod* e) { jexEntryTypeput(e, 6); }},
  };
  for (const auto& c : cases) {
    // The struct is copied before and put back after each row, so faults do not pile up and hide a
    // later row's code behind an earlier one.
    JexMethod saved = *c.entry;
    c.spoil(c.entry);
    EXPECT_EQ(c.expected, jexMethodDoesntLookKosher(c.entry));
    *c.entry = saved;
  }
  // During a compaction an open PIC's header holds a negative distance and
  // its link is not looked at.
  open->methodObject = 4;
  // The two words form one 64-bit number: the all-ones upper word extends the sign of -64 in the
  // lower one.
  open->objectHeader[0] = static_cast<uvlInt>(-64);
  open->objectHeader[1] = ~0u;
  EXPECT_EQ(0, jexMethodDoesntLookKosher(open));
}

TEST_F(CodeZoneDiagnostics, TheIntegrityCheckCountsAYoungReferrerOnItsList) {
  JexMethod* e = compiled("answer ^3");
  ASSERT_TRUE(jexRefersToYoung(e));
  mapObjects(e);
  bool ok = false;
  EXPECT_EQ("", integrityReport(&ok));
  EXPECT_TRUE(ok);
  // Compiling already put the entry on the list, as the empty report above shows, so one more
  // addition makes the count 2.
  addToYoungReferrers(e);
  EXPECT_EQ("young referrer JM " + hex(at(e), true) + " is in youngReferrers 2 times!\n", integrityReport(&ok));
  EXPECT_FALSE(ok);
  // Moving the start to the limit empties the list, while the entry keeps its young flag; the
  // check reports that disagreement.
  youngReferrers = limitAddress;
  EXPECT_EQ("young referrer JM " + hex(at(e), true) + " is not in youngReferrers\n", integrityReport(&ok));
  clearHeapMap();
  std::string report = integrityReport(&ok);
  // The list is still empty here, so the report also holds the earlier message; the leak line is
  // therefore searched for, not compared with the whole output.
  EXPECT_NE(std::string::npos, report.find("object leak in JM " + hex(at(e), true) + " methodObject\n")) << report;
  clearHeapMap();
}

// The state a become of classes left when it kept sends linked: a site
// linked for SmallInteger (tag 1) to a method that a send of its selector no
// longer finds, directly or through a closed PIC's case. The engine's lookup
// is answered by its method cache.
TEST_F(CodeZoneDiagnostics, LinksThatALookupNoLongerTakesAreReported) {
  // An empty cache leaves the entry written below as the one answer for this selector and class.
  std::memset(methodCache, 0, sizeof methodCache);
  JexMethod* target = compiled("target ^self");
  // The same source is installed twice to get two distinct method objects, so a lookup can answer
  // a method other than the linked one.
  JexMethod* other = compiled("target ^self");
  vlInt callerMethod = installedMethod(*compiledByBuilder("send: x ^x foo", imgbuild::BytecodeSet::Primary), true);
  // Literals start at slot 1, after the header. Those still nil receive the test's selector,
  // before compiling, so that the send site and the cache entry name the same one.
  for (vlInt i = 1; i <= literalCountOfMethodHeader(methodHeaderOf(callerMethod)); i++)
    if (fetchPointerofObject(i, callerMethod) == nilObj) storePointerUncheckedofObjectwithValue(i, callerMethod, selector);
  JexMethod* caller = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(compileJexMethod(callerMethod, selector)));
  uvlIntptr_t site = 0;
  // The callback captures nothing, so the address of the send comes back through the argument
  // pointer. The source has one send, foo.
  forEachMapEntryOf(caller, [](unsigned kind, uvlIntptr_t pc, void* arg) {
    if (kind == IsSendCall) *static_cast<uvlIntptr_t*>(arg) = pc;
  }, &site);
  ASSERT_NE(0u, site);
  // The probe must land where the lookup looks: the hash of selector and class tag, masked to the
  // table, plus the offset of the selector field. From there the words are selector, class tag and
  // method.
  vlInt* cached = &methodCache[(methodCacheHash(selector, SmallIntegerClassTag) & MethodCacheMask) + MethodCacheSelector];
  cached[0] = selector;
  cached[1] = SmallIntegerClassTag;
  auto report = [] {
    testing::internal::CaptureStdout();
    bool ok = checkLinkedSendsAgreeWithLookups() != 0;
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.empty(), ok) << text;
    return text;
  };
  const std::string staleLink = "stale link in JM " + hex(at(caller), true) + " @ " + hex(site, true) + "\n";

  linkSendAtintooffsetreceiver(site, caller, target, jmEntryOffset, integerObjectOf(3));
  // Changing just the cached method switches the verdict: with the linked target the report is
  // empty, with the other method the same link is stale.
  cached[2] = target->methodObject;
  EXPECT_EQ("", report());
  cached[2] = other->methodObject;
  EXPECT_EQ(staleLink, report());

  // A doesNotUnderstand: PIC at the site stands for a selector not understood.
  JexMethod* pic = reinterpret_cast<JexMethod*>(
      jexMNUPICSelectorreceivermethodOperandnumArgs(selector, integerObjectOf(3), 0, 0));
  ASSERT_NE(nullptr, pic);
  // The cache still answers a method for the selector, so it is understood, and a link to this PIC
  // disagrees with the lookup.
  rewriteInlineCacheAttagtarget(site, SmallIntegerClassTag, at(pic) + static_cast<uvlIntptr_t>(jmEntryOffset));
  EXPECT_EQ(staleLink, report());
  // Removes the hand-made entry, which later tests in the process could otherwise hit.
  std::memset(methodCache, 0, sizeof methodCache);
}

TEST_F(CodeZoneDiagnostics, PrintersWriteOneLinePerRoutineMapByteAndListedEntry) {
  testing::internal::CaptureStdout();
  printTrampolineTable();
  std::string expected;
  // The table holds pairs, a name followed by its routine's address, so the loop steps by two.
  for (vlInt i = 0; i + 1 < trampolineTableIndex; i += 2)
    expected += hex(trampolineAddresses[i + 1], true) + ": " + reinterpret_cast<const char*>(trampolineAddresses[i]) + "\n";
  EXPECT_EQ(expected, testing::internal::GetCapturedStdout());

  JexMethod* e = compiled("send: x ^x foo");
  testing::internal::CaptureStdout();
  printPCMapPairsFor(e);
  std::string map = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  // The map is read downwards from the entry's last byte until a zero byte ends it; each byte
  // before that zero gives one printed line.
  for (const uint8_t* b = reinterpret_cast<const uint8_t*>(at(e) + e->entrySize - 1); *b != 0; b--) lines++;
  EXPECT_EQ(lines, static_cast<size_t>(std::count(map.begin(), map.end(), '\n')));
  const uint8_t last = *reinterpret_cast<const uint8_t*>(at(e) + e->entrySize - 1);
  char first[64];
  // The number after the byte is its top three bits: 0x45 would print as 45 followed by 2.
  std::snprintf(first, sizeof first, "%s: %02x %d (", hex(at(e) + e->entrySize - 1, false).c_str(), last, last >> 5);
  EXPECT_EQ(0u, map.find(first)) << map;
  EXPECT_NE(std::string::npos, map.find("(IsSendCall) ")) << map;

  testing::internal::CaptureStdout();
  // An address below the zone belongs to no entry, while a routine's address is answered with the
  // name stored just before it in the table.
  printJexMethodFor(codeBase - 8);
  printJexMethodFor(trampolineAddresses[1]);
  std::string found = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string("not a method\ntrampoline ") + reinterpret_cast<const char*>(trampolineAddresses[0]) + "\n",
            found);

  // The young-referrers list marks an entry no longer flagged with an
  // asterisk and a freed one with an exclamation mark too.
  testing::internal::CaptureStdout();
  // The listing is taken while the entry is still flagged and in use, then repeated after both are
  // undone. Since the second must equal the first with "*! " in front, the list has to hold this
  // single entry.
  printJexYoungReferrers();
  std::string flagged = testing::internal::GetCapturedStdout();
  jexRefersToYoungput(e, false);
  jexEntryTypeput(e, EntryFree);
  testing::internal::CaptureStdout();
  printJexYoungReferrers();
  EXPECT_EQ("*! " + flagged, testing::internal::GetCapturedStdout());
  EXPECT_EQ(0u, flagged.find(hex(at(e), true) + " <-> ")) << flagged;
}

}  // namespace
