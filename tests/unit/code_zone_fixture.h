// A code zone set up as at image load, below a small heap of its own in one
// private mapping, with a stack zone of a few pages; the JIT's exported
// routine pointers are put back afterwards, so later tests see the program's
// own stand-ins again.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "jit/abstract_instructions.h"
#include "jit/call_sites.h"
#include "jit/code_zone.h"
#include "jit/jexit.h"
#include "jit/runtime_routines.h"
#include "vm/exec/frames.h"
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

  struct Saved {
    vlInt heapBase, nilObj, falseObj, trueObj;
    uvlIntptr_t returnToInterpreter, baseFrameReturn, cannotResume, checkForInterrupt, minValidCall;
    void (*capture)(void);
    void (*enilopmarts[8])(void);
    vlInt (*features)(void);
    vlInt offsets[6];
  } saved{};

  char* region = nullptr;
  std::vector<char> zoneStorage;

  static uvlIntptr_t at(const void* p) { return reinterpret_cast<uvlIntptr_t>(p); }

  void SetUp() override {
    saved = {heapBase, nilObj, falseObj, trueObj, jeReturnToInterpreterTrampoline, jeBaseFrameReturnTrampoline,
             jeCannotResumeTrampoline, jeCheckForInterruptTrampoline, minValidCallAddress, jeCaptureCStackPointers,
             {jeEnterJexCodePopReceiverReg, jeCallJexCodePopReceiverReg, jeCallJexCodePopReceiverArg0Regs,
              jeCallJexCodePopReceiverArg1Arg0Regs, jeCallJexCodePopReceiverAndClassRegs, jeCall0ArgsPIC,
              jeCall1ArgsPIC, jeCall2ArgsPIC},
             jeCheckFeaturesFunction,
             {jmEntryOffset, jmNoCheckEntryOffset, jbEntryOffset, jbNoSwitchEntryOffset, missOffset,
              blockNoContextSwitchOffset}};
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
    heapBase = saved.heapBase;
    nilObj = saved.nilObj;
    falseObj = saved.falseObj;
    trueObj = saved.trueObj;
    jeReturnToInterpreterTrampoline = saved.returnToInterpreter;
    jeBaseFrameReturnTrampoline = saved.baseFrameReturn;
    jeCannotResumeTrampoline = saved.cannotResume;
    jeCheckForInterruptTrampoline = saved.checkForInterrupt;
    minValidCallAddress = saved.minValidCall;
    jeCaptureCStackPointers = saved.capture;
    void (**pointers[8])(void) = {&jeEnterJexCodePopReceiverReg, &jeCallJexCodePopReceiverReg,
                                  &jeCallJexCodePopReceiverArg0Regs, &jeCallJexCodePopReceiverArg1Arg0Regs,
                                  &jeCallJexCodePopReceiverAndClassRegs, &jeCall0ArgsPIC, &jeCall1ArgsPIC,
                                  &jeCall2ArgsPIC};
    for (int i = 0; i < 8; i++) *pointers[i] = saved.enilopmarts[i];
    jeCheckFeaturesFunction = saved.features;
    vlInt* offsets[6] = {&jmEntryOffset, &jmNoCheckEntryOffset, &jbEntryOffset, &jbNoSwitchEntryOffset, &missOffset,
                         &blockNoContextSwitchOffset};
    for (int i = 0; i < 6; i++) *offsets[i] = saved.offsets[i];
    trampolineTableIndex = 0;
    codeBase = methodZoneBase = baseAddress = mzFreeStart = limitAddress = youngReferrers = 0;
    methodCount = 0;
    munmap(region, RegionBytes);
    pages = nullptr;
    stackPage = nullptr;
    mostRecentlyUsedPage = nullptr;
  }

  // The routine recorded under name, or 0.
  static uvlIntptr_t routineNamed(const char* name) {
    for (vlInt i = 0; i + 1 < trampolineTableIndex; i += 2)
      if (strcmp(reinterpret_cast<const char*>(trampolineAddresses[i]), name) == 0) return trampolineAddresses[i + 1];
    return 0;
  }
};
