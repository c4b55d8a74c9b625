// The IA-32 encoder: the machine code of each abstract instruction at its
// address, and the upper bound of its size for the first placement pass.
// Memory operands take the shortest ModRM form unless an opcode says otherwise.
#include <cstring>

#include "jit/abstract_instructions.h"
#include "jit/abstract_instructions_internal.h"
#include "jit/compilation_state.h"
#include "platform/host/messages.h"

namespace {

// The mask maximumSizeOf tests in the answer of jeCheckFeaturesFunction to decide whether a
// prefetch emits code.
constexpr vlInt SSEFeatureBit = 1 << 25;

// Being noreturn, it lets the switches below end in a default that yields no value: an opcode
// without a case stops here.
[[noreturn]] void caseNotFound() { vlError("Case not found and no otherwise clause"); }

// The range of a one-byte immediate or displacement, which the processor sign-extends to 32 bits.
// 127 fits; 128 would be read back as -128 and so needs the four-byte form.
constexpr bool isQuick(vlInt value) { return value >= -128 && value <= 127; }

// Appends bytes to an instruction's machine code.
struct Code {
  // Borrowed: it points at the machineCode of the instruction being encoded, or of the copy that
  // maximumSizeOf makes.
  uint8_t* bytes;
  // Both the index of the next byte to write and, at the end, the size of the instruction.
  unsigned size = 0;
  void byte(vlInt value) { bytes[size++] = static_cast<uint8_t>(value); }
  void half(vlInt value) {
    byte(value);
    byte(value >> 8);
  }
  void word(vlInt value) {
    // Low byte first, as the processor reads it: 0x12345678 is written as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) byte(value >> shift);
  }
  // ModRM for register-to-register forms.
  void rr(vlInt reg, vlInt rm) { byte(0xC0 | reg << 3 | rm); }
  // ModRM (and SIB for ESP) for [base + offset].
  void mem(vlInt reg, vlInt offset, vlInt base, bool fullDisplacement = false) {
    // Mode 0 has no displacement, 1 has one byte, 2 has four. Mode 0 with EBP's number means an
    // absolute address instead, so [EBP + 0] takes mode 1 with a zero byte: with EAX as reg that
    // is 45 00. An offset of 200 is not quick and takes mode 2.
    unsigned mod = fullDisplacement ? 2 : offset == 0 && base != EBP ? 0 : isQuick(offset) ? 1 : 2;
    byte(mod << 6 | reg << 3 | base);
    // ESP's number in the base field announces a SIB byte; 0x24 is the one that says base ESP and
    // no index.
    if (base == ESP) byte(0x24);
    if (mod == 1) byte(offset);
    if (mod == 2) word(offset);
  }
  // ModRM for an absolute address.
  void abs(vlInt reg, vlInt address) {
    byte(0x05 | reg << 3);
    word(address);
  }
  // ModRM and SIB for [base + index << scale]; EBP as a base needs a displacement.
  void indexed(vlInt reg, vlInt index, vlInt base, unsigned scale) {
    if (index == ESP) vlError("invalid register");  // ESP cannot be an index
    // Mode 0 with EBP as the SIB base would mean no base and a 32-bit displacement. 0x44 selects
    // mode 1 instead, and the zero byte written last is its displacement.
    byte((base == EBP ? 0x44 : 0x04) | reg << 3);
    // The scale is a power of two: 2 multiplies the index by 4 for words, 0 leaves it as a byte
    // offset.
    byte(scale << 6 | index << 3 | base);
    if (base == EBP) byte(0);
  }
  void xchg(vlInt a, vlInt b) {
    if (a == EAX || b == EAX) {
      // The one-byte form names only the other register. If both are EAX it gives 0x90, a NOP,
      // which is the right effect.
      byte(0x90 + (a == EAX ? b : a));
    } else {
      byte(0x87);
      rr(a, b);
    }
  }
};

// Only EAX-EBX have a low byte that a byte store can name.
void requireByteRegister(vlInt reg) {
  // In a byte instruction the numbers 4 to 7 name AH, CH, DH and BH, so ESP to EDI would silently
  // store a byte of another register.
  if (reg > EBX) vlError("invalid register");
}

// The register that holds reg's value after registers a and b are exchanged.
constexpr vlInt exchanged(vlInt reg, vlInt a, vlInt b) { return reg == a ? b : reg == b ? a : reg; }

// ADD 0, OR 1, ADC 2, SBB 3, AND 4, SUB 5, XOR 6, CMP 7: the /digit of the
// 83 and 81 forms; the EAX short form is digit << 3 | 5.
void arithmeticCqR(Code& code, vlInt digit, vlInt constant, vlInt reg) {
  // The one-byte constant is sign-extended, so the result and flags match the wide form. Comparing
  // ECX with 10 gives 83 F9 0A; comparing EAX with 1000 gives 3D E8 03 00 00.
  if (isQuick(constant)) {
    code.byte(0x83);
    code.rr(digit, reg);
    code.byte(constant);
  } else if (reg == EAX) {
    code.byte(digit << 3 | 5);
    code.word(constant);
  } else {
    code.byte(0x81);
    code.rr(digit, reg);
    code.word(constant);
  }
}

// Keeps the four-byte constant even when a single byte would do, so the size depends on the
// register alone: 5 bytes for EAX, 6 for the others.
void arithmeticCwR(Code& code, vlInt digit, vlInt constant, vlInt reg) {
  if (reg == EAX) {
    code.byte(digit << 3 | 5);
  } else {
    code.byte(0x81);
    code.rr(digit, reg);
  }
  code.word(constant);
}

void shiftCqR(Code& code, vlInt digit, vlInt count, vlInt reg) {
  // The processor uses only the low five bits of a count, so 32 would shift by 0. At 31 an
  // arithmetic right shift still fills the register with the sign.
  if (count > 31) count = 31;
  code.byte(count == 1 ? 0xD1 : 0xC1);
  code.rr(digit, reg);
  if (count != 1) code.byte(count);
}

// The count must be in CL: a count held elsewhere trades places with ECX
// around the shift.
void shiftRR(Code& code, vlInt digit, vlInt countReg, vlInt reg) {
  if (countReg == ECX) {
    code.byte(0xD3);
    code.rr(digit, reg);
    return;
  }
  // With the count in EDX and the value in ECX, the exchange leaves the value in EDX, so that is
  // the register to shift; the second exchange brings the result back to ECX and the count to EDX.
  // XCHG leaves the flags alone, so those of the shift survive.
  code.xchg(countReg, ECX);
  code.byte(0xD3);
  code.rr(digit, exchanged(reg, countReg, ECX));
  code.xchg(countReg, ECX);
}

// A prefix of 0 means none, as the single-precision compare and XOR need. The reg operand is the
// destination except for opcode 0x11, the store form, where it is the source.
void sse(Code& code, vlInt prefix, vlInt op, vlInt reg, vlInt rm) {
  if (prefix) code.byte(prefix);
  code.byte(0x0F);
  code.byte(op);
  code.rr(reg, rm);
}

void sseMem(Code& code, vlInt prefix, vlInt op, vlInt reg, vlInt offset, vlInt base) {
  code.byte(prefix);
  code.byte(0x0F);
  code.byte(op);
  code.mem(reg, offset, base);
}

// Condition codes of the conditional jumps 17-40, by opcode.
vlInt conditionCode(Opcode op) {
  // The answer is added to 0x70 for a short jump or to 0x80 after 0x0F for a long one: JumpZero
  // gives 74 or 0F 84. The floating-point jumps use the unsigned conditions, because UCOMISD and
  // UCOMISS report their result in CF, ZF and PF.
  switch (op) {
    case Opcode::JumpLongZero: case Opcode::JumpZero: case Opcode::JumpFPEqual: return 0x4;
    case Opcode::JumpLongNonZero: case Opcode::JumpNonZero: case Opcode::JumpFPNotEqual: return 0x5;
    case Opcode::JumpNegative: return 0x8;
    case Opcode::JumpNonNegative: return 0x9;
    case Opcode::JumpOverflow: return 0x0;
    case Opcode::JumpNoOverflow: return 0x1;
    case Opcode::JumpCarry: case Opcode::JumpBelow: case Opcode::JumpFPLess: return 0x2;
    case Opcode::JumpNoCarry: case Opcode::JumpAboveOrEqual: case Opcode::JumpFPGreaterOrEqual: return 0x3;
    case Opcode::JumpLess: return 0xC;
    case Opcode::JumpGreaterOrEqual: return 0xD;
    case Opcode::JumpGreater: return 0xF;
    case Opcode::JumpLessOrEqual: return 0xE;
    case Opcode::JumpAbove: case Opcode::JumpFPGreater: return 0x7;
    case Opcode::JumpBelowOrEqual: case Opcode::JumpFPLessOrEqual: return 0x6;
    // Parity tells whether an operand was NaN. An unordered compare also sets ZF and CF, so the
    // equal, less and less-or-equal jumps are taken too unless parity is tested first.
    case Opcode::JumpFPOrdered: return 0xB;
    case Opcode::JumpFPUnordered: return 0xA;
    default: caseNotFound();
  }
}

// Every instruction but a jump; answers its size.
unsigned encode(AbstractInstruction* ins, Code& code) {
  // Sources come first and the destination last, and a memory operand is an offset followed by its
  // base. MoveMwrR with 8, EBP, EAX thus loads [EBP + 8] into EAX: 8B 45 08.
  const vlInt op0 = ins->operand0, op1 = ins->operand1, op2 = ins->operand2;
  switch (ins->opcode) {
    case Opcode::Label:
      // A label emits nothing, but hands its address plus op1 to each instruction chained to it. A
      // user encoded before its label would still hold the old operand.
      for (AbstractInstruction* user = ins->dependent; user != nullptr; user = user->dependent)
        user->operand0 = ins->address + op1;
      break;
    case Opcode::AlignmentNops: {
      // Only the first bytes fit the record; outputInstructionsAt writes all.
      uvlInt alignment = static_cast<uvlInt>(op0);
      // The outer remainder turns a full step into 0 when the address is already aligned. Address
      // 0x1003 with alignment 8 gives 8 - 3 = 5 bytes. Alignments up to 1 are taken out first,
      // which also avoids dividing by zero.
      uvlInt pad = alignment <= 1 ? 0 : (alignment - static_cast<uvlInt>(ins->address) % alignment) % alignment;
      std::memset(code.bytes, 0x90, pad < sizeof ins->machineCode ? pad : sizeof ins->machineCode);
      // The padding bypasses code, whose size is still 0, so the count is answered directly.
      return pad;
    }
    case Opcode::Fill32: code.word(op0); break;
    case Opcode::Nop: code.byte(0x90); break;
    case Opcode::Call:
    case Opcode::CallFull:
      code.byte(0xE8);
      // The distance counts from the end of the five-byte call: from 0x1000 to 0x1100 it is 0xFB.
      code.word(jumpTargetAddress(ins) - (ins->address + 5));
      break;
    case Opcode::CallR: code.byte(0xFF); code.rr(2, op0); break;
    case Opcode::RetN:
      if (op0 == 0) {
        code.byte(0xC3);
      } else {
        code.byte(0xC2);
        code.half(op0);
      }
      break;
    case Opcode::JumpR: code.byte(0xFF); code.rr(4, op0); break;
    case Opcode::Stop: code.byte(0xCC); break;
    case Opcode::MoveRR: code.byte(0x89); code.rr(op0, op1); break;
    case Opcode::MoveAwR:
      if (op1 == EAX) {
        code.byte(0xA1);
        code.word(op0);
      } else {
        code.byte(0x8B);
        code.abs(op1, op0);
      }
      break;
    case Opcode::MoveRAw:
      if (op0 == EAX) {
        code.byte(0xA3);
        code.word(op1);
      } else {
        code.byte(0x89);
        code.abs(op0, op1);
      }
      break;
    case Opcode::MoveAbR: code.byte(0x0F); code.byte(0xB6); code.abs(op1, op0); break;
    case Opcode::MoveRAb:
      if (op0 == EAX) {
        code.byte(0xA2);
        code.word(op1);
      } else {
        requireByteRegister(op0);
        code.byte(0x88);
        code.abs(op0, op1);
      }
      break;
    case Opcode::MoveMwrR:
    case Opcode::MoveM32rR: code.byte(0x8B); code.mem(op2, op0, op1); break;
    case Opcode::MoveRMwr:
    case Opcode::MoveRM32r: code.byte(0x89); code.mem(op0, op1, op2); break;
    case Opcode::MoveXwrRR: code.byte(0x8B); code.indexed(op2, op0, op1, 2); break;
    case Opcode::MoveRXwrR: code.byte(0x89); code.indexed(op0, op1, op2, 2); break;
    case Opcode::MoveMbrR:
    // MOVZX clears the upper 24 bits, so the whole destination register is defined.
    case Opcode::MoveM8rR: code.byte(0x0F); code.byte(0xB6); code.mem(op2, op0, op1); break;
    case Opcode::MoveRMbr:
    case Opcode::MoveRM8r:
      requireByteRegister(op0);
      code.byte(0x88);
      // With ESP as base the four-byte displacement is forced, so the size does not vary with the
      // offset: AL to [ESP + 4] is 88 84 24 04 00 00 00.
      code.mem(op0, op1, op2, op2 == ESP);
      break;
    case Opcode::MoveM16rR: code.byte(0x0F); code.byte(0xB7); code.mem(op2, op0, op1); break;
    case Opcode::MoveRM16r:
      code.byte(0x66);
      code.byte(0x89);
      code.mem(op0, op1, op2, op2 == ESP);
      break;
    case Opcode::MoveXbrRR: code.byte(0x0F); code.byte(0xB6); code.indexed(op2, op0, op1, 0); break;
    case Opcode::MoveRXbrR:
      if (op0 > EBX) {
        // Store through AL: the source trades places with EAX, and so does
        // any address register that was one of the two.
        code.xchg(EAX, op0);
        code.byte(0x88);
        code.indexed(EAX, exchanged(op1, EAX, op0), exchanged(op2, EAX, op0), 0);
        code.xchg(EAX, op0);
      } else {
        code.byte(0x88);
        code.indexed(op0, op1, op2, 0);
      }
      break;
    case Opcode::MoveCqR:
      // XOR of a register with itself takes 2 bytes instead of 5 but changes the flags, which MOV
      // does not. A zero loaded between a compare and its jump has to use MoveCwR.
      if (op0 == 0) {
        code.byte(0x33);
        code.rr(op1, op1);
        break;
      }
      [[fallthrough]];
    case Opcode::MoveCwR: code.byte(0xB8 + op1); code.word(op0); break;
    case Opcode::MoveRdRd: sse(code, 0xF2, 0x11, op0, op1); break;
    case Opcode::MoveM64rRd: sseMem(code, 0xF2, 0x10, op2, op0, op1); break;
    case Opcode::MoveRdM64r: sseMem(code, 0xF2, 0x11, op0, op1, op2); break;
    case Opcode::MoveRsRs: sse(code, 0xF3, 0x11, op0, op1); break;
    case Opcode::MoveM32rRs: sseMem(code, 0xF3, 0x10, op2, op0, op1); break;
    case Opcode::PopR: code.byte(0x58 + op0); break;
    case Opcode::PushR: code.byte(0x50 + op0); break;
    case Opcode::PushCq:
      if (isQuick(op0)) {
        code.byte(0x6A);
        code.byte(op0);
        break;
      }
      [[fallthrough]];
    case Opcode::PushCw: code.byte(0x68); code.word(op0); break;
    case Opcode::PrefetchAw:
      // Sized 0 when the processor has no SSE: then it emits nothing.
      if (ins->maxCodeSize != 0) {
        code.byte(0x0F);
        code.byte(0x18);
        // The 1 is an opcode digit, not a register: it selects PREFETCHT0. The 3 + 4 bytes match
        // the 7 that maximumSizeOf reserves.
        code.abs(1, op0);
      }
      break;
    case Opcode::LoadEffectiveAddressMwrR: code.byte(0x8D); code.mem(op2, op0, op1); break;
    case Opcode::NegateR: code.byte(0xF7); code.rr(3, op0); break;
    case Opcode::NotR: code.byte(0xF7); code.rr(2, op0); break;
    case Opcode::ArithmeticShiftRightCqR: shiftCqR(code, 7, op0, op1); break;
    case Opcode::LogicalShiftRightCqR: shiftCqR(code, 5, op0, op1); break;
    case Opcode::LogicalShiftLeftCqR: shiftCqR(code, 4, op0, op1); break;
    case Opcode::ArithmeticShiftRightRR: shiftRR(code, 7, op0, op1); break;
    case Opcode::LogicalShiftLeftRR: shiftRR(code, 4, op0, op1); break;
    // Sets the flags of op1 - op0, so JumpLess after it is taken when op1 is less than op0. The
    // constant and floating-point compares keep this order.
    case Opcode::CmpRR: code.byte(0x39); code.rr(op0, op1); break;
    // From here to SubbRR the opcodes are those with the destination in the reg field, hence op1
    // first.
    case Opcode::AddRR: code.byte(0x03); code.rr(op1, op0); break;
    case Opcode::SubRR: code.byte(0x2B); code.rr(op1, op0); break;
    case Opcode::AndRR: code.byte(0x23); code.rr(op1, op0); break;
    case Opcode::OrRR: code.byte(0x0B); code.rr(op1, op0); break;
    case Opcode::XorRR: code.byte(0x33); code.rr(op1, op0); break;
    case Opcode::AddcRR: code.byte(0x13); code.rr(op1, op0); break;
    case Opcode::SubbRR: code.byte(0x1B); code.rr(op1, op0); break;
    case Opcode::CmpCqR: arithmeticCqR(code, 7, op0, op1); break;
    case Opcode::AddCqR: arithmeticCqR(code, 0, op0, op1); break;
    case Opcode::SubCqR: arithmeticCqR(code, 5, op0, op1); break;
    case Opcode::AndCqR: arithmeticCqR(code, 4, op0, op1); break;
    case Opcode::OrCqR: arithmeticCqR(code, 1, op0, op1); break;
    case Opcode::AddcCqR: arithmeticCqR(code, 2, op0, op1); break;
    case Opcode::CmpCwR: arithmeticCwR(code, 7, op0, op1); break;
    case Opcode::AddCwR: arithmeticCwR(code, 0, op0, op1); break;
    case Opcode::SubCwR: arithmeticCwR(code, 5, op0, op1); break;
    case Opcode::AndCwR: arithmeticCwR(code, 4, op0, op1); break;
    case Opcode::OrCwR: arithmeticCwR(code, 1, op0, op1); break;
    case Opcode::XorCwR: arithmeticCwR(code, 6, op0, op1); break;
    case Opcode::TstCqR:
      // The byte form only when the mask lies within the low byte: a wider
      // mask tested on one byte would set ZF wrongly.
      if ((op0 & 0xFF) == op0 && op1 <= EBX) {
        code.byte(0xF6);
        code.rr(0, op1);
        code.byte(op0);
      } else if (op1 == EAX) {
        code.byte(0xA9);
        code.word(op0);
      } else {
        code.byte(0xF7);
        code.rr(0, op1);
        code.word(op0);
      }
      break;
    case Opcode::CmpRdRd: sse(code, 0x66, 0x2E, op1, op0); break;
    case Opcode::AddRdRd: sse(code, 0xF2, 0x58, op1, op0); break;
    case Opcode::SubRdRd: sse(code, 0xF2, 0x5C, op1, op0); break;
    case Opcode::MulRdRd: sse(code, 0xF2, 0x59, op1, op0); break;
    case Opcode::DivRdRd: sse(code, 0xF2, 0x5E, op1, op0); break;
    case Opcode::SqrtRd: sse(code, 0xF2, 0x51, op0, op0); break;
    case Opcode::XorRdRd: sse(code, 0x66, 0x57, op1, op0); break;
    case Opcode::CmpRsRs: sse(code, 0, 0x2E, op1, op0); break;
    case Opcode::AddRsRs: sse(code, 0xF3, 0x58, op1, op0); break;
    case Opcode::SubRsRs: sse(code, 0xF3, 0x5C, op1, op0); break;
    case Opcode::MulRsRs: sse(code, 0xF3, 0x59, op1, op0); break;
    case Opcode::DivRsRs: sse(code, 0xF3, 0x5E, op1, op0); break;
    case Opcode::SqrtRs: sse(code, 0xF3, 0x51, op0, op0); break;
    case Opcode::XorRsRs: sse(code, 0, 0x57, op1, op0); break;
    case Opcode::ConvertRRd: sse(code, 0xF2, 0x2A, op1, op0); break;
    // Spreads the sign of EAX through EDX. IDIVR divides the pair EDX:EAX, so it needs this first,
    // or whatever EDX held becomes the high half of the dividend.
    case Opcode::CDQ: code.byte(0x99); break;
    case Opcode::IDIVR: code.byte(0xF7); code.rr(7, op0); break;
    case Opcode::IMULRR: code.byte(0x0F); code.byte(0xAF); code.rr(op1, op0); break;
    case Opcode::CPUID: code.byte(0x0F); code.byte(0xA2); break;
    case Opcode::LFENCE: code.byte(0x0F); code.byte(0xAE); code.byte(0xE8); break;
    case Opcode::MFENCE: code.byte(0x0F); code.byte(0xAE); code.byte(0xF0); break;
    case Opcode::SFENCE: code.byte(0x0F); code.byte(0xAE); code.byte(0xF8); break;
    // A bare prefix placed as an instruction of its own: it acts on the instruction that directly
    // follows, so nothing may come between them. The same holds for REP before MOVSB or MOVSD.
    case Opcode::LOCK: code.byte(0xF0); break;
    // The comparison is with EAX, implicitly: the caller loads the expected value there and finds
    // the old memory value there on failure.
    case Opcode::CMPXCHGAwR: code.byte(0x0F); code.byte(0xB1); code.abs(op1, op0); break;
    case Opcode::CMPXCHGMwrR: code.byte(0x0F); code.byte(0xB1); code.mem(op2, op0, op1); break;
    case Opcode::XCHGAwR: code.byte(0x87); code.abs(op1, op0); break;
    case Opcode::XCHGMwrR: code.byte(0x87); code.mem(op2, op0, op1); break;
    case Opcode::XCHGRR: code.xchg(op0, op1); break;
    case Opcode::FSTPS: code.byte(0xD9); code.mem(3, op0, op1); break;
    case Opcode::FSTPD: code.byte(0xDD); code.mem(3, op0, op1); break;
    case Opcode::CLD: code.byte(0xFC); break;
    case Opcode::REP: code.byte(0xF3); break;
    case Opcode::MOVSB: code.byte(0xA4); break;
    case Opcode::MOVSD: code.byte(0xA5); break;
    default: caseNotFound();
  }
  return code.size;
}

}  // namespace

bool targetIsInstruction(const AbstractInstruction* instruction) {
  // operand0 holds either a pointer to an abstract instruction or a plain machine address. The
  // method label is part of the compilation state and is recognised by its own address.
  return isAbstractInstruction(instruction->operand0) || asInstruction(instruction->operand0) == &cs->aMethodLabel;
}

vlInt jumpTargetAddress(const AbstractInstruction* instruction) {
  // Reads the target's address as it stands now, so the target must have been placed before the
  // distance is final.
  return targetIsInstruction(instruction) ? asInstruction(instruction->operand0)->address : instruction->operand0;
}

void concretizeJumpOfSize(AbstractInstruction* jump, unsigned fixedSize) {
  Code code{jump->machineCode};
  const vlInt target = jumpTargetAddress(jump);
  const Opcode op = jump->opcode;
  // Relies on the order of the opcodes: those from JumpFull to JumpLongNonZero must stay together
  // in the enumeration.
  const bool alwaysLong = op >= Opcode::JumpFull && op <= Opcode::JumpLongNonZero;
  // Addresses wrap as the processor's do, so distances are 32-bit differences.
  const vlInt shortDistance = static_cast<vlInt>(static_cast<uvlInt>(target) - static_cast<uvlInt>(jump->address + 2));
  // A fixedSize of 0 lets the distance decide, 2 forces the short form, and another value forces
  // the long one. With 2 the distance is not tested, so the caller must know that it fits in a
  // byte. A Jump from 0x1000 to 0x1010 has distance 0x0E and becomes EB 0E.
  const bool isShort = !alwaysLong && (fixedSize != 0 ? fixedSize == 2 : isQuick(shortDistance));
  const bool unconditional = op == Opcode::JumpFull || op == Opcode::JumpLong || op == Opcode::Jump;
  if (isShort) {
    code.byte(unconditional ? 0xEB : 0x70 + conditionCode(op));
    code.byte(shortDistance);
  } else if (unconditional) {
    code.byte(0xE9);
    code.word(static_cast<vlInt>(static_cast<uvlInt>(target) - static_cast<uvlInt>(jump->address + 5)));
  } else {
    code.byte(0x0F);
    code.byte(0x80 + conditionCode(op));
    // The conditional form has a two-byte opcode, so its distance counts from 6 bytes on: 0x1000
    // to 0x2000 gives 0xFFA.
    code.word(static_cast<vlInt>(static_cast<uvlInt>(target) - static_cast<uvlInt>(jump->address + 6)));
  }
  jump->codeSize = static_cast<uint8_t>(code.size);
}

extern "C" void dispatchConcretize(AbstractInstruction* instruction) {
  // encode has no cases for the conditional and plain jumps and would stop on them. The 0 lets the
  // distance choose the form.
  if (isJumpOpcode(instruction->opcode)) {
    concretizeJumpOfSize(instruction, 0);
    return;
  }
  Code code{instruction->machineCode};
  instruction->codeSize = static_cast<uint8_t>(encode(instruction, code));
}

uint8_t maximumSizeOf(const AbstractInstruction* instruction) {
  const unsigned number = static_cast<unsigned>(instruction->opcode);
  switch (instruction->opcode) {
    case Opcode::Label: return 0;
    // The worst case is an address one past a boundary: alignment 16 then needs 15 bytes.
    case Opcode::AlignmentNops: return static_cast<uint8_t>(instruction->operand0 > 0 ? instruction->operand0 - 1 : 0);
    case Opcode::Call:
    case Opcode::CallFull:
    case Opcode::Jump:
    case Opcode::JumpFull:
    case Opcode::JumpLong:
    case Opcode::MoveCwR:
    case Opcode::PushCw: return 5;
    case Opcode::PrefetchAw:
      // Where the feature function is missing or reports no SSE, the bound is 0; encode finds it
      // in maxCodeSize and emits nothing.
      return jeCheckFeaturesFunction != nullptr && (jeCheckFeaturesFunction() & SSEFeatureBit) ? 7 : 0;
    case Opcode::FSTPS:
    // Opcode, ModRM, SIB and a four-byte displacement: the longest form, needed with ESP as base
    // and a large offset.
    case Opcode::FSTPD: return 7;
    // Add and subtract with carry are never placed through these passes.
    case Opcode::AddcRR:
    case Opcode::SubbRR: caseNotFound();
    default: break;
  }
  // The long conditional form. The distance is not known before placement, so the short form
  // cannot be assumed.
  if (isJumpOpcode(instruction->opcode)) return 6;
  // Opcodes that are sized without having an encoding.
  if (number == 80 || (number >= 137 && number <= 145)) return 4;
  if (number == 93) return 6;
  if (number > LastOpcode) caseNotFound();
  // Everything else has the exact size its operands give: encode a copy, so
  // that the bound and the encoding can never disagree.
  AbstractInstruction copy = *instruction;
  copy.dependent = nullptr;
  Code code{copy.machineCode};
  // Writing into the copy leaves the instruction's own machineCode untouched. An operand the
  // encoder rejects is therefore already caught while sizing.
  return static_cast<uint8_t>(encode(&copy, code));
}
