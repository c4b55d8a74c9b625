// The bytecode sets' description against the image builder, an independent
// reading of both sets: its disassembler's reading of every byte (with
// operand patterns and prefixes) and what its two encoders emit for each
// instruction at the edges of its forms; and the decoding's own edges (the
// prefix rule, instructions cut short).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgbuild/compiler_internal.h"
#include "imgbuild/disassembler.h"
#include "vm/bytecode_sets.h"

namespace {

using K = BytecodeKind;
using imgbuild::BytecodeSet;
using imgbuild::Instr;
using imgbuild::Op;

// rfind with position 0 can match nowhere but at the start, so a miss costs one comparison and not
// a search of the whole text.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// One line of the disassembler's output with its address column dropped: how many bytes the
// instruction took and the text that names it.
struct Line {
  int length;
  std::string text;
};

// Runs the builder's disassembler over all of the code from pc 0 and cuts its output into lines.
// Literals are labelled with an L and their number, through the callback, so that numberAfter can
// read a literal's index as it reads any other operand. The parsing relies on each line ending in
// a newline.
std::vector<Line> disassembled(const std::vector<uint8_t>& code, BytecodeSet set) {
  std::string out = imgbuild::disassemble(code.data(), code.size(), 0, set, [](int i) { return "L" + std::to_string(i); });
  std::vector<Line> lines;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    // A line reads as address, hex digits, text, parted by single spaces. The hex has two digits a
    // byte and no gaps, so its width gives the length: "8041" is four characters, thus 2 bytes.
    size_t hexStart = line.find(' ') + 1;
    size_t hexEnd = line.find(' ', hexStart);
    lines.push_back({static_cast<int>(hexEnd - hexStart) / 2, line.substr(hexEnd + 1)});
    at = end + 1;
  }
  return lines;
}

// The kind the disassembler's text names (nothing of the table's in it).
K kindOfText(const std::string& t, bool alternate, int opcode) {
  // No prefix here begins another one: the colon and space keep "pushLit: " apart from
  // "pushLitVar: ", and "jump: " from "jumpTrue: ". The order of the rows therefore does not
  // matter; a new row that begins like an existing one would make it matter.
  static const struct {
    const char* prefix;
    K kind;
  } kinds[] = {
      {"pushRcvr: ", K::PushReceiverVariable},  {"pushTemp: ", K::PushTemporary},
      {"pushLitVar: ", K::PushLiteralVariable}, {"pushLit: ", K::PushLiteralConstant},
      {"pushSelf", K::PushReceiver},            {"pushTrue", K::PushConstant},
      {"pushFalse", K::PushConstant},           {"pushNil", K::PushConstant},
      {"pushChar: ", K::PushCharacter},         {"pushThisContext", K::PushPseudoVariable},
      {"pushActiveProcess", K::PushPseudoVariable}, {"pushNewArray: ", K::PushNewArray},
      {"popIntoNewArray: ", K::PushNewArray},   {"pushRemoteTemp: ", K::PushRemoteTemp},
      {"storeIntoRemoteTemp: ", K::StoreRemoteTemp}, {"popIntoRemoteTemp: ", K::PopStoreRemoteTemp},
      {"pushClosure ", K::PushClosure},         {"pushFullClosure: ", K::PushFullClosure},
      {"storeIntoRcvr: ", K::StoreReceiverVariable}, {"storeIntoTemp: ", K::StoreTemporary},
      {"storeIntoLitVar: ", K::StoreLiteralVariable}, {"popIntoRcvr: ", K::PopStoreReceiverVariable},
      {"popIntoTemp: ", K::PopStoreTemporary},  {"popIntoLitVar: ", K::PopStoreLiteralVariable},
      {"popIntoLit: ", K::Unknown},             {"illegalStore", K::Unknown},
      {"return", K::MethodReturn},              {"blockReturn", K::BlockReturn},
      {"send: ", K::Send},                      {"superSend: ", K::SuperSend},
      {"directedSuperSend: ", K::SuperSend},    {"specialSend: ", K::SpecialSend},
      {"jump: ", K::Jump},                      {"jumpTrue: ", K::JumpIfTrue},
      {"jumpFalse: ", K::JumpIfFalse},          {"nop", K::Nop},
      {"callPrimitive: ", K::CallPrimitive},    {"unknown", K::Unknown},
      {"extA: ", K::ExtendA},                   {"extB: ", K::ExtendB},
  };
  // These two are compared whole: as a prefix, "pop" would also claim texts such as "popIntoTemp:
  // " before the rows could.
  if (t == "pop") return K::Pop;
  if (t == "dup") return K::Dup;
  // The remote forms of the alternate set that name an inst var of a temp.
  if (t.find(" ofTemp: ") != std::string::npos)
    return startsWith(t, "push") ? K::PushRemoteTemp : startsWith(t, "storeInto") ? K::StoreRemoteTemp
                                                                                  : K::PopStoreRemoteTemp;
  // Opcode 232 of the alternate set carries its integer in an operand. The other pushInt texts are
  // one-byte constants, whose value is fixed by the opcode.
  if (startsWith(t, "pushInt: ")) return alternate && opcode == 232 ? K::PushInteger : K::PushConstant;
  for (const auto& k : kinds)
    if (startsWith(t, k.prefix)) return k.kind;
  // Text that no row matches fails the test by name and does not pass as an unknown bytecode, so a
  // wording new to the disassembler is noticed here. The failure is not fatal: the caller carries
  // on with Unknown.
  ADD_FAILURE() << "unread text " << t;
  return K::Unknown;
}

// The number after `label` in the text, with an L (literal) prefix skipped.
long numberAfter(const std::string& t, const char* label) {
  // The first occurrence counts, so the label ": " finds the first operand and a later one needs
  // its own name. In "send: L5 numArgs: 2", ": " gives 5 and "numArgs: " gives 2, since stol stops
  // at the first character that is not a digit. A missing label gives -999999, far from the
  // operands compared here, so the caller's comparison fails.
  size_t at = t.find(label);
  if (at == std::string::npos) return -999999;
  at += std::string(label).size();
  if (t[at] == 'L') at++;
  return std::stol(t.substr(at));
}

// Compares one instruction's text with the table's decoding of it.
// The instruction was decoded from pc 0: it ends at its length.
void expectAgrees(const DecodedBytecode& d, const std::string& t) {
  const BytecodeOperands o = operandsOf(d);
  const bool alternate = d.index >= AlternateSetBase;
  const int opcode = d.index & 255;
  K kind = kindOfText(t, alternate, opcode);
  // The builder never emits the trap (217) or the instance-of jump (254) of
  // the alternate set and reads them as unknown.
  if (alternate && (opcode == 217 || opcode == 254)) {
    EXPECT_EQ(K::Unknown, kind);
    return;
  }
  // A differing kind ends this function but not the caller's loop, so the remaining bytes are
  // still tried. The casts let a failure print the kinds as numbers.
  ASSERT_EQ(static_cast<int>(kind), static_cast<int>(o.kind));
  // Distances count from the end of the instruction, while the text shows the target pc. With the
  // start at 0 the target is length plus distance: a jump of 2 bytes and distance 5 must read as
  // 7. The length includes any prefixes.
  const long end = d.length;
  switch (o.kind) {
    case K::PushReceiverVariable:
    case K::PushTemporary:
    case K::PushLiteralConstant:
    case K::PushLiteralVariable:
    case K::StoreReceiverVariable:
    case K::StoreTemporary:
    case K::StoreLiteralVariable:
    case K::PopStoreReceiverVariable:
    case K::PopStoreTemporary:
    case K::PopStoreLiteralVariable:
      EXPECT_EQ(o.index, numberAfter(t, ": "));
      break;
    case K::PushRemoteTemp:
    case K::StoreRemoteTemp:
    case K::PopStoreRemoteTemp:
      EXPECT_EQ(o.index, numberAfter(t, ": "));
      // The number after the first colon is the slot; the second one says which temporary holds
      // the object or the vector, and its label differs between the two forms.
      EXPECT_EQ(o.tempIndex, numberAfter(t, o.ofObject ? "ofTemp: " : "inVector: "));
      break;
    case K::PushConstant:
      // For the integer constants the value follows from the opcode: 117 is 0 in the primary set,
      // so 116 is -1 and 119 is 2; in the alternate set 80 is 0 and 81 is 1. True, false and nil
      // have no number in their text to compare.
      if (startsWith(t, "pushInt: ")) {
        EXPECT_EQ(opcode - (alternate ? 80 : 117), numberAfter(t, ": "));
      }
      break;
    case K::PushInteger:
    case K::PushCharacter:
      EXPECT_EQ(o.value, numberAfter(t, ": "));
      break;
    case K::PushNewArray:
      EXPECT_EQ(o.value, numberAfter(t, ": "));
      EXPECT_EQ(o.popsIntoArray, startsWith(t, "popInto"));
      break;
    case K::PushClosure:
      EXPECT_EQ(o.numCopied, numberAfter(t, "copied: "));
      EXPECT_EQ(o.numArgs, numberAfter(t, "numArgs: "));
      EXPECT_EQ(end + o.distance, numberAfter(t, "to: "));
      break;
    case K::PushFullClosure:
      EXPECT_EQ(o.index, numberAfter(t, ": "));
      EXPECT_EQ(o.numCopied, numberAfter(t, "copied: "));
      // Two independent flag bits, each shown by the disassembler as a word that is either there
      // or not. Comparing truth values catches a word too many as well as one missing.
      EXPECT_EQ((o.fullClosureFlags & 0x40) != 0, t.find("noOuterContext") != std::string::npos);
      EXPECT_EQ((o.fullClosureFlags & 0x80) != 0, t.find("receiverOnStack") != std::string::npos);
      break;
    case K::Send:
    case K::SuperSend:
      EXPECT_EQ(o.index, numberAfter(t, ": "));
      EXPECT_EQ(o.numArgs, numberAfter(t, "numArgs: "));
      EXPECT_EQ(o.directed, startsWith(t, "directed"));
      break;
    case K::SpecialSend:
      // The selector is whatever follows the first space of the text. The index taken from the
      // table under test is looked up in the builder's own list, which ties both the order of the
      // selectors and their argument counts to it.
      EXPECT_EQ(std::string(imgbuild::kSpecialSelectors[o.index].selector), t.substr(t.find(' ') + 1));
      EXPECT_EQ(imgbuild::kSpecialSelectors[o.index].numArgs, o.numArgs);
      break;
    case K::Jump:
    case K::JumpIfTrue:
    case K::JumpIfFalse:
      EXPECT_EQ(end + o.distance, numberAfter(t, ": "));
      break;
    case K::CallPrimitive:
      EXPECT_EQ(o.value, numberAfter(t, ": "));
      break;
    default:
      break;
  }
  const vlInt effect = stackEffectOf(d);
  switch (o.kind) {
    case K::Send:
    case K::SpecialSend:
      // A send takes the receiver and its arguments off the stack and puts one result back. With
      // two arguments that is three off and one on, so -2; with none the depth stays the same.
      EXPECT_EQ(-o.numArgs, effect);
      break;
    case K::Pop:
    case K::PopStoreReceiverVariable:
    case K::PopStoreTemporary:
    case K::PopStoreLiteralVariable:
    case K::PopStoreRemoteTemp:
      EXPECT_EQ(-1, effect);
      break;
    case K::Dup:
    case K::PushReceiverVariable:
    case K::PushTemporary:
    case K::PushLiteralConstant:
    case K::PushLiteralVariable:
    case K::PushConstant:
      EXPECT_EQ(1, effect);
      break;
    default:
      break;
  }
}

TEST(BytecodeSets, EveryByteOfBothSetsReadsAsTheBuildersDisassemblerReadsIt) {
  // Three bytes go after each opcode, whether it takes them or not. The first bytes run through
  // all four values of the top two bits (0x00, 0x40, 0x81, 0xFF give 0, 1, 2, 3), so an operand
  // that packs a choice in those bits has each choice tried.
  const std::vector<std::vector<uint8_t>> operandPatterns = {{0, 0, 0}, {0x81, 0x42, 0xC3}, {0x3F, 0x7F, 0x01},
                                                             {0xFF, 0xFF, 0xFF}, {0x40, 0x80, 0x10}};
  // Prefixes before an alternate-set instruction: none, extA, extB positive
  // and negative, and both.
  const std::vector<std::vector<uint8_t>> prefixes = {
      {}, {224, 3}, {225, 2}, {225, 0xFF}, {224, 1, 224, 2, 225, 1}, {225, 64}, {225, 65, 224, 7}};
  for (int index = 0; index < NumBytecodes; index++) {
    const bool alternate = index >= AlternateSetBase;
    const int opcode = index & 255;
    if (alternate && isPrefixKind(bytecodeInfo(index).kind)) continue;  // read as prefixes below
    // The primary set has no prefixes, so its bytes run once, with an empty one.
    for (const auto& prefix : alternate ? prefixes : std::vector<std::vector<uint8_t>>{{}}) {
      for (const auto& operands : operandPatterns) {
        std::vector<uint8_t> code = prefix;
        code.push_back(static_cast<uint8_t>(opcode));
        code.insert(code.end(), operands.begin(), operands.end());
        // The disassembler reads the buffer to its end, so operand bytes the instruction does not
        // take are read as instructions of their own. The padding gives those something to take as
        // operands. It must be a one-byte instruction of the set in question, hence the two
        // values.
        code.resize(code.size() + 4, alternate ? 95 : 135);  // padding: nop, pop
        SCOPED_TRACE((alternate ? "alternate " : "primary ") + std::to_string(opcode) + " after " +
                     std::to_string(prefix.size() / 2) + " prefixes, operand " + std::to_string(operands[0]));
        const DecodedBytecode d = decodeBytecodeAt(code.data(), static_cast<vlInt>(code.size()), 0,
                                                   alternate ? AlternateSetBase : PrimarySetBase);
        // A prefix is two bytes, its opcode and a value, and belongs to the instruction it
        // precedes: its bytes count in the length, while the index stays that of the instruction
        // itself.
        ASSERT_EQ(static_cast<vlInt>(prefix.size() + bytecodeInfo(index).numBytes), d.length);
        ASSERT_EQ(static_cast<vlInt>(prefix.size() / 2), d.numPrefixes);
        ASSERT_EQ(index, d.index);
        // The builder shows the prefixes an instruction does not read on
        // lines of their own: the instruction's line ends where the table's
        // decoding does.
        std::vector<Line> lines = disassembled(code, alternate ? BytecodeSet::Alternate : BytecodeSet::Primary);
        // For {224, 3} before a one-byte instruction the table gives length 3. A builder that
        // shows the prefix apart gives 2 and then 1; one that reads it into the instruction gives
        // a single line of 3. Adding up the skipped lines makes both come out alike.
        size_t at = 0;
        int bytes = 0;
        while (at < lines.size() && (startsWith(lines[at].text, "extA: ") || startsWith(lines[at].text, "extB: ")))
          bytes += lines[at++].length;
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(d.length, bytes + lines[at].length);
        expectAgrees(d, lines[at].text);
      }
    }
  }
}

// A leading zero leaves extB zero, so the byte after it counts negative again.
TEST(BytecodeSets, PrefixesAccumulateExtAUnsignedAndExtBSignedFromItsFirstByte) {
  // A further prefix shifts what is there by 8 bits and adds its byte: 224 1, 224 2 gives 1 * 256
  // + 2 = 258. For extB a byte of 128 or more counts negative while extB is still zero: 225 255
  // gives -1, and a following 225 0 gives -256. After 225 1 the byte 255 is plain, giving 256 +
  // 255 = 511.
  struct Case {
    vlInt expectedA, expectedB;
    std::vector<uint8_t> prefixes;
  } cases[] = {
      {0, -1, {225, 255}},       {0, -256, {225, 255, 225, 0}}, {0, -1, {225, 0, 225, 255}},
      {0, 511, {225, 1, 225, 255}}, {258, 0, {224, 1, 224, 2}}, {65535, 0, {224, 255, 224, 255}},
      {1, -2, {224, 1, 225, 254}}, {0, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code = c.prefixes;
    // Prefixes alone decode to nothing, so an instruction has to follow them; a nop leaves the
    // accumulated values as they are.
    code.push_back(95);
    DecodedBytecode d = decodeBytecodeAt(code.data(), static_cast<vlInt>(code.size()), 0, AlternateSetBase);
    EXPECT_EQ(c.expectedA, d.extA);
    EXPECT_EQ(c.expectedB, d.extB);
    EXPECT_EQ(static_cast<vlInt>(code.size()), d.length);
  }
}

TEST(BytecodeSets, AnInstructionCutShortByTheEndDecodesToNothing) {
  // In order: an instruction missing the last of three operands, one missing its sole operand, a
  // prefix without its value, a prefix with no instruction after it, a prefixed instruction
  // lacking an operand, and no code at all. Length 0 is the decoder's sign for each, and callers
  // must test for it before they step by the length.
  const struct {
    vlInt set;
    std::vector<uint8_t> code;
  } cases[] = {{PrimarySetBase, {143, 0, 0}}, {PrimarySetBase, {132}}, {AlternateSetBase, {224}},
               {AlternateSetBase, {224, 1}},  {AlternateSetBase, {225, 1, 250, 0}}, {PrimarySetBase, {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(0, decodeBytecodeAt(c.code.data(), static_cast<vlInt>(c.code.size()), 0, c.set).length);
  }
  // Decoding from the middle: the instruction at 1 takes two bytes, and the one at 3 ends exactly
  // at the end and still counts as whole. A pc equal to the size, or below zero, gives 0.
  const uint8_t code[] = {16, 128, 0x41, 124};
  EXPECT_EQ(2, decodeBytecodeAt(code, 4, 1, PrimarySetBase).length);
  EXPECT_EQ(1, decodeBytecodeAt(code, 4, 3, PrimarySetBase).length);
  EXPECT_EQ(0, decodeBytecodeAt(code, 4, 4, PrimarySetBase).length);
  EXPECT_EQ(0, decodeBytecodeAt(code, 4, -1, PrimarySetBase).length);
}

// ---- The builder's encoders -------------------------------------------------------

struct Encoded {
  K kind;
  vlInt index, numArgs, distance, value;
};

// Encodes one instruction with the builder and decodes its bytes with the
// table: the bytes must be whole instructions, the last one of the expected
// kind with the instruction's operands.
void expectEncodingDecodes(BytecodeSet set, const Instr& in, int distance, std::vector<K> kinds, const Encoded& e) {
  const imgbuild::SetTraits& traits = set == BytecodeSet::Primary ? imgbuild::kPrimaryTraits : imgbuild::kAlternateTraits;
  std::vector<uint8_t> bytes;
  // The encoder answers null when it succeeds, or a message, and appends its bytes to the vector.
  const char* error = traits.encode(in, distance, 0, bytes);
  ASSERT_EQ(nullptr, error) << error;
  const vlInt setOffset = set == BytecodeSet::Primary ? PrimarySetBase : AlternateSetBase;
  vlInt pc = 0;
  BytecodeOperands last{};
  std::vector<K> seen;
  while (pc < static_cast<vlInt>(bytes.size())) {
    DecodedBytecode d = decodeBytecodeAt(bytes.data(), static_cast<vlInt>(bytes.size()), pc, setOffset);
    // This also keeps the loop finite: a length of 0 would leave pc where it is.
    ASSERT_NE(0, d.length) << "cut short at " << pc;
    last = operandsOf(d);
    seen.push_back(last.kind);
    pc += d.length;
  }
  // The counts must match before the loop below indexes both vectors. Prefixes add no entry, being
  // part of the instruction they precede.
  ASSERT_EQ(kinds.size(), seen.size());
  for (size_t i = 0; i < kinds.size(); i++) EXPECT_EQ(static_cast<int>(kinds[i]), static_cast<int>(seen[i])) << i;
  const BytecodeOperands& o = last;
  switch (e.kind) {
    case K::Send:
    case K::SuperSend:
      EXPECT_EQ(e.index, o.index);
      EXPECT_EQ(e.numArgs, o.numArgs);
      break;
    case K::Jump:
    case K::JumpIfTrue:
    case K::JumpIfFalse:
      EXPECT_EQ(e.distance, o.distance);
      break;
    case K::PushClosure:
      EXPECT_EQ(e.distance, o.distance);
      EXPECT_EQ(e.numArgs, o.numArgs);
      EXPECT_EQ(e.index, o.numCopied);
      break;
    case K::PushFullClosure:
      EXPECT_EQ(e.index, o.index);
      EXPECT_EQ(e.numArgs, o.numCopied);
      break;
    case K::PushInteger:
    case K::PushCharacter:
    case K::CallPrimitive:
    case K::PushNewArray:
      EXPECT_EQ(e.value, o.value);
      break;
    case K::PushRemoteTemp:
    case K::StoreRemoteTemp:
    case K::PopStoreRemoteTemp:
      EXPECT_EQ(e.index, o.index);
      EXPECT_EQ(e.numArgs, o.tempIndex);
      break;
    default:
      EXPECT_EQ(e.index, o.index);
      break;
  }
}

TEST(BytecodeSets, WhatBothEncodersEmitDecodesToTheInstructionTheyWereGiven) {
  struct Case {
    Op op;
    std::vector<int> operands;  // the values of a tried, each with every b below
    std::vector<int> bs;
    K kind;
    std::vector<BytecodeSet> sets;
  };
  const std::vector<BytecodeSet> both = {BytecodeSet::Primary, BytecodeSet::Alternate};
  const std::vector<BytecodeSet> primary = {BytecodeSet::Primary};
  const std::vector<BytecodeSet> alternate = {BytecodeSet::Alternate};
  // The values sit in pairs on both sides of a limit, such as 15 and 16, 63 and 64, or 255 and
  // 256, where an encoder has to change to a longer form. Values beyond the primary set's reach
  // are in rows of their own for the alternate set.
  const Case cases[] = {
      {Op::PushRecvVar, {0, 15, 16, 63, 64, 255}, {0}, K::PushReceiverVariable, both},
      {Op::PushRecvVar, {256, 1000, 65535}, {0}, K::PushReceiverVariable, alternate},
      {Op::PushTemp, {0, 11, 12, 15, 16, 63}, {0}, K::PushTemporary, both},
      {Op::PushLit, {0, 31, 32, 63, 64, 255}, {0}, K::PushLiteralConstant, both},
      {Op::PushLit, {256, 4000}, {0}, K::PushLiteralConstant, alternate},
      {Op::PushLitVar, {0, 15, 16, 31, 32, 63, 64, 255}, {0}, K::PushLiteralVariable, both},
      {Op::StoreRecvVar, {0, 63, 64, 255}, {0}, K::StoreReceiverVariable, both},
      {Op::StoreTemp, {0, 63}, {0}, K::StoreTemporary, both},
      {Op::StoreLitVar, {0, 63, 64, 255}, {0}, K::StoreLiteralVariable, both},
      {Op::PopRecvVar, {0, 7, 8, 63, 64, 255}, {0}, K::PopStoreReceiverVariable, both},
      {Op::PopTemp, {0, 7, 8, 63}, {0}, K::PopStoreTemporary, both},
      {Op::PopLitVar, {0, 63}, {0}, K::PopStoreLiteralVariable, both},
      {Op::PopLitVar, {64, 255, 300}, {0}, K::PopStoreLiteralVariable, alternate},
      {Op::PushRemote, {0, 255}, {0, 127}, K::PushRemoteTemp, both},
      {Op::StoreRemote, {0, 255}, {0, 127}, K::StoreRemoteTemp, both},
      {Op::PopRemote, {0, 255}, {0, 127}, K::PopStoreRemoteTemp, both},
      {Op::Send, {0, 15, 16, 31, 32, 63, 64, 255}, {0, 1, 2, 3, 7}, K::Send, both},
      {Op::Send, {0, 255}, {8, 31}, K::Send, both},
      {Op::Send, {256, 2000}, {0, 9, 100}, K::Send, alternate},
      {Op::SuperSend, {0, 31, 32, 255}, {0, 7, 8, 31}, K::SuperSend, both},
      {Op::DirectedSuperSend, {0, 40, 300}, {0, 1, 9}, K::SuperSend, alternate},
      {Op::SpecialSend, {0, 1, 15, 16, 17, 22, 23, 24, 31}, {0}, K::SpecialSend, both},
      {Op::PushArray, {0, 1, 127}, {0}, K::PushNewArray, both},
      {Op::PopIntoArray, {0, 1, 127}, {0}, K::PushNewArray, both},
      {Op::CallPrimitive, {1, 60, 255, 256, 519, 575}, {0}, K::CallPrimitive, both},
      {Op::PushFullClosure, {0, 255, 256, 1000}, {0, 63}, K::PushFullClosure, alternate},
  };
  for (const Case& c : cases)
    for (BytecodeSet set : c.sets)
      for (int a : c.operands)
        for (int b : c.bs) {
          SCOPED_TRACE(std::string(set == BytecodeSet::Primary ? "primary" : "alternate") + " op " +
                       std::to_string(static_cast<int>(c.op)) + " a " + std::to_string(a) + " b " + std::to_string(b));
          Instr in;
          in.op = c.op;
          in.a = a;
          in.b = b;
          // a is given both as index and as value, because the kind decides which one is compared:
          // a send with a 16 and b 3 must decode to index 16 and 3 arguments, an array push with a
          // 127 to value 127.
          expectEncodingDecodes(set, in, 0, {c.kind}, Encoded{c.kind, a, b, 0, a});
        }
  // The primary set has no wide pop into a literal variable: a store, then a pop.
  Instr wide;
  wide.op = Op::PopLitVar;
  wide.a = 200;
  // The expected index is 0 and not 200, as the operands compared are those of the last bytecode,
  // the pop.
  expectEncodingDecodes(BytecodeSet::Primary, wide, 0, {K::StoreLiteralVariable, K::Pop},
                        {K::Pop, 0, 0, 0, 0});
}

TEST(BytecodeSets, BothEncodersJumpsConstantsAndClosuresDecodeToTheirDistanceAndValue) {
  struct Case {
    BytecodeSet set;
    Op op;
    int a, b, distance;
    K kind;
    std::vector<K> kinds;  // empty: just kind
  };
  const BytecodeSet P = BytecodeSet::Primary, A = BytecodeSet::Alternate;
  // Distances again lie at the limits: 8 and 9 part the short and long jumps of the primary set,
  // -1024 and 1023 end its range, and 70000 needs more than 16 bits. For closures, 15 is the most
  // a four-bit count holds and 65535 the most two bytes hold. Returning nil from a block takes the
  // primary set two bytecodes, a push and a return, and the alternate set one.
  const Case cases[] = {
      {P, Op::Jump, 0, 0, 1, K::Jump, {}},         {P, Op::Jump, 0, 0, 8, K::Jump, {}},
      {P, Op::Jump, 0, 0, 9, K::Jump, {}},         {P, Op::Jump, 0, 0, 1023, K::Jump, {}},
      {P, Op::Jump, 0, 0, -1, K::Jump, {}},        {P, Op::Jump, 0, 0, -1024, K::Jump, {}},
      {P, Op::JumpFalse, 0, 0, 1, K::JumpIfFalse, {}}, {P, Op::JumpFalse, 0, 0, 9, K::JumpIfFalse, {}},
      {P, Op::JumpFalse, 0, 0, 1023, K::JumpIfFalse, {}}, {P, Op::JumpTrue, 0, 0, 0, K::JumpIfTrue, {}},
      {P, Op::JumpTrue, 0, 0, 1023, K::JumpIfTrue, {}},
      {A, Op::Jump, 0, 0, 1, K::Jump, {}},         {A, Op::Jump, 0, 0, 9, K::Jump, {}},
      {A, Op::Jump, 0, 0, -1, K::Jump, {}},        {A, Op::Jump, 0, 0, -300, K::Jump, {}},
      {A, Op::Jump, 0, 0, 200, K::Jump, {}},       {A, Op::Jump, 0, 0, 70000, K::Jump, {}},
      {A, Op::JumpTrue, 0, 0, 8, K::JumpIfTrue, {}}, {A, Op::JumpTrue, 0, 0, 5000, K::JumpIfTrue, {}},
      {A, Op::JumpFalse, 0, 0, 1, K::JumpIfFalse, {}}, {A, Op::JumpFalse, 0, 0, 128, K::JumpIfFalse, {}},
      {P, Op::PushClosure, 0, 0, 5, K::PushClosure, {}}, {P, Op::PushClosure, 15, 15, 65535, K::PushClosure, {}},
      {A, Op::PushInt, -32768, 0, 0, K::PushInteger, {}}, {A, Op::PushInt, -1, 0, 0, K::PushInteger, {}},
      {A, Op::PushInt, 2, 0, 0, K::PushInteger, {}},   {A, Op::PushInt, 255, 0, 0, K::PushInteger, {}},
      {A, Op::PushInt, 256, 0, 0, K::PushInteger, {}}, {A, Op::PushInt, 32767, 0, 0, K::PushInteger, {}},
      {A, Op::PushInt, 0, 0, 0, K::PushConstant, {}},  {P, Op::PushInt, 2, 0, 0, K::PushConstant, {}},
      {A, Op::PushChar, 0, 0, 0, K::PushCharacter, {}}, {A, Op::PushChar, 200, 0, 0, K::PushCharacter, {}},
      {A, Op::PushChar, 32767, 0, 0, K::PushCharacter, {}},
      {P, Op::BlockReturnNil, 0, 0, 0, K::BlockReturn, {K::PushConstant, K::BlockReturn}},
      {A, Op::BlockReturnNil, 0, 0, 0, K::BlockReturn, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set == P ? "primary" : "alternate") + " op " + std::to_string(static_cast<int>(c.op)) +
                 " a " + std::to_string(c.a) + " distance " + std::to_string(c.distance));
    Instr in;
    in.op = c.op;
    in.a = c.a;
    in.b = c.b;
    // The -1 stands in until the block below works out the index of a constant; for other kinds a
    // serves as index and value alike.
    Encoded e{c.kind, c.kind == K::PushConstant ? -1 : c.a, c.b, c.distance, c.a};
    if (c.kind == K::PushConstant) {
      // The small constants are named by the byte: their index in the row.
      std::vector<uint8_t> bytes;
      (c.set == P ? imgbuild::kPrimaryTraits : imgbuild::kAlternateTraits).encode(in, 0, 0, bytes);
      ASSERT_EQ(1u, bytes.size());
      e.index = bytecodeInfo((c.set == P ? PrimarySetBase : AlternateSetBase) + bytes[0]).index;
      // Checks the table's index against a count made by hand, so that the later comparison does
      // not merely set the table against itself. Primary 2 comes after true, false, nil, -1, 0 and
      // 1, so its index is 6; alternate 0 comes right after nil, so 3.
      EXPECT_EQ(c.set == P ? 3 + 1 + c.a : 3 + c.a, e.index);  // after true, false, nil (and -1)
    }
    expectEncodingDecodes(c.set, in, c.distance, c.kinds.empty() ? std::vector<K>{c.kind} : c.kinds, e);
  }
}

}  // namespace
