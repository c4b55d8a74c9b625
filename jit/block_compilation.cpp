// Block compilation: the blocks of a method compiled into the method's entry
// after its body (header, entry, frame build or frameless set-up, body), the
// dispatch by start pc, the block headers, and the full-block compile.
// The closure-creating generators that register blocks live in
// closure_generators.cpp.
#include "jit/block_compilation.h"

#include <alloca.h>

#include <cstring>

#include "jit/bytecode_descriptors.h"
#include "jit/code_zone.h"
#include "jit/compile_admission.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/object_representation.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "platform/host/messages.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/method_header.h"
#include "vm/exec/receiver_fields.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/layout/frame_words.h"

extern "C" {

// The driver's piece (compile_driver.cpp).
vlInt placeAndWriteJexEntry(vlInt selector);

}  // extern "C"

namespace {

// Offsets of a closure's and a context's fields as machine code reads them.
constexpr vlInt ClosureOuterContextOffset = BaseHeaderSize + 4 * ClosureOuterContextIndex;
constexpr vlInt ClosureStartPCOffset = BaseHeaderSize + 4 * ClosureStartPCIndex;
constexpr vlInt ClosureFirstCopiedOffset = BaseHeaderSize + 4 * ClosureFirstCopiedValueIndex;
constexpr vlInt ContextReceiverOffset = BaseHeaderSize + 4 * ReceiverIndex;
constexpr vlInt FullClosureReceiverOffset = BaseHeaderSize + 4 * FullClosureReceiverIndex;
constexpr vlInt FullClosureFirstCopiedOffset = BaseHeaderSize + 4 * FullClosureFirstCopiedValueIndex;

const BytecodeDescriptor* descriptorAtPC(vlInt pc) {
  cs->byte0 = fetchByteofObject(pc, cs->methodObj) + cs->bytecodeSetOffset;
  return &generatorTable[static_cast<size_t>(cs->byte0)];
}

// The receiver into ReceiverResultReg from the object in base (a full
// closure) at offset; followed when asked. A full closure's receiver may be
// an immediate (a block of a SmallInteger method), so its tag is tested
// before its header is read.
void loadReceiverFrom(vlInt base, vlInt offset, bool followForwarders) {
  if (!followForwarders) {
    MoveMwrR(offset, base, ReceiverResultReg);
    return;
  }
  MoveMwrR(offset, base, Arg0Reg);
  genEnsureOopInRegNotForwardedscratchRegjumpBackTo(Arg0Reg, Label());
  MoveRR(Arg0Reg, ReceiverResultReg);
}

// The receiver of a block inside a method, read through its outer context.
void loadBlockReceiver(bool followForwarders) {
  MoveMwrR(ClosureOuterContextOffset, ReceiverResultReg, TempReg);
  if (!followForwarders) {
    MoveMwrR(ContextReceiverOffset, TempReg, ReceiverResultReg);
    return;
  }
  MoveMwrR(ContextReceiverOffset, TempReg, Arg0Reg);
  genEnsureObjInRegNotForwardedscratchReg(Arg0Reg, TempReg);
  MoveRR(Arg0Reg, ReceiverResultReg);
}

void pushNils(vlInt count) {
  if (count == 1) {
    annotateobjRef(PushCw(nilObject()), nilObject());
  } else if (count > 1) {
    genMoveConstantR(nilObject(), TempReg);
    for (vlInt i = 0; i < count; i++) PushR(TempReg);
  }
}

// The stack check of a frame build; answers the label the engine resumes at.
AbstractInstruction* genFrameStackCheck() {
  MoveAwR(static_cast<vlInt>(stackLimitAddress()), TempReg);
  CmpRR(TempReg, SPReg);
  JumpBelow(cs->stackOverflowCall);
  AbstractInstruction* check = Label();
  check->annotation = HasBytecodePC;
  return check;
}

void setUpFramedSimStack() {
  cs->simSelf = SimStackEntry{SimKind::FrameSlot, 1, FPReg, MFrameReceiverOffset, 0, 0};
  cs->optStatus = OptStatus{0, &cs->simSelf};
  for (vlInt i = 0; i < cs->methodOrBlockNumTemps && i < SimStackSlots; i++)
    cs->simStack[i] = SimStackEntry{SimKind::Spilled, 1, FPReg, frameOffsetOfTemporary(i), 0, 0};
  cs->simSpillBase = cs->methodOrBlockNumTemps;
  cs->simStackPtr = cs->methodOrBlockNumTemps - 1;
}

// Frameless blocks have only their arguments, on the machine stack above the
// return address.
void setUpFramelessBlockSimStack() {
  cs->simSelf = SimStackEntry{SimKind::Register, 0, ReceiverResultReg, 0, 0, 0};
  cs->optStatus = OptStatus{1, &cs->simSelf};
  for (vlInt i = 0; i < cs->methodOrBlockNumArgs && i < SimStackSlots; i++)
    cs->simStack[i] = SimStackEntry{SimKind::FrameSlot, 1, SPReg, entryStackArgumentOffset(cs->methodOrBlockNumArgs, i), 0, 0};
  cs->simStackPtr = cs->simSpillBase = cs->methodOrBlockNumArgs - 1;
}

// The scan of one block: whether it needs a frame, whether it reads
// instance variables, and how many pushes of nil open it.
void scanBlock(BlockStart* block) {
  cs->needsFrame = 0;
  cs->extA = cs->extB = 0;
  block->initialNilCount = 0;
  block->refersToInstVars = 0;
  block->tempVectorSize = -1;
  bool onlyNils = true;
  vlInt framelessStackDelta = 0, prefixes = 0;
  const vlInt end = block->startPC + block->byteSpan;
  for (vlInt pc = block->startPC; pc < end;) {
    const BytecodeDescriptor* d = descriptorAtPC(pc);
    loadSubsequentBytesForDescriptorat(d, pc);
    if (d->isPrefix) d->generator();
    if (!cs->needsFrame) {
      if (d->needsFrameFunction == nullptr || d->needsFrameFunction(framelessStackDelta)) cs->needsFrame = 1;
      else framelessStackDelta += d->stackDelta;
    }
    if (d->refersToInstVar) block->refersToInstVars = 1;
    if (onlyNils && d->generator == genPushConstantNilBytecode) {
      block->initialNilCount++;
    } else {
      if (onlyNils && d->generator == genPushNewArrayBytecode && cs->byte1 < 128) block->tempVectorSize = cs->byte1;
      onlyNils = false;
    }
    vlInt span = d->createsBlock ? d->spanFunction(d, pc, prefixes, cs->methodObj) : 0;
    pc += d->numBytes + span;
    if (d->isPrefix) {
      prefixes++;
    } else {
      prefixes = 0;
      cs->extA = cs->extB = 0;
    }
  }
  // A frameless block keeps its temporaries SP-relative, so it has no slots
  // beyond its arguments: its pushes of nil are values.
  if (!cs->needsFrame) {
    block->initialNilCount = 0;
    block->tempVectorSize = -1;
  }
}

// Step 2 to 7 of one block: header, entry, set-up and body; answers the
// compile result.
vlInt compileBlockEntryAndBody(BlockStart* block) {
  AlignmentNops(8);
  block->headerLabel = Label();
  Fill32(0);
  Fill32(0);
  Fill32(0);
  block->bodyLabel = Label();
  block->bodyAddressLabel = Label();
  block->bodyAddressLabel->operand1 = 0;
  block->checkLabel = nullptr;
  cs->bytecodePC = block->startPC;
  const vlInt vectorTemps = block->tempVectorSize >= 0 ? 1 : 0;
  // A frameless block reaches only its arguments (reading a copied value
  // needs a frame), and they are all its stack holds below its values.
  cs->methodOrBlockNumTemps = cs->needsFrame ? block->argumentCount + block->copiedCount + block->initialNilCount + vectorTemps
                                     : block->argumentCount;
  if (cs->methodOrBlockNumTemps >= SimStackSlots) return MethodTooBig;
  bool follow = block->refersToInstVars != 0;
  if (cs->needsFrame) {
    Label()->annotation = HasBytecodePC;
    PushR(FPReg);
    MoveRR(SPReg, FPReg);
    MoveRR(ReceiverResultReg, ClassReg);
    AbstractInstruction* methodField = PushCw(0);
    methodField->annotation = IsAbsPCReference;
    block->headerLabel->operand1 = 2;  // the frame's method field marks a block activation
    addDependent(block->headerLabel, methodField);
    annotateobjRef(PushCw(nilObject()), nilObject());
    MoveMwrR(ClosureOuterContextOffset, ClassReg, TempReg);
    if (follow) {
      MoveMwrR(ContextReceiverOffset, TempReg, Arg0Reg);
      genEnsureObjInRegNotForwardedscratchReg(Arg0Reg, TempReg);
      MoveRR(Arg0Reg, ReceiverResultReg);
    } else {
      MoveMwrR(ContextReceiverOffset, TempReg, ReceiverResultReg);
    }
    PushR(ReceiverResultReg);
    for (vlInt i = 0; i < block->copiedCount; i++) {
      MoveMwrR(ClosureFirstCopiedOffset + 4 * i, ClassReg, TempReg);
      PushR(TempReg);
    }
    block->checkLabel = genFrameStackCheck();
    setUpFramedSimStack();
  } else {
    block->bodyLabel->annotation = HasBytecodePC;
    loadBlockReceiver(follow);
    setUpFramelessBlockSimStack();
  }
  if (follow) {
    genReceiverFieldCheck(maxReceiverFieldIndexInRange(cs->methodObj, block->startPC, block->startPC + block->byteSpan - 1),
                          block->argumentCount + (cs->needsFrame ? 256 : 0));
  }
  pushNils(block->initialNilCount);
  if (traceFlags & TraceLogMachineBlocks) Call(jeTraceBlockActivationTrampoline)->annotation = IsRelativeCall;
  if (vectorTemps) {
    genNewArrayOfSizeinitialized(block->tempVectorSize, true);
    PushR(ReceiverResultReg);
    if (cs->optStatus.receiverIsLive) return UnknownBytecodeResult;  // frameless blocks have no temp vector
  }
  vlInt first = block->startPC + block->initialNilCount + 2 * vectorTemps;
  vlInt last = block->startPC + block->byteSpan - 1;
  if (first > last) return UnknownBytecodeResult;
  return compileAbstractInstructionsFromthrough(first, last);
}

vlInt compileBlock(BlockStart* block) {
  cs->inBlock = 1;
  cs->methodOrBlockNumArgs = block->argumentCount;
  scanBlock(block);
  // A block is compiled again, with the count of its leading nils that are
  // temporaries corrected, until its stack depth at the end is the one after
  // them; the fixups of its bytecodes are restored for each pass.
  const size_t fixupBytes = sizeof(BytecodeFixup) * static_cast<size_t>(block->byteSpan);
  BytecodeFixup* saved = static_cast<BytecodeFixup*>(alloca(fixupBytes));
  BytecodeFixup* own = &cs->fixups[block->startPC - cs->initialPC];
  std::memcpy(saved, own, fixupBytes);
  const vlInt firstInstruction = cs->opcodeIndex;
  for (vlInt pass = 1;; pass++) {
    vlInt result = compileBlockEntryAndBody(block);
    if (result != 0) return result;
    vlInt depthAfterNils = cs->methodOrBlockNumTemps - 1;
    if (cs->simStackPtr == depthAfterNils) return 0;
    if (pass >= 4) return UnknownBytecodeResult;
    // The temporaries the block's end depth asks for: the nils and the
    // vector, when the pushes taken for them were values, are fewer.
    const vlInt vectorTemps = block->tempVectorSize >= 0 ? 1 : 0;
    vlInt corrected = block->initialNilCount + vectorTemps + (cs->simStackPtr - depthAfterNils);
    if (vectorTemps) {
      if (corrected > block->initialNilCount) return UnknownBytecodeResult;
      block->tempVectorSize = -1;
    }
    if (corrected < 0) return UnknownBytecodeResult;
    block->initialNilCount = corrected;
    // Temporaries beyond the arguments need a frame.
    if (corrected > 0 && !cs->needsFrame) cs->needsFrame = 1;
    std::memcpy(own, saved, fixupBytes);
    cs->opcodeIndex = firstInstruction;
  }
}

}  // namespace

extern "C" {

BlockStart* addBlockStartAtnumArgsnumCopiedspan(vlInt startPC, vlInt numArgs, vlInt numCopied, vlInt span) {
  vlInt i = cs->blockCount - 1;
  for (; i >= 0 && cs->blockStarts[i].startPC >= startPC; i--)
    if (cs->blockStarts[i].startPC == startPC) return &cs->blockStarts[i];
  if (cs->blockCount >= cs->maxBlockCount) {
    noteCompileError(MethodTooBig);
    return nullptr;
  }
  vlInt at = i + 1;
  for (vlInt j = cs->blockCount; j > at; j--) cs->blockStarts[j] = cs->blockStarts[j - 1];
  cs->blockStarts[at] = BlockStart{nullptr, numArgs, numCopied, 0, startPC, nullptr, nullptr, span, 0, -1, nullptr};
  cs->blockCount++;
  return &cs->blockStarts[at];
}

void addCleanBlockStarts(void) {
  vlInt literals = literalCountOfMethodHeader(cs->methodHeader);
  for (vlInt i = 1; i <= literals; i++) {
    vlInt literal = literalofMethod(i - 1, cs->methodObj);
    vlInt s = startPCOrNilOfLiteralin(literal, cs->methodObj);
    if (s == 0) continue;
    if (i > cs->maxLitIndex) cs->maxLitIndex = i;
    vlInt end = s - 1;
    for (;;) {
      if (end >= numBytesOf(cs->methodObj)) vlError("couldn't locate end of clean block");
      const BytecodeDescriptor* d = descriptorAtPC(end);
      end += d->numBytes;
      if (d->returns) break;
    }
    addBlockStartAtnumArgsnumCopiedspan(s - 1, argumentCountOfClosure(literal), copiedValueCountOfClosure(literal),
                                        end - (s - 1));
  }
}

void jumpToCheckOf(AbstractInstruction* jump, vlInt block) { cs->dispatchJumps[cs->dispatchJumpCount++] = DispatchJump{jump, block}; }

void compileBlockDispatchFromto(vlInt low, vlInt high) {
  if (low == high) {
    jumpToCheckOf(Jump(), low);
    return;
  }
  vlInt mid = (low + high) / 2;
  CmpCqR(integerObjectOf(cs->blockStarts[mid].startPC + 1), TempReg);
  if (mid == low) {
    jumpToCheckOf(JumpLessOrEqual(), mid);
    compileBlockDispatchFromto(low + 1, high);
  } else if (mid + 1 == high) {
    jumpToCheckOf(JumpGreater(), high);
    compileBlockDispatchFromto(low, mid);
  } else {
    AbstractInstruction* upper = JumpGreater();
    compileBlockDispatchFromto(low, mid);
    jmpTarget(upper, Label());
    compileBlockDispatchFromto(mid + 1, high);
  }
}

// The dispatch is called (by the closure-value primitive's machine code, or
// by the engine through jeContinueAtBlockBody) and returns, so that calls
// and returns stay paired: for a closure that is exactly a closure of the
// block picked (its start pc, argument count and copied values) it answers
// the block body's address in TempReg, for any other 0, and the primitive
// then falls back to the engine's, which refuses closures made or edited by
// image code that fit no block.
void compileBlockChecks(void) {
  constexpr vlInt ClosureNumArgsOffset = BaseHeaderSize + 4 * ClosureNumArgsIndex;
  constexpr vlInt SlotCountByteOffset = 7;
  AbstractInstruction** mismatches =
      static_cast<AbstractInstruction**>(alloca(sizeof(AbstractInstruction*) * static_cast<size_t>(3 * cs->blockCount)));
  vlInt mismatchCount = 0;
  for (vlInt i = 0; i < cs->blockCount; i++) {
    const BlockStart& b = cs->blockStarts[i];
    AbstractInstruction* check = Label();
    for (vlInt j = 0; j < cs->dispatchJumpCount; j++)
      if (cs->dispatchJumps[j].block == i) jmpTarget(cs->dispatchJumps[j].jump, check);
    CmpCqR(integerObjectOf(b.startPC + 1), TempReg);
    mismatches[mismatchCount++] = JumpNonZero();
    MoveMwrR(ClosureNumArgsOffset, ReceiverResultReg, TempReg);
    CmpCqR(integerObjectOf(b.argumentCount), TempReg);
    mismatches[mismatchCount++] = JumpNonZero();
    MoveMbrR(SlotCountByteOffset, ReceiverResultReg, TempReg);
    CmpCqR(ClosureFirstCopiedValueIndex + b.copiedCount, TempReg);
    mismatches[mismatchCount++] = JumpNonZero();
    AbstractInstruction* body = MoveCwR(0, TempReg);
    body->annotation = IsAbsPCReference;
    addDependent(b.bodyAddressLabel, body);
    RetN(0);
  }
  AbstractInstruction* refuse = MoveCqR(0, TempReg);
  RetN(0);
  for (vlInt j = 0; j < mismatchCount; j++) jmpTarget(mismatches[j], refuse);
}

vlInt compileBlockBodiesAndDispatch(void) {
  const vlInt savedNeedsFrame = cs->needsFrame, savedNumArgs = cs->methodOrBlockNumArgs,
             savedNumTemps = cs->methodOrBlockNumTemps, savedInBlock = cs->inBlock;
  vlInt result = 0;
  // Blocks met while compiling block i are inserted after it.
  for (vlInt i = 0; i < cs->blockCount && result == 0; i++) result = compileBlock(&cs->blockStarts[i]);
  cs->needsFrame = savedNeedsFrame;
  cs->methodOrBlockNumArgs = savedNumArgs;
  cs->methodOrBlockNumTemps = savedNumTemps;
  cs->inBlock = savedInBlock;
  if (result != 0) return result;
  if (cs->jexCompileError != 0) return cs->jexCompileError;
  cs->blockEntryNoContextSwitch = MoveCqR(0, SendNumArgsReg);
  AbstractInstruction* join = Jump();
  cs->blockEntryLabel = MoveRR(ReceiverResultReg, SendNumArgsReg);
  jmpTarget(join, Label());
  MoveMwrR(ClosureStartPCOffset, ReceiverResultReg, TempReg);
  // At most two jumps of the dispatch reach a block.
  cs->dispatchJumps = static_cast<DispatchJump*>(alloca(sizeof(DispatchJump) * static_cast<size_t>(2 * cs->blockCount)));
  cs->dispatchJumpCount = 0;
  compileBlockDispatchFromto(0, cs->blockCount - 1);
  compileBlockChecks();
  return cs->jexCompileError;
}

void writeBlockHeadersIn(uvlIntptr_t start) {
  for (vlInt i = 0; i < cs->blockCount; i++) {
    const BlockStart& b = cs->blockStarts[i];
    uvlIntptr_t at = static_cast<uvlIntptr_t>(static_cast<uvlInt>(b.headerLabel->address));
    JexBlockHeader header{};
    header.homeOffset = static_cast<uint16_t>(at - start);
    header.startpc = static_cast<uint16_t>(b.startPC);
    header.numArgs = static_cast<uint8_t>(b.argumentCount);
    entryTypeput(&header, EntryBlock);
    vlInt check = b.checkLabel ? b.checkLabel->address - static_cast<vlInt>(at) : 0;
    if (check > static_cast<vlInt>(EntryStackCheckMax)) vlError("too much code for stack check offset");
    blockStackCheckAndInstVarsput(&header, static_cast<unsigned>(check), b.refersToInstVars);
    std::memcpy(reinterpret_cast<void*>(at), &header, sizeof header);
  }
}

// ---- Full blocks -----------------------------------------------------------------

void compileFullBlockEntry(void) {
  cs->stackOverflowCall = MoveCqR(0, ReceiverResultReg);
  Call(methodAbortTrampolines[cs->methodOrBlockNumArgs < 3 ? cs->methodOrBlockNumArgs : 3]);
  cs->blockEntryNoContextSwitch = MoveCqR(0, SendNumArgsReg);
  AbstractInstruction* join = Jump();
  AlignmentNops(8);
  cs->blockEntryLabel = MoveRR(ReceiverResultReg, SendNumArgsReg);
  AbstractInstruction* body = Label();
  jmpTarget(join, body);
}

void computeFullBlockEntryOffsets(void) {
  AbstractInstruction instructions[16];
  beginAbstractOpcodes(instructions, 16);
  cs->methodOrBlockNumArgs = 0;
  compileFullBlockEntry();
  computeMaximumSizes();
  generateInstructionsAt(static_cast<vlInt>(methodZoneBase + 32));
  vlInt base = static_cast<vlInt>(methodZoneBase);
  jbNoSwitchEntryOffset = cs->blockEntryNoContextSwitch->address - base;
  jbEntryOffset = cs->blockEntryLabel->address - base;
  // The no-switch entry of a method's block dispatch lies this far before
  // its switching entry: a load of 0 and a short jump over the move.
  beginAbstractOpcodes(instructions, 16);
  AbstractInstruction* noSwitch = MoveCqR(0, SendNumArgsReg);
  AbstractInstruction* join = Jump();
  AbstractInstruction* entry = MoveRR(ReceiverResultReg, SendNumArgsReg);
  jmpTarget(join, Label());
  computeMaximumSizes();
  generateInstructionsAt(static_cast<vlInt>(methodZoneBase + 32));
  blockNoContextSwitchOffset = entry->address - noSwitch->address;
}

static vlInt compileJexFullBlockMethodBody(vlInt numCopied);

vlInt compileJexFullBlockMethod(vlInt compiledBlock, vlInt numCopied) {
  CompilationState state;
  beginCompileOfMethod(&state, compiledBlock);
  vlInt result = compileJexFullBlockMethodBody(numCopied);
  endCompileOf(&state);
  return result;
}

static vlInt compileJexFullBlockMethodBody(vlInt numCopied) {
  cs->methodOrBlockNumTemps = temporaryCountOfMethodHeader(cs->methodHeader);
  cs->methodOrBlockNumArgs = argumentCountOfMethodHeader(cs->methodHeader);
  cs->hasYoungReferent = isYoung(cs->methodObj);
  cs->inBlock = 2;
  cs->regArgsHaveBeenPushed = 1;  // a block's arguments are always on the stack
  if (cs->methodOrBlockNumTemps >= SimStackSlots) return MethodTooBig;
  if (numCopied + cs->methodOrBlockNumArgs > cs->methodOrBlockNumTemps) return UnknownBytecodeResult;
  cs->initialPC = startPCOfMethodHeader(cs->methodHeader) + deltaToSkipPrimAndErrorStoreInheader(cs->methodObj, cs->methodHeader);
  cs->endPC = numBytesOf(cs->methodObj) - 1;
  if (cs->endPC < cs->initialPC) return UnknownBytecodeResult;
  vlInt numBytecodes = cs->endPC - cs->initialPC + 1;
  cs->numAbstractOpcodes = 10 * (numBytecodes + 11);
  if (56 * cs->numAbstractOpcodes > 0x180000) return MethodTooBig;
  BytecodeFixup* fixupArray = static_cast<BytecodeFixup*>(alloca(sizeof(BytecodeFixup) * static_cast<size_t>(numBytecodes)));
  std::memset(fixupArray, 0, sizeof(BytecodeFixup) * static_cast<size_t>(numBytecodes));
  cs->fixups = fixupArray;
  cs->numFixups = numBytecodes;
  BlockStart noBlocks[1];
  cs->blockStarts = noBlocks;
  vlInt blocks = scanMethod();
  if (blocks < 0) return blocks;
  if (blocks > 0) return UnknownBytecodeResult;  // full blocks make full closures only
  AbstractInstruction* instructions =
      static_cast<AbstractInstruction*>(alloca(sizeof(AbstractInstruction) * static_cast<size_t>(cs->numAbstractOpcodes)));
  beginAbstractOpcodes(instructions, cs->numAbstractOpcodes);
  cs->bytecodePC = cs->initialPC;
  cs->useTwoPaths = 0;
  // Temporaries beyond the arguments (copied values read or not) live in a frame.
  if (cs->methodOrBlockNumTemps != cs->methodOrBlockNumArgs) cs->needsFrame = 1;
  compileFullBlockEntry();
  if (cs->needsFrame) {
    PushR(FPReg);
    MoveRR(SPReg, FPReg);
    MoveRR(ReceiverResultReg, ClassReg);
    AbstractInstruction* methodField = PushCw(0);
    methodField->annotation = IsAbsPCReference;
    cs->aMethodLabel.operand1 = 2;  // a block activation
    addDependent(&cs->aMethodLabel, methodField);
    annotateobjRef(PushCw(nilObject()), nilObject());
    loadReceiverFrom(ClassReg, FullClosureReceiverOffset, true);
    PushR(ReceiverResultReg);
    for (vlInt i = 0; i < numCopied; i++) {
      MoveMwrR(FullClosureFirstCopiedOffset + 4 * i, ClassReg, TempReg);
      PushR(TempReg);
    }
    cs->stackCheckLabel = genFrameStackCheck();
    genReceiverFieldCheck(maxReceiverFieldIndexOf(cs->methodObj), cs->methodOrBlockNumArgs + 256);
    pushNils(cs->methodOrBlockNumTemps - numCopied - cs->methodOrBlockNumArgs);
    setUpFramedSimStack();
  } else {
    cs->stackCheckLabel = nullptr;
    loadReceiverFrom(ReceiverResultReg, FullClosureReceiverOffset, true);
    genReceiverFieldCheck(maxReceiverFieldIndexOf(cs->methodObj), cs->methodOrBlockNumArgs);
    setUpFramelessBlockSimStack();
  }
  vlInt result = compileAbstractInstructionsFromthrough(cs->initialPC, cs->endPC);
  if (result < 0) return result;
  if (cs->jexCompileError != 0) return cs->jexCompileError;
  return placeAndWriteJexEntry(nilObject());
}

JexMethod* jexFullBlockMethodnumCopied(vlInt compiledBlock, vlInt numCopied) {
  vlInt slot0 = fetchPointerofObject(0, compiledBlock);
  if (!isIntegerObject(slot0)) return entryOfSlotZero(slot0);
  if (!jexZoneAdmitsCompileOf(compiledBlock)) return nullptr;
  return jexMustCompileFullBlocknumCopied(compiledBlock, numCopied);
}

JexMethod* jexMustCompileFullBlocknumCopied(vlInt compiledBlock, vlInt numCopied) {
  vlInt slot0 = fetchPointerofObject(0, compiledBlock);
  if (!isIntegerObject(slot0)) return entryOfSlotZero(slot0);
  // The compiler trusts the bytecodes and the copied values it is given.
  if (!fullBlockMayBeCompiledWithCopied(compiledBlock, numCopied)) return nullptr;
  ensureNoForwardedLiteralsIn(compiledBlock);
  vlInt result = compileJexFullBlockMethod(compiledBlock, numCopied);
  if (result >= -8 && result < 0) {
    if (result == InsufficientCodeSpace) noteCompileFoundZoneFull(compiledBlock, slot0);
    return nullptr;
  }
  JexMethod* entry = entryAtAddress(static_cast<uvlIntptr_t>(static_cast<uvlInt>(result)));
  entry->fullBlockSlots = static_cast<uvlInt>(FullClosureFirstCopiedValueIndex + numCopied);
  return entry;
}

}  // extern "C"
