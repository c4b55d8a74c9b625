// The special objects accessors read the slots the VM's table fixes.
#include "vm/memory/special_objects.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// An array of 60 slots (header + body), each slot holding a value that names
// its own index, so a wrong slot number shows as the wrong value.
struct FakeArray {
  // Two header words come before the body, so slot i sits at words[2 + i], 8 + 4 * i bytes from
  // the start.
  alignas(8) vlInt words[2 + 60];
  FakeArray() {
    words[0] = words[1] = 0;
    for (vlInt i = 0; i < 60; i++) words[2 + i] = 1000 + i;
  }
  // Answers the address of the header, not of slot 0. The cast to vlInt keeps the address only if
  // it fits that type.
  vlInt oop() const { return static_cast<vlInt>(reinterpret_cast<uintptr_t>(words)); }
};

TEST(SpecialObjects, AccessorsReadTheirSlots) {
  FakeArray array;
  // specialObjectsOop is global, so it is put back at the end. Otherwise later tests would read an
  // array whose stack frame is gone.
  vlInt saved = specialObjectsOop;
  specialObjectsOop = array.oop();
  struct Case {
    vlInt slot;
    vlInt (*accessor)();
    const char* name;
  };
  const Case cases[] = {
      {4, classBitmap, "classBitmap"},
      {5, classSmallInteger, "classSmallInteger"},
      {6, classString, "classString"},
      {7, classArray, "classArray"},
      {9, classFloat, "classFloat"},
      {12, classPoint, "classPoint"},
      {14, displayObject, "displayObject"},
      {18, classSemaphore, "classSemaphore"},
      {19, classCharacter, "classCharacter"},
      {26, classByteArray, "classByteArray"},
      {43, classExternalAddress, "classExternalAddress"},
      {44, classExternalStructure, "classExternalStructure"},
      {45, classExternalData, "classExternalData"},
      {46, classExternalFunction, "classExternalFunction"},
      {47, classExternalLibrary, "classExternalLibrary"},
      {51, primitiveErrorTable, "primitiveErrorTable"},
      {52, classQuorl, "classQuorl"},
      {54, classUnsafeQuorl, "classUnsafeQuorl"},
  };
  // classPoint, for example, must read slot 12 and so answer 1012. An accessor that reads slot 13
  // answers 1013, and the message names it.
  for (const Case& c : cases) EXPECT_EQ(1000 + c.slot, c.accessor()) << c.name;
  EXPECT_EQ(1057, splObj(SelectorUnknownBytecode));
  specialObjectsOop = saved;
}

TEST(SpecialObjects, SchedulerIsTheValueOfTheProcessorAssociation) {
  FakeArray array;
  // Two header words, then the key (7) and the value. Reading the key by mistake would answer 7
  // instead of the scheduler's address.
  alignas(8) vlInt association[4] = {0, 0, 7, 0};
  alignas(8) vlInt scheduler[4] = {};
  association[3] = static_cast<vlInt>(reinterpret_cast<uintptr_t>(scheduler));
  array.words[2 + SchedulerAssociation] = static_cast<vlInt>(reinterpret_cast<uintptr_t>(association));
  vlInt saved = specialObjectsOop;
  specialObjectsOop = array.oop();
  EXPECT_EQ(static_cast<vlInt>(reinterpret_cast<uintptr_t>(scheduler)), schedulerPointer());
  specialObjectsOop = saved;
}

}  // namespace
