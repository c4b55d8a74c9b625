// Method-zone compaction and selective unlinking on a zone of compiled
// methods and hand-made PIC cases: survivors slide down over freed entries
// with their linked sends, PIC cases, frames and young referrers following
// them; sends and PIC cases that led to freed entries are unlinked or
// dropped; the least used entries are the ones freed when a quarter of the
// zone must be won back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "jit/call_sites.h"
#include "jit/closed_pic_layout.h"
#include "jit/code_zone_diagnostics.h"
#include "jit/compile_admission.h"
#include "jit/compiler_internal.h"
#include "jit/method_map.h"
#include "jit/primitive_services.h"
#include "jit/send_linking.h"
#include "jit/send_unlinking.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/event_check.h"
#include "vm/exec/method_header.h"

namespace {

using imgbuild::BytecodeSet;

class Compaction : public CodeZoneTest {
 protected:
  // A young method compiled from source; its literals that are nil stand
  // for the selector (an immediate, as PICs take no young selector).
  JexMethod* compiled(const char* source, BytecodeSet set = BytecodeSet::Primary) {
    vlInt m = installedMethod(*compiledByBuilder(source, set), true);
    for (vlInt i = 1; i <= literalCountOfMethodHeader(methodHeaderOf(m)); i++)
      if (fetchPointerofObject(i, m) == nilObj) storePointerUncheckedofObjectwithValue(i, m, selector);
    vlInt result = compileJexMethod(m, selector);
    if (result >= -8 && result < 0) return nullptr;
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
  }
  JexMethod* target() {
    JexMethod* t = compiled("target ^self");
    if (t != nullptr) t->numArgs = 0;
    return t;
  }

  static uvlIntptr_t siteOf(const JexMethod* entry) {
    uvlIntptr_t site = 0;
    forEachMapEntryOf(entry, [](unsigned kind, uvlIntptr_t pc, void* arg) {
      if (kind == IsSendCall) *static_cast<uvlIntptr_t*>(arg) = pc;
    }, &site);
    EXPECT_NE(0u, site);
    return site;
  }
  static vlInt tagOf(uvlIntptr_t site) {
    vlInt tag;
    std::memcpy(&tag, reinterpret_cast<const void*>(site - 9), sizeof tag);
    return tag;
  }
  static uvlIntptr_t plus(const void* e, vlInt offset) { return at(e) + static_cast<uvlIntptr_t>(offset); }
  static JexMethod* entryOf(vlInt method) {
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(fetchPointerofObject(0, method))));
  }
  static uvlIntptr_t jumpTarget(const JexMethod* pic, vlInt end) { return callTargetFromReturnAddress(plus(pic, end)); }
  static uvlInt wordAt(uvlIntptr_t address) {
    uvlInt w;
    std::memcpy(&w, reinterpret_cast<const void*>(address), sizeof w);
    return w;
  }
  static void putWord(uvlIntptr_t address, uvlInt w) { std::memcpy(reinterpret_cast<void*>(address), &w, sizeof w); }

  // A closed PIC whose case 0 jumps to first (or is the MNU case when first
  // is null) and whose further cases, in slots 5, 4, ..., jump to the others
  // with tags 100, 101, ... and operands 200, 201, ...
  JexMethod* closedPIC(JexMethod* first, const std::vector<JexMethod*>& others) {
    JexMethod* pic = reinterpret_cast<JexMethod*>(jexMNUPICSelectorreceivermethodOperandnumArgs(
        selector, allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex), 0, 0));
    EXPECT_NE(nullptr, pic);
    if (first != nullptr) aim(pic, firstCaseOffset(), plus(first, jmNoCheckEntryOffset));
    for (size_t i = 0; i < others.size(); i++) {
      vlInt k = 5 - static_cast<vlInt>(i);
      putWord(plus(pic, slotEnd(k) - 15), static_cast<uvlInt>(200 + i));
      putWord(plus(pic, slotEnd(k) - 10), static_cast<uvlInt>(100 + i));
      aim(pic, slotEnd(k), plus(others[i], jmNoCheckEntryOffset));
    }
    vlInt count = static_cast<vlInt>(others.size()) + 1;
    jexStackCheckAndFlagsput(pic, static_cast<unsigned>(count), 0);
    reinterpret_cast<uint8_t*>(pic)[caseZeroShortJumpByte()] =
        static_cast<uint8_t>((count == 1 ? slotEnd(5) : slotEnd(7 - count) - CPICCaseSize) - caseZeroShortJumpBase());
    return pic;
  }
  static void aim(JexMethod* e, vlInt end, uvlIntptr_t target) {
    putWord(plus(e, end - 4), static_cast<uvlInt>(target - plus(e, end)));
  }

  // Every relative call and jump of an entry's code, as objdump reads it:
  // (offset of the instruction in the entry, absolute target). The code runs
  // from the header to the map; block headers inside it are data and are
  // stepped over.
  static std::vector<std::pair<uvlIntptr_t, uvlIntptr_t>> branchesOf(const JexMethod* entry) {
    const uvlIntptr_t start = at(entry);
    uvlIntptr_t end = start + entry->entrySize - 1;
    while (*reinterpret_cast<const uint8_t*>(end) != 0) end--;
    std::vector<std::pair<uvlIntptr_t, uvlIntptr_t>> pieces;
    uvlIntptr_t from = start + 32;
    for (uvlIntptr_t a = from; a + sizeof(JexBlockHeader) <= end; a += 8) {
      const JexBlockHeader* header = reinterpret_cast<const JexBlockHeader*>(a);
      if (header->homeOffset == a - start && entryType(header) == EntryBlock) {
        pieces.push_back({from, a});
        from = a + sizeof(JexBlockHeader);
      }
    }
    pieces.push_back({from, end});
    std::vector<std::pair<uvlIntptr_t, uvlIntptr_t>> branches;
    for (const auto& [low, high] : pieces) {
      char path[] = "/tmp/zervaw_moved_XXXXXX";
      int fd = mkstemp(path);
      EXPECT_GE(fd, 0);
      FILE* file = fdopen(fd, "wb");
      fwrite(reinterpret_cast<const void*>(low), 1, high - low, file);
      fclose(file);
      char command[256];
      snprintf(command, sizeof command, "objdump -D -b binary -m i386 --adjust-vma=0x%lx %s",
               static_cast<unsigned long>(low), path);
      FILE* pipe = popen(command, "r");
      EXPECT_NE(nullptr, pipe);
      const std::regex branch(R"(^\s*([0-9a-f]+):\t[0-9a-f ]+\t(call|j[a-z]+)\s+0x([0-9a-f]+)\s*$)");
      char buffer[512];
      while (pipe && fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, branch))
          branches.push_back({std::stoul(m[1].str(), nullptr, 16) - start, std::stoul(m[3].str(), nullptr, 16)});
      }
      if (pipe) {
        EXPECT_EQ(0, pclose(pipe));
      }
      unlink(path);
    }
    return branches;
  }

  // The words the map annotates as absolute references into the entry's
  // own code (the frame builds' method fields, the method start): (offset
  // of the word in the entry, word).
  static std::vector<std::pair<uvlIntptr_t, uvlInt>> absoluteReferencesOf(const JexMethod* entry) {
    std::pair<const JexMethod*, std::vector<std::pair<uvlIntptr_t, uvlInt>>> walk{entry, {}};
    forEachMapEntryOf(entry, [](unsigned kind, uvlIntptr_t mcpc, void* arg) {
      auto* w = static_cast<decltype(walk)*>(arg);
      if (kind == IsAbsPCReference) w->second.push_back({mcpc - 4 - at(w->first), wordAt(mcpc - 4)});
    }, &walk);
    return walk.second;
  }

  // Compacts away the freed entry before moved (whose method object is
  // method) and checks that every call and jump of moved leads where it led
  // before (into its own code at the same offset, elsewhere to the same
  // address) and that its absolute references follow it. Answers the moved
  // entry.
  JexMethod* expectBranchesFollowTheMove(JexMethod* freed, JexMethod* moved, vlInt method, const char* what) {
    const uvlIntptr_t oldStart = at(moved), oldEnd = oldStart + moved->entrySize;
    const uvlIntptr_t freedSize = at(nextEntryAfter(freed)) - at(freed);
    const auto before = branchesOf(moved);
    const auto referencesBefore = absoluteReferencesOf(moved);
    EXPECT_FALSE(before.empty());
    freeMethod(freed);
    compactJexCompiledCode();
    JexMethod* now = reinterpret_cast<JexMethod*>(
        static_cast<uvlIntptr_t>(static_cast<uvlInt>(fetchPointerofObject(0, method))));
    EXPECT_EQ(oldStart - freedSize, at(now)) << what << " moved down";
    const auto after = branchesOf(now);
    EXPECT_EQ(before.size(), after.size()) << what;
    for (size_t i = 0; i < before.size() && i < after.size(); i++) {
      const auto [offset, target] = before[i];
      const uvlIntptr_t expected = oldStart <= target && target < oldEnd ? target - oldStart + at(now) : target;
      EXPECT_EQ(offset, after[i].first) << what;
      EXPECT_EQ(expected, after[i].second) << what << ": the branch at offset " << offset;
    }
    const auto referencesAfter = absoluteReferencesOf(now);
    EXPECT_EQ(referencesBefore.size(), referencesAfter.size()) << what;
    for (size_t i = 0; i < referencesBefore.size() && i < referencesAfter.size(); i++) {
      EXPECT_EQ(referencesBefore[i].first, referencesAfter[i].first) << what;
      EXPECT_EQ(referencesBefore[i].second - (oldStart - at(now)), referencesAfter[i].second)
          << what << ": the absolute reference at offset " << referencesBefore[i].first;
    }
    return now;
  }

  vlInt selector = integerObjectOf(4321);
};

TEST_F(Compaction, SurvivorsMoveDownWithTheirSendsCasesFramesAndYoungReferrers) {
  JexMethod* freedFirst = target();
  JexMethod* kept = target();
  JexMethod* freedLater = target();
  JexMethod* lastKept = target();
  JexMethod* caller = compiled("send: x ^x foo");
  JexMethod* callerOfFreed = compiled("send: x ^x foo");
  ASSERT_NE(nullptr, callerOfFreed);
  const vlInt keptMethod = kept->methodObject, lastKeptMethod = lastKept->methodObject;
  const vlInt callerMethod = caller->methodObject, callerOfFreedMethod = callerOfFreed->methodObject;
  JexMethod* pic = closedPIC(kept, {lastKept, freedLater, kept});
  JexMethod* picToFreed = closedPIC(freedLater, {kept});
  const uvlIntptr_t picSite = siteOf(callerOfFreed);
  linkSendAtintooffsetreceiver(siteOf(caller), caller, lastKept, jmEntryOffset, integerObjectOf(3));
  rewriteInlineCacheAttagtarget(picSite, 77, plus(pic, jmEntryOffset));
  const uvlIntptr_t picOffset = at(pic) - at(callerOfFreed);
  freeMethod(freedFirst);
  freeMethod(freedLater);
  (void)picToFreed;

  // Frames: the head frame runs kept, its caller lastKept (with a context).
  StackPage* page = &pages[0];
  char* callerFP = page->baseAddress - 64;
  char* headFP = callerFP - 64;
  frameCallerFPput(callerFP, nullptr);
  frameCallerFPput(headFP, callerFP);
  frameMethodFieldput(headFP, static_cast<vlInt>(at(kept)));
  frameMethodFieldput(callerFP, static_cast<vlInt>(at(lastKept)) | MFMethodFlagHasContext);
  frameReturnAddressput(headFP, static_cast<uvlInt>(plus(lastKept, missOffset + 3)));
  page->headFP = headFP;
  page->baseFP = callerFP;
  page->headSP = headFP - 32;
  *reinterpret_cast<vlInt*>(page->headSP) = static_cast<vlInt>(plus(kept, missOffset + 1));

  const uvlIntptr_t size = at(nextEntryAfter(kept)) - at(kept);
  compactJexCompiledCode();

  // Every entry of size bytes (the targets) moved down by the freed ones before it.
  JexMethod* keptNow = entryOf(keptMethod);
  JexMethod* lastKeptNow = entryOf(lastKeptMethod);
  EXPECT_EQ(methodZoneBase, at(keptNow));
  EXPECT_EQ(methodZoneBase + size, at(lastKeptNow));
  EXPECT_EQ(7u >> 1, jexUsageCount(keptNow)) << "active on a stack page: 7, halved";
  JexMethod* callerNow = entryOf(callerMethod);
  JexMethod* callerOfFreedNow = entryOf(callerOfFreedMethod);
  EXPECT_EQ(at(lastKeptNow) + size, at(callerNow));
  EXPECT_EQ(plus(lastKeptNow, jmEntryOffset), callTargetFromReturnAddress(siteOf(callerNow)));
  EXPECT_EQ(1, tagOf(siteOf(callerNow))) << "a linked send keeps its class tag";

  // The PIC kept case 0 and the cases to lastKept and kept, packed from slot 5.
  JexMethod* picNow = reinterpret_cast<JexMethod*>(at(callerOfFreedNow) + picOffset);
  ASSERT_EQ(EntryClosedPIC, jexEntryType(picNow));
  EXPECT_EQ(plus(picNow, jmEntryOffset), callTargetFromReturnAddress(siteOf(callerOfFreedNow)));
  EXPECT_EQ(3, closedPICCaseCount(picNow));
  EXPECT_EQ(plus(keptNow, jmNoCheckEntryOffset), jumpTarget(picNow, firstCaseOffset()));
  EXPECT_EQ(plus(lastKeptNow, jmNoCheckEntryOffset), jumpTarget(picNow, slotEnd(5)));
  EXPECT_EQ(100u, wordAt(plus(picNow, slotEnd(5) - 10)));
  EXPECT_EQ(plus(keptNow, jmNoCheckEntryOffset), jumpTarget(picNow, slotEnd(4)));
  EXPECT_EQ(102u, wordAt(plus(picNow, slotEnd(4) - 10)));
  EXPECT_EQ(202u, wordAt(plus(picNow, slotEnd(4) - 15)));
  EXPECT_EQ(plus(picNow, endOfCodeOffset()), jumpTarget(picNow, slotEnd(3))) << "a slot given up goes to the miss";
  EXPECT_EQ(slotEnd(4) - CPICCaseSize - caseZeroShortJumpBase(),
            reinterpret_cast<uint8_t*>(picNow)[caseZeroShortJumpByte()]);
  EXPECT_EQ(at(picNow), wordAt(plus(picNow, slotEnd(5) + 1))) << "the PIC's own address in its miss code";
  EXPECT_EQ(picMissTrampolines[0], jumpTarget(picNow, endOfCodeOffset()));
  EXPECT_EQ(picAbortTrampolines[0], jumpTarget(picNow, missOffset));
  EXPECT_EQ(methodAbortTrampolines[0], callTargetFromReturnAddress(plus(keptNow, missOffset)));

  // The PIC whose case 0 led to a freed entry is gone: nothing follows the PIC.
  EXPECT_EQ(at(nextEntryAfter(picNow)), mzFreeStart);
  EXPECT_EQ(5, methodCount);
  EXPECT_EQ(0, methodBytesFreedSinceLastCompaction);
  for (uvlIntptr_t b = mzFreeStart; b < youngReferrers; b++)
    ASSERT_EQ(0xCC, *reinterpret_cast<uint8_t*>(b)) << "free space is filled with int3";

  // Frames follow their entries, flags kept; the resume pcs stay at their offsets.
  EXPECT_EQ(static_cast<vlInt>(at(keptNow)), frameMethodField(headFP));
  EXPECT_EQ(static_cast<vlInt>(at(lastKeptNow)) | MFMethodFlagHasContext, frameMethodField(callerFP));
  EXPECT_EQ(plus(keptNow, missOffset + 1), static_cast<uvlIntptr_t>(*reinterpret_cast<vlInt*>(page->headSP)));
  EXPECT_EQ(plus(lastKeptNow, missOffset + 3), frameReturnAddress(headFP));

  // The young referrers (every method here is young) are the survivors at their new places.
  std::vector<uvlIntptr_t> listed(reinterpret_cast<uvlIntptr_t*>(youngReferrers),
                                  reinterpret_cast<uvlIntptr_t*>(limitAddress));
  std::vector<uvlIntptr_t> expected = {at(callerOfFreedNow), at(callerNow), at(lastKeptNow), at(keptNow)};
  EXPECT_EQ(expected, listed);
  page->baseFP = page->headFP = nullptr;
}

// A method replaced under its own activation (become) leaves its entry
// freed while the frame still runs it: the entry moves like a survivor until
// no frame runs it.
TEST_F(Compaction, AnEntryFreedUnderARunningFrameStaysUntilNoFrameRunsIt) {
  JexMethod* idle = target();
  JexMethod* running = target();
  JexMethod* live = target();
  const vlInt liveMethod = live->methodObject;
  const uvlIntptr_t size = at(running) - at(idle);
  freeMethod(idle);
  freeMethod(running);
  StackPage* page = &pages[0];
  char* fp = page->baseAddress - 64;
  frameCallerFPput(fp, nullptr);
  frameMethodFieldput(fp, static_cast<vlInt>(at(running)));
  page->headFP = page->baseFP = fp;
  page->headSP = fp - 16;
  *reinterpret_cast<vlInt*>(page->headSP) = static_cast<vlInt>(plus(running, missOffset));

  compactJexCompiledCode();
  EXPECT_EQ(static_cast<vlInt>(methodZoneBase), frameMethodField(fp));
  EXPECT_EQ(plus(reinterpret_cast<void*>(methodZoneBase), missOffset),
            static_cast<uvlIntptr_t>(*reinterpret_cast<vlInt*>(page->headSP)));
  EXPECT_EQ(methodAbortTrampolines[0], callTargetFromReturnAddress(methodZoneBase + missOffset))
      << "the moved code's calls are relocated";
  EXPECT_EQ(methodZoneBase + size, at(entryOf(liveMethod)));

  page->headFP = page->baseFP = nullptr;
  compactJexCompiledCode();
  EXPECT_EQ(methodZoneBase, at(entryOf(liveMethod))) << "no frame runs it now: compacted away";
}

// An open PIC's code holds its own address: a moved one is made again in
// its new place, and sends linked to it follow it.
TEST_F(Compaction, AMovedOpenPICHoldsItsNewAddressAndItsSitesFollowIt) {
  JexMethod* freed = target();
  JexMethod* caller = compiled("send: x ^x foo");
  JexMethod* open = jexOpenPICSelectornumArgs(selector, 0);
  ASSERT_NE(nullptr, open);
  const vlInt callerMethod = caller->methodObject;
  rewriteInlineCacheAttagtarget(siteOf(caller), selector, plus(open, jmEntryOffset));
  const uvlIntptr_t oldAddress = at(open), offset = at(open) - at(caller);
  const uvlIntptr_t size = at(nextEntryAfter(freed)) - at(freed);
  freeMethod(freed);
  compactJexCompiledCode();
  JexMethod* callerNow = entryOf(callerMethod);
  JexMethod* openNow = reinterpret_cast<JexMethod*>(at(callerNow) + offset);
  EXPECT_EQ(oldAddress - size, at(openNow));
  EXPECT_EQ(openNow, openPICList);
  EXPECT_EQ(openNow, openPICWithSelector(selector));
  EXPECT_EQ(plus(openNow, jmEntryOffset), callTargetFromReturnAddress(siteOf(callerNow)));
  EXPECT_EQ(selector, tagOf(siteOf(callerNow)));
  EXPECT_EQ(picAbortTrampolines[0], callTargetFromReturnAddress(plus(openNow, missOffset)));
  auto holds = [&](uvlInt word) {
    for (uvlIntptr_t a = plus(openNow, 32); a + 4 <= at(openNow) + openNow->entrySize; a++)
      if (wordAt(a) == word) return true;
    return false;
  };
  EXPECT_TRUE(holds(static_cast<uvlInt>(at(openNow))));
  EXPECT_FALSE(holds(static_cast<uvlInt>(oldAddress)));
}

TEST_F(Compaction, AQuarterOfTheZoneIsWonBackFromTheLeastUsedEntries) {
  std::vector<vlInt> methods;
  while (JexMethod* m = target()) methods.push_back(m->methodObject);
  ASSERT_GT(methods.size(), 100u);
  // The first half unused, the second used three times.
  const size_t half = methods.size() / 2;
  for (size_t i = 0; i < methods.size(); i++) {
    JexMethod* e = entryOf(methods[i]);
    jexUsageCountput(e, i < half ? 0u : 3u);
  }
  compactJexCompiledCode();
  EXPECT_GE(limitAddress - mzFreeStart, (limitAddress - methodZoneBase) / 4);
  size_t compiled = 0;
  for (size_t i = 0; i < methods.size(); i++) {
    bool has = methodHasMachineCode(methods[i]);
    compiled += has;
    if (i >= half) {
      ASSERT_TRUE(has) << i;
      EXPECT_EQ(1u, jexUsageCount(entryOf(methods[i])));
    }
  }
  EXPECT_LT(compiled, methods.size());
  EXPECT_EQ(static_cast<vlInt>(compiled), methodCount);
  // With nothing to free, a compaction leaves the zone as it is, and says so
  // once on standard error, not again until a compaction frees something.
  const uvlIntptr_t end = mzFreeStart;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  compactJexCompiledCode();
  EXPECT_EQ("halt: no free methods; cannot compact.\n", testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  compactJexCompiledCode();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(end, mzFreeStart);
}

// The compile policy after compactions: a method a compaction freed is
// compiled again only once it has been asked for often enough (4096 times,
// four times as often after its next freeing), and a compaction that cannot
// win back its quarter holds every compile off for a while. Callers that need
// machine code now compile regardless.
TEST_F(Compaction, FreedMethodsAreCompiledAgainOnlyOnceHotAgain) {
  auto setUsage = [](vlInt method, unsigned count) {
    JexMethod* e = entryOf(method);
    jexUsageCountput(e, count);
  };
  auto fill = [&] {
    std::vector<vlInt> made;
    while (JexMethod* m = target()) made.push_back(m->methodObject);
    return made;
  };
  auto requestsUntilCompiled = [&](vlInt method) {
    for (int n = 0; n < 100000; n++)
      if (jexselector(method, selector) != nullptr) return n;
    return -1;
  };
  std::vector<vlInt> methods = fill();
  ASSERT_GT(methods.size(), 100u);
  for (size_t i = 0; i < methods.size(); i++) setUsage(methods[i], i < methods.size() / 2 ? 0 : 7);
  compactJexCompiledCode();
  jexInterpretedStretchLeft = 0;  // the stretch after a compaction is a test of its own, below
  const vlInt freed = methods[0];
  ASSERT_FALSE(methodHasMachineCode(freed));
  EXPECT_EQ(4096, requestsUntilCompiled(freed));
  // Freed again (first of the least used, at the lowest address): four
  // times the wait.
  std::vector<vlInt> fillers = fill();
  ASSERT_GT(fillers.size(), 10u);
  for (vlInt m : methods)
    if (methodHasMachineCode(m)) setUsage(m, 7);
  for (vlInt m : fillers) setUsage(m, 0);
  setUsage(freed, 0);
  compactJexCompiledCode();
  jexInterpretedStretchLeft = 0;
  ASSERT_FALSE(methodHasMachineCode(freed));
  EXPECT_EQ(16384, requestsUntilCompiled(freed));
  // A caller that needs machine code now has it at once.
  ASSERT_FALSE(methodHasMachineCode(fillers[0]));
  EXPECT_NE(nullptr, jexMustCompileselector(fillers[0], selector));
  EXPECT_EQ(nullptr, jexselector(fillers[1], selector)) << "still waiting";
}

TEST_F(Compaction, ACompactionThatCannotWinBackItsQuarterHoldsCompilesOff) {
  std::vector<vlInt> methods;
  while (JexMethod* m = target()) methods.push_back(m->methodObject);
  ASSERT_GT(methods.size(), 100u);
  // Every entry in use on a stack: nothing can be freed.
  for (vlInt m : methods) {
    JexMethod* e = entryOf(m);
    jexUsageCountput(e, 7u);
  }
  jexCompiledCodeCompactionCalledFor = 0;
  const vlInt fresh = installedMethod(*compiledByBuilder("other ^self", BytecodeSet::Primary), true);
  testing::internal::CaptureStderr();
  compactJexCompiledCode();
  compactJexCompiledCode();
  EXPECT_EQ("halt: no free methods; cannot compact.\n", testing::internal::GetCapturedStderr())
      << "once until a compaction frees again";
  jexInterpretedStretchLeft = 0;
  // Two compactions in a row missed their goal: 64, then 128 requests held off.
  int held = 0;
  while (held < 100000 && jexselector(fresh, selector) == nullptr && !jexCompiledCodeCompactionCalledFor) held++;
  EXPECT_EQ(128, held);
}

// After a compaction nothing is compiled for a stretch of compile requests
// (sends), twice as long after each further compaction, so that a working set
// the zone cannot hold settles on running interpreted; the stretch ends and
// compiles go on. The first-send test switch has none.
TEST_F(Compaction, ACompactionStartsAnInterpretedStretchTwiceAsLongAfterEachFurtherOne) {
  auto requestsUntilCompiled = [&](vlInt method) {
    for (int n = 0; n < 1000000; n++)
      if (jexselector(method, selector) != nullptr) return n;
    return -1;
  };
  auto compactHalf = [&] {
    std::vector<vlInt> made;
    while (JexMethod* m = target()) made.push_back(m->methodObject);
    EXPECT_GT(made.size(), 100u);
    for (size_t i = 0; i < made.size(); i++) {
      JexMethod* e = entryOf(made[i]);
      jexUsageCountput(e, i % 2 ? 7u : 0u);
    }
    compactJexCompiledCode();
  };
  auto fresh = [&] { return installedMethod(*compiledByBuilder("other ^self", BytecodeSet::Primary), true); };
  compactHalf();
  const vlInt first = fresh();
  EXPECT_EQ(65536, requestsUntilCompiled(first));
  compactHalf();
  EXPECT_EQ(131072, requestsUntilCompiled(fresh()));
  jexCompileOnFirstSend = 1;
  compactHalf();
  EXPECT_EQ(0, requestsUntilCompiled(fresh())) << "none with the first-send switch";
  jexCompileOnFirstSend = 0;
}

// A method whose primitive is called: the calls of the failure's retry, the
// process-switch check and the profile sample are relative calls into C
// that must follow the moved code.
TEST_F(Compaction, AMovedMethodWithAPrimitiveCallCallsWhatItCalledBefore) {
  JexMethod* freed = target();
  JexMethod* withPrimitive = compiled("at: i <primitive: 73> ^nil");
  ASSERT_NE(nullptr, withPrimitive);
  bool callsRetry = false;
  for (const auto& branch : branchesOf(withPrimitive))
    callsRetry |= branch.second == reinterpret_cast<uvlIntptr_t>(&jeCheckAndMaybeRetryPrimitive);
  ASSERT_TRUE(callsRetry) << "the primitive is called and its failure retried";
  expectBranchesFollowTheMove(freed, withPrimitive, withPrimitive->methodObject, "the method with a primitive");
}

// A primitive that machine code called returns into its method's entry by
// the word its call pushed on the native stack, with no frame of its own to
// mark the entry in use. A compaction the primitive runs (compiling a
// context's method, say) keeps that entry and moves the word with it; with a
// bytecode instructionPointer (the interpreter's primitives) the native stack
// is not read.
TEST_F(Compaction, APrimitiveRunningFromMachineCodeReturnsIntoItsMovedEntry) {
  for (bool fromMachineCode : {true, false}) {
    SCOPED_TRACE(fromMachineCode ? "called from machine code" : "called by the interpreter");
    JexMethod* freed = target();
    JexMethod* withPrimitive = compiled("at: i <primitive: 73> ^nil");
    ASSERT_NE(nullptr, withPrimitive);
    const vlInt method = withPrimitive->methodObject;
    const uvlIntptr_t returnOffset = static_cast<uvlIntptr_t>(jmNoCheckEntryOffset) + 8;
    freeMethod(freed);
    uvlIntptr_t nativeStack[8] = {};
    nativeStack[7] = at(withPrimitive) + returnOffset;
    const uvlIntptr_t savedCStackPointer = CStackPointer;
    CStackPointer = at(&nativeStack[8]);
    instructionPointer = fromMachineCode ? static_cast<uvlInt>(at(withPrimitive)) : static_cast<uvlInt>(heapBase) + 8;

    compactJexCompiledCode();
    CStackPointer = savedCStackPointer;
    instructionPointer = 0;
    if (fromMachineCode) {
      ASSERT_FALSE(isIntegerObject(fetchPointerofObject(0, method))) << "the entry the primitive returns into is kept";
      EXPECT_EQ(methodZoneBase, at(entryOf(method)));
      EXPECT_EQ(methodZoneBase + returnOffset, nativeStack[7]) << "the return address moves with its entry";
    } else {
      EXPECT_EQ(at(withPrimitive) + returnOffset, nativeStack[7]) << "a stale word is left alone";
    }
    compactJexCompiledCode();
  }
}

// Code of every other kind that calls out of the entry: sends, the store
// check, closures, arrays and contexts made in line, a named primitive and
// a loop's interrupt check. (The test heap has no special selectors.)
TEST_F(Compaction, MovedMethodsOfEveryKindCallWhatTheyCalledBefore) {
  const char* sources[] = {
      "sends: x ^(x foo: 1) bar: x",
      "store: x a := x. ^self",
      "context ^thisContext",
      "array: x ^{x. x. 3}",
      "closure: x ^[:y | y foo: x]",
      "named: x <primitive: 'primitiveThing' module: 'NoSuchModule'> ^x",
      "loop: n | i | i := 0. [i foo: n] whileTrue: [i := i bar: 1]. ^i",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    JexMethod* freed = target();
    JexMethod* entry = compiled(source);
    ASSERT_NE(nullptr, entry);
    expectBranchesFollowTheMove(freed, entry, entry->methodObject, source);
  }
}

// A method with a framed and a frameless block, one of its blocks running
// on a stack page, and a full block of the alternate set: the code moves
// with its block headers, dispatch, block frames' method fields and resume
// pcs, and the full block's method follows its entry.
TEST_F(Compaction, MovedBlocksKeepTheirHeadersFramesAndBranches) {
  JexMethod* freed = target();
  JexMethod* home = compiled("blocks: x ^x foo: [:y | y bar: x. y] with: [:z | z]");
  ASSERT_NE(nullptr, home);
  ASSERT_NE(0, home->blockEntryOffset);
  const vlInt homeMethod = home->methodObject;
  // The first block's header: found as the engine finds it, through the
  // dispatch, by the block's start pc (a few bytecodes into the method).
  vlInt blockStart = startPCOfMethodHeader(home->methodHeader) + 1;
  void* header = nullptr;
  for (; header == nullptr && blockStart < numBytesOf(homeMethod); blockStart++)
    header = findMethodForStartBcpcinHomeMethod(blockStart, home);
  blockStart--;
  ASSERT_NE(nullptr, header);
  const uvlIntptr_t headerOffset = at(header) - at(home);
  ASSERT_NE(0u, entryStackCheckOffset(static_cast<const JexBlockHeader*>(header))) << "the first block has a frame";

  StackPage* page = &pages[0];
  char* homeFP = page->baseAddress - 64;
  char* blockFP = homeFP - 64;
  frameCallerFPput(homeFP, nullptr);
  frameCallerFPput(blockFP, homeFP);
  frameMethodFieldput(homeFP, static_cast<vlInt>(at(home)) | MFMethodFlagHasContext);
  frameMethodFieldput(blockFP, static_cast<vlInt>(at(header)) | MFMethodFlagIsBlock);
  const uvlIntptr_t homeResume = at(home) + home->blockEntryOffset - 2;
  const uvlIntptr_t blockResume = at(header) + sizeof(JexBlockHeader) + 3;
  frameReturnAddressput(blockFP, static_cast<uvlInt>(homeResume));
  page->headFP = blockFP;
  page->baseFP = homeFP;
  page->headSP = blockFP - 32;
  *reinterpret_cast<vlInt*>(page->headSP) = static_cast<vlInt>(blockResume);

  JexMethod* now = expectBranchesFollowTheMove(freed, home, homeMethod, "the method with blocks");
  const uvlIntptr_t d = at(home) - at(now);
  EXPECT_EQ(reinterpret_cast<void*>(at(now) + headerOffset), findMethodForStartBcpcinHomeMethod(blockStart, now));
  EXPECT_EQ(static_cast<vlInt>(at(now) + headerOffset) | MFMethodFlagIsBlock, frameMethodField(blockFP));
  EXPECT_EQ(static_cast<vlInt>(at(now)) | MFMethodFlagHasContext, frameMethodField(homeFP));
  EXPECT_EQ(blockResume - d, static_cast<uvlIntptr_t>(*reinterpret_cast<vlInt*>(page->headSP)));
  EXPECT_EQ(homeResume - d, frameReturnAddress(blockFP));
  page->baseFP = page->headFP = nullptr;

  auto code = compiledByBuilder("full ^[:x | x foo. x bar: 2. x]", BytecodeSet::Alternate);
  std::shared_ptr<imgbuild::CompiledCode> blockCode;
  for (const imgbuild::Literal& l : code->literals)
    if (l.kind == imgbuild::Literal::Kind::Block) blockCode = l.block;
  ASSERT_NE(nullptr, blockCode);
  JexMethod* spare = target();
  const vlInt block = installedMethod(*blockCode, true);
  jexInterpretedStretchLeft = 0;
  linkToOuterCode(block, *code);
  JexMethod* full = jexFullBlockMethodnumCopied(block, 0);
  ASSERT_NE(nullptr, full);
  JexMethod* fullNow = expectBranchesFollowTheMove(spare, full, block, "the full block");
  EXPECT_EQ(block, fullNow->methodObject);
  EXPECT_EQ(fullNow, jexFullBlockMethodnumCopied(block, 0)) << "the moved entry is the block's machine code";
}

TEST_F(Compaction, FlushingAMethodUnlinksOnlyTheSendsAndPICsThatLeadToIt) {
  JexMethod* flushed = target();
  JexMethod* other = target();
  JexMethod* toFlushed = compiled("send: x ^x foo");
  JexMethod* toOther = compiled("send: x ^x foo");
  JexMethod* toPIC = compiled("send: x ^x foo");
  JexMethod* pic = closedPIC(other, {flushed});
  linkSendAtintooffsetreceiver(siteOf(toFlushed), toFlushed, flushed, jmEntryOffset, integerObjectOf(1));
  linkSendAtintooffsetreceiver(siteOf(toOther), toOther, other, jmEntryOffset, integerObjectOf(1));
  rewriteInlineCacheAttagtarget(siteOf(toPIC), 5, plus(pic, jmEntryOffset));
  EXPECT_EQ(1, unlinkSendsToandFreeIf(flushed->methodObject, 0));
  EXPECT_EQ(ordinarySendTrampolines[0], callTargetFromReturnAddress(siteOf(toFlushed)));
  EXPECT_EQ(selector, tagOf(siteOf(toFlushed)));
  EXPECT_EQ(plus(other, jmEntryOffset), callTargetFromReturnAddress(siteOf(toOther))) << "other sends stay linked";
  EXPECT_EQ(EntryFree, jexEntryType(pic)) << "a PIC with a case for the method is freed";
  EXPECT_EQ(ordinarySendTrampolines[0], callTargetFromReturnAddress(siteOf(toPIC)));
  EXPECT_EQ(EntryMethod, jexEntryType(flushed)) << "kept without the free flag";
  EXPECT_EQ(0, unlinkSendsToandFreeIf(integerObjectOf(3), 1));
  EXPECT_EQ(1, unlinkSendsToandFreeIf(flushed->methodObject, 1));
  EXPECT_EQ(EntryFree, jexEntryType(flushed));
  EXPECT_FALSE(methodHasMachineCode(flushed->methodObject));

  // Flushing a selector frees the PICs of that selector and unlinks the
  // sends to its methods; an MNU flush frees every PIC with an MNU case.
  JexMethod* mnuPIC = closedPIC(nullptr, {});
  jexPICHasMNUCaseput(mnuPIC, true);
  mnuPIC->selector = integerObjectOf(99);
  unlinkSendsOfisMNUSelector(integerObjectOf(77), 0);
  EXPECT_EQ(plus(other, jmEntryOffset), callTargetFromReturnAddress(siteOf(toOther)));
  EXPECT_EQ(EntryClosedPIC, jexEntryType(mnuPIC));
  unlinkSendsOfisMNUSelector(selector, 1);
  EXPECT_EQ(EntryFree, jexEntryType(mnuPIC));
  EXPECT_EQ(ordinarySendTrampolines[0], callTargetFromReturnAddress(siteOf(toOther)));

  // A freed open PIC leaves the list, from its head or from further down.
  JexMethod* opens[3];
  for (vlInt i = 0; i < 3; i++) opens[i] = jexOpenPICSelectornumArgs(integerObjectOf(500 + i), 1);
  freeMethod(opens[1]);
  EXPECT_EQ(nullptr, openPICWithSelector(integerObjectOf(501)));
  EXPECT_EQ(opens[0], openPICWithSelector(integerObjectOf(500)));
  freeMethod(opens[2]);
  EXPECT_EQ(opens[0], openPICList);
  EXPECT_EQ(nullptr, openPICWithSelector(integerObjectOf(502)));
}

}  // namespace
