// Stack pages: page sizing, the zone's layout, the most-recently-used ring
// against a reference model, and the frame helpers on hand-built frames.
#include "vm/exec/stack_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/startup/platform_setup.h"
#include "vm/exec/frames.h"

namespace {

TEST(StackPageSize, FollowsTheRoundingRule) {
  struct Case {
    vlInt pageBytes;
    vlInt headroom;
  };
  const Case cases[] = {
      {4096, 1400},  // s = 2708: 660 past 2048 is more than an eighth, so 4096
      {2048, 792},   // s = 2100: within an eighth of 2048
      {2048, 740},   // s = 2048, a power of two
      {2048, 741},   // s = 2049
      {2048, 996},   // s = 2304 = 2048 + 2048/8, the last size that rounds down
      {4096, 997},   // s = 2305
      {2048, 0},     // s = 1308: 284 past 1024 is more than 128
      {4096, 3000},  // s = 4308
      {8192, 3405},  // s = 4713
      {8192, 6884},  // s = 8192
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pageBytes, stackPageByteSizeForHeadroom(c.headroom)) << "headroom " << c.headroom;
  }
}

TEST(StackPageSize, UsableAreaIsAtMost1024Bytes) {
  EXPECT_EQ(1024, stackPageUsableBytes(4096, 1400));
  EXPECT_EQ(972, stackPageUsableBytes(2048, 792));
  EXPECT_EQ(1024, stackPageUsableBytes(2048, 740));
}

// A zone in a test-owned buffer, laid out as the interpreter lays out its own.
struct Zone {
  std::vector<char> storage;
  char* zone;
  vlInt numPages;
  vlInt pageBytes;

  Zone(vlInt pagesWanted, vlInt bytes, vlInt usable) : numPages(pagesWanted), pageBytes(bytes) {
    storage.assign(stackZoneBytes(pagesWanted, bytes) + 16, 0);
    zone = reinterpret_cast<char*>((reinterpret_cast<uvlIntptr_t>(storage.data()) + 15) & ~static_cast<uvlIntptr_t>(15));
    initializeStackPagesAt(zone, pagesWanted, bytes, usable);
    stackPage = nullptr;
    stackLimit = nullptr;
  }
  ~Zone() {
    pages = nullptr;
    stackPage = nullptr;
    mostRecentlyUsedPage = nullptr;
  }
};

TEST(StackZone, LaysOutPagesDescriptorsAndLimits) {
  Zone z(5, 2048, 972);
  EXPECT_EQ(reinterpret_cast<StackPage*>(z.zone + 5 * 2048 + 4), pages);
  EXPECT_EQ(z.zone + 1, stackBasePlus1);
  EXPECT_EQ(2048, bytesPerPage);
  EXPECT_EQ(&pages[0], mostRecentlyUsedPage);
  EXPECT_EQ(972 * 3 / 5, overflowLimit);
  for (vlInt i = 0; i < 5; i++) {
    StackPage* p = &pages[i];
    EXPECT_EQ(z.zone + i * 2048, p->lastAddress);
    EXPECT_EQ(p->lastAddress + 2048, p->baseAddress);
    EXPECT_EQ(p->baseAddress - 972, p->realStackLimit);
    EXPECT_EQ(p->realStackLimit, p->stackLimit);
    EXPECT_TRUE(isFreeStackPage(p));
    EXPECT_EQ(-1, p->trace);
    EXPECT_EQ(&pages[(i + 1) % 5], p->nextPage);
    EXPECT_EQ(&pages[(i + 4) % 5], p->prevPage);
  }
  // The last page's base word is the word just before the descriptors.
  EXPECT_EQ(reinterpret_cast<char*>(pages) - 4, pages[4].baseAddress);
}

TEST(StackZone, PageForAddressCoversAPagesFramesAndItsBaseWord) {
  Zone z(4, 2048, 972);
  // A page owns (lastAddress, baseAddress]: its base word is the lowest word
  // of the page above, and its own lowest word is the base word of the page
  // below. The zone's first byte still answers page 0.
  EXPECT_EQ(&pages[0], stackPageFor(z.zone));
  for (vlInt i = 0; i < 4; i++) {
    EXPECT_EQ(&pages[i], stackPageFor(pages[i].lastAddress + 4)) << i;
    EXPECT_EQ(&pages[i], stackPageFor(pages[i].baseAddress - 8)) << i;
    EXPECT_EQ(&pages[i], stackPageFor(pages[i].baseAddress)) << i;
  }
  EXPECT_EQ(&pages[0], stackPageFor(pages[1].lastAddress));
  EXPECT_TRUE(isInStackZone(z.zone));
  EXPECT_TRUE(isInStackZone(pages[3].baseAddress - 4));
  EXPECT_FALSE(isInStackZone(reinterpret_cast<char*>(pages)));
  EXPECT_FALSE(isInStackZone(z.zone - 1));
}

// The reference model of the ring: pages in recency order, most recently used
// first; the ring's nextPage of the first is the last of this sequence.
struct RingModel {
  std::vector<int> order;
  std::vector<bool> inUse;

  explicit RingModel(int n) : inUse(n, false) {
    // Page 0 is the most recently used; walking prevPage gives n-1, n-2, ...
    order.push_back(0);
    for (int i = n - 1; i > 0; i--) order.push_back(i);
  }
  void moveTo(int page, size_t position) {
    order.erase(std::find(order.begin(), order.end(), page));
    order.insert(order.begin() + static_cast<long>(position), page);
  }
  void markMostRecentlyUsed(int page) { moveTo(page, 0); }
  void markNextMostRecentlyUsed(int page) {
    if (page == order[0] || page == order[1]) return;
    moveTo(page, 1);
  }
  void free(int page) {
    size_t at = static_cast<size_t>(std::find(order.begin(), order.end(), page) - order.begin());
    inUse[page] = false;
    if (at == 0) {
      std::rotate(order.begin(), order.begin() + 1, order.end());
      return;
    }
    int prev = order[(at + 1) % order.size()];
    if (inUse[prev]) moveTo(page, order.size() - 1);
  }
  int leastRecentlyUsed() const { return order.back(); }
};

void markInUse(StackPage* page) { page->baseFP = page->baseAddress - 8; }

void expectRingMatches(const RingModel& model, int step) {
  int n = static_cast<int>(model.order.size());
  ASSERT_EQ(&pages[model.order[0]], mostRecentlyUsedPage) << "step " << step;
  StackPage* p = mostRecentlyUsedPage;
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(&pages[model.order[i]], p) << "step " << step << " position " << i;
    ASSERT_EQ(p, p->prevPage->nextPage) << "step " << step;
    ASSERT_EQ(p, p->nextPage->prevPage) << "step " << step;
    ASSERT_EQ(model.inUse[model.order[i]], !isFreeStackPage(p)) << "step " << step;
    p = p->prevPage;
  }
  ASSERT_EQ(mostRecentlyUsedPage, p) << "step " << step;
  // Free pages other than the most recently used form one run from its
  // nextPage on; the most recently used page is free only when all are.
  bool runEnded = false;
  for (StackPage* q = mostRecentlyUsedPage->nextPage; q != mostRecentlyUsedPage; q = q->nextPage) {
    if (isFreeStackPage(q)) {
      ASSERT_FALSE(runEnded) << "a free page after a page in use, step " << step;
    } else {
      runEnded = true;
    }
  }
  if (isFreeStackPage(mostRecentlyUsedPage)) {
    for (int i = 0; i < n; i++) ASSERT_TRUE(isFreeStackPage(&pages[i])) << "step " << step;
  }
}

TEST(StackPageRing, KeepsRecencyOrderUnderRandomOperations) {
  for (int n : {2, 3, 5, 8, 16}) {
    Zone z(n, 1024, 512);
    RingModel model(n);
    std::mt19937 random(1234u + static_cast<unsigned>(n));
    for (int step = 0; step < 4000; step++) {
      std::vector<int> used;
      for (int i = 0; i < n; i++) {
        if (model.inUse[i]) used.push_back(i);
      }
      switch (random() % 4) {
        case 0: {  // take the next page, divorcing it when in use, and make it current
          int page = model.leastRecentlyUsed();
          pages[page].baseFP = nullptr;
          model.inUse[page] = false;
          markInUse(&pages[page]);
          model.inUse[page] = true;
          markStackPageMostRecentlyUsed(&pages[page]);
          model.markMostRecentlyUsed(page);
          break;
        }
        case 1:  // touch a page in use
          if (!used.empty()) {
            int page = used[random() % used.size()];
            markStackPageMostRecentlyUsed(&pages[page]);
            model.markMostRecentlyUsed(page);
          }
          break;
        case 2:
          if (!used.empty()) {
            int page = used[random() % used.size()];
            markStackPageNextMostRecentlyUsed(&pages[page]);
            model.markNextMostRecentlyUsed(page);
          }
          break;
        case 3:
          if (!used.empty()) {
            int page = used[random() % used.size()];
            freeStackPageNoAssert(&pages[page]);
            model.free(page);
          }
          break;
      }
      expectRingMatches(model, step);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(StackPageRing, FreeingTheMostRecentlyUsedPageMakesItsPrevPageMostRecent) {
  Zone z(4, 1024, 512);
  for (int i : {1, 2, 3}) {
    markInUse(&pages[i]);
    markStackPageMostRecentlyUsed(&pages[i]);
  }
  freeStackPageNoAssert(&pages[3]);
  EXPECT_EQ(&pages[2], mostRecentlyUsedPage);
  EXPECT_EQ(&pages[3], mostRecentlyUsedPage->nextPage);
}

TEST(StackPageRing, NextMostRecentlyUsedOfTheMostRecentPageLeavesTheRingWhole) {
  Zone z(3, 1024, 512);
  markInUse(&pages[0]);
  markStackPageNextMostRecentlyUsed(&pages[0]);
  EXPECT_EQ(&pages[0], mostRecentlyUsedPage);
  EXPECT_EQ(&pages[1], pages[0].nextPage);
  EXPECT_EQ(&pages[2], pages[0].prevPage);
  EXPECT_EQ(&pages[0], pages[1].prevPage);
  EXPECT_EQ(&pages[0], pages[2].nextPage);
}

// Frames built by hand on a page. Machine-code records live in this static
// buffer, below the heap base the tests set; interpreter method fields are
// plain words above it.
alignas(8) JexMethod codeArea[4];
constexpr vlInt FakeHeapBase = 0x40000000;
constexpr vlInt FakeMethod = 0x50000000;

struct FrameBuilder {
  char* sp;
  explicit FrameBuilder(StackPage* page) : sp(page->baseAddress) {}
  void push(vlInt value) {
    sp -= 4;
    *reinterpret_cast<vlInt*>(sp) = value;
  }
  // Pushes receiver and arguments, return address and saved FP; answers FP.
  char* frameHead(vlInt receiver, std::initializer_list<vlInt> args, uvlInt returnAddress, char* callerFP) {
    push(receiver);
    for (vlInt a : args) push(a);
    push(static_cast<vlInt>(returnAddress));
    push(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(callerFP)));
    return sp;
  }
  char* interpreterFrame(vlInt receiver, std::initializer_list<vlInt> args, uvlInt returnAddress, char* callerFP,
                         std::initializer_list<vlInt> temps) {
    char* fp = frameHead(receiver, args, returnAddress, callerFP);
    push(FakeMethod);
    push(0);
    push(iframeFlagsFor(static_cast<vlInt>(args.size()), false, false));
    push(0);
    push(receiver);
    for (vlInt t : temps) push(t);
    return fp;
  }
  char* machineCodeFrame(vlInt receiver, std::initializer_list<vlInt> args, uvlInt returnAddress, char* callerFP,
                         std::initializer_list<vlInt> temps) {
    codeArea[0].numArgs = static_cast<uint8_t>(args.size());
    entryTypeAndFlagsput(&codeArea[0], EntryMethod, 0);
    char* fp = frameHead(receiver, args, returnAddress, callerFP);
    push(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(codeArea)));
    push(0);
    push(receiver);
    for (vlInt t : temps) push(t);
    return fp;
  }
};

TEST(StackFrames, HelpersFindStackPointersTemporariesAndCallees) {
  Zone z(3, 2048, 972);
  vlInt savedHeapBase = heapBase;
  heapBase = FakeHeapBase;
  StackPage* page = &pages[1];
  FrameBuilder b(page);
  b.push(0x1111);  // the base frame's own context word (base word is above)
  char* base = b.interpreterFrame(0x101, {0x103, 0x105}, 0x777, nullptr, {0x107, 0x109});
  char* mid = b.machineCodeFrame(0x201, {0x203}, 0x60000000, base, {0x205});
  char* head = b.interpreterFrame(0x301, {}, 0x1000, mid, {});
  b.push(0x12345678);  // resume pc of the suspended page
  page->headSP = b.sp;
  page->headFP = head;
  page->baseFP = base;

  EXPECT_TRUE(isBaseFrame(base));
  EXPECT_FALSE(isMachineCodeFrame(base));
  EXPECT_TRUE(isMachineCodeFrame(mid));
  EXPECT_EQ(2, frameNumArgs(base));
  EXPECT_EQ(1, frameNumArgs(mid));
  EXPECT_EQ(0x101, frameStackedReceiver(base));
  EXPECT_EQ(page->baseAddress - 8, base + frameStackedReceiverOffset(base));
  EXPECT_EQ(0x101, frameReceiver(base));
  EXPECT_EQ(0x201, frameReceiver(mid));

  // Temporaries: arguments first, then the frame's own.
  EXPECT_EQ(0x103, noInlineTemporaryin(0, base));
  EXPECT_EQ(0x105, noInlineTemporaryin(1, base));
  EXPECT_EQ(0x107, noInlineTemporaryin(2, base));
  EXPECT_EQ(0x109, noInlineTemporaryin(3, base));
  EXPECT_EQ(0x203, noInlineTemporaryin(0, mid));
  EXPECT_EQ(0x205, noInlineTemporaryin(1, mid));
  noInlineTemporaryinput(1, mid, 0x999);
  EXPECT_EQ(0x999, noInlineTemporaryin(1, mid));

  EXPECT_EQ(nullptr, findFrameAboveinPage(head, page));
  EXPECT_EQ(head, findFrameAboveinPage(mid, page));
  EXPECT_EQ(mid, findFrameAboveinPage(base, page));

  // A suspended page's head frame ends just above its resume pc; any other
  // frame just above its callee's stacked receiver.
  EXPECT_EQ(page->headSP + 4, findSPOfon(head, page));
  EXPECT_EQ(mid + frameStackedReceiverOffset(mid) + 4, findSPOfon(base, page));
  EXPECT_EQ(4, stackPointerIndexForFrame(base));  // 2 args, 2 temps, the send's words excluded
  EXPECT_EQ(2, stackPointerIndexForFrame(mid));
  EXPECT_EQ(0, stackPointerIndexForFrame(head));  // no temporaries, empty stack

  // On the current page the head frame's stack pointer is headSP itself.
  stackPage = page;
  page->headSP += 4;
  EXPECT_EQ(page->headSP, findSPOfon(head, page));

  frameCallerContextput(base, 0x4444);
  EXPECT_EQ(0x4444, stackPageBaseCallerContext(page));
  heapBase = savedHeapBase;
}

TEST(StackFrames, MachineCodeHomeMethodOfABlockIsFoundThroughItsHeader) {
  vlInt savedHeapBase = heapBase;
  heapBase = FakeHeapBase;
  alignas(8) static uint8_t record[64] = {};
  auto* block = reinterpret_cast<JexBlockHeader*>(record + 40);
  block->homeOffset = 40;
  block->numArgs = 1;
  entryTypeAndFlagsput(block, EntryBlock, 0);
  alignas(8) char frame[32] = {};
  char* fp = frame + 16;
  frameMethodFieldput(fp, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(block)) | MFMethodFlagIsBlock);
  EXPECT_TRUE(mframeIsBlockActivation(fp));
  EXPECT_FALSE(mframeHasContext(fp));
  EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(record), mframeHomeMethod(fp));
  // A full block is its own home.
  entryTypeAndFlagsput(block, EntryMethod, EntryFullBlockBit);
  EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(block), mframeHomeMethod(fp));
  frameMarkHasContext(fp);
  EXPECT_TRUE(mframeHasContext(fp));
  EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(block), mframeMethodAddress(fp));
  heapBase = savedHeapBase;
}

TEST(StackFrames, CrashReportAdoptsOnlyPointersInsideTheZone) {
  Zone z(2, 1024, 512);
  char* fp = pages[0].baseAddress - 16;
  char* sp = pages[0].baseAddress - 32;
  framePointer = nullptr;
  stackPointer = nullptr;
  char* savedFP = reinterpret_cast<char*>(1);
  char* savedSP = reinterpret_cast<char*>(1);
  ifValidWriteBackStackPointersSaveTo(fp, sp + 2, &savedFP, &savedSP);
  EXPECT_EQ(nullptr, savedFP);
  EXPECT_EQ(nullptr, savedSP);
  EXPECT_EQ(fp, framePointer);
  EXPECT_EQ(nullptr, stackPointer);  // misaligned
  ifValidWriteBackStackPointersSaveTo(z.zone - 4, reinterpret_cast<char*>(pages) + 8, nullptr, nullptr);
  EXPECT_EQ(fp, framePointer);
  EXPECT_EQ(nullptr, stackPointer);
  framePointer = nullptr;
}

// The zone is a mapping of its own: readable and writable, never executable,
// and not part of the native stack however many pages the image asks for.
TEST(StackZone, IsMappedNonExecutableWithAtLeastThreePages) {
  vlInt saved = numStackPages;
  for (vlInt asked : {1, 50}) {
    numStackPages = asked;
    initializeStackZone();
    EXPECT_EQ(asked < MinimumStackPages ? MinimumStackPages : asked, numStackPages);
    EXPECT_EQ(stackPageByteSizeForHeadroom(osJexStackPageHeadroom()), bytesPerPage);
    EXPECT_EQ(pages[0].baseAddress - stackPageUsableBytes(bytesPerPage, osJexStackPageHeadroom()), pages[0].stackLimit);
    uvlIntptr_t zone = reinterpret_cast<uvlIntptr_t>(stackBasePlus1 - 1);
    FILE* maps = fopen("/proc/self/maps", "r");
    ASSERT_NE(nullptr, maps);
    char line[512];
    bool found = false;
    while (fgets(line, sizeof line, maps) != nullptr) {
      unsigned long low = 0;
      unsigned long high = 0;
      char perms[8] = {};
      if (sscanf(line, "%lx-%lx %7s", &low, &high, perms) != 3) continue;
      if (zone >= low && zone < high) {
        found = true;
        EXPECT_STREQ("rw-p", perms) << line;
        EXPECT_EQ(nullptr, strstr(line, "[stack")) << line;
        EXPECT_GE(high, reinterpret_cast<uvlIntptr_t>(pages + numStackPages)) << line;
      }
    }
    fclose(maps);
    EXPECT_TRUE(found);
    munmap(stackBasePlus1 - 1, stackZoneBytes(numStackPages, bytesPerPage));
    pages = nullptr;
    mostRecentlyUsedPage = nullptr;
  }
  numStackPages = saved;
}

TEST(StackZone, MinimumUnusedHeadroomCountsNeverWrittenBytes) {
  Zone z(3, 1024, 512);
  EXPECT_EQ(1024, minimumUnusedHeadroom());
  *reinterpret_cast<vlInt*>(pages[1].lastAddress + 200) = 7;
  *reinterpret_cast<vlInt*>(pages[2].lastAddress + 600) = 7;
  EXPECT_EQ(200, minimumUnusedHeadroom());
}

}  // namespace
