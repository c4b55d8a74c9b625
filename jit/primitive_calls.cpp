// A method's primitive in machine code: the primitive descriptor table, the
// driver's primitive step, the quick-primitive generators, the call of an
// engine primitive function from machine code and the re-pointing of a named
// primitive's call when its function is bound anew. See
// primitive_generators.h for the invariants.
#include <cstring>
#include <initializer_list>

#include "jit/code_zone.h"
#include "jit/compiler_internal.h"
#include "jit/engine_services.h"
#include "jit/method_map.h"
#include "jit/object_representation.h"
#include "jit/primitive_generator_rows.h"
#include "jit/primitive_generators.h"
#include "jit/primitive_services.h"
#include "jit/runtime_routines.h"
#include "jit/send_linking.h"
#include "jit/simulation_stack.h"
#include "platform/host/messages.h"
#include "vm/debug/trace_log.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"
#include "vm/primitive_numbers.h"
#include "vm/layout/code_words.h"

extern "C" {

vlInt externalSetPrimOffsets[16];
vlInt externalPrimCallOffsets[16];
vlInt externalPrimJumpOffsets[16];
vlInt debugPrimCallStackOffset = 0;
extern uvlIntptr_t minValidCallAddress;

}  // extern "C"

namespace {

constexpr vlInt NamedPrimitiveIndex = 117;
constexpr vlInt MethodContextIndex = MethodContextClassIndex;
constexpr vlInt PrimErrNoMemoryCode = 9;
constexpr vlInt PrimErrBadNumArgsCode = 5;

inline vlInt addr(uvlIntptr_t address) { return static_cast<vlInt>(address); }
inline vlInt addrOf(const void* variable) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(variable)); }

AbstractInstruction* callRoutine(uvlIntptr_t routine) {
  AbstractInstruction* call = Call(routine);
  call->annotation = IsRelativeCall;
  return call;
}

// The start of the entry being compiled, as a constant that follows the
// entry when it moves.
AbstractInstruction* genMoveMethodStartR(vlInt reg) {
  AbstractInstruction* load = MoveCwR(0, reg);
  load->annotation = IsAbsPCReference;
  addDependent(&cs->aMethodLabel, load);
  return load;
}

bool methodStoresErrorCode() { return deltaToSkipPrimAndErrorStoreInheader(cs->methodObj, cs->methodHeader) != 0; }

// The class the method is installed in (the value of its last literal).
vlInt methodClassOfMethod(vlInt method) {
  vlInt literalCount = literalCountOfMethodHeader(cs->methodHeader);
  if (literalCount < 1) return nilObject();
  vlInt association = literalofMethod(literalCount - 1, method);
  if (!isNonImmediate(association) || numSlotsOf(association) <= ValueIndex) return nilObject();
  return fetchPointerofObject(ValueIndex, association);
}

// True when instances of class index classIndex inherit methods of aClass.
bool classIndexInheritsFrom(vlInt classIndex, vlInt aClass) {
  if (!isNonImmediate(aClass) || aClass == nilObject() || !isNonImmediate(classTableRootObj())) return false;
  for (vlInt cls = classAtIndex(classIndex), depth = 0; isNonImmediate(cls) && cls != nilObject() && depth < 1000;
       depth++) {
    if (cls == aClass) return true;
    cls = fetchPointerofObject(SuperclassIndex, cls);
  }
  return false;
}

// The return of a quick primitive: the receiver and any stacked arguments go.
void genQuickReturn() {
  cs->deadCode = 1;
  if (cs->inBlock > 0) {
    callRoutine(jeNonLocalReturnTrampoline);
    Label()->annotation = HasBytecodePC;
    return;
  }
  vlInt n = cs->methodOrBlockNumArgs;
  if (cs->needsFrame) {
    MoveRR(FPReg, SPReg);
    PopR(FPReg);
    RetN(4 * n + 4);
  } else {
    RetN(n > 2 || cs->regArgsHaveBeenPushed ? 4 * n + 4 : 0);
  }
}

vlInt (*quickPrimitiveGeneratorFor(vlInt index))(void) {
  if (index == QuickReturnSelfPrimitive) return genQuickReturnSelf;
  if (!isQuickInstVarPrimitive(index)) return genQuickReturnConst;
  return genQuickReturnInstVar;
}

// The two loads of the 64-bit profile tick, ORed; jumps to sample when it is
// due. Emitted whether or not profiling is on, so that the call's layout
// never depends on it (the tick is 0 while nobody profiles).
AbstractInstruction* genProfileTickTest() {
  const vlInt tick = addr(nextProfileTickAddress());
  MoveAwR(tick, TempReg);
  MoveAwR(tick + 4, ClassReg);
  OrRR(ClassReg, TempReg);
  return JumpNonZero();
}

// The selector of the method whose primitive is called goes into the
// primitive trace log while tracing is on (tested at run time, for the same
// reason as the tick).
void genPrimTraceLogEntry() {
  MoveAwR(addrOf(&traceFlags), TempReg);
  TstCqR(TracePrimitives, TempReg);
  AbstractInstruction* off = JumpZero();
  MoveAbR(addrOf(&primTraceLogIndex), SendNumArgsReg);
  MoveRR(SendNumArgsReg, ClassReg);
  AddCqR(1, ClassReg);
  MoveRAb(ClassReg, addrOf(&primTraceLogIndex));
  genMoveMethodStartR(ClassReg);
  MoveMwrR(static_cast<vlInt>(offsetof(JexMethod, selector)), ClassReg, TempReg);
  MoveCwR(addrOf(&primTraceLog[0]), ClassReg);
  MoveRXwrR(TempReg, SendNumArgsReg, ClassReg);
  jmpTarget(off, Label());
}

// A call on the native stack with one constant argument; ESP is given back
// whole, so that the next call is aligned as the first was. The call is
// relative: annotated, it follows the entry when compaction moves it.
void callOnNativeStack(uvlIntptr_t routine, vlInt constant) {
  compileCallFornumArgsargargargargresultRegregsToSave(routine, 1, trampolineConstant(constant), NoReg, NoReg, NoReg,
                                                       NoReg, 0)
      ->annotation = IsRelativeCall;
  AddCqR(12, SPReg);
}

void writeLittleEndian32(uvlIntptr_t at, vlInt value) { codeWordAtput(at, static_cast<uvlInt>(value)); }

}  // namespace

namespace {

// Each number once, below the table's size, or the build fails.
constexpr std::array<PrimitiveDescriptor, PrimitiveGeneratorTableSize> buildPrimitiveGeneratorTable() {
  std::array<PrimitiveDescriptor, PrimitiveGeneratorTableSize> table{};
  for (PrimitiveDescriptor& d : table) d = PrimitiveDescriptor{nullptr, -1};
  for (const PrimitiveGeneratorRow& row : primitiveGeneratorRows) {
    if (row.number < 1 || row.number >= PrimitiveGeneratorTableSize) throw "a generator's number is out of range";
    if (table[static_cast<size_t>(row.number)].primitiveGenerator != nullptr) throw "a primitive has two generators";
    table[static_cast<size_t>(row.number)] = PrimitiveDescriptor{row.generator, row.numArgs};
  }
  for (vlInt number : primitivesFailingAtOnce) {
    if (number < 1 || number >= PrimitiveGeneratorTableSize) throw "a generator's number is out of range";
    if (table[static_cast<size_t>(number)].primitiveGenerator != nullptr) throw "a primitive has two generators";
    table[static_cast<size_t>(number)] = PrimitiveDescriptor{genFastPrimFail, -1};
  }
  return table;
}

}  // namespace

extern "C" constinit const std::array<PrimitiveDescriptor, PrimitiveGeneratorTableSize> primitiveGeneratorTable =
    buildPrimitiveGeneratorTable();

extern "C" {

vlInt genFastPrimFail(void) {
  cs->primitiveIndex = 0;
  return PrimCompleteNeverFails;
}

vlInt genQuickReturnSelf(void) {
  genQuickReturn();
  return PrimCompleteNeverFails;
}

vlInt genQuickReturnConst(void) {
  vlInt constant = quickPrimitiveConstantFor(cs->primitiveIndex);
  if (shouldAnnotateObjectReference(constant)) {
    annotateobjRef(MoveCwR(constant, ReceiverResultReg), constant);
  } else {
    MoveCqR(constant, ReceiverResultReg);
  }
  genQuickReturn();
  return PrimCompleteNeverFails;
}

// The field is read straight from the receiver, which the entry's class
// check makes an instance of the method's class. A context is the exception:
// its fields live in its frame while it has one, so a method that contexts
// inherit is not compiled (the interpreter reads the fields through the frame).
vlInt genQuickReturnInstVar(void) {
  if (classIndexInheritsFrom(MethodContextIndex, methodClassOfMethod(cs->methodObj))) return UnknownBytecodeResult;
  vlInt index = quickPrimitiveInstVarIndex(cs->primitiveIndex);
  MoveMwrR(BaseHeaderSize + 4 * index, ReceiverResultReg, ReceiverResultReg);
  genQuickReturn();
  return PrimCompleteNeverFails;
}

vlInt compileInterpreterPrimitive(void (*primitiveRoutine)(void)) {
  const vlInt flags = primitivePropertyFlags(cs->primitiveIndex);
  if (flags & 32) return PrimNoCallsAllowed;
  const vlInt n = cs->methodOrBlockNumArgs;
  const vlInt function = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(primitiveRoutine));
  if (!cs->regArgsHaveBeenPushed) genPushRegisterArgs();
  // The caller's frame becomes, to the engine, an interpreter frame calling
  // a primitive: receiver and arguments on its stack, the return pc aside.
  MoveRAw(FPReg, addr(framePointerAddress()));
  PopR(TempReg);
  MoveRAw(TempReg, addr(instructionPointerAddress()));
  MoveRAw(SPReg, addr(stackPointerAddress()));
  // Arg0Reg was pushed with the arguments; kept across the call (the C
  // convention preserves it), it tells a primitive that switched processes.
  // Arg1Reg, pushed too and kept alike, holds the stack pointer the call
  // starts from, for the stack-balance check.
  MoveRR(FPReg, Arg0Reg);
  MoveRR(SPReg, Arg1Reg);
  if (debugPrimCallStackOffset != 0) {
    MoveAwR(addrOf(&CStackPointer), TempReg);
    SubCwR(debugPrimCallStackOffset, TempReg);
    MoveRR(TempReg, SPReg);
  } else {
    MoveAwR(addrOf(&CStackPointer), SPReg);
  }
  if (cFramePointerInUse) MoveAwR(addrOf(&CFramePointer), FPReg);
  AbstractInstruction* sampleBefore = genProfileTickTest();
  AbstractInstruction* afterSampleBefore = Label();
  genPrimTraceLogEntry();
  MoveCqR(0, TempReg);
  MoveRAw(TempReg, addr(primFailCodeAddress()));
  if (n != 0) MoveCqR(n, TempReg);
  MoveRAw(TempReg, addr(argumentCountAddress()));
  // The deepest word the primitive may touch through the proxy.
  LoadEffectiveAddressMwrR(4 * n, Arg1Reg, TempReg);
  MoveRAw(TempReg, addr(primitiveReceiverSlotAddress()));
  cs->primSetFunctionLabel = nullptr;
  if (flags & 2) {
    MoveCwR(function, TempReg);
    cs->primSetFunctionLabel = MoveRAw(TempReg, addr(primitiveFunctionPointerAddress()));
  }
  if (flags & (1 | 4)) {
    if (flags & 4) cs->needsFrame = 1;
    genMoveMethodStartR(ClassReg);
    MoveMwrR(static_cast<vlInt>(offsetof(JexMethod, methodObject)), ClassReg, TempReg);
    MoveRAw(TempReg, addr(newMethodAddress()));
  }
  PrefetchAw(addr(primFailCodeAddress()));
  AbstractInstruction* sampleAfter = nullptr;
  AbstractInstruction* afterSampleAfter = nullptr;
  AbstractInstruction* failure = nullptr;
  AbstractInstruction* unbalancedFailure = nullptr;
  if (flags & 4) {
    // The primitive returns into the routine that handles both outcomes.
    // SendNumArgsReg, kept across the call like Arg0Reg and Arg1Reg, holds
    // the stack pointer a success must leave (the answer in the receiver
    // slot), for the routine's stack-balance check.
    LoadEffectiveAddressMwrR(4 * n, Arg1Reg, SendNumArgsReg);
    PushCw(static_cast<vlInt>((flags & 8) ? jePrimReturnEnterJexCodeProfiling : jePrimReturnEnterJexCode));
    cs->primInvokeInstruction = JumpFull(static_cast<uvlIntptr_t>(function));
    cs->primInvokeInstruction->annotation = IsRelativeCall;
  } else {
    cs->primInvokeInstruction = CallFull(static_cast<uvlIntptr_t>(function));
    cs->primInvokeInstruction->annotation = IsRelativeCall;
    sampleAfter = genProfileTickTest();
    afterSampleAfter = Label();
    vlInt depth = signedAccessorDepthForPrimitiveIndex(cs->primitiveIndex);
    if (depth >= 0 || cs->primitiveIndex == NamedPrimitiveIndex) {
      MoveAwR(addr(primFailCodeAddress()), TempReg);
      CmpCqR(depth >= 0 ? 0 : PrimErrNoMemoryCode, TempReg);
      AbstractInstruction* noRetry = depth >= 0 ? JumpZero() : JumpNonZero();
      callOnNativeStack(reinterpret_cast<uvlIntptr_t>(&jeCheckAndMaybeRetryPrimitive), cs->primitiveIndex);
      jmpTarget(noRetry, Label());
    }
    maybeCompileAllocFillerCheck();
    // A primitive that switched processes left another frame active.
    MoveAwR(addr(framePointerAddress()), TempReg);
    CmpRR(Arg0Reg, TempReg);
    AbstractInstruction* switched = JumpNonZero();
    MoveAwR(addr(instructionPointerAddress()), ClassReg);
    MoveAwR(addr(stackPointerAddress()), SPReg);
    MoveAwR(addr(framePointerAddress()), FPReg);
    MoveAwR(addr(primFailCodeAddress()), TempReg);
    PushR(ClassReg);
    CmpCqR(0, TempReg);
    failure = JumpNonZero();
    // As for an interpreted caller: a primitive that succeeded must leave its
    // answer in the receiver slot, else it fails with 5 and the stack pointer
    // goes back to where the call started.
    // (ESP is 4 below the stack pointer, the return pc pushed again.)
    LoadEffectiveAddressMwrR(4 * n - 4, Arg1Reg, TempReg);
    CmpRR(TempReg, SPReg);
    AbstractInstruction* unbalanced = JumpNonZero();
    MoveMwrR(4, SPReg, ReceiverResultReg);
    RetN(4);
    jmpTarget(unbalanced, Label());
    MoveRR(Arg1Reg, SPReg);
    PushR(ClassReg);
    MoveCqR(PrimErrBadNumArgsCode, TempReg);
    MoveRAw(TempReg, addr(primFailCodeAddress()));
    unbalancedFailure = Jump();
    jmpTarget(switched, Label());
    callOnNativeStack(reinterpret_cast<uvlIntptr_t>(&jePrimitiveSwitchedContext), 0);
    jmpTarget(sampleAfter, Label());
    callOnNativeStack(reinterpret_cast<uvlIntptr_t>(&jeCheckProfileTick), 0);
    Jump(afterSampleAfter);
  }
  jmpTarget(sampleBefore, Label());
  MoveCqR(0, TempReg);
  MoveRAw(TempReg, addr(newMethodAddress()));
  callOnNativeStack(reinterpret_cast<uvlIntptr_t>(&jeCheckProfileTick), 0);
  Jump(afterSampleBefore);
  if (failure != nullptr) {
    AbstractInstruction* failed = Label();
    jmpTarget(failure, failed);
    jmpTarget(unbalancedFailure, failed);
    MoveMwrR(4 * n + 4, SPReg, ReceiverResultReg);
  }
  return 0;
}

}  // extern "C"

extern "C" {

bool primitiveFallsIntoBody(void) { return cs->fallsIntoBody; }

vlInt compilePrimitive(void) {
  cs->fallsIntoBody = false;
  cs->primSetFunctionLabel = cs->primInvokeInstruction = nullptr;
  if (cs->primitiveIndex == 0) return 0;
  const PrimitiveDescriptor* descriptor = nullptr;
  if (isQuickPrimitiveIndex(cs->primitiveIndex)) {
    return quickPrimitiveGeneratorFor(cs->primitiveIndex)() < 0 ? UnknownBytecodeResult : 0;
  }
  if (cs->primitiveIndex >= 1 && cs->primitiveIndex < PrimitiveGeneratorTableSize) descriptor = &primitiveGeneratorTable[cs->primitiveIndex];
  bool callFunction = true;
  if (descriptor != nullptr && descriptor->primitiveGenerator != nullptr &&
      (descriptor->primNumArgs < 0 || descriptor->primNumArgs == cs->methodOrBlockNumArgs)) {
    vlInt start = cs->opcodeIndex;
    vlInt result = descriptor->primitiveGenerator();
    if (cs->jexCompileError != 0) return cs->jexCompileError;
    if (result == PrimNotGenerated) {
      cs->opcodeIndex = start;
    } else if (result < 0) {
      return result;
    } else if (result == PrimCompleteNeverFails) {
      callFunction = false;
    } else if (result == PrimCompleteFallsToBody) {
      callFunction = methodStoresErrorCode();
      if (!callFunction) cs->fallsIntoBody = true;
    }
  }
  if (callFunction && cs->primitiveIndex != 0) {
    vlInt result = compileCallOfPrimitiveFunction();
    if (result < 0) return result;
    if (cs->primitiveIndex != 0) cs->fallsIntoBody = true;
  }
  return 0;
}

vlInt compileCallOfPrimitiveFunction(void) {
  void (*function)(void) = functionPointerForCompiledMethodprimitiveIndex(cs->methodObj, cs->primitiveIndex);
  if (function == nullptr || function == genericFailingPrimitive()) {
    cs->primitiveIndex = 0;
    return 0;
  }
  uvlIntptr_t address = reinterpret_cast<uvlIntptr_t>(function);
  if (address < minValidCallAddress) minValidCallAddress = address;
  return compileInterpreterPrimitive(function);
}

// The code as the interpreter's activation makes it: the table's element for
// the code when the table has one, else the code as a SmallInteger.
void genStorePrimFailCodeInFrame(void) {
  if (cs->primitiveIndex == 0 || !cs->fallsIntoBody) return;
  MoveAwR(addr(primFailCodeAddress()), TempReg);
  CmpCqR(0, TempReg);
  AbstractInstruction* none = JumpZero();
  if (methodStoresErrorCode()) {
    vlInt table = splObj(PrimErrTableIndex);
    AbstractInstruction* asInteger = nullptr;
    AbstractInstruction* stored = nullptr;
    if (isNonImmediate(table) && formatOf(table) <= WeakArrayFormat) {
      CmpCwR(numSlotsOf(table), TempReg);
      asInteger = JumpAbove();
      AddCqR(1, TempReg);  // element code - 1, after the header's two words
      genMoveConstantR(table, ClassReg);
      MoveXwrRR(TempReg, ClassReg, ClassReg);
      stored = Jump();
    }
    AbstractInstruction* integer = LogicalShiftLeftCqR(1, TempReg);
    if (asInteger != nullptr) jmpTarget(asInteger, integer);
    AddCqR(1, TempReg);
    MoveRR(TempReg, ClassReg);
    AbstractInstruction* store = MoveRMwr(ClassReg, 0, SPReg);
    if (stored != nullptr) jmpTarget(stored, store);
    MoveCqR(0, TempReg);
  } else {
    MoveCqR(0, TempReg);
  }
  MoveRAw(TempReg, addr(primFailCodeAddress()));
  jmpTarget(none, Label());
}

void recordCallOffsetIn(JexMethod* entry) {
  vlInt a = entry->numArgs & 15;
  vlInt start = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(entry));
  if (cs->primSetFunctionLabel != nullptr && externalSetPrimOffsets[a] == 0)
    externalSetPrimOffsets[a] = cs->primSetFunctionLabel->address - start;
  if (cs->primInvokeInstruction == nullptr) return;
  vlInt* table = isJumpOpcode(cs->primInvokeInstruction->opcode) ? externalPrimJumpOffsets : externalPrimCallOffsets;
  if (table[a] == 0) table[a] = cs->primInvokeInstruction->address + cs->primInvokeInstruction->codeSize - start;
}

void rewritePrimInvocationInto(JexMethod* entry, void (*function)(void)) {
  vlInt a = entry->numArgs & 15;
  uvlIntptr_t start = reinterpret_cast<uvlIntptr_t>(entry);
  vlInt flags = primitivePropertyFlags(primitiveIndexOfMethodheader(entry->methodObject, entry->methodHeader));
  uvlIntptr_t target = reinterpret_cast<uvlIntptr_t>(function);
  vlInt callEnd = (flags & 4) ? externalPrimJumpOffsets[a] : externalPrimCallOffsets[a];
  if (callEnd == 0 || ((flags & 2) && externalSetPrimOffsets[a] == 0))
    vlError("a named primitive's call was re-pointed before its layout was recorded");
  if (flags & 2) writeLittleEndian32(start + static_cast<uvlIntptr_t>(externalSetPrimOffsets[a]) - 4, static_cast<vlInt>(target));
  uvlIntptr_t end = start + static_cast<uvlIntptr_t>(callEnd);
  if (target < minValidCallAddress) vlError("linking callsite to invalid address");
  writeLittleEndian32(end - 4, static_cast<vlInt>(target - end));
}

void clearPrimitiveCallOffsets(void) {
  for (vlInt i = 0; i < 16; i++) externalSetPrimOffsets[i] = externalPrimCallOffsets[i] = externalPrimJumpOffsets[i] = 0;
}

AbstractInstruction* compilePerformMethodCacheProbeForwithShiftbaseRegOrNone(vlInt shift) {
  const vlInt cache = static_cast<vlInt>(methodCacheAddress());
  MoveRR(SendNumArgsReg, ClassReg);
  LogicalShiftLeftCqR(2, ClassReg);
  XorRR(Arg0Reg, ClassReg);
  if (shift < 2) LogicalShiftLeftCqR(2 - shift, ClassReg);
  AndCqR(0x3FF0, ClassReg);
  MoveMwrR(cache + 4, ClassReg, TempReg);
  CmpRR(Arg0Reg, TempReg);
  AbstractInstruction* selectorMiss = JumpNonZero();
  MoveMwrR(cache + 8, ClassReg, TempReg);
  CmpRR(SendNumArgsReg, TempReg);
  return selectorMiss;
}

}  // extern "C"
