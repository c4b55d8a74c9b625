// The bytecode interpreter: one function, one loop, one 512-way computed-goto
// dispatch over bytecode + bytecode-set offset, holding both bytecode sets,
// the inline send sequence with activation, and the returns.
//
// Register discipline: ip, sp and fp are locals. ip points at the bytecode
// being executed (at its last operand byte once the operands are read), so
// "the byte before the next bytecode" - what instructionPointer holds - is ip
// itself. EXTERNALIZE writes the three registers back before anything that
// may look at the stack, run a primitive, allocate a context, switch process
// or collect; INTERNALIZE reloads them (and the bytecode set) afterwards.
// The dispatch table's base is no register at all: a dispatch reads the
// active half of the table at its fixed address (see activeDispatch), which
// leaves i386's few registers to ip, sp and the code of the bytecodes.
#include "vm/exec/interpreter.h"

#include "jit/compile_admission.h"
#include "platform/host/heartbeat.h"
#include "platform/host/messages.h"
#include "platform/host/os_memory.h"
#include "vm/bytecode_sets.h"
#include "vm/exec/contexts.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/lookup.h"
#include "vm/exec/machine_code_entries.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/receiver_fields.h"
#include "vm/prims/prim_integer.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"  // the primitives the loop calls on its fast paths
#include "vm/exec/returns.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"
#include "vm/exec/switch_to_machine_code.h"
#include "vm/debug/trace_log.h"

namespace {

// ---- Out-of-line helpers of the loop -------------------------------------------
// Each runs with the registers externalised.

__attribute__((noinline)) void traceSend(vlInt classTag) {
  vlInt cls = classAtIndex(classTag);
  addToTraceLog(cls, messageSelector, TraceSourceInterpreter);
  if (traceFlags & TracePrintSends) printTracedSend(cls, messageSelector);
}

// Step 5 of the send sequence: a cache miss. Repairs forwarded selectors and
// receivers, probes again, else looks the method up and fills the cache.
__attribute__((noinline)) void sendCacheMiss(vlInt classTag) { findNewMethodAfterCacheMiss(classTag); }

// The class tag a super send looks up under: the superclass of the method's
// class, entered into the class table when it has no index yet. Answers 0
// when there is no class to search (a nil superclass, or one that cannot be
// a class): the send then becomes doesNotUnderstand: of the receiver.
__attribute__((noinline)) vlInt superSendClassTag(vlInt methodOfFrame) {
  vlInt superclass = superclassOfClass(methodClassOf(methodOfFrame));
  if (superclass == nilObj || isImmediate(superclass)) return 0;
  vlInt tag = rawHashBitsOf(superclass);
  if (tag == 0) {
    if (!objCouldBeClassObj(superclass) || enterIntoClassTable(superclass) != 0) return 0;
    tag = rawHashBitsOf(superclass);
  }
  return tag;
}

// A super send with nothing to search: doesNotUnderstand: with a Message
// whose lookup class is the (nil or unusable) superclass.
__attribute__((noinline)) void superSendNotUnderstood(vlInt methodOfFrame) {
  createActualMessageTo(superclassOfClass(methodClassOf(methodOfFrame)));
  messageSelector = splObj(SelectorDoesNotUnderstand);
}

__attribute__((noinline)) vlInt marriedContextOfCurrentFrame() {
  if (frameHasContext(framePointer)) return frameContext(framePointer);
  return marryFrameSP(framePointer, stackPointer);
}

// The context of the current frame, marrying it as if `popped` words above
// the stack pointer were already gone.
__attribute__((noinline)) vlInt outerContextForClosure(vlInt popped) {
  if (frameHasContext(framePointer)) return frameContext(framePointer);
  return marryFrameSP(framePointer, stackPointer + 4 * popped);
}

// Mediated access to the first fields of a married method context.
__attribute__((noinline)) vlInt fetchContextField(vlInt index, vlInt context) {
  return externalInstVarofContext(index, context);
}
__attribute__((noinline)) void storeContextField(vlInt index, vlInt context, vlInt value) {
  externalInstVarofContextput(index, context, value);
}


// The half of interpret()'s dispatch table for the bytecode set of the
// running method, copied to a fixed address so that a dispatch indexes it by
// the bytecode alone. An image runs one set, so the copy is made at the first
// dispatch and again only where a method of the other set starts or is
// returned into; activation, return and every reload of the registers check
// the set (a nested interpret may have switched it).
const void* activeDispatch[256];
vlInt activeDispatchSet = -1;

__attribute__((noinline)) void useDispatchHalf(const void* const* table, vlInt setOffset) {
  for (int i = 0; i < 256; i++) activeDispatch[i] = table[setOffset + i];
  activeDispatchSet = setOffset;
}

// The table's functions for at: and at:put:, which sends of them to Arrays
// run inline; taken from the table when the system starts (-1 before, and
// when the build has none, so that no cache entry matches).
vlInt atPrimitive = -1;
vlInt atPutPrimitive = -1;

// Temporary i of an interpreter frame with n arguments: argument i at
// fp + 4(n - i + 1), otherwise fp - 24 - 4(i - n). Both are fp + 4(n - i)
// plus a constant, so the address needs no branch. Nothing about the frame
// is cached in the loop: updating such a cache at every activation and
// return costs send-heavy code more than the accesses save.
inline vlInt* interpreterTemporaryAddress(char* fp, vlInt index) {
  vlInt numArgs = (__atomic_load_n(reinterpret_cast<vlInt*>(fp + IFrameFlagsOffset), __ATOMIC_RELAXED) >> 8) & 0xFF;
  vlInt bias = index < numArgs ? FrameFirstArgumentOffset - 4 : IFrameFirstTempOffset;
  return reinterpret_cast<vlInt*>(fp + 4 * (numArgs - index) + bias);
}

// Literal variables: reads replace a forwarded literal in the method first.
__attribute__((noinline)) vlInt forwardedLiteralVariable(vlInt literal, vlInt index) {
  return unfollowatIndex(literal, index);
}
__attribute__((noinline)) vlInt followLiteralForStore(vlInt literal) { return followForwarded(literal); }

[[noreturn]] __attribute__((noinline)) void illegalStore() { vlError("illegal store"); }

// The unknown-bytecode send's precondition: a usable slot 57.
vlInt unknownBytecodeSelector() {
  vlInt selector = maybeSplObj(SelectorUnknownBytecode);
  if (numSlotsOf(specialObjectsOop) <= SelectorUnknownBytecode || selector == 0 || selector == nilObj) {
    vlError("Unknown bytecode");
  }
  return selector;
}

// The operand of the float fast paths: a SmallInteger (converted exactly) or
// a Float object.
inline bool loadFloatOperand(vlInt oop, double* value) {
  if (isIntegerObject(oop)) {
    *value = static_cast<double>(integerValueOf(oop));
    return true;
  }
  if (isNonImmediate(oop) && classIndexOf(oop) == FloatClassIndex) {
    *value = floatValueOfFloatObject(oop);
    return true;
  }
  return false;
}

// The bit-shift fast path; externalised. Answers the result or 0.
__attribute__((noinline)) vlInt bitShiftFastPath(vlInt receiver, vlInt shift) {
  primFailCode = 0;
  if (!isIntegerObject(shift)) return 0;
  uvlInt r = static_cast<uvlInt>(positive32BitValueOf(receiver));
  if (primFailCode) {
    primFailCode = 0;
    return 0;
  }
  vlInt s = integerValueOf(shift);
  uvlInt result;
  if (s >= 0) {
    if (s > 31) return 0;
    result = r << s;
    if ((result >> s) != r) return 0;
  } else {
    if (s < -31) return 0;
    result = r >> -s;
  }
  if (result <= 0x3FFFFFFF) return integerObjectOf(static_cast<vlInt>(result));
  vlInt large = allocateSmallNewSpaceSlotsformatclassIndex(1, FirstByteFormat, LargePositiveIntegerClassIndex);
  storeLong32ofObjectwithValue(0, large, static_cast<vlInt>(result));
  return large;
}

// A fast-path primitive called with the registers externalised; on failure
// the stack is as it was and primFailCode is cleared for the send.
__attribute__((noinline)) bool callFastPathPrimitive(PrimitiveFunction fn, vlInt numArgs) {
  argumentCount = numArgs;
  primFailCode = 0;
  fn();
  if (primFailCode == 0) return true;
  primFailCode = 0;
  return false;
}

__attribute__((noinline)) vlInt boxFloat(double value) { return floatObjectOf(value); }

__attribute__((noinline)) vlInt activeProcess() {
  return fetchPointerofObject(1, fetchPointerofObject(ValueIndex, splObj(SchedulerAssociation)));
}

// The first call: lay out the stack zone, marry the active process's
// context, start the heartbeat and run the system.
__attribute__((noinline)) void startSystem() {
  if (primitiveTable[60]) atPrimitive = reinterpret_cast<vlInt>(primitiveTable[60]);
  if (primitiveTable[61]) atPutPrimitive = reinterpret_cast<vlInt>(primitiveTable[61]);
  initializeStackZone();
  vlMakeMemoryNotExecutableFromTo(static_cast<uvlInt>(heapBase), static_cast<uvlInt>(endOfMemory));
  loadInitialContext();
  ioInitHeartbeat();
  enterSmalltalkExecutiveImplementation();
}

}  // namespace

extern "C" void initGlobalStructure(void) {}

extern "C" vlInt enterSmalltalkExecutiveImplementation(void) {
  jeCaptureCStackPointers();
  vlSetjmp(reenterInterpreter);
  // Every re-entry lands here, with the native stack cut back to this frame.
  // A machine-code frame resumes in its machine code and never comes back.
  if (isMachineCodeFrame(framePointer)) returnToExecutivepostContextSwitch(0, 1);
  method = iframeMethod(framePointer);
  bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOf(method));
  if (instructionPointer == jeReturnToInterpreterTrampoline) instructionPointer = iframeSavedIP(framePointer);
  interpret();
  return 0;
}

extern "C" vlInt getCurrentBytecode(void) {
  char* fp = framePointer;
  if ((reinterpret_cast<uvlIntptr_t>(fp) & 3) != 0) return -1;
  if (fp < stackBasePlus1 - 1 || fp >= reinterpret_cast<char*>(pages)) return -1;
  if (isMachineCodeFrame(fp)) return -1;
  return byteAt(static_cast<vlInt>(instructionPointer));
}

extern "C" vlInt interpret(void) {
  if (stackLimit == nullptr) {
    startSystem();
    return 0;
  }

  // The labels below are the bytecodes' code, one table half per set.
#include "vm/exec/bytecode_dispatch_table.inc"

  uint8_t* ip;
  vlInt* sp;
  char* fp;
  vlInt extA = 0;
  vlInt extB = 0;
  // Scratch shared between a bytecode's code and the common code it jumps to.
  vlInt returnValue;
  bool compareResult;
  vlInt jumpOffset;
  vlInt sendClassTag;
  vlInt closureNumCopied, closureNumArgs, closureBlockSize;
  vlInt closureValueArgs;
  // The send in progress, kept in locals on the fast path; the registers
  // messageSelector, argumentCount, newMethod and primitiveFunctionPointer
  // are written for everything else but never read back here.
  vlInt sendSelector, sendArgCount, sendMethod, sendPrimitive;
  // What the at: and at:put: fast paths depend on besides their operands: the
  // two selectors, the method cache entries that a send of them to an Array
  // probes first, and whether anything out of line is due on such a send.
  // All of it changes only in code outside the loop (primitives, the event
  // check, collections, lookups), so it is worked out again, when next
  // needed, after every return of control from there: the state becomes
  // ArrayAccessStale wherever the registers are reloaded and after every
  // primitive call.
  enum : vlInt { ArrayAccessReady, ArrayAccessStale, ArrayAccessBlocked };
  vlInt arrayAccessState = ArrayAccessStale;
  vlInt arrayAtSelector = 0, arrayAtPutSelector = 0;
  vlInt* arrayAtEntry = nullptr;
  vlInt* arrayAtPutEntry = nullptr;

#define EXTERNALIZE()                                         \
  do {                                                        \
    instructionPointer = reinterpret_cast<uvlIntptr_t>(ip);   \
    stackPointer = reinterpret_cast<char*>(sp);               \
    framePointer = fp;                                        \
  } while (0)
#define INTERNALIZE()                                         \
  do {                                                        \
    ip = reinterpret_cast<uint8_t*>(instructionPointer);      \
    sp = reinterpret_cast<vlInt*>(stackPointer);              \
    fp = framePointer;                                        \
    USE_BYTECODE_SET(bytecodeSetSelector);                    \
    arrayAccessState = ArrayAccessStale;                      \
  } while (0)
#define USE_BYTECODE_SET(offset)                                                        \
  do {                                                                                  \
    if (UNLIKELY((offset) != activeDispatchSet)) useDispatchHalf(dispatchTable, (offset)); \
  } while (0)
#define DISPATCH() goto* activeDispatch[*++ip]
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
// At the start of a slow path: everything is read from memory again after
// it, so that the fast path before it need not keep its values (in scarce
// registers or in spill slots) for the slow path's sake. Emits no code.
#define SLOW_PATH_BARRIER() asm volatile("" ::: "memory")
#define BYTE() (*ip)
#define NEXT_BYTE() (*++ip)

#define RECEIVER() (*reinterpret_cast<vlInt*>(fp + IFrameReceiverOffset))
// The flags word is read and written whole: a byte access inside a word just
// stored (or a word read over a byte just stored) cannot be forwarded from the
// store buffer and stalls.
#define FLAGS_WORD() (*reinterpret_cast<vlInt*>(fp + IFrameFlagsOffset))
// A relaxed atomic load is a plain load that the compiler does not narrow.
#define FLAGS_WORD_WHOLE() __atomic_load_n(reinterpret_cast<vlInt*>(fp + IFrameFlagsOffset), __ATOMIC_RELAXED)
#define NUM_ARGS() ((FLAGS_WORD_WHOLE() >> 8) & 0xFF)
#define TEMP_ADDR(i) interpreterTemporaryAddress(fp, (i))
#define TEMP(i) (*TEMP_ADDR(i))
#define LITERAL(i) fetchPointerofObject((i) + 1, method)
#define PUSH(v) (*--sp = (v))
#define SEND(selector, numArgs) \
  do {                          \
    sendSelector = (selector);  \
    sendArgCount = (numArgs);   \
    goto commonSend;            \
  } while (0)
#define SUPER_SEND(selector, numArgs) \
  do {                                \
    sendSelector = (selector);        \
    sendArgCount = (numArgs);         \
    goto superSend;                   \
  } while (0)
#define TOP() (sp[0])
// A field bytecode of size bytes (ip on its last byte) whose receiver lacks
// the field: sent to the active context as an unknown bytecode is, with the
// context's pc on the bytecode, for no object may be read or written past
// its slots or as pointers it does not hold.
#define FIELD_FAULT(size)  \
  do {                     \
    ip -= (size) - 1;      \
    extA = extB = 0;       \
    goto unknownBytecode;  \
  } while (0)

  INTERNALIZE();
  if (UNLIKELY(reinterpret_cast<uvlIntptr_t>(ip) == jeCannotResumeTrampoline)) goto cannotResume;
  DISPATCH();

  // ===== Pushes ====================================================================

// Push receiver variable n (primary and alternate 0-15), one label per n.
#define PUSH_RECEIVER_VARIABLE(n)                                 \
  pushReceiverVariable##n : {                                     \
    vlInt receiver = RECEIVER();                                  \
    if (UNLIKELY(!objectHasPointerField(receiver, n))) FIELD_FAULT(1); \
    PUSH(fetchPointerofObject(n, receiver));                      \
    DISPATCH();                                                   \
  }
  PUSH_RECEIVER_VARIABLE(0) PUSH_RECEIVER_VARIABLE(1) PUSH_RECEIVER_VARIABLE(2) PUSH_RECEIVER_VARIABLE(3)
  PUSH_RECEIVER_VARIABLE(4) PUSH_RECEIVER_VARIABLE(5) PUSH_RECEIVER_VARIABLE(6) PUSH_RECEIVER_VARIABLE(7)
  PUSH_RECEIVER_VARIABLE(8) PUSH_RECEIVER_VARIABLE(9) PUSH_RECEIVER_VARIABLE(10) PUSH_RECEIVER_VARIABLE(11)
  PUSH_RECEIVER_VARIABLE(12) PUSH_RECEIVER_VARIABLE(13) PUSH_RECEIVER_VARIABLE(14) PUSH_RECEIVER_VARIABLE(15)
#undef PUSH_RECEIVER_VARIABLE
// Push temporary n (primary 16-31, alternate 64-75), one label per n so that
// the index is a constant.
#define PUSH_TEMPORARY(n)  \
  pushTemporary##n : {     \
    vlInt value = TEMP(n); \
    PUSH(value);           \
    DISPATCH();            \
  }
  PUSH_TEMPORARY(0) PUSH_TEMPORARY(1) PUSH_TEMPORARY(2) PUSH_TEMPORARY(3)
  PUSH_TEMPORARY(4) PUSH_TEMPORARY(5) PUSH_TEMPORARY(6) PUSH_TEMPORARY(7)
  PUSH_TEMPORARY(8) PUSH_TEMPORARY(9) PUSH_TEMPORARY(10) PUSH_TEMPORARY(11)
  PUSH_TEMPORARY(12) PUSH_TEMPORARY(13) PUSH_TEMPORARY(14) PUSH_TEMPORARY(15)
#undef PUSH_TEMPORARY
// Push literal n (primary and alternate 32-63), one label per n.
#define PUSH_LITERAL_CONSTANT(n) \
  pushLiteralConstant##n : {     \
    PUSH(LITERAL(n));            \
    DISPATCH();                  \
  }
  PUSH_LITERAL_CONSTANT(0) PUSH_LITERAL_CONSTANT(1) PUSH_LITERAL_CONSTANT(2) PUSH_LITERAL_CONSTANT(3)
  PUSH_LITERAL_CONSTANT(4) PUSH_LITERAL_CONSTANT(5) PUSH_LITERAL_CONSTANT(6) PUSH_LITERAL_CONSTANT(7)
  PUSH_LITERAL_CONSTANT(8) PUSH_LITERAL_CONSTANT(9) PUSH_LITERAL_CONSTANT(10) PUSH_LITERAL_CONSTANT(11)
  PUSH_LITERAL_CONSTANT(12) PUSH_LITERAL_CONSTANT(13) PUSH_LITERAL_CONSTANT(14) PUSH_LITERAL_CONSTANT(15)
  PUSH_LITERAL_CONSTANT(16) PUSH_LITERAL_CONSTANT(17) PUSH_LITERAL_CONSTANT(18) PUSH_LITERAL_CONSTANT(19)
  PUSH_LITERAL_CONSTANT(20) PUSH_LITERAL_CONSTANT(21) PUSH_LITERAL_CONSTANT(22) PUSH_LITERAL_CONSTANT(23)
  PUSH_LITERAL_CONSTANT(24) PUSH_LITERAL_CONSTANT(25) PUSH_LITERAL_CONSTANT(26) PUSH_LITERAL_CONSTANT(27)
  PUSH_LITERAL_CONSTANT(28) PUSH_LITERAL_CONSTANT(29) PUSH_LITERAL_CONSTANT(30) PUSH_LITERAL_CONSTANT(31)
#undef PUSH_LITERAL_CONSTANT
pushLiteralVariable: {  // primary 64-95
  vlInt index = BYTE() & 31;
  vlInt literal = LITERAL(index);
  if (isOopForwarded(literal)) {
    EXTERNALIZE();
    literal = forwardedLiteralVariable(literal, index);
  }
  PUSH(fetchPointerofObject(ValueIndex, literal));
  DISPATCH();
}
pushLiteralVariableAlt: {  // alternate 16-31
  vlInt literal = LITERAL(BYTE() & 15);
  if (isOopForwarded(literal)) {
    EXTERNALIZE();
    literal = forwardedLiteralVariable(literal, BYTE() & 15);
  }
  PUSH(fetchPointerofObject(ValueIndex, literal));
  DISPATCH();
}
pushReceiver:
  PUSH(RECEIVER());
  DISPATCH();
pushTrue:
  PUSH(trueObj);
  DISPATCH();
pushFalse:
  PUSH(falseObj);
  DISPATCH();
pushNil:
  PUSH(nilObj);
  DISPATCH();
pushMinusOne:
  PUSH(integerObjectOf(-1));
  DISPATCH();
pushZero:
  PUSH(integerObjectOf(0));
  DISPATCH();
pushOne:
  PUSH(integerObjectOf(1));
  DISPATCH();
pushTwo:
  PUSH(integerObjectOf(2));
  DISPATCH();
duplicateTop: {
  vlInt top = TOP();
  PUSH(top);
  DISPATCH();
}
popStack:
  sp++;
  DISPATCH();
pushActiveContext: {  // primary 137
  EXTERNALIZE();
  vlInt context = marriedContextOfCurrentFrame();
  PUSH(context);
  DISPATCH();
}

  // ===== Stores ====================================================================

popStoreReceiverVariable: {  // primary 96-103, alternate 200-207
  vlInt receiver = RECEIVER();
  if (UNLIKELY(!objectHasPointerField(receiver, BYTE() & 7))) FIELD_FAULT(1);
  vlInt value = *sp++;
  storePointerWithCheck(BYTE() & 7, receiver, value);
  DISPATCH();
}
// Pop into temporary n (primary 104-111, alternate 208-215), one label per n.
#define POP_STORE_TEMPORARY(n) \
  popStoreTemporary##n : {     \
    vlInt value = *sp++;       \
    TEMP(n) = value;           \
    DISPATCH();                \
  }
  POP_STORE_TEMPORARY(0) POP_STORE_TEMPORARY(1) POP_STORE_TEMPORARY(2) POP_STORE_TEMPORARY(3)
  POP_STORE_TEMPORARY(4) POP_STORE_TEMPORARY(5) POP_STORE_TEMPORARY(6) POP_STORE_TEMPORARY(7)
#undef POP_STORE_TEMPORARY

  // ===== Primary extended bytecodes =================================================

extendedPush: {  // 128
  vlInt d = NEXT_BYTE();
  vlInt index = d & 63;
  switch (d >> 6) {
    case 0: {
      vlInt receiver = RECEIVER();
      if (UNLIKELY(!objectHasPointerField(receiver, index))) FIELD_FAULT(2);
      PUSH(fetchPointerofObject(index, receiver));
      break;
    }
    case 1: {
      vlInt value = TEMP(index);
      PUSH(value);
      break;
    }
    case 2:
      PUSH(LITERAL(index));
      break;
    default: {
      vlInt literal = LITERAL(index);
      if (isOopForwarded(literal)) {
        EXTERNALIZE();
        literal = forwardedLiteralVariable(literal, index);
      }
      PUSH(fetchPointerofObject(ValueIndex, literal));
      break;
    }
  }
  DISPATCH();
}
extendedStore:      // 129
extendedStoreAndPop: {  // 130
  bool pop = BYTE() == 130;
  vlInt d = NEXT_BYTE();
  vlInt index = d & 63;
  vlInt value = TOP();
  switch (d >> 6) {
    case 0: {
      vlInt receiver = RECEIVER();
      if (UNLIKELY(!objectHasPointerField(receiver, index))) FIELD_FAULT(2);
      storePointerWithCheck(index, receiver, value);
      break;
    }
    case 1:
      TEMP(index) = value;
      break;
    case 2:
      illegalStore();
    default: {
      vlInt literal = LITERAL(index);
      if (isOopForwarded(literal)) literal = followLiteralForStore(literal);
      storePointerWithCheck(ValueIndex, literal, value);
      break;
    }
  }
  if (pop) sp++;
  DISPATCH();
}
singleExtendedSend: {  // 131
  vlInt d = NEXT_BYTE();
  SEND(LITERAL(d & 31), d >> 5);
}
doubleExtendedDoAnything: {  // 132
  vlInt d = NEXT_BYTE();
  vlInt e = NEXT_BYTE();
  switch (d >> 5) {
    case 0:
      SEND(LITERAL(e), d & 31);
    case 1:
      SUPER_SEND(LITERAL(e), d & 31);
    case 2: {
      vlInt receiver = RECEIVER();
      if (UNLIKELY(!objectHasPointerField(receiver, e))) FIELD_FAULT(3);
      if (e <= 2 && isMethodContextObject(receiver)) {
        EXTERNALIZE();
        vlInt value = fetchContextField(e, receiver);
        INTERNALIZE();
        PUSH(value);
      } else {
        PUSH(fetchPointerofObject(e, receiver));
      }
      DISPATCH();
    }
    case 3:
      PUSH(LITERAL(e));
      DISPATCH();
    case 4: {
      vlInt literal = LITERAL(e);
      if (isOopForwarded(literal)) {
        EXTERNALIZE();
        literal = forwardedLiteralVariable(literal, e);
      }
      PUSH(fetchPointerofObject(ValueIndex, literal));
      DISPATCH();
    }
    case 5:
    case 6: {
      vlInt receiver = RECEIVER();
      if (UNLIKELY(!objectHasPointerField(receiver, e))) FIELD_FAULT(3);
      vlInt value = TOP();
      if (e <= 5 && isMethodContextObject(receiver)) {
        EXTERNALIZE();
        storeContextField(e, receiver, value);
        INTERNALIZE();
      } else {
        storePointerWithCheck(e, receiver, value);
      }
      if ((d >> 5) == 6) sp++;
      DISPATCH();
    }
    default: {
      vlInt literal = LITERAL(e);
      if (isOopForwarded(literal)) literal = followLiteralForStore(literal);
      storePointerWithCheck(ValueIndex, literal, TOP());
      DISPATCH();
    }
  }
}
singleExtendedSuper: {  // 133
  vlInt d = NEXT_BYTE();
  SUPER_SEND(LITERAL(d & 31), d >> 5);
}
secondExtendedSend: {  // 134
  vlInt d = NEXT_BYTE();
  SEND(LITERAL(d & 63), d >> 6);
}
pushNewArray: {  // primary 138, alternate 231
  vlInt d = NEXT_BYTE();
  vlInt count = d & 127;
  EXTERNALIZE();
  vlInt array = allocateSmallNewSpaceSlotsformatclassIndex(count, ArrayFormat, ArrayClassIndex);
  if (d >= 128) {
    for (vlInt i = 0; i < count; i++) storePointerUncheckedofObjectwithValue(i, array, sp[count - 1 - i]);
    sp += count;
  } else {
    for (vlInt i = 0; i < count; i++) storePointerUncheckedofObjectwithValue(i, array, nilObj);
  }
  PUSH(array);
  DISPATCH();
}
callPrimitiveBytecode: {  // primary 139, alternate 248
  vlInt header = methodHeaderOf(method);
  if (methodHeaderHasPrimitive(header) &&
      reinterpret_cast<uvlIntptr_t>(ip) == static_cast<uvlInt>(method) + BaseHeaderSize + startPCOfMethodHeader(header)) {
    ip += 2;
    DISPATCH();
  }
  goto unknownBytecode;
}
pushRemoteTemp: {  // primary 140
  vlInt index = NEXT_BYTE();
  vlInt tempIndex = NEXT_BYTE();
  PUSH(fetchPointerofObject(index, TEMP(tempIndex)));
  DISPATCH();
}
storeRemoteTemp:       // primary 141
storeAndPopRemoteTemp: {  // primary 142
  bool pop = BYTE() == 142;
  vlInt index = NEXT_BYTE();
  vlInt tempIndex = NEXT_BYTE();
  storePointerWithCheck(index, TEMP(tempIndex), TOP());
  if (pop) sp++;
  DISPATCH();
}
pushClosure: {  // primary 143
  vlInt d = NEXT_BYTE();
  vlInt hi = NEXT_BYTE();
  vlInt lo = NEXT_BYTE();
  closureNumCopied = d >> 4;
  closureNumArgs = d & 15;
  closureBlockSize = hi * 256 + lo;
  goto pushBlockClosure;
}

// Shared by primary 143 and alternate 250; ip is on the bytecode's last byte.
pushBlockClosure: {
  vlInt numCopied = closureNumCopied;
  EXTERNALIZE();
  vlInt outer = outerContextForClosure(numCopied);
  vlInt closure =
      allocateSmallNewSpaceSlotsformatclassIndex(numCopied + ClosureFirstCopiedValueIndex, IndexablePointerFormat,
                                                 BlockClosureClassIndex);
  storePointerUncheckedofObjectwithValue(ClosureOuterContextIndex, closure, outer);
  // The start pc is the context pc of the byte after this bytecode.
  storePointerUncheckedofObjectwithValue(
      ClosureStartPCIndex, closure,
      integerObjectOf(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(ip) + 1 - static_cast<uvlInt>(method) - 7)));
  storePointerUncheckedofObjectwithValue(ClosureNumArgsIndex, closure, integerObjectOf(closureNumArgs));
  for (vlInt i = 0; i < numCopied; i++) {
    storePointerUncheckedofObjectwithValue(ClosureFirstCopiedValueIndex + i, closure, sp[numCopied - 1 - i]);
  }
  sp += numCopied;
  if (traceFlags & TraceLogSends) addToTraceLog(TraceBlockCreation, closure, TraceSourceInterpreter);
  PUSH(closure);
  ip += closureBlockSize;
  DISPATCH();
}

  // ===== Jumps =====================================================================

shortJump:  // primary 144-151, alternate 176-183
  ip += (BYTE() & 7) + 1;
  DISPATCH();
shortJumpIfFalse: {  // primary 152-159, alternate 192-199
  vlInt top = TOP();
  if (top == falseObj) {
    sp++;
    ip += (BYTE() & 7) + 1;
    DISPATCH();
  }
  if (top == trueObj) {
    sp++;
    DISPATCH();
  }
  goto mustBeBoolean;
}
shortJumpIfTrue: {  // alternate 184-191
  vlInt top = TOP();
  if (top == trueObj) {
    sp++;
    ip += (BYTE() & 7) + 1;
    DISPATCH();
  }
  if (top == falseObj) {
    sp++;
    DISPATCH();
  }
  goto mustBeBoolean;
}
// Primary 160-167 jump by ((b AND 7) - 4) * 256 + e: 160-163 always
// backwards, one label each so the high part is a constant; 164-167 forwards.
#define LONG_JUMP_BACK(n)                     \
  longJumpBack##n : {                         \
    jumpOffset = NEXT_BYTE() - (n) * 256;     \
    goto backwardJump;                        \
  }
  LONG_JUMP_BACK(4) LONG_JUMP_BACK(3) LONG_JUMP_BACK(2) LONG_JUMP_BACK(1)
#undef LONG_JUMP_BACK
longJumpForward: {
  vlInt high = (BYTE() & 7) - 4;
  vlInt offset = high * 256 + NEXT_BYTE();
  ip += offset;
  DISPATCH();
}
longJumpIfTrue:    // primary 168-171
longJumpIfFalse: {  // primary 172-175
  vlInt expected = BYTE() < 172 ? trueObj : falseObj;
  vlInt other = BYTE() < 172 ? falseObj : trueObj;
  vlInt high = BYTE() & 3;
  vlInt offset = high * 256 + NEXT_BYTE();
  vlInt top = TOP();
  if (top == expected) {
    sp++;
    ip += offset;
    DISPATCH();
  }
  if (top == other) {
    sp++;
    DISPATCH();
  }
  goto mustBeBoolean;
}
extendedJump: {  // alternate 237
  vlInt offset = extB * 256 + NEXT_BYTE();
  extB = 0;
  if (offset >= 0) {
    ip += offset;
    DISPATCH();
  }
  jumpOffset = offset;
  goto backwardJump;
}
extendedJumpIfTrue:    // alternate 238
extendedJumpIfFalse: {  // alternate 239
  vlInt expected = BYTE() == 238 ? trueObj : falseObj;
  vlInt other = BYTE() == 238 ? falseObj : trueObj;
  vlInt offset = extB * 256 + NEXT_BYTE();
  extA = extB = 0;
  vlInt top = TOP();
  if (top == expected) {
    sp++;
    ip += offset;
    DISPATCH();
  }
  if (top == other) {
    sp++;
    DISPATCH();
  }
  goto mustBeBoolean;
}

backwardJump: {
  // ip is on the jump's last byte; the target is ip + 1 + jumpOffset.
  if (reinterpret_cast<char*>(sp) < stackLimit) {
    ip += jumpOffset;  // the byte before the target
    EXTERNALIZE();
    vlInt switched = checkForEventsMayContextSwitch(1);
    returnToExecutivepostContextSwitch(1, switched);
    INTERNALIZE();
    if (switched) DISPATCH();
    ip -= jumpOffset;
  }
  // The count only decides when to try machine code; without a compiler
  // there is nothing to try, and the counter is left at its start.
  if (!jexCompilerPresent) {
    ip += jumpOffset;
    DISPATCH();
  }
  vlInt flags = FLAGS_WORD_WHOLE();
  vlInt count = flags & 0xFF;
  if (count == 1) {
    count = 2 * minBackwardJumpCountForCompile - 1;
  } else if (count == 3) {
    if (literalCountOf(method) <= maxLiteralCountForCompile) {
      // The jump bytecode's own 0-based pc: 160-167 take two bytes, 237 with
      // its prefix is counted from the 237.
      vlInt jumpPC = static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(ip) - 1 - static_cast<uvlInt>(method) - BaseHeaderSize);
      uint8_t* saved = ip;
      ip += jumpOffset;
      EXTERNALIZE();
      attemptToSwitchToMachineCode(jumpPC);
      ip = saved;
    }
    count = 127;
  } else {
    count -= 2;
  }
  FLAGS_WORD() = (flags & ~0xFF) | count;
  ip += jumpOffset;
  DISPATCH();
}

mustBeBoolean:
  // The non-Boolean stays on the stack as the receiver.
  SEND(splObj(SelectorMustBeBoolean), 0);

  // ===== Returns ===================================================================

returnReceiver:  // primary 120, alternate 88
  returnValue = RECEIVER();
  goto methodReturn;
returnTrue:
  returnValue = trueObj;
  goto methodReturn;
returnFalse:
  returnValue = falseObj;
  goto methodReturn;
returnNil:
  returnValue = nilObj;
  goto methodReturn;
returnTop:
  returnValue = TOP();
  goto methodReturn;
blockReturnTop:  // primary 125, alternate 94
  returnValue = TOP();
  goto localReturn;
blockReturnNil:  // alternate 93
  returnValue = nilObj;
  goto localReturn;

methodReturn:
  if ((static_cast<uvlInt>(FLAGS_WORD_WHOLE()) >> 24) == 0) goto localReturn;
  // ^-return from a block: to the home method's sender.
  EXTERNALIZE();
  if (nonLocalReturnCore(returnValue) == ReturnOutcome::Send) {
    INTERNALIZE();
    goto commonSendFromRegisters;
  }
  INTERNALIZE();
  goto resumeAfterReturn;

localReturn: {
  char* callerFP = frameCallerFP(fp);
  if (callerFP == nullptr) {
    EXTERNALIZE();
    if (baseFrameReturnCore(returnValue) == ReturnOutcome::Send) {
      // The frame rebuilt for cannotReturn: is machine code when its method is.
      if (isMachineCodeFrame(framePointer)) sendForMachineCodeFrame();
      INTERNALIZE();
      goto commonSendFromRegisters;
    }
    INTERNALIZE();
    goto resumeAfterReturn;
  }
  ip = reinterpret_cast<uint8_t*>(frameReturnAddress(fp));
  sp = reinterpret_cast<vlInt*>(fp + 8 + 4 * NUM_ARGS());
  *sp = returnValue;
  fp = callerFP;
  goto resumeAfterReturn;
}

resumeAfterReturn: {
  // fp is the frame to continue in, *sp the returned value, ip its resume pc.
  if (isMachineCodeAddress(reinterpret_cast<uvlIntptr_t>(ip))) {
    if (reinterpret_cast<uvlIntptr_t>(ip) == jeCannotResumeTrampoline) goto cannotResume;
    if (reinterpret_cast<uvlIntptr_t>(ip) != jeReturnToInterpreterTrampoline) {
      // A machine-code caller continues at its return address.
      EXTERNALIZE();
      stackPointer += 4;
      resumeMachineCodeFrameWith(returnValue);
    }
    ip = reinterpret_cast<uint8_t*>(iframeSavedIP(fp));
  }
  method = iframeMethod(fp);
  bytecodeSetSelector = bytecodeSetOffsetForHeader(methodHeaderOfMaybeJexed(method));
  USE_BYTECODE_SET(bytecodeSetSelector);
  DISPATCH();
}

cannotResume: {
  // The frame of a context that must not resume was resumed: its context is
  // sent cannotReturn: with the value on the stack top. ip stays the
  // cannot-resume pc, so that resuming it again sends cannotReturn: again.
  vlInt value = TOP();
  EXTERNALIZE();
  vlInt context = marriedContextOfCurrentFrame();
  PUSH(context);
  PUSH(value);
  sendSelector = splObj(SelectorCannotReturn);
  sendArgCount = 1;
  goto commonSend;
}

  // ===== Special selectors ==========================================================

// The count goes through an empty asm: a constant stored on a path that is
// rarely taken would otherwise be turned into a store on the common path too
// (the flag of a failed test written into sendArgCount's slot).
#define SEND_SPECIAL(k, n)                 \
  do {                                     \
    sendSelector = specialSelector(k);     \
    vlInt count_ = (n);                    \
    asm("" : "+r"(count_));                \
    sendArgCount = count_;                 \
    goto commonSend;                       \
  } while (0)
#define SEND_SPECIAL_COUNTED(k) \
  do {                              \
    sendSelector = specialSelector(k); \
    sendArgCount = specialSelectorNumArgs(k); \
    goto commonSend;                \
  } while (0)

// The float path of 176-185: both operands SmallIntegers or Floats.
#define FLOAT_OPERANDS(a, b, x, y) (loadFloatOperand(a, &x) && loadFloatOperand(b, &y))

// Arithmetic with a boxed Float result.
#define FLOAT_ARITH(k, expr)                      \
  {                                               \
    double x, y;                                  \
    if (FLOAT_OPERANDS(sp[1], sp[0], x, y)) {     \
      EXTERNALIZE();                              \
      vlInt result = boxFloat(expr);              \
      sp++;                                       \
      *sp = result;                               \
      DISPATCH();                                 \
    }                                             \
    SEND_SPECIAL(k, 1);                           \
  }

bytecodeAdd: {
  vlInt a = sp[1], b = sp[0], r;
  if (LIKELY(a & b & 1)) {
    if (UNLIKELY(__builtin_add_overflow(a, b - 1, &r))) goto bytecodeAddSend;
    *++sp = r;
    DISPATCH();
  }
  FLOAT_ARITH(0, x + y)
}
bytecodeAddSend:
  SLOW_PATH_BARRIER();
  SEND_SPECIAL(0, 1);
bytecodeSubtract: {
  vlInt a = sp[1], b = sp[0], r;
  if (LIKELY(a & b & 1)) {
    if (UNLIKELY(__builtin_sub_overflow(a, b - 1, &r))) goto bytecodeSubtractSend;
    *++sp = r;
    DISPATCH();
  }
  FLOAT_ARITH(1, x - y)
}
bytecodeSubtractSend:
  SLOW_PATH_BARRIER();
  SEND_SPECIAL(1, 1);
bytecodeMultiply: {
  vlInt a = sp[1], b = sp[0];
  if (a & b & 1) {
    vlInt r;
    if (__builtin_mul_overflow(a >> 1, b - 1, &r)) SEND_SPECIAL(8, 1);
    *++sp = r + 1;
    DISPATCH();
  }
  FLOAT_ARITH(8, x * y)
}
bytecodeDivide: {
  vlInt a = sp[1], b = sp[0];
  if (a & b & 1) {
    vlInt x = a >> 1, y = b >> 1;
    if (y == 0 || x % y != 0 || (x == -0x40000000 && y == -1)) SEND_SPECIAL(9, 1);
    *++sp = integerObjectOf(x / y);
    DISPATCH();
  }
  double x, y;
  if (FLOAT_OPERANDS(a, b, x, y) && y != 0.0) {
    EXTERNALIZE();
    vlInt result = boxFloat(x / y);
    *++sp = result;
    DISPATCH();
  }
  SEND_SPECIAL(9, 1);
}
bytecodeMod: {
  vlInt a = sp[1], b = sp[0], r;
  if ((a & b & 1) && doPrimitiveModby(a >> 1, b >> 1, &r)) {
    *++sp = integerObjectOf(r);
    DISPATCH();
  }
  SEND_SPECIAL(10, 1);
}
bytecodeDiv: {
  vlInt a = sp[1], b = sp[0], q;
  if ((a & b & 1) && doPrimitiveDivby(a >> 1, b >> 1, &q)) {
    *++sp = integerObjectOf(q);
    DISPATCH();
  }
  SEND_SPECIAL(13, 1);
}
bytecodeMakePoint: {
  EXTERNALIZE();
  if (callFastPathPrimitive(primitiveMakePoint, 1)) {
    INTERNALIZE();
    DISPATCH();
  }
  SEND_SPECIAL(11, 1);
}
bytecodeBitShift: {
  EXTERNALIZE();
  vlInt result = bitShiftFastPath(sp[1], sp[0]);
  if (result) {
    *++sp = result;
    DISPATCH();
  }
  SEND_SPECIAL(12, 1);
}
bytecodeBitAnd: {
  vlInt a = sp[1], b = sp[0];
  if (a & b & 1) {
    *++sp = a & b;
    DISPATCH();
  }
  EXTERNALIZE();
  if (callFastPathPrimitive(primitiveBitAnd, 1)) {
    INTERNALIZE();
    DISPATCH();
  }
  SEND_SPECIAL(14, 1);
}
bytecodeBitOr: {
  vlInt a = sp[1], b = sp[0];
  if (a & b & 1) {
    *++sp = a | b;
    DISPATCH();
  }
  EXTERNALIZE();
  if (callFastPathPrimitive(primitiveBitOr, 1)) {
    INTERNALIZE();
    DISPATCH();
  }
  SEND_SPECIAL(15, 1);
}

// Comparisons: SmallIntegers compare as tagged words; otherwise the float
// path with IEEE ordering (every comparison with a NaN is false except ~=).
// The Boolean is consumed by a following conditional jump of the method's set
// when there is one (the boolean step), without being pushed.
// After a SmallInteger comparison, the long jump-if-false that mostly ends a
// loop's test (primary 172, alternate 239) is taken in place, with a
// dispatch of its own for each outcome so that each indirect branch keeps a
// steady target. Everything else goes to the shared step: its separate
// branches for the two outcomes predict better than a copy of it here whose
// outcomes meet in one dispatch.
#define COMPARE(k, op, alternate)                             \
  {                                                           \
    vlInt a = sp[1], b = sp[0];                               \
    if (a & b & 1) {                                          \
      bool result = a op b;                                   \
      if (ip[1] == (alternate ? 239 : 172)) {                 \
        sp += 2;                                              \
        if (result) {                                         \
          ip += 2;                                            \
          DISPATCH();                                         \
        }                                                     \
        ip += 2 + ip[2];                                      \
        DISPATCH();                                           \
      }                                                       \
      compareResult = result;                                 \
    } else {                                                  \
      double x, y;                                            \
      if (!FLOAT_OPERANDS(a, b, x, y)) SEND_SPECIAL(k, 1);    \
      compareResult = x op y;                                 \
    }                                                         \
    if (alternate) goto booleanStepAlternate;                 \
    goto booleanStepPrimary;                                  \
  }

bytecodeLessThan: COMPARE(2, <, false)
bytecodeGreaterThan: COMPARE(3, >, false)
bytecodeLessOrEqual: COMPARE(4, <=, false)
bytecodeGreaterOrEqual: COMPARE(5, >=, false)
bytecodeEqual: COMPARE(6, ==, false)
bytecodeNotEqual: COMPARE(7, !=, false)
bytecodeLessThanAlt: COMPARE(2, <, true)
bytecodeGreaterThanAlt: COMPARE(3, >, true)
bytecodeLessOrEqualAlt: COMPARE(4, <=, true)
bytecodeGreaterOrEqualAlt: COMPARE(5, >=, true)
bytecodeEqualAlt: COMPARE(6, ==, true)
bytecodeNotEqualAlt: COMPARE(7, !=, true)

#define IDENTITY(op, alternate)                                          \
  {                                                                      \
    vlInt a = sp[1], b = sp[0];                                          \
    if (isOopForwarded(a)) a = followForwarded(a);                       \
    if (isOopForwarded(b)) b = followForwarded(b);                       \
    compareResult = a op b;                                              \
    if (alternate) goto booleanStepAlternate;                            \
    goto booleanStepPrimary;                                             \
  }
bytecodeIdentical: IDENTITY(==, false)
bytecodeNotIdentical: IDENTITY(!=, false)
bytecodeIdenticalAlt: IDENTITY(==, true)
bytecodeNotIdenticalAlt: IDENTITY(!=, true)

booleanStepPrimary: {
  vlInt next = ip[1];
  if (compareResult) {
    if (next >= 152 && next <= 159) {
      sp += 2;
      ip += 1;
      DISPATCH();
    }
    if (next == 172) {
      sp += 2;
      ip += 2;
      DISPATCH();
    }
    if (next >= 168 && next <= 171) {
      sp += 2;
      vlInt offset = (next & 3) * 256 + ip[2];
      ip += 2 + offset;
      DISPATCH();
    }
    *++sp = trueObj;
    DISPATCH();
  }
  if (next >= 152 && next <= 159) {
    sp += 2;
    ip += 1 + (next & 7) + 1;
    DISPATCH();
  }
  if (next == 172) {
    sp += 2;
    ip += 2 + ip[2];
    DISPATCH();
  }
  *++sp = falseObj;
  DISPATCH();
}
booleanStepAlternate: {
  vlInt next = ip[1];
  if (compareResult) {
    if (next >= 192 && next <= 199) {
      sp += 2;
      ip += 1;
      DISPATCH();
    }
    if (next == 239) {
      sp += 2;
      ip += 2;
      DISPATCH();
    }
    if (next == 238) {
      sp += 2;
      ip += 2 + ip[2];
      DISPATCH();
    }
    *++sp = trueObj;
    DISPATCH();
  }
  if (next >= 192 && next <= 198) {
    sp += 2;
    ip += 1 + (next & 7) + 1;
    DISPATCH();
  }
  if (next == 239) {
    sp += 2;
    ip += 2 + ip[2];
    DISPATCH();
  }
  *++sp = falseObj;
  DISPATCH();
}

// at: and at:put: sent to an Array (class index 51, so format 2). When the
// method cache entry that the send sequence would find first names the
// table's at: (at:put:) primitive and nothing out of line is due on this send
// (no send tracing, no compile-on-hit, no profiling or allocation check), the
// primitive's commonest case - an in-bounds SmallInteger index - runs right
// here, with the primitive trace entry the call would record. Anything else,
// instances of Array's subclasses included, is the full send.
#define REFRESH_ARRAY_ACCESS()                                                                   \
  do {                                                                                           \
    arrayAtSelector = specialSelector(16);                                                       \
    arrayAtPutSelector = specialSelector(17);                                                    \
    arrayAtEntry = &methodCache[(methodCacheHash(arrayAtSelector, ArrayClassIndex) & MethodCacheMask) + \
                                MethodCacheSelector];                                            \
    arrayAtPutEntry = &methodCache[(methodCacheHash(arrayAtPutSelector, ArrayClassIndex) & MethodCacheMask) + \
                                   MethodCacheSelector];                                         \
    arrayAccessState =                                                                           \
        ((traceFlags & TraceLogSends) | jexCompilerPresent | flagInterpretedMethods | checkAllocFiller) != 0 || \
                nextProfileTick > 0                                                              \
            ? ArrayAccessBlocked                                                                 \
            : ArrayAccessReady;                                                                  \
  } while (0)
#define ARRAY_ACCESS_FAST_PATH(receiver, index, selector, entry, primitive, slowPath)            \
  vlInt slot;                                                                                    \
  {                                                                                              \
    if (UNLIKELY(arrayAccessState != ArrayAccessReady)) {                                        \
      if (arrayAccessState == ArrayAccessBlocked) goto slowPath;                                 \
      REFRESH_ARRAY_ACCESS();                                                                    \
      if (arrayAccessState != ArrayAccessReady) goto slowPath;                                   \
    }                                                                                            \
    if (UNLIKELY(isImmediate(receiver) || classIndexOf(receiver) != ArrayClassIndex)) goto slowPath; \
    if (UNLIKELY((entry)[0] != (selector) || (entry)[1] != ArrayClassIndex ||                    \
                 (entry)[MethodCachePrimFunction - MethodCacheSelector] != (primitive)))         \
      goto slowPath;                                                                             \
    if (UNLIKELY(!isIntegerObject(index))) goto slowPath;                                        \
    slot = integerValueOf(index) - 1;                                                            \
    if (static_cast<uvlInt>(slot) >= static_cast<uvlInt>(numSlotsOf(receiver))) goto slowPath;   \
    if (traceFlags & TracePrimitives) addToPrimTraceLog(selector);                               \
  }
bytecodeAt: {
  vlInt receiver = sp[1];
  ARRAY_ACCESS_FAST_PATH(receiver, sp[0], arrayAtSelector, arrayAtEntry, atPrimitive, bytecodeAtSend)
  *++sp = fetchPointerofObject(slot, receiver);
  DISPATCH();
}
bytecodeAtSend:
  SLOW_PATH_BARRIER();
  SEND_SPECIAL(16, 1);
bytecodeAtPut: {
  vlInt receiver = sp[2];
  ARRAY_ACCESS_FAST_PATH(receiver, sp[1], arrayAtPutSelector, arrayAtPutEntry, atPutPrimitive, bytecodeAtPutSend)
  vlInt value = sp[0];
  storePointerWithCheck(slot, receiver, value);
  // Mostly a statement of its own, its result dropped by a pop: that pop is
  // done here too, sparing its dispatch.
  if (activeDispatch[ip[1]] == &&popStack) {
    sp += 3;
    ip++;
    DISPATCH();
  }
  sp += 2;
  *sp = value;
  DISPATCH();
}
bytecodeAtPutSend:
  SLOW_PATH_BARRIER();
  SEND_SPECIAL(17, 2);
#undef ARRAY_ACCESS_FAST_PATH
#undef REFRESH_ARRAY_ACCESS
bytecodeSize: {
  vlInt r = TOP();
  if (isNonImmediate(r)) {
    vlInt ci = classIndexOf(r);
    if (ci == ByteStringClassIndex || ci == ArrayClassIndex) {
      TOP() = integerObjectOf(lengthOf(r));
      DISPATCH();
    }
  }
  SEND_SPECIAL(18, 0);
}
bytecodeNext:
  SEND_SPECIAL_COUNTED(19);
bytecodeNextPut:
  SEND_SPECIAL_COUNTED(20);
bytecodeAtEnd:
  SEND_SPECIAL_COUNTED(21);
bytecodeClass: {
  vlInt r = TOP();
  if (isImmediate(r)) {
    TOP() = fetchPointerofObject(r & 3, classTableFirstPage);
    DISPATCH();
  }
  if (isOopForwarded(r)) {
    EXTERNALIZE();
    r = handleSpecialSelectorSendFaultForfpsp(r, fp, reinterpret_cast<char*>(sp));
    TOP() = r;
  }
  TOP() = fetchClassOfNonImm(r);
  DISPATCH();
}
bytecodeValue:
  closureValueArgs = 0;
  goto closureValueFastPath;
bytecodeValueWithArg:
  closureValueArgs = 1;
  goto closureValueFastPath;
closureValueFastPath: {
  vlInt numArgs = closureValueArgs;
  vlInt closure = sp[numArgs];
  if (isNonImmediate(closure) && classIndexOf(closure) == BlockClosureClassIndex) {
    EXTERNALIZE();
    if (callFastPathPrimitive(primitiveClosureValue, numArgs)) {
      INTERNALIZE();
      DISPATCH();
    }
  }
  SEND_SPECIAL(numArgs == 0 ? 25 : 26, numArgs);
}
bytecodeDo:
  SEND_SPECIAL_COUNTED(27);
bytecodeNew:
  SEND_SPECIAL(28, 0);
bytecodeNewWithArg:
  SEND_SPECIAL(29, 1);
bytecodePointX:
bytecodePointY: {
  vlInt index = BYTE() == 206 || BYTE() == 126 ? 0 : 1;
  vlInt r = TOP();
  if (isNonImmediate(r) && classIndexOf(r) == rawHashBitsOf(splObj(ClassPoint))) {
    TOP() = fetchPointerofObject(index, r);
    DISPATCH();
  }
  SEND_SPECIAL(30 + index, 0);
}
  // ===== Sends =====================================================================

sendLiteral0:  // primary 208-223, alternate 128-143
  SEND(LITERAL(BYTE() & 15), 0);
sendLiteral1:  // primary 224-239, alternate 144-159
  SEND(LITERAL(BYTE() & 15), 1);
sendLiteral2:  // primary 240-255, alternate 160-175
  SEND(LITERAL(BYTE() & 15), 2);

superSend: {
  messageSelector = sendSelector;
  argumentCount = sendArgCount;
  EXTERNALIZE();
  vlInt tag = superSendClassTag(method);
  if (tag == 0) {
    superSendNotUnderstood(method);
    INTERNALIZE();
    goto commonSendFromRegisters;
  }
  vlInt* receiverSlot = sp + sendArgCount;
  if (isOopForwarded(*receiverSlot)) *receiverSlot = followForwarded(*receiverSlot);
  sendClassTag = tag;
  goto sendWithClassTag;
}

directedSuperSend: {
  // The class to start above is on the stack top, above the receiver and
  // the arguments.
  messageSelector = sendSelector;
  argumentCount = sendArgCount;
  vlInt lookupAbove = *sp++;
  if (isOopForwarded(lookupAbove)) lookupAbove = followForwarded(lookupAbove);
  EXTERNALIZE();
  vlInt cls = followFieldofObject(0, lookupAbove);
  vlInt tag = rawHashBitsOf(cls);
  if (cls == nilObj || isImmediate(cls) ||
      (tag == 0 && (!objCouldBeClassObj(cls) || enterIntoClassTable(cls) != 0))) {
    createActualMessageTo(cls);
    messageSelector = splObj(SelectorDoesNotUnderstand);
    INTERNALIZE();
    goto commonSendFromRegisters;
  }
  tag = rawHashBitsOf(cls);
  vlInt* receiverSlot = sp + sendArgCount;
  if (isOopForwarded(*receiverSlot)) *receiverSlot = followForwarded(*receiverSlot);
  sendClassTag = tag;
  goto sendWithClassTag;
}

commonSendFromRegisters:
  // A send set up out of line, in messageSelector and argumentCount.
  sendSelector = messageSelector;
  sendArgCount = argumentCount;
  goto commonSend;

commonSend: {
  // The selector and argument count are in sendSelector and sendArgCount;
  // receiver and arguments are on the stack, receiver deepest. ip is on the
  // send's last byte.
  sendClassTag = classTagOf(sp[sendArgCount]);
  goto sendWithClassTag;
}

sendWithClassTag: {
  // On the way to an interpreter activation nothing reads the send's
  // registers, so they are written only where something out of line may.
  if (traceFlags & TraceLogSends) {
    messageSelector = sendSelector;
    EXTERNALIZE();
    traceSend(sendClassTag);
  }
  vlInt* entry = probeMethodCache(sendSelector, sendClassTag);
  if (entry) {
    sendMethod = entry[MethodCacheMethod - MethodCacheSelector];
    sendPrimitive = entry[MethodCachePrimFunction - MethodCacheSelector];
    // Compile on hit: never on the send that looked the method up.
    // Only a build with a compiler has methods with machine code (and
    // compiles); without one, only flagging can be due.
    // In an interpreted stretch a hit only counts the stretch down.
    if ((jexCompilerPresent | flagInterpretedMethods) &&
        (jexCompilerPresent || literalCountOfMethodHeader(fetchPointerofObject(0, sendMethod)) > maxLiteralCountForCompile)) {
      if (UNLIKELY(jexInterpretedStretchLeft != 0) && !flagInterpretedMethods) {
        jexInterpretedStretchLeft--;
      } else {
        messageSelector = sendSelector;
        argumentCount = sendArgCount;
        newMethod = sendMethod;
        primitiveFunctionPointer = sendPrimitive;
        EXTERNALIZE();
        applyCompileOnHitPolicy(sendSelector);
      }
    }
  } else {
    messageSelector = sendSelector;
    argumentCount = sendArgCount;
    EXTERNALIZE();
    sendCacheMiss(sendClassTag);
    INTERNALIZE();
    // The lookup may have turned the send into doesNotUnderstand: or
    // cannotInterpret: with a Message.
    sendSelector = messageSelector;
    sendArgCount = argumentCount;
    sendMethod = newMethod;
    sendPrimitive = primitiveFunctionPointer;
  }

  uvlInt primitive = static_cast<uvlInt>(sendPrimitive);
  if (primitive == 0) goto activateNewMethodInline;
  if (primitive <= static_cast<uvlInt>(LastQuickPrimitive)) {
    vlInt receiver = sp[sendArgCount];
    sp += sendArgCount;
    if (UNLIKELY(primitive >= static_cast<uvlInt>(FirstQuickInstVarPrimitive) && isMethodContextObject(receiver))) {
      // A context's fields are read through its frame, which needs the live
      // pointers in memory (and may marry a caller).
      EXTERNALIZE();
      vlInt field = quickPrimitiveAnswerFor(static_cast<vlInt>(primitive), receiver);
      INTERNALIZE();
      *sp = field;
      DISPATCH();
    }
    *sp = quickPrimitiveAnswerFor(static_cast<vlInt>(primitive), receiver);
    DISPATCH();
  }
  // at: and at:put: of an Array (the primitives 60 and 61 in the method the
  // send found) run inline in their commonest case: what the primitive would
  // do, without the call. Anything else calls the primitive, and so does
  // every send for which the call would do more than the primitive (the
  // allocation-filler check, a profile tick), as in the special-selector
  // bytecodes' inline paths.
  if ((sendPrimitive == atPrimitive && sendArgCount == 1) || (sendPrimitive == atPutPrimitive && sendArgCount == 2)) {
    vlInt receiver = sp[sendArgCount];
    vlInt index = sp[sendArgCount - 1];
    if (isNonImmediate(receiver) && formatOf(receiver) == ArrayFormat && isIntegerObject(index) &&
        static_cast<uvlInt>(integerValueOf(index) - 1) < static_cast<uvlInt>(numSlotsOf(receiver)) &&
        nextProfileTick <= 0 && !checkAllocFiller) {
      if (sendPrimitive == atPrimitive && sendArgCount == 1) {
        if (traceFlags & TracePrimitives) addToPrimTraceLog(sendSelector);
        *++sp = fetchPointerofObject(integerValueOf(index) - 1, receiver);
        DISPATCH();
      }
      if (sendPrimitive == atPutPrimitive && sendArgCount == 2) {
        if (traceFlags & TracePrimitives) addToPrimTraceLog(sendSelector);
        vlInt value = sp[0];
        storePointerofObjectwithValue(integerValueOf(index) - 1, receiver, value);
        sp += 2;
        *sp = value;
        DISPATCH();
      }
    }
  }
  messageSelector = sendSelector;
  argumentCount = sendArgCount;
  newMethod = sendMethod;
  primitiveFunctionPointer = sendPrimitive;
  EXTERNALIZE();
  if (traceFlags & TracePrimitives) addToPrimTraceLog(sendSelector);
  primitiveReceiverSlot = reinterpret_cast<char*>(sp + sendArgCount);
  primFailCode = 0;
  reinterpret_cast<PrimitiveFunction>(primitive)();
  arrayAccessState = ArrayAccessStale;
  // The common outcome: success in this frame with the stack balanced (the
  // answer in place of the receiver), nothing to retry, check or sample.
  if (primFailCode == 0 && framePointer == fp &&
      stackPointer == reinterpret_cast<char*>(sp + sendArgCount) &&
      instructionPointer == reinterpret_cast<uvlIntptr_t>(ip) && !checkAllocFiller && nextProfileTick <= 0) {
    sp += sendArgCount;
    USE_BYTECODE_SET(bytecodeSetSelector);
    DISPATCH();
  }
  bool succeeded = checkPrimitiveOutcome(reinterpret_cast<char*>(sp), fp, sendArgCount);
  if (instructionPointer == jeReturnToInterpreterTrampoline) instructionPointer = iframeSavedIP(framePointer);
  if (succeeded) {
    vlInt result = *reinterpret_cast<vlInt*>(stackPointer);
    stackPointer += 4;
    returntoExecutive(result, 1);
    INTERNALIZE();
    DISPATCH();
  }
  INTERNALIZE();
  sendMethod = newMethod;
  sendArgCount = argumentCount;
  goto activateNewMethodInline;
}

activateNewMethodInline: {
  vlInt newMeth = sendMethod;
  vlInt header = fetchPointerofObject(0, newMeth);
  if (!isIntegerObject(header)) {
    if (LIKELY(jexInterpretedStretchLeft == 0)) {
      // Machine code: the callee returns through the trampoline.
      messageSelector = sendSelector;
      argumentCount = sendArgCount;
      newMethod = sendMethod;
      primitiveFunctionPointer = sendPrimitive;
      iframeSavedIPput(fp, reinterpret_cast<uvlIntptr_t>(ip));
      instructionPointer = jeReturnToInterpreterTrampoline;
      stackPointer = reinterpret_cast<char*>(sp);
      framePointer = fp;
      activateJexedNewMethod(1);
      INTERNALIZE();
      DISPATCH();
    }
    // In an interpreted stretch a callee with machine code runs interpreted.
    header = reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(header))->methodHeader;
  }
  vlInt numArgs = sendArgCount;
  vlInt receiver = sp[numArgs];
  PUSH(static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(ip)));
  PUSH(reinterpret_cast<vlInt>(fp));
  fp = reinterpret_cast<char*>(sp);
  PUSH(newMeth);
  method = newMeth;
  vlInt setOffset = bytecodeSetOffsetForHeader(header);
  bytecodeSetSelector = setOffset;
  USE_BYTECODE_SET(setOffset);
  PUSH(nilObj);
  PUSH((numArgs << 8) + IFrameFlagsInitialCounter);
  PUSH(0);
  PUSH(receiver);
  for (vlInt n = temporaryCountOfMethodHeader(header) - numArgs; n > 0; n--) PUSH(nilObj);
  ip = reinterpret_cast<uint8_t*>(static_cast<uvlIntptr_t>(newMeth) + BaseHeaderSize +
                                  4 * literalCountOfMethodHeader(header) + 4 - 1);
  if (header & MethodHeaderHasPrimitiveBit) {
    ip += 3;
    if (primFailCode) {
      if (ip[1] == longStoreBytecodeForHeader(header)) *sp = primitiveErrorObjectFor(primFailCode);
      primFailCode = 0;
    }
  }
  if (reinterpret_cast<char*>(sp) < stackLimit) {
    EXTERNALIZE();
    vlInt switched = handleStackOverflowOrEventAllowContextSwitch(canContextSwitchIfActivatingheader(newMeth, header));
    returnToExecutivepostContextSwitch(1, switched);
    INTERNALIZE();
  }
  DISPATCH();
}

  // ===== Alternate-set bytecodes =====================================================

altPushActiveContextOrProcess: {  // 82
  vlInt b = extB;
  extB = 0;
  if (b == 0) {
    EXTERNALIZE();
    vlInt context = marriedContextOfCurrentFrame();
    PUSH(context);
    DISPATCH();
  }
  if (b == 1) {
    PUSH(activeProcess());
    DISPATCH();
  }
  goto unknownBytecode;
}
altNop:  // 95
  extA = extB = 0;
  DISPATCH();
altExtendA: {  // 224
  extA = extendA(extA, NEXT_BYTE());
  DISPATCH();
}
altExtendB: {  // 225
  extB = extendB(extB, NEXT_BYTE());
  DISPATCH();
}
altPushReceiverVariable: {  // 226
  vlInt index = extA * 256 + NEXT_BYTE();
  extA = 0;
  vlInt receiver = RECEIVER();
  if (UNLIKELY(!objectHasPointerField(receiver, index))) FIELD_FAULT(2);
  if (index <= 2 && isMethodContextObject(receiver)) {
    EXTERNALIZE();
    vlInt value = fetchContextField(index, receiver);
    INTERNALIZE();
    PUSH(value);
  } else {
    PUSH(fetchPointerofObject(index, receiver));
  }
  DISPATCH();
}
altPushLiteralVariable: {  // 227
  vlInt index = extA * 256 + NEXT_BYTE();
  extA = 0;
  vlInt literal = LITERAL(index);
  if (isOopForwarded(literal)) {
    EXTERNALIZE();
    literal = forwardedLiteralVariable(literal, index);
  }
  PUSH(fetchPointerofObject(ValueIndex, literal));
  DISPATCH();
}
altPushLiteral: {  // 228
  vlInt index = extA * 256 + NEXT_BYTE();
  extA = 0;
  PUSH(LITERAL(index));
  DISPATCH();
}
altPushTemporary: {  // 229
  vlInt index = NEXT_BYTE();
  vlInt value = TEMP(index);
  PUSH(value);
  DISPATCH();
}
altPushInteger: {  // 232
  vlInt value = extB * 256 + NEXT_BYTE();
  extB = 0;
  PUSH(integerObjectOf(value));
  DISPATCH();
}
altPushCharacter: {  // 233
  vlInt value = extB * 256 + NEXT_BYTE();
  extB = 0;
  PUSH(characterObjectOf(value));
  DISPATCH();
}
altSend: {  // 234
  vlInt x = NEXT_BYTE();
  sendSelector = LITERAL((x >> 3) + extA * 32);
  sendArgCount = (x & 7) + extB * 8;
  extA = extB = 0;
  goto commonSend;
}
altSuperSend: {  // 235
  vlInt x = NEXT_BYTE();
  sendSelector = LITERAL((x >> 3) + extA * 32);
  vlInt b = extB;
  extA = extB = 0;
  if (b >= 64) {
    sendArgCount = (x & 7) + (b - 64) * 8;
    goto directedSuperSend;
  }
  sendArgCount = (x & 7) + b * 8;
  goto superSend;
}
altPopStoreReceiverVariable:  // 240
altStoreReceiverVariable: {   // 243
  bool pop = BYTE() == 240;
  vlInt index = extA * 256 + NEXT_BYTE();
  extA = extB = 0;
  vlInt receiver = RECEIVER();
  if (UNLIKELY(!objectHasPointerField(receiver, index))) FIELD_FAULT(2);
  vlInt value = TOP();
  if (index <= 5 && isMethodContextObject(receiver)) {
    EXTERNALIZE();
    storeContextField(index, receiver, value);
    INTERNALIZE();
  } else {
    storePointerWithCheck(index, receiver, value);
  }
  if (pop) sp++;
  DISPATCH();
}
altPopStoreLiteralVariable:  // 241
altStoreLiteralVariable: {   // 244
  bool pop = BYTE() == 241;
  vlInt index = extA * 256 + NEXT_BYTE();
  extA = extB = 0;
  vlInt literal = LITERAL(index);
  if (isOopForwarded(literal)) literal = followLiteralForStore(literal);
  storePointerWithCheck(ValueIndex, literal, TOP());
  if (pop) sp++;
  DISPATCH();
}
altPopStoreTemporary:  // 242
altStoreTemporary: {   // 245
  bool pop = BYTE() == 242;
  vlInt index = NEXT_BYTE();
  TEMP(index) = TOP();
  if (pop) sp++;
  DISPATCH();
}
altPushFullClosure: {  // 249
  vlInt x = NEXT_BYTE();
  vlInt y = NEXT_BYTE();
  vlInt literalIndex = extA * 256 + x;
  extA = 0;
  vlInt compiledBlock = LITERAL(literalIndex);
  vlInt numArgs = argumentCountOfMethodHeader(methodHeaderOf(compiledBlock));
  vlInt numCopied = y & 63;
  bool receiverOnStack = (y & 128) != 0;
  EXTERNALIZE();
  vlInt outer = (y & 64) ? nilObj : outerContextForClosure(numCopied);
  vlInt closure = allocateSmallNewSpaceSlotsformatclassIndex(numCopied + FullClosureFirstCopiedValueIndex,
                                                             IndexablePointerFormat, FullBlockClosureClassIndex);
  storePointerUncheckedofObjectwithValue(ClosureOuterContextIndex, closure, outer);
  storePointerUncheckedofObjectwithValue(ClosureCompiledBlockIndex, closure, compiledBlock);
  storePointerUncheckedofObjectwithValue(ClosureNumArgsIndex, closure, integerObjectOf(numArgs));
  if (receiverOnStack) {
    for (vlInt i = 0; i <= numCopied; i++) {
      storePointerUncheckedofObjectwithValue(FullClosureReceiverIndex + i, closure, sp[numCopied - i]);
    }
    sp += numCopied + 1;
  } else {
    storePointerUncheckedofObjectwithValue(FullClosureReceiverIndex, closure, RECEIVER());
    for (vlInt i = 0; i < numCopied; i++) {
      storePointerUncheckedofObjectwithValue(FullClosureFirstCopiedValueIndex + i, closure, sp[numCopied - 1 - i]);
    }
    sp += numCopied;
  }
  if (traceFlags & TraceLogSends) addToTraceLog(TraceBlockCreation, closure, TraceSourceInterpreter);
  PUSH(closure);
  DISPATCH();
}
altPushClosure: {  // 250
  vlInt x = NEXT_BYTE();
  vlInt y = NEXT_BYTE();
  closureNumArgs = (x & 7) + (extA % 16) * 8;
  closureNumCopied = ((x >> 3) & 7) + (extA / 16) * 8;
  closureBlockSize = extB * 256 + y;
  extA = extB = 0;
  goto pushBlockClosure;
}
altRemoteTemp: {  // 251
  vlInt x = NEXT_BYTE();
  vlInt y = NEXT_BYTE();
  if (y < 128) {
    PUSH(fetchPointerofObject(x, TEMP(y)));
    DISPATCH();
  }
  vlInt index = extA * 256 + x;
  extA = extB = 0;
  vlInt object = TEMP(y - 128);
  if (index <= 2 && isMethodContextObject(object)) {
    EXTERNALIZE();
    vlInt value = fetchContextField(index, object);
    INTERNALIZE();
    PUSH(value);
  } else {
    PUSH(fetchPointerofObject(index, object));
  }
  DISPATCH();
}
altStoreRemoteTemp:       // 252
altStoreAndPopRemoteTemp: {  // 253
  bool pop = BYTE() == 253;
  vlInt x = NEXT_BYTE();
  vlInt y = NEXT_BYTE();
  vlInt value = TOP();
  if (y < 128) {
    storePointerWithCheck(x, TEMP(y), value);
  } else {
    vlInt index = extA * 256 + x;
    extA = extB = 0;
    vlInt object = TEMP(y - 128);
    if (index <= 5 && isMethodContextObject(object)) {
      EXTERNALIZE();
      storeContextField(index, object, value);
      INTERNALIZE();
    } else {
      storePointerWithCheck(index, object, value);
    }
  }
  if (pop) sp++;
  DISPATCH();
}

  // ===== Unknown bytecodes ===========================================================

unknownBytecode: {
  // Sent to the active context with its pc on the offending bytecode.
  vlInt selector = unknownBytecodeSelector();
  EXTERNALIZE();
  vlInt context = marriedContextOfCurrentFrame();
  PUSH(context);
  ip--;
  SEND(selector, 0);
}

#undef EXTERNALIZE
#undef INTERNALIZE
#undef DISPATCH
#undef USE_BYTECODE_SET
#undef LIKELY
#undef UNLIKELY
#undef SLOW_PATH_BARRIER
}
