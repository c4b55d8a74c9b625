// Methods for the JIT's tests, compiled by the image builder.
#include "tests/unit/jit_method_fixture.h"
#include "tests/unit/jit_compile_scope.h"

#include <gtest/gtest.h>

#include "jit/abstract_instructions.h"
#include "jit/compiler_internal.h"
#include "vm/exec/method_header.h"
#include "vm/memory/free_space.h"
#include "vm/memory/new_space.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {
// Turns Smalltalk source into method objects that JIT tests can compile, and emits the native code
// that calls them. Source becomes builder output, installedMethod lays that out in the heap as
// header, literals and bytecodes, and linkToOuterCode joins a block to the method that makes it.
// The thunk writer opens a compile scope of its own, so it must run while no other compile is
// current.
constexpr vlInt CompiledMethodClassIndex = 40;
}

std::shared_ptr<imgbuild::CompiledCode> compiledByBuilder(const std::string& source, imgbuild::BytecodeSet set) {
  imgbuild::CompileScope scope;
  scope.instVarNames = {"a", "b", "c"};
  scope.classVariableOwner = [](const std::string&) { return std::string(); };
  scope.isGlobal = [](const std::string& name) { return name == "Array"; };
  imgbuild::MethodChunk chunk;
  chunk.className = "Foo";
  chunk.category = "tests";
  chunk.source = source;
  chunk.where = imgbuild::SourceLocation{"test.st", 1, 1};
  return imgbuild::compileMethod(chunk, scope, set);
}

vlInt installedMethod(const imgbuild::CompiledCode& code, bool young) {
  vlInt numLiterals = static_cast<vlInt>(code.literals.size());
  vlInt numBytes = static_cast<vlInt>(code.bytecodes.size());
  // Slot 0 is the method header and the bytecodes round up to whole words: 2 literals and 5
  // bytecodes take 1 + 2 + 2 = 5 slots.
  vlInt slots = 1 + numLiterals + (numBytes + 3) / 4;
  vlInt bytes = (BaseHeaderSize + 4 * slots + 7) / 8 * 8;
  // The format also counts the unused bytes of the last word: 5 bytecodes leave 3, while 8 leave 0
  // thanks to the outer remainder.
  vlInt format = FirstCompiledMethodFormat + (4 - numBytes % 4) % 4;
  vlInt method = young ? allocateNewSpaceSlotsformatclassIndex(slots, format, CompiledMethodClassIndex)
                       : allocateOldSpaceChunkOfBytes(static_cast<uvlInt>(bytes < 16 ? 16 : bytes));
  EXPECT_NE(0, method);
  if (!young) long64Atput(method, headerForSlotsformatclassIndex(slots, format, CompiledMethodClassIndex));
  // The shift and low 1 bit below make this a SmallInteger: one literal, temp and argument give
  // 0x01040001, stored as 0x02080003.
  uvlInt header = static_cast<uvlInt>(numLiterals) | (code.primitive ? 1u << 16 : 0) | (code.largeFrame ? 1u << 17 : 0) |
                  static_cast<uvlInt>(code.numTemps) << 18 | static_cast<uvlInt>(code.numArgs) << 24 |
                  (code.set == imgbuild::BytecodeSet::Alternate ? 1u << 30 : 0);
  storePointerUncheckedofObjectwithValue(0, method, static_cast<vlInt>(header << 1 | 1));
  for (vlInt i = 0; i < numLiterals; i++) {
    const imgbuild::Literal& l = code.literals[static_cast<size_t>(i)];
    // Every SmallInteger, up to the range's edges, is an integer literal.
    int64_t value = 0;
    // Magnitude bytes come lowest first, so 2C 01 is 300; the bound of 8 keeps the shift within 64
    // bits.
    for (size_t k = 0; k < l.magnitude.size() && k < 8; k++) value |= static_cast<int64_t>(l.magnitude[k]) << (8 * k);
    if (l.negative) value = -value;
    bool small = l.kind == imgbuild::Literal::Kind::Integer && l.magnitude.size() <= 4 && value >= -(int64_t{1} << 30) &&
                 value < (int64_t{1} << 30);
    vlInt literal = small ? integerObjectOf(static_cast<vlInt>(value))
                    : l.kind == imgbuild::Literal::Kind::Character ? characterObjectOf(static_cast<vlInt>(l.value))
                                                                   : nilObj;
    storePointerUncheckedofObjectwithValue(i + 1, method, literal);
  }
  for (vlInt i = 0; i < numBytes; i++)
    byteAtput(method + BaseHeaderSize + 4 * (1 + numLiterals) + i, code.bytecodes[static_cast<size_t>(i)]);
  return method;
}

void writeSendThunkAt(void* code) {
  JitCompileScope compile;
  // The code below makes 47 generator calls: 10 before the loop, 4 times 6 in it and 13 after.
  AbstractInstruction list[48];
  beginAbstractOpcodes(list, 48);
  PushR(EBP);
  MoveRR(ESP, EBP);
  PushR(EBX);
  PushR(ESI);
  PushR(EDI);
  MoveMwrR(32, EBP, EAX);
  CmpCqR(3, EAX);
  AbstractInstruction* registers = JumpLess();
  MoveMwrR(12, EBP, EAX);
  PushR(EAX);
  for (vlInt i = 0; i < 4; i++) {
    MoveMwrR(32, EBP, EAX);
    // With three arguments the passes for 0, 1 and 2 push, and the last one skips because 3 <= 3.
    CmpCqR(i, EAX);
    AbstractInstruction* done = JumpLessOrEqual();
    MoveMwrR(16 + 4 * i, EBP, EAX);
    PushR(EAX);
    jmpTarget(done, Label());
  }
  jmpTarget(registers, Label());
  MoveMwrR(12, EBP, ReceiverResultReg);
  MoveMwrR(16, EBP, Arg0Reg);
  MoveMwrR(20, EBP, Arg1Reg);
  MoveMwrR(8, EBP, EAX);
  CallR(EAX);
  MoveRR(ReceiverResultReg, EAX);
  // Saved registers are read relative to EBP because the callee may have removed the pushed
  // arguments, which leaves ESP unknown here.
  MoveMwrR(-12, EBP, EDI);
  MoveMwrR(-8, EBP, ESI);
  MoveMwrR(-4, EBP, EBX);
  MoveRR(EBP, ESP);
  PopR(EBP);
  RetN(0);
  const vlInt start = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(code));
  computeMaximumSizes();
  generateInstructionsAt(start);
  outputInstructionsAt(start);
}

void linkToOuterCode(vlInt block, const imgbuild::CompiledCode& outer) {
  vlInt home = installedMethod(outer, true);
  for (size_t i = 0; i < outer.literals.size(); i++)
    if (outer.literals[i].kind == imgbuild::Literal::Kind::Block)
      storePointerUncheckedofObjectwithValue(static_cast<vlInt>(i) + 1, home, block);
  // Slot 0 is the header, so the literal count is also the last literal's index; the block needs
  // at least one literal.
  storePointerUncheckedofObjectwithValue(literalCountOf(block), block, home);
}
