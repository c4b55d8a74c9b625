// The bytecode descriptor table: one record per bytecode of the two sets
// (0-255 the primary set, 256-511 the alternate set) with its length, its
// kind, what the scan needs to know and the generator of its machine code.
//
// The table is constant data, made at compile time from the bytecode sets'
// description (vm/bytecode_sets.h), which gives every bytecode's length,
// kind, stack effect and prefixes; the rows in bytecode_descriptors.cpp add
// what only the JIT needs. The interpreter's decoding and the image builder
// are checked against that description by tests.
#pragma once

#include <array>
#include <cstdint>

#include "jit/abstract_instructions.h"
#include "vm/vltypes.h"

struct BytecodeDescriptor;

using BytecodeGenerator = vlInt (*)(void);
// (descriptor, pc of the bytecode, prefixes directly before it, method):
// a branch's signed distance from its end, or a block creation's body size.
using SpanFunction = vlInt (*)(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);
// Asked while the method is still frameless, with the frameless stack depth.
using NeedsFrameFunction = bool (*)(vlInt stackDepth);

struct BytecodeDescriptor {
  BytecodeGenerator generator;
  SpanFunction spanFunction;              // null: neither branch nor block creation
  NeedsFrameFunction needsFrameFunction;  // null: the bytecode needs a frame
  int8_t stackDelta;
  Opcode opcode;                          // special selectors; Nop marks an unassigned bytecode
  uint8_t numBytes;
  bool branchIfTrue : 1;
  bool branchIfFalse : 1;
  bool returns : 1;
  bool createsBlock : 1;
  bool hasMapEntry : 1;
  bool hasMapEntryInBlock : 1;
  bool isPrefix : 1;
  bool refersToInstVar : 1;
  bool isShortInstVarStore : 1;
};

constexpr vlInt NumBytecodeDescriptors = 512;

inline bool isBranch(const BytecodeDescriptor* d) { return d->spanFunction != nullptr && !d->createsBlock; }
inline bool isUnassigned(const BytecodeDescriptor* d) { return d->isPrefix && d->opcode == Opcode::Nop; }

extern "C" {

extern const std::array<BytecodeDescriptor, NumBytecodeDescriptors> generatorTable;

// The generators of this table's own bytecodes.
vlInt extABytecode(void);
vlInt extBBytecode(void);
vlInt unknownBytecode(void);
vlInt genUnconditionalTrapBytecode(void);
vlInt genExtJumpIfNotInstanceOfBehaviorsBytecode(void);
vlInt genExtNopBytecode(void);
vlInt genCallPrimitiveBytecode(void);
// Stands for every generator this compiler does not have yet (stores, jumps,
// sends, closures, contexts): it refuses the bytecode, so a method holding
// one is not compiled and keeps running in the interpreter.
vlInt notYetCompiledBytecode(void);

bool needsFrameNever(vlInt stackDepth);
bool needsFrameIfImmutability(vlInt stackDepth);
bool needsFrameIfInBlock(vlInt stackDepth);
bool needsFrameIfMod16GENumArgs(vlInt stackDepth);
bool needsFrameIfStackGreaterThanOne(vlInt stackDepth);

vlInt v3ShortForwardBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);
vlInt v3LongBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);
vlInt v3LongForwardBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);
vlInt v3BlockCodeSize(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);
vlInt v4LongBranchDistance(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);
vlInt v4LongBranchIfNotInstanceOfDistance(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);
vlInt v4BlockCodeSize(const BytecodeDescriptor*, vlInt pc, vlInt numPrefixes, vlInt method);

// The push, pop and return generators (push_pop_return_generators.cpp).
vlInt genPushReceiverVariableBytecode(void);
vlInt genPushTemporaryVariableBytecode(void);
vlInt genPushLiteralConstantBytecode(void);
vlInt genPushLiteralVariableBytecode(void);
vlInt genPushReceiverBytecode(void);
vlInt genPushConstantTrueBytecode(void);
vlInt genPushConstantFalseBytecode(void);
vlInt genPushConstantNilBytecode(void);
vlInt genPushConstantZeroBytecode(void);
vlInt genPushConstantOneBytecode(void);
vlInt genPushQuickIntegerConstantBytecode(void);
vlInt genReturnReceiver(void);
vlInt genReturnTrue(void);
vlInt genReturnFalse(void);
vlInt genReturnNil(void);
vlInt genReturnTopFromMethod(void);
vlInt genReturnTopFromBlock(void);
vlInt genReturnNilFromBlock(void);
vlInt extendedPushBytecode(void);
vlInt genPopStackBytecode(void);
vlInt duplicateTopBytecode(void);
vlInt genPushRemoteTempLongBytecode(void);
vlInt genPushLitVarDirSup16CasesBytecode(void);
vlInt genExtPushReceiverVariableBytecode(void);
vlInt genExtPushLitVarDirSupBytecode(void);
vlInt genExtPushLiteralBytecode(void);
vlInt genLongPushTemporaryVariableBytecode(void);
vlInt genExtPushIntegerBytecode(void);
vlInt genExtPushCharacterBytecode(void);
vlInt genExtPushRemoteTempOrInstVarLongBytecode(void);
vlInt genPushLiteralVariableGivenDirectedSuper(vlInt index);

// The send generators (send_generators.cpp).
vlInt genSendLiteralSelector0ArgsBytecode(void);
vlInt genSendLiteralSelector1ArgBytecode(void);
vlInt genSendLiteralSelector2ArgsBytecode(void);
vlInt genExtendedSendBytecode(void);
vlInt genExtendedSuperBytecode(void);
vlInt genSecondExtendedSendBytecode(void);
vlInt doubleExtendedDoAnythingBytecode(void);
vlInt genExtSendBytecode(void);
vlInt genExtSendSuperBytecode(void);
vlInt genSpecialSelectorSend(void);
// The ordinary send of special selector index once its receiver and
// arguments are in place (the fallback of the inlined special selectors).
vlInt genMarshalledSpecialSelectorSend(vlInt index, vlInt numArgs);
// The special selectors compiled inline (special_selector_generators.cpp).
vlInt genSpecialSelectorArithmetic(void);
vlInt genSpecialSelectorComparison(void);
vlInt genSpecialSelectorEqualsEquals(void);
vlInt genSpecialSelectorNotEqualsEquals(void);
vlInt genSpecialSelectorClass(void);
vlInt genForwardersInlinedIdenticalOrNotIf(bool negate);
// The store generators (store_generators.cpp).
vlInt genStoreAndPopReceiverVariableBytecode(void);
vlInt genStoreAndPopTemporaryVariableBytecode(void);
vlInt genLongStoreAndPopTemporaryVariableBytecode(void);
vlInt genLongStoreTemporaryVariableBytecode(void);
vlInt extendedStoreBytecode(void);
vlInt extendedStoreAndPopBytecode(void);
vlInt genStoreAndPopRemoteTempLongBytecode(void);
vlInt genStoreRemoteTempLongBytecode(void);
vlInt genOrbelExtStoreAndPopReceiverVariableBytecode(void);
vlInt genOrbelExtStoreReceiverVariableBytecode(void);
vlInt genOrbelExtStoreAndPopLiteralVariableBytecode(void);
vlInt genOrbelExtStoreLiteralVariableBytecode(void);
vlInt genExtStoreAndPopRemoteTempOrInstVarLongBytecode(void);
vlInt genExtStoreRemoteTempOrInstVarLongBytecode(void);
extern vlInt traceStores;

// The jump generators (jump_generators.cpp).
vlInt genShortUnconditionalJump(void);
vlInt genLongUnconditionalForwardJump(void);
vlInt genLongUnconditionalBackwardJump(void);
vlInt genExtUnconditionalJump(void);
vlInt genShortJumpIfTrue(void);
vlInt genShortJumpIfFalse(void);
vlInt genLongJumpIfTrue(void);
vlInt genLongJumpIfFalse(void);
vlInt genExtJumpIfTrue(void);
vlInt genExtJumpIfFalse(void);

// The closure, context and new-array generators (closure_generators.cpp).
vlInt genPushActiveContextBytecode(void);
vlInt genExtPushPseudoVariable(void);
vlInt genPushClosureCopyCopiedValuesBytecode(void);
vlInt genExtPushClosureBytecode(void);
vlInt genExtPushFullClosureBytecode(void);
vlInt genPushNewArrayBytecode(void);

// The driver's byte loader (compile_driver.cpp), for generators that look
// at the bytecodes after their own.
void loadSubsequentBytesForDescriptorat(const BytecodeDescriptor* descriptor, vlInt pc);

}  // extern "C"
