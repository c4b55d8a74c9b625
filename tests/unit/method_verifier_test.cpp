// The method verifier over tables of byte sequences, and its decoder's
// lengths against the JIT's descriptor table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jit/bytecode_descriptors.h"
#include "vm/exec/bytecode_decoding.h"
#include "vm/exec/method_verifier.h"

namespace {

struct Method {
  std::vector<uint8_t> storage;
  MethodBytes bytes;
};

// A method of literals literals and temps temporaries (no arguments) with
// the given bytecodes; slot 0 and the literals are zeros.
Method makeMethod(const std::vector<uint8_t>& code, bool alternate, vlInt literals = 0, vlInt temps = 0,
                  bool primitive = false) {
  Method m;
  m.storage.assign(static_cast<size_t>(4 + 4 * literals), 0);
  m.storage.insert(m.storage.end(), code.begin(), code.end());
  m.bytes = MethodBytes{m.storage.data(), static_cast<vlInt>(m.storage.size()), literals, temps, 0,
                        primitive, false, alternate, nullptr, nullptr};
  return m;
}

std::string verdictOf(const Method& m) {
  MethodVerdict v = verifyMethodBytes(m.bytes, -1, nullptr);
  return v.error ? v.error : "";
}

struct Case {
  const char* expected;  // a part of the error, "" for a method that passes
  std::vector<uint8_t> code;
  vlInt literals;
  vlInt temps;
  bool primitive;
};

TEST(MethodVerifier, PrimarySetTable) {
  const std::vector<Case> cases = {
      {"", {112, 124}, 0, 0, false},
      {"", {16, 124}, 0, 1, false},
      {"", {32, 124}, 1, 0, false},
      {"literal index", {33, 124}, 1, 0, false},
      {"literal index", {128, 129, 124}, 1, 0, false},
      {"literal index", {209, 124}, 0, 0, false},
      {"literal index", {133, 0, 124}, 0, 0, false},  // a super send needs the class literal
      {"temporary index", {16, 124}, 0, 0, false},
      {"temporary index", {112, 104, 120}, 0, 0, false},
      {"temporary index", {140, 0, 1, 124}, 0, 1, false},
      {"outside", {151, 120}, 0, 0, false},
      {"outside", {163, 200, 120}, 0, 0, false},
      {"inside an instruction", {163, 255, 120}, 0, 0, false},
      {"inside an instruction", {113, 168, 1, 128, 128, 124}, 1, 0, false},
      {"", {113, 153, 112, 124, 120}, 0, 0, false},  // jump-if-false over a push
      {"runs off the end", {112}, 0, 0, false},
      {"outside", {113, 152, 120}, 0, 0, false},  // a jump to the end
      {"cut short", {132}, 0, 0, false},
      {"cut short", {143, 0, 0}, 0, 0, false},
      {"", {120, 132}, 0, 0, false},  // what cannot run is not decoded
      {"", {126}, 0, 0, false},       // an unknown bytecode's send comes back to it
      {"", {128, 128, 129, 128, 124}, 1, 0, false},  // the illegal store stops the VM by itself
      // blocks: body bounds, their own temporaries, jumps that stay inside
      {"", {143, 0, 0, 2, 115, 125, 124}, 0, 0, false},
      {"", {16, 143, 17, 0, 3, 16, 17, 125, 124}, 0, 1, false},
      {"temporary index", {143, 0, 0, 2, 17, 125, 124}, 0, 1, false},
      {"", {143, 0, 0, 3, 115, 16, 125, 124}, 0, 0, false},  // a pushed nil is the block's temporary
      {"past the end", {143, 0, 0, 9, 115, 125, 124}, 0, 0, false},
      {"past the end", {143, 0, 0, 2, 115, 125}, 0, 0, false},
      {"runs off the end", {143, 0, 0, 1, 115, 124}, 0, 0, false},
      {"outside", {143, 0, 0, 2, 144, 125, 124}, 0, 0, false},  // from the block into its method
      {"two blocks", {143, 0, 0, 2, 115, 125, 163, 252, 124}, 0, 0, false},  // from the method into a block
      // the primitive bit and callPrimitive
      {"", {139, 7, 0, 112, 124}, 0, 0, true},
      {"primitive its bytecodes do not call", {112, 124}, 0, 0, true},
      {"primitive its bytecodes do not call", {139, 7}, 0, 0, true},
      {"not the method's first", {139, 7, 0, 124}, 0, 0, false},
      {"error code", {139, 7, 0, 129, 64, 124}, 0, 0, true},
      {"", {139, 7, 0, 129, 64, 124}, 0, 1, true},
      {"do not fit its context", {112, 124}, 0, 17, false},
  };
  for (const Case& c : cases) {
    Method m = makeMethod(c.code, false, c.literals, c.temps, c.primitive);
    const std::string verdict = verdictOf(m);
    if (*c.expected == 0) {
      EXPECT_EQ("", verdict) << "case " << &c - cases.data();
    } else {
      EXPECT_NE(std::string::npos, verdict.find(c.expected)) << "case " << &c - cases.data() << ": " << verdict;
    }
  }
}

TEST(MethodVerifier, AlternateSetTable) {
  const std::vector<Case> cases = {
      {"", {76, 92}, 0, 0, false},
      {"", {64, 92}, 0, 1, false},
      {"literal index", {33, 92}, 1, 0, false},
      {"literal index", {224, 1, 228, 0, 92}, 255, 0, false},  // 256
      {"", {224, 1, 228, 0, 92}, 257, 0, false},
      {"temporary index", {229, 1, 92}, 0, 1, false},
      {"temporary index", {251, 0, 130, 92}, 0, 2, false},  // remote field of temporary 2
      {"malformed", {225, 1, 76, 92}, 0, 0, false},  // B left pending
      {"malformed", {224, 1, 237, 0, 88}, 0, 0, false},  // A left pending by a jump
      {"", {225, 0, 232, 7, 92}, 0, 0, false},
      {"", {225, 255, 232, 0, 92}, 0, 0, false},
      {"outside", {225, 255, 237, 0, 88}, 0, 0, false},
      {"inside an instruction", {225, 255, 237, 253, 88}, 0, 0, false},  // onto the prefix's operand
      {"inside an instruction", {225, 255, 237, 254, 88}, 0, 0, false},  // between prefix and bytecode
      {"", {77, 192, 76, 92, 88}, 0, 0, false},
      {"runs off the end", {76}, 0, 0, false},
      {"cut short", {228}, 0, 0, false},
      {"cut short", {225, 1}, 0, 0, false},
      {"", {250, 0, 2, 79, 94, 92}, 0, 0, false},
      {"past the end", {250, 0, 9, 79, 94, 92}, 0, 0, false},
      {"", {248, 7, 0, 76, 92}, 0, 0, true},
      {"primitive its bytecodes do not call", {76, 92}, 0, 0, true},
      {"literal index", {249, 0, 0, 92}, 0, 0, false},
      // extB counts negative while it is still 0, as the interpreter reads it:
      // a jump back to the start, and a super send of a negative argument count.
      {"", {76, 225, 0, 225, 255, 237, 249}, 0, 0, false},
      {"malformed", {225, 0, 225, 152, 235, 8, 92}, 2, 0, false},
      // Prefixes past the bound are refused even where 32-bit arithmetic
      // would wrap them back to a small index.
      {"malformed", {224, 128, 224, 0, 224, 0, 224, 0, 228, 0, 92}, 1, 0, false},
  };
  for (const Case& c : cases) {
    Method m = makeMethod(c.code, true, c.literals, c.temps, c.primitive);
    const std::string verdict = verdictOf(m);
    if (*c.expected == 0) {
      EXPECT_EQ("", verdict) << "case " << &c - cases.data();
    } else {
      EXPECT_NE(std::string::npos, verdict.find(c.expected)) << "case " << &c - cases.data() << ": " << verdict;
    }
  }
}

// pcs as a resumed context or a closure names them (0-based from slot 0;
// the first bytecode is at 4 without literals).
TEST(MethodVerifier, FactsOfPCs) {
  Method m = makeMethod({143, 0x11, 0, 4, 115, 16, 17, 125, 124}, false, 0, 1);
  struct {
    vlInt pc;
    bool start, inBlock, startsBlock;
    vlInt temps;
  } rows[] = {{4, true, false, false, 1},  {5, false, false, false, 0}, {7, false, false, false, 0},
              {8, true, true, true, 2},    {9, true, true, false, 3},   {12, true, false, false, 1},
              {3, false, false, false, 0}, {13, false, false, false, 0}};
  for (const auto& r : rows) {
    PCFacts f;
    EXPECT_EQ(nullptr, verifyMethodBytes(m.bytes, r.pc, &f).error);
    EXPECT_EQ(r.start, f.instructionStart) << r.pc;
    EXPECT_EQ(r.inBlock, f.inBlock) << r.pc;
    EXPECT_EQ(r.startsBlock, f.startsBlock) << r.pc;
    EXPECT_EQ(r.temps, f.frameTemps) << r.pc;
    if (r.startsBlock) {
      EXPECT_EQ(1, f.blockNumArgs);
      EXPECT_EQ(1, f.blockNumCopied);
    }
    if (r.inBlock) {
      EXPECT_EQ(8, f.blockStart);
    }
  }
}

// Every bytecode, with enough operand bytes after it, decodes to the length
// the JIT's descriptor table gives it (the prefixes with a bytecode that
// reads them, which adds its own length).
TEST(MethodVerifier, DecodedLengthsAgreeWithTheDescriptorTable) {
  for (int set = 0; set < 2; set++) {
    for (int b = 0; b < 256; b++) {
      const bool alternate = set == 1;
      std::vector<uint8_t> code = {static_cast<uint8_t>(b), 0, 0, 0, 0, 0};
      vlInt extra = 0;
      if (alternate && (b == 224 || b == 225)) {
        code = {static_cast<uint8_t>(b), 0, 95, 0, 0, 0};  // a no-op that clears both
        extra = 1;
      }
      DecodedInstruction d = decodeInstructionAt(code.data(), 0, static_cast<vlInt>(code.size()), alternate);
      const vlInt expected = generatorTable[static_cast<size_t>(b + 256 * set)].numBytes + extra;
      EXPECT_EQ(expected, d.length) << (alternate ? "alternate " : "primary ") << b;
    }
  }
}

}  // namespace
