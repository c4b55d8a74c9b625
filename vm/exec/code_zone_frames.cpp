// The stack zone's part in a code-zone compaction: the methods that frames
// run are marked as in use, and every machine-code frame's method field and
// resume pc follow its entry when the entries move; so does the native return
// address of a primitive that machine code called and that compacts. Also
// whether a frame runs an entry's code, for the collectors' support after a
// become.
//
// What must stay true: the walk runs while every page in use, the current
// one included, has its head frame in headFP and the head frame's resume pc
// in the word at headSP (the compaction's caller pushes the live instruction
// pointer for the current page).
#include "jit/engine_services.h"
#include "jit/code_zone.h"
#include "jit/jexit.h"
#include "jit/primitive_generators.h"  // debugPrimCallStackOffset
#include "vm/exec/frames.h"
#include "vm/exec/stack_pages.h"
#include "vm/vlassert.h"

namespace {

template <typename Visit>
void forEachPageInUse(Visit visit) {
  if (pages == nullptr) return;
  for (vlInt i = 0; i < numStackPages; i++)
    if (!isFreeStackPage(&pages[i])) visit(&pages[i]);
}

// Entries hold their relocation distance in their object header's first
// word while a compaction is under way.
vlInt distanceOf(uvlInt entry) { return static_cast<vlInt>(jexRecord(entry)->objectHeader[0]); }

// While a primitive that machine code called runs, the word its call pushed
// on the native stack returns into the primitive method's entry, which has no
// frame of its own; a compaction the primitive runs (compiling a context's
// method, say) must keep that entry and move the address with it, as it does
// a frame's resume pc. The interpreter's primitives run with a bytecode
// instructionPointer; machine code's have the caller's machine-code pc there.
uvlIntptr_t* runningPrimitiveReturnSlot() {
  if (CStackPointer == 0 || instructionPointer == 0 || !isMachineCodeAddress(instructionPointer)) return nullptr;
  uvlIntptr_t* slot = reinterpret_cast<uvlIntptr_t*>(CStackPointer - static_cast<uvlIntptr_t>(debugPrimCallStackOffset)) - 1;
  if (*slot < methodZoneBase || *slot >= mzFreeStart) return nullptr;
  JexMethod* entry = methodFor(*slot);
  return entry != nullptr ? slot : nullptr;
}

}  // namespace

extern "C" {

void markActiveMethodsAndReferents(void) {
  if (uvlIntptr_t* slot = runningPrimitiveReturnSlot()) markMethodAndReferents(methodFor(*slot));
  forEachPageInUse([](StackPage* page) {
    for (char* fp = page->headFP; fp != nullptr; fp = frameCallerFP(fp))
      if (isMachineCodeFrame(fp))
        markMethodAndReferents(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(mframeMethodAddress(fp))));
  });
}

bool machineCodeFrameRuns(const void* entry) {
  writeBackHeadFramePointers();
  const uvlInt record = static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(entry));
  bool runs = false;
  forEachPageInUse([&](StackPage* page) {
    for (char* fp = page->headFP; fp != nullptr && !runs; fp = frameCallerFP(fp))
      if (isMachineCodeFrame(fp) && mframeHomeMethod(fp) == record) runs = true;
  });
  return runs;
}

// The slot that holds a frame's resume pc is the word at headSP for a page's
// head frame and its callee's return-address word for every other frame.
void updateStackZoneReferencesToCompiledCodePreCompaction(void) {
  if (uvlIntptr_t* slot = runningPrimitiveReturnSlot())
    *slot += static_cast<uvlIntptr_t>(distanceOf(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(methodFor(*slot)))));
  forEachPageInUse([](StackPage* page) {
    vlInt* resumeSlot = reinterpret_cast<vlInt*>(page->headSP);
    for (char* fp = page->headFP; fp != nullptr; fp = frameCallerFP(fp)) {
      if (isMachineCodeFrame(fp)) {
        uvlInt home = mframeHomeMethod(fp);
        // The compaction keeps every entry a frame runs, freed or not.
        vlAssert(jexEntryType(jexRecord(home)) != EntryFree || jexUsageCount(jexRecord(home)) == EntryUsageMax);
        vlInt distance = distanceOf(home);
        uvlInt pc = static_cast<uvlInt>(*resumeSlot);
        if (pc != jeCannotResumeTrampoline && home <= pc && pc < home + jexRecord(home)->entrySize)
          *resumeSlot = static_cast<vlInt>(pc + static_cast<uvlInt>(distance));
        frameMethodFieldput(fp, frameMethodField(fp) + distance);
      }
      resumeSlot = &frameWordAt(fp, FrameReturnAddressOffset);
    }
  });
}

}  // extern "C"
