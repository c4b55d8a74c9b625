// The IA-32 encoder, one row per form: the expected bytes, the abstract
// instruction, and the AT&T text that GNU as must assemble to the same bytes.
// Forms as cannot be made to pick (a 32-bit constant that would fit a byte)
// are checked by objdump's reading of the expected bytes instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jit/abstract_instructions.h"
#include "tests/unit/gnu_as_oracle.h"
#include "tests/unit/jit_compile_scope.h"

namespace {

// Every row is encoded at this address; jump and call targets are given
// relative to it, as gas's "." is.
constexpr vlInt kAt = 0x10000;
// Turns an offset from the start of the instruction into the absolute target that the jump and
// call factories take. The encoder has to subtract the instruction's length again: at(0x105) is
// 0x10105, and a 5-byte call at 0x10000 ends at 0x10005, so its displacement is 0x100, the bytes
// 00010000 of that row. kAt is well above the largest backward offset used, 0x80, so the sum stays
// positive before the cast.
constexpr uvlIntptr_t at(vlInt offset) { return static_cast<uvlIntptr_t>(kAt + offset); }

// One row ties together three statements of the same instruction, which the test compares in
// pairs. Operands run in the same order in the AT&T text and the factory call, source before
// destination: "mov %ecx,%edx" is MoveRR(ECX, EDX). The indexed forms name the index before the
// base, so MoveXwrRR(EAX, ECX, EDX) is "mov (%ecx,%eax,4),%edx".
struct Form {
  // Upper-case and without spaces, because it is compared as a string with what the oracle and
  // hexOf answer. Constants and displacements stand in little-endian order, so 0x12345678 appears
  // as 78563412.
  const char* hex;
  // Where IA-32 has two encodings of one instruction, a {load}, {store} or {disp32} prefix makes
  // gas take the one the encoder uses: "{load} xor %edx,%edx" gives 33D2, where gas would
  // otherwise choose 31D2. In a decoded row the text must equal objdump's spelling exactly, with
  // constants in hex such as $0x1.
  const char* source;  // assembled by gas, or for a decoded row objdump's text
  // Built while the table is being initialized but not encoded until the loops at the end of the
  // test, so it has to stay valid until then.
  AbstractInstruction* instruction;
};

// Encodes a single instruction by itself, without a sizing pass over a whole method. Anything else
// the encoding depends on, such as maxCodeSize in the prefetch row, must already be set in the
// instruction by its row.
std::string encodedHex(AbstractInstruction* instruction) {
  // Must come before the encoding, since the choice between short and long jumps depends on the
  // distance. A jump to at(-0x7E) is -0x80 from the end of its 2-byte form and just fits a byte,
  // giving EB80. One to at(-0x80) would need -0x82, so it becomes the 5-byte form with -0x85,
  // giving E97BFFFFFF.
  instruction->address = kAt;
  dispatchConcretize(instruction);
  // Takes codeSize bytes, the length that the encoding has just set, so a wrong length fails the
  // comparison as surely as a wrong byte does.
  return hexOf(instruction->machineCode, instruction->codeSize);
}

// Holds what the factories need while a test body builds its instructions. GoogleTest makes a new
// fixture object for each test, so tests share neither the scope nor the buffer. The members are
// constructed in the order written and destroyed in reverse, so the compile scope is in place
// before the buffer and outlives it.
class Ia32EncoderTest : public testing::Test {
 protected:
  // Runs before the test body, and so before the first factory call in the tables; the factories
  // take no buffer argument and rely on this call having been made.
  void SetUp() override { beginAbstractOpcodes(buffer, kCapacity); }
  // Has to cover the rows of both tables together, because the instructions of both are built
  // before the first one is encoded. Raise it if added rows come near this number.
  static constexpr vlInt kCapacity = 400;
  JitCompileScope compile;
  // A member rather than a local of SetUp, so that the instructions outlive SetUp and last through
  // the test body.
  AbstractInstruction buffer[kCapacity];
};

// Builds both tables, has the tools process them in one batch, then compares row by row. The
// expected bytes are checked against the tools as well as against the encoder, so a failure tells
// which side is off: if the tools' check fails, the row itself is doubtful; if just the encoder's
// check fails, the encoder departs from bytes the tools confirm.
TEST_F(Ia32EncoderTest, EveryFormMatchesGnuAs) {
  // Some rows pin down rewriting by the encoder. ESI and EDI have no byte register, so a byte
  // store swaps them with EAX around the move, and an index or base naming either register must
  // follow the swap: MoveRXbrR(EDI, ESI, EAX) stores through (%edi,%esi), as the base is then in
  // EDI. Shifts by a register other than ECX swap the count into ECX likewise. Constant shift
  // counts above 31 are cut to 31, so 40 gives C1F81F.
  const Form forms[] = {
      {"90", "nop", Nop()},
      {"CC", "int3", Stop()},
      {"78563412", ".long 0x12345678", Fill32(0x12345678)},
      {"E800010000", "call .+0x105", Call(at(0x105))},
      {"E8FBFFFFFF", "call .", CallFull(at(0))},
      {"FFD1", "call *%ecx", CallR(ECX)},
      {"C3", "ret", RetN(0)},
      {"C20800", "ret $8", RetN(8)},
      {"FFE7", "jmp *%edi", JumpR(EDI)},
      // Jumps: short when in reach, else long; the long-only forms always long.
      {"EB0E", "jmp .+0x10", Jump(at(0x10))},
      {"EB80", "jmp .-0x7e", Jump(at(-0x7E))},
      {"E97BFFFFFF", "jmp .-0x80", Jump(at(-0x80))},
      {"E9FB0F0000", "jmp .+0x1000", Jump(at(0x1000))},
      {"E90B000000", "{disp32} jmp .+0x10", JumpFull(at(0x10))},
      {"E90B000000", "{disp32} jmp .+0x10", JumpLong(at(0x10))},
      {"0F840A000000", "{disp32} je .+0x10", JumpLongZero(at(0x10))},
      {"0F850A000000", "{disp32} jne .+0x10", JumpLongNonZero(at(0x10))},
      {"0F84FA0F0000", "je .+0x1000", JumpZero(at(0x1000))},
      {"0F8C7AFFFFFF", "jl .-0x80", JumpLess(at(-0x80))},
      {"740E", "je .+0x10", JumpZero(at(0x10))},
      {"750E", "jne .+0x10", JumpNonZero(at(0x10))},
      {"780E", "js .+0x10", JumpNegative(at(0x10))},
      {"790E", "jns .+0x10", JumpNonNegative(at(0x10))},
      {"700E", "jo .+0x10", JumpOverflow(at(0x10))},
      {"710E", "jno .+0x10", JumpNoOverflow(at(0x10))},
      {"720E", "jc .+0x10", JumpCarry(at(0x10))},
      {"730E", "jnc .+0x10", JumpNoCarry(at(0x10))},
      {"7C0E", "jl .+0x10", JumpLess(at(0x10))},
      {"7D0E", "jge .+0x10", JumpGreaterOrEqual(at(0x10))},
      {"7F0E", "jg .+0x10", JumpGreater(at(0x10))},
      {"7E0E", "jle .+0x10", JumpLessOrEqual(at(0x10))},
      {"720E", "jb .+0x10", JumpBelow(at(0x10))},
      {"730E", "jae .+0x10", JumpAboveOrEqual(at(0x10))},
      {"770E", "ja .+0x10", JumpAbove(at(0x10))},
      {"760E", "jbe .+0x10", JumpBelowOrEqual(at(0x10))},
      {"740E", "je .+0x10", JumpFPEqual(at(0x10))},
      {"750E", "jne .+0x10", JumpFPNotEqual(at(0x10))},
      {"720E", "jb .+0x10", JumpFPLess(at(0x10))},
      {"760E", "jbe .+0x10", JumpFPLessOrEqual(at(0x10))},
      {"770E", "ja .+0x10", JumpFPGreater(at(0x10))},
      {"730E", "jae .+0x10", JumpFPGreaterOrEqual(at(0x10))},
      {"7B0E", "jnp .+0x10", JumpFPOrdered(at(0x10))},
      {"7A0E", "jp .+0x10", JumpFPUnordered(at(0x10))},
      // Moves between registers and absolute addresses.
      {"89CA", "mov %ecx,%edx", MoveRR(ECX, EDX)},
      {"A178563412", "mov 0x12345678,%eax", MoveAwR(0x12345678, EAX)},
      {"8B0D78563412", "mov 0x12345678,%ecx", MoveAwR(0x12345678, ECX)},
      {"A378563412", "mov %eax,0x12345678", MoveRAw(EAX, 0x12345678)},
      {"893578563412", "mov %esi,0x12345678", MoveRAw(ESI, 0x12345678)},
      {"0FB60578563412", "movzbl 0x12345678,%eax", MoveAbR(0x12345678, EAX)},
      {"0FB61D78563412", "movzbl 0x12345678,%ebx", MoveAbR(0x12345678, EBX)},
      {"A278563412", "mov %al,0x12345678", MoveRAb(EAX, 0x12345678)},
      {"880D78563412", "mov %cl,0x12345678", MoveRAb(ECX, 0x12345678)},
      // [base + offset]: none, 8-bit and 32-bit displacements, ESP's SIB, EBP's disp8 0.
      {"8B02", "mov (%edx),%eax", MoveMwrR(0, EDX, EAX)},
      {"8B4208", "mov 8(%edx),%eax", MoveMwrR(8, EDX, EAX)},
      {"8B4280", "mov -128(%edx),%eax", MoveMwrR(-128, EDX, EAX)},
      {"8B8280000000", "mov 128(%edx),%eax", MoveMwrR(128, EDX, EAX)},
      {"8B0424", "mov (%esp),%eax", MoveMwrR(0, ESP, EAX)},
      {"8B442408", "mov 8(%esp),%eax", MoveMwrR(8, ESP, EAX)},
      {"8B842400010000", "mov 256(%esp),%eax", MoveMwrR(256, ESP, EAX)},
      {"8B4500", "mov 0(%ebp),%eax", MoveMwrR(0, EBP, EAX)},
      {"8B4DF4", "mov -12(%ebp),%ecx", MoveMwrR(-12, EBP, ECX)},
      {"8B7E14", "mov 20(%esi),%edi", MoveM32rR(20, ESI, EDI)},
      {"895308", "mov %edx,8(%ebx)", MoveRMwr(EDX, 8, EBX)},
      {"891424", "mov %edx,(%esp)", MoveRMwr(EDX, 0, ESP)},
      {"897500", "mov %esi,0(%ebp)", MoveRMwr(ESI, 0, EBP)},
      {"89BB00100000", "mov %edi,0x1000(%ebx)", MoveRM32r(EDI, 0x1000, EBX)},
      // [base + index * 4] and [base + index].
      {"8B1481", "mov (%ecx,%eax,4),%edx", MoveXwrRR(EAX, ECX, EDX)},
      {"8B548500", "mov 0(%ebp,%eax,4),%edx", MoveXwrRR(EAX, EBP, EDX)},
      {"8B0C8C", "mov (%esp,%ecx,4),%ecx", MoveXwrRR(ECX, ESP, ECX)},
      {"891481", "mov %edx,(%ecx,%eax,4)", MoveRXwrR(EDX, EAX, ECX)},
      {"89748D00", "mov %esi,0(%ebp,%ecx,4)", MoveRXwrR(ESI, ECX, EBP)},
      {"0FB61401", "movzbl (%ecx,%eax),%edx", MoveXbrRR(EAX, ECX, EDX)},
      {"0FB6740D00", "movzbl 0(%ebp,%ecx),%esi", MoveXbrRR(ECX, EBP, ESI)},
      {"881401", "mov %dl,(%ecx,%eax)", MoveRXbrR(EDX, EAX, ECX)},
      {"9688041396", "xchg %esi,%eax; mov %al,(%ebx,%edx); xchg %esi,%eax", MoveRXbrR(ESI, EDX, EBX)},
      {"9788043797", "xchg %edi,%eax; mov %al,(%edi,%esi); xchg %edi,%eax", MoveRXbrR(EDI, ESI, EAX)},
      {"9688040396", "xchg %esi,%eax; mov %al,(%ebx,%eax); xchg %esi,%eax", MoveRXbrR(ESI, ESI, EBX)},
      // Bytes and 16-bit halves; stores based on ESP take a 32-bit displacement.
      {"0FB64202", "movzbl 2(%edx),%eax", MoveMbrR(2, EDX, EAX)},
      {"0FB60C24", "movzbl (%esp),%ecx", MoveM8rR(0, ESP, ECX)},
      {"884A02", "mov %cl,2(%edx)", MoveRMbr(ECX, 2, EDX)},
      {"885D00", "mov %bl,0(%ebp)", MoveRM8r(EBX, 0, EBP)},
      {"88842404000000", "{disp32} mov %al,4(%esp)", MoveRMbr(EAX, 4, ESP)},
      {"888C2400000000", "{disp32} mov %cl,0(%esp)", MoveRM8r(ECX, 0, ESP)},
      {"0FB74202", "movzwl 2(%edx),%eax", MoveM16rR(2, EDX, EAX)},
      {"0FB7B600010000", "movzwl 256(%esi),%esi", MoveM16rR(256, ESI, ESI)},
      {"66894202", "mov %ax,2(%edx)", MoveRM16r(EAX, 2, EDX)},
      {"66899C2408000000", "{disp32} mov %bx,8(%esp)", MoveRM16r(EBX, 8, ESP)},
      // Constants.
      {"33D2", "{load} xor %edx,%edx", MoveCqR(0, EDX)},
      {"B907000000", "mov $7,%ecx", MoveCqR(7, ECX)},
      {"B8FFFFFFFF", "mov $-1,%eax", MoveCqR(-1, EAX)},
      {"B800000000", "mov $0,%eax", MoveCwR(0, EAX)},
      {"BF78563412", "mov $0x12345678,%edi", MoveCwR(0x12345678, EDI)},
      {"6A7F", "push $127", PushCq(127)},
      {"6A80", "push $-128", PushCq(-128)},
      {"6880000000", "push $128", PushCq(128)},
      {"6878563412", "push $0x12345678", PushCw(0x12345678)},
      // SSE2 and SSE moves and arithmetic.
      {"F20F11CA", "{store} movsd %xmm1,%xmm2", MoveRdRd(XMM1, XMM2)},
      {"F20F104208", "movsd 8(%edx),%xmm0", MoveM64rRd(8, EDX, XMM0)},
      {"F20F107C2404", "movsd 4(%esp),%xmm7", MoveM64rRd(4, ESP, XMM7)},
      {"F20F114208", "movsd %xmm0,8(%edx)", MoveRdM64r(XMM0, 8, EDX)},
      {"F20F115D00", "movsd %xmm3,0(%ebp)", MoveRdM64r(XMM3, 0, EBP)},
      {"F30F11E3", "{store} movss %xmm4,%xmm3", MoveRsRs(XMM4, XMM3)},
      {"F30F104A10", "movss 16(%edx),%xmm1", MoveM32rRs(16, EDX, XMM1)},
      {"660F2ED1", "ucomisd %xmm1,%xmm2", CmpRdRd(XMM1, XMM2)},
      {"F20F58D1", "addsd %xmm1,%xmm2", AddRdRd(XMM1, XMM2)},
      {"F20F5CC7", "subsd %xmm7,%xmm0", SubRdRd(XMM7, XMM0)},
      {"F20F59D1", "mulsd %xmm1,%xmm2", MulRdRd(XMM1, XMM2)},
      {"F20F5ED1", "divsd %xmm1,%xmm2", DivRdRd(XMM1, XMM2)},
      {"F20F51DB", "sqrtsd %xmm3,%xmm3", SqrtRd(XMM3)},
      {"660F57C0", "xorpd %xmm0,%xmm0", XorRdRd(XMM0, XMM0)},
      {"0F2ED1", "ucomiss %xmm1,%xmm2", CmpRsRs(XMM1, XMM2)},
      {"F30F58D1", "addss %xmm1,%xmm2", AddRsRs(XMM1, XMM2)},
      {"F30F5CD1", "subss %xmm1,%xmm2", SubRsRs(XMM1, XMM2)},
      {"F30F59D1", "mulss %xmm1,%xmm2", MulRsRs(XMM1, XMM2)},
      {"F30F5ED1", "divss %xmm1,%xmm2", DivRsRs(XMM1, XMM2)},
      {"F30F51ED", "sqrtss %xmm5,%xmm5", SqrtRs(XMM5)},
      {"0F57CA", "xorps %xmm2,%xmm1", XorRsRs(XMM2, XMM1)},
      {"F20F2AC8", "cvtsi2sd %eax,%xmm1", ConvertRRd(EAX, XMM1)},
      {"F20F2AFE", "cvtsi2sd %esi,%xmm7", ConvertRRd(ESI, XMM7)},
      // Stack, addresses, unary operations and shifts.
      {"5F", "pop %edi", PopR(EDI)},
      {"52", "push %edx", PushR(EDX)},
      {"0F180D78563412", "prefetcht0 0x12345678", [] {
         // A lambda called on the spot, because this row must change a field after the factory has
         // made the instruction, and the initializer has room for one expression.
         AbstractInstruction* prefetch = PrefetchAw(0x12345678);
         // The seven bytes are the opcode 0F18, the ModRM byte 0D and a 4-byte address.
         prefetch->maxCodeSize = 7;  // as the sizing pass leaves it when the processor has SSE
         return prefetch;
       }()},
      {"8D4208", "lea 8(%edx),%eax", LoadEffectiveAddressMwrR(8, EDX, EAX)},
      {"8D8C2400010000", "lea 256(%esp),%ecx", LoadEffectiveAddressMwrR(256, ESP, ECX)},
      {"F7D9", "neg %ecx", NegateR(ECX)},
      {"F7D6", "not %esi", NotR(ESI)},
      {"D1FA", "sar %edx", ArithmeticShiftRightCqR(1, EDX)},
      {"C1FA03", "sar $3,%edx", ArithmeticShiftRightCqR(3, EDX)},
      {"C1F81F", "sar $31,%eax", ArithmeticShiftRightCqR(40, EAX)},
      {"D1EB", "shr %ebx", LogicalShiftRightCqR(1, EBX)},
      {"C1EB0A", "shr $10,%ebx", LogicalShiftRightCqR(10, EBX)},
      {"D1E1", "shl %ecx", LogicalShiftLeftCqR(1, ECX)},
      {"C1E11F", "shl $31,%ecx", LogicalShiftLeftCqR(32, ECX)},
      {"D3FA", "sar %cl,%edx", ArithmeticShiftRightRR(ECX, EDX)},
      {"91D3FA91", "xchg %eax,%ecx; sar %cl,%edx; xchg %eax,%ecx", ArithmeticShiftRightRR(EAX, EDX)},
      {"87F1D3FE87F1", "xchg %esi,%ecx; sar %cl,%esi; xchg %esi,%ecx", ArithmeticShiftRightRR(ESI, ECX)},
      {"D3E0", "shl %cl,%eax", LogicalShiftLeftRR(ECX, EAX)},
      {"87D9D3E287D9", "xchg %ebx,%ecx; shl %cl,%edx; xchg %ebx,%ecx", LogicalShiftLeftRR(EBX, EDX)},
      // Register arithmetic (the load forms 03, 2B, 23, 0B, 33, 13, 1B).
      {"39C1", "cmp %eax,%ecx", CmpRR(EAX, ECX)},
      {"03D1", "{load} add %ecx,%edx", AddRR(ECX, EDX)},
      {"2BD1", "{load} sub %ecx,%edx", SubRR(ECX, EDX)},
      {"23C6", "{load} and %esi,%eax", AndRR(ESI, EAX)},
      {"0BFB", "{load} or %ebx,%edi", OrRR(EBX, EDI)},
      {"33C0", "{load} xor %eax,%eax", XorRR(EAX, EAX)},
      {"13D1", "{load} adc %ecx,%edx", AddcRR(ECX, EDX)},
      {"1BD1", "{load} sbb %ecx,%edx", SubbRR(ECX, EDX)},
      // Constants that may be short: imm8, then the EAX form, then 81.
      {"83F864", "cmp $100,%eax", CmpCqR(100, EAX)},
      {"83F964", "cmp $100,%ecx", CmpCqR(100, ECX)},
      {"3DE8030000", "cmp $1000,%eax", CmpCqR(1000, EAX)},
      {"81F9E8030000", "cmp $1000,%ecx", CmpCqR(1000, ECX)},
      {"83C101", "add $1,%ecx", AddCqR(1, ECX)},
      {"83C080", "add $-128,%eax", AddCqR(-128, EAX)},
      {"0580000000", "add $128,%eax", AddCqR(128, EAX)},
      {"81C280000000", "add $128,%edx", AddCqR(128, EDX)},
      {"83EC04", "sub $4,%esp", SubCqR(4, ESP)},
      {"2D00010000", "sub $256,%eax", SubCqR(256, EAX)},
      {"81EF00010000", "sub $256,%edi", SubCqR(256, EDI)},
      {"83E2FC", "and $-4,%edx", AndCqR(-4, EDX)},
      {"2500FF0000", "and $0xff00,%eax", AndCqR(0xFF00, EAX)},
      {"81E300FF0000", "and $0xff00,%ebx", AndCqR(0xFF00, EBX)},
      {"83CA01", "or $1,%edx", OrCqR(1, EDX)},
      {"0D00000080", "or $0x80000000,%eax", OrCqR(static_cast<vlInt>(0x80000000u), EAX)},
      {"81CE00000080", "or $0x80000000,%esi", OrCqR(static_cast<vlInt>(0x80000000u), ESI)},
      {"83D101", "adc $1,%ecx", AddcCqR(1, ECX)},
      {"15E8030000", "adc $1000,%eax", AddcCqR(1000, EAX)},
      {"81D1E8030000", "adc $1000,%ecx", AddcCqR(1000, ECX)},
      // TEST: the byte form for a mask in the low byte of EAX-EBX.
      {"F6C310", "test $0x10,%bl", TstCqR(0x10, EBX)},
      {"F6C1FF", "test $0xff,%cl", TstCqR(0xFF, ECX)},
      {"A900010000", "test $0x100,%eax", TstCqR(0x100, EAX)},
      {"F7C100010000", "test $0x100,%ecx", TstCqR(0x100, ECX)},
      {"F7C603000000", "test $3,%esi", TstCqR(3, ESI)},
      {"F7C2FFFFFFFF", "test $-1,%edx", TstCqR(-1, EDX)},
      // Constants always 32-bit, for patching: the EAX form, else 81.
      {"3D78563412", "cmp $0x12345678,%eax", CmpCwR(0x12345678, EAX)},
      {"81FA78563412", "cmp $0x12345678,%edx", CmpCwR(0x12345678, EDX)},
      {"0578563412", "add $0x12345678,%eax", AddCwR(0x12345678, EAX)},
      {"81C378563412", "add $0x12345678,%ebx", AddCwR(0x12345678, EBX)},
      {"2D78563412", "sub $0x12345678,%eax", SubCwR(0x12345678, EAX)},
      {"81EE78563412", "sub $0x12345678,%esi", SubCwR(0x12345678, ESI)},
      {"2578563412", "and $0x12345678,%eax", AndCwR(0x12345678, EAX)},
      {"81E278563412", "and $0x12345678,%edx", AndCwR(0x12345678, EDX)},
      {"0D78563412", "or $0x12345678,%eax", OrCwR(0x12345678, EAX)},
      {"81CF78563412", "or $0x12345678,%edi", OrCwR(0x12345678, EDI)},
      {"3578563412", "xor $0x12345678,%eax", XorCwR(0x12345678, EAX)},
      {"81F178563412", "xor $0x12345678,%ecx", XorCwR(0x12345678, ECX)},
      // Division, multiplication and the routines' own instructions.
      {"99", "cltd", CDQ()},
      {"F7F9", "idiv %ecx", IDIVR(ECX)},
      {"0FAFD1", "imul %ecx,%edx", IMULRR(ECX, EDX)},
      {"0FA2", "cpuid", CPUID()},
      {"0FAEE8", "lfence", LFENCE()},
      {"0FAEF0", "mfence", MFENCE()},
      {"0FAEF8", "sfence", SFENCE()},
      {"F0", "lock", LOCK()},
      {"0FB10D78563412", "cmpxchg %ecx,0x12345678", CMPXCHGAwR(0x12345678, ECX)},
      {"0FB14A08", "cmpxchg %ecx,8(%edx)", CMPXCHGMwrR(8, EDX, ECX)},
      {"0FB11424", "cmpxchg %edx,(%esp)", CMPXCHGMwrR(0, ESP, EDX)},
      {"871D78563412", "xchg %ebx,0x12345678", XCHGAwR(0x12345678, EBX)},
      {"87720C", "xchg %esi,12(%edx)", XCHGMwrR(12, EDX, ESI)},
      {"91", "xchg %ecx,%eax", XCHGRR(EAX, ECX)},
      {"96", "xchg %esi,%eax", XCHGRR(ESI, EAX)},
      {"87D9", "xchg %ebx,%ecx", XCHGRR(EBX, ECX)},
      {"D95A08", "fstps 8(%edx)", FSTPS(8, EDX)},
      {"D99C2400010000", "fstps 256(%esp)", FSTPS(256, ESP)},
      {"DD5DF8", "fstpl -8(%ebp)", FSTPD(-8, EBP)},
      {"FC", "cld", CLD()},
      {"A4", "movsb", MOVSB()},
      {"A5", "movsl", MOVSD()},
  };
  // Forms that gas would shorten: objdump must read the bytes as intended.
  const Form decoded[] = {
      {"BA01000000", "mov $0x1,%edx", MoveCwR(1, EDX)},
      {"6801000000", "push $0x1", PushCw(1)},
      {"3D01000000", "cmp $0x1,%eax", CmpCwR(1, EAX)},
      {"81F901000000", "cmp $0x1,%ecx", CmpCwR(1, ECX)},
      {"81C3FFFFFFFF", "add $0xffffffff,%ebx", AddCwR(-1, EBX)},
      {"81EE7F000000", "sub $0x7f,%esi", SubCwR(127, ESI)},
      {"81E401000000", "and $0x1,%esp", AndCwR(1, ESP)},
      {"81CA01000000", "or $0x1,%edx", OrCwR(1, EDX)},
      {"81F701000000", "xor $0x1,%edi", XorCwR(1, EDI)},
      {"F6C010", "test $0x10,%al", TstCqR(0x10, EAX)},
      {"F3", "repz", REP()},
  };

  // One list for both tables, forms first and decoded after them. The loops below find each row's
  // snippet by position, so they must go through the tables in this same order.
  std::vector<std::string> sources;
  for (const Form& form : forms) sources.push_back(form.source);
  // The bytes are given literally because gas, handed the text, may choose another encoding: "cmp
  // $0x1,%eax" would become 83F801 rather than 3D01000000, and "test $0x10,%al" would become A810
  // rather than F6C010.
  for (const Form& form : decoded) sources.push_back(byteDirectiveFor(form.hex));
  const std::vector<AssembledSnippet> snippets = assembleWithGnuAs(sources);
  // An ASSERT, because the loops index snippets without a bounds check. When the tools fail the
  // list is empty, and the test has to end here.
  ASSERT_EQ(sources.size(), snippets.size());

  // Counts across both loops and is not reset between them, so the first decoded row reads the
  // snippet that follows the last of forms.
  size_t row = 0;
  for (const Form& form : forms) {
    // Compares contents, not pointers, because one side is a std::string. EXPECT lets the loop go
    // on, so one run reports the mismatches of the whole table.
    EXPECT_EQ(form.hex, snippets[row].hex) << "gas assembles \"" << form.source << "\" otherwise";
    EXPECT_EQ(form.hex, encodedHex(form.instruction)) << "encoding of \"" << form.source << "\"";
    row++;
  }
  // Here the snippet's hex would prove nothing, since it was assembled from form.hex itself; the
  // evidence is objdump's text.
  for (const Form& form : decoded) {
    // objdump prints the 32-bit constant unsigned, so the row built with AddCwR(-1, EBX) expects
    // $0xffffffff. The lone prefix F3 reads as "repz".
    EXPECT_EQ(form.source, snippets[row].text) << "objdump reads " << form.hex << " otherwise";
    EXPECT_EQ(form.hex, encodedHex(form.instruction)) << "encoding of \"" << form.source << "\"";
    row++;
  }
}

}  // namespace
