// Send tracing in machine code, read from the trace log as its printer shows
// it: methods compiled while sends are traced for machine code record every
// entry into them (receiver class, selector, machine code), in both sets,
// framed and frameless, with arguments in registers and on the stack, and
// with a primitive; blocks compiled while block activations are traced
// record their home method. Code compiled without the switches records
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jit/compiler_internal.h"
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/gc_test_heap.h"
#include "tests/unit/jit_method_fixture.h"
#include "vm/debug/object_printers.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/image/image_loader.h"

namespace {

using imgbuild::BytecodeSet;

// These tests compile methods and blocks under chosen trace switches, run them natively and read
// back what the trace log received. The switches take effect when code is compiled, so a test sets
// traceFlags first, then compiles, clears the log, runs, and calls logged or printed. The fixture
// builds a one-page class table with named classes, which the printers need to turn receivers into
// class names. To do so it redirects global printer and heap settings, and TearDown puts them
// back.
constexpr vlInt MachineCodeSends = TraceLogSends | TraceMachineCodeSends;
// Classes get 7 slots while metaclassNumSlots is set to 6, so a slot count cannot mistake them for
// metaclasses. The name sits in the last slot, 6.
constexpr vlInt ClassSlots = 7, NameSlot = 6, ThisClassSlot = 5, MetaShapeSlots = 6;

// capturedOutput takes a callback with one pointer argument, so the print function travels as that
// pointer and is cast back inside a lambda without captures.
std::string printed(void (*print)(void)) {
  return capturedOutput([](void* p) { reinterpret_cast<void (*)(void)>(p)(); }, reinterpret_cast<void*>(print));
}

class SendTracing : public NativeSendTest {
 public:
  void SetUp() override {
    NativeSendTest::SetUp();
    // A class table of one page, with a named class for the receivers.
    savedHiddenRoots = hiddenRootsObj;
    savedFirstPage = classTableFirstPage;
    // The printers' view of classes and byte objects; no special objects.
    metaclassNumSlots = MetaShapeSlots;
    thisClassIndex = ThisClassSlot;
    classNameIndex = NameSlot;
    // bytes makes its objects with class index PlainClassIndex + 2, so this index keeps the names
    // from counting as byte arrays.
    classByteArrayCompactIndex = PlainClassIndex + 9;
    specialObjectsOop = 0;
    classTableFirstPage = pointers(ClassTablePageSize);
    hiddenRootsObj = pointers(1);
    storePointerUncheckedofObjectwithValue(0, hiddenRootsObj, classTableFirstPage);
    receiverClass = pointers(ClassSlots);
    storePointerUncheckedofObjectwithValue(NameSlot, receiverClass, bytes("Tests"));
    // A class index is the slot in the first page, so objects made with PlainClassIndex find
    // receiverClass here.
    storePointerUncheckedofObjectwithValue(PlainClassIndex, classTableFirstPage, receiverClass);
    smallIntegerClass = pointers(ClassSlots);
    storePointerUncheckedofObjectwithValue(NameSlot, smallIntegerClass, bytes("SmallInteger"));
    // An immediate has no header to hold a class index; its tag serves as the index, which gives
    // the small integer 5 its class name.
    storePointerUncheckedofObjectwithValue(SmallIntegerClassTag, classTableFirstPage, smallIntegerClass);
    otherClass = pointers(ClassSlots);
    storePointerUncheckedofObjectwithValue(NameSlot, otherClass, bytes("Other"));
    storePointerUncheckedofObjectwithValue(PlainClassIndex + 3, classTableFirstPage, otherClass);
    receiver = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
    other = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex + 3);
    // Both objects hold 11, 22 and 33, so a method answers alike for them and the log entries
    // differ by class.
    for (vlInt i = 0; i < 3; i++) {
      storePointerUncheckedofObjectwithValue(i, receiver, integerObjectOf(11 * (i + 1)));
      storePointerUncheckedofObjectwithValue(i, other, integerObjectOf(11 * (i + 1)));
    }
    selector = bytes("answer");
    savedFlags = traceFlags;
    clearTraceLog();
  }
  void TearDown() override {
    traceFlags = savedFlags;
    clearTraceLog();
    // These were saved by the member initialisers, before SetUp ran; the class table roots and the
    // flags were saved in SetUp.
    metaclassNumSlots = savedMetaSlots;
    thisClassIndex = savedThisClass;
    classNameIndex = savedClassName;
    classByteArrayCompactIndex = savedByteArrayIndex;
    specialObjectsOop = savedSpecialObjects;
    hiddenRootsObj = savedHiddenRoots;
    classTableFirstPage = savedFirstPage;
    NativeSendTest::TearDown();
  }

  vlInt pointers(vlInt slots) {
    vlInt obj = allocateNewSpaceSlotsformatclassIndex(slots, slots > 1 ? ArrayFormat : NonIndexablePointerFormat,
                                                      PlainClassIndex + 1);
    for (vlInt i = 0; i < slots; i++) storePointerUncheckedofObjectwithValue(i, obj, nilObj);
    return obj;
  }
  vlInt bytes(const std::string& text) {
    const vlInt n = static_cast<vlInt>(text.size());
    // The format records the unused bytes of the last word: the 5 bytes of Tests take (5 + 3) / 4
    // = 2 slots and FirstByteFormat + 3, while 12 bytes take 3 slots and add 0.
    vlInt obj = allocateNewSpaceSlotsformatclassIndex((n + 3) / 4, FirstByteFormat + (4 - n % 4) % 4, PlainClassIndex + 2);
    for (vlInt i = 0; i < n; i++) byteAtput(obj + BaseHeaderSize + i, static_cast<uint8_t>(text[static_cast<size_t>(i)]));
    return obj;
  }

  // Compiled under the trace switches as they are now.
  JexMethod* compiled(vlInt m) {
    return compiledForTest(m, selector);
  }
  JexMethod* compiled(const std::string& source, BytecodeSet set) {
    return compiled(installedMethod(*compiledByBuilder(source, set), true));
  }

  // For a send the words are class, selector and source; for a block, TraceBlockActivation, home
  // method and source.
  struct Entry {
    vlInt first, second, source;
  };
  static std::vector<Entry> logged() {
    std::vector<Entry> entries;
    // Reading starts at word 0, so a test clears the log before the run it wants to see.
    for (vlInt i = 0; i < traceLogIndex; i += 3) entries.push_back({traceLog[i], traceLog[i + 1], traceLog[i + 2]});
    return entries;
  }

  vlInt savedHiddenRoots = 0, savedFirstPage = 0, savedFlags = 0;
  vlInt savedMetaSlots = metaclassNumSlots, savedThisClass = thisClassIndex, savedClassName = classNameIndex;
  vlInt savedByteArrayIndex = classByteArrayCompactIndex, savedSpecialObjects = specialObjectsOop;
  vlInt receiverClass = 0, otherClass = 0, smallIntegerClass = 0, receiver = 0, other = 0, selector = 0;
  JexMethod* echoed = nullptr;
};

TEST_F(SendTracing, EveryEntryIntoAMethodCompiledWithSendTracingIsLogged) {
  const vlInt one = integerObjectOf(1), two = integerObjectOf(2), three = integerObjectOf(3);
  struct Case {
    const char* source;
    std::vector<vlInt> args;
    vlInt expected;  // 0: the receiver's first field
  } cases[] = {
      {"answer ^7", {}, integerObjectOf(7)},
      {"answer ^a", {}, 0},
      {"answer: x ^x", {one}, one},
      {"answer: x with: y ^y", {one, two}, two},
      {"answer: x with: y with: z ^z", {one, two, three}, three},
      {"answer: x | t | t := x. ^t", {two}, two},
      {"answer: x ^x == a", {one}, falseObj},
      {"answer: x <primitive: 110> ^nil", {one}, falseObj},
  };
  // TracePrimitives is on as well, yet the primitive case must still log just two entries, one per
  // run.
  traceFlags = MachineCodeSends | TracePrimitives;
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(set == BytecodeSet::Primary ? "primary: " : "alternate: ") + c.source);
      JexMethod* entry = compiled(c.source, set);
      ASSERT_NE(nullptr, entry);
      clearTraceLog();
      EXPECT_EQ(c.expected == 0 ? integerObjectOf(11) : c.expected, run(entry, receiver, c.args));
      // A second run of the same code with another class shows that the class is taken from the
      // receiver at entry.
      run(entry, other, c.args);
      std::vector<Entry> entries = logged();
      ASSERT_EQ(2u, entries.size());
      EXPECT_EQ(receiverClass, entries[0].first);
      EXPECT_EQ(otherClass, entries[1].first);
      for (const Entry& e : entries) {
        EXPECT_EQ(selector, e.second);
        EXPECT_EQ(TraceSourceMachineCode, e.source);
      }
    }
  }
  // The log still holds the last case's two entries, as it is cleared before the runs of each
  // case.
  EXPECT_EQ("m  Tests>>answer\nm  Other>>answer\n", printed(dumpTraceLog));
  // An immediate receiver, and the entry printed as it is logged.
  traceFlags |= TracePrintSends;
  echoed = compiled("answer ^7", BytecodeSet::Primary);
  ASSERT_NE(nullptr, echoed);
  clearTraceLog();
  // The callback cannot capture, so the fixture is passed as its argument and the entry is kept in
  // a member.
  std::string echo = capturedOutput([](void* p) {
    SendTracing* t = static_cast<SendTracing*>(p);
    t->run(t->echoed, integerObjectOf(5));
  }, this);
  EXPECT_EQ("m  SmallInteger>>answer\n", printed(dumpTraceLog));
  EXPECT_EQ(0u, echo.find("SmallInteger")) << echo;
  EXPECT_NE(std::string::npos, echo.find("answer\n")) << echo;
}

TEST_F(SendTracing, CodeCompiledWithoutBothSwitchesLogsNoEntry) {
  for (vlInt flags : {TraceLogSends, TraceMachineCodeSends, TracePrimitives}) {
    SCOPED_TRACE(flags);
    traceFlags = flags;
    JexMethod* entry = compiled("answer: x ^x", BytecodeSet::Primary);
    ASSERT_NE(nullptr, entry);
    // Both switches are on for the run, so an empty log shows that the choice was made at compile
    // time.
    traceFlags = MachineCodeSends;
    clearTraceLog();
    EXPECT_EQ(integerObjectOf(4), run(entry, receiver, {integerObjectOf(4)}));
    EXPECT_EQ(0, traceLogIndex);
  }
}

// Blocks inside a method (the primary set's closures), frameless and framed,
// run through a value method, which is compiled without tracing.
TEST_F(SendTracing, BlocksCompiledWithBlockTracingLogTheirHomeMethod) {
  traceFlags = 0;
  // Compiled untraced, so the block is the sole source of log entries when value runs it.
  JexMethod* value = compiled("value: x <primitive: 202> ^nil", BytecodeSet::Primary);
  ASSERT_NE(nullptr, value);
  struct Case {
    const char* home;
    vlInt traced;  // the switch at the home method's compile
    vlInt expected;
  } cases[] = {
      {"h ^[:x | x]", TraceLogMachineBlocks, integerObjectOf(6)},
      {"h ^[:x | | t | t := x. a]", TraceLogMachineBlocks, integerObjectOf(11)},
      {"h ^[:x | x]", 0, integerObjectOf(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + (c.traced ? "" : ", untraced"));
    traceFlags = c.traced;
    JexMethod* home = compiled(c.home, BytecodeSet::Primary);
    ASSERT_NE(nullptr, home);
    vlInt closure = run(home, receiver);
    // Block tracing is on for the run in each case; the untraced home's block must stay silent
    // because of how it was compiled.
    traceFlags = TraceLogMachineBlocks;
    clearTraceLog();
    // The block without a temporary answers its argument, 6; the one with t ends in a, the
    // receiver's first field, 11.
    EXPECT_EQ(c.expected, run(value, closure, {integerObjectOf(6)}));
    std::vector<Entry> entries = logged();
    if (!c.traced) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(TraceBlockActivation, entries[0].first);
    EXPECT_EQ(home->methodObject, entries[0].second);
    EXPECT_EQ(TraceSourceMachineCode, entries[0].source);
    char line[64];
    // Widening through the unsigned type keeps an address with its top bit set from being
    // sign-extended.
    snprintf(line, sizeof line, "m  [] in 0x%lx\n", static_cast<unsigned long>(static_cast<uvlInt>(home->methodObject)));
    EXPECT_EQ(line, printed(dumpTraceLog));
  }
}

}  // namespace
