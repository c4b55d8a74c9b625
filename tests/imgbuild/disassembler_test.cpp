// The disassembler: round trips over the bytecode table in both sets (lines
// cover every byte, pcs count from the start pc), and the text of each form.
#include <gtest/gtest.h>

#include <sstream>

#include "bytecode_cases.h"
#include "compiler_test_support.h"

namespace imgbuild::testing {
namespace {

// Disassembles bytecodes and compares the result with what the bytes must give. Compiled methods
// go through checkTiles, which needs no expected text: it reads the pc and hex columns back and
// requires them to cover the code without a gap. Hand-written hex goes through disasm and is
// compared with whole lines. Both name a literal by its index alone, so no literal frame is needed
// to print one: index 5 appears as L5.
std::string lit(int i) { return "L" + std::to_string(i); }

std::string disasm(const std::string& hex, BytecodeSet set, int startPc) {
  auto bytes = bytesOf(hex);
  return disassemble(bytes.data(), bytes.size(), startPc, set, lit);
}

// Checks that the lines of a disassembly tile the bytes exactly.
void checkTiles(const CompiledCode& code) {
  // The first bytecode follows the header word and the literals, four bytes each, counted from 0:
  // two literals give pc 12.
  int startPc = 4 * int(code.literals.size()) + 4;
  std::istringstream in(disassemble(code.bytecodes.data(), code.bytecodes.size(), startPc,
                                    code.set, lit));
  std::string lineText, hex;
  int expectPc = startPc;
  while (std::getline(in, lineText)) {
    std::istringstream fields(lineText);
    int pc;
    std::string bytes, text;
    fields >> pc >> bytes;
    // Takes the rest of the line, spaces included, where >> would stop after one word.
    std::getline(fields, text);
    EXPECT_EQ(expectPc, pc) << lineText;
    // Two hex digits make a byte, so a line with "8F0000" moves the expected pc on by 3.
    expectPc += int(bytes.size() / 2);
    hex += bytes;
    for (const char* bad : {"unknown", "truncated", "extA", "extB", "illegal"})
      EXPECT_EQ(std::string::npos, text.find(bad)) << lineText;
  }
  std::string want;
  for (char c : hexOf(code.bytecodes))
    if (c != ' ') want += c;
  EXPECT_EQ(want, hex);
  // Blocks that are code objects of their own have their own start pc, so each is checked
  // separately, at any depth of nesting.
  for (const auto& l : code.literals)
    if (l.kind == Literal::Kind::Block) checkTiles(*l.block);
}

TEST(Disassembler, RoundTripsTheBytecodeTable) {
  for (const auto& c : bytecodeCases()) {
    SCOPED_TRACE(c.what);
    checkTiles(*compile(c.source, BytecodeSet::Primary));
    checkTiles(*compile(c.source, BytecodeSet::Alternate));
  }
}

TEST(Disassembler, PrimaryForms) {
  // Jumps count from the next instruction: 99 at pc 13 skips two bytes from 14 to 16, and 90 at pc
  // 15 skips one from 16 to 17.
  EXPECT_EQ(
      "12 10 pushTemp: 0\n"
      "13 99 jumpFalse: 16\n"
      "14 76 pushInt: 1\n"
      "15 90 jump: 17\n"
      "16 77 pushInt: 2\n"
      "17 7C returnTop\n",
      disasm("10 99 76 90 77 7C", BytecodeSet::Primary, 12));
  // The forms are placed at pc 4. For A3 F1 the next pc is 6 and the distance is -256 + 241 = -15,
  // so the target is -9.
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"8F 31 00 0D", "pushClosure copied: 3 numArgs: 1 to: 21"},
      {"A3 F1", "jump: -9"},
      {"AC 0A", "jumpFalse: 16"},
      {"A8 02", "jumpTrue: 8"},
      {"84 20 05", "superSend: L5 numArgs: 0"},
      {"84 09 00", "send: L0 numArgs: 9"},
      {"84 E0 07", "storeIntoLitVar: L7"},
      {"84 40 42", "pushRcvr: 66"},
      {"80 C3", "pushLitVar: L3"},
      {"81 41", "storeIntoTemp: 1"},
      {"82 C1", "popIntoLitVar: L1"},
      {"81 80", "illegalStore"},
      {"83 61", "send: L1 numArgs: 3"},
      {"86 20", "send: L32 numArgs: 0"},
      {"8A 82", "popIntoNewArray: 2"},
      {"8B 2C 01", "callPrimitive: 300"},
      {"8D 00 01", "storeIntoRemoteTemp: 0 inVector: 1"},
      {"BA", "specialSend: \\\\"},
      {"F0", "send: L0 numArgs: 2"},
      {"7E", "unknown"},
      {"8F 01", "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string out = disasm(c.hex, BytecodeSet::Primary, 4);
    std::string hex;
    for (const char* p = c.hex; *p; ++p)
      if (*p != ' ') hex += *p;
    EXPECT_EQ("4 " + hex + " " + c.text + "\n", out);
  }
}

TEST(Disassembler, AlternateFormsShowTheirPrefixes) {
  // Prefixes are folded into the line of the instruction they extend. E1 FF ED F0 has distance
  // -256 + 240 = -16 from pc 8, hence -8. In E0 01 E1 01 EA 0A, the byte 0A holds literal 1 and 2
  // arguments; the prefixes add 32 and 8, giving L33 and 10.
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"E1 FF ED F0", "jump: -8"},
      {"E1 FF E8 00", "pushInt: -256"},
      {"E1 01 E8 07", "pushInt: 263"},
      {"E0 01 E1 01 EA 0A", "send: L33 numArgs: 10"},
      {"E1 40 EB 09", "directedSuperSend: L1 numArgs: 1"},
      {"EB 08", "superSend: L1 numArgs: 0"},
      {"E0 01 E4 02", "pushLit: L258"},
      {"E0 01 E2 2B", "pushRcvr: 299"},
      {"E9 61", "pushChar: 97"},
      {"F9 00 C2", "pushFullClosure: L0 copied: 2 noOuterContext receiverOnStack"},
      {"FA 0A 05", "pushClosure copied: 1 numArgs: 2 to: 12"},
      {"FB 00 01", "pushRemoteTemp: 0 inVector: 1"},
      {"FC 03 82", "storeIntoRcvr: 3 ofTemp: 2"},
      {"E1 01 52", "pushActiveProcess"},
      {"F8 3C 00", "callPrimitive: 60"},
      {"E7 82", "popIntoNewArray: 2"},
      {"5D", "blockReturnNil"},
      {"7F", "specialSend: y"},
      {"C7", "jumpFalse: 13"},
      {"BB", "jumpTrue: 9"},
      {"54", "unknown"},
      {"F9 00", "truncated"},
      {"E1", "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    std::string out = disasm(c.hex, BytecodeSet::Alternate, 4);
    std::string hex;
    for (const char* p = c.hex; *p; ++p)
      if (*p != ' ') hex += *p;
    EXPECT_EQ("4 " + hex + " " + c.text + "\n", out);
  }
  // A prefix before an instruction that does not read it stands alone.
  EXPECT_EQ("8 E001 extA: 1\n10 4C pushSelf\n", disasm("E0 01 4C", BytecodeSet::Alternate, 8));
}

}  // namespace
}  // namespace imgbuild::testing
