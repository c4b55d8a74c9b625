// The object graph the layout builds, inspected through the reader: literal
// encodings, method headers, classes in the class table, the dictionaries the
// kernel and the VM search, the initial processes; and the kernels it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "imgbuild/class_model.h"
#include "imgbuild/image_layout.h"
#include "imgbuild/image_reader.h"
#include "imgbuild/image_writer.h"
#include "imgbuild/object_format.h"
#include "test_kernel.h"

namespace imgbuild {
namespace {

using namespace fmt;
using testing::defineClass;
using testing::kernelClasses;
using testing::method;
using testing::testProgram;

// Lays out a small test program, writes it as an image, reads that back and inspects the objects,
// so the layout is checked through the writer and the reader as well. Most tests start with build
// and then go by name from the class table to a class, a method or an instance variable. Slot
// positions come from the class model, which must belong to the same program as the image. The
// refusal tests expect an exception instead and compare its text.
Image build(testing::TestProgram& t) { return Image::read(writeImage(layOutImage(t.program), {})); }

// Returns the class at the lowest index that bears the name. Empty table entries read as 0 and are
// skipped, and 0 is also the answer when the name is not found.
uint32_t classNamed(const Image& img, const std::string& name) {
  for (uint32_t i = 0; i < 2048; ++i)
    if (uint32_t c = img.classAtIndex(i); c && img.classNameOf(c) == name) return c;
  return 0;
}

// The installed method for a selector, by a linear scan of the dictionary.
uint32_t methodOf(const Image& img, uint32_t cls, const std::string& selector) {
  // Slot 1 of the dictionary holds the array of values and the keys begin at slot 2, so the key in
  // slot 5 has its method at index 3. Unused key slots hold nil and are passed over before
  // stringOf is called.
  uint32_t dict = img.fetchPointer(cls, kMethodDictSlot);
  for (uint32_t i = 2; i < img.numSlotsOf(dict); ++i) {
    uint32_t key = img.fetchPointer(dict, i);
    if (key != img.nilObj() && img.stringOf(key) == selector)
      return img.fetchPointer(img.fetchPointer(dict, 1), i - 2);
  }
  return 0;
}

// The variable's position in allInstVarNames, where inherited names come first, is its slot
// number. The name must exist in the class: for an unknown one the position would be one past the
// last variable.
uint32_t ivar(const Image& img, uint32_t obj, const ClassModel& model, const std::string& cls,
              const std::string& name) {
  const auto& vars = model.get(cls).allInstVarNames;
  return img.fetchPointer(obj, static_cast<uint32_t>(std::find(vars.begin(), vars.end(), name) - vars.begin()));
}

TEST(ImageLayout, LiteralsAreEncodedAsTheVMReadsThem) {
  auto t = testProgram();
  Image img = build(t);
  uint32_t m = methodOf(img, classNamed(img, "Tests"), "literals");
  ASSERT_NE(0u, m);
  // Slot 0 of a method is its header, so literal i is in slot i + 1.
  auto lit = [&](uint32_t i) { return img.fetchPointer(m, 1 + i); };
  auto bytes = [&](uint32_t i) { return img.rawBytesOf(lit(i)); };
  // 2^30 and -(2^30)-1 are boxed in 4 bytes, least significant first; 2^40 in 6.
  EXPECT_EQ(kLargePositiveIntegerClassIndex, img.classIndexOf(lit(0)));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0x40}), bytes(0));
  EXPECT_EQ(kLargeNegativeIntegerClassIndex, img.classIndexOf(lit(1)));
  // The class carries the sign and the bytes only the magnitude: 2^30 + 1 is 0x40000001, stored as
  // 1, 0, 0, 0x40.
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0x40}), bytes(1));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 1}), bytes(2));
  // Six bytes occupy two words, and the format counts the two bytes left over.
  EXPECT_EQ(kBytes + 2, img.formatOf(lit(2)));
  EXPECT_EQ(smallIntegerOop(-5), lit(3));
  // A small integer is shifted left by one and tagged with 1: -5 * 2 + 1 = -9, which is
  // 0xFFFFFFF7.
  EXPECT_EQ(0xFFFFFFF7u, lit(3));
  // 0.1 is 0x3FB999999999999A: low word first.
  EXPECT_EQ(kFloatClassIndex, img.classIndexOf(lit(4)));
  EXPECT_EQ(kThirtyTwoBit, img.formatOf(lit(4)));
  EXPECT_EQ(0x9999999Au, img.fetchPointer(lit(4), 0));
  EXPECT_EQ(0x3FB99999u, img.fetchPointer(lit(4), 1));
  EXPECT_EQ("hello", img.stringOf(lit(5)));
  // Five characters in two words leave three bytes unused.
  EXPECT_EQ(kBytes + 3, img.formatOf(lit(5)));
  EXPECT_EQ(kByteStringClassIndex, img.classIndexOf(lit(5)));
  // Characters are immediate values, with the code above two tag bits: 97 * 4 + 2 = 390. No object
  // is made for them.
  EXPECT_EQ(uint32_t('a') * 4 + 2, lit(6));
  EXPECT_EQ(kArrayClassIndex, img.classIndexOf(lit(7)));
  EXPECT_EQ(smallIntegerOop(1), img.fetchPointer(lit(7), 0));
  EXPECT_EQ("#two", img.describe(img.fetchPointer(lit(7), 1)));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 255}), bytes(8));
  // Variables are the associations of Smalltalk and of the class pool.
  uint32_t smalltalk = img.specialObject(kSpSmalltalk);
  EXPECT_EQ(smalltalk, img.fetchPointer(lit(9), kAssociationValueSlot));
  uint32_t pool = ivar(img, classNamed(img, "Tests"), *t.classes, "Class", "classPool");
  uint32_t poolArray = img.fetchPointer(pool, 1);
  bool inPool = false;
  // Compares identity, not contents. The literal has to be the very association in the class pool;
  // with an equal copy, an assignment in the method would not reach the class variable others see.
  for (uint32_t i = 0; i < img.numSlotsOf(poolArray); ++i) inPool |= img.fetchPointer(poolArray, i) == lit(10);
  EXPECT_TRUE(inPool);
  EXPECT_EQ("#Counter", img.describe(img.fetchPointer(lit(10), 0)));
  // The block is a CompiledBlock whose last literal is the method.
  uint32_t block = lit(11);
  EXPECT_EQ("CompiledBlock", img.classNameOf(img.classOf(block)));
  EXPECT_EQ(m, img.fetchPointer(block, 2));
  // Selector, then the class binding: the global association of Tests.
  EXPECT_EQ("#literals", img.describe(lit(12)));
  EXPECT_EQ(classNamed(img, "Tests"), img.fetchPointer(lit(13), kAssociationValueSlot));
}

TEST(ImageLayout, MethodHeadersCarryTheirFields) {
  for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
    auto t = testProgram(set);
    Image img = build(t);
    uint32_t plus = methodOf(img, classNamed(img, "SmallInteger"), "+");
    // 2 literals, primitive bit, 2 temporaries, 1 argument; sign bit for the alternate set.
    uint32_t value = 2 | (1u << 16) | (2u << 18) | (1u << 24);
    // The fields add up to 0x01090002; shifted and tagged as a small integer that is 0x02120005,
    // or 0x82120005 in the alternate set.
    EXPECT_EQ(((value << 1) | 1) | (set == BytecodeSet::Alternate ? 0x80000000u : 0), img.fetchPointer(plus, 0));
    auto bytes = img.rawBytesOf(plus);
    ASSERT_EQ(4u, bytes.size());
    // These are the opcodes of callPrimitive, 0x8B in the primary set and 0xF8 in the alternate
    // one.
    EXPECT_EQ(set == BytecodeSet::Primary ? 139 : 248, bytes[0]);
    // Four bytecodes fill their word, so no unused bytes are added to the format.
    EXPECT_EQ(kCompiledMethod + 0, img.formatOf(plus));
    // A class-side method is in the dictionary of the metaclass, which is the class of the class.
    uint32_t main = methodOf(img, img.classOf(classNamed(img, "Tests")), "main");
    EXPECT_EQ(kCompiledMethod + 3, img.formatOf(main));  // one bytecode in a word
  }
}

TEST(ImageLayout, ClassesStandAtTheirIndexWithTheirMetaclasses) {
  auto t = testProgram();
  Image img = build(t);
  const std::pair<const char*, uint32_t> fixed[] = {
      {"SmallInteger", 1}, {"Character", 2}, {"LargeNegativeInteger", 32}, {"LargePositiveInteger", 33},
      {"Float", 34}, {"Message", 35}, {"Context", 36}, {"BlockClosure", 37}, {"FullBlockClosure", 38},
      {"Array", 51}, {"String", 52}};
  for (auto [name, index] : fixed) EXPECT_EQ(name, img.classNameOf(img.classAtIndex(index))) << index;
  // A small integer is known by its lowest bit alone, so its two tag bits can read 1 or 3 and both
  // entries must lead to SmallInteger. The value -5 from the literals test, 0xFFFFFFF7, ends in 3.
  EXPECT_EQ(img.classAtIndex(1), img.classAtIndex(3));
  EXPECT_EQ(0u, img.classAtIndex(53));
  uint32_t metaclass = classNamed(img, "Metaclass");
  for (const auto& info : t.classes->classes()) {
    uint32_t cls = classNamed(img, info.def.name);
    ASSERT_NE(0u, cls) << info.def.name;
    // The hash of a class is its index in the class table, and that index is what its instances
    // carry in their headers. A class standing elsewhere would give them the wrong class.
    EXPECT_EQ(cls, img.classAtIndex(img.hashOf(cls)));
    uint32_t meta = img.classOf(cls);
    EXPECT_EQ(meta, img.classAtIndex(img.hashOf(meta)));
    // This holds for Metaclass as well, whose own metaclass is an instance of Metaclass.
    EXPECT_EQ(metaclass, img.classOf(meta));
    EXPECT_EQ(cls, ivar(img, meta, *t.classes, "Metaclass", "thisClass"));
    // A class is itself an instance of its metaclass, so it needs one slot for each variable the
    // metaclass declares or inherits.
    EXPECT_EQ(info.allMetaInstVarNames.size(), img.numSlotsOf(cls));
    uint32_t superclass = img.fetchPointer(cls, kSuperclassSlot);
    // Metaclasses inherit in parallel with their classes. A root class has no superclass to
    // follow, so its metaclass inherits from Class; that is how classes come to understand the
    // messages Class defines.
    if (info.superclass < 0) {
      EXPECT_EQ(img.nilObj(), superclass);
      EXPECT_EQ(classNamed(img, "Class"), img.fetchPointer(meta, kSuperclassSlot));
    } else {
      EXPECT_EQ(info.def.superclass, img.classNameOf(superclass));
      EXPECT_EQ(img.classOf(superclass), img.fetchPointer(meta, kSuperclassSlot));
    }
  }
  // Class-side instance variables widen the class itself.
  EXPECT_EQ(t.classes->get("Class").allInstVarNames.size() + 1, img.numSlotsOf(classNamed(img, "Tests")));
  // Format words: instance specification and fixed fields.
  auto formatWord = [&](const char* name) {
    return static_cast<uint32_t>(smallIntegerValue(img.fetchPointer(classNamed(img, name), kClassFormatSlot)));
  };
  EXPECT_EQ(classFormat(kImmediateInstSpec, 0), formatWord("SmallInteger"));
  // Context has 6 named fields followed by indexable slots, so both parts must appear in the word.
  EXPECT_EQ(classFormat(kFixedAndIndexable, 6), formatWord("Context"));
  EXPECT_EQ(classFormat(kIndexablePointers, 0), formatWord("Array"));
  EXPECT_EQ(classFormat(kBytes, 0), formatWord("LargeNegativeInteger"));  // inherited shape
  EXPECT_EQ(classFormat(kThirtyTwoBit, 0), formatWord("Float"));
  EXPECT_EQ(classFormat(kCompiledMethod, 0), formatWord("CompiledBlock"));
  EXPECT_EQ(classFormat(kFixedPointers, 5), formatWord("Process"));
  EXPECT_EQ(classFormat(kZeroSized, 0), formatWord("UndefinedObject"));
}

// Symbols have hashes; Smalltalk and the symbol table place their entries
// where the kernel's probe from (hash \\ size) + 1 finds them.
TEST(ImageLayout, HashedCollectionsAreLaidOutForTheirProbes) {
  auto t = testProgram();
  Image img = build(t);
  // Probes linearly with wrap-around and gives up at nil, as a lookup does, so an entry stored
  // behind a gap counts as missing. With 8 slots and hash 14 it visits 6, 7, 0 and so on. The
  // index here is 0-based, which is why the 1 is not added. The count k ends the search in a full
  // table.
  auto probeFinds = [&](uint32_t array, uint32_t hash, const std::function<bool(uint32_t)>& match) {
    uint32_t n = img.numSlotsOf(array);
    for (uint32_t k = 0, i = hash % n; k < n; ++k, i = (i + 1) % n) {
      uint32_t e = img.fetchPointer(array, i);
      if (e == img.nilObj()) return false;
      if (match(e)) return true;
    }
    return false;
  };
  uint32_t smalltalk = img.specialObject(kSpSmalltalk);
  uint32_t globals = img.fetchPointer(smalltalk, 1);
  for (const char* name : {"Object", "Tests", "Smalltalk", "Processor", "Array"}) {
    uint32_t key = 0;
    // Finds the symbol by going through all objects, so that the lookup under test is not used to
    // prepare its own check.
    for (uint32_t e : img.entries())
      if (img.classNameOf(img.classOf(e)) == "Symbol" && img.stringOf(e) == name) key = e;
    ASSERT_NE(0u, key) << name;
    // A hash field of 0 means that no hash has been assigned.
    EXPECT_NE(0u, img.hashOf(key));
    EXPECT_TRUE(probeFinds(globals, img.hashOf(key), [&](uint32_t a) { return img.fetchPointer(a, 0) == key; }))
        << name;
  }
  // Every class is a global; the other two are Smalltalk and Processor.
  EXPECT_EQ(t.classes->classes().size() + 2, static_cast<size_t>(smallIntegerValue(img.fetchPointer(smalltalk, 0))));
  // Both sides must be the same association. The special objects and Smalltalk then agree on the
  // scheduler even if the variable is assigned later.
  EXPECT_EQ(img.specialObject(kSpSchedulerAssociation),
            [&] {
              for (uint32_t i = 0; i < img.numSlotsOf(globals); ++i) {
                uint32_t a = img.fetchPointer(globals, i);
                if (a != img.nilObj() && img.stringOf(img.fetchPointer(a, 0)) == "Processor") return a;
              }
              return 0u;
            }());

  uint32_t symbolClass = classNamed(img, "Symbol");
  uint32_t pool = ivar(img, symbolClass, *t.classes, "Class", "classPool");
  uint32_t table = 0, tally = 0, poolArray = img.fetchPointer(pool, 1);
  for (uint32_t i = 0; i < img.numSlotsOf(poolArray); ++i) {
    uint32_t a = img.fetchPointer(poolArray, i);
    // Free slots of the pool array hold nil, which has no key to read.
    if (a == img.nilObj()) continue;
    if (img.stringOf(img.fetchPointer(a, 0)) == "SymbolTable") table = img.fetchPointer(a, 1);
    if (img.stringOf(img.fetchPointer(a, 0)) == "SymbolTally") tally = img.fetchPointer(a, 1);
  }
  ASSERT_NE(0u, table);
  size_t symbols = 0;
  for (uint32_t e : img.entries()) {
    if (img.classOf(e) != symbolClass) continue;
    ++symbols;
    EXPECT_NE(0u, img.hashOf(e));
    // The symbol table is searched by a hash of the characters, since a lookup starts from text
    // before any symbol is known. Smalltalk, above, is searched by the hash in the symbol's
    // header.
    EXPECT_TRUE(probeFinds(table, stringHash(img.stringOf(e)), [&](uint32_t s) { return s == e; })) << img.stringOf(e);
  }
  // The loop count has to match exactly, so a symbol object left out of the tally is noticed as
  // well.
  EXPECT_EQ(smallIntegerOop(static_cast<int32_t>(symbols)), tally);
}

TEST(ImageLayout, StartsTheMainProcessInTheBootMethodAndReadiesTheIdleOne) {
  auto t = testProgram();
  Image img = build(t);
  uint32_t sched = img.fetchPointer(img.specialObject(kSpSchedulerAssociation), 1);
  uint32_t queues = img.fetchPointer(sched, kSchedRunQueues);
  EXPECT_EQ(static_cast<uint32_t>(kNumPriorities), img.numSlotsOf(queues));
  uint32_t main = img.fetchPointer(sched, kSchedActiveProcess);
  EXPECT_EQ(smallIntegerOop(kUserPriority), img.fetchPointer(main, kProcPriority));
  // The active process waits in no queue, so it has no list, unlike the idle process further down.
  EXPECT_EQ(img.nilObj(), img.fetchPointer(main, kProcMyList));
  uint32_t ctx = img.fetchPointer(main, kProcSuspendedContext);
  EXPECT_EQ(kContextClassIndex, img.classIndexOf(ctx));
  EXPECT_EQ(kSmallContextSlots, img.numSlotsOf(ctx));
  // Without a sender this context is the bottom of the process's stack.
  EXPECT_EQ(img.nilObj(), img.fetchPointer(ctx, kCtxSender));
  uint32_t boot = img.fetchPointer(ctx, kCtxMethod);
  // Two literals: the first bytecode is at 1-based pc 4 * 2 + 5.
  EXPECT_EQ(smallIntegerOop(13), img.fetchPointer(ctx, kCtxPc));
  EXPECT_EQ(smallIntegerOop(1), img.fetchPointer(ctx, kCtxStackp));
  EXPECT_EQ(img.nilObj(), img.fetchPointer(ctx, kCtxReceiver));
  // Slot 2 of the boot method is its second and last literal, the class binding, whose value must
  // be the class of nil to suit the receiver checked above.
  EXPECT_EQ(classNamed(img, "UndefinedObject"), img.fetchPointer(img.fetchPointer(boot, 2), 1));
  EXPECT_EQ(0u, methodOf(img, classNamed(img, "UndefinedObject"), "bootImage"));  // not installed

  // Priorities count from 1, slots from 0.
  uint32_t idleQueue = img.fetchPointer(queues, kIdlePriority - 1);
  uint32_t idle = img.fetchPointer(idleQueue, kListFirstLink);
  // First and last link are the same process, so the idle process is alone in its queue. Its own
  // list field must point back to that queue.
  EXPECT_EQ(idle, img.fetchPointer(idleQueue, kListLastLink));
  EXPECT_EQ(idleQueue, img.fetchPointer(idle, kProcMyList));
  uint32_t idleCtx = img.fetchPointer(idle, kProcSuspendedContext);
  // The receiver is the scheduler because the context runs the idleProcess method found in
  // ProcessorScheduler below.
  EXPECT_EQ(sched, img.fetchPointer(idleCtx, kCtxReceiver));
  EXPECT_EQ(methodOf(img, classNamed(img, "ProcessorScheduler"), "idleProcess"), img.fetchPointer(idleCtx, kCtxMethod));
}

TEST(ImageLayout, ALaterMethodReplacesAnEarlierOne) {
  auto t = testProgram();
  auto again = method("Tests", "literals", {testing::integerLiteral(7)});
  // Added at the end of the list, after the method of the same class and selector that the test
  // program already has.
  t.program.methods.push_back(again);
  Image img = build(t);
  uint32_t m = methodOf(img, classNamed(img, "Tests"), "literals");
  // Slot 1 is the first literal, and 7 is found only in the later version.
  EXPECT_EQ(smallIntegerOop(7), img.fetchPointer(m, 1));
}

// Returns the empty string when nothing is thrown. The expected texts are not empty, so a missing
// refusal fails the search for them.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ClassModel, RefusesBadDeclarations) {
  using S = ClassShape;
  struct Case {
    const char* expected;
    std::vector<ClassDefinition> classes;
    std::vector<ClassSideInstVars> classSide = {};
  };
  auto at = [](ClassDefinition d, int line) {
    d.where = {"bad.st", line, 3};
    return d;
  };
  const Case cases[] = {
      {"bad.st:2:3: class A is defined twice", {at(defineClass("A", "nil"), 1), at(defineClass("A", "nil"), 2)}},
      {"bad.st:1:3: unknown superclass Nope of A", {at(defineClass("A", "Nope"), 1)}},
      {"inherits from itself", {at(defineClass("A", "B"), 1), at(defineClass("B", "A"), 2)}},
      {"bad.st:2:3: instance variable 'x' is declared twice",
       {at(defineClass("A", "nil", S::Fixed, {"x"}), 1), at(defineClass("B", "A", S::Fixed, {"y", "x"}), 2)}},
      {"class variable 'C' is declared twice", {at(defineClass("A", "nil", S::Fixed, {}, {"C", "C"}), 1)}},
      {"t.st:4:1: class-side variables for unknown class Zork",
       {at(defineClass("A", "nil"), 1)},
       {{"Zork", {"a"}, {"t.st", 4, 1}}}},
  };
  for (const auto& c : cases)
    EXPECT_NE(std::string::npos, errorOf([&] { ClassModel m(c.classes, c.classSide); }).find(c.expected))
        << c.expected << " / " << errorOf([&] { ClassModel m(c.classes, c.classSide); });

  // B is listed before its superclass A on purpose, so the order of the result shows that the
  // model sorts.
  ClassModel ok({defineClass("B", "A", S::Fixed, {"b"}, {"Shared"}), defineClass("A", "nil", S::Fixed, {"a"}, {"Top"})},
                {});
  EXPECT_EQ("A", ok.classes()[0].def.name);  // superclasses first
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), ok.get("B").allInstVarNames);
  // The owner is searched for upwards along the superclasses: B finds Top in A, but A does not
  // find Shared in B.
  EXPECT_EQ("A", ok.classVariableOwner(ok.find("B"), "Top"));
  EXPECT_EQ("B", ok.classVariableOwner(ok.find("B"), "Shared"));
  EXPECT_EQ("", ok.classVariableOwner(ok.find("A"), "Shared"));
}

TEST(ImageLayout, RefusesKernelsTheVMCannotRun) {
  using S = ClassShape;
  // Takes edit by value into the returned function, which runs later, when the argument itself is
  // gone. The program only points to the model, so model has to stay alive until layOutImage
  // returns.
  auto withClasses = [](const std::function<void(std::vector<ClassDefinition>&)>& edit) {
    return [edit] {
      auto classes = kernelClasses();
      edit(classes);
      ClassModel model(classes, {});
      auto t = testProgram();
      t.program.classes = &model;
      layOutImage(t.program);
    };
  };
  // Swaps the definition in place, so the order of the classes stays as it was. A name that is not
  // in the list changes nothing.
  auto replace = [](std::vector<ClassDefinition>& cs, ClassDefinition d) {
    for (auto& c : cs)
      if (c.name == d.name) c = d;
  };
  struct Case {
    const char* expected;
    std::function<void()> run;
  };
  // The shape cases alter one class of an otherwise complete kernel, so the refusal can be traced
  // to it. Process keeps the required names and changes only their order, which matters because
  // the VM reads these slots by position.
  const Case cases[] = {
      {"the kernel defines no class ProcessorScheduler",
       withClasses([](auto& cs) { std::erase_if(cs, [](auto& c) { return c.name == "ProcessorScheduler"; }); })},
      {"class Process must have instance variable 'priority' at position 3",
       withClasses([&](auto& cs) {
         replace(cs, defineClass("Process", "Link", S::Fixed, {"suspendedContext", "myList", "priority"}));
       })},
      {"class Message must have exactly 3 instance variables",
       withClasses([&](auto& cs) {
         replace(cs, defineClass("Message", "Object", S::Fixed, {"selector", "args", "lookupClass", "extra"}));
       })},
      {"class Float has the wrong shape",
       withClasses([&](auto& cs) { replace(cs, defineClass("Float", "Number", S::VariableByte)); })},
      {"cannot have instance variables",
       withClasses([&](auto& cs) { replace(cs, defineClass("ByteArray", "ArrayedCollection", S::VariableByte, {"x"})); })},
      {"immediate class Character cannot have instance variables",
       withClasses([&](auto& cs) { replace(cs, defineClass("Character", "Magnitude", S::Fixed, {"value"})); })},
      {"test.st:10:1: method frob for unknown class Nowhere",
       [] {
         auto t = testProgram();
         t.program.methods.push_back(method("Nowhere", "frob"));
         layOutImage(t.program);
       }},
      {"undeclared global Zork",
       [] {
         auto t = testProgram();
         // Zork is neither a class nor another global of the test program, so there is no
         // association the literal could refer to.
         Literal v;
         v.kind = Literal::Kind::Variable;
         v.text = "Zork";
         t.program.methods.push_back(method("Tests", "frob", {v}));
         layOutImage(t.program);
       }},
      {"has too many temporaries",
       [] {
         auto t = testProgram();
         auto m = method("Tests", "frob");
         // The header keeps the temporaries in the six bits from 18 to 23, below the argument
         // count at bit 24. 63 is the largest number that fits; 64 would spill into the arguments.
         m->numTemps = 64;
         t.program.methods.push_back(m);
         layOutImage(t.program);
       }},
  };
  for (const auto& c : cases) {
    std::string error = errorOf(c.run);
    EXPECT_NE(std::string::npos, error.find(c.expected)) << c.expected << " / " << error;
  }
}

}  // namespace
}  // namespace imgbuild
