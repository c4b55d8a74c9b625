// Crossing into machine code and back: a hand-made method entry in the code
// zone, run from the interpreter's side of a send through the generated
// enilopmarts, returns through jeReturnToInterpreterTrampoline into the
// interpreted caller, which must find its registers and stack as after an
// interpreted send.
#include "tests/unit/code_zone_fixture.h"
#include "tests/unit/jit_compile_scope.h"

#include "jit/abstract_instructions.h"
#include "jit/compile_admission.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/method_header.h"
#include "vm/exec/send.h"
#include "vm/exec/vm_setjmp.h"

namespace {

constexpr vlInt CompiledMethodClassIndex = 40;

// What the framed method saw of its frame, stored by its own code.
vlInt seenMethodField, seenReceiver, seenTemp;

vlInt oopAt(const void* address) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)); }

// Enters newMethod as the interpreter's send would, with the executive's
// re-entry point here: the machine code's return long-jumps back to it.
__attribute__((noinline)) void runSendFromInterpreter() {
  jeCaptureCStackPointers();
  if (vlSetjmp(reenterInterpreter) == 0) executeNewMethod();
}

// Hands value to the frame at framePointer, as a primitive's result is.
vlInt deliveredValue;
__attribute__((noinline)) void deliverResult() {
  jeCaptureCStackPointers();
  if (vlSetjmp(reenterInterpreter) == 0) returntoExecutive(deliveredValue, 0);
}

struct Crossing {
  const char* what;
  vlInt numArgs;
  bool framed;
  void (*emit)();
  int expectedArg;  // 0 the receiver, 1.. that argument, -1 the constant 42
};

void answerReceiver() { RetN(0); }
void answerArg0() { MoveRR(Arg0Reg, ReceiverResultReg); RetN(0); }
void answerArg1() { MoveRR(Arg1Reg, ReceiverResultReg); RetN(0); }
// Three arguments come on the stack: return pc, third, second, first, receiver.
void answerFirstOfThree() { MoveMwrR(12, SPReg, ReceiverResultReg); RetN(16); }
// Entered at its stack check with the frame built by the engine.
void framedAnswerConstant() {
  MoveMwrR(-4, FPReg, TempReg);
  MoveRAw(TempReg, oopAt(&seenMethodField));
  MoveMwrR(-12, FPReg, TempReg);
  MoveRAw(TempReg, oopAt(&seenReceiver));
  MoveMwrR(-16, FPReg, TempReg);
  MoveRAw(TempReg, oopAt(&seenTemp));
  MoveCwR(integerObjectOf(42), ReceiverResultReg);
  MoveRR(FPReg, SPReg);
  PopR(FPReg);
  RetN(12);
}

class MachineCodeEntryTest : public CodeZoneTest {
 protected:
  vlInt compiledMethod(vlInt numArgs, vlInt numTemps) {
    vlInt header = integerObjectOf(1 | (numTemps << 18) | (numArgs << 24));
    vlInt m = allocateNewSpaceSlotsformatclassIndex(6, FirstCompiledMethodFormat, CompiledMethodClassIndex);
    storePointerUncheckedofObjectwithValue(0, m, header);
    storePointerUncheckedofObjectwithValue(1, m, nilObj);
    return m;
  }

  // An entry for m whose code, emitted by emit, starts at offset 32.
  JexMethod* jexMethodFor(vlInt m, void (*emit)(), bool framed) {
    JexMethod* entry = allocateMethodZoneEntry(128);
    JitCompileScope compile;
    AbstractInstruction list[32];
    beginAbstractOpcodes(list, 32);
    emit();
    vlInt code = oopAt(entry) + 32;
    computeMaximumSizes();
    generateInstructionsAt(code);
    outputInstructionsAt(code);
    EXPECT_EQ(0, cs->jexCompileError);
    vlInt header = fetchPointerofObject(0, m);
    JexMethodFacts facts{m, header, argumentCountOfMethodHeader(header), 0, -1, 1, 0, 0, framed ? 32 : 0};
    fillInMethodHeadersizeselector(entry, 128, nilObj, &facts);
    jmNoCheckEntryOffset = 32;
    return entry;
  }

  // A stack laid out downwards from a page's base, one word a push.
  struct StackLayout {
    char* sp;
    void push(vlInt v) {
      sp -= 4;
      *reinterpret_cast<vlInt*>(sp) = v;
    }
  };

  // The caller's interpreted base frame at the base of page, down to its flags
  // word: answers its frame pointer, with stack.sp just below the flags.
  char* layOutInterpretedCaller(StackPage* page, StackLayout& stack, vlInt caller, vlInt receiver) {
    stack.sp = page->baseAddress;
    *reinterpret_cast<vlInt*>(stack.sp) = nilObj;
    stack.push(0);
    stack.push(receiver);
    stack.push(0);
    stack.push(0);
    char* fp = stack.sp;
    stack.push(caller);
    stack.push(nilObj);
    stack.push(iframeFlagsFor(0, false, false));
    return fp;
  }
};

TEST_F(MachineCodeEntryTest, ASendFromTheInterpreterRunsTheMachineCodeAndResumesTheCaller) {
  const Crossing cases[] = {
      {"frameless, no arguments", 0, false, answerReceiver, 0},
      {"frameless, one register argument", 1, false, answerArg0, 1},
      {"frameless, two register arguments", 2, false, answerArg1, 2},
      {"frameless, arguments on the stack", 3, false, answerFirstOfThree, 1},
      {"framed, two arguments", 2, true, framedAnswerConstant, -1},
  };
  for (const Crossing& c : cases) {
    SCOPED_TRACE(c.what);
    vlInt caller = compiledMethod(0, 0);
    vlInt target = compiledMethod(c.numArgs, c.numArgs + 1);
    JexMethod* jm = jexMethodFor(target, c.emit, c.framed);
    vlInt receiver = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);

    // The caller's interpreted base frame, then the send's receiver and arguments.
    StackPage* page = &pages[0];
    StackLayout stack;
    char* fp = layOutInterpretedCaller(page, stack, caller, receiver);
    char*& sp = stack.sp;
    auto push = [&stack](vlInt v) { stack.push(v); };
    push(0);
    push(receiver);
    push(integerObjectOf(7));  // a value of the caller's own stack
    char* receiverSlot = sp - 4;
    push(receiver);
    for (vlInt i = 1; i <= c.numArgs; i++) push(integerObjectOf(10 * i));
    page->baseFP = page->headFP = fp;
    page->headSP = sp;
    setStackPageAndLimit(page);
    framePointer = fp;
    stackPointer = sp;
    const uvlInt callerIP = static_cast<uvlInt>(caller) + 8 + 4 * 2;
    instructionPointer = callerIP;
    newMethod = target;
    messageSelector = nilObj;
    argumentCount = c.numArgs;
    primitiveFunctionPointer = 0;
    primFailCode = 0;
    method = nilObj;
    seenMethodField = seenReceiver = seenTemp = 0;

    runSendFromInterpreter();

    vlInt expected = c.expectedArg == 0 ? receiver : c.expectedArg > 0 ? integerObjectOf(10 * c.expectedArg)
                                                                        : integerObjectOf(42);
    EXPECT_EQ(receiverSlot, stackPointer) << "the result takes the receiver's slot";
    EXPECT_EQ(expected, *reinterpret_cast<vlInt*>(stackPointer));
    EXPECT_EQ(integerObjectOf(7), reinterpret_cast<vlInt*>(stackPointer)[1]) << "the caller's stack is untouched";
    EXPECT_EQ(fp, framePointer);
    EXPECT_EQ(callerIP, instructionPointer) << "the caller resumes after its send";
    EXPECT_EQ(caller, method);
    EXPECT_EQ(0, bytecodeSetSelector);
    EXPECT_EQ(page, mostRecentlyUsedPage);
    if (c.framed) {
      EXPECT_EQ(oopAt(jm), seenMethodField) << "the frame's method field is the entry";
      EXPECT_EQ(receiver, seenReceiver);
      EXPECT_EQ(nilObj, seenTemp) << "temporaries beyond the arguments start nil";
    }
  }
}

// After a compaction the zone's code is entered only from machine code for a
// while: the interpreter's send to a method with machine code builds the
// interpreter frame it would build for a method without, and the code is not
// run (an interpreted method calling a small compiled one would otherwise
// pay two crossings on every send).
TEST_F(MachineCodeEntryTest, InAnInterpretedStretchASendFromTheInterpreterGetsAnInterpreterFrame) {
  vlInt caller = compiledMethod(0, 0);
  vlInt target = compiledMethod(1, 2);
  jexMethodFor(target, framedAnswerConstant, true);
  ASSERT_TRUE(methodHasMachineCode(target));
  vlInt receiver = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);

  StackPage* page = &pages[2];
  StackLayout stack;
  char* callerFP = layOutInterpretedCaller(page, stack, caller, receiver);
  char*& sp = stack.sp;
  auto push = [&stack](vlInt v) { stack.push(v); };
  push(0);
  push(receiver);
  push(receiver);
  push(integerObjectOf(10));
  page->baseFP = page->headFP = callerFP;
  page->headSP = sp;
  setStackPageAndLimit(page);
  framePointer = callerFP;
  stackPointer = sp;
  const uvlInt callerIP = static_cast<uvlInt>(caller) + 8 + 4 * 2;
  instructionPointer = callerIP;
  newMethod = target;
  messageSelector = nilObj;
  argumentCount = 1;
  primitiveFunctionPointer = 0;
  primFailCode = 0;
  method = caller;
  seenMethodField = 0;
  jexInterpretedStretchLeft = 5;

  runSendFromInterpreter();
  jexInterpretedStretchLeft = 0;

  EXPECT_EQ(0, seenMethodField) << "the machine code did not run";
  const char* fp = framePointer;
  EXPECT_EQ(sp - 8, fp) << "the new frame sits above the arguments";
  EXPECT_EQ(static_cast<vlInt>(callerIP), frameWord(fp, 4)) << "it returns to the caller's pc";
  EXPECT_EQ(oopAt(callerFP), frameWord(fp, 0));
  EXPECT_EQ(target, frameWord(fp, -4)) << "the frame's method is the method, not its entry";
  EXPECT_EQ(receiver, frameWord(fp, -20));
  EXPECT_EQ(nilObj, frameWord(fp, -24)) << "the temporary beyond the argument starts nil";
  EXPECT_EQ(target, method);
  EXPECT_EQ(initialInstructionPointerFor(target, methodHeaderOf(target)), instructionPointer);
  EXPECT_TRUE(methodHasMachineCode(target)) << "the code stays for machine-code callers";
}

// A machine-code frame called from an interpreted one gets a primitive's
// result: it continues at instructionPointer with the result in EDX, and its
// return leads back into the interpreted caller.
TEST_F(MachineCodeEntryTest, AResultForAMachineCodeFrameContinuesItsCodeThenItsInterpretedCaller) {
  vlInt caller = compiledMethod(0, 0);
  vlInt target = compiledMethod(1, 1);
  JexMethod* jm = jexMethodFor(target, framedAnswerConstant, true);
  // The resume pc: stores EDX, then returns from the frame.
  JitCompileScope compile;
  AbstractInstruction list[16];
  beginAbstractOpcodes(list, 16);
  MoveRAw(ReceiverResultReg, oopAt(&seenTemp));
  MoveRR(FPReg, SPReg);
  PopR(FPReg);
  RetN(8);
  vlInt resume = oopAt(jm) + 96;
  computeMaximumSizes();
  generateInstructionsAt(resume);
  outputInstructionsAt(resume);
  vlInt receiver = allocateNewSpaceSlotsformatclassIndex(0, 0, PlainClassIndex);

  StackPage* page = &pages[1];
  StackLayout stack;
  char* callerFP = layOutInterpretedCaller(page, stack, caller, receiver);
  char*& sp = stack.sp;
  auto push = [&stack](vlInt v) { stack.push(v); };
  const uvlInt callerIP = static_cast<uvlInt>(caller) + 8 + 4 * 2;
  push(static_cast<vlInt>(callerIP));  // saved while it calls machine code
  push(receiver);
  char* receiverSlot = sp - 4;
  push(receiver);
  push(integerObjectOf(5));
  push(static_cast<vlInt>(jeReturnToInterpreterTrampoline));
  push(oopAt(callerFP));
  char* fp = sp;
  push(oopAt(jm));
  push(nilObj);
  push(receiver);
  page->baseFP = callerFP;
  page->headFP = fp;
  page->headSP = sp;
  setStackPageAndLimit(page);
  framePointer = fp;
  stackPointer = sp;
  instructionPointer = static_cast<uvlInt>(resume);
  seenTemp = 0;
  deliveredValue = integerObjectOf(99);

  deliverResult();

  EXPECT_EQ(integerObjectOf(99), seenTemp) << "the machine code got the value in EDX";
  EXPECT_EQ(callerFP, framePointer);
  EXPECT_EQ(receiverSlot, stackPointer);
  EXPECT_EQ(integerObjectOf(99), *reinterpret_cast<vlInt*>(stackPointer)) << "and answered it to its caller";
  EXPECT_EQ(callerIP, instructionPointer);
  EXPECT_EQ(caller, method);
}

}  // namespace
