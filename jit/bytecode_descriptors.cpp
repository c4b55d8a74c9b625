// The bytecode descriptor table of both sets, the prefix and refusal
// generators, the needs-frame predicates and the span functions of branches
// and block creations.
#include "jit/bytecode_descriptors.h"

#include "jit/compiler_internal.h"
#include "vm/memory/object_format.h"

extern "C" {

// ---- Generators of this table's own bytecodes.

vlInt extABytecode(void) {
  extA = extA * 256 + byte1;
  return 0;
}

// A first prefix of 128 or more starts a negative value; later ones shift it.
vlInt extBBytecode(void) {
  extB = (extB == 0 && byte1 >= 128) ? byte1 - 256 : extB * 256 + byte1;
  return 0;
}

vlInt unknownBytecode(void) { return UnknownBytecodeResult; }
vlInt genUnconditionalTrapBytecode(void) { return UnknownBytecodeResult; }
vlInt genExtJumpIfNotInstanceOfBehaviorsBytecode(void) { return UnknownBytecodeResult; }
vlInt notYetCompiledBytecode(void) { return UnknownBytecodeResult; }

vlInt genExtNopBytecode(void) {
  extA = extB = 0;
  return 0;
}

// The driver compiles a method's primitive before its body; a callPrimitive
// anywhere else, or an inline primitive (byte 2 bit 7), is not compiled.
vlInt genCallPrimitiveBytecode(void) {
  if (byte2 >= 128) return UnknownBytecodeResult;
  return bytecodePC == initialPC ? 0 : UnknownBytecodeResult;
}

// ---- Needs-frame predicates.

bool needsFrameNever(vlInt) { return false; }
bool needsFrameIfImmutability(vlInt) { return false; }
bool needsFrameIfInBlock(vlInt) { return inBlock > 0; }
// A frameless method reaches its arguments, never its other temporaries.
bool needsFrameIfMod16GENumArgs(vlInt) { return (byte0 % 16) >= methodOrBlockNumArgs; }
bool needsFrameIfStackGreaterThanOne(vlInt stackDepth) { return stackDepth > 1; }

// ---- Span functions.

namespace {

inline vlInt byteAtPc(vlInt method, vlInt pc) { return fetchByteofObject(pc, method); }

// The extB value of the prefix pairs in the 2 x numPrefixes bytes before pc,
// accumulated as extBBytecode does, so that spans agree with the generators.
vlInt extBOfPrefixesBefore(vlInt pc, vlInt numPrefixes, vlInt method) {
  vlInt value = 0;
  for (vlInt at = pc - 2 * numPrefixes; at < pc; at += 2) {
    if (byteAtPc(method, at) == 224) continue;  // an extA prefix
    vlInt b = byteAtPc(method, at + 1);
    value = (value == 0 && b >= 128) ? b - 256 : value * 256 + b;
  }
  return value;
}

}  // namespace

vlInt v3ShortForwardBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt, vlInt method) {
  return (byteAtPc(method, pc) & 7) + 1;
}

vlInt v3LongBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt, vlInt method) {
  return (byteAtPc(method, pc) & 7) * 256 + byteAtPc(method, pc + 1) - 1024;
}

vlInt v3LongForwardBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt, vlInt method) {
  return (byteAtPc(method, pc) & 3) * 256 + byteAtPc(method, pc + 1);
}

vlInt v3BlockCodeSize(const BytecodeDescriptor*, vlInt pc, vlInt, vlInt method) {
  return byteAtPc(method, pc + 2) * 256 + byteAtPc(method, pc + 3);
}

vlInt v4LongBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method) {
  return extBOfPrefixesBefore(pc, numPrefixes, method) * 256 + byteAtPc(method, pc + 1);
}

vlInt v4LongBranchIfNotInstanceOfDistance(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method) {
  return extBOfPrefixesBefore(pc, numPrefixes, method) * 256 + byteAtPc(method, pc + 2);
}

// The closure bytecode says itself how many prefixes precede it (byte 1 bits
// 6-7); the driver's count is not used.
vlInt v4BlockCodeSize(const BytecodeDescriptor*, vlInt pc, vlInt, vlInt method) {
  return extBOfPrefixesBefore(pc, byteAtPc(method, pc + 1) >> 6, method) * 256 + byteAtPc(method, pc + 2);
}

}  // extern "C"

// ---- The table, written as ranges of alike bytecodes.

namespace {

enum : unsigned { T = 1, F = 2, R = 4, B = 8, M = 16, MB = 32, X = 64, I = 128, S = 256 };

struct Row {
  int first, last;  // bytecode bytes, inclusive
  uint8_t numBytes;
  int8_t stackDelta;
  NeedsFrameFunction needsFrame;
  SpanFunction span;
  unsigned flags;
  Opcode opcode;
  BytecodeGenerator generator;
};

constexpr Opcode None = static_cast<Opcode>(0);
// A generator of a later step: the name says what will generate the bytecode.
#define LATER(name) &notYetCompiledBytecode

// Primary set, bytes 0-255.
constexpr Row primaryRows[] = {
    {0, 15, 1, 1, needsFrameNever, nullptr, I, None, genPushReceiverVariableBytecode},
    {16, 31, 1, 1, needsFrameIfMod16GENumArgs, nullptr, 0, None, genPushTemporaryVariableBytecode},
    {32, 63, 1, 1, needsFrameNever, nullptr, 0, None, genPushLiteralConstantBytecode},
    {64, 95, 1, 1, needsFrameNever, nullptr, 0, None, genPushLiteralVariableBytecode},
    {96, 103, 1, -1, needsFrameIfImmutability, nullptr, I | S, None, genStoreAndPopReceiverVariableBytecode},
    {104, 111, 1, 0, nullptr, nullptr, 0, None, genStoreAndPopTemporaryVariableBytecode},
    {112, 112, 1, 1, needsFrameNever, nullptr, 0, None, genPushReceiverBytecode},
    {113, 113, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantTrueBytecode},
    {114, 114, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantFalseBytecode},
    {115, 115, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantNilBytecode},
    {116, 119, 1, 1, needsFrameNever, nullptr, 0, None, genPushQuickIntegerConstantBytecode},
    {120, 120, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnReceiver},
    {121, 121, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnTrue},
    {122, 122, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnFalse},
    {123, 123, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnNil},
    {124, 124, 1, -1, needsFrameIfInBlock, nullptr, R | MB, None, genReturnTopFromMethod},
    {125, 125, 1, -1, needsFrameNever, nullptr, R, None, genReturnTopFromBlock},
    {126, 127, 1, 0, nullptr, nullptr, X, Opcode::Nop, unknownBytecode},
    {128, 128, 2, 0, nullptr, nullptr, I, None, extendedPushBytecode},
    {129, 129, 2, 0, nullptr, nullptr, I, None, extendedStoreBytecode},
    {130, 130, 2, 0, nullptr, nullptr, I, None, extendedStoreAndPopBytecode},
    {131, 131, 2, 0, nullptr, nullptr, M, None, genExtendedSendBytecode},
    {132, 132, 3, 0, nullptr, nullptr, M, None, doubleExtendedDoAnythingBytecode},
    {133, 133, 2, 0, nullptr, nullptr, M | I, None, genExtendedSuperBytecode},
    {134, 134, 2, 0, nullptr, nullptr, M, None, genSecondExtendedSendBytecode},
    {135, 135, 1, -1, needsFrameNever, nullptr, 0, None, genPopStackBytecode},
    {136, 136, 1, 1, needsFrameNever, nullptr, 0, None, duplicateTopBytecode},
    {137, 137, 1, 0, nullptr, nullptr, 0, None, genPushActiveContextBytecode},
    {138, 138, 2, 0, nullptr, nullptr, 0, None, genPushNewArrayBytecode},
    {139, 139, 3, 0, nullptr, nullptr, 0, None, genCallPrimitiveBytecode},
    {140, 140, 3, 0, nullptr, nullptr, 0, None, genPushRemoteTempLongBytecode},
    {141, 141, 3, 0, nullptr, nullptr, 0, None, genStoreRemoteTempLongBytecode},
    {142, 142, 3, 0, nullptr, nullptr, 0, None, genStoreAndPopRemoteTempLongBytecode},
    {143, 143, 4, 0, nullptr, v3BlockCodeSize, B, None, genPushClosureCopyCopiedValuesBytecode},
    {144, 151, 1, 0, nullptr, v3ShortForwardBranchDistance, 0, None, genShortUnconditionalJump},
    {152, 159, 1, 0, nullptr, v3ShortForwardBranchDistance, F | M, None, genShortJumpIfFalse},
    {160, 163, 2, 0, nullptr, v3LongBranchDistance, M, None, genLongUnconditionalBackwardJump},
    {164, 167, 2, 0, nullptr, v3LongBranchDistance, 0, None, genLongUnconditionalForwardJump},
    {168, 171, 2, 0, nullptr, v3LongForwardBranchDistance, T | M, None, genLongJumpIfTrue},
    {172, 175, 2, 0, nullptr, v3LongForwardBranchDistance, F | M, None, genLongJumpIfFalse},
    // Special selectors 0-31 (176-207); the alternate set repeats them at 96-127.
    {176, 176, 1, 0, nullptr, nullptr, M, Opcode::AddRR, genSpecialSelectorArithmetic},
    {177, 177, 1, 0, nullptr, nullptr, M, Opcode::SubRR, genSpecialSelectorArithmetic},
    {178, 178, 1, 0, nullptr, nullptr, M, Opcode::JumpLess, genSpecialSelectorComparison},
    {179, 179, 1, 0, nullptr, nullptr, M, Opcode::JumpGreater, genSpecialSelectorComparison},
    {180, 180, 1, 0, nullptr, nullptr, M, Opcode::JumpLessOrEqual, genSpecialSelectorComparison},
    {181, 181, 1, 0, nullptr, nullptr, M, Opcode::JumpGreaterOrEqual, genSpecialSelectorComparison},
    {182, 182, 1, 0, nullptr, nullptr, M, Opcode::JumpZero, genSpecialSelectorComparison},
    {183, 183, 1, 0, nullptr, nullptr, M, Opcode::JumpNonZero, genSpecialSelectorComparison},
    {184, 189, 1, 0, nullptr, nullptr, M, None, genSpecialSelectorSend},
    {190, 190, 1, 0, nullptr, nullptr, M, Opcode::AndRR, genSpecialSelectorArithmetic},
    {191, 191, 1, 0, nullptr, nullptr, M, Opcode::OrRR, genSpecialSelectorArithmetic},
    {192, 197, 1, 0, nullptr, nullptr, M, None, genSpecialSelectorSend},
    {198, 198, 1, -1, needsFrameNever, nullptr, 0, None, genSpecialSelectorEqualsEquals},
    {199, 199, 1, 0, needsFrameIfStackGreaterThanOne, nullptr, 0, None, genSpecialSelectorClass},
    {200, 200, 1, -1, needsFrameNever, nullptr, 0, None, genSpecialSelectorNotEqualsEquals},
    {201, 207, 1, 0, nullptr, nullptr, M, None, genSpecialSelectorSend},
    {208, 223, 1, 0, nullptr, nullptr, M, None, genSendLiteralSelector0ArgsBytecode},
    {224, 239, 1, 0, nullptr, nullptr, M, None, genSendLiteralSelector1ArgBytecode},
    {240, 255, 1, 0, nullptr, nullptr, M, None, genSendLiteralSelector2ArgsBytecode},
};

// Alternate set, bytes 0-255 (table entries 256-511); 96-127 are copied from
// the primary set's 176-207.
constexpr Row alternateRows[] = {
    {0, 15, 1, 1, needsFrameNever, nullptr, I, None, genPushReceiverVariableBytecode},
    {16, 31, 1, 1, needsFrameNever, nullptr, 0, None, genPushLitVarDirSup16CasesBytecode},
    {32, 63, 1, 1, needsFrameNever, nullptr, 0, None, genPushLiteralConstantBytecode},
    {64, 75, 1, 1, needsFrameIfMod16GENumArgs, nullptr, 0, None, genPushTemporaryVariableBytecode},
    {76, 76, 1, 1, needsFrameNever, nullptr, 0, None, genPushReceiverBytecode},
    {77, 77, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantTrueBytecode},
    {78, 78, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantFalseBytecode},
    {79, 79, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantNilBytecode},
    {80, 80, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantZeroBytecode},
    {81, 81, 1, 1, needsFrameNever, nullptr, 0, None, genPushConstantOneBytecode},
    {82, 82, 1, 0, nullptr, nullptr, 0, None, genExtPushPseudoVariable},
    {83, 83, 1, 1, needsFrameNever, nullptr, 0, None, duplicateTopBytecode},
    {84, 87, 1, 0, nullptr, nullptr, X, Opcode::Nop, unknownBytecode},
    {88, 88, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnReceiver},
    {89, 89, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnTrue},
    {90, 90, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnFalse},
    {91, 91, 1, 0, needsFrameIfInBlock, nullptr, R | MB, None, genReturnNil},
    {92, 92, 1, -1, needsFrameIfInBlock, nullptr, R | MB, None, genReturnTopFromMethod},
    {93, 93, 1, -1, needsFrameNever, nullptr, R, None, genReturnNilFromBlock},
    {94, 94, 1, -1, needsFrameNever, nullptr, R, None, genReturnTopFromBlock},
    {95, 95, 1, 0, needsFrameNever, nullptr, 0, None, genExtNopBytecode},
    {128, 143, 1, 0, nullptr, nullptr, M, None, genSendLiteralSelector0ArgsBytecode},
    {144, 159, 1, 0, nullptr, nullptr, M, None, genSendLiteralSelector1ArgBytecode},
    {160, 175, 1, 0, nullptr, nullptr, M, None, genSendLiteralSelector2ArgsBytecode},
    {176, 183, 1, 0, nullptr, v3ShortForwardBranchDistance, 0, None, genShortUnconditionalJump},
    {184, 191, 1, 0, nullptr, v3ShortForwardBranchDistance, T | M, None, genShortJumpIfTrue},
    {192, 199, 1, 0, nullptr, v3ShortForwardBranchDistance, F | M, None, genShortJumpIfFalse},
    {200, 207, 1, -1, needsFrameIfImmutability, nullptr, I | S, None, genStoreAndPopReceiverVariableBytecode},
    {208, 215, 1, 0, nullptr, nullptr, 0, None, genStoreAndPopTemporaryVariableBytecode},
    {216, 216, 1, -1, needsFrameNever, nullptr, 0, None, genPopStackBytecode},
    {217, 217, 1, 0, nullptr, nullptr, M, None, genUnconditionalTrapBytecode},
    {218, 223, 1, 0, nullptr, nullptr, X, Opcode::Nop, unknownBytecode},
    {224, 224, 2, 0, nullptr, nullptr, X, None, extABytecode},
    {225, 225, 2, 0, nullptr, nullptr, X, None, extBBytecode},
    {226, 226, 2, 0, nullptr, nullptr, I, None, genExtPushReceiverVariableBytecode},
    {227, 227, 2, 1, needsFrameNever, nullptr, 0, None, genExtPushLitVarDirSupBytecode},
    {228, 228, 2, 1, needsFrameNever, nullptr, 0, None, genExtPushLiteralBytecode},
    {229, 229, 2, 0, nullptr, nullptr, 0, None, genLongPushTemporaryVariableBytecode},
    {230, 230, 2, 0, nullptr, nullptr, X, Opcode::Nop, unknownBytecode},
    {231, 231, 2, 0, nullptr, nullptr, 0, None, genPushNewArrayBytecode},
    {232, 232, 2, 1, needsFrameNever, nullptr, 0, None, genExtPushIntegerBytecode},
    {233, 233, 2, 1, needsFrameNever, nullptr, 0, None, genExtPushCharacterBytecode},
    {234, 234, 2, 0, nullptr, nullptr, M, None, genExtSendBytecode},
    {235, 235, 2, 0, nullptr, nullptr, M, None, genExtSendSuperBytecode},
    {236, 236, 2, 0, nullptr, nullptr, X, Opcode::Nop, unknownBytecode},
    {237, 237, 2, 0, nullptr, v4LongBranchDistance, M, None, genExtUnconditionalJump},
    {238, 238, 2, 0, nullptr, v4LongBranchDistance, T | M, None, genExtJumpIfTrue},
    {239, 239, 2, 0, nullptr, v4LongBranchDistance, F | M, None, genExtJumpIfFalse},
    {240, 240, 2, 0, nullptr, nullptr, I, None, genOrbelExtStoreAndPopReceiverVariableBytecode},
    {241, 241, 2, 0, nullptr, nullptr, 0, None, genOrbelExtStoreAndPopLiteralVariableBytecode},
    {242, 242, 2, 0, nullptr, nullptr, 0, None, genLongStoreAndPopTemporaryVariableBytecode},
    {243, 243, 2, 0, nullptr, nullptr, I, None, genOrbelExtStoreReceiverVariableBytecode},
    {244, 244, 2, 0, nullptr, nullptr, 0, None, genOrbelExtStoreLiteralVariableBytecode},
    {245, 245, 2, 0, nullptr, nullptr, 0, None, genLongStoreTemporaryVariableBytecode},
    {246, 247, 2, 0, nullptr, nullptr, X, Opcode::Nop, unknownBytecode},
    {248, 248, 3, 0, nullptr, nullptr, 0, None, genCallPrimitiveBytecode},
    {249, 249, 3, 0, nullptr, nullptr, 0, None, genExtPushFullClosureBytecode},
    {250, 250, 3, 0, nullptr, v4BlockCodeSize, B, None, genExtPushClosureBytecode},
    {251, 251, 3, 0, nullptr, nullptr, 0, None, genExtPushRemoteTempOrInstVarLongBytecode},
    {252, 252, 3, 0, nullptr, nullptr, 0, None, genExtStoreRemoteTempOrInstVarLongBytecode},
    {253, 253, 3, 0, nullptr, nullptr, 0, None, genExtStoreAndPopRemoteTempOrInstVarLongBytecode},
    {254, 254, 3, 0, nullptr, v4LongBranchIfNotInstanceOfDistance, 0, None, genExtJumpIfNotInstanceOfBehaviorsBytecode},
    {255, 255, 3, 0, nullptr, nullptr, X, Opcode::Nop, unknownBytecode},
};
#undef LATER

constexpr BytecodeDescriptor descriptorOf(const Row& row) {
  BytecodeDescriptor d{};
  d.generator = row.generator;
  d.spanFunction = row.span;
  d.needsFrameFunction = row.needsFrame;
  d.stackDelta = row.stackDelta;
  d.opcode = row.opcode;
  d.numBytes = row.numBytes;
  d.branchIfTrue = (row.flags & T) != 0;
  d.branchIfFalse = (row.flags & F) != 0;
  d.returns = (row.flags & R) != 0;
  d.createsBlock = (row.flags & B) != 0;
  d.hasMapEntry = (row.flags & M) != 0;
  d.hasMapEntryInBlock = (row.flags & MB) != 0;
  d.isPrefix = (row.flags & X) != 0;
  d.refersToInstVar = (row.flags & I) != 0;
  d.isShortInstVarStore = (row.flags & S) != 0;
  return d;
}

// Every byte of both sets is covered exactly once, or the build fails.
constexpr std::array<BytecodeDescriptor, NumBytecodeDescriptors> buildGeneratorTable() {
  std::array<BytecodeDescriptor, NumBytecodeDescriptors> table{};
  std::array<int, NumBytecodeDescriptors> covered{};
  for (const Row& row : primaryRows)
    for (int b = row.first; b <= row.last; b++) {
      table[b] = descriptorOf(row);
      covered[b]++;
    }
  for (const Row& row : alternateRows)
    for (int b = row.first; b <= row.last; b++) {
      table[256 + b] = descriptorOf(row);
      covered[256 + b]++;
    }
  for (int b = 96; b <= 127; b++) {
    table[256 + b] = table[176 + (b - 96)];
    covered[256 + b]++;
  }
  for (int n : covered)
    if (n != 1) throw "a bytecode is described twice or not at all";
  return table;
}

}  // namespace

extern "C" constinit const std::array<BytecodeDescriptor, NumBytecodeDescriptors> generatorTable = buildGeneratorTable();
static_assert(sizeof(generatorTable) / sizeof(BytecodeDescriptor) == 512,
              "the primary set at 0-255, the alternate set at 256-511");
