// The compiler's output byte for byte in both sets, and the header fields and
// literal frames around it.
#include <gtest/gtest.h>

#include "bytecode_cases.h"
#include "compiler_test_support.h"

namespace imgbuild::testing {
namespace {

using K = Literal::Kind;

TEST(CompilerBytecodes, TableOfMethodsInBothSets) {
  for (const auto& c : bytecodeCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.primary, hexOf(compile(c.source, BytecodeSet::Primary)->bytecodes));
    EXPECT_EQ(c.alternate, hexOf(compile(c.source, BytecodeSet::Alternate)->bytecodes));
  }
}

// Blocks of the alternate set are CompiledBlocks: their bytes, counts and
// literal frames (ending with the outer code).
TEST(CompilerBytecodes, FullBlocks) {
  struct Case {
    const char* source;
    const char* block;  // bytes of the first block literal
    int numArgs, numTemps;
  } cases[] = {
      {"foo ^[:x | x]", "40 5E", 1, 1},
      {"foo ^[]", "5D", 0, 0},
      {"foo: x ^[x]", "40 5E", 0, 1},
      {"foo | t | ^[t := 1]", "51 FC 00 00 5E", 0, 1},
      {"foo | t | [a] whileTrue: [| u | t := [u := t]]", "FB 00 00 FC 00 01 5E", 0, 2},
      {"foo ^[:x | | y | y := x. y]", "40 D1 41 5E", 1, 2},
      {"foo ^[:x | ^x]", "40 5C", 1, 1},
      {"foo: x ^[[x]]", "40 F9 00 01 5E", 0, 1},
      {"foo ^[self bar]", "4C 80 5E", 0, 0},
      // A super send in a block names the method class: a directed super send.
      {"foo ^[super bar]", "4C 10 E1 40 EB 08 5E", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto m = compile(c.source, BytecodeSet::Alternate);
    ASSERT_EQ(K::Block, m->literals[0].kind);
    const CompiledCode& b = *m->literals[0].block;
    EXPECT_TRUE(b.isBlock);
    EXPECT_EQ(BytecodeSet::Alternate, b.set);
    EXPECT_EQ(c.block, hexOf(b.bytecodes));
    EXPECT_EQ(c.numArgs, b.numArgs);
    EXPECT_EQ(c.numTemps, b.numTemps);
    EXPECT_EQ(0, b.primitive);
    EXPECT_EQ(K::OuterCode, b.literals.back().kind);
  }
  auto inner = compile("foo: x ^[[x]]", BytecodeSet::Alternate)->literals[0].block;
  ASSERT_EQ(K::Block, inner->literals[0].kind);
  EXPECT_EQ("40 5E", hexOf(inner->literals[0].block->bytecodes));
  auto sup = compile("foo ^[super bar]", BytecodeSet::Alternate)->literals[0].block;
  ASSERT_EQ(3u, sup->literals.size());
  EXPECT_EQ(K::MethodClass, sup->literals[0].kind);
  EXPECT_EQ("Foo", sup->literals[0].text);
  EXPECT_EQ("bar", sup->literals[1].text);
  // In the primary set the block body is inline and the method class is the
  // method's own last literal.
  EXPECT_EQ("8F 00 00 04 70 85 00 7D 7C",
            hexOf(compile("foo ^[super bar]", BytecodeSet::Primary)->bytecodes));
}

TEST(CompilerBytecodes, HeaderFields) {
  struct Case {
    const char* source;
    int numArgs, numTemps, primitive;
  } cases[] = {
      {"foo ^self", 0, 0, 0},
      {"foo: x bar: y | t u | ^t", 2, 4, 0},
      {"foo: x <primitive: 60 error: ec> | t | ^ec", 1, 3, 60},
      {"foo <primitive: 'primitiveFoo' module: 'Bar'>", 0, 0, 117},
      {"foo | t | ^[t := 1]", 0, 1, 0},  // t lives in the vector, which takes the slot
  };
  for (const auto& c : cases) {
    for (BytecodeSet set : {BytecodeSet::Primary, BytecodeSet::Alternate}) {
      SCOPED_TRACE(c.source);
      auto m = compile(c.source, set);
      EXPECT_EQ(c.numArgs, m->numArgs);
      EXPECT_EQ(c.numTemps, m->numTemps);
      EXPECT_EQ(c.primitive, m->primitive);
      EXPECT_EQ(set, m->set);
      EXPECT_FALSE(m->isBlock);
      EXPECT_EQ("Foo", m->className);
    }
  }
  EXPECT_EQ("foo:bar:", compile("foo: x bar: y", BytecodeSet::Primary)->selector);
  EXPECT_EQ("+", compile("+ x", BytecodeSet::Primary)->selector);
}

std::string temps(int n) {
  std::string s = "|";
  for (int i = 0; i < n; ++i) s += " t" + std::to_string(i);
  return s + " |";
}

// A context holds 16 slots of temporaries and stack, a large one 56.
TEST(CompilerBytecodes, LargeFrameFollowsTemporariesPlusStackDepth) {
  // 15 temporaries and a stack of one fit; two more stack slots do not.
  EXPECT_FALSE(compile("foo " + temps(15) + " ^t0", BytecodeSet::Primary)->largeFrame);
  EXPECT_TRUE(compile("foo " + temps(15) + " ^t0 + t1", BytecodeSet::Primary)->largeFrame);
  EXPECT_TRUE(compile("foo " + temps(20) + " ^t0", BytecodeSet::Alternate)->largeFrame);
  // A primary-set block runs in a frame of its method's size; a CompiledBlock
  // has its own header.
  std::string src = "foo ^[" + temps(15) + " t0 + (t1 + t2)]";
  EXPECT_TRUE(compile(src, BytecodeSet::Primary)->largeFrame);
  auto alt = compile(src, BytecodeSet::Alternate);
  EXPECT_FALSE(alt->largeFrame);
  EXPECT_TRUE(alt->literals[0].block->largeFrame);
}

TEST(CompilerBytecodes, LiteralFrame) {
  auto m = compile("foo ^Transcript show: 'a'", BytecodeSet::Primary);
  ASSERT_EQ(5u, m->literals.size());
  EXPECT_EQ(K::Variable, m->literals[0].kind);
  EXPECT_EQ("Transcript", m->literals[0].text);
  EXPECT_EQ("", m->literals[0].owner);
  EXPECT_EQ(K::String, m->literals[1].kind);
  EXPECT_EQ(K::Symbol, m->literals[2].kind);
  EXPECT_EQ("show:", m->literals[2].text);
  EXPECT_EQ(K::Selector, m->literals[3].kind);
  EXPECT_EQ("foo", m->literals[3].text);
  EXPECT_EQ(K::MethodClass, m->literals[4].kind);

  // Equal literals share a slot.
  EXPECT_EQ(4u, compile("foo self bar: 'x'. self bar: 'x'. ^#bar:", BytecodeSet::Primary)
                    ->literals.size());
  // A class variable's binding names its owner.
  auto cv = compile("foo ^Count", BytecodeSet::Alternate);
  EXPECT_EQ(K::Variable, cv->literals[0].kind);
  EXPECT_EQ("Foo", cv->literals[0].owner);
}

TEST(CompilerBytecodes, NamedPrimitiveLiteralComesFirst) {
  auto m = compile("foo <primitive: 'primitiveFoo' module: 'Bar'> ^#x", BytecodeSet::Alternate);
  EXPECT_EQ("F8 75 00 21 5C", hexOf(m->bytecodes));
  const Literal& spec = m->literals[0];
  ASSERT_EQ(K::Array, spec.kind);
  ASSERT_EQ(4u, spec.elements.size());
  EXPECT_EQ(K::Symbol, spec.elements[0].kind);
  EXPECT_EQ("Bar", spec.elements[0].text);
  EXPECT_EQ("primitiveFoo", spec.elements[1].text);
  EXPECT_EQ(K::Integer, spec.elements[2].kind);
  EXPECT_TRUE(spec.elements[2].magnitude.empty());
  EXPECT_TRUE(spec.elements[3].magnitude.empty());
  // Without a module, the VM's own table: nil.
  auto own = compile("foo <primitive: 'primitiveBar'>", BytecodeSet::Primary);
  EXPECT_EQ(K::Nil, own->literals[0].elements[0].kind);
  EXPECT_EQ("8B 75 00 78", hexOf(own->bytecodes));
}

// ---- widths that depend on the method's size ------------------------------

std::string repeated(const std::string& statement, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += statement;
  return s;
}

std::string tail(const std::vector<uint8_t>& bytes, size_t n) {
  return hexOf(std::vector<uint8_t>(bytes.end() - long(n), bytes.end()));
}

std::string head(const std::vector<uint8_t>& bytes, size_t n) {
  return hexOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
}

TEST(CompilerBytecodes, SendsToHighLiteralIndices) {
  auto build = [&](int last) {
    std::string s = "foo ";
    for (int i = 0; i < last; ++i) s += "self m" + std::to_string(i) + ". ";
    return s;
  };
  // Literal 16 with no arguments, literal 32, literal 64 with one argument.
  EXPECT_EQ("70 83 10 87 78", tail(compile(build(17), BytecodeSet::Primary)->bytecodes, 5));
  EXPECT_EQ("4C EA 80 D8 58", tail(compile(build(17), BytecodeSet::Alternate)->bytecodes, 5));
  EXPECT_EQ("70 86 20 87 78", tail(compile(build(33), BytecodeSet::Primary)->bytecodes, 5));
  EXPECT_EQ("4C E0 01 EA 00 D8 58",
            tail(compile(build(33), BytecodeSet::Alternate)->bytecodes, 7));
  std::string oneArg = build(64) + "self m64: 1";
  EXPECT_EQ("70 76 84 01 40 87 78", tail(compile(oneArg, BytecodeSet::Primary)->bytecodes, 7));
  EXPECT_EQ("4C 51 E0 02 EA 01 D8 58",
            tail(compile(oneArg, BytecodeSet::Alternate)->bytecodes, 8));
}

TEST(CompilerBytecodes, InstanceVariablesBeyondTheShortForms) {
  std::vector<std::string> ivs;
  for (int i = 0; i < 300; ++i) ivs.push_back("iv" + std::to_string(i));
  auto scope = fooScope(ivs);
  const char* src = "foo iv8 := iv20. iv65 := iv66. ^iv7";
  EXPECT_EQ("80 14 82 08 84 40 42 84 C0 41 07 7C",
            hexOf(compile(src, BytecodeSet::Primary, scope)->bytecodes));
  EXPECT_EQ("E2 14 F0 08 E2 42 F0 41 07 5C",
            hexOf(compile(src, BytecodeSet::Alternate, scope)->bytecodes));
  EXPECT_EQ("76 84 A0 41 7C", hexOf(compile("foo ^iv65 := 1", BytecodeSet::Primary, scope)->bytecodes));
  EXPECT_EQ("51 F3 41 5C", hexOf(compile("foo ^iv65 := 1", BytecodeSet::Alternate, scope)->bytecodes));
  // Index 299 = 1 * 256 + 43: extension A in the alternate set, none in the primary.
  EXPECT_EQ("E0 01 E2 2B 5C", hexOf(compile("foo ^iv299", BytecodeSet::Alternate, scope)->bytecodes));
  EXPECT_THROW(compile("foo ^iv299", BytecodeSet::Primary, scope), SourceError);
}

TEST(CompilerBytecodes, JumpWidths) {
  // 100 statements of 3 bytes: a forward distance of 300.
  std::string body100 = repeated("self bar. ", 100);
  auto p = compile("foo: x x ifTrue: [" + body100 + "]", BytecodeSet::Primary);
  EXPECT_EQ("10 AD 2C 70 D0 87", head(p->bytecodes, 6));
  auto a = compile("foo: x x ifTrue: [" + body100 + "]", BytecodeSet::Alternate);
  EXPECT_EQ("40 E1 01 EF 2C 4C 80 D8", head(a->bytecodes, 8));

  // A loop back over 300 bytes: -305 and -309 need the high byte -2.
  auto pl = compile("foo [a] whileTrue: [" + body100 + "]", BytecodeSet::Primary);
  EXPECT_EQ("00 AD 2E 70", head(pl->bytecodes, 4));
  EXPECT_EQ("A2 CF 78", tail(pl->bytecodes, 3));
  auto al = compile("foo [a] whileTrue: [" + body100 + "]", BytecodeSet::Alternate);
  EXPECT_EQ("00 E1 01 EF 30 4C", head(al->bytecodes, 6));
  EXPECT_EQ("E1 FE ED CB 58", tail(al->bytecodes, 5));

  // 1200 bytes: beyond the primary set, one prefix in the alternate set.
  std::string body400 = repeated("self bar. ", 400);
  EXPECT_THROW(compile("foo: x x ifTrue: [" + body400 + "]", BytecodeSet::Primary), SourceError);
  EXPECT_EQ("40 E1 04 EF B0",
            head(compile("foo: x x ifTrue: [" + body400 + "]", BytecodeSet::Alternate)->bytecodes, 5));

  // 66000 bytes: extension B of two bytes, 257.
  std::string body22000 = repeated("self bar. ", 22000);
  EXPECT_EQ("40 E1 01 E1 01 EF D0",
            head(compile("foo: x x ifTrue: [" + body22000 + "]", BytecodeSet::Alternate)->bytecodes, 7));
}

}  // namespace
}  // namespace imgbuild::testing
