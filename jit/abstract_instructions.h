// Abstract instructions: the record every piece of machine code is first
// written as, its opcode set, the register roles, and the generation API that
// appends to the per-compile instruction array. Sizing, placement and the
// IA-32 encoding live in placement.cpp and ia32_encoder.cpp.
//
// What must stay true:
// - The list is the compile's own (`cs->abstractOpcodes`, `numAbstractOpcodes`
//   entries, compilation_state.h); its array belongs to the caller, usually on
//   its native stack; beginAbstractOpcodes zeroes it. An
//   instruction is written only when there is room for it: appending past the
//   bound records the compile error MethodTooBig and writes nothing.
// - The first compile error is kept. Once one is recorded every emit answers
//   a scratch instruction that lies outside the array (writes into it are
//   lost), so a generator may carry on without checks and the compile fails
//   in one place, by looking at `jexCompileError`.
// - A jump's operand0 is an instruction of the array, `aMethodLabel`, an entry
//   of `fixups` (a bytecode, resolved by computeMaximumSizes) or else an
//   absolute address. Instructions that share a target are chained through
//   `dependent`; jmpTarget sets the whole chain.
// - A Label's dependents are the users of its address; it gives them its
//   address plus operand1 when it is encoded, so they must come after it in
//   the array or the Label must be encoded before placement (aMethodLabel).
// - Code is placed by computeMaximumSizes then generateInstructionsAt: a
//   forward jump is sized from the first pass's upper bounds, so it may stay
//   long when short would do, never the other way round.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

static_assert(sizeof(void*) == 4, "instruction pointers are kept in 32-bit operands");

// Opcode numbers are stored by the bytecode descriptor table too, so they are
// fixed. Numbers missing here have no encoding.
enum class Opcode : uint8_t {
  Label = 1,
  AlignmentNops = 3,
  Fill32 = 4,
  Nop = 5,
  Call = 6,
  CallFull = 7,
  CallR = 8,
  RetN = 9,
  JumpR = 10,
  Stop = 11,
  JumpFull = 12,
  JumpLong = 13,
  JumpLongZero = 14,
  JumpLongNonZero = 15,
  Jump = 16,
  JumpZero = 17,
  JumpNonZero = 18,
  JumpNegative = 19,
  JumpNonNegative = 20,
  JumpOverflow = 21,
  JumpNoOverflow = 22,
  JumpCarry = 23,
  JumpNoCarry = 24,
  JumpLess = 25,
  JumpGreaterOrEqual = 26,
  JumpGreater = 27,
  JumpLessOrEqual = 28,
  JumpBelow = 29,
  JumpAboveOrEqual = 30,
  JumpAbove = 31,
  JumpBelowOrEqual = 32,
  JumpFPEqual = 33,
  JumpFPNotEqual = 34,
  JumpFPLess = 35,
  JumpFPLessOrEqual = 36,
  JumpFPGreater = 37,
  JumpFPGreaterOrEqual = 38,
  JumpFPOrdered = 39,
  JumpFPUnordered = 40,
  MoveRR = 41,
  MoveAwR = 42,
  MoveRAw = 44,
  MoveAbR = 46,
  MoveRAb = 47,
  MoveMwrR = 48,
  MoveRMwr = 49,
  MoveXwrRR = 50,
  MoveRXwrR = 51,
  MoveMbrR = 54,
  MoveRMbr = 56,
  MoveM16rR = 57,
  MoveRM16r = 58,
  MoveM32rR = 61,
  MoveRM32r = 62,
  MoveM8rR = 65,
  MoveRM8r = 66,
  MoveXbrRR = 67,
  MoveRXbrR = 68,
  MoveCqR = 69,
  MoveCwR = 70,
  MoveRdRd = 75,
  MoveM64rRd = 76,
  MoveRdM64r = 77,
  MoveRsRs = 78,
  MoveM32rRs = 79,
  PopR = 81,
  PushR = 82,
  PushCq = 83,
  PushCw = 84,
  PrefetchAw = 85,
  LoadEffectiveAddressMwrR = 86,
  NegateR = 88,
  NotR = 89,
  ArithmeticShiftRightCqR = 90,
  ArithmeticShiftRightRR = 91,
  LogicalShiftRightCqR = 92,
  LogicalShiftLeftCqR = 94,
  LogicalShiftLeftRR = 95,
  CmpRR = 98,
  AddRR = 99,
  SubRR = 100,
  AndRR = 101,
  OrRR = 102,
  XorRR = 103,
  CmpCqR = 104,
  AddCqR = 105,
  SubCqR = 106,
  AndCqR = 107,
  OrCqR = 108,
  TstCqR = 109,
  CmpCwR = 111,
  AddCwR = 113,
  SubCwR = 114,
  AndCwR = 115,
  OrCwR = 116,
  XorCwR = 117,
  AddcRR = 118,
  AddcCqR = 119,
  SubbRR = 120,
  CmpRdRd = 122,
  AddRdRd = 123,
  SubRdRd = 124,
  MulRdRd = 125,
  DivRdRd = 126,
  SqrtRd = 127,
  XorRdRd = 128,
  CmpRsRs = 129,
  AddRsRs = 130,
  SubRsRs = 131,
  MulRsRs = 132,
  DivRsRs = 133,
  SqrtRs = 134,
  XorRsRs = 135,
  ConvertRRd = 136,
  CDQ = 146,
  IDIVR = 147,
  IMULRR = 148,
  CPUID = 149,
  LFENCE = 150,
  MFENCE = 151,
  SFENCE = 152,
  LOCK = 153,
  CMPXCHGAwR = 154,
  CMPXCHGMwrR = 155,
  XCHGAwR = 156,
  XCHGMwrR = 157,
  XCHGRR = 158,
  FSTPS = 159,
  FSTPD = 160,
  CLD = 161,
  REP = 162,
  MOVSB = 163,
  MOVSD = 164,
};
constexpr unsigned LastOpcode = 164;

constexpr bool isJumpOpcode(Opcode op) {
  return op >= Opcode::JumpFull && op <= Opcode::JumpFPUnordered;
}

// One instruction before and after encoding; generated code never sees it.
struct AbstractInstruction {
  Opcode opcode;
  uint8_t codeSize;     // bytes of machine code, set by the encoder
  uint8_t maxCodeSize;  // upper bound from computeMaximumSizes; PrefetchAw: 0 disables it
  uint8_t annotation;   // 0, or the method-map annotation of the instruction's end
  vlInt operand0;
  vlInt operand1;
  vlInt operand2;
  vlInt address;        // first-pass estimate, then the final address
  AbstractInstruction* dependent;  // next of a chain sharing a target, or a label's next user
  uint8_t machineCode[12];
};
static_assert(sizeof(AbstractInstruction) == 36);

// One per bytecode of the method being compiled (the compile driver fills
// them). A jump to a bytecode points at its fixup until the first sizing pass
// retargets it to targetInstruction.
struct BytecodeFixup {
  vlInt targetInstruction;  // 0 no jump lands, 1 one lands, 2 a merge, else the AbstractInstruction*
  vlInt instructionIndex;
  vlInt simStackDepth;      // -2 while unknown
};

// IA-32 register numbers and their roles in generated code.
constexpr vlInt EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7;
constexpr vlInt XMM0 = 0, XMM1 = 1, XMM2 = 2, XMM3 = 3, XMM4 = 4, XMM5 = 5, XMM6 = 6, XMM7 = 7;
constexpr vlInt TempReg = EAX;
constexpr vlInt ClassReg = ECX;
constexpr vlInt ReceiverResultReg = EDX;
constexpr vlInt SendNumArgsReg = EBX;
constexpr vlInt SPReg = ESP;
constexpr vlInt FPReg = EBP;
constexpr vlInt Arg0Reg = ESI;
constexpr vlInt Arg1Reg = EDI;

// Compile results that the code generator itself records.
constexpr vlInt MethodTooBig = -4;

extern "C" {

// The list, its fixups and its first error are fields of the compile's state
// (compilation_state.h): every emit goes to the compile under way.

// The processor-feature query generated into the code zone (CPUID leaf 1,
// EDX); null until then, which the sizing pass takes as no SSE.
extern vlInt (*jeCheckFeaturesFunction)(void);

// Starts the compile's instruction list in a caller-owned array of capacity
// entries: zeroes it and clears the index, label counter and error (a PIC's
// or a routine's state makes one list after another).
void beginAbstractOpcodes(AbstractInstruction* array, vlInt capacity);

// Records result unless an error is already recorded; answers the kept one.
vlInt noteCompileError(vlInt result);

// Appends one instruction, or answers the scratch instruction when there is no
// room or an error is already recorded.
AbstractInstruction* genoperandoperandoperand(Opcode opcode, vlInt operand0, vlInt operand1, vlInt operand2);

// True for an instruction of the current array, on an instruction boundary.
bool isAbstractInstruction(vlInt operand);

// Makes second follow first on first's chain; jmpTarget(first, t) sets both.
void addDependent(AbstractInstruction* first, AbstractInstruction* second);
AbstractInstruction* jmpTarget(AbstractInstruction* jump, AbstractInstruction* target);

// The three passes.
void computeMaximumSizes(void);
vlInt generateInstructionsAt(vlInt address);
vlInt outputInstructionsAt(vlInt address);
void dispatchConcretize(AbstractInstruction* instruction);

// Jumps after UCOMISD/UCOMISS that treat unordered (a NaN) as not equal.
AbstractInstruction* gJumpFPEqual(AbstractInstruction* target);
AbstractInstruction* gJumpFPNotEqual(AbstractInstruction* target);
AbstractInstruction* gJumpFPGreater(AbstractInstruction* target);
AbstractInstruction* gJumpFPGreaterOrEqual(AbstractInstruction* target);

// Signed 32-bit division: quotient to TempReg, remainder to ClassReg,
// ReceiverResultReg preserved.
void genDivRRQuoRem(vlInt divisor, vlInt dividend);

// Register arguments. A send of up to numRegArgs() arguments enters with the
// receiver in ReceiverResultReg, its arguments in Arg0Reg and Arg1Reg and only
// the return address on the stack; these move them under the return address.
void genPushRegisterArgs(void);
void genPushRegisterArgsForNumArgsscratchReg(vlInt numArgs);
// At an abort or miss, below the inner return address (of the call to the
// abort routine) and the outer one (of the send site): leaves receiver,
// arguments, outer, inner.
void genPushRegisterArgsForAbortMissNumArgs(vlInt numArgs);

}  // extern "C"

// ---- Generation, one function per opcode, operands in the record's order.

inline AbstractInstruction* gen(Opcode op, vlInt a = 0, vlInt b = 0, vlInt c = 0) {
  return genoperandoperandoperand(op, a, b, c);
}
inline vlInt asOperand(const AbstractInstruction* target) {
  return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(target));
}
inline AbstractInstruction* asInstruction(vlInt operand) {
  return reinterpret_cast<AbstractInstruction*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(operand)));
}

// A Label carries its number and the current bytecodePC.
AbstractInstruction* Label();
inline AbstractInstruction* AlignmentNops(vlInt alignment) { return gen(Opcode::AlignmentNops, alignment); }
inline AbstractInstruction* Fill32(vlInt value) { return gen(Opcode::Fill32, value); }
inline AbstractInstruction* Nop() { return gen(Opcode::Nop); }
inline AbstractInstruction* Call(uvlIntptr_t target) { return gen(Opcode::Call, static_cast<vlInt>(target)); }
inline AbstractInstruction* CallFull(uvlIntptr_t target) { return gen(Opcode::CallFull, static_cast<vlInt>(target)); }
inline AbstractInstruction* CallR(vlInt reg) { return gen(Opcode::CallR, reg); }
inline AbstractInstruction* RetN(vlInt bytes) { return gen(Opcode::RetN, bytes); }
inline AbstractInstruction* JumpR(vlInt reg) { return gen(Opcode::JumpR, reg); }
inline AbstractInstruction* Stop() { return gen(Opcode::Stop); }

// Jumps take an instruction (null: set later with jmpTarget) or an address.
#define ZERVAW_JUMP_GENERATOR(name)                                                        \
  inline AbstractInstruction* name(AbstractInstruction* target = nullptr) {                \
    return gen(Opcode::name, asOperand(target));                                           \
  }                                                                                        \
  inline AbstractInstruction* name(uvlIntptr_t address) {                                  \
    return gen(Opcode::name, static_cast<vlInt>(address));                                 \
  }
ZERVAW_JUMP_GENERATOR(JumpFull)
ZERVAW_JUMP_GENERATOR(JumpLong)
ZERVAW_JUMP_GENERATOR(JumpLongZero)
ZERVAW_JUMP_GENERATOR(JumpLongNonZero)
ZERVAW_JUMP_GENERATOR(Jump)
ZERVAW_JUMP_GENERATOR(JumpZero)
ZERVAW_JUMP_GENERATOR(JumpNonZero)
ZERVAW_JUMP_GENERATOR(JumpNegative)
ZERVAW_JUMP_GENERATOR(JumpNonNegative)
ZERVAW_JUMP_GENERATOR(JumpOverflow)
ZERVAW_JUMP_GENERATOR(JumpNoOverflow)
ZERVAW_JUMP_GENERATOR(JumpCarry)
ZERVAW_JUMP_GENERATOR(JumpNoCarry)
ZERVAW_JUMP_GENERATOR(JumpLess)
ZERVAW_JUMP_GENERATOR(JumpGreaterOrEqual)
ZERVAW_JUMP_GENERATOR(JumpGreater)
ZERVAW_JUMP_GENERATOR(JumpLessOrEqual)
ZERVAW_JUMP_GENERATOR(JumpBelow)
ZERVAW_JUMP_GENERATOR(JumpAboveOrEqual)
ZERVAW_JUMP_GENERATOR(JumpAbove)
ZERVAW_JUMP_GENERATOR(JumpBelowOrEqual)
ZERVAW_JUMP_GENERATOR(JumpFPEqual)
ZERVAW_JUMP_GENERATOR(JumpFPNotEqual)
ZERVAW_JUMP_GENERATOR(JumpFPLess)
ZERVAW_JUMP_GENERATOR(JumpFPLessOrEqual)
ZERVAW_JUMP_GENERATOR(JumpFPGreater)
ZERVAW_JUMP_GENERATOR(JumpFPGreaterOrEqual)
ZERVAW_JUMP_GENERATOR(JumpFPOrdered)
ZERVAW_JUMP_GENERATOR(JumpFPUnordered)
#undef ZERVAW_JUMP_GENERATOR

#define ZERVAW_GENERATOR0(name) \
  inline AbstractInstruction* name() { return gen(Opcode::name); }
#define ZERVAW_GENERATOR1(name, a) \
  inline AbstractInstruction* name(vlInt a) { return gen(Opcode::name, a); }
#define ZERVAW_GENERATOR2(name, a, b) \
  inline AbstractInstruction* name(vlInt a, vlInt b) { return gen(Opcode::name, a, b); }
#define ZERVAW_GENERATOR3(name, a, b, c) \
  inline AbstractInstruction* name(vlInt a, vlInt b, vlInt c) { return gen(Opcode::name, a, b, c); }

ZERVAW_GENERATOR2(MoveRR, src, dst)
ZERVAW_GENERATOR2(MoveAwR, address, reg)
ZERVAW_GENERATOR2(MoveRAw, reg, address)
ZERVAW_GENERATOR2(MoveAbR, address, reg)
ZERVAW_GENERATOR2(MoveRAb, reg, address)
ZERVAW_GENERATOR3(MoveMwrR, offset, base, dst)
ZERVAW_GENERATOR3(MoveRMwr, src, offset, base)
ZERVAW_GENERATOR3(MoveXwrRR, index, base, dst)
ZERVAW_GENERATOR3(MoveRXwrR, src, index, base)
ZERVAW_GENERATOR3(MoveMbrR, offset, base, dst)
ZERVAW_GENERATOR3(MoveRMbr, src, offset, base)
ZERVAW_GENERATOR3(MoveM16rR, offset, base, dst)
ZERVAW_GENERATOR3(MoveRM16r, src, offset, base)
ZERVAW_GENERATOR3(MoveM32rR, offset, base, dst)
ZERVAW_GENERATOR3(MoveRM32r, src, offset, base)
ZERVAW_GENERATOR3(MoveM8rR, offset, base, dst)
ZERVAW_GENERATOR3(MoveRM8r, src, offset, base)
ZERVAW_GENERATOR3(MoveXbrRR, index, base, dst)
ZERVAW_GENERATOR3(MoveRXbrR, src, index, base)
ZERVAW_GENERATOR2(MoveCqR, constant, reg)
ZERVAW_GENERATOR2(MoveCwR, constant, reg)
ZERVAW_GENERATOR2(MoveRdRd, src, dst)
ZERVAW_GENERATOR3(MoveM64rRd, offset, base, dst)
ZERVAW_GENERATOR3(MoveRdM64r, src, offset, base)
ZERVAW_GENERATOR2(MoveRsRs, src, dst)
ZERVAW_GENERATOR3(MoveM32rRs, offset, base, dst)
ZERVAW_GENERATOR1(PopR, reg)
ZERVAW_GENERATOR1(PushR, reg)
ZERVAW_GENERATOR1(PushCq, constant)
ZERVAW_GENERATOR1(PushCw, constant)
ZERVAW_GENERATOR1(PrefetchAw, address)
ZERVAW_GENERATOR3(LoadEffectiveAddressMwrR, offset, base, dst)
ZERVAW_GENERATOR1(NegateR, reg)
ZERVAW_GENERATOR1(NotR, reg)
ZERVAW_GENERATOR2(ArithmeticShiftRightCqR, count, reg)
ZERVAW_GENERATOR2(ArithmeticShiftRightRR, countReg, reg)
ZERVAW_GENERATOR2(LogicalShiftRightCqR, count, reg)
ZERVAW_GENERATOR2(LogicalShiftLeftCqR, count, reg)
ZERVAW_GENERATOR2(LogicalShiftLeftRR, countReg, reg)
ZERVAW_GENERATOR2(CmpRR, a, b)
ZERVAW_GENERATOR2(AddRR, src, dst)
ZERVAW_GENERATOR2(SubRR, src, dst)
ZERVAW_GENERATOR2(AndRR, src, dst)
ZERVAW_GENERATOR2(OrRR, src, dst)
ZERVAW_GENERATOR2(XorRR, src, dst)
ZERVAW_GENERATOR2(CmpCqR, constant, reg)
ZERVAW_GENERATOR2(AddCqR, constant, reg)
ZERVAW_GENERATOR2(SubCqR, constant, reg)
ZERVAW_GENERATOR2(AndCqR, constant, reg)
ZERVAW_GENERATOR2(OrCqR, constant, reg)
ZERVAW_GENERATOR2(TstCqR, mask, reg)
ZERVAW_GENERATOR2(CmpCwR, constant, reg)
ZERVAW_GENERATOR2(AddCwR, constant, reg)
ZERVAW_GENERATOR2(SubCwR, constant, reg)
ZERVAW_GENERATOR2(AndCwR, constant, reg)
ZERVAW_GENERATOR2(OrCwR, constant, reg)
ZERVAW_GENERATOR2(XorCwR, constant, reg)
ZERVAW_GENERATOR2(AddcRR, src, dst)
ZERVAW_GENERATOR2(AddcCqR, constant, reg)
ZERVAW_GENERATOR2(SubbRR, src, dst)
ZERVAW_GENERATOR2(CmpRdRd, a, b)
ZERVAW_GENERATOR2(AddRdRd, src, dst)
ZERVAW_GENERATOR2(SubRdRd, src, dst)
ZERVAW_GENERATOR2(MulRdRd, src, dst)
ZERVAW_GENERATOR2(DivRdRd, src, dst)
ZERVAW_GENERATOR1(SqrtRd, reg)
ZERVAW_GENERATOR2(XorRdRd, src, dst)
ZERVAW_GENERATOR2(CmpRsRs, a, b)
ZERVAW_GENERATOR2(AddRsRs, src, dst)
ZERVAW_GENERATOR2(SubRsRs, src, dst)
ZERVAW_GENERATOR2(MulRsRs, src, dst)
ZERVAW_GENERATOR2(DivRsRs, src, dst)
ZERVAW_GENERATOR1(SqrtRs, reg)
ZERVAW_GENERATOR2(XorRsRs, src, dst)
ZERVAW_GENERATOR2(ConvertRRd, reg, xmm)
ZERVAW_GENERATOR0(CDQ)
ZERVAW_GENERATOR1(IDIVR, reg)
ZERVAW_GENERATOR2(IMULRR, src, dst)
ZERVAW_GENERATOR0(CPUID)
ZERVAW_GENERATOR0(LFENCE)
ZERVAW_GENERATOR0(MFENCE)
ZERVAW_GENERATOR0(SFENCE)
ZERVAW_GENERATOR0(LOCK)
ZERVAW_GENERATOR2(CMPXCHGAwR, address, reg)
ZERVAW_GENERATOR3(CMPXCHGMwrR, offset, base, reg)
ZERVAW_GENERATOR2(XCHGAwR, address, reg)
ZERVAW_GENERATOR3(XCHGMwrR, offset, base, reg)
ZERVAW_GENERATOR2(XCHGRR, a, b)
ZERVAW_GENERATOR2(FSTPS, offset, base)
ZERVAW_GENERATOR2(FSTPD, offset, base)
ZERVAW_GENERATOR0(CLD)
ZERVAW_GENERATOR0(REP)
ZERVAW_GENERATOR0(MOVSB)
ZERVAW_GENERATOR0(MOVSD)

#undef ZERVAW_GENERATOR0
#undef ZERVAW_GENERATOR1
#undef ZERVAW_GENERATOR2
#undef ZERVAW_GENERATOR3
