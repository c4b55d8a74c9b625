// The generated store check for a context receiver, run natively on a heap
// with old and young objects: only an old receiver not yet remembered that
// is given a young object is remembered, through the store-check trampoline.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "jit/abstract_instructions.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/gc_test_heap.h"
#include "tests/unit/jit_compile_scope.h"
#include "vm/gc/scavenger.h"

namespace {

// The stack grows down, so CStackPointer is set to the end of this buffer, not to its start.
alignas(16) char nativeStack[64 * 1024];

vlInt oopAt(const void* address) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)); }

TEST(StoreCheckContextReceiverRoutine, RemembersOnlyAnOldReceiverGivenAYoungObjectOnce) {
  GCTestHeap h;
  char* savedSP = stackPointer;
  char* savedFP = framePointer;
  constexpr uvlInt ZoneBytes = 256 * 1024;
  char* zone = static_cast<char*>(mmap(nullptr, ZoneBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void*>(zone));
  initializeCodeZoneFromupTo(reinterpret_cast<uvlIntptr_t>(zone), reinterpret_cast<uvlIntptr_t>(zone + ZoneBytes));
  CStackPointer = reinterpret_cast<uvlIntptr_t>(nativeStack + sizeof nativeStack);
  CFramePointer = 0;

  vlInt old = newArrayOf(2, true);
  vlInt remembered = newArrayOf(2, true);
  // Storing a young array into this old one puts it in the remembered set, which sets up the case
  // where a second check must add nothing.
  store(remembered, 0, newArrayOf(1));
  ASSERT_TRUE(isRemembered(remembered));
  vlInt young = newArrayOf(2);
  struct Case {
    const char* what;
    vlInt receiver, value;
    bool remembers;
  };
  // The order matters: the last case leaves old remembered, so the cases that expect it not to be
  // remembered must run before it. The Character value is an immediate: code 0x41 shifted left by
  // two bits, with tag 2 in the low bits.
  const Case cases[] = {
      {"old receiver, SmallInteger", old, integerObjectOf(3), false},
      {"old receiver, Character", old, 0x41 * 4 + 2, false},
      {"old receiver, old value", old, remembered, false},
      {"young receiver, young value", young, newArrayOf(1), false},
      {"remembered receiver, young value", remembered, newArrayOf(1), false},
      {"old receiver, young value", old, young, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JexMethod* entry = allocateMethodZoneEntry(96);
    JitCompileScope compile;
    AbstractInstruction list[16];
    beginAbstractOpcodes(list, 16);
    // The routine loads the value into Arg0Reg, so the register's former content is pushed here
    // and popped before the return.
    PushR(Arg0Reg);
    MoveCwR(c.receiver, ReceiverResultReg);
    MoveCwR(c.value, Arg0Reg);
    Call(jeStoreCheckContextReceiverTrampoline);
    PopR(Arg0Reg);
    RetN(0);
    vlInt code = oopAt(entry) + 32;
    computeMaximumSizes();
    // Generation and output take the same address, because the code runs where it is written.
    generateInstructionsAt(code);
    outputInstructionsAt(code);
    vlInt sizeBefore = rememberedSetSize;
    // Taken before the run, because a receiver that was already remembered must stay so while
    // rememberedSetSize does not change. A duplicate entry would show only in the size.
    bool wasRemembered = isRemembered(c.receiver);

    reinterpret_cast<void (*)(void)>(static_cast<uvlIntptr_t>(code))();

    EXPECT_EQ(c.remembers || wasRemembered, isRemembered(c.receiver));
    EXPECT_EQ(sizeBefore + (c.remembers ? 1 : 0), rememberedSetSize);
  }
  // The zone is forgotten while its memory is still mapped, and unmapped only afterwards.
  forgetCodeZone();
  munmap(zone, ZoneBytes);
  stackPointer = savedSP;
  framePointer = savedFP;
}

}  // namespace
