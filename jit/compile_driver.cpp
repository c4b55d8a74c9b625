// The compile driver: turns one CompiledMethod into one entry of the method
// zone (the scan, the abort and entry code, the frame build or frameless
// set-up, the body through the descriptor table's generators, placement,
// allocation, the map and the header), each compile in a state of its own
// (compilation_state.h) that every generator reads.
//
// What must stay true:
// - A compile allocates nothing on the heap: its instruction and fixup
//   arrays live on its native stack, bounded before they are made.
// - Nothing is written into the method zone before the entry is allocated,
//   so a refused or failed compile leaves the zone as it was.
// - A method this compiler cannot translate whole is refused (a negative
//   answer) and keeps running in the interpreter.
#include <alloca.h>

#include <cstring>

#include "jit/block_compilation.h"
#include "jit/bytecode_descriptors.h"
#include "jit/code_zone.h"
#include "jit/compile_admission.h"
#include "jit/code_zone_diagnostics.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/object_representation.h"
#include "jit/primitive_generators.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "platform/host/messages.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/method_header.h"
#include "vm/exec/receiver_fields.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/primitive_numbers.h"
#include "vm/layout/frame_words.h"
#include "vm/vlassert.h"

extern "C" {

vlInt jexCompilerPresent = 0;
vlInt jexCompileOnFirstSend = 0;

}  // extern "C"

namespace {

// The instruction and fixup arrays together may take this much native stack.
constexpr vlInt MaxCompileArrayBytes = 0x180000;
constexpr vlInt BytesPerAbstractOpcode = 56;

const BytecodeDescriptor* descriptorAt(vlInt pc) {
  cs->byte0 = fetchByteofObject(pc, cs->methodObj) + cs->bytecodeSetOffset;
  return &generatorTable[static_cast<size_t>(cs->byte0)];
}

}  // namespace

extern "C" {

void loadSubsequentBytesForDescriptorat(const BytecodeDescriptor* descriptor, vlInt pc) {
  vlInt n = descriptor->numBytes;
  if (n > 1) cs->byte1 = fetchByteofObject(pc + 1, cs->methodObj);
  if (n > 2) cs->byte2 = fetchByteofObject(pc + 2, cs->methodObj);
  if (n > 3) cs->byte3 = fetchByteofObject(pc + 3, cs->methodObj);
  if (n > 4) vlWarnPrintf("not yet implemented\n");
}

vlInt evaluateat(const BytecodeDescriptor* descriptor, vlInt pc) {
  cs->byte0 = fetchByteofObject(pc, cs->methodObj);
  loadSubsequentBytesForDescriptorat(descriptor, pc);
  return descriptor->generator();
}

BytecodeFixup* ensureFixupAt(vlInt index) {
  BytecodeFixup* fixup = &cs->fixups[index];
  if (fixup->targetInstruction == 0) fixup->targetInstruction = 1;
  return fixup;
}

// The checked entry compares the receiver's tag with the one the send site
// loaded into ClassReg; the unchecked entry follows it. With send tracing on
// for machine code, every entry records itself: the trace call is the first
// instruction at the unchecked entry, where the trace routine finds the
// entry back from its return address.
void compileEntry(void) {
  cs->entryLabel = genGetInlineCacheClassTagFromintoforEntry(ReceiverResultReg, TempReg);
  CmpRR(ClassReg, TempReg);
  JumpNonZero(cs->sendMiss);
  cs->noCheckEntry = Label();
  const vlInt bothFlags = TraceLogSends | TraceMachineCodeSends;
  if ((traceFlags & bothFlags) == bothFlags && jeTraceLinkedSendTrampoline != 0)
    Call(jeTraceLinkedSendTrampoline)->annotation = IsRelativeCall;
}

void computeEntryOffsets(void) {
  AbstractInstruction instructions[24];
  beginAbstractOpcodes(instructions, 24);
  cs->methodOrBlockNumArgs = 0;
  cs->stackOverflowCall = MoveCqR(0, ReceiverResultReg);
  cs->sendMiss = Call(methodAbortTrampolines[0]);
  compileEntry();
  computeMaximumSizes();
  generateInstructionsAt(static_cast<vlInt>(methodZoneBase + 32));
  vlInt base = static_cast<vlInt>(methodZoneBase);
  setEntryOffsetsnoCheckmiss(cs->entryLabel->address - base, cs->noCheckEntry->address - base,
                             cs->sendMiss->address + cs->sendMiss->codeSize - base);
}

// The scan: which blocks the method creates, whether it needs a frame, where
// it ends, and whether every bytecode has a generator here.
vlInt scanMethod(void) {
  cs->useTwoPaths = cs->needsFrame = 0;
  cs->extA = cs->extB = 0;
  vlInt latestContinuation = cs->initialPC;
  vlInt numBlocks = 0, framelessStackDelta = 0, shortStores = 0, prefixes = 0;
  bool ended = false;
  for (vlInt pc = cs->initialPC; pc <= cs->endPC;) {
    const BytecodeDescriptor* d = descriptorAt(pc);
    if (d->isPrefix) {
      if (isUnassigned(d)) return UnknownBytecodeResult;
      loadSubsequentBytesForDescriptorat(d, pc);
      d->generator();
    }
    // Refused here, before any instruction is made.
    if (d->generator == notYetCompiledBytecode) return UnknownBytecodeResult;
    if (pc + d->numBytes - 1 > cs->endPC) return UnknownBytecodeResult;  // cut short by the method's end
    if (d->returns && pc >= latestContinuation) {
      cs->endPC = pc;
      ended = true;
    }
    if (!cs->needsFrame) {
      if (d->needsFrameFunction == nullptr || d->needsFrameFunction(framelessStackDelta)) {
        cs->needsFrame = 1;
        cs->useTwoPaths = 0;
      } else {
        framelessStackDelta += d->stackDelta;
        if (d->isShortInstVarStore && ++shortStores == 2) cs->useTwoPaths = 1;
      }
    }
    vlInt span = d->spanFunction ? d->spanFunction(d, pc, prefixes, cs->methodObj) : 0;
    if (d->createsBlock) {
      numBlocks++;
      if (pc + d->numBytes + span > latestContinuation) latestContinuation = pc + d->numBytes + span;
    } else if (d->spanFunction) {
      vlInt target = pc + d->numBytes + span;
      if (target < cs->initialPC || target > cs->endPC + 1) return UnknownBytecodeResult;
      if (span < 0) {
        BytecodeFixup* fixup = &cs->fixups[target - cs->initialPC];
        fixup->targetInstruction = 2;
        fixup->simStackDepth = -2;
      } else if (target > latestContinuation) {
        latestContinuation = target;
      }
    }
    pc += d->numBytes;
    if (d->isPrefix) {
      prefixes++;
    } else {
      cs->extA = cs->extB = 0;
      prefixes = 0;
    }
  }
  // A method that runs off its last byte has no machine code to fall into.
  return ended ? numBlocks : UnknownBytecodeResult;
}

}  // extern "C"

namespace {

// A merge point: the paths that meet here all leave the stack flushed, to the
// depth recorded by the first jump (or by the fall-through here). The
// receiver is no longer known to be in its register. Answers 0, or a refusal
// when code that nothing reaches would be entered at an unknown depth.
vlInt mergeAt(BytecodeFixup* fixup) {
  if (cs->deadCode) {
    if (fixup->simStackDepth < cs->methodOrBlockNumTemps - 1) return UnknownBytecodeResult;
    cs->deadCode = 0;
    cs->simStackPtr = fixup->simStackDepth;
  } else {
    ssFlushTo(cs->simStackPtr);
    if (fixup->simStackDepth == -2) fixup->simStackDepth = cs->simStackPtr;
    else if (fixup->simStackDepth != cs->simStackPtr) return UnknownBytecodeResult;
  }
  cs->optStatus.receiverIsLive = 0;
  AbstractInstruction* label = Label();
  fixup->targetInstruction = asOperand(label);
  cs->simSpillBase = cs->methodOrBlockNumTemps;
  for (vlInt i = cs->methodOrBlockNumTemps; i <= cs->simStackPtr && i < SimStackSlots; i++)
    cs->simStack[i] = SimStackEntry{SimKind::Spilled, 1, FPReg, frameOffsetOfTemporary(i), 0, cs->bytecodePC};
  return 0;
}

}  // namespace

extern "C" {

vlInt compileAbstractInstructionsFromthrough(vlInt start, vlInt end) {
  cs->bytecodePC = start;
  cs->deadCode = 0;
  cs->extA = cs->extB = 0;
  vlInt prefixes = 0, result = 0;
  for (;;) {
    BytecodeFixup* fixup = &cs->fixups[cs->bytecodePC - cs->initialPC];
    vlInt target = fixup->targetInstruction;
    if (target == 1) cs->deadCode = 0;
    if (target == 2 && (result = mergeAt(fixup)) != 0) break;
    const BytecodeDescriptor* d = descriptorAt(cs->bytecodePC);
    loadSubsequentBytesForDescriptorat(d, cs->bytecodePC);
    vlInt first = cs->opcodeIndex;
    if (cs->deadCode) {
      // The map keeps a pc for every mapped bytecode, reachable or not.
      if (d->hasMapEntry || (cs->inBlock > 0 && d->hasMapEntryInBlock)) Nop()->annotation = HasBytecodePC;
    } else {
      result = d->generator();
    }
    if (target == 1) fixup->targetInstruction = asOperand(cs->opcodeIndex > first ? &cs->abstractOpcodes[first] : Label());
    vlInt span = d->createsBlock ? d->spanFunction(d, cs->bytecodePC, prefixes, cs->methodObj) : 0;
    prefixes = d->isPrefix ? prefixes + 1 : 0;
    cs->bytecodePC += d->numBytes + span;
    if (result != 0 || cs->jexCompileError != 0 || cs->bytecodePC > end) break;
  }
  return result != 0 ? result : cs->jexCompileError;
}

}  // extern "C"

// Machine code reads and writes receiver fields at fixed offsets and keeps
// no check of its own at each: where a method or block starts (after its
// frame's stack check, which every framed entry and every resumption of a
// fresh frame passes, or at a frameless body) the receiver must be an object
// of a pointer format with the highest field the bytecodes name, else the
// code runs interpreted, whose field bytecodes fail on it. A linked send
// assumes only the class, and objects of one class need not have its shape
// (become, a method moved into another class, a class's format edited, a
// closure's or context's receiver stored into); become refuses to take the
// fields from the receiver of a live frame.
extern "C" void genReceiverFieldCheck(vlInt highest, vlInt blockInfo) {
  if (highest < 0) return;
  AbstractInstruction* immediate = genJumpImmediate(ReceiverResultReg);
  MoveMbrR(3, ReceiverResultReg, TempReg);
  AndCqR(31, TempReg);
  CmpCqR(EphemeronFormat, TempReg);
  AbstractInstruction* notPointers = JumpAbove();
  // The slot byte: 255 (more slots, in the overflow word) is taken for a
  // count of 255, which leaves a field past 254 to the interpreter.
  MoveMbrR(7, ReceiverResultReg, TempReg);
  CmpCqR(highest, TempReg);
  AbstractInstruction* hasFields = JumpAbove();
  AbstractInstruction* fallBack;
  if (blockInfo < 0) {
    fallBack = Call(jeReceiverWithoutFieldsTrampoline);
    fallBack->annotation = IsRelativeCall;
  } else {
    fallBack = MoveCqR(blockInfo, SendNumArgsReg);
    Call(jeBlockReceiverWithoutFieldsTrampoline)->annotation = IsRelativeCall;
  }
  jmpTarget(immediate, fallBack);
  jmpTarget(notPointers, fallBack);
  jmpTarget(hasFields, Label());
}

namespace {

void setUpFramelessSimStack() {
  cs->simSelf = SimStackEntry{SimKind::Register, 0, ReceiverResultReg, 0, 0, 0};
  cs->optStatus = OptStatus{1, &cs->simSelf};
  for (vlInt i = 0; i < cs->methodOrBlockNumArgs; i++) {
    if (cs->methodOrBlockNumArgs <= 2) cs->simStack[i] = SimStackEntry{SimKind::Register, 0, i == 0 ? Arg0Reg : Arg1Reg, 0, 0, 0};
    else cs->simStack[i] = SimStackEntry{SimKind::FrameSlot, 1, SPReg, entryStackArgumentOffset(cs->methodOrBlockNumArgs, i), 0, 0};
  }
  cs->simStackPtr = cs->simSpillBase = cs->methodOrBlockNumArgs - 1;
}

// The frame: return address, saved FPReg, the entry (the method field), the
// context slot (nil), the receiver and the temporaries beyond the arguments;
// then the stack check, whose label is where the engine resumes a frame.
void compileFrameBuild() {
  if (!cs->regArgsHaveBeenPushed) genPushRegisterArgs();
  PushR(FPReg);
  MoveRR(SPReg, FPReg);
  AbstractInstruction* methodField = PushCw(0);
  methodField->annotation = IsAbsPCReference;
  addDependent(&cs->aMethodLabel, methodField);
  genMoveConstantR(nilObject(), SendNumArgsReg);
  PushR(SendNumArgsReg);
  PushR(ReceiverResultReg);
  for (vlInt i = cs->methodOrBlockNumArgs; i < cs->methodOrBlockNumTemps; i++) PushR(SendNumArgsReg);
  genStorePrimFailCodeInFrame();
  MoveAwR(static_cast<vlInt>(stackLimitAddress()), TempReg);
  CmpRR(TempReg, SPReg);
  if (canContextSwitchIfActivatingheader(cs->methodObj, cs->methodHeader)) {
    JumpBelow(cs->stackOverflowCall);
  } else {
    // SendNumArgsReg = 0 tells the overflow routine not to switch processes.
    AbstractInstruction* fits = JumpAboveOrEqual();
    MoveCqR(0, SendNumArgsReg);
    Jump(cs->stackOverflowCall);
    jmpTarget(fits, Label());
  }
  cs->bytecodePC = cs->initialPC;
  cs->stackCheckLabel = Label();
  cs->stackCheckLabel->annotation = HasBytecodePC;

  cs->simSelf = SimStackEntry{SimKind::FrameSlot, 1, FPReg, MFrameReceiverOffset, 0, 0};
  cs->optStatus = OptStatus{0, &cs->simSelf};
  for (vlInt i = 0; i < cs->methodOrBlockNumTemps; i++)
    cs->simStack[i] = SimStackEntry{SimKind::Spilled, 1, FPReg, frameOffsetOfTemporary(i), 0, 0};
  cs->simSpillBase = cs->methodOrBlockNumTemps;
  cs->simStackPtr = cs->methodOrBlockNumTemps - 1;
}

}  // namespace

extern "C" {

// Places, allocates and writes the entry; answers it or a negative result.
// A full block's map starts at its no-switch entry; a method's blocks get
// their headers once the code is in place.
vlInt placeAndWriteJexEntry(vlInt selector) {
  vlAssert(cs != nullptr && cs->methodObj != 0);
  const vlInt mapStartOffset = cs->inBlock == 2 ? jbNoSwitchEntryOffset : jmNoCheckEntryOffset;
  cs->aMethodLabel.address = static_cast<vlInt>(mzFreeStart);
  computeMaximumSizes();
  dispatchConcretize(&cs->aMethodLabel);
  vlInt codeSize = generateInstructionsAt(static_cast<vlInt>(mzFreeStart + 32));
  vlInt mapSize = generateMapAtstart(0, static_cast<vlInt>(mzFreeStart) + mapStartOffset);
  vlInt size = (codeSize + mapSize + 32 + 7) / 8 * 8;
  if (size > 0xFFFF) return MethodTooBig;
  uvlIntptr_t expectedStart = mzFreeStart;
  JexMethod* entry = allocateMethodZoneEntry(size);
  if (entry == nullptr) return InsufficientCodeSpace;
  uvlIntptr_t start = reinterpret_cast<uvlIntptr_t>(entry);
  if (start != expectedStart) vlError("the method zone allocated an entry away from its free start");
  vlInt codeEnd = outputInstructionsAt(static_cast<vlInt>(start + 32));
  std::memset(reinterpret_cast<void*>(static_cast<uvlIntptr_t>(codeEnd)), 0xCC,
              start + static_cast<uvlIntptr_t>(size - mapSize) - static_cast<uvlIntptr_t>(codeEnd));
  generateMapAtstart(static_cast<vlInt>(start) + size - 1, static_cast<vlInt>(start) + mapStartOffset);
  if (cs->inBlock != 2 && cs->blockCount > 0) writeBlockHeadersIn(start);
  JexMethodFacts facts{};
  facts.methodObject = cs->methodObj;
  facts.methodHeader = cs->methodHeader;
  facts.numArgs = cs->methodOrBlockNumArgs;
  facts.primitiveIndex = cs->primitiveIndex;
  facts.maxLitIndex = cs->maxLitIndex;
  facts.literalCount = literalCountOfMethodHeader(cs->methodHeader);
  facts.hasYoungReferent = cs->hasYoungReferent;
  facts.blockEntryOffset = cs->inBlock != 2 && cs->blockCount > 0 ? cs->blockEntryLabel->address - static_cast<vlInt>(start) : 0;
  facts.stackCheckOffset = cs->needsFrame ? cs->stackCheckLabel->address - static_cast<vlInt>(start) : 0;
  fillInMethodHeadersizeselector(entry, size, selector, &facts);
  if (cs->inBlock == 2) jexIsFullBlockput(entry, true);
  if (cs->postCompileHook != nullptr) {
    void (*hook)(JexMethod*) = cs->postCompileHook;
    cs->postCompileHook = nullptr;
    hook(entry);
  }
  return static_cast<vlInt>(start);
}

}  // extern "C"

extern "C" {

static vlInt compileJexMethodBody(vlInt selector);

void beginCompileOfMethod(CompilationState* state, vlInt method) {
  state->methodObj = method;
  state->methodHeader = methodHeaderOf(method);
  state->bytecodeSetOffset =
      methodUsesAlternateBytecodeSet(method) ? AlternateBytecodeSetOffset : PrimaryBytecodeSetOffset;
  beginCompileOf(state);
}

vlInt compileJexMethod(vlInt method, vlInt selector) {
  CompilationState state;
  beginCompileOfMethod(&state, method);
  vlInt result = compileJexMethodBody(selector);
  endCompileOf(&state);
  return result;
}

static vlInt compileJexMethodBody(vlInt selector) {
  cs->methodOrBlockNumTemps = temporaryCountOfMethodHeader(cs->methodHeader);
  cs->methodOrBlockNumArgs = argumentCountOfMethodHeader(cs->methodHeader);
  cs->hasYoungReferent = isYoung(cs->methodObj) || isYoung(selector);
  cs->primitiveIndex = primitiveIndexOfMethodheader(cs->methodObj, cs->methodHeader);
  // A quick primitive's method is its primitive alone: it has no body.
  const bool quick = isQuickPrimitiveIndex(cs->primitiveIndex);
  if (cs->methodOrBlockNumTemps >= SimStackSlots) return MethodTooBig;
  cs->initialPC = startPCOfMethodHeader(cs->methodHeader);
  cs->endPC = quick ? cs->initialPC - 1 : numBytesOf(cs->methodObj) - 1;
  if (cs->endPC < cs->initialPC && !quick) return UnknownBytecodeResult;

  vlInt numBytecodes = cs->endPC - cs->initialPC + 1;
  vlInt extraRoom = cs->primitiveIndex != 0 && !quick ? 30 : 10;
  cs->numAbstractOpcodes = 10 * (extraRoom + numBytecodes);
  if (BytesPerAbstractOpcode * cs->numAbstractOpcodes > MaxCompileArrayBytes) return MethodTooBig;
  BytecodeFixup* fixupArray = static_cast<BytecodeFixup*>(alloca(sizeof(BytecodeFixup) * static_cast<size_t>(numBytecodes)));
  std::memset(fixupArray, 0, sizeof(BytecodeFixup) * static_cast<size_t>(numBytecodes));
  // The scan refuses most methods: only then is the instruction array made.
  cs->fixups = fixupArray;
  cs->numFixups = numBytecodes;
  vlInt blocks = quick ? 0 : scanMethod();
  if (blocks < 0) return blocks;
  // The blocks the bytecodes create and the clean blocks among the literals.
  cs->maxBlockCount = blocks + literalCountOfMethodHeader(cs->methodHeader);
  cs->blockStarts = static_cast<BlockStart*>(alloca(sizeof(BlockStart) * static_cast<size_t>(cs->maxBlockCount + 1)));
  addCleanBlockStarts();
  // Each block adds its header, entry and a share of the dispatch.
  cs->numAbstractOpcodes += 24 * cs->maxBlockCount;
  if (BytesPerAbstractOpcode * cs->numAbstractOpcodes > MaxCompileArrayBytes) return MethodTooBig;

  AbstractInstruction* instructions =
      static_cast<AbstractInstruction*>(alloca(sizeof(AbstractInstruction) * static_cast<size_t>(cs->numAbstractOpcodes)));
  beginAbstractOpcodes(instructions, cs->numAbstractOpcodes);
  cs->bytecodePC = cs->initialPC;

  cs->stackOverflowCall = MoveCqR(0, ReceiverResultReg);
  cs->sendMiss = Call(methodAbortTrampolines[cs->methodOrBlockNumArgs < 3 ? cs->methodOrBlockNumArgs : 3]);
  compileEntry();
  vlInt result = compilePrimitive();
  if (result < 0) return result;
  if (!quick) {
    // A method with a primitive always has a frame: the engine activates
    // it after its own call of the primitive failed, at the frame's stack
    // check, and must not enter the primitive's code a second time (as the
    // unchecked entry of a frameless method would).
    if (cs->primitiveIndex != 0) cs->needsFrame = 1;
    if (cs->needsFrame) compileFrameBuild();
    else setUpFramelessSimStack();
    genReceiverFieldCheck(maxReceiverFieldIndexOf(cs->methodObj), -1);
    result = compileAbstractInstructionsFromthrough(cs->initialPC + deltaToSkipPrimAndErrorStoreInheader(cs->methodObj, cs->methodHeader), cs->endPC);
    if (result < 0) return result;
  }
  if (cs->jexCompileError != 0) return cs->jexCompileError;
  if (cs->blockCount > 0 && (result = compileBlockBodiesAndDispatch()) != 0) return result;
  return placeAndWriteJexEntry(selector);
}

}  // extern "C"

namespace {

// Methods refused for a reason that recurs (a bytecode or primitive this
// compiler does not translate, a method too big), by address and header, so
// that the engine's compile-on-send rule does not compile them again at every
// send. The collectors move methods and reuse their addresses: the table is
// emptied after every collection (forgetRefusedMethods), for a stale entry
// would refuse another method of the same header that took the address, and
// some callers must have machine code for a method that can be compiled
// (the method xray, a context resumed at a machine-code pc).
struct RefusedMethod {
  vlInt method;
  vlInt header;
};
RefusedMethod refusedMethods[512];

RefusedMethod* refusedEntryFor(vlInt method) {
  return &refusedMethods[(static_cast<uvlInt>(method) >> 3) % (sizeof refusedMethods / sizeof refusedMethods[0])];
}

}  // namespace

extern "C" {

void forgetRefusedMethods(void) { std::memset(refusedMethods, 0, sizeof refusedMethods); }

JexMethod* jexselector(vlInt method, vlInt selector) {
  vlInt slot0 = fetchPointerofObject(0, method);
  if (!isIntegerObject(slot0)) return entryOfSlotZero(slot0);
  if (!jexZoneAdmitsCompileOf(method)) return nullptr;
  return jexMustCompileselector(method, selector);
}

JexMethod* jexMustCompileselector(vlInt method, vlInt selector) {
  vlInt slot0 = fetchPointerofObject(0, method);
  if (!isIntegerObject(slot0)) return entryOfSlotZero(slot0);
  RefusedMethod* refused = refusedEntryFor(method);
  if (refused->method == method && refused->header == slot0) return nullptr;
  // The compiler trusts the bytecodes: only what the verifier passed.
  if (!methodMayBeCompiled(method)) return nullptr;
  ensureNoForwardedLiteralsIn(method);
  vlInt result = compileJexMethod(method, selector);
  // Results are an entry's address or a small negative code; an address may
  // read as negative, so only the codes' range means failure.
  if (result >= -8 && result < 0) {
    if (result == InsufficientCodeSpace) noteCompileFoundZoneFull(method, slot0);
    else *refused = RefusedMethod{method, slot0};
    return nullptr;
  }
  return entryAtAddress(static_cast<uvlIntptr_t>(static_cast<uvlInt>(result)));
}

}  // extern "C"
