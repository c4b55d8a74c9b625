// The stack zone: page sizing, the zone's layout, the page ring and the frame
// helpers that need to know which page a frame is on.
#include "vm/exec/stack_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/messages.h"
#include "platform/host/os_memory.h"
#include "platform/startup/platform_setup.h"
#include "vm/exec/frames.h"

extern "C" {
// The heap base: addresses below it are machine code. Set when the heap is
// laid out.
vlInt heapBase = 0;

StackPage* pages = nullptr;
vlInt numStackPages = 0;
vlInt bytesPerPage = 0;
char* stackBasePlus1 = nullptr;
StackPage* mostRecentlyUsedPage = nullptr;
StackPage* stackPage = nullptr;
char* volatile stackLimit = nullptr;
vlInt overflowLimit = 0;

char* framePointer = nullptr;
char* stackPointer = nullptr;
uvlInt instructionPointer = 0;
}

vlInt stackPageByteSizeForHeadroom(vlInt headroom) {
  uvlInt size = static_cast<uvlInt>(headroom) + 1308;
  if ((size & (size - 1)) == 0) return static_cast<vlInt>(size);
  uvlInt below = 1;
  while (below * 2 < size) below *= 2;
  return static_cast<vlInt>(size - below <= below / 8 ? below : 2 * below);
}

vlInt stackPageUsableBytes(vlInt pageBytes, vlInt headroom) {
  vlInt usable = pageBytes - StackPageReservedBytes - headroom;
  return usable < StackPageMaxUsableBytes ? usable : StackPageMaxUsableBytes;
}

void initializeStackPagesAt(char* zone, vlInt numPages, vlInt pageBytes, vlInt usableBytes) {
  numStackPages = numPages;
  bytesPerPage = pageBytes;
  pages = reinterpret_cast<StackPage*>(zone + numPages * pageBytes + 4);
  for (vlInt i = 0; i < numPages; i++) {
    StackPage* page = &pages[i];
    page->lastAddress = zone + i * pageBytes;
    page->baseAddress = page->lastAddress + pageBytes;
    page->realStackLimit = page->baseAddress - usableBytes;
    page->stackLimit = page->realStackLimit;
    page->headSP = nullptr;
    page->headFP = nullptr;
    page->baseFP = nullptr;
    page->trace = -1;
    page->nextPage = &pages[(i + 1) % numPages];
    page->prevPage = &pages[(i - 1 + numPages) % numPages];
  }
  stackBasePlus1 = zone + 1;
  overflowLimit = static_cast<vlInt>(pages[0].baseAddress - pages[0].realStackLimit) * 3 / 5;
  mostRecentlyUsedPage = &pages[0];
}

extern "C" vlInt stackPageByteSize(void) { return stackPageByteSizeForHeadroom(osJexStackPageHeadroom()); }

// The zone is mapped rather than carved from the native stack: its size comes
// from the image header, and no image may be able to overflow the native stack
// of the virtual-machine thread. Machine code only ever switches between the
// zone and the native stack through CStackPointer. The zone is placed below
// 0x80000000 like the heap, so that a frame pointer tagged as a SmallInteger
// (a married context's sender and pc) is non-negative and compares like an
// address. The mapping is read-write, never executable, and lives until exit.
constexpr uvlIntptr_t StackZoneAddressHint = 0x70000000;

extern "C" void initializeStackZone(void) {
  // Moving frames off a page that is not the current one takes that page, the
  // current page and a fresh one; fewer pages cannot run.
  if (numStackPages < MinimumStackPages) numStackPages = MinimumStackPages;
  vlInt headroom = osJexStackPageHeadroom();
  vlInt pageBytes = stackPageByteSizeForHeadroom(headroom) & ~3;
  vlInt usable = stackPageUsableBytes(pageBytes, headroom);
  uint64_t bytes = (static_cast<uint64_t>(pageBytes) + sizeof(StackPage)) * static_cast<uint64_t>(numStackPages) + 4;
  if (bytes > 0x7FFFFFFF) {
    vlFatalErrorPrintfNoExit("cannot make a stack zone of %ld pages\n", static_cast<long>(numStackPages));
    exit(1);
  }
  // High in the lower half of the address space, out of the way of the
  // segments old space grows by; anywhere below 0x80000000 when that is taken.
  uvlInt mapped = 0;
  void* zone = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(
      static_cast<uvlInt>(bytes), reinterpret_cast<void*>(StackZoneAddressHint), &mapped);
  if (!zone) zone = vlAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(static_cast<uvlInt>(bytes), nullptr, &mapped);
  if (!zone) {
    vlFatalErrorPrintfNoExit("cannot allocate the stack zone (%ld pages, %llu bytes)\n",
                             static_cast<long>(numStackPages), static_cast<unsigned long long>(bytes));
    exit(1);
  }
  initializeStackPagesAt(static_cast<char*>(zone), numStackPages, pageBytes, usable);
}

extern "C" StackPage* stackPageFor(const void* address) {
  // Signed: the zone's first byte lies one below stackBasePlus1 and must still
  // answer page 0.
  vlInt offset = static_cast<vlInt>(static_cast<const char*>(address) - stackBasePlus1);
  return pages + offset / bytesPerPage;
}

static void unlinkPage(StackPage* page) {
  page->prevPage->nextPage = page->nextPage;
  page->nextPage->prevPage = page->prevPage;
}

static void insertPageAfter(StackPage* page, StackPage* where) {
  page->prevPage = where;
  page->nextPage = where->nextPage;
  where->nextPage->prevPage = page;
  where->nextPage = page;
}

extern "C" void markStackPageMostRecentlyUsed(StackPage* page) {
  if (page == mostRecentlyUsedPage) return;
  if (page != mostRecentlyUsedPage->nextPage) {
    unlinkPage(page);
    insertPageAfter(page, mostRecentlyUsedPage);
  }
  mostRecentlyUsedPage = page;
}

extern "C" void markStackPageNextMostRecentlyUsed(StackPage* page) {
  // The most recently used page itself stays where it is: moving it in front
  // of itself would cut it out of the ring.
  if (page == mostRecentlyUsedPage || page->nextPage == mostRecentlyUsedPage) return;
  unlinkPage(page);
  insertPageAfter(page, mostRecentlyUsedPage->prevPage);
}

extern "C" void freeStackPageNoAssert(StackPage* page) {
  page->baseFP = nullptr;
  if (page == mostRecentlyUsedPage) {
    mostRecentlyUsedPage = page->prevPage;
    return;
  }
  if (!isFreeStackPage(page->prevPage)) {
    unlinkPage(page);
    insertPageAfter(page, mostRecentlyUsedPage);
  }
}

extern "C" void setStackPageAndLimit(StackPage* page) {
  stackPage = page;
  if (stackLimit != reinterpret_cast<char*>(~static_cast<uvlIntptr_t>(0))) stackLimit = page->stackLimit;
  markStackPageMostRecentlyUsed(page);
}

extern "C" void frameCallerContextput(char* fp, vlInt context) {
  frameWordAt(fp, frameStackedReceiverOffset(fp) + 8) = context;
}

extern "C" char* findFrameAboveinPage(char* fp, StackPage* page) {
  char* callee = page->headFP;
  if (callee == fp) return nullptr;
  while (callee != nullptr) {
    char* caller = frameCallerFP(callee);
    if (caller == fp) return callee;
    callee = caller;
  }
  vlError("did not find theFP in stack page");
}

extern "C" char* findSPOfon(char* fp, StackPage* page) {
  if (fp == page->headFP) return page == stackPage ? page->headSP : page->headSP + 4;
  char* callee = findFrameAboveinPage(fp, page);
  return callee + frameStackedReceiverOffset(callee) + 4;
}

extern "C" vlInt stackPointerIndexForFrame(char* fp) {
  return stackPointerIndexForFrameWithSP(fp, findSPOfon(fp, stackPageFor(fp)));
}

vlInt stackPointerIndexForFrameWithSP(char* fp, char* sp) {
  return frameNumArgs(fp) + static_cast<vlInt>(fp + frameReceiverOffset(fp) - sp) / BytesPerWord;
}

extern "C" vlInt noInlineTemporaryin(vlInt index, char* fp) { return frameTemporary(fp, index); }

extern "C" void noInlineTemporaryinput(vlInt index, char* fp, vlInt value) { frameTemporaryput(fp, index, value); }

extern "C" vlInt interpreterAllocationReserveBytes(void) { return numStackPages * InterpreterAllocationReservePerPage; }

extern "C" vlInt minimumUnusedHeadroom(void) {
  vlInt minimum = bytesPerPage;
  for (vlInt i = 0; i < numStackPages; i++) {
    const vlInt* word = reinterpret_cast<const vlInt*>(pages[i].lastAddress);
    const vlInt* end = reinterpret_cast<const vlInt*>(pages[i].baseAddress);
    vlInt unused = 0;
    while (word + unused < end && word[unused] == 0) unused++;
    if (unused * BytesPerWord < minimum) minimum = unused * BytesPerWord;
  }
  return minimum;
}

extern "C" void reportMinimumUnusedHeadroom(void) {
  long long usable = pages[0].baseAddress - pages[0].realStackLimit;
  printf("stack page bytes %lld available headroom %lld minimum unused headroom %lld\n",
         static_cast<long long>(bytesPerPage), static_cast<long long>(bytesPerPage) - StackPageReservedBytes - usable,
         static_cast<long long>(minimumUnusedHeadroom()));
}

static bool isValidStackZonePointer(char* pointer) {
  if (pages == nullptr || (reinterpret_cast<uvlIntptr_t>(pointer) & 3) != 0) return false;
  uvlIntptr_t address = reinterpret_cast<uvlIntptr_t>(pointer);
  return address >= reinterpret_cast<uvlIntptr_t>(stackBasePlus1) - 1 && address <= reinterpret_cast<uvlIntptr_t>(pages);
}

extern "C" void ifValidWriteBackStackPointersSaveTo(char* theFP, char* theSP, char** savedFPOrNull,
                                                    char** savedSPOrNull) {
  if (savedFPOrNull != nullptr) *savedFPOrNull = framePointer;
  if (savedSPOrNull != nullptr) *savedSPOrNull = stackPointer;
  if (isValidStackZonePointer(theFP)) framePointer = theFP;
  if (isValidStackZonePointer(theSP)) stackPointer = theSP;
}

extern "C" uvlInt mframeHomeMethodExport(void) { return mframeHomeMethod(framePointer); }
