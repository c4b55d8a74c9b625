// Literal syntax: numbers of any radix and size, floats against the C
// library's and the compiler's own conversions, characters, strings,
// symbols and literal arrays, and the sign of a number against binary minus.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler_test_support.h"

namespace imgbuild::testing {
namespace {

using K = Literal::Kind;

// The first literal of "foo ^<text>" in the primary set, where every
// literal but -1..2 goes into the frame.
Literal literalOf(const std::string& text) {
  return compile("foo ^" + text, BytecodeSet::Primary)->literals.at(0);
}

TEST(LiteralSyntax, Integers) {
  struct Case {
    const char* text;
    bool negative;
    const char* magnitude;  // least significant byte first
  } cases[] = {
      {"16r1F", false, "1F"},
      {"2r101", false, "05"},
      {"-5", true, "05"},
      {"36rZZ", false, "0F 05"},
      {"1e10", false, "00 E4 0B 54 02"},
      {"2r1e4", false, "10"},
      {"1073741823", false, "FF FF FF 3F"},
      {"-16r80000000", true, "00 00 00 80"},
      {"123456789012345678901234567890", false, "D2 0A 3F 4E EE E0 73 C3 F6 0F E9 8E 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Literal l = literalOf(c.text);
    EXPECT_EQ(K::Integer, l.kind);
    EXPECT_EQ(c.negative, l.negative);
    EXPECT_EQ(c.magnitude, hexOf(l.magnitude));
  }
}

TEST(LiteralSyntax, Floats) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1.5", 1.5},
      {"-2.5", -2.5},
      {"1.5e10", 1.5e10},
      {"2.5e-3", 2.5e-3},
      {"0.1", 0.1},
      {"1.0e-320", 1.0e-320},
      {"2r1.1", 1.5},
      {"16r1.8", 1.5},
      {"16rA.8e1", 168.0},
      {"3r0.1", 1.0 / 3.0},
      {"7r0.1", 1.0 / 7.0},
      // The smallest subnormal, half of it (a tie, to even: zero) and three
      // quarters of it (rounds up).
      {"2r1.0e-1074", std::ldexp(1.0, -1074)},
      {"2r1.0e-1075", 0.0},
      {"2r1.1e-1075", std::ldexp(1.0, -1074)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Literal l = literalOf(c.text);
    ASSERT_EQ(K::Float, l.kind);
    EXPECT_EQ(c.value, l.number);
  }
}

TEST(LiteralSyntax, CharactersStringsAndSymbols) {
  EXPECT_EQ(97, literalOf("$a").value);
  EXPECT_EQ(0xE9, literalOf("$\xC3\xA9").value);       // UTF-8 e-acute
  EXPECT_EQ(0x20AC, literalOf("$\xE2\x82\xAC").value);  // the euro sign
  EXPECT_EQ(32, literalOf("$ ").value);
  Literal s = literalOf("'it''s'");
  EXPECT_EQ(K::String, s.kind);
  EXPECT_EQ("it's", s.text);
  EXPECT_EQ("\xE9", literalOf("'\xC3\xA9'").text);  // stored as Latin-1
  EXPECT_EQ("\xFF", literalOf("'\xFF'").text);      // not UTF-8: the byte itself
  for (const char* text : {"#foo:bar:", "#+", "#'hello world'", "#->"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(K::Symbol, literalOf(text).kind);
  }
  EXPECT_EQ("foo:bar:", literalOf("#foo:bar:").text);
  EXPECT_EQ("hello world", literalOf("#'hello world'").text);
  EXPECT_EQ("->", literalOf("#->").text);
}

TEST(LiteralSyntax, LiteralArrays) {
  Literal a = literalOf("#(1 $a 'x' #y z true false nil #(2) (3) #[4 5] [6] foo:bar: + - -7 2.5)");
  ASSERT_EQ(K::Array, a.kind);
  std::vector<K> kinds;
  for (const auto& e : a.elements) kinds.push_back(e.kind);
  EXPECT_EQ((std::vector<K>{K::Integer, K::Character, K::String, K::Symbol, K::Symbol, K::True,
                            K::False, K::Nil, K::Array, K::Array, K::ByteArray, K::ByteArray,
                            K::Symbol, K::Symbol, K::Symbol, K::Integer, K::Float}),
            kinds);
  EXPECT_EQ("y", a.elements[3].text);
  EXPECT_EQ("z", a.elements[4].text);
  EXPECT_EQ("foo:bar:", a.elements[12].text);
  EXPECT_EQ("+", a.elements[13].text);
  EXPECT_EQ("-", a.elements[14].text);
  EXPECT_TRUE(a.elements[15].negative);
  EXPECT_EQ("04 05", hexOf(a.elements[10].bytes));
  EXPECT_EQ(1u, a.elements[9].elements.size());
  Literal b = literalOf("#[1 2 255]");
  EXPECT_EQ(K::ByteArray, b.kind);
  EXPECT_EQ("01 02 FF", hexOf(b.bytes));
}

// "-" right before a number in the place of a primary is its sign; anywhere
// else it is the binary operator.
TEST(LiteralSyntax, MinusSignOrOperator) {
  auto bytes = [](const std::string& s) {
    auto m = compile("foo ^" + s, BytecodeSet::Primary);
    return hexOf(m->bytecodes);
  };
  EXPECT_EQ("20 21 B1 7C", bytes("3-4"));
  EXPECT_EQ("20 21 B1 7C", bytes("3 - 4"));
  EXPECT_EQ("20 21 B1 7C", bytes("3 - -4"));
  EXPECT_TRUE(compile("foo ^3 - -4", BytecodeSet::Primary)->literals[1].negative);
  EXPECT_FALSE(compile("foo ^3-4", BytecodeSet::Primary)->literals[1].negative);
  EXPECT_EQ("20 21 B0 7C", bytes("3+-4"));
  EXPECT_TRUE(compile("foo ^3+-4", BytecodeSet::Primary)->literals[1].negative);
}

}  // namespace
}  // namespace imgbuild::testing
