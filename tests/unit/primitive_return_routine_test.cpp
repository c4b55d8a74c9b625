// The generated primitive return, entered on the native stack as machine code
// leaves a primitive that succeeded: it switches back to the Smalltalk stack
// and continues at instructionPointer with the result, taken off the stack,
// in the receiver/result register.
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_compile_scope.h"

#include "jit/abstract_instructions.h"
#include "vm/exec/execution_registers.h"
#include "vm/prims/profiling.h"

namespace {

alignas(16) char nativeStack[64 * 1024];
uvlIntptr_t savedNativeSP, seenSP, seenFP;
vlInt seenResult;

vlInt oopAt(const void* address) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)); }

class PrimitiveReturnTest : public CodeZoneTest {
 protected:
  vlInt place(void (*emit)()) {
    JexMethod* entry = allocateMethodZoneEntry(96);
    JitCompileScope compile;
    AbstractInstruction list[16];
    beginAbstractOpcodes(list, 16);
    emit();
    vlInt code = oopAt(entry) + 32;
    computeMaximumSizes();
    generateInstructionsAt(code);
    outputInstructionsAt(code);
    EXPECT_EQ(0, cs->jexCompileError);
    return code;
  }
};

uvlIntptr_t routineToEnter;
// Leaves C as machine code that called a primitive does: on CStackPointer.
void enterOnNativeStack() {
  PushR(FPReg);
  MoveRAw(SPReg, oopAt(&savedNativeSP));
  MoveAwR(oopAt(&CStackPointer), SPReg);
  Jump(routineToEnter);
}
// Where the primitive's caller continues: records what it got and goes back.
void continuation() {
  MoveRAw(ReceiverResultReg, oopAt(&seenResult));
  MoveRAw(SPReg, oopAt(&seenSP));
  MoveRAw(FPReg, oopAt(&seenFP));
  MoveAwR(oopAt(&savedNativeSP), SPReg);
  PopR(FPReg);
  RetN(0);
}

TEST_F(PrimitiveReturnTest, ASuccessfulPrimitiveContinuesAtInstructionPointerWithItsResult) {
  for (const char* name : {"jePrimReturnEnterJexCode", "jePrimReturnEnterJexCodeProfiling"}) {
    SCOPED_TRACE(name);
    routineToEnter = routineNamed(name);
    ASSERT_NE(0u, routineToEnter);
    vlInt enter = place(enterOnNativeStack);
    vlInt resume = place(continuation);
    vlInt smalltalkStack[8] = {integerObjectOf(77), integerObjectOf(5), 0, 0, 0, 0, 0, 0};
    stackPointer = reinterpret_cast<char*>(&smalltalkStack[0]);
    framePointer = reinterpret_cast<char*>(&smalltalkStack[6]);
    instructionPointer = static_cast<uvlInt>(resume);
    primFailCode = 0;
    nextProfileTick = 0;
    CStackPointer = reinterpret_cast<uvlIntptr_t>(nativeStack + sizeof nativeStack);
    seenResult = 0;

    reinterpret_cast<void (*)(void)>(static_cast<uvlIntptr_t>(enter))();

    EXPECT_EQ(integerObjectOf(77), seenResult);
    EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(&smalltalkStack[1]), seenSP) << "the result's slot is consumed";
    EXPECT_EQ(reinterpret_cast<uvlIntptr_t>(&smalltalkStack[6]), seenFP);
    EXPECT_EQ(integerObjectOf(5), smalltalkStack[1]);
  }
}

}  // namespace
