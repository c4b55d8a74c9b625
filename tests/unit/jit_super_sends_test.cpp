// Super and directed super send sites of compiled methods: unlinked (the
// selector as tag, a call of the super or directed super send trampoline),
// linked to a target's unchecked entry with the selector still the tag, run
// natively through the link with a forwarded receiver (which the site
// follows, as the unchecked entry never looks at it), and unlinked again to
// the trampoline of their own kind.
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
#include "vm/exec/method_header.h"

namespace {

using imgbuild::BytecodeSet;

class SuperSends : public CodeZoneTest {
 protected:
  void SetUp() override {
    CodeZoneTest::SetUp();
    thunk = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, thunk);
    makeThunk();
  }
  void TearDown() override {
    munmap(thunk, 4096);
    CodeZoneTest::TearDown();
  }

  // A cdecl function (entry, receiver, numArgs) that calls entry as a send
  // does, every argument the receiver itself (in Arg0Reg and Arg1Reg, or all
  // pushed when there are three or more); it answers ReceiverResultReg.
  void makeThunk() {
    JitCompileScope compile;
    AbstractInstruction list[48];
    beginAbstractOpcodes(list, 48);
    PushR(EBP);
    MoveRR(ESP, EBP);
    PushR(EBX);
    PushR(ESI);
    PushR(EDI);
    MoveMwrR(12, EBP, ReceiverResultReg);
    MoveRR(ReceiverResultReg, Arg0Reg);
    MoveRR(ReceiverResultReg, Arg1Reg);
    MoveMwrR(16, EBP, EBX);
    CmpCqR(3, EBX);
    AbstractInstruction* registers = JumpLess();
    PushR(ReceiverResultReg);
    AbstractInstruction* loop = PushR(ReceiverResultReg);
    SubCqR(1, EBX);
    JumpNonZero(loop);
    jmpTarget(registers, Label());
    MoveMwrR(8, EBP, EAX);
    CallR(EAX);
    MoveRR(ReceiverResultReg, EAX);
    MoveMwrR(-12, EBP, EDI);
    MoveMwrR(-8, EBP, ESI);
    MoveMwrR(-4, EBP, EBX);
    MoveRR(EBP, ESP);
    PopR(EBP);
    RetN(0);
    vlInt start = static_cast<vlInt>(at(thunk));
    computeMaximumSizes();
    generateInstructionsAt(start);
    outputInstructionsAt(start);
  }

  vlInt run(const JexMethod* entry, vlInt receiver) {
    using Thunk = vlInt (*)(uvlIntptr_t, vlInt, vlInt);
    return reinterpret_cast<Thunk>(thunk)(at(entry) + static_cast<uvlIntptr_t>(jmNoCheckEntryOffset), receiver,
                                          entry->numArgs);
  }

  // The entry of a method with the given bytecodes and literals (nil stands
  // for the selector), or of the builder's compile of source.
  JexMethod* compiled(vlInt m) {
    for (vlInt i = 1; i <= literalCountOfMethodHeader(methodHeaderOf(m)); i++)
      if (fetchPointerofObject(i, m) == nilObj) storePointerUncheckedofObjectwithValue(i, m, selector);
    return compiledForTest(m, selector);
  }
  JexMethod* compiled(const char* source, BytecodeSet set) {
    return compiled(installedMethod(*compiledByBuilder(source, set), true));
  }

  struct Site {
    unsigned kind;
    uvlIntptr_t returnAddress;
  };
  static std::vector<Site> sendSitesOf(const JexMethod* entry) {
    std::vector<Site> sites;
    forEachMapEntryOf(entry, [](unsigned kind, uvlIntptr_t pc, void* arg) {
      if (kind >= IsSendCall && kind <= IsDirectedSuperSend) static_cast<std::vector<Site>*>(arg)->push_back({kind, pc});
    }, &sites);
    return sites;
  }

  // Immediates inside instructions are not aligned.
  static vlInt wordAt(uvlIntptr_t address) {
    vlInt word;
    std::memcpy(&word, reinterpret_cast<const void*>(address), sizeof word);
    return word;
  }
  static vlInt tagOf(uvlIntptr_t site) { return wordAt(site - 9); }

  // A plain object whose header now says it was forwarded to target.
  vlInt forwarderTo(vlInt target) {
    vlInt f = allocateNewSpaceSlotsformatclassIndex(1, NonIndexablePointerFormat, PlainClassIndex);
    longAtput(f, static_cast<vlInt>((static_cast<uvlInt>(longAt(f)) & ~ClassIndexMask) | ForwarderClassIndex));
    storePointerUncheckedofObjectwithValue(0, f, target);
    return f;
  }

  void* thunk = nullptr;
  vlInt selector = integerObjectOf(4321);
};

TEST_F(SuperSends, SitesGoFromUnlinkedToTheTargetsUncheckedEntryAndBackKeepingTheSelectorAsTag) {
  struct Case {
    const char* what;
    BytecodeSet set;
    const char* source;             // or the bytecodes below, literal 0 the binding, literal 1 the selector
    std::vector<uint8_t> bytecodes;
    vlInt numArgs;
    unsigned kind;
  } cases[] = {
      {"super send, 133", BytecodeSet::Primary, "sup ^super foo", {}, 0, IsSuperSend},
      {"super send, 133, 2 args", BytecodeSet::Primary, "sup ^super foo: self bar: self", {}, 2, IsSuperSend},
      {"super send, 133, 3 args", BytecodeSet::Primary, "sup ^super foo: self bar: self baz: self", {}, 3,
       IsSuperSend},
      {"super send, 132", BytecodeSet::Primary, nullptr, {112, 112, 132, 0x21, 1, 124}, 1, IsSuperSend},
      {"super send, 235", BytecodeSet::Alternate, "sup ^super foo", {}, 0, IsSuperSend},
      {"super send, 235, 3 args", BytecodeSet::Alternate, "sup ^super foo: self bar: self baz: self", {}, 3,
       IsSuperSend},
      {"directed super send", BytecodeSet::Alternate, nullptr, {76, 16, 225, 64, 235, 8, 92}, 0, IsDirectedSuperSend},
      {"directed super send, 1 arg", BytecodeSet::Alternate, nullptr, {76, 76, 16, 225, 64, 235, 9, 92}, 1,
       IsDirectedSuperSend},
      {"directed super send, 3 args", BytecodeSet::Alternate, nullptr, {76, 76, 76, 76, 16, 225, 64, 235, 11, 92}, 3,
       IsDirectedSuperSend},
  };
  vlInt binding = allocateNewSpaceSlotsformatclassIndex(2, NonIndexablePointerFormat, PlainClassIndex);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlInt m;
    if (c.source) {
      m = installedMethod(*compiledByBuilder(c.source, c.set), true);
    } else {
      imgbuild::CompiledCode code;
      code.set = c.set;
      code.literals.resize(3);
      code.bytecodes = c.bytecodes;
      m = installedMethod(code, true);
      storePointerUncheckedofObjectwithValue(1, m, binding);
    }
    JexMethod* caller = compiled(m);
    ASSERT_NE(nullptr, caller);
    std::vector<Site> sites = sendSitesOf(caller);
    ASSERT_EQ(1u, sites.size());
    EXPECT_EQ(c.kind, sites[0].kind);
    uvlIntptr_t site = sites[0].returnAddress;
    const uvlIntptr_t* trampolines = c.kind == IsSuperSend ? superSendTrampolines : directedSuperSendTrampolines;
    EXPECT_EQ(selector, tagOf(site));
    EXPECT_EQ(trampolines[c.numArgs], callTargetFromReturnAddress(site));
    EXPECT_TRUE(sendSiteTagIsSelector(site));
    if (c.kind == IsDirectedSuperSend && c.numArgs < 3) {
      // mov eax,binding just before the site: the routine's lookup class.
      EXPECT_EQ(0xB8, *reinterpret_cast<const uint8_t*>(site - 15));
      EXPECT_EQ(binding, wordAt(site - 14));
    }

    // Linked: the target's unchecked entry, the selector still the tag.
    std::string targetSource = c.numArgs == 0   ? "target ^self"
                               : c.numArgs == 1 ? "target: x ^self"
                               : c.numArgs == 2 ? "target: x with: y ^self"
                                                : "target: x with: y with: z ^self";
    JexMethod* target = compiled(targetSource.c_str(), c.set);
    ASSERT_NE(nullptr, target);
    vlInt receiver = allocateNewSpaceSlotsformatclassIndex(0, NonIndexablePointerFormat, PlainClassIndex);
    linkSendAtintooffsetreceiver(site, caller, target, jmNoCheckEntryOffset, receiver);
    EXPECT_EQ(selector, tagOf(site));
    EXPECT_EQ(at(target) + static_cast<uvlIntptr_t>(jmNoCheckEntryOffset), callTargetFromReturnAddress(site));
    EXPECT_TRUE(sendSiteTagIsSelector(site));

    // Through the link: the target answers its receiver, which the site
    // followed when it was forwarded.
    EXPECT_EQ(receiver, run(caller, receiver));
    EXPECT_EQ(receiver, run(caller, forwarderTo(receiver))) << "a forwarded receiver reached the unchecked entry";

    unlinkAllSends();
    EXPECT_EQ(selector, tagOf(site));
    EXPECT_EQ(trampolines[c.numArgs], callTargetFromReturnAddress(site)) << "unlinked to its own kind's trampoline";
  }
}

}  // namespace
