// The diagnostic printers' output, captured from standard output: numbers,
// strings, class names, a context's activation, and the trace logs
// (wrapping, forwarded and moved selectors).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unit/gc_test_heap.h"
#include "vm/debug/object_printers.h"
#include "vm/debug/trace_log.h"
#include "vm/gc/become.h"
#include "vm/gc/full_gc.h"
#include "vm/debug/frame_printers.h"
#include "vm/image/image_loader.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/special_objects.h"

namespace {

template <typename F>
std::string output(F&& f) {
  return capturedOutput([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

vlInt stringOf(const std::string& text, bool old = false) {
  vlInt obj = newBytes(static_cast<vlInt>(text.size()), old);
  for (size_t i = 0; i < text.size(); i++) storeByteofObjectwithValue(static_cast<vlInt>(i), obj, static_cast<uint8_t>(text[i]));
  return obj;
}

struct PrinterHeap : GCTestHeap {
  PrinterHeap() {
    classByteArrayCompactIndex = 0;  // the fixture's byte objects print as text
    std::memset(primTraceLog, 0, sizeof primTraceLog);
    primTraceLogIndex = 0;
    clearTraceLog();
  }
};

vlInt formatWord(vlInt instSpec, vlInt fixedFields) { return integerObjectOf((instSpec << 16) | fixedFields); }

// Enters obj into the class table at index, as the loader leaves a class.
void enterClassAt(vlInt index, vlInt obj) {
  setRawHashBitsOfto(obj, index);
  store(fetchPointerofObject(index >> ClassTableMajorIndexShift, hiddenRootsObj), index & ClassTableMinorIndexMask, obj);
}

// A class named name with its metaclass, shaped as the printers expect: a
// metaclass has exactly metaclassNumSlots slots and its sole instance in
// thisClassIndex; a class has more, its name in classNameIndex.
struct NamedClass {
  vlInt metaclass, cls, instance;
};

constexpr vlInt MetaShapeSlots = 6, ThisClassSlot = 5, NameSlot = 6, ClassSlots = 7;

NamedClass namedClass(const std::string& name, vlInt metaIndex) {
  NamedClass c{};
  c.metaclass = newPointers(MetaclassIndex, MetaShapeSlots, true);
  store(c.metaclass, 2, formatWord(NonIndexablePointerFormat, ClassSlots));
  enterClassAt(metaIndex, c.metaclass);
  c.cls = newPointers(metaIndex, ClassSlots, true);
  store(c.cls, 2, formatWord(NonIndexablePointerFormat, 1));
  store(c.cls, NameSlot, stringOf(name, true));
  enterClassAt(metaIndex + 1, c.cls);
  store(c.metaclass, ThisClassSlot, c.cls);
  c.instance = newPointers(metaIndex + 1, 1, true);
  return c;
}

// The printers' view of class shapes, set for the fixture and put back after.
struct ClassShapes {
  vlInt savedSlots = metaclassNumSlots, savedThis = thisClassIndex, savedName = classNameIndex;
  ClassShapes() {
    metaclassNumSlots = MetaShapeSlots;
    thisClassIndex = ThisClassSlot;
    classNameIndex = NameSlot;
  }
  ~ClassShapes() {
    metaclassNumSlots = savedSlots;
    thisClassIndex = savedThis;
    classNameIndex = savedName;
  }
};

std::string nameOf(vlInt cls) { return std::string(nameOfClass(cls), static_cast<size_t>(lengthOfNameOfClass(cls))); }

}  // namespace

TEST(Printers, HexIsRightAlignedInTenColumns) {
  struct Case {
    const char* expected;
    vlInt value;
  } cases[] = {
      {"    0x1234", 4660},
      {"       0x0", 0},
      {"0xffffffff", -1},
      {"0x12345678", 0x12345678},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, output([&] { printHex(c.value); })) << c.value;
  EXPECT_EQ("0x1234", output([] { printHexnp(4660); }));
}

TEST(Printers, StringsAreCutAt128CharactersAndAtACarriageReturn) {
  PrinterHeap h;
  EXPECT_EQ(std::string(128, 'a') + "...", output([&] { printStringOf(stringOf(std::string(200, 'a'))); }));
  EXPECT_EQ("ab<CR>...", output([&] { printStringOf(stringOf("ab\rcd")); }));
  EXPECT_EQ("ab<CR>", output([&] { printStringOf(stringOf("ab\r")); }));
  EXPECT_EQ("", output([&] { printStringOf(integerObjectOf(3)); }));
  EXPECT_EQ("0xb=5\n", output([] { shortPrintOop(integerObjectOf(5)); }));
  EXPECT_EQ("7(0x7)", output([] { printOopShort(integerObjectOf(7)); }));
  EXPECT_EQ(" is misaligned", output([] { printOopShort(0x1004); }));
}

TEST(Printers, ClassNamesWithTheMetaclassSuffixAndWhatIsNoClass) {
  PrinterHeap h;
  ClassShapes shapes;
  NamedClass widget = namedClass("Widget", 60);
  // A metaclass that claims itself as its class: the count stops the walk.
  vlInt loop = newPointers(MetaclassIndex, MetaShapeSlots, true);
  store(loop, ThisClassSlot, loop);
  vlInt unnamed = newPointers(PlainObjectIndex, ClassSlots, true);
  store(unnamed, NameSlot, integerObjectOf(3));
  struct Case {
    const char* expected;
    vlInt cls;
  } cases[] = {
      {"Widget", widget.cls},
      {"Widget class", widget.metaclass},
      {"bad class class class class class class", loop},
      {"bad class", newPointers(PlainObjectIndex, 4, true)},  // too few slots for a name
      {"bad class", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, output([&] { printNameOfClasscount(c.cls, 5); })) << c.expected;
  EXPECT_EQ("bad class", output([] { printNameOfClasscount(nilObj, 0); })) << "a count of 0";
  // The name itself, for a metaclass its class's; "bad class" and no length
  // when there is no byte name.
  EXPECT_EQ("Widget", nameOf(widget.cls));
  EXPECT_EQ("Widget", nameOf(widget.metaclass));
  EXPECT_STREQ("bad class", nameOfClass(unnamed));
  EXPECT_EQ(0, lengthOfNameOfClass(unnamed));
  EXPECT_STREQ("bad class", nameOfClass(loop));
  // A class prints as its name wherever an object is printed, an instance by its class's.
  EXPECT_EQ("Widget", output([&] { printOopShort(widget.cls); }));
  EXPECT_EQ("a(n) Widget", output([&] { printOopShort(widget.instance); }));
}

TEST(Printers, AContextPrintsItsReceiversClassAndItsKind) {
  PrinterHeap h;
  ClassShapes shapes;
  NamedClass widget = namedClass("Widget", 60);
  struct Case {
    const char* expected;
    vlInt receiver;
  } cases[] = {
      {" s Widget>(nil)\n", widget.instance},
      {" s Widget class>(nil)\n", widget.cls},
      {" s INVALID RECEIVER\n", integerObjectOf(3)},  // the fixture has no SmallInteger class,
  };
  for (const Case& c : cases) {
    vlInt context = newContext(0, true);
    store(context, ReceiverIndex, c.receiver);
    std::string printed = output([&] { shortPrintContext(context); });
    char address[16];
    snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(static_cast<uvlInt>(context)));
    EXPECT_EQ(std::string(address) + c.expected, printed);
  }
  vlInt notAContext = newArrayOf(2, true);
  char address[16];
  snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(static_cast<uvlInt>(notAContext)));
  EXPECT_EQ(std::string(address) + " is not a context\n", output([&] { shortPrintContext(notAContext); }));
}

TEST(TraceLogs, AnEmptyLogPrintsNothingAndAWrappedOnePrintsAllOldestFirst) {
  PrinterHeap h;
  EXPECT_EQ("", output([] { dumpTraceLog(); }));
  EXPECT_EQ("", output([] { dumpPrimTraceLog(); }));
  // 256 entries and two more: the log has wrapped over its two oldest.
  vlInt selectors[3] = {stringOf("first", true), stringOf("second", true), stringOf("third", true)};
  for (int i = 0; i < 258; i++) addToPrimTraceLog(i < 2 ? selectors[0] : i < 256 ? 9 : selectors[i - 255]);
  std::string printed = output([] { dumpPrimTraceLog(); });
  EXPECT_EQ(256, std::count(printed.begin(), printed.end(), '\n'));
  EXPECT_EQ(0u, printed.find("**IncrementalGC**\n"));
  EXPECT_EQ(printed.size() - strlen("second\nthird\n"), printed.find("second\nthird\n"));
  addToTraceLog(27, 27, 2);
  addToTraceLog(11, 11, 0);
  addToTraceLog(3, integerObjectOf(0), 10);
  EXPECT_EQ("i stack overflow\n? fullGC\ncontext switch from 0x1 wait\n", output([] { dumpTraceLog(); }));
}

TEST(TraceLogs, SelectorsPrintRightAfterABecomeAndAfterACompactingCollection) {
  PrinterHeap h;
  // Garbage below the selector lets compaction slide it down; a young one
  // moves in any case.
  for (int i = 0; i < 50; i++) stringOf("garbage garbage garbage", true);
  vlInt selector = stringOf("movedSelector", false);
  addToPrimTraceLog(selector);
  vlInt before = primTraceLog[0];
  fullGC();
  EXPECT_NE(before, primTraceLog[0]) << "compaction was expected to move the selector";
  EXPECT_EQ("movedSelector\n**FullGC**\n", output([] { dumpPrimTraceLog(); }));
  // A forwarded selector prints its target.
  vlInt replacement = stringOf("replacement", true);
  h.roots[0] = replacement;
  vlInt from = newArrayOf(1, true), to = newArrayOf(1, true);
  store(from, 0, primTraceLog[0]);
  store(to, 0, replacement);
  h.roots[1] = from;
  h.roots[2] = to;
  ASSERT_EQ(0, becomewithtwoWaycopyHash(from, to, 0, 0));
  EXPECT_EQ("replacement\n**FullGC**\n", output([] { dumpPrimTraceLog(); }));
}
