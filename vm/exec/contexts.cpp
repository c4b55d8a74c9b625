// Contexts married to frames: marriage, divorce, widowing, moving frames to a
// fresh page, base frames for single contexts and the mediated field access.
#include "vm/exec/contexts.h"

#include "jit/jexit.h"
#include "platform/host/messages.h"
#include "vm/exec/event_check.h"    // jexCompiledCodeCompactionCalledFor
#include "vm/exec/frames.h"
#include "vm/exec/interpreter.h"    // method, bytecodeSetSelector
#include "vm/debug/leak_checks.h"
#include "vm/exec/method_header.h"
#include "vm/exec/method_verdicts.h"
#include "vm/exec/receiver_fields.h"
#include "vm/memory/heap_layout.h"
#include "vm/memory/new_space.h"      // allocateNewSpaceSlotsformatclassIndex
#include "vm/memory/object_format.h"
#include "vm/gc/scavenger.h"      // storePointerofObjectwithValue
#include "vm/memory/special_objects.h"

extern "C" {
uvlLong statStackPageDivorce = 0;
}

namespace {

constexpr vlInt ProcessSuspendedContextIndex = 1;
constexpr vlInt SchedulerActiveProcessIndex = 1;

inline vlInt slotOf(vlInt index, vlInt object) { return fetchPointerofObject(index, object); }

// Every store of an object into a context passes the remembered-set check.
inline void storeIntoContext(vlInt index, vlInt context, vlInt value) { storePointerofObjectwithValue(index, context, value); }


inline vlInt word(const char* address) { return *reinterpret_cast<const vlInt*>(address); }
inline void wordput(char* address, vlInt value) { *reinterpret_cast<vlInt*>(address) = value; }
inline vlInt asOop(const void* address) { return static_cast<vlInt>(reinterpret_cast<uvlIntptr_t>(address)); }

// A slot read with a forwarder repaired in place: the end of the chain is
// stored back, with the write barrier.
vlInt followedSlot(vlInt index, vlInt object) {
  vlInt value = slotOf(index, object);
  if (isImmediate(value) || classIndexOf(value) != ForwarderClassIndex) return value;
  do {
    value = slotOf(0, value);
  } while (isNonImmediate(value) && classIndexOf(value) == ForwarderClassIndex);
  storePointerofObjectwithValue(index, object, value);
  return value;
}

inline bool methodHasPrimitive(vlInt methodObj) { return methodHeaderHasPrimitive(methodHeaderOf(methodObj)); }
inline vlInt initialPCOf(vlInt methodObj) { return 4 * literalCountOf(methodObj) + 5; }

// The context of the caller of fp, marrying the caller on demand; the caller's
// stack ends just above fp's stacked receiver.
vlInt callerContextOf(char* fp) {
  char* callerFP = frameCallerFP(fp);
  if (frameHasContext(callerFP)) return frameContext(callerFP);
  return marryFrameSP(callerFP, fp + frameStackedReceiverOffset(fp) + BytesPerWord);
}

// The resume pc of the head frame of a page: the live instruction pointer on
// the current page, the word at headSP on a suspended one.
uvlInt headFrameResumePC(const StackPage* page) {
  return page == stackPage ? instructionPointer : static_cast<uvlInt>(word(page->headSP));
}

// Compiles the method of a context whose pc is a machine-code pc and whose
// method has no machine code any more (a compaction, a collection or voiding
// freed it since the pc was spilled), running a pending compaction when the
// zone is full. The pc is an offset from the start of the entry, and the
// method compiled again is laid out as before. A full closure's method is a
// CompiledBlock, compiled as a full block with the closure's copied values.
// Answers null when no machine code can be had.
JexMethod* compiledForMachineCodePC(vlInt methodObj, vlInt closureOrNil) {
  vlInt raw = slotOf(0, methodObj);
  if (!isIntegerObject(raw)) return entryOfSlotZero(raw);
  const bool fullBlock = closureOrNil != nilObj && numSlotsOf(closureOrNil) >= FullClosureFirstCopiedValueIndex &&
                         !isIntegerObject(slotOf(ClosureStartPCIndex, closureOrNil));
  auto compile = [&]() {
    return fullBlock ? jexMustCompileFullBlocknumCopied(methodObj, numSlotsOf(closureOrNil) - FullClosureFirstCopiedValueIndex)
                     : jexMustCompileselector(methodObj, nilObj);
  };
  JexMethod* jm = compile();
  if (jm == nullptr && jexCompiledCodeCompactionCalledFor) {
    commenceJexCompiledCodeCompaction();
    jm = compile();
  }
  return jm;
}

// The machine-code record of a method, compiling it when it has none. A
// context holding a machine-code pc whose method cannot be compiled cannot be
// resumed or read.
uvlInt ensureJexMethodOf(vlInt methodObj, vlInt closureOrNil) {
  JexMethod* jm = compiledForMachineCodePC(methodObj, closureOrNil);
  if (jm == nullptr) vlError("could not compile method that should have been compiled");
  return static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(jm));
}

// A header slot of 0 (a method just allocated) names no machine code either.
inline bool hasMachineCodeRecord(vlInt methodObj) {
  vlInt header = slotOf(0, methodObj);
  return !isIntegerObject(header) && header != 0;
}

// A closure as a frame reads it: a pointer object with a SmallInteger
// argument count that fits a context.
bool isClosureLike(vlInt closure) {
  if (isImmediate(closure) || formatOf(closure) > EphemeronFormat || numSlotsOf(closure) <= ClosureNumArgsIndex) {
    return false;
  }
  vlInt numArgs = slotOf(ClosureNumArgsIndex, closure);
  return isIntegerObject(numArgs) && integerValueOf(numArgs) >= 0 && integerValueOf(numArgs) < 256;
}

// The bytecode pc (a SmallInteger) of a context's machine-code pc value (not
// the cannot-resume pc) in the method's entry jm.
vlInt bytecodePCForMachineCodePC(vlInt pcValue, vlInt context, uvlInt jm) {
  vlInt methodObj = slotOf(MethodIndex, context);
  vlInt closure = slotOf(ClosureIndex, context);
  vlInt startBcpc;
  if (closure != nilObj && isIntegerObject(slotOf(ClosureStartPCIndex, closure))) {
    startBcpc = integerValueOf(slotOf(ClosureStartPCIndex, closure)) - 1;
  } else {
    startBcpc = 4 * literalCountOf(methodObj) + 4;
  }
  // Resuming before the stack check of a method context means resuming at its
  // start, after the callPrimitive when it has one.
  vlInt startPC = startBcpc + 1 + (closure == nilObj && methodHasPrimitive(methodObj) ? 3 : 0);
  uvlInt record;
  uvlInt mcpc;
  if (pcValue < BlockPCEncodingLimit) {
    record = jm - 8 * static_cast<uvlInt>(pcValue >> 16);
    mcpc = record - static_cast<uvlInt>(static_cast<vlInt>(static_cast<int16_t>(pcValue & 0xFFFF)));
  } else {
    record = jm;
    mcpc = jm - static_cast<uvlInt>(pcValue);
    if (mcpc < jm + jexRecordStackCheckOffset(jm)) return integerObjectOf(startPC);
  }
  vlInt bcpc = bytecodePCForstartBcpcin(mcpc, startBcpc, reinterpret_cast<void*>(static_cast<uvlIntptr_t>(record)));
  return integerObjectOf(bcpc != startBcpc ? bcpc + 1 : startPC);
}

// A single context whose machine-code pc runs in machine code freed since it
// was spilled (its method has none now) takes the bytecode pc that pc maps
// to, read from the freed entry while it is still in the zone. A context that
// cannot run from its slots is left for the resumption check.
void mapMachineCodePCIntoFreedEntry(vlInt context) {
  vlInt pcOop = slotOf(InstructionPointerIndex, context);
  if (!isIntegerObject(pcOop) || integerValueOf(pcOop) >= CannotResumePC) return;
  if (isIntegerObject(slotOf(SenderIndex, context))) return;
  vlInt methodObj = slotOf(MethodIndex, context);
  if (isImmediate(methodObj) || !isOopCompiledMethod(methodObj) || hasMachineCodeRecord(methodObj)) return;
  vlInt closureOrNil = slotOf(ClosureIndex, context);
  if (closureOrNil != nilObj && !isClosureLike(closureOrNil)) return;
  JexMethod* freed = freedEntryOfMethod(methodObj);
  if (freed == nullptr) return;
  storePointerUncheckedofObjectwithValue(
      InstructionPointerIndex, context,
      bytecodePCForMachineCodePC(integerValueOf(pcOop), context, static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(freed))));
}

// The pc a context takes when it leaves its frame. A machine-code frame's pc
// is mapped to its bytecode pc here, through the entry the frame runs, which
// is still in the zone: no single context ever holds a machine-code pc, so a
// compaction or collection that frees machine code has no context to find
// and map, and a context leaving a frame resumes in the interpreter (its
// callees, and the frames built for it later, run machine code as usual).
vlInt spilledInstructionPointerframecontext(uvlInt resumePC, char* fp, vlInt context) {
  vlInt pc = contextInstructionPointerframe(resumePC, fp);
  if (!isMachineCodeFrame(fp) || integerValueOf(pc) >= CannotResumePC) return pc;
  vlInt mapped = bytecodePCForMachineCodePC(integerValueOf(pc), context, mframeHomeMethod(fp));
  // A pc the map does not know (the walk answers the method's first byte, no
  // bytecode pc of any method) stays the machine-code pc it was, read and
  // resumed through the method's machine code as before.
  return integerValueOf(mapped) <= 1 ? pc : mapped;
}

// The method an interpreter frame names while it waits at the cannot-resume
// pc for a context whose method slot holds no compiled method. The frame
// never runs a bytecode of it (resuming it sends cannotReturn:, and so does
// every return into it); the context keeps its own slot.
vlInt standInMethodForFrame() {
  if (isNonImmediate(method) && method != 0 && isOopCompiledMethod(method)) return method;
  if (isNonImmediate(newMethod) && newMethod != 0 && isOopCompiledMethod(newMethod)) return newMethod;
  vlError("a context whose method slot holds no CompiledMethod cannot be resumed");
}

// Whether the machine-code pc value of a context (its method has machine
// code) lies inside the machine code of its method or of one of its blocks:
// past the entry's header (or the block's) and before the entry's end. Any
// other pc would run a header's bytes or memory of another entry.
bool isResumableMachineCodePC(vlInt pcValue, vlInt methodObj, vlInt closureOrNil) {
  uvlInt jm = static_cast<uvlInt>(slotOf(0, methodObj));
  uvlInt end = jm + jexRecord(jm)->entrySize;
  bool blockInMethod = closureOrNil != nilObj && isIntegerObject(slotOf(ClosureStartPCIndex, closureOrNil));
  uvlInt mcpc;
  if (pcValue < BlockPCEncodingLimit) {
    if (!blockInMethod) return false;
    uvlInt record = jm - 8 * static_cast<uvlInt>(pcValue >> 16);
    if (record <= jm || record + sizeof(JexBlockHeader) > end) return false;
    mcpc = record - static_cast<uvlInt>(static_cast<vlInt>(static_cast<int16_t>(pcValue & 0xFFFF)));
    return mcpc > record + sizeof(JexBlockHeader) && mcpc < end;
  }
  mcpc = jm - static_cast<uvlInt>(pcValue);
  return mcpc > jm + sizeof(JexMethod) && mcpc < end;
}

// Why a single context cannot run from its pc: null when it can, "" when it
// is merely dead (nil or the cannot-resume pc), else what is wrong with it.
const char* whyContextCannotResume(vlInt context) {
  mapMachineCodePCIntoFreedEntry(context);
  vlInt pcOop = slotOf(InstructionPointerIndex, context);
  if (!isIntegerObject(pcOop) || integerValueOf(pcOop) == CannotResumePC) return "";
  vlInt methodObj = followedSlot(MethodIndex, context);
  if (!isOopCompiledMethod(methodObj)) return "its method slot holds no CompiledMethod";
  vlInt closureOrNil = followedSlot(ClosureIndex, context);
  if (closureOrNil != nilObj && !isClosureLike(closureOrNil)) return "its closure slot holds neither nil nor a closure";
  vlInt pc = integerValueOf(pcOop);
  // A machine-code pc means something only while the method has machine code:
  // discarding the code turns every such pc into a bytecode pc.
  // The method is compiled again when its machine code was freed; this runs
  // before any frame for the context is built, so a compaction here moves no
  // half-built frame.
  if (pc < CannotResumePC) {
    if (!hasMachineCodeRecord(methodObj) && compiledForMachineCodePC(methodObj, closureOrNil) == nullptr)
      return "its pc is a machine-code pc of a method that cannot be compiled";
    if (!isResumableMachineCodePC(pc, methodObj, closureOrNil)) return "its pc lies outside its method's machine code";
    // Machine code tests its receiver's fields only where it starts.
    vlInt highest = maxReceiverFieldIndexOf(methodObj);
    if (highest >= 0 && !objectHasPointerField(followedSlot(ReceiverIndex, context), highest))
      return "its receiver lacks a field its method's machine code names";
    return nullptr;
  }
  // The verifier's view: the method runs, and the pc names an instruction
  // of it at the level of the context's block (or of the method itself).
  if (const char* why = whyContextPCCannotRun(methodObj, closureOrNil, pc)) return why;
  if (frameTemporariesAtContextPC(methodObj, pc) > numSlotsOf(context) - CtxtTempFrameStart)
    return "it is too small for the temporaries its method reads";
  if (closureOrNil == nilObj && methodHasPrimitive(methodObj) && pc == initialPCOf(methodObj)) pc += 3;
  // The next bytecode is at byte pc - 1 counted from the method's header slot.
  if (pc < initialPCOf(methodObj) || pc > numBytesOf(methodObj)) return "its pc lies outside its method's bytecodes";
  return nullptr;
}

// Whether fp could be the frame pointer of a married context: a word-aligned
// address inside the pages of the zone. A SmallInteger stored into a single
// context's sender slot makes it look married; it must not send us off into
// arbitrary memory.
bool couldBeFramePointer(const char* fp) {
  return (reinterpret_cast<uvlIntptr_t>(fp) & 3) == 0 && isInStackZone(fp);
}

}  // namespace

StackPage* newStackPage() {
  StackPage* page = mostRecentlyUsedPage->nextPage;
  if (!isFreeStackPage(page)) divorceFramesIn(page);
  return page;
}

extern "C" {

bool isReadMediatedContextInstVarIndex(vlInt index) { return index < 3; }
bool isWriteMediatedContextInstVarIndex(vlInt index) { return index < 6; }
vlInt marryFrameCopiesTemps(void) { return 0; }

vlInt marryFrameSP(char* fp, char* sp) {
  vlInt numArgs;
  vlInt closureOrNil;
  vlInt methodObj;
  vlInt receiver;
  vlInt stackIndex;
  if (isMachineCodeFrame(fp)) {
    frameMethodFieldput(fp, frameMethodField(fp) | MFMethodFlagHasContext);
    uvlInt record = mframeMethodAddress(fp);
    numArgs = static_cast<vlInt>(jexRecordNumArgs(record));
    if (jexRecordEntryType(record) == EntryMethod) {
      closureOrNil = jexRecordIsFullBlock(record) ? word(fp + frameStackedReceiverOffsetNumArgs(numArgs)) : nilObj;
      methodObj = jexMethodObject(record);
    } else {
      closureOrNil = word(fp + frameStackedReceiverOffsetNumArgs(numArgs));
      methodObj = jexMethodObject(jexRecordIsFullBlock(record) ? record : jexBlockHome(record));
    }
    receiver = word(fp + MFrameReceiverOffset);
    stackIndex = numArgs + static_cast<vlInt>(fp + MFrameReceiverOffset - sp) / BytesPerWord;
  } else {
    iframeHasContextput(fp, true);
    numArgs = iframeNumArgs(fp);
    closureOrNil = iframeIsBlockActivation(fp) ? word(fp + frameStackedReceiverOffsetNumArgs(numArgs)) : nilObj;
    methodObj = iframeMethod(fp);
    receiver = word(fp + IFrameReceiverOffset);
    stackIndex = numArgs + static_cast<vlInt>(fp + IFrameReceiverOffset - sp) / BytesPerWord;
  }
  vlInt slots = (methodHeaderOf(methodObj) & MethodHeaderLargeFrameBit) != 0 ? LargeContextSlots : SmallContextSlots;
  vlInt context = allocateNewSpaceSlotsformatclassIndex(slots, IndexablePointerFormat, MethodContextClassIndex);
  if (stackIndex > slots - CtxtTempFrameStart) stackIndex = slots - CtxtTempFrameStart;
  frameContextput(fp, context);
  // The context is young: no store needs the remembered-set check.
  storePointerUncheckedofObjectwithValue(SenderIndex, context, asOop(fp) + 1);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context, asOop(frameCallerFP(fp)) + 1);
  storePointerUncheckedofObjectwithValue(StackPointerIndex, context, integerObjectOf(stackIndex));
  storePointerUncheckedofObjectwithValue(MethodIndex, context, methodObj);
  storePointerUncheckedofObjectwithValue(ClosureIndex, context, closureOrNil);
  storePointerUncheckedofObjectwithValue(ReceiverIndex, context, receiver);
  for (vlInt i = 0; i < numArgs; i++) {
    storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + i, context, word(fp + 4 * (numArgs - i + 1)));
  }
  for (vlInt i = numArgs; i < stackIndex; i++) storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + i, context, nilObj);
  return context;
}

void updateStateOfSpouseContextForFrameWithSP(char* fp, char* sp) {
  vlInt context = frameContext(fp);
  vlInt numArgs = frameNumArgs(fp);
  vlInt limit = numSlotsOf(context) - CtxtTempFrameStart;
  char* first = fp + frameFirstTempOffset(fp);
  vlInt stackIndex = numArgs + static_cast<vlInt>(first - sp) / BytesPerWord + 1;
  // The method's large-frame bit sizes its context for its deepest stack; a
  // frame deeper than its context means a method that lies about its needs,
  // and copying it would overwrite whatever follows the context in the heap.
  if (stackIndex > limit) vlError("frame is deeper than its context");
  for (vlInt i = 0; i < numArgs; i++) storeIntoContext(CtxtTempFrameStart + i, context, word(fp + 4 * (numArgs - i + 1)));
  vlInt index = CtxtTempFrameStart + numArgs;
  for (char* p = first; p >= sp; p -= BytesPerWord) storeIntoContext(index++, context, word(p));
  storePointerUncheckedofObjectwithValue(StackPointerIndex, context, integerObjectOf(stackIndex));
}

void divorceFramesIn(StackPage* page) {
  statStackPageDivorce++;
  uvlInt resumePC = static_cast<uvlInt>(word(page->headSP));
  char* sp = page->headSP + BytesPerWord;
  char* fp = page->headFP;
  vlInt calleeContext = 0;
  while (true) {
    vlInt context = frameHasContext(fp) ? frameContext(fp) : marryFrameSP(fp, sp);
    updateStateOfSpouseContextForFrameWithSP(fp, sp);
    storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context,
                                         spilledInstructionPointerframecontext(resumePC, fp, context));
    if (calleeContext != 0) storeIntoContext(SenderIndex, calleeContext, context);
    calleeContext = context;
    resumePC = frameReturnAddress(fp);
    char* callerFP = frameCallerFP(fp);
    if (callerFP == nullptr) break;
    sp = fp + frameStackedReceiverOffset(fp) + BytesPerWord;
    fp = callerFP;
  }
  storeIntoContext(SenderIndex, calleeContext, stackPageBaseCallerContext(page));
  page->baseFP = nullptr;
}

char* moveFramesInthroughtoPage(StackPage* oldPage, char* fp, StackPage* newPage) {
  if (!frameHasContext(fp)) marryFrameSP(fp, fp + frameReceiverOffset(fp));
  vlInt context = frameContext(fp);
  char* callerFP = frameCallerFP(fp);
  char* receiverSlot = fp + frameStackedReceiverOffset(fp);
  char* base = newPage->baseAddress;
  wordput(base, frameContext(callerFP));
  wordput(base - BytesPerWord, context);
  char* to = base - 2 * BytesPerWord;
  for (char* from = receiverSlot; from >= oldPage->headSP; from -= BytesPerWord, to -= BytesPerWord) wordput(to, word(from));
  vlInt delta = static_cast<vlInt>((base - 2 * BytesPerWord) - receiverSlot);
  newPage->headSP = oldPage->headSP + delta;
  newPage->headFP = oldPage->headFP + delta;
  newPage->baseFP = fp + delta;

  // The caller resumes at fp's return address; an interpreted caller gets
  // there through the trampoline, its real pc kept in its frame.
  uvlInt resumePC = frameReturnAddress(fp);
  if (!isMachineCodeAddress(resumePC)) {
    iframeSavedIPput(callerFP, resumePC);
    resumePC = jeReturnToInterpreterTrampoline;
  }
  wordput(receiverSlot, static_cast<vlInt>(resumePC));
  oldPage->headFP = callerFP;
  oldPage->headSP = receiverSlot;

  char* newFP = fp + delta;
  frameCallerFPput(newFP, nullptr);
  frameReturnAddressput(newFP, jeBaseFrameReturnTrampoline);
  for (char* f = newPage->headFP;; ) {
    char* caller = frameCallerFP(f);
    if (caller != nullptr) {
      caller += delta;
      frameCallerFPput(f, caller);
    }
    if (frameHasContext(f)) {
      vlInt c = frameContext(f);
      storePointerUncheckedofObjectwithValue(SenderIndex, c, asOop(f) + 1);
      storePointerUncheckedofObjectwithValue(InstructionPointerIndex, c, asOop(caller) + 1);
    }
    if (caller == nullptr) break;
    f = caller;
  }
  return newFP;
}

vlInt isWidowedContext(vlInt context) {
  char* fp = frameOfMarriedContext(context);
  if (couldBeFramePointer(fp)) {
    StackPage* page = stackPageFor(fp);
    if (!isFreeStackPage(page) && fp >= page->headFP && fp <= page->baseFP &&
        slotOf(InstructionPointerIndex, context) == asOop(frameCallerFP(fp)) + 1 && frameHasContext(fp) &&
        frameContext(fp) == context) {
      return 0;
    }
  }
  storePointerUncheckedofObjectwithValue(SenderIndex, context, nilObj);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context, nilObj);
  return 1;
}

bool isLiveContext(vlInt oop) {
  if (!isMethodContextObject(oop)) return false;
  if (isMarriedOrWidowedContext(oop)) return isWidowedContext(oop) == 0;
  return isIntegerObject(slotOf(InstructionPointerIndex, oop));
}

bool checkIsStillMarriedContextcurrentFP(vlInt context, char* currentFP) {
  if (!isMethodContextObject(context) || !isMarriedOrWidowedContext(context)) return false;
  char* fp = frameOfMarriedContext(context);
  if (!couldBeFramePointer(fp)) return false;
  StackPage* page = stackPageFor(fp);
  if (isFreeStackPage(page)) return false;
  char* limit = page == stackPage && currentFP != nullptr ? currentFP : page->headFP;
  return fp >= limit && fp <= page->baseFP && slotOf(InstructionPointerIndex, context) == asOop(frameCallerFP(fp)) + 1 &&
         frameHasContext(fp) && frameContext(fp) == context;
}

vlInt findHomeForContext(vlInt context) {
  if (!isMethodContextObject(context)) return 0;
  vlInt closure = followedSlot(ClosureIndex, context);
  while (closure != nilObj) {
    context = followedSlot(ClosureOuterContextIndex, closure);
    if (!isMethodContextObject(context)) return 0;
    closure = followedSlot(ClosureIndex, context);
  }
  return context;
}

vlInt fetchStackPointerOf(vlInt context) {
  vlInt sp = slotOf(StackPointerIndex, context);
  return isIntegerObject(sp) ? integerValueOf(sp) : 0;
}

vlInt contextInstructionPointerframe(uvlInt resumePC, char* fp) {
  // Interpreter frames resume there too when no machine code exists.
  if (resumePC == jeCannotResumeTrampoline) return integerObjectOf(CannotResumePC);
  if (isMachineCodeFrame(fp)) {
    uvlInt record = mframeMethodAddress(fp);
    if (mframeIsBlockActivation(fp) && !jexRecordIsFullBlock(record)) {
      // Blocks inside a method: the distance back to the home record in
      // 8-byte units above, the distance to the pc below; negative because
      // the home lies below its block headers.
      vlInt homeDistance = static_cast<vlInt>(jexBlockHome(record) - record) / 8;
      vlInt pcDistance = static_cast<vlInt>(record - resumePC) & 0xFFFF;
      return integerObjectOf(homeDistance * 0x10000 + pcDistance);
    }
    return integerObjectOf(static_cast<vlInt>(record - resumePC));
  }
  if (resumePC == jeReturnToInterpreterTrampoline) resumePC = iframeSavedIP(fp);
  return integerObjectOf(static_cast<vlInt>(resumePC - static_cast<uvlInt>(iframeMethod(fp))) - 6);
}

vlInt instructionPointerForFramecurrentFPcurrentIP(char* fp, char* currentFP, uvlInt currentIP) {
  uvlInt resumePC;
  if (fp == currentFP) {
    resumePC = currentIP;
  } else {
    StackPage* page = stackPageFor(fp);
    resumePC = fp == page->headFP ? static_cast<uvlInt>(word(page->headSP))
                                  : frameReturnAddress(findFrameAboveinPage(fp, page));
  }
  vlInt pc = contextInstructionPointerframe(resumePC, fp);
  return integerValueOf(pc) < 0 ? mustMapMachineCodePCcontext(integerValueOf(pc), frameContext(fp)) : pc;
}

vlInt mustMapMachineCodePCcontext(vlInt pcValue, vlInt context) {
  if (pcValue == CannotResumePC) return nilObj;
  vlInt methodObj = slotOf(MethodIndex, context);
  // Machine code freed since the pc was spilled is mapped through while it
  // is still in the zone; only code already moved over is compiled again.
  if (!hasMachineCodeRecord(methodObj)) {
    if (JexMethod* freed = freedEntryOfMethod(methodObj))
      return bytecodePCForMachineCodePC(pcValue, context, static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(freed)));
  }
  return bytecodePCForMachineCodePC(pcValue, context, ensureJexMethodOf(methodObj, slotOf(ClosureIndex, context)));
}

void ensureContextIsExecutionSafeAfterAssignToStackPointer(vlInt context) {
  vlInt pc = slotOf(InstructionPointerIndex, context);
  if (isIntegerObject(pc) && integerValueOf(pc) < 0) {
    storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context,
                                           mustMapMachineCodePCcontext(integerValueOf(pc), context));
  }
}

void widowOrForceToBytecodePC(vlInt context) {
  if (isMarriedOrWidowedContext(context)) {
    isWidowedContext(context);
  } else {
    ensureContextIsExecutionSafeAfterAssignToStackPointer(context);
  }
}

vlInt fetchPointerofMarriedContext(vlInt index, vlInt context) {
  char* fp = frameOfMarriedContext(context);
  switch (index) {
    case SenderIndex:
      return isBaseFrame(fp) ? stackPageBaseCallerContext(stackPageFor(fp)) : callerContextOf(fp);
    case InstructionPointerIndex:
      return instructionPointerForFramecurrentFPcurrentIP(fp, framePointer, instructionPointer);
    case StackPointerIndex:
      return integerObjectOf(stackPointerIndexForFrame(fp));
    case MethodIndex:
    case ClosureIndex:
    case ReceiverIndex:
      return slotOf(index, context);
    default: {
      vlInt i = index - CtxtTempFrameStart;
      if (i >= stackPointerIndexForFrame(fp)) return nilObj;
      return frameTemporary(fp, i);
    }
  }
}

vlInt externalInstVarofContext(vlInt index, vlInt context) {
  if (index > StackPointerIndex && index < CtxtTempFrameStart) return slotOf(index, context);
  writeBackHeadFramePointers();
  if (index >= CtxtTempFrameStart) {
    // A married context's slots above its arguments are not filled until
    // divorce, and no context's slots above its stack pointer ever are: they
    // read as nil, never as whatever the allocation left there.
    if (isMarriedOrWidowedContext(context) && isWidowedContext(context) == 0) {
      return fetchPointerofMarriedContext(index, context);
    }
    return index - CtxtTempFrameStart < fetchStackPointerOf(context) ? slotOf(index, context) : nilObj;
  }
  if (isMarriedOrWidowedContext(context) && isWidowedContext(context) == 0) {
    return fetchPointerofMarriedContext(index, context);
  }
  vlInt value = slotOf(index, context);
  if (index == InstructionPointerIndex && isIntegerObject(value) && integerValueOf(value) < 0) {
    return mustMapMachineCodePCcontext(integerValueOf(value), context);
  }
  return value;
}

// A field stored into a context that no frame runs. The collectors scan a
// context up to its stack pointer: one stored as a field is kept within the
// context's slots, and the slots it newly covers become nil.
static void storeIntoSingleContext(vlInt index, vlInt context, vlInt value) {
  if (index != StackPointerIndex) {
    storeIntoContext(index, context, value);
    return;
  }
  if (isIntegerObject(value)) {
    vlInt most = numSlotsOf(context) - CtxtTempFrameStart;
    vlInt depth = integerValueOf(value) < 0 ? 0 : integerValueOf(value) > most ? most : integerValueOf(value);
    vlInt old = fetchStackPointerOf(context);
    for (vlInt i = old < 0 ? 0 : old; i < depth; i++) {
      storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + i, context, nilObj);
    }
    value = integerObjectOf(depth);
  }
  storeIntoContext(StackPointerIndex, context, value);
  ensureContextIsExecutionSafeAfterAssignToStackPointer(context);
}

vlInt externalInstVarofContextput(vlInt index, vlInt context, vlInt value) {
  writeBackHeadFramePointers();
  if (!isMarriedOrWidowedContext(context) || isWidowedContext(context) != 0) {
    storeIntoSingleContext(index, context, value);
    return value;
  }
  char* fp = frameOfMarriedContext(context);
  bool onCurrentPage = stackPageFor(fp) == stackPage;
  if (index == SenderIndex) {
    storeSenderOfFramewithValue(fp, value);
  } else {
    externalDivorceFrameandContext(fp, context);
    storeIntoSingleContext(index, context, value);
  }
  resumeCurrentPageAfterFrameChange(onCurrentPage);
  return value;
}

char* storeSenderOfFramewithValue(char* fp, vlInt context) {
  if (!isBaseFrame(fp)) {
    StackPage* page = stackPageFor(fp);
    callerContextOf(fp);
    // Keep fp's own page from being the one given out.
    if (page != stackPage) markStackPageNextMostRecentlyUsed(page);
    StackPage* fresh = newStackPage();
    fp = moveFramesInthroughtoPage(page, fp, fresh);
    if (page == stackPage) {
      setStackPageAndLimit(fresh);
    } else {
      markStackPageMostRecentlyUsed(fresh);
    }
  }
  frameCallerContextput(fp, context);
  return fp;
}

void externalDivorceFrameandContext(char* fp, vlInt context) {
  StackPage* page = stackPageFor(fp);
  if (page != stackPage) markStackPageNextMostRecentlyUsed(page);
  updateStateOfSpouseContextForFrameWithSP(fp, findSPOfon(fp, page));
  char* callerFP = frameCallerFP(fp);
  vlInt callerContext = callerFP != nullptr ? callerContextOf(fp) : stackPageBaseCallerContext(page);
  uvlInt resumePC;
  char* callee = findFrameAboveinPage(fp, page);
  if (callee != nullptr) {
    resumePC = frameReturnAddress(callee);
    StackPage* fresh = newStackPage();
    moveFramesInthroughtoPage(page, callee, fresh);
    if (page == stackPage) {
      setStackPageAndLimit(fresh);
      framePointer = fresh->headFP;
      stackPointer = fresh->headSP;
    } else {
      markStackPageMostRecentlyUsed(fresh);
    }
  } else {
    resumePC = headFrameResumePC(page);
  }
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context,
                                         spilledInstructionPointerframecontext(resumePC, fp, context));
  storeIntoContext(SenderIndex, context, callerContext);
  if (callerFP != nullptr) {
    char* receiverSlot = fp + frameStackedReceiverOffset(fp);
    wordput(receiverSlot, static_cast<vlInt>(frameReturnAddress(fp)));
    page->headFP = callerFP;
    page->headSP = receiverSlot;
  } else {
    freeStackPageNoAssert(page);
  }
}

void resumeCurrentPageAfterFrameChange(bool changedCurrentPage) {
  if (changedCurrentPage) {
    framePointer = stackPage->headFP;
    stackPointer = stackPage->headSP;
  } else {
    markStackPageMostRecentlyUsed(stackPage);
  }
}

char* externalEnsureIsBaseFrame(char* fp) {
  if (isBaseFrame(fp)) return fp;
  writeBackHeadFramePointers();
  bool onCurrentPage = stackPageFor(fp) == stackPage;
  fp = storeSenderOfFramewithValue(fp, callerContextOf(fp));
  resumeCurrentPageAfterFrameChange(onCurrentPage);
  return fp;
}

vlInt cloneContext(vlInt context) {
  vlInt slots = numSlotsOf(context);
  vlInt copy = allocateNewSpaceSlotsformatclassIndex(slots, IndexablePointerFormat, MethodContextClassIndex);
  // Reading the pc may compile and compact, and a compaction reads every
  // context's pc and method: the copy's must not be unset bytes.
  for (vlInt i = 0; i < slots; i++) storePointerUncheckedofObjectwithValue(i, copy, nilObj);
  vlInt limit = slots - CtxtTempFrameStart;
  for (vlInt i = SenderIndex; i <= StackPointerIndex; i++) {
    storePointerUncheckedofObjectwithValue(i, copy, externalInstVarofContext(i, context));
  }
  for (vlInt i = MethodIndex; i <= ReceiverIndex; i++) storePointerUncheckedofObjectwithValue(i, copy, slotOf(i, context));
  if (isMarriedOrWidowedContext(context) && isWidowedContext(context) == 0) {
    char* fp = frameOfMarriedContext(context);
    vlInt depth = stackPointerIndexForFrame(fp);
    if (depth > limit) depth = limit;
    for (vlInt i = 0; i < depth; i++) storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + i, copy, frameTemporary(fp, i));
  } else {
    vlInt depth = fetchStackPointerOf(context);
    if (depth > limit) depth = limit;
    for (vlInt i = 0; i < depth; i++) {
      storePointerUncheckedofObjectwithValue(CtxtTempFrameStart + i, copy, slotOf(CtxtTempFrameStart + i, context));
    }
  }
  return copy;
}

bool isResumableSingleContext(vlInt context) {
  const char* why = whyContextCannotResume(context);
  if (why != nullptr && *why != 0) vlWarnPrintf("a context cannot be resumed: %s; it is sent cannotReturn:\n", why);
  return why == nullptr;
}

StackPage* makeBaseFrameFor(vlInt context) {
  const bool resumable = isResumableSingleContext(context);
  vlInt pcOop = slotOf(InstructionPointerIndex, context);
  vlInt pc = resumable ? integerValueOf(pcOop) : CannotResumePC;
  vlInt methodObj = followedSlot(MethodIndex, context);
  vlInt sender = followedSlot(SenderIndex, context);
  vlInt receiver = followedSlot(ReceiverIndex, context);
  vlInt closureOrNil = followedSlot(ClosureIndex, context);
  const bool standIn = !isOopCompiledMethod(methodObj);
  if (standIn) methodObj = standInMethodForFrame();
  if (closureOrNil != nilObj && !isClosureLike(closureOrNil)) closureOrNil = nilObj;
  bool hasClosure = closureOrNil != nilObj;
  vlInt numArgs = hasClosure ? integerValueOf(slotOf(ClosureNumArgsIndex, closureOrNil)) : argumentCountOf(methodObj);
  vlInt slots = numSlotsOf(context);
  vlInt depth = fetchStackPointerOf(context);
  if (depth > slots - CtxtTempFrameStart) depth = slots - CtxtTempFrameStart;
  // The slot count bounds what is read from the context, whatever its stackp
  // and argument count claim.
  if (depth < 0) depth = 0;
  if (numArgs < 0) numArgs = 0;
  if (numArgs > slots - CtxtTempFrameStart) numArgs = slots - CtxtTempFrameStart;
  // A context made by image code may hold fewer values than the temporaries
  // its bytecodes read there: the frame gets nils for the missing ones.
  vlInt frameDepth = depth;
  if (resumable && pc >= 0 && !standIn) {
    vlInt temps = frameTemporariesAtContextPC(methodObj, pc);
    if (temps > frameDepth) frameDepth = temps;
  }

  StackPage* page = newStackPage();
  // Base word, the context, receiver or closure, arguments, return address,
  // saved frame pointer, five frame words, the remaining stack, the resume pc:
  // all of it must fit above the page's lowest address.
  vlInt words = 2 + 1 + (frameDepth > numArgs ? frameDepth : numArgs) + 2 + 5 + 1;
  if (static_cast<vlInt>(page->baseAddress - page->lastAddress) / BytesPerWord <= words) {
    vlError("context is too large for a stack page");
  }
  char* sp = page->baseAddress;
  wordput(sp, sender);
  sp -= BytesPerWord;
  wordput(sp, context);
  sp -= BytesPerWord;
  wordput(sp, hasClosure ? closureOrNil : receiver);
  if (!hasClosure && methodHasPrimitive(methodObj) && pc == initialPCOf(methodObj)) pc += 3;
  for (vlInt i = 0; i < numArgs; i++) {
    sp -= BytesPerWord;
    wordput(sp, slotOf(CtxtTempFrameStart + i, context));
  }
  sp -= BytesPerWord;
  wordput(sp, static_cast<vlInt>(jeBaseFrameReturnTrampoline));
  sp -= BytesPerWord;
  wordput(sp, 0);
  char* fp = sp;
  page->headFP = fp;

  uvlInt resumePC;
  // A context that must not resume gets an interpreter frame when its method
  // has no machine code: the interpreter itself sends cannotReturn: when it
  // meets the cannot-resume pc, so no compiler is needed for it. So does one
  // whose method is a stand-in: the stand-in's machine code, when it has some,
  // holds no block of the context's closure.
  bool interpretedCannotResume = pc == CannotResumePC && (standIn || !hasMachineCodeRecord(methodObj));
  if (pc < 0 && !interpretedCannotResume) {
    uvlInt jm = ensureJexMethodOf(methodObj, closureOrNil);
    uvlInt methodField;
    if (!hasClosure) {
      methodField = jm + MFMethodFlagHasContext;
      resumePC = pc == CannotResumePC ? jeCannotResumeTrampoline : jm - static_cast<uvlInt>(pc);
    } else if (isIntegerObject(slotOf(ClosureStartPCIndex, closureOrNil))) {
      uvlInt blockHeader;
      if (pc == CannotResumePC) {
        void* found = findMethodForStartBcpcinHomeMethod(integerValueOf(slotOf(ClosureStartPCIndex, closureOrNil)) - 1,
                                                         reinterpret_cast<JexMethod*>(static_cast<uvlIntptr_t>(jm)));
        if (found == nullptr) vlError("cannot find machine code block matching closure's startpc");
        blockHeader = static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(found));
        resumePC = jeCannotResumeTrampoline;
      } else {
        blockHeader = jm - 8 * static_cast<uvlInt>(pc >> 16);
        resumePC = blockHeader - static_cast<uvlInt>(static_cast<vlInt>(static_cast<int16_t>(pc & 0xFFFF)));
      }
      methodField = blockHeader + MFMethodFlagHasContext + MFMethodFlagIsBlock;
    } else {
      resumePC = pc == CannotResumePC ? jeCannotResumeTrampoline : jm - static_cast<uvlInt>(pc);
      methodField = jm + MFMethodFlagHasContext + MFMethodFlagIsBlock;
    }
    sp -= BytesPerWord;
    wordput(sp, static_cast<vlInt>(methodField));
    sp -= BytesPerWord;
    wordput(sp, context);
    sp -= BytesPerWord;
    wordput(sp, receiver);
  } else {
    sp -= BytesPerWord;
    wordput(sp, methodObj);
    sp -= BytesPerWord;
    wordput(sp, context);
    sp -= BytesPerWord;
    wordput(sp, iframeFlagsFor(numArgs, true, hasClosure));
    sp -= BytesPerWord;
    wordput(sp, 0);
    sp -= BytesPerWord;
    wordput(sp, receiver);
    resumePC = interpretedCannotResume ? jeCannotResumeTrampoline
                                       : static_cast<uvlInt>(methodObj) + static_cast<uvlInt>(pc) + 6;
  }
  for (vlInt i = numArgs; i < frameDepth; i++) {
    sp -= BytesPerWord;
    wordput(sp, i < depth ? slotOf(CtxtTempFrameStart + i, context) : nilObj);
  }
  sp -= BytesPerWord;
  wordput(sp, static_cast<vlInt>(resumePC));
  page->headSP = sp;
  page->baseFP = fp;
  storePointerUncheckedofObjectwithValue(SenderIndex, context, asOop(fp) + 1);
  storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context, 1);
  return page;
}

char* establishFrameForContextToReturnTo(vlInt contextOrObject) {
  if (!isMethodContextObject(contextOrObject)) return nullptr;
  if (isMarriedOrWidowedContext(contextOrObject)) {
    return isWidowedContext(contextOrObject) == 0 ? frameOfMarriedContext(contextOrObject) : nullptr;
  }
  if (!isResumableSingleContext(contextOrObject)) return nullptr;
  StackPage* page = makeBaseFrameFor(contextOrObject);
  markStackPageMostRecentlyUsed(page);
  return page->baseFP;
}

void marryContextInNewStackPageAndInitializeInterpreterRegisters(vlInt context) {
  StackPage* page = makeBaseFrameFor(context);
  setStackPageAndLimit(page);
  framePointer = page->headFP;
  instructionPointer = static_cast<uvlInt>(word(page->headSP));
  stackPointer = page->headSP + BytesPerWord;
  method = frameMethodObject(framePointer);
  bytecodeSetSelector = methodHeaderOf(method) < 0 ? 256 : 0;
}

void makeContextSnapshotSafe(vlInt context) {
  if (isIntegerObject(slotOf(SenderIndex, context))) {
    storePointerUncheckedofObjectwithValue(SenderIndex, context, nilObj);
    storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context, nilObj);
  } else {
    vlInt pc = slotOf(InstructionPointerIndex, context);
    if (isIntegerObject(pc) && integerValueOf(pc) < 0)
      storePointerUncheckedofObjectwithValue(InstructionPointerIndex, context,
                                             mustMapMachineCodePCcontext(integerValueOf(pc), context));
  }
  vlInt depth = fetchStackPointerOf(context);
  for (vlInt i = CtxtTempFrameStart + (depth < 0 ? 0 : depth); i < numSlotsOf(context); i++)
    storePointerUncheckedofObjectwithValue(i, context, nilObj);
}

void loadInitialContext(void) {
  runLeakCheckerFor(LeakCheckFullGC);
  vlInt activeProcess = slotOf(SchedulerActiveProcessIndex, schedulerPointer());
  vlInt context = followedSlot(ProcessSuspendedContextIndex, activeProcess);
  marryContextInNewStackPageAndInitializeInterpreterRegisters(context);
}

vlInt fieldofFrame(vlInt index, char* fp) {
  switch (index) {
    case SenderIndex: {
      if (isBaseFrame(fp)) return stackPageBaseCallerContext(stackPageFor(fp));
      char* callerFP = frameCallerFP(fp);
      return frameHasContext(callerFP) ? frameContext(callerFP) : asOop(callerFP);
    }
    case MethodIndex:
      return frameMethodObject(fp);
    case ClosureIndex:
      return frameIsBlockActivation(fp) ? frameStackedReceiver(fp) : nilObj;
    case ReceiverIndex:
      return frameReceiver(fp);
    case InstructionPointerIndex:
    case StackPointerIndex:
      return nilObj;  // computed from the frame's page and pc by the context accessors
    default:
      return frameTemporary(fp, index - CtxtTempFrameStart);
  }
}

}  // extern "C"
