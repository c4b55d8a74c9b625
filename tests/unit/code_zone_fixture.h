// A code zone set up as at image load, below a small heap of its own in one
// private mapping, with a stack zone of a few pages; the zone is forgotten
// afterwards (forgetCodeZone), so later tests see the program's own
// stand-ins again; and the same with compiled entries called natively, as a
// send enters them (NativeSendTest).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "jit/abstract_instructions.h"
#include "jit/call_sites.h"
#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "jit/jexit.h"
#include "jit/runtime_routines.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/exec/frames.h"
#include "vm/exec/method_header.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

class CodeZoneTest : public ::testing::Test {
 protected:
  static constexpr uvlInt RegionBytes = 8 * 1024 * 1024;
  static constexpr uvlInt CodeBytes = 256 * 1024;
  static constexpr vlInt PlainClassIndex = 41;

  vlInt savedHeapBase = 0, savedNil = 0, savedFalse = 0, savedTrue = 0;
  char* region = nullptr;
  std::vector<char> zoneStorage;

  static uvlIntptr_t at(const void* p) { return reinterpret_cast<uvlIntptr_t>(p); }

  void SetUp() override {
    savedHeapBase = heapBase;
    savedNil = nilObj;
    savedFalse = falseObj;
    savedTrue = trueObj;
    region = static_cast<char*>(mmap(nullptr, RegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(region));
    numStackPages = 6;
    edenBytes = 2 * 1024 * 1024;
    heapBase = setHeapBasememoryLimitendOfMemory(static_cast<vlInt>(at(region + CodeBytes)),
                                                 static_cast<vlInt>(at(region + RegionBytes)),
                                                 static_cast<vlInt>(at(region + RegionBytes)));
    initializeNewSpaceVariables();
    nilObj = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
    falseObj = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
    trueObj = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
    zoneStorage.assign(stackZoneBytes(6, 2048) + 16, 0);
    char* zone = reinterpret_cast<char*>((at(zoneStorage.data()) + 15) & ~static_cast<uvlIntptr_t>(15));
    initializeStackPagesAt(zone, 6, 2048, 972);
    stackPage = nullptr;
    stackLimit = nullptr;
    framePointer = stackPointer = nullptr;
    instructionPointer = 0;
    initializeCodeZoneFromupTo(at(region), at(region + CodeBytes));
  }

  void TearDown() override {
    heapBase = savedHeapBase;
    nilObj = savedNil;
    falseObj = savedFalse;
    trueObj = savedTrue;
    forgetCodeZone();
    munmap(region, RegionBytes);
    pages = nullptr;
    stackPage = nullptr;
    mostRecentlyUsedPage = nullptr;
  }

  // The machine code of method m, compiled for selector as the VM would
  // compile it; nullptr (and a test failure) when the compiler refuses it.
  static JexMethod* compiledForTest(vlInt m, vlInt selector) {
    vlInt result = compileJexMethod(m, selector);
    EXPECT_FALSE(result >= -8 && result < 0) << result;
    if (result >= -8 && result < 0) return nullptr;
    return reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(result));
  }

  // The routine recorded under name, or 0.
  static uvlIntptr_t routineNamed(const char* name) {
    for (vlInt i = 0; i + 1 < trampolineTableIndex; i += 2)
      if (strcmp(reinterpret_cast<const char*>(trampolineAddresses[i]), name) == 0) return trampolineAddresses[i + 1];
    return 0;
  }
};

// Compiled entries called natively through the send thunk, with a native
// stack of their own for the engine's functions the code calls, as in the VM;
// the C stack pointers are put back afterwards.
class NativeSendTest : public CodeZoneTest {
 public:
  void SetUp() override {
    CodeZoneTest::SetUp();
    thunk = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, thunk);
    writeSendThunkAt(thunk);
    savedCStack = CStackPointer;
    savedCFrame = CFramePointer;
    CStackPointer = CFramePointer = (at(nativeStack.data()) + nativeStack.size()) & ~static_cast<uvlIntptr_t>(15);
  }
  void TearDown() override {
    CStackPointer = savedCStack;
    CFramePointer = savedCFrame;
    if (thunk != MAP_FAILED) munmap(thunk, 4096);
    CodeZoneTest::TearDown();
  }

  // Entered at the unchecked entry, as the engine's unlinked sends and the
  // links of sends past their inline-cache check do.
  vlInt run(JexMethod* entry, vlInt rcvr, const std::vector<vlInt>& args = {}) {
    using Thunk = vlInt (*)(uvlIntptr_t, vlInt, vlInt, vlInt, vlInt, vlInt, vlInt);
    vlInt a[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < args.size() && i < 4; i++) a[i] = args[i];
    return reinterpret_cast<Thunk>(thunk)(at(entry) + static_cast<uvlIntptr_t>(jmNoCheckEntryOffset), rcvr, a[0], a[1],
                                          a[2], a[3], entry->numArgs);
  }

 private:
  void* thunk = MAP_FAILED;
  std::vector<char> nativeStack = std::vector<char>(64 * 1024);
  uvlIntptr_t savedCStack = 0, savedCFrame = 0;
};
