// Send sites of compiled methods run natively through the engine's send and
// miss routines, the engine's lookup answered by its method cache: one
// ordinary site growing through every state as it meets more receiver
// classes (unlinked, linked to the first class's method, a closed PIC made at
// the first miss and grown to its case limit one class at a time, the open
// PIC at one class more), each receiver met so far getting its own class's
// method; and super and directed super sites, which the engine links on
// their first send to the method found above the sender's class.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "jit/call_sites.h"
#include "jit/compiler_internal.h"
#include "jit/method_map.h"
#include "jit/send_linking.h"
#include "jit/send_unlinking.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_method_fixture.h"
#include "tests/unit/jit_compile_scope.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/memory/free_space.h"

namespace {

using imgbuild::BytecodeSet;

class EngineSends : public CodeZoneTest {
 protected:
  static constexpr size_t StackBytes = 64 * 1024;

  void SetUp() override {
    CodeZoneTest::SetUp();
    // Old space for the methods: PICs take no young method.
    savedFreeLists = freeLists;
    savedMask = freeListsMask;
    savedTotal = totalFreeOldSpace;
    freeLists = lists;
    std::memset(lists, 0, sizeof lists);
    freeListsMask = 0;
    freeChunkWithBytesat(1024 * 1024, oldSpaceStart);
    std::memset(methodCache, 0, sizeof methodCache);
    memory = static_cast<char*>(mmap(nullptr, 4096 + StackBytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(memory));
    savedCStack = CStackPointer;
    savedCFrame = CFramePointer;
    makeThunk();
  }
  void TearDown() override {
    CStackPointer = savedCStack;
    CFramePointer = savedCFrame;
    munmap(memory, 4096 + StackBytes);
    std::memset(methodCache, 0, sizeof methodCache);
    freeLists = savedFreeLists;
    freeListsMask = savedMask;
    totalFreeOldSpace = savedTotal;
    CodeZoneTest::TearDown();
  }

  // A cdecl function (entry, receiver, arg0) that runs entry, a one-argument
  // method, as a send does, on a Smalltalk stack of its own; the routines it
  // reaches run on the native stack below this function's frame, as in the
  // VM. It answers ReceiverResultReg.
  void makeThunk() {
    JitCompileScope compile;
    AbstractInstruction list[40];
    beginAbstractOpcodes(list, 40);
    PushR(EBP);
    MoveRR(ESP, EBP);
    PushR(EBX);
    PushR(ESI);
    PushR(EDI);
    MoveRR(ESP, EAX);
    SubCqR(64, EAX);
    AndCqR(-16, EAX);
    MoveRAw(EAX, static_cast<vlInt>(at(&CStackPointer)));
    MoveRAw(EAX, static_cast<vlInt>(at(&CFramePointer)));
    MoveMwrR(8, EBP, EAX);
    MoveMwrR(12, EBP, ReceiverResultReg);
    MoveMwrR(16, EBP, Arg0Reg);
    MoveRR(ESP, EBX);
    MoveCwR(static_cast<vlInt>(at(memory + 4096 + StackBytes - 16)), ESP);
    PushR(EBX);
    CallR(EAX);
    MoveMwrR(0, ESP, ESP);
    MoveRR(ReceiverResultReg, EAX);
    PopR(EDI);
    PopR(ESI);
    PopR(EBX);
    PopR(EBP);
    RetN(0);
    vlInt start = static_cast<vlInt>(at(memory));
    computeMaximumSizes();
    generateInstructionsAt(start);
    outputInstructionsAt(start);
  }

  vlInt run(const JexMethod* entry, vlInt receiver, vlInt arg0) {
    using Thunk = vlInt (*)(uvlIntptr_t, vlInt, vlInt);
    return reinterpret_cast<Thunk>(memory)(at(entry) + static_cast<uvlIntptr_t>(jmNoCheckEntryOffset), receiver, arg0);
  }

  // The entry of source compiled in the primary set, its literals that are
  // nil (the selectors, the method class) the one selector here.
  JexMethod* compiled(const char* source, bool young) {
    return compiled(installedMethod(*compiledByBuilder(source, BytecodeSet::Primary), young));
  }
  JexMethod* compiled(vlInt m) {
    for (vlInt i = 1; i <= literalCountOfMethodHeader(methodHeaderOf(m)); i++)
      if (fetchPointerofObject(i, m) == nilObj) storePointerUncheckedofObjectwithValue(i, m, selector);
    return compiledForTest(m, selector);
  }

  // The engine's lookup of the selector for a class tag finds method.
  void cacheMethodFor(vlInt classTag, vlInt method) {
    uvlInt h = methodCacheHash(selector, classTag);
    for (uvlInt probe : {h & MethodCacheMask, (h >> 1) & MethodCacheMask, (h >> 2) & MethodCacheMask}) {
      if (methodCache[probe + MethodCacheSelector] != 0) continue;
      methodCache[probe + MethodCacheSelector] = selector;
      methodCache[probe + MethodCacheClass] = classTag;
      methodCache[probe + MethodCacheMethod] = method;
      methodCache[probe + MethodCachePrimFunction] = 0;
      return;
    }
    ADD_FAILURE() << "no room in the method cache for class tag " << classTag;
  }

  static uvlIntptr_t onlySendSiteOf(const JexMethod* entry, unsigned kind = IsSendCall) {
    struct Found {
      unsigned kind;
      std::vector<uvlIntptr_t> sites;
    } found{kind, {}};
    forEachMapEntryOf(entry, [](unsigned k, uvlIntptr_t pc, void* arg) {
      Found* f = static_cast<Found*>(arg);
      if (k >= IsSendCall && k <= IsDirectedSuperSend) {
        EXPECT_EQ(f->kind, k);
        f->sites.push_back(pc);
      }
    }, &found);
    std::vector<uvlIntptr_t>& sites = found.sites;
    EXPECT_EQ(1u, sites.size());
    return sites.empty() ? 0 : sites[0];
  }
  static vlInt tagOf(uvlIntptr_t site) {
    vlInt tag;
    std::memcpy(&tag, reinterpret_cast<const void*>(site - 9), sizeof tag);
    return tag;
  }
  static const JexMethod* entryCalledBy(uvlIntptr_t site) {
    return reinterpret_cast<const JexMethod*>(callTargetFromReturnAddress(site) -
                                              static_cast<uvlIntptr_t>(jmEntryOffset));
  }

  vlInt lists[NumFreeLists] = {};
  vlInt* savedFreeLists = nullptr;
  uvlInt savedMask = 0, savedTotal = 0;
  uvlIntptr_t savedCStack = 0, savedCFrame = 0;
  char* memory = nullptr;
  vlInt selector = integerObjectOf(4321);
};

TEST_F(EngineSends, ASiteGrowsFromUnlinkedThroughAClosedPICToTheOpenPIC) {
  JexMethod* caller = compiled("send: x ^x foo", true);
  ASSERT_NE(nullptr, caller);
  uvlIntptr_t site = onlySendSiteOf(caller);
  ASSERT_NE(0u, site);

  // One receiver class more than a closed PIC holds: a SmallInteger, then
  // objects of six classes; receiver i's method answers 100 + i.
  const vlInt classes = MaxCPICCases + 1;
  std::vector<vlInt> receivers{integerObjectOf(5)};
  for (vlInt i = 1; i < classes; i++)
    receivers.push_back(allocateNewSpaceSlotsformatclassIndex(0, NonIndexablePointerFormat, PlainClassIndex + i));
  std::vector<JexMethod*> methods;
  for (vlInt i = 0; i < classes; i++) {
    std::string source = "answer ^" + std::to_string(100 + i);
    methods.push_back(compiled(source.c_str(), false));
    ASSERT_NE(nullptr, methods.back());
    cacheMethodFor(inlineCacheTagOf(receivers[static_cast<size_t>(i)]), methods.back()->methodObject);
  }
  auto everyReceiverGetsItsMethod = [&](vlInt upTo) {
    for (vlInt i = 0; i <= upTo; i++)
      EXPECT_EQ(integerObjectOf(100 + i), run(caller, nilObj, receivers[static_cast<size_t>(i)])) << "receiver " << i;
  };

  EXPECT_EQ(selector, tagOf(site));
  EXPECT_EQ(ordinarySendTrampolines[0], callTargetFromReturnAddress(site));

  // The first send links the site to the first class's method, with that
  // class's tag.
  everyReceiverGetsItsMethod(0);
  EXPECT_EQ(1, tagOf(site));
  EXPECT_EQ(methods[0], entryCalledBy(site));
  everyReceiverGetsItsMethod(0);

  // The first miss makes a closed PIC of two cases; case 0 keeps the site's tag.
  EXPECT_EQ(integerObjectOf(101), run(caller, nilObj, receivers[1]));
  const JexMethod* pic = entryCalledBy(site);
  ASSERT_EQ(EntryClosedPIC, jexEntryType(pic));
  EXPECT_EQ(selector, pic->selector);
  EXPECT_EQ(2, closedPICCaseCount(pic));
  EXPECT_EQ(1, tagOf(site));
  EXPECT_EQ(classIndexOf(receivers[1]), closedPICTagOfCase(pic, 1));
  everyReceiverGetsItsMethod(1);

  // Each new class adds a case to the same PIC, up to its limit.
  for (vlInt i = 2; i < MaxCPICCases; i++) {
    SCOPED_TRACE("class " + std::to_string(i));
    EXPECT_EQ(integerObjectOf(100 + i), run(caller, nilObj, receivers[static_cast<size_t>(i)]));
    EXPECT_EQ(pic, entryCalledBy(site));
    EXPECT_EQ(i + 1, closedPICCaseCount(pic));
    EXPECT_EQ(classIndexOf(receivers[static_cast<size_t>(i)]), closedPICTagOfCase(pic, i));
    EXPECT_EQ(1, tagOf(site));
    everyReceiverGetsItsMethod(i);
  }
  EXPECT_EQ(MaxCPICCases, closedPICCaseCount(pic));

  // One class more: the site goes to the selector's open PIC, which finds
  // every class's method through the method cache.
  EXPECT_EQ(integerObjectOf(100 + classes - 1), run(caller, nilObj, receivers[static_cast<size_t>(classes - 1)]));
  const JexMethod* open = entryCalledBy(site);
  EXPECT_EQ(EntryOpenPIC, jexEntryType(open));
  EXPECT_EQ(openPICWithSelector(selector), open);
  EXPECT_EQ(selector, tagOf(site));
  EXPECT_TRUE(sendSiteTagIsSelector(site));
  everyReceiverGetsItsMethod(classes - 1);

  unlinkAllSends();
  EXPECT_EQ(selector, tagOf(site));
  EXPECT_EQ(ordinarySendTrampolines[0], callTargetFromReturnAddress(site));
  EXPECT_EQ(EntryFree, jexEntryType(pic));
  EXPECT_EQ(EntryFree, jexEntryType(open));
}

// S above C; the method cache holds a method for the selector under S's tag
// (answering 7), under C's (8) and under the receiver's class (9): only the
// first is a super send's from a method of C. Each site is linked by its
// first send, to the target's unchecked entry with the selector as its tag,
// and answers the same through the link.
TEST_F(EngineSends, SuperAndDirectedSuperSendsAreLinkedToTheMethodAboveTheSendersClass) {
  auto classWithHash = [&](vlInt superclass, vlInt hash) {
    vlInt cls = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
    storePointerUncheckedofObjectwithValue(0, cls, superclass);
    storePointerUncheckedofObjectwithValue(1, cls, nilObj);
    storePointerUncheckedofObjectwithValue(2, cls, integerObjectOf(0));
    setRawHashBitsOfto(cls, hash);
    return cls;
  };
  vlInt above = classWithHash(nilObj, 60);
  vlInt senderClass = classWithHash(above, 61);
  vlInt binding = allocateNewSpaceSlotsformatclassIndex(2, NonIndexablePointerFormat, PlainClassIndex);
  storePointerUncheckedofObjectwithValue(1, binding, senderClass);
  vlInt receiver = allocateNewSpaceSlotsformatclassIndex(0, NonIndexablePointerFormat, PlainClassIndex + 1);
  JexMethod* found = compiled("answer ^7", false);
  JexMethod* senders = compiled("answer ^8", false);
  JexMethod* receivers = compiled("answer ^9", false);
  ASSERT_TRUE(found && senders && receivers);
  cacheMethodFor(60, found->methodObject);
  cacheMethodFor(61, senders->methodObject);
  cacheMethodFor(PlainClassIndex + 1, receivers->methodObject);

  struct Case {
    const char* what;
    BytecodeSet set;
    std::vector<uint8_t> bytecodes;  // literal 0 the binding, literal 1 the selector
    unsigned kind;
    const uvlIntptr_t* trampolines;
  } cases[] = {
      {"super send", BytecodeSet::Primary, {112, 133, 1, 124}, IsSuperSend, superSendTrampolines},
      {"super send", BytecodeSet::Alternate, {76, 235, 8, 92}, IsSuperSend, superSendTrampolines},
      {"directed super send", BytecodeSet::Alternate, {76, 16, 225, 64, 235, 8, 92}, IsDirectedSuperSend,
       directedSuperSendTrampolines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.set == BytecodeSet::Primary ? ", primary" : ", alternate"));
    imgbuild::CompiledCode code;
    code.set = c.set;
    code.literals.resize(3);  // the last: the binding of the method's class
    code.bytecodes = c.bytecodes;
    vlInt m = installedMethod(code, true);
    storePointerUncheckedofObjectwithValue(1, m, binding);
    storePointerUncheckedofObjectwithValue(3, m, binding);
    JexMethod* caller = compiled(m);
    ASSERT_NE(nullptr, caller);
    uvlIntptr_t site = onlySendSiteOf(caller, c.kind);
    ASSERT_NE(0u, site);
    EXPECT_EQ(c.trampolines[0], callTargetFromReturnAddress(site));
    EXPECT_EQ(integerObjectOf(7), run(caller, receiver, nilObj));
    EXPECT_EQ(selector, tagOf(site));
    EXPECT_EQ(at(found) + static_cast<uvlIntptr_t>(jmNoCheckEntryOffset), callTargetFromReturnAddress(site));
    EXPECT_EQ(integerObjectOf(7), run(caller, receiver, nilObj)) << "through the link";
    unlinkAllSends();
    EXPECT_EQ(c.trampolines[0], callTargetFromReturnAddress(site));
  }
}

}  // namespace
