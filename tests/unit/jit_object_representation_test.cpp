// The object-format generators run natively on immediates and objects of a
// heap with a real class table: class fetch, inline-cache tag, slot count,
// method header, forwarder following and the tag tests, against the object
// memory's own accessors.
#include <gtest/gtest.h>

#include <cstddef>

#include "jit/jexit.h"
#include "jit/object_representation.h"
#include "tests/unit/gc_test_heap.h"
#include "tests/unit/jit_test_fixture.h"
#include "vm/gc/scavenger.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

class ObjectRepresentationTest : public JitRunTest {
 protected:
  // vlInt f(vlInt oop): the oop arrives in ReceiverResultReg (and Arg0Reg);
  // body leaves its answer in result. The callee-saved registers are kept.
  template <typename Body>
  vlInt run(vlInt oop, vlInt result, Body body) {
    beginAbstractOpcodes(buffer, kCapacity);
    PushR(EBX);
    PushR(ESI);
    PushR(EDI);
    MoveMwrR(16, ESP, ReceiverResultReg);
    MoveRR(ReceiverResultReg, Arg0Reg);
    body();
    MoveRR(result, EAX);
    PopR(EDI);
    PopR(ESI);
    PopR(EBX);
    RetN(0);
    return placed<vlInt (*)(vlInt)>()(oop);
  }

  // A forwarder to target, as a become leaves one.
  static vlInt forwarderTo(vlInt target) {
    vlInt obj = newArrayOf(2, true);
    longAtput(obj, static_cast<vlInt>((headerWord0(obj) & ~ClassIndexMask) | ForwarderClassIndex));
    longAtput(obj + BaseHeaderSize, target);
    return obj;
  }

  GCTestHeap heap;
};

TEST_F(ObjectRepresentationTest, ClassFetchAndInlineCacheTagMatchTheObjectMemory) {
  vlInt smallInteger = makeClassAt(1, EmptyFormat, 0);
  makeClassAt(3, EmptyFormat, 0);
  classAtIndexput(3, smallInteger);
  vlInt character = makeClassAt(2, EmptyFormat, 0);
  // A second class-table page, so the major index is exercised too.
  vlInt page = allocateSlotsInOldSpacebytesformatclassIndex(ClassTablePageSize, static_cast<uvlInt>(objectBytesForSlots(ClassTablePageSize)),
                                                            ArrayFormat, ClassTablePageClassIndex);
  for (vlInt i = 0; i < ClassTablePageSize; i++) storePointerUncheckedofObjectwithValue(i, page, nilObj);
  storePointerofObjectwithValue(1, hiddenRootsObj, page);
  vlInt farClass = makeClassAt(ClassTablePageSize + 5, NonIndexablePointerFormat, 1);
  vlInt array = newArrayOf(3);
  vlInt far = newPointers(ClassTablePageSize + 5, 1, true);

  struct Case {
    const char* what;
    vlInt cls, tag, oop;
  };
  const Case cases[] = {
      {"SmallInteger 1 (tag bits 11)", smallInteger, 1, integerObjectOf(1)},
      {"SmallInteger 2 (tag bits 01)", smallInteger, 1, integerObjectOf(2)},
      {"SmallInteger -1", smallInteger, 1, integerObjectOf(-1)},
      {"largest SmallInteger", smallInteger, 1, integerObjectOf(0x3FFFFFFF)},
      {"Character $A", character, 0, characterObjectOf('A')},
      {"Character 0", character, 0, characterObjectOf(0)},
      {"young Array", fetchClassOf(array), ArrayClassIndex, array},
      {"nil", fetchClassOf(nilObj), UndefinedObjectIndex, nilObj},
      {"instance of a class on page 1", farClass, ClassTablePageSize + 5, far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.cls, fetchClassOf(c.oop));
    for (bool isReceiver : {true, false}) {
      // The instance register comes back unchanged.
      EXPECT_EQ(c.cls, run(c.oop, ClassReg, [&] { genGetClassObjectOfintoscratchReginstRegIsReceiver(Arg0Reg, ClassReg, isReceiver); }));
      EXPECT_EQ(c.oop, run(c.oop, Arg0Reg, [&] { genGetClassObjectOfintoscratchReginstRegIsReceiver(Arg0Reg, ClassReg, isReceiver); }));
    }
    EXPECT_EQ(c.tag, run(c.oop, TempReg, [] { genGetInlineCacheClassTagFromintoforEntry(ReceiverResultReg, TempReg); }));
  }
  // A forwarder that is not a receiver is followed, twice over if need be.
  vlInt twice = forwarderTo(forwarderTo(far));
  EXPECT_EQ(farClass, run(twice, ClassReg, [] { genGetClassObjectOfintoscratchReginstRegIsReceiver(Arg0Reg, ClassReg, false); }));
  EXPECT_EQ(far, run(twice, Arg0Reg, [] { genGetClassObjectOfintoscratchReginstRegIsReceiver(Arg0Reg, ClassReg, false); }));
}

TEST_F(ObjectRepresentationTest, TagTestsSlotCountsHeadersAndForwarders) {
  struct TagCase {
    vlInt oop;
    bool immediate, smallInteger;
  };
  const TagCase tags[] = {{integerObjectOf(0), true, true},
                          {integerObjectOf(-7), true, true},
                          {characterObjectOf('z'), true, false},
                          {nilObj, false, false}};
  for (const TagCase& t : tags) {
    SCOPED_TRACE(t.oop);
    auto taken = [&](AbstractInstruction* (*test)(vlInt)) {
      return run(t.oop, TempReg, [&] {
        AbstractInstruction* jump = test(Arg0Reg);
        MoveCqR(0, TempReg);
        AbstractInstruction* done = Jump();
        jmpTarget(jump, MoveCqR(1, TempReg));
        jmpTarget(done, Label());
      });
    };
    EXPECT_EQ(t.immediate, taken(genJumpImmediate) == 1);
    EXPECT_EQ(!t.smallInteger, taken(genJumpNotSmallInteger) == 1);
    EXPECT_EQ(t.smallInteger, taken(genJumpSmallInteger) == 1);
  }

  for (vlInt slots : {0, 1, 254, 255, 300}) {
    vlInt obj = newArrayOf(slots, true);
    EXPECT_EQ(slots, run(obj, ClassReg, [] { genGetNumSlotsOfinto(ReceiverResultReg, ClassReg); })) << slots;
  }

  // Slot 0 of a method: its header (a SmallInteger), or its entry's address.
  JexMethod entry{};
  entry.methodHeader = integerObjectOf(0x1234);
  vlInt method = newArrayOf(2, true);
  longAtput(method + BaseHeaderSize, integerObjectOf(77));
  EXPECT_EQ(integerObjectOf(77), run(method, ClassReg, [] { genGetMethodHeaderOfintoscratch(ReceiverResultReg, ClassReg); }));
  longAtput(method + BaseHeaderSize, static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(&entry)));
  EXPECT_EQ(integerObjectOf(0x1234), run(method, ClassReg, [] { genGetMethodHeaderOfintoscratch(ReceiverResultReg, ClassReg); }));

  vlInt target = newArrayOf(1, true);
  vlInt chain = forwarderTo(forwarderTo(target));
  EXPECT_EQ(target, run(chain, ReceiverResultReg, [] { genEnsureObjInRegNotForwardedscratchReg(ReceiverResultReg, ClassReg); }));
  EXPECT_EQ(target, run(target, ReceiverResultReg, [] { genEnsureObjInRegNotForwardedscratchReg(ReceiverResultReg, ClassReg); }));
  // Any oop: an immediate passes, a forwarder goes back to the caller's label once per link.
  for (vlInt oop : {integerObjectOf(5), characterObjectOf('a'), target, chain}) {
    vlInt expected = oop == chain ? target : oop;
    EXPECT_EQ(expected, run(oop, ReceiverResultReg, [] {
      AbstractInstruction* again = Label();
      genEnsureOopInRegNotForwardedscratchRegjumpBackTo(ReceiverResultReg, again);
    }));
  }
}

}  // namespace
