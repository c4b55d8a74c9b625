// The highest receiver field a method's bytecodes name, for methods the image
// builder compiles from source in both bytecode sets: short, extended,
// double-extended and prefixed field bytecodes, reads and writes, block
// bodies inside the method; and the receiver test over object shapes.
#include <gtest/gtest.h>

#include <string>

#include "imgbuild/compiler.h"
#include "tests/unit/jit_method_fixture.h"
#include "tests/unit/test_heap.h"
#include "vm/exec/receiver_fields.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"

namespace {

using imgbuild::BytecodeSet;

constexpr vlInt PlainClassIndex = 41;  // a class index no test here reads

// A method of a class with the 300 instance variables v0 ... v299.
vlInt methodOfWideClass(const std::string& source, BytecodeSet set) {
  imgbuild::CompileScope scope;
  for (int i = 0; i < 300; i++) scope.instVarNames.push_back("v" + std::to_string(i));
  scope.classVariableOwner = [](const std::string&) { return std::string(); };
  scope.isGlobal = [](const std::string&) { return false; };
  imgbuild::MethodChunk chunk;
  chunk.className = "Wide";
  chunk.category = "tests";
  chunk.source = source;
  chunk.where = imgbuild::SourceLocation{"test.st", 1, 1};
  auto code = imgbuild::compileMethod(chunk, scope, set);
  EXPECT_NE(nullptr, code) << source;
  return code == nullptr ? 0 : installedMethod(*code);
}

TEST(ReceiverFields, HighestFieldNamedByTheBytecodes) {
  struct Case {
    vlInt primary, alternate;  // the highest field in each set, -1 for none
    const char* source;
  } cases[] = {
      {-1, -1, "none ^ 3 + 4"},
      {2, 2, "read ^ v2 + 1"},
      {7, 7, "write: x v1 := x. v7 := x"},
      {15, 15, "lastShort ^ v15 + v3"},
      {63, 63, "extended: x v63 := x. ^ v40 + 1"},
      {200, 200, "doubleExtended: x v200 := x. ^ v199"},
      {255, 255, "widestOneByte ^ v255 + 1"},
      // An old-style block's body lies inside its method; a full block is a
      // method of its own.
      {9, -1, "inBlock ^ [:x | v9 := x]"},
      {5, 5, "aroundBlock ^ [:x | x] value: v5"},
  };
  TestHeap heap;
  for (const Case& c : cases) {
    EXPECT_EQ(c.primary, maxReceiverFieldIndexOf(methodOfWideClass(c.source, BytecodeSet::Primary))) << c.source;
    EXPECT_EQ(c.alternate, maxReceiverFieldIndexOf(methodOfWideClass(c.source, BytecodeSet::Alternate))) << c.source;
  }
  // Past 255 only the alternate set's prefixed bytecodes name a field.
  for (const char* source : {"prefixedRead ^ v299 + 1", "prefixedWrite: x v299 := x", "prefixedBoth: x v256 := v299"})
    EXPECT_EQ(299, maxReceiverFieldIndexOf(methodOfWideClass(source, BytecodeSet::Alternate))) << source;
}

// Prefixes that run a field's index past the sign bit name no field any
// object has: the answer is the largest index, which no receiver passes, not
// a negative word that would leave the field unchecked.
TEST(ReceiverFields, AnIndexPastTheSignBitNamesNoField) {
  TestHeap heap;
  imgbuild::CompiledCode code;
  code.set = BytecodeSet::Alternate;
  code.literals.resize(2);
  code.bytecodes = {224, 128, 224, 0, 224, 0, 226, 5, 92};  // extA 0x800000: field 0x80000005
  EXPECT_EQ(0x7FFFFFFF, maxReceiverFieldIndexOf(installedMethod(code)));
}

TEST(ReceiverFields, OnlyPointerObjectsWithTheFieldHaveIt) {
  TestHeap heap;
  const vlInt three = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
  const vlInt bytes = allocateNewSpaceSlotsformatclassIndex(4, FirstByteFormat, PlainClassIndex);
  struct Case {
    bool expected;
    vlInt object, index;
  } cases[] = {
      {true, three, 0},         {true, three, 2},   {false, three, 3}, {false, three, -1},
      {false, bytes, 0},        {false, integerObjectOf(7), 0},       {false, characterObjectOf(65), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, objectHasPointerField(c.object, c.index)) << c.index;
}

}  // namespace
