// Bad method source: every error names file, line and column, and says what
// is wrong.
#include <gtest/gtest.h>

#include "compiler_test_support.h"

namespace imgbuild::testing {
namespace {

// Compiles the source and gives the error text, or "no error" on success, so that both outcomes
// can be compared as strings. Only SourceError is caught; another exception escapes and fails the
// test.
std::string errorOf(const std::string& source, BytecodeSet set = BytecodeSet::Primary) {
  try {
    compile(source, set);
  } catch (const SourceError& e) {
    return e.what();
  }
  return "no error";
}

// Each name has a blank in front, as in " t0 t1 t2" for 3, so the result can follow an opening `|`
// directly.
std::string names(const char* prefix, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(" ") + prefix + std::to_string(i);
  return s;
}

// Checks whole messages for one small bad method after another. Limits on the method as a whole,
// such as temporaries, arguments and frame slots, are reported at 1:1, other errors at the
// offending text. The frame case adds up 50 temporaries and the 8 operands t0 to t7, which all
// wait on the stack because the nesting is to the right: 58 against 56.
TEST(CompileErrors, LocationAndMessage) {
  std::string many = "foo ";
  // Every send has a selector of its own, so each takes a new literal. Column 2716 is where
  // `m256`, the 257th selector, starts: 4 characters of "foo ", 10 sends of 9, 90 of 10, 156 of
  // 11, then "self ".
  for (int i = 0; i < 300; ++i) many += "self m" + std::to_string(i) + ". ";
  std::string brace = "foo ^{";
  for (int i = 0; i < 60; ++i) brace += "1. ";
  brace += "}";
  struct Case {
    std::string source;
    const char* expected;
  } cases[] = {
      {"foo ^x", "foo.st:1:6: undeclared variable 'x'"},
      {"foo\n  ^[:x | y]", "foo.st:2:10: undeclared variable 'y'"},
      {"foo: x x := 1", "foo.st:1:8: cannot assign to argument 'x'"},
      {"foo [:x | x := 1]", "foo.st:1:11: cannot assign to argument 'x'"},
      {"foo 1 to: 3 do: [:i | i := 2]", "foo.st:1:23: cannot assign to argument 'i'"},
      {"foo self := 1", "foo.st:1:5: cannot assign to 'self'"},
      {"foo thisContext := 1", "foo.st:1:5: cannot assign to 'thisContext'"},
      {"foo | a a | ^a", "foo.st:1:9: 'a' is already declared"},
      {"foo: x | x | ^x", "foo.st:1:10: 'x' is already declared"},
      {"foo | nil |", "foo.st:1:7: 'nil' cannot be used as a name"},
      {"foo ^(1 + 2", "foo.st:1:12: ')' expected"},
      {"foo ^'abc", "foo.st:1:6: unterminated string"},
      {"foo \"abc", "foo.st:1:5: unterminated comment"},
      {"foo ^1. 2", "foo.st:1:9: nothing more expected after a return"},
      {"foo ^3; bar", "foo.st:1:7: cascade needs a message before ';'"},
      {"foo ^{^1}", "foo.st:1:7: expression expected"},
      {"foo ^`", "foo.st:1:6: unexpected character '`'"},
      {"foo ^#", "foo.st:1:6: symbol expected after '#'"},
      {"3 + 4", "foo.st:1:1: message pattern expected"},
      {"foo <primitive: 70000>", "foo.st:1:17: primitive number must be between 0 and 65535"},
      {"foo <bar>", "foo.st:1:6: unknown pragma: only <primitive: ...> is supported"},
      {"foo <primitive: 1> <primitive: 2>", "foo.st:1:20: more than one primitive pragma"},
      {"foo ^#[1 256]", "foo.st:1:10: byte array element must be an integer between 0 and 255"},
      {"foo ^1.0e400", "foo.st:1:6: float literal out of range"},
      {"foo ^1e-2", "foo.st:1:6: an integer literal cannot have a negative exponent"},
      {"foo ^36r", "foo.st:1:9: digits expected after the radix"},
      {"foo ^2r12", "foo.st:1:6: digit '2' is not valid in radix 2"},
      {"foo ^40r1", "foo.st:1:6: radix must be between 2 and 36"},
      {"foo ^'\xE2\x82\xAC'", "foo.st:1:7: character beyond Latin-1 in a string or symbol literal"},
      {"foo |" + names("t", 64) + " |", "foo.st:1:1: too many temporaries (at most 63, arguments included)"},
      {"a: x0 b: x1 c: x2 d: x3 e: x4 f: x5 g: x6 h: x7 i: x8 j: x9 k: x10 l: x11 m: x12 n: x13 "
       "o: x14 p: x15",
       "foo.st:1:1: too many arguments (at most 15)"},
      {"foo |" + names("t", 50) + " | ^t0 + (t1 + (t2 + (t3 + (t4 + (t5 + (t6 + t7))))))",
       "foo.st:1:1: method needs 58 frame slots for temporaries and stack (at most 56)"},
      {many, "foo.st:1:2716: too many literals for the primary bytecode set (at most 256)"},
      // Every element of a brace array is on the stack at once.
      {brace, "foo.st:1:1: method needs 60 frame slots for temporaries and stack (at most 56)"},
  };
  for (const auto& c : cases) {
    // The literal case is over 3000 characters long, so the trace shows only its start.
    SCOPED_TRACE(c.source.substr(0, 60));
    EXPECT_EQ(c.expected, errorOf(c.source));
  }
}

// Everything after the parser recurses over the tree; absurd nesting is an
// error, not a stack overflow.
TEST(CompileErrors, NestingIsBounded) {
  // No brackets here, yet binary sends group to the left, so each " + 1" puts the tree one level
  // deeper. A bound on brackets alone would miss it.
  std::string chain = "foo ^1";
  for (int i = 0; i < 5000; ++i) chain += " + 1";
  for (const std::string& src :
       {"foo ^" + std::string(100000, '(') + "1" + std::string(100000, ')'),
        "foo ^#" + std::string(100000, '(') + std::string(100000, ')'),
        "foo ^" + std::string(100000, '[') + std::string(100000, ']'), chain}) {
    std::string e = errorOf(src);
    // Pins the file and line only; the column at which the bound is hit is left open.
    EXPECT_EQ(0u, e.find("foo.st:1:")) << e;
    EXPECT_NE(std::string::npos, e.find("expression nested too deeply")) << e;
  }
  // Deep but sane nesting compiles.
  std::string sane = "foo ^1";
  // Together with the chain above, this places the bound for such sends somewhere between 500 and
  // 5000.
  for (int i = 0; i < 500; ++i) sane += " + 1";
  EXPECT_EQ("no error", errorOf(sane));
}

// A method too large for the primary set's jumps compiles in the alternate.
TEST(CompileErrors, JumpTooFarNamesTheControlStructure) {
  std::string body;
  // The same selector each time, so the method grows long without reaching the literal limit
  // first.
  for (int i = 0; i < 400; ++i) body += "self bar. ";
  std::string src = "foo: x\n  x ifTrue: [" + body + "]";
  // Column 5 is the `ifTrue:` whose jump must pass over the 400 statements, not the start of the
  // method or of the block.
  EXPECT_EQ("foo.st:2:5: jump too far for the primary bytecode set", errorOf(src));
  EXPECT_EQ("no error", errorOf(src, BytecodeSet::Alternate));
}

// Positions count from the chunk's place in its file.
TEST(CompileErrors, PositionsAreFilePositions) {
  MethodChunk chunk;
  chunk.className = "Foo";
  chunk.source = "foo\n\t^'a!b' , zork";
  chunk.where = SourceLocation{"kernel/Foo.st", 40, 3};
  chunk.escapedBangs = {8};  // the '!' stood as "!!" in the file
  try {
    compileMethod(chunk, fooScope(), BytecodeSet::Alternate);
    FAIL() << "no error";
  } catch (const SourceError& e) {
    EXPECT_STREQ("kernel/Foo.st:41:12: undeclared variable 'zork'", e.what());
    // The location fields must agree with the numbers in the message text.
    EXPECT_EQ(41, e.location.line);
    EXPECT_EQ(12, e.location.column);
  }
}

}  // namespace
}  // namespace imgbuild::testing
