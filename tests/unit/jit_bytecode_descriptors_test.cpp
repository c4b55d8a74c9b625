// The bytecode descriptor table against the image builder's disassembler, an
// independent reading of both sets: every bytecode's length and kind; then
// the prefix accumulation and the span functions on their edge values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgbuild/compiler.h"
#include "imgbuild/disassembler.h"
#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "tests/unit/test_heap.h"
#include "vm/memory/object_format.h"
#include "tests/unit/jit_compile_scope.h"

namespace {

struct Disassembled {
  int length;
  std::string text;
};

// The builder's reading of byte b followed by zero bytes (a one-byte
// "push receiver variable 0" in both sets, so a prefix is followed by an
// instruction that does not read it and is shown on its own).
Disassembled disassembled(int b, imgbuild::BytecodeSet set) {
  uint8_t code[8] = {static_cast<uint8_t>(b)};
  std::string out = imgbuild::disassemble(code, sizeof code, 0, set, [](int i) { return "L" + std::to_string(i); });
  std::string first = out.substr(0, out.find('\n'));
  size_t hexStart = first.find(' ') + 1;
  size_t hexEnd = first.find(' ', hexStart);
  return {static_cast<int>(hexEnd - hexStart) / 2, first.substr(hexEnd + 1)};
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The opcode the JIT inlines for a special selector, by the builder's name.
Opcode inlinedOpcodeFor(const std::string& selector) {
  static const struct {
    const char* selector;
    Opcode opcode;
  } inlined[] = {{"+", Opcode::AddRR},           {"-", Opcode::SubRR},
                 {"<", Opcode::JumpLess},        {">", Opcode::JumpGreater},
                 {"<=", Opcode::JumpLessOrEqual}, {">=", Opcode::JumpGreaterOrEqual},
                 {"=", Opcode::JumpZero},        {"~=", Opcode::JumpNonZero},
                 {"bitAnd:", Opcode::AndRR},     {"bitOr:", Opcode::OrRR}};
  for (const auto& i : inlined)
    if (selector == i.selector) return i.opcode;
  return static_cast<Opcode>(0);
}

TEST(BytecodeDescriptors, EveryBytecodeOfBothSetsHasTheBuildersLengthAndKind) {
  for (int index = 0; index < NumBytecodeDescriptors; index++) {
    const bool alternate = index >= 256;
    const int b = index & 255;
    const BytecodeDescriptor& d = generatorTable[index];
    Disassembled dis = disassembled(b, alternate ? imgbuild::BytecodeSet::Alternate : imgbuild::BytecodeSet::Primary);
    const std::string& t = dis.text;
    SCOPED_TRACE((alternate ? "alternate " : "primary ") + std::to_string(b) + ": " + t);

    EXPECT_EQ(dis.length, d.numBytes);
    // The builder never emits the trap (217) or the instance-of jump (254)
    // of the alternate set and reads them as unknown; the JIT refuses both.
    const bool unreadByBuilder = alternate && (b == 217 || b == 254);
    if (unreadByBuilder) {
      EXPECT_FALSE(isUnassigned(&d));
      EXPECT_EQ(UnknownBytecodeResult, d.generator());
      continue;
    }
    EXPECT_EQ(t == "unknown", isUnassigned(&d));
    EXPECT_EQ(startsWith(t, "extA:") || startsWith(t, "extB:"), d.isPrefix && !isUnassigned(&d));
    EXPECT_EQ(startsWith(t, "return") || startsWith(t, "blockReturn"), d.returns);
    EXPECT_EQ(startsWith(t, "blockReturn") ? 0 : d.returns, d.hasMapEntryInBlock);
    EXPECT_EQ(startsWith(t, "pushClosure "), d.createsBlock);
    EXPECT_EQ(startsWith(t, "jump"), isBranch(&d));
    EXPECT_EQ(startsWith(t, "jumpTrue:"), d.branchIfTrue);
    EXPECT_EQ(startsWith(t, "jumpFalse:"), d.branchIfFalse);
    EXPECT_EQ(d.numBytes == 1 && startsWith(t, "popIntoRcvr:"), d.isShortInstVarStore);

    const bool send = t.find("end: ") != std::string::npos;  // send:, superSend:, specialSend:
    if (!send) {
      EXPECT_EQ(t.find("Rcvr") != std::string::npos, d.refersToInstVar);
    }
    if (startsWith(t, "specialSend: ")) {
      std::string selector = t.substr(std::strlen("specialSend: "));
      EXPECT_EQ(inlinedOpcodeFor(selector), d.opcode);
      // ==, ~~ and class are inlined without a send and so without a map entry.
      EXPECT_EQ(selector != "==" && selector != "~~" && selector != "class", d.hasMapEntry);
    } else if (send) {
      EXPECT_TRUE(d.hasMapEntry);
    } else if (isBranch(&d)) {
      // Conditional jumps, backward jumps and the prefixed long jump carry a
      // map entry; a forward jump of fixed direction does not.
      const bool backward = t.find("jump: -") != std::string::npos ||
                            (d.spanFunction == v3LongBranchDistance && (b & 7) < 4);
      EXPECT_EQ(d.branchIfTrue || d.branchIfFalse || backward || d.spanFunction == v4LongBranchDistance,
                d.hasMapEntry);
    } else {
      EXPECT_FALSE(d.hasMapEntry);
    }
  }
}

TEST(BytecodeDescriptors, PushesPopsReturnsStoresJumpsAndSendsHaveGeneratorsAndEverythingElseIsRefused) {
  for (int index = 0; index < NumBytecodeDescriptors; index++) {
    const bool alternate = index >= 256;
    const BytecodeDescriptor& d = generatorTable[index];
    const std::string t =
        disassembled(index & 255, alternate ? imgbuild::BytecodeSet::Alternate : imgbuild::BytecodeSet::Primary).text;
    SCOPED_TRACE(std::to_string(index) + ": " + t);
    // What the builder's text names, nothing of the table's.
    const bool isSend = startsWith(t, "send") || startsWith(t, "superSend") || startsWith(t, "special");
    const bool compiled = startsWith(t, "push") || t == "pop" || t == "dup" || startsWith(t, "return") ||
                          startsWith(t, "blockReturn") || startsWith(t, "popInto") || startsWith(t, "storeInto") ||
                          startsWith(t, "jump") || isSend;
    const bool refusedOrOwn = d.generator == notYetCompiledBytecode || d.generator == unknownBytecode ||
                              d.isPrefix || d.generator == genCallPrimitiveBytecode ||
                              d.generator == genExtNopBytecode || d.generator == genUnconditionalTrapBytecode ||
                              d.generator == genExtJumpIfNotInstanceOfBehaviorsBytecode;
    EXPECT_EQ(!compiled, refusedOrOwn);
  }
  // A refused bytecode must answer a compile failure, never success with
  // nothing emitted.
  EXPECT_EQ(UnknownBytecodeResult, notYetCompiledBytecode());
  EXPECT_EQ(UnknownBytecodeResult, unknownBytecode());
}

TEST(BytecodeDescriptors, PrefixesAccumulateExtAUnsignedAndExtBSignedFromItsFirstByte) {
  JitCompileScope compile;
  struct Case {
    vlInt expected;
    vlInt prefix;  // 224 extA, 225 extB
    std::vector<vlInt> bytes;
  } cases[] = {
      {-1, 225, {255}},       {-256, 225, {255, 0}}, {-1, 225, {0, 255}},
      {511, 225, {1, 255}},   {258, 224, {1, 2}},    {65535, 224, {255, 255}},
  };
  for (const Case& c : cases) {
    cs->extA = cs->extB = 0;
    for (vlInt b : c.bytes) {
      cs->byte1 = b;
      EXPECT_EQ(0, generatorTable[c.prefix + 256].generator());
    }
    EXPECT_EQ(c.expected, c.prefix == 224 ? cs->extA : cs->extB);
  }
  cs->extA = cs->extB = 7;
  EXPECT_EQ(0, genExtNopBytecode());
  EXPECT_EQ(0, cs->extA + cs->extB);
}

// Span functions read the method's bytes: a word object in a test heap
// stands for a method whose bytecodes start at byte 0.
class SpanFunctions : public testing::Test {
 protected:
  vlInt methodWith(std::vector<uint8_t> bytes) {
    vlInt obj = allocateOldWordObject(BaseHeaderSize + 16);
    for (size_t i = 0; i < bytes.size(); i++) byteAtput(obj + BaseHeaderSize + static_cast<vlInt>(i), bytes[i]);
    return obj;
  }
  static vlInt span(int index, vlInt pc, vlInt prefixes, vlInt method) {
    const BytecodeDescriptor* d = &generatorTable[index];
    return d->spanFunction(d, pc, prefixes, method);
  }
  TestHeap heap;
};

TEST_F(SpanFunctions, BranchesAndBlocksMeasureFromTheBytecodesEnd) {
  EXPECT_EQ(-1024, span(160, 0, 0, methodWith({160, 0})));
  EXPECT_EQ(1023, span(167, 0, 0, methodWith({167, 255})));
  EXPECT_EQ(8, span(151, 0, 0, methodWith({151})));
  // The alternate set's short jumps share the primary set's span function.
  EXPECT_EQ(8, span(256 + 199, 0, 0, methodWith({199})));
  EXPECT_EQ(1, span(256 + 184, 0, 0, methodWith({184})));
  EXPECT_EQ(3 * 256 + 7, span(175, 0, 0, methodWith({175, 7})));
  EXPECT_EQ(0x1234, span(143, 0, 0, methodWith({143, 0x21, 0x12, 0x34})));
  // An extB prefix of 255 before the alternate jump: a backward distance.
  EXPECT_EQ(-2, span(256 + 237, 2, 1, methodWith({225, 255, 237, 254})));
  // extA prefixes are skipped when extB is rebuilt.
  EXPECT_EQ(258, span(256 + 238, 4, 2, methodWith({225, 1, 224, 9, 238, 2})));
  EXPECT_EQ(-256 * 256 + 5, span(256 + 254, 4, 2, methodWith({225, 255, 225, 0, 254, 0, 5})));
  // The closure states its own prefix count in byte 1's top bits; the
  // driver's count (here 0) is ignored.
  EXPECT_EQ(1 * 256 + 16, span(256 + 250, 4, 0, methodWith({224, 0, 225, 1, 250, 0x80, 16})));
  EXPECT_EQ(16, span(256 + 250, 4, 0, methodWith({224, 0, 225, 1, 250, 0x00, 16})));
}

TEST(BytecodeDescriptors, NeedsFrameWhereAFramelessMethodCannotReachItsValues) {
  JitCompileScope compile;
  cs->methodOrBlockNumArgs = 3;
  cs->byte0 = 16 + 3;
  EXPECT_TRUE(generatorTable[16].needsFrameFunction(0));
  cs->byte0 = 16 + 2;
  EXPECT_FALSE(generatorTable[16].needsFrameFunction(0));
  cs->byte0 = 256 + 64 + 2;
  EXPECT_FALSE(generatorTable[256 + 64].needsFrameFunction(0));
  EXPECT_TRUE(generatorTable[199].needsFrameFunction(2));
  EXPECT_FALSE(generatorTable[199].needsFrameFunction(1));
  cs->inBlock = 1;
  EXPECT_TRUE(generatorTable[120].needsFrameFunction(0));
  cs->inBlock = 0;
  EXPECT_FALSE(generatorTable[120].needsFrameFunction(0));
  EXPECT_EQ(nullptr, generatorTable[131].needsFrameFunction);  // a send always needs a frame
}

TEST(BytecodeDescriptors, CallPrimitiveIsAcceptedOnlyAtTheStartAndNeverInline) {
  JitCompileScope compile;
  cs->initialPC = 8;
  cs->bytecodePC = 8;
  cs->byte2 = 0;
  EXPECT_EQ(0, genCallPrimitiveBytecode());
  cs->byte2 = 128;
  EXPECT_EQ(UnknownBytecodeResult, genCallPrimitiveBytecode());
  cs->byte2 = 0;
  cs->bytecodePC = 11;
  EXPECT_EQ(UnknownBytecodeResult, genCallPrimitiveBytecode());
}

}  // namespace
