// The bytecode descriptor table of both sets, the prefix and refusal
// generators, the needs-frame predicates and the span functions of branches
// and block creations.
#include "jit/bytecode_descriptors.h"

#include "jit/compiler_internal.h"
#include "vm/bytecode_sets.h"
#include "vm/memory/object_format.h"

extern "C" {

// ---- Generators of this table's own bytecodes.

// The prefixes accumulate by the bytecode sets' rule (extendA, extendB).
vlInt extABytecode(void) {
  cs->extA = extendA(cs->extA, cs->byte1);
  return 0;
}

vlInt extBBytecode(void) {
  cs->extB = extendB(cs->extB, cs->byte1);
  return 0;
}

vlInt unknownBytecode(void) { return UnknownBytecodeResult; }
vlInt genUnconditionalTrapBytecode(void) { return UnknownBytecodeResult; }
vlInt genExtJumpIfNotInstanceOfBehaviorsBytecode(void) { return UnknownBytecodeResult; }
vlInt notYetCompiledBytecode(void) { return UnknownBytecodeResult; }

vlInt genExtNopBytecode(void) {
  cs->extA = cs->extB = 0;
  return 0;
}

// The driver compiles a method's primitive before its body; a callPrimitive
// anywhere else, or an inline primitive (byte 2 bit 7), is not compiled.
vlInt genCallPrimitiveBytecode(void) {
  if (cs->byte2 >= 128) return UnknownBytecodeResult;
  return cs->bytecodePC == cs->initialPC ? 0 : UnknownBytecodeResult;
}

// ---- Needs-frame predicates.

bool needsFrameNever(vlInt) { return false; }
bool needsFrameIfImmutability(vlInt) { return false; }
bool needsFrameIfInBlock(vlInt) { return cs->inBlock > 0; }
// A frameless method reaches its arguments, never its other temporaries.
bool needsFrameIfMod16GENumArgs(vlInt) { return (cs->byte0 % 16) >= cs->methodOrBlockNumArgs; }
bool needsFrameIfStackGreaterThanOne(vlInt stackDepth) { return stackDepth > 1; }

// ---- Span functions.

namespace {

inline vlInt byteAtPc(vlInt method, vlInt pc) { return fetchByteofObject(pc, method); }

// The extB value of the prefix pairs in the 2 x numPrefixes bytes before pc,
// accumulated as extBBytecode does, so that spans agree with the generators.
vlInt extBOfPrefixesBefore(vlInt pc, vlInt numPrefixes, vlInt method) {
  vlInt value = 0;
  for (vlInt at = pc - 2 * numPrefixes; at < pc; at += 2) {
    if (byteAtPc(method, at) == ExtendABytecode) continue;
    value = extendB(value, byteAtPc(method, at + 1));
  }
  return value;
}

// The distance (or a block's body size) that the bytecode sets' description
// reads from the instruction at pc, with extB as given. The set is the
// descriptor's: some span functions serve bytecodes of both sets.
vlInt spanOf(const BytecodeDescriptor* descriptor, vlInt pc, vlInt extBValue, vlInt method) {
  const vlInt setOffset = descriptor - generatorTable.data() >= AlternateSetBase ? AlternateSetBase : PrimarySetBase;
  DecodedBytecode d{};
  d.index = setOffset + byteAtPc(method, pc);
  d.extB = extBValue;
  for (vlInt i = 1; i < bytecodeInfo(d.index).numBytes; i++) d.operand[i - 1] = static_cast<uint8_t>(byteAtPc(method, pc + i));
  return operandsOf(d).distance;
}

}  // namespace

vlInt v3ShortForwardBranchDistance(const BytecodeDescriptor* d, vlInt pc, vlInt, vlInt method) {
  return spanOf(d, pc, 0, method);
}

vlInt v3LongBranchDistance(const BytecodeDescriptor* d, vlInt pc, vlInt, vlInt method) {
  return spanOf(d, pc, 0, method);
}

vlInt v3LongForwardBranchDistance(const BytecodeDescriptor* d, vlInt pc, vlInt, vlInt method) {
  return spanOf(d, pc, 0, method);
}

vlInt v3BlockCodeSize(const BytecodeDescriptor* d, vlInt pc, vlInt, vlInt method) { return spanOf(d, pc, 0, method); }

vlInt v4LongBranchDistance(const BytecodeDescriptor* d, vlInt pc, vlInt numPrefixes, vlInt method) {
  return spanOf(d, pc, extBOfPrefixesBefore(pc, numPrefixes, method), method);
}

vlInt v4LongBranchIfNotInstanceOfDistance(const BytecodeDescriptor* d, vlInt pc, vlInt numPrefixes, vlInt method) {
  return spanOf(d, pc, extBOfPrefixesBefore(pc, numPrefixes, method), method);
}

// The closure bytecode says itself how many prefixes precede it (byte 1 bits
// 6-7); the driver's count is not used.
vlInt v4BlockCodeSize(const BytecodeDescriptor* d, vlInt pc, vlInt, vlInt method) {
  return spanOf(d, pc, extBOfPrefixesBefore(pc, byteAtPc(method, pc + 1) >> 6, method), method);
}

}  // extern "C"

// ---- The table: what the JIT adds to the bytecode sets' description
// (vm/bytecode_sets.h), written as ranges of alike bytecodes. Length, kind,
// stack effect, prefixes, branches, returns and block creations come from
// that description; a row states only the generator and what the scan needs
// besides.

namespace {

// M: a pc-map entry; MB: a map entry only in a block; I: refers to an
// instance variable of the receiver.
enum : unsigned { M = 1, MB = 2, I = 4 };

struct Row {
  int first, last;  // bytecode bytes, inclusive
  NeedsFrameFunction needsFrame;
  SpanFunction span;
  unsigned flags;
  Opcode opcode;
  BytecodeGenerator generator;
};

constexpr Opcode None = static_cast<Opcode>(0);

// Primary set, bytes 0-255.
constexpr Row primaryRows[] = {
    {0, 15, needsFrameNever, nullptr, I, None, genPushReceiverVariableBytecode},
    {16, 31, needsFrameIfMod16GENumArgs, nullptr, 0, None, genPushTemporaryVariableBytecode},
    {32, 63, needsFrameNever, nullptr, 0, None, genPushLiteralConstantBytecode},
    {64, 95, needsFrameNever, nullptr, 0, None, genPushLiteralVariableBytecode},
    {96, 103, needsFrameIfImmutability, nullptr, I, None, genStoreAndPopReceiverVariableBytecode},
    {104, 111, nullptr, nullptr, 0, None, genStoreAndPopTemporaryVariableBytecode},
    {112, 112, needsFrameNever, nullptr, 0, None, genPushReceiverBytecode},
    {113, 113, needsFrameNever, nullptr, 0, None, genPushConstantTrueBytecode},
    {114, 114, needsFrameNever, nullptr, 0, None, genPushConstantFalseBytecode},
    {115, 115, needsFrameNever, nullptr, 0, None, genPushConstantNilBytecode},
    {116, 119, needsFrameNever, nullptr, 0, None, genPushQuickIntegerConstantBytecode},
    {120, 120, needsFrameIfInBlock, nullptr, MB, None, genReturnReceiver},
    {121, 121, needsFrameIfInBlock, nullptr, MB, None, genReturnTrue},
    {122, 122, needsFrameIfInBlock, nullptr, MB, None, genReturnFalse},
    {123, 123, needsFrameIfInBlock, nullptr, MB, None, genReturnNil},
    {124, 124, needsFrameIfInBlock, nullptr, MB, None, genReturnTopFromMethod},
    {125, 125, needsFrameNever, nullptr, 0, None, genReturnTopFromBlock},
    {126, 127, nullptr, nullptr, 0, None, unknownBytecode},
    {128, 128, nullptr, nullptr, I, None, extendedPushBytecode},
    {129, 129, nullptr, nullptr, I, None, extendedStoreBytecode},
    {130, 130, nullptr, nullptr, I, None, extendedStoreAndPopBytecode},
    {131, 131, nullptr, nullptr, M, None, genExtendedSendBytecode},
    {132, 132, nullptr, nullptr, M, None, doubleExtendedDoAnythingBytecode},
    {133, 133, nullptr, nullptr, M | I, None, genExtendedSuperBytecode},
    {134, 134, nullptr, nullptr, M, None, genSecondExtendedSendBytecode},
    {135, 135, needsFrameNever, nullptr, 0, None, genPopStackBytecode},
    {136, 136, needsFrameNever, nullptr, 0, None, duplicateTopBytecode},
    {137, 137, nullptr, nullptr, 0, None, genPushActiveContextBytecode},
    {138, 138, nullptr, nullptr, 0, None, genPushNewArrayBytecode},
    {139, 139, nullptr, nullptr, 0, None, genCallPrimitiveBytecode},
    {140, 140, nullptr, nullptr, 0, None, genPushRemoteTempLongBytecode},
    {141, 141, nullptr, nullptr, 0, None, genStoreRemoteTempLongBytecode},
    {142, 142, nullptr, nullptr, 0, None, genStoreAndPopRemoteTempLongBytecode},
    {143, 143, nullptr, v3BlockCodeSize, 0, None, genPushClosureCopyCopiedValuesBytecode},
    {144, 151, nullptr, v3ShortForwardBranchDistance, 0, None, genShortUnconditionalJump},
    {152, 159, nullptr, v3ShortForwardBranchDistance, M, None, genShortJumpIfFalse},
    {160, 163, nullptr, v3LongBranchDistance, M, None, genLongUnconditionalBackwardJump},
    {164, 167, nullptr, v3LongBranchDistance, 0, None, genLongUnconditionalForwardJump},
    {168, 171, nullptr, v3LongForwardBranchDistance, M, None, genLongJumpIfTrue},
    {172, 175, nullptr, v3LongForwardBranchDistance, M, None, genLongJumpIfFalse},
    // Special selectors 0-31 (176-207); the alternate set repeats them at 96-127.
    {176, 176, nullptr, nullptr, M, Opcode::AddRR, genSpecialSelectorArithmetic},
    {177, 177, nullptr, nullptr, M, Opcode::SubRR, genSpecialSelectorArithmetic},
    {178, 178, nullptr, nullptr, M, Opcode::JumpLess, genSpecialSelectorComparison},
    {179, 179, nullptr, nullptr, M, Opcode::JumpGreater, genSpecialSelectorComparison},
    {180, 180, nullptr, nullptr, M, Opcode::JumpLessOrEqual, genSpecialSelectorComparison},
    {181, 181, nullptr, nullptr, M, Opcode::JumpGreaterOrEqual, genSpecialSelectorComparison},
    {182, 182, nullptr, nullptr, M, Opcode::JumpZero, genSpecialSelectorComparison},
    {183, 183, nullptr, nullptr, M, Opcode::JumpNonZero, genSpecialSelectorComparison},
    {184, 189, nullptr, nullptr, M, None, genSpecialSelectorSend},
    {190, 190, nullptr, nullptr, M, Opcode::AndRR, genSpecialSelectorArithmetic},
    {191, 191, nullptr, nullptr, M, Opcode::OrRR, genSpecialSelectorArithmetic},
    {192, 197, nullptr, nullptr, M, None, genSpecialSelectorSend},
    {198, 198, needsFrameNever, nullptr, 0, None, genSpecialSelectorEqualsEquals},
    {199, 199, needsFrameIfStackGreaterThanOne, nullptr, 0, None, genSpecialSelectorClass},
    {200, 200, needsFrameNever, nullptr, 0, None, genSpecialSelectorNotEqualsEquals},
    {201, 207, nullptr, nullptr, M, None, genSpecialSelectorSend},
    {208, 223, nullptr, nullptr, M, None, genSendLiteralSelector0ArgsBytecode},
    {224, 239, nullptr, nullptr, M, None, genSendLiteralSelector1ArgBytecode},
    {240, 255, nullptr, nullptr, M, None, genSendLiteralSelector2ArgsBytecode},
};

// Alternate set, bytes 0-255 (table entries 256-511); its special sends
// (96-127) are copied from the primary set's rows of the same selector.
constexpr Row alternateRows[] = {
    {0, 15, needsFrameNever, nullptr, I, None, genPushReceiverVariableBytecode},
    {16, 31, needsFrameNever, nullptr, 0, None, genPushLitVarDirSup16CasesBytecode},
    {32, 63, needsFrameNever, nullptr, 0, None, genPushLiteralConstantBytecode},
    {64, 75, needsFrameIfMod16GENumArgs, nullptr, 0, None, genPushTemporaryVariableBytecode},
    {76, 76, needsFrameNever, nullptr, 0, None, genPushReceiverBytecode},
    {77, 77, needsFrameNever, nullptr, 0, None, genPushConstantTrueBytecode},
    {78, 78, needsFrameNever, nullptr, 0, None, genPushConstantFalseBytecode},
    {79, 79, needsFrameNever, nullptr, 0, None, genPushConstantNilBytecode},
    {80, 80, needsFrameNever, nullptr, 0, None, genPushConstantZeroBytecode},
    {81, 81, needsFrameNever, nullptr, 0, None, genPushConstantOneBytecode},
    {82, 82, nullptr, nullptr, 0, None, genExtPushPseudoVariable},
    {83, 83, needsFrameNever, nullptr, 0, None, duplicateTopBytecode},
    {84, 87, nullptr, nullptr, 0, None, unknownBytecode},
    {88, 88, needsFrameIfInBlock, nullptr, MB, None, genReturnReceiver},
    {89, 89, needsFrameIfInBlock, nullptr, MB, None, genReturnTrue},
    {90, 90, needsFrameIfInBlock, nullptr, MB, None, genReturnFalse},
    {91, 91, needsFrameIfInBlock, nullptr, MB, None, genReturnNil},
    {92, 92, needsFrameIfInBlock, nullptr, MB, None, genReturnTopFromMethod},
    {93, 93, needsFrameNever, nullptr, 0, None, genReturnNilFromBlock},
    {94, 94, needsFrameNever, nullptr, 0, None, genReturnTopFromBlock},
    {95, 95, needsFrameNever, nullptr, 0, None, genExtNopBytecode},
    {128, 143, nullptr, nullptr, M, None, genSendLiteralSelector0ArgsBytecode},
    {144, 159, nullptr, nullptr, M, None, genSendLiteralSelector1ArgBytecode},
    {160, 175, nullptr, nullptr, M, None, genSendLiteralSelector2ArgsBytecode},
    {176, 183, nullptr, v3ShortForwardBranchDistance, 0, None, genShortUnconditionalJump},
    {184, 191, nullptr, v3ShortForwardBranchDistance, M, None, genShortJumpIfTrue},
    {192, 199, nullptr, v3ShortForwardBranchDistance, M, None, genShortJumpIfFalse},
    {200, 207, needsFrameIfImmutability, nullptr, I, None, genStoreAndPopReceiverVariableBytecode},
    {208, 215, nullptr, nullptr, 0, None, genStoreAndPopTemporaryVariableBytecode},
    {216, 216, needsFrameNever, nullptr, 0, None, genPopStackBytecode},
    {217, 217, nullptr, nullptr, M, None, genUnconditionalTrapBytecode},
    {218, 223, nullptr, nullptr, 0, None, unknownBytecode},
    {224, 224, nullptr, nullptr, 0, None, extABytecode},
    {225, 225, nullptr, nullptr, 0, None, extBBytecode},
    {226, 226, nullptr, nullptr, I, None, genExtPushReceiverVariableBytecode},
    {227, 227, needsFrameNever, nullptr, 0, None, genExtPushLitVarDirSupBytecode},
    {228, 228, needsFrameNever, nullptr, 0, None, genExtPushLiteralBytecode},
    {229, 229, nullptr, nullptr, 0, None, genLongPushTemporaryVariableBytecode},
    {230, 230, nullptr, nullptr, 0, None, unknownBytecode},
    {231, 231, nullptr, nullptr, 0, None, genPushNewArrayBytecode},
    {232, 232, needsFrameNever, nullptr, 0, None, genExtPushIntegerBytecode},
    {233, 233, needsFrameNever, nullptr, 0, None, genExtPushCharacterBytecode},
    {234, 234, nullptr, nullptr, M, None, genExtSendBytecode},
    {235, 235, nullptr, nullptr, M, None, genExtSendSuperBytecode},
    {236, 236, nullptr, nullptr, 0, None, unknownBytecode},
    {237, 237, nullptr, v4LongBranchDistance, M, None, genExtUnconditionalJump},
    {238, 238, nullptr, v4LongBranchDistance, M, None, genExtJumpIfTrue},
    {239, 239, nullptr, v4LongBranchDistance, M, None, genExtJumpIfFalse},
    {240, 240, nullptr, nullptr, I, None, genOrbelExtStoreAndPopReceiverVariableBytecode},
    {241, 241, nullptr, nullptr, 0, None, genOrbelExtStoreAndPopLiteralVariableBytecode},
    {242, 242, nullptr, nullptr, 0, None, genLongStoreAndPopTemporaryVariableBytecode},
    {243, 243, nullptr, nullptr, I, None, genOrbelExtStoreReceiverVariableBytecode},
    {244, 244, nullptr, nullptr, 0, None, genOrbelExtStoreLiteralVariableBytecode},
    {245, 245, nullptr, nullptr, 0, None, genLongStoreTemporaryVariableBytecode},
    {246, 247, nullptr, nullptr, 0, None, unknownBytecode},
    {248, 248, nullptr, nullptr, 0, None, genCallPrimitiveBytecode},
    {249, 249, nullptr, nullptr, 0, None, genExtPushFullClosureBytecode},
    {250, 250, nullptr, v4BlockCodeSize, 0, None, genExtPushClosureBytecode},
    {251, 251, nullptr, nullptr, 0, None, genExtPushRemoteTempOrInstVarLongBytecode},
    {252, 252, nullptr, nullptr, 0, None, genExtStoreRemoteTempOrInstVarLongBytecode},
    {253, 253, nullptr, nullptr, 0, None, genExtStoreAndPopRemoteTempOrInstVarLongBytecode},
    {254, 254, nullptr, v4LongBranchIfNotInstanceOfDistance, 0, None, genExtJumpIfNotInstanceOfBehaviorsBytecode},
    {255, 255, nullptr, nullptr, 0, None, unknownBytecode},
};

constexpr BytecodeDescriptor descriptorOf(const Row& row, vlInt index) {
  const BytecodeInfo& info = bytecodeInfo(index);
  const BytecodeKind kind = info.kind;
  BytecodeDescriptor d{};
  d.generator = row.generator;
  d.spanFunction = row.span;
  d.needsFrameFunction = row.needsFrame;
  d.stackDelta = info.stackEffect == VariableStackEffect ? 0 : info.stackEffect;
  d.opcode = kind == BytecodeKind::Unknown ? Opcode::Nop : row.opcode;
  d.numBytes = info.numBytes;
  d.branchIfTrue = kind == BytecodeKind::JumpIfTrue;
  d.branchIfFalse = kind == BytecodeKind::JumpIfFalse;
  d.returns = kind == BytecodeKind::MethodReturn || kind == BytecodeKind::BlockReturn;
  d.createsBlock = kind == BytecodeKind::PushClosure;
  d.hasMapEntry = (row.flags & M) != 0;
  d.hasMapEntryInBlock = (row.flags & MB) != 0;
  // Unassigned bytes are marked as prefixes the scan refuses (opcode Nop).
  d.isPrefix = isPrefixKind(kind) || kind == BytecodeKind::Unknown;
  d.refersToInstVar = (row.flags & I) != 0;
  d.isShortInstVarStore = kind == BytecodeKind::PopStoreReceiverVariable && info.numBytes == 1;
  return d;
}

// What a row may say must agree with the description of every byte it covers:
// a span function exactly for branches and block creations, a needs-frame
// predicate only where the stack effect is fixed (the frameless depth adds it).
constexpr void checkRow(const Row& row, vlInt index) {
  const BytecodeKind kind = bytecodeInfo(index).kind;
  const bool spans = kind == BytecodeKind::Jump || kind == BytecodeKind::JumpIfTrue ||
                     kind == BytecodeKind::JumpIfFalse || kind == BytecodeKind::JumpIfNotInstanceOf ||
                     kind == BytecodeKind::PushClosure;
  if (spans != (row.span != nullptr)) throw "a row's span function disagrees with the bytecode's kind";
  if (row.needsFrame != nullptr && bytecodeInfo(index).stackEffect == VariableStackEffect)
    throw "a frameless bytecode must have a fixed stack effect";
  if ((kind == BytecodeKind::Unknown) != (row.generator == unknownBytecode))
    throw "exactly the unassigned bytecodes are refused as unknown";
}

// Every byte of both sets is covered exactly once, or the build fails.
constexpr std::array<BytecodeDescriptor, NumBytecodeDescriptors> buildGeneratorTable() {
  std::array<BytecodeDescriptor, NumBytecodeDescriptors> table{};
  std::array<int, NumBytecodeDescriptors> covered{};
  for (const Row& row : primaryRows)
    for (int b = row.first; b <= row.last; b++) {
      checkRow(row, b);
      table[b] = descriptorOf(row, b);
      covered[b]++;
    }
  for (const Row& row : alternateRows)
    for (int b = row.first; b <= row.last; b++) {
      checkRow(row, AlternateSetBase + b);
      table[AlternateSetBase + b] = descriptorOf(row, AlternateSetBase + b);
      covered[AlternateSetBase + b]++;
    }
  for (vlInt index = AlternateSetBase; index < NumBytecodes; index++) {
    vlInt selector = specialSelectorIndexOf(index);
    if (selector < 0) continue;
    table[index] = table[PrimaryFirstSpecialSend + selector];
    covered[index]++;
  }
  for (int n : covered)
    if (n != 1) throw "a bytecode is described twice or not at all";
  return table;
}

}  // namespace

static_assert(NumBytecodeDescriptors == NumBytecodes);
extern "C" constinit const std::array<BytecodeDescriptor, NumBytecodeDescriptors> generatorTable = buildGeneratorTable();
