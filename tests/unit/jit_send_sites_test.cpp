// Send sites of compiled methods through their states: unlinked (the
// selector as tag, a call of the send trampoline), linked to a method's
// checked entry (the receiver's inline-cache tag), linked to an MNU PIC and
// to the selector's open PIC (the selector as tag again), and unlinked again
// by unlinkAllSends, which frees every PIC.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jit/call_sites.h"
#include "jit/collector_support.h"
#include "jit/compiler_internal.h"
#include "jit/method_map.h"
#include "jit/send_linking.h"
#include "jit/send_unlinking.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/method_header.h"

namespace {

using imgbuild::BytecodeSet;

class SendSites : public CodeZoneTest {
 protected:
  // The entry of source compiled in set. Its selector literals stand for one
  // selector that is not young, since PICs take no young selector: an
  // immediate, as the methods here live in new space.
  JexMethod* compiled(const char* source, BytecodeSet set) {
    vlInt m = installedMethod(*compiledByBuilder(source, set), true);
    for (vlInt i = 1; i <= literalCountOfMethodHeader(methodHeaderOf(m)); i++)
      if (fetchPointerofObject(i, m) == nilObj) storePointerUncheckedofObjectwithValue(i, m, selector);
    vlInt result = compileJexMethod(m, nilObj);
    EXPECT_FALSE(result >= -8 && result < 0) << result;
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
  }

  static std::vector<uvlIntptr_t> sendSitesOf(const JexMethod* entry) {
    std::vector<uvlIntptr_t> sites;
    forEachMapEntryOf(entry, [](unsigned kind, uvlIntptr_t pc, void* arg) {
      if (kind == IsSendCall) static_cast<std::vector<uvlIntptr_t>*>(arg)->push_back(pc);
    }, &sites);
    return sites;
  }

  // The tag is the immediate of the site's load: not aligned.
  static vlInt tagOf(uvlIntptr_t site) {
    vlInt tag;
    std::memcpy(&tag, reinterpret_cast<const void*>(site - 9), sizeof tag);
    return tag;
  }
  static uvlIntptr_t entryAt(const JexMethod* e, vlInt offset) { return at(e) + static_cast<uvlIntptr_t>(offset); }

  void expectUnlinked(uvlIntptr_t site, vlInt numArgs) {
    EXPECT_EQ(selector, tagOf(site));
    EXPECT_EQ(ordinarySendTrampolines[numArgs], callTargetFromReturnAddress(site));
    EXPECT_TRUE(sendSiteTagIsSelector(site));
  }

  vlInt selector = integerObjectOf(4321);
};

TEST_F(SendSites, ASiteGoesFromUnlinkedToLinkedToPICsAndBackToUnlinked) {
  struct Case {
    const char* source;
    vlInt numArgs;
  } cases[] = {
      {"send: x ^x foo", 0},
      {"send: x ^x foo: 3", 1},
      {"send: x ^x foo: 3 bar: 4", 2},
      {"send: x ^x foo: 3 bar: 4 baz: 5", 3},
  };
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(set == BytecodeSet::Primary ? "primary: " : "alternate: ") + c.source);
      JexMethod* caller = compiled(c.source, set);
      std::vector<uvlIntptr_t> sites = sendSitesOf(caller);
      ASSERT_EQ(1u, sites.size());
      uvlIntptr_t site = sites[0];
      expectUnlinked(site, c.numArgs);

      // Linked to a method's checked entry: the tag is the receiver's.
      JexMethod* target = compiled("target ^self", set);
      target->selector = selector;
      target->numArgs = static_cast<uint8_t>(c.numArgs);
      vlInt plain = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
      const vlInt receivers[][2] = {{PlainClassIndex, plain}, {1, integerObjectOf(-5)}, {0, characterObjectOf('a')}};
      for (const auto& r : receivers) {
        linkSendAtintooffsetreceiver(site, caller, target, jmEntryOffset, r[1]);
        EXPECT_EQ(r[0], tagOf(site));
        EXPECT_EQ(entryAt(target, jmEntryOffset), callTargetFromReturnAddress(site));
        EXPECT_FALSE(sendSiteTagIsSelector(site));
      }
      unlinkAllSends();
      expectUnlinked(site, c.numArgs);

      // An MNU PIC starts closed with one case, the receiver's tag as the site's.
      uvlIntptr_t mnu = jexMNUPICSelectorreceivermethodOperandnumArgs(selector, plain, 0, c.numArgs);
      ASSERT_NE(0u, mnu);
      JexMethod* mnuPIC = reinterpret_cast<JexMethod*>(mnu);
      EXPECT_EQ(EntryClosedPIC, jexEntryType(mnuPIC));
      EXPECT_EQ(1, closedPICCaseCount(mnuPIC));
      EXPECT_EQ(selector, mnuPIC->selector);
      rewriteInlineCacheAttagtarget(site, PlainClassIndex, entryAt(mnuPIC, jmEntryOffset));
      EXPECT_FALSE(sendSiteTagIsSelector(site));
      unlinkAllSends();
      expectUnlinked(site, c.numArgs);
      EXPECT_EQ(EntryFree, jexEntryType(mnuPIC)) << "unlinking frees the PICs";

      // The selector's open PIC: made once, found again, its sites tagged with the selector.
      JexMethod* open = jexOpenPICSelectornumArgs(selector, c.numArgs);
      ASSERT_NE(nullptr, open) << "an open PIC is made for a selector that is not young, in a zone with room";
      EXPECT_EQ(EntryOpenPIC, jexEntryType(open));
      EXPECT_EQ(selector, open->selector);
      EXPECT_EQ(c.numArgs, open->numArgs);
      EXPECT_EQ(open, openPICWithSelector(selector));
      EXPECT_LE(at(open) + open->entrySize, mzFreeStart) << "the open PIC's code lies inside its entry";
      rewriteInlineCacheAttagtarget(site, selector, entryAt(open, jmEntryOffset));
      EXPECT_TRUE(sendSiteTagIsSelector(site));
      unlinkAllSends();
      expectUnlinked(site, c.numArgs);
      EXPECT_EQ(EntryFree, jexEntryType(open));
      EXPECT_EQ(nullptr, openPICWithSelector(selector));
    }
  }
}

// A freed entry (a method whose object died, a PIC) keeps the sends linked to
// it calling freed code until they are unlinked; sends linked elsewhere stay.
TEST_F(SendSites, OnlySendsLinkedToFreedEntriesAreUnlinked) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    SCOPED_TRACE(set == BytecodeSet::Primary ? "primary" : "alternate");
    uvlIntptr_t site = sendSitesOf(compiled("send: x ^x foo", set))[0];
    uvlIntptr_t otherSite = sendSitesOf(compiled("send: x ^x foo", set))[0];
    JexMethod* dying = compiled("target ^self", set);
    JexMethod* kept = compiled("target ^self", set);
    dying->selector = kept->selector = selector;
    vlInt plain = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
    linkSendAtintooffsetreceiver(site, nullptr, dying, jmEntryOffset, plain);
    linkSendAtintooffsetreceiver(otherSite, nullptr, kept, jmEntryOffset, plain);
    freeJexEntry(dying);
    unlinkSendsToFree();
    expectUnlinked(site, 0);
    EXPECT_EQ(entryAt(kept, jmEntryOffset), callTargetFromReturnAddress(otherSite));

    JexMethod* open = jexOpenPICSelectornumArgs(selector, 0);
    ASSERT_NE(nullptr, open);
    rewriteInlineCacheAttagtarget(otherSite, selector, entryAt(open, jmEntryOffset));
    freeJexEntry(open);
    EXPECT_EQ(nullptr, openPICWithSelector(selector)) << "a freed open PIC leaves the list";
    unlinkSendsToFree();
    expectUnlinked(otherSite, 0);
    unlinkAllSends();
  }
}

// The collectors read a closed PIC's operands and case jumps where the PIC
// was written ("MOV EBX, operand; JMP target" for case 0); an unmarked
// operand makes the PIC one to free.
TEST_F(SendSites, TheCollectorsFindAClosedPICsOperandAndSeeWhetherItIsMarked) {
  vlInt plain = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
  JexMethod* pic = reinterpret_cast<JexMethod*>(jexMNUPICSelectorreceivermethodOperandnumArgs(selector, plain, 0, 1));
  ASSERT_NE(nullptr, pic);
  uvlIntptr_t operandEnd = closedPICOperandEndOfCase(pic, 0);
  EXPECT_EQ(0xBB, *reinterpret_cast<const uint8_t*>(operandEnd - 5));
  EXPECT_EQ(0xE9, *reinterpret_cast<const uint8_t*>(operandEnd));
  EXPECT_EQ(operandEnd + 5, closedPICJumpEndOfCase(pic, 0));
  EXPECT_EQ(entryAt(pic, missOffset - 7), callTargetFromReturnAddress(closedPICJumpEndOfCase(pic, 0)))
      << "case 0 of an MNU PIC goes to its MNU abort";
  EXPECT_FALSE(closedPICRefersToUnmarkedObject(pic)) << "an immediate selector and no operand";
  // The heap here has no old space for a method: any object stands in for one.
  vlInt operand = falseObj;
  std::memcpy(reinterpret_cast<void*>(operandEnd - 4), &operand, sizeof operand);
  EXPECT_TRUE(closedPICRefersToUnmarkedObject(pic));
  setIsMarkedOfto(operand, true);
  EXPECT_FALSE(closedPICRefersToUnmarkedObject(pic));
  setIsMarkedOfto(operand, false);
  EXPECT_EQ(isYoung(operand), mapObjectReferencesInClosedPIC(pic));
  unlinkAllSends();
}

}  // namespace
