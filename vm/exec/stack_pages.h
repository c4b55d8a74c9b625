// The stack zone: its pages, their descriptors and the most-recently-used
// ring in which pages are reused, plus the helpers that find a frame's stack
// pointer, temporaries and the fields a context would hold for it. Frame
// layouts are in frames.h; contexts married to frames in contexts.h.
//
// The page ring. The descriptors form one doubly linked ring holding every
// page exactly once. Walking prevPage from mostRecentlyUsedPage visits the
// pages from the most recently used to the least; so
// mostRecentlyUsedPage->nextPage is the least recently used page, the next
// one given out. Every free page (baseFP == 0) other than mostRecentlyUsedPage
// itself lies in one unbroken run starting at mostRecentlyUsedPage->nextPage,
// so taking a page takes a free one whenever there is one, and only when none
// is left does it take (and first divorce) the least recently used page in
// use. mostRecentlyUsedPage is free only when every page is free.
// Operations that free pages in bulk (a snapshot divorcing every page) may
// leave free pages anywhere; the run is restored as pages are taken again.
//
// Words in a page. A page spans [lastAddress, baseAddress); stacks grow down
// from baseAddress. The word at baseAddress (the lowest word of the next page,
// or for the last page the word before the descriptors) holds the context the
// page's base frame returns to, the word below it the base frame's own context,
// and the base frame's receiver and arguments follow below. While a page is
// not being executed its headSP points at the head frame's resume pc.
//
// Only the virtual-machine thread touches the zone and the descriptors; other
// threads only write all ones into stackLimit and the current page's
// stackLimit (single aligned stores) to request an event check.
#pragma once

#include "vm/vltypes.h"

struct StackPage {
  char* stackLimit;      // pushing below it traps; all ones requests an event check
  char* headSP;          // top frame's stack pointer while the page is not executed
  char* headFP;          // top (most recent) frame
  char* baseFP;          // bottom frame; 0 marks a free page
  char* baseAddress;     // lastAddress + bytesPerPage, the top of the page
  char* realStackLimit;  // the stack limit proper
  char* lastAddress;     // lowest address of the page
  vlInt trace;           // full collector's marking state; -1 after set-up
  StackPage* nextPage;   // towards the least recently used
  StackPage* prevPage;   // towards the most recently used
};
static_assert(sizeof(StackPage) == 40, "machine code and the zone layout rely on ten 32-bit fields");

// Bytes a page keeps below its stack limit beyond the platform's headroom.
constexpr vlInt StackPageReservedBytes = 284;
// Most bytes of frames a page holds before its limit trips.
constexpr vlInt StackPageMaxUsableBytes = 1024;
// The zone never has fewer pages; an image asking for fewer gets this many.
constexpr vlInt MinimumStackPages = 3;
// New-space bytes kept per page so that every frame can become a context.
constexpr vlInt InterpreterAllocationReservePerPage = 16120;

extern "C" {

extern StackPage* pages;
extern vlInt numStackPages;
extern vlInt bytesPerPage;
extern char* stackBasePlus1;
extern StackPage* mostRecentlyUsedPage;
extern StackPage* stackPage;
// The live copy of the current page's limit; other threads write all ones.
extern char* volatile stackLimit;
extern vlInt overflowLimit;

// The live registers of the active frame.
extern char* framePointer;
extern char* stackPointer;
extern uvlInt instructionPointer;

// The live stack grows down one word at a time; index 0 is the top.
inline void pushOnLiveStack(vlInt value) {
  stackPointer -= 4;
  *reinterpret_cast<vlInt*>(stackPointer) = value;
}
inline vlInt popOffLiveStack(void) {
  vlInt value = *reinterpret_cast<vlInt*>(stackPointer);
  stackPointer += 4;
  return value;
}
inline vlInt liveStackValue(vlInt index) { return reinterpret_cast<vlInt*>(stackPointer)[index]; }

// Writes the live frame and stack pointers into the current page, so that
// every walk of the stack zone, and every widow test, sees the head frame
// where it really is.
inline void writeBackHeadFramePointers(void) {
  if (stackPage != nullptr) {
    stackPage->headFP = framePointer;
    stackPage->headSP = stackPointer;
  }
}

// Bytes per page before rounding to a multiple of 4, from the platform's
// signal-handler headroom.
vlInt stackPageByteSize(void);
// Maps the stack zone for numStackPages pages and lays out the pages and
// their ring; stackLimit stays 0 until a page is made current. Called once,
// by the interpreter's first entry, before anything runs. The zone lives in a
// mapping of its own, never executable, sized from the image but never on the
// native stack. A zone that cannot be made ends the process with a message.
void initializeStackZone(void);

StackPage* stackPageFor(const void* address);
void markStackPageMostRecentlyUsed(StackPage* page);
void markStackPageNextMostRecentlyUsed(StackPage* page);
void freeStackPageNoAssert(StackPage* page);

void frameCallerContextput(char* fp, vlInt context);
char* findFrameAboveinPage(char* fp, StackPage* page);
char* findSPOfon(char* fp, StackPage* page);
vlInt stackPointerIndexForFrame(char* fp);
vlInt noInlineTemporaryin(vlInt index, char* fp);
void noInlineTemporaryinput(vlInt index, char* fp, vlInt value);

vlInt interpreterAllocationReserveBytes(void);
vlInt minimumUnusedHeadroom(void);
void reportMinimumUnusedHeadroom(void);
void ifValidWriteBackStackPointersSaveTo(char* theFP, char* theSP, char** savedFPOrNull, char** savedSPOrNull);

// The machine-code method record of the current frame's home method.
uvlInt mframeHomeMethodExport(void);

}  // extern "C"

// Page size for a given headroom: the size rule alone, for the loader's and
// the tests' use.
vlInt stackPageByteSizeForHeadroom(vlInt headroom);
// Bytes of frames a page of pageBytes holds above its stack limit: at most
// 1024, less when the page minus the reserved bytes and the headroom is
// smaller.
vlInt stackPageUsableBytes(vlInt pageBytes, vlInt headroom);
// Lays out numPages pages of pageBytes bytes (a multiple of 4) at zone, which
// must hold (pageBytes + 40) * numPages + 4 zeroed bytes, 16-byte aligned, and
// sets the zone's globals. usableBytes is the frame area of a page above its
// limit. initializeStackZone calls it; tests call it on their own buffers.
void initializeStackPagesAt(char* zone, vlInt numPages, vlInt pageBytes, vlInt usableBytes);
// A frame's stack size as a context stack index, given its stack pointer.
vlInt stackPointerIndexForFrameWithSP(char* fp, char* sp);
// Bytes a zone of numPages pages of pageBytes bytes needs.
inline uvlInt stackZoneBytes(vlInt numPages, vlInt pageBytes) {
  return (static_cast<uvlInt>(pageBytes) + sizeof(StackPage)) * static_cast<uvlInt>(numPages) + 4;
}

inline bool isFreeStackPage(const StackPage* page) { return page->baseFP == nullptr; }
// The context the page's base frame returns to.
inline vlInt stackPageBaseCallerContext(const StackPage* page) { return *reinterpret_cast<const vlInt*>(page->baseAddress); }
// Whether an address lies in the pages of the zone (not the descriptors).
inline bool isInStackZone(const void* address) {
  const char* a = static_cast<const char*>(address);
  return a >= stackBasePlus1 - 1 && a < reinterpret_cast<const char*>(pages);
}
// Makes page the current page and the most recently used one; stackLimit
// takes the page's limit unless an event check is pending (all ones). The
// caller loads framePointer and stackPointer as its operation requires.
extern "C" void setStackPageAndLimit(StackPage* page);
