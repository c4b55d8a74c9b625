// The generated active-context routines run on machine-code frames built by
// hand on a stack page: a frame without a context gets a new one married to
// it, allocated in eden (scheduling a scavenge past the threshold through the
// generated trampoline), and one that has a context answers it.
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_compile_scope.h"

#include "jit/abstract_instructions.h"
#include "vm/exec/event_check.h"

namespace {

constexpr vlInt CompiledMethodClassIndex = 40;

vlInt answeredContext;
uvlIntptr_t savedNativeSP;
alignas(16) char nativeStack[64 * 1024];

vlInt oopAt(const void* address) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)); }

class ActiveContextTest : public CodeZoneTest {
 protected:
  // Generates, in the method zone, a stub that calls routine on the frame at
  // fp with the Smalltalk stack at sp and numArgs in EBX, and keeps the answer.
  void (*stubCalling(uvlIntptr_t routine, char* fp, char* sp, vlInt numArgs))(void) {
    JexMethod* entry = allocateMethodZoneEntry(128);
    JitCompileScope compile;
    AbstractInstruction list[24];
    beginAbstractOpcodes(list, 24);
    PushR(FPReg);
    PushR(SendNumArgsReg);
    PushR(Arg0Reg);
    PushR(Arg1Reg);
    MoveRAw(SPReg, oopAt(&savedNativeSP));
    MoveCwR(oopAt(fp), FPReg);
    MoveCwR(oopAt(sp), SPReg);
    MoveCqR(numArgs, SendNumArgsReg);
    Call(routine);
    MoveRAw(ReceiverResultReg, oopAt(&answeredContext));
    MoveAwR(oopAt(&savedNativeSP), SPReg);
    PopR(Arg1Reg);
    PopR(Arg0Reg);
    PopR(SendNumArgsReg);
    PopR(FPReg);
    RetN(0);
    vlInt code = oopAt(entry) + 32;
    computeMaximumSizes();
    generateInstructionsAt(code);
    outputInstructionsAt(code);
    EXPECT_EQ(0, cs->jexCompileError);
    return reinterpret_cast<void (*)(void)>(static_cast<uvlIntptr_t>(code));
  }
};

TEST_F(ActiveContextTest, AFrameWithoutAContextIsMarriedToANewOne) {
  vlInt m = allocateNewSpaceSlotsformatclassIndex(6, FirstCompiledMethodFormat, CompiledMethodClassIndex);
  JexMethod* jm = allocateMethodZoneEntry(256);
  memset(jm, 0, sizeof(JexMethod));
  jm->entrySize = 256;
  entryTypeAndFlagsput(jm, EntryMethod, 0);
  jm->methodObject = m;
  auto* bh = reinterpret_cast<JexBlockHeader*>(reinterpret_cast<char*>(jm) + 0x80);
  memset(bh, 0, sizeof *bh);
  bh->homeOffset = 0x80;
  entryTypeAndFlagsput(bh, EntryBlock, 0);

  struct Case {
    const char* what;
    uvlIntptr_t routine;
    vlInt methodField;
    vlInt slots;
    bool block;
    bool nearThreshold;
  };
  const Case cases[] = {
      {"small method", jeSmallActiveContextInMethodTrampoline, oopAt(jm), 22, false, false},
      {"large method", jeLargeActiveContextInMethodTrampoline, oopAt(jm), 62, false, false},
      {"block in a method", jeSmallActiveContextInBlockTrampoline, oopAt(bh) + MFMethodFlagIsBlock, 22, true, false},
      {"full block", jeLargeActiveContextInFullBlockTrampoline, oopAt(jm) + MFMethodFlagIsBlock, 62, true, false},
      {"past the scavenge threshold", jeSmallActiveContextInMethodTrampoline, oopAt(jm), 22, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlInt receiver = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);
    vlInt closure = allocateNewSpaceSlotsformatclassIndex(3, NonIndexablePointerFormat, PlainClassIndex);
    StackPage* page = &pages[2];
    char* sp = page->baseAddress;
    auto push = [&sp](vlInt v) { sp -= 4; *reinterpret_cast<vlInt*>(sp) = v; };
    char* callerFP = page->baseAddress - 64;
    push(c.block ? closure : receiver);
    push(integerObjectOf(1));
    push(integerObjectOf(2));
    push(0x1234);  // return address
    push(oopAt(callerFP));
    char* fp = sp;
    push(c.methodField);
    push(nilObj);
    push(receiver);
    push(integerObjectOf(8));  // a temporary
    push(integerObjectOf(9));  // a stack value
    stackPage = page;
    needGCFlag = 0;
    // Objects start 8-aligned; the threshold itself need not be.
    if (c.nearThreshold) freeStart = (scavengeThreshold - 16) & ~7;
    vlInt expectedContext = freeStart;
    // Trampolines switch to the native stack; here it is a buffer of its own.
    CStackPointer = oopAt(nativeStack + sizeof nativeStack);
    CFramePointer = 0;
    answeredContext = 0;

    stubCalling(c.routine, fp, sp, 2)();

    vlInt ctx = answeredContext;
    ASSERT_EQ(expectedContext, ctx);
    EXPECT_EQ(ctx + 8 + 4 * c.slots, freeStart);
    EXPECT_EQ(MethodContextClassIndex, classIndexOf(ctx));
    EXPECT_EQ(c.slots, numSlotsOf(ctx));
    EXPECT_EQ(c.nearThreshold ? 1 : 0, needGCFlag) << "a scavenge is scheduled only past the threshold";
    EXPECT_EQ(c.methodField | MFMethodFlagHasContext, frameWord(fp, FrameMethodOffset));
    EXPECT_EQ(ctx, frameWord(fp, FrameContextOffset));
    EXPECT_EQ(oopAt(fp) | 1, fetchPointerofObject(SenderIndex, ctx));
    EXPECT_EQ(oopAt(callerFP) | 1, fetchPointerofObject(1, ctx));
    EXPECT_EQ(integerObjectOf(4), fetchPointerofObject(StackPointerIndex, ctx)) << "two arguments, two stacked";
    EXPECT_EQ(m, fetchPointerofObject(MethodIndex, ctx));
    EXPECT_EQ(c.block ? closure : nilObj, fetchPointerofObject(ClosureIndex, ctx));
    EXPECT_EQ(receiver, fetchPointerofObject(ReceiverIndex, ctx));
    EXPECT_EQ(integerObjectOf(1), fetchPointerofObject(6, ctx));
    EXPECT_EQ(integerObjectOf(2), fetchPointerofObject(7, ctx));
    EXPECT_EQ(nilObj, fetchPointerofObject(8, ctx)) << "the frame keeps its stack values";
    EXPECT_EQ(nilObj, fetchPointerofObject(9, ctx));
    EXPECT_EQ(integerObjectOf(8), frameWord(fp, -16));

    vlInt before = freeStart;
    stubCalling(c.routine, fp, sp, 2)();
    EXPECT_EQ(ctx, answeredContext) << "a married frame answers its context";
    EXPECT_EQ(before, freeStart) << "and allocates nothing";
  }
}

}  // namespace
