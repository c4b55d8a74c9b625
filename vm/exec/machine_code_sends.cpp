// The engine's side of sends made by machine code: unlinked sends (ordinary,
// super, directed super) that look up, link and run their target, the open
// PIC's miss, the cases of a PIC whose target is interpreted or not
// understood, and the doesNotUnderstand:/cannotInterpret: fall-backs.
//
// Each routine is entered through a trampoline with the receiver, the
// arguments and the send site's return address on the Smalltalk stack, and
// never returns: it enters machine code or long-jumps into the interpreter.
#include "jit/call_sites.h"
#include "jit/code_zone.h"
#include "jit/engine_services.h"
#include "jit/send_linking.h"
#include "platform/host/messages.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/frames.h"
#include "vm/exec/lookup.h"
#include "vm/exec/machine_code_entries.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"
#include "vm/gc/become.h"
#include "vm/memory/class_table.h"
#include "vm/memory/special_objects.h"
#include "vm/prims/primitive_table.h"

namespace {

inline JexMethod* jexMethodOf(vlInt theMethod) {
  return entryOfSlotZero(fetchPointerofObject(0, theMethod));
}

// The method cache's tag of a class object: its identity hash, the class
// entered into the class table when it has none yet.
vlInt classTagOfClass(vlInt theClass) {
  vlInt tag = rawHashBitsOf(theClass);
  if (tag != 0) return tag;
  if (!objCouldBeClassObj(theClass)) return -2;
  vlInt error = enterIntoClassTable(theClass);
  return error == 0 ? rawHashBitsOf(theClass) : -error;
}

void setPrimitiveFunctionOf(vlInt theMethod) {
  vlInt index = primitiveIndexOfMethodheader(theMethod, methodHeaderOf(theMethod));
  primitiveFunctionPointer = index > MaxPrimitiveIndex ? 0 : reinterpret_cast<vlInt>(primitiveTableEntry(index));
}

// Runs newMethod for a machine-code caller whose return pc is already in
// instructionPointer; a method without machine code runs interpreted.
[[noreturn]] void interpretMethodFromMachineCode() {
  if (primitiveFunctionPointer != 0) {
    stackPage->headFP = framePointer;
    stackPage->headSP = stackPointer;
  }
  executeNewMethodWithoutCompiling();
  vlError("should not be reached");
}

[[noreturn]] void runNewMethodFromMachineCode() {
  instructionPointer = static_cast<uvlInt>(popOffLiveStack());
  if (methodHasMachineCode(newMethod)) {
    executeNewMethod();
    vlError("should not be reached");
  }
  interpretMethodFromMachineCode();
}

// The receiver's class, as a send from machine code looks it up.
vlInt lookupClassOf(vlInt receiver) { return classAtIndex(classTagOf(receiver)); }

// Lookup of selector from lookupClass after a cache miss; errors leave
// through the doesNotUnderstand:/cannotInterpret: fall-back. mnuSite, when
// non-zero, is the unlinked send site to link to an MNU PIC.
void lookupAfterMiss(vlInt selector, vlInt receiver, vlInt lookupClass, uvlIntptr_t mnuSite);

// The method cache's tag of the class a super send looks up from, or 0 when
// there is none to search (nil, or an object that cannot be a class).
vlInt superLookupTag(vlInt lookupClass) {
  if (lookupClass == nilObj || isImmediate(lookupClass)) return 0;
  vlInt tag = classTagOfClass(lookupClass);
  return tag > 0 ? tag : 0;
}

// A super send with nothing to search becomes doesNotUnderstand: of the
// receiver, looked up from its own class, with a Message whose lookup class
// is the unusable one; as the interpreter does.
[[noreturn]] void superSendNotUnderstood(vlInt selector, vlInt receiver, vlInt numArgs, vlInt lookupClass) {
  argumentCount = numArgs;
  messageSelector = isOopForwarded(selector) ? handleForwardedSelectorFaultFor(selector) : selector;
  lkupClass = lookupClassOf(receiver);
  handleMNUInMachineCodeToclassForMessage(SelectorDoesNotUnderstandCode, receiver, lookupClass);
}

// The engine's lookup and link for an unlinked send; lookupClass 0 means the
// receiver's class (an ordinary send). Without fromSendSite the return
// address is no send site: nothing is linked there.
[[noreturn]] void sendFromMachineCode(vlInt selector, vlInt receiver, vlInt numArgs, vlInt lookupClass, bool isSuper,
                                      bool fromSendSite = true) {
  vlInt superTag = 0;
  if (lookupClass != 0) {
    // The machine code followed a forwarded receiver in its register only;
    // an interpreted target reads it from the stack.
    reinterpret_cast<vlInt*>(stackPointer)[numArgs + 1] = receiver;
    superTag = superLookupTag(lookupClass);
    if (superTag == 0) superSendNotUnderstood(selector, receiver, numArgs, lookupClass);
  }
  for (;;) {
    vlInt tag = lookupClass == 0 ? classTagOf(receiver) : superTag;
    argumentCount = numArgs;
    if (lookupInMethodCacheSelclassTag(selector, tag)) {
      applyCompileOnHitPolicy(selector);
      break;
    }
    if (isOopForwarded(selector)) {
      selector = handleForwardedSelectorFaultFor(selector);
      continue;
    }
    if (lookupClass == 0 && tag == ForwarderClassIndex) {
      receiver = handleForwardedSendFaultForReceiverstackDelta(receiver, 1);
      continue;
    }
    lookupAfterMiss(selector, receiver, lookupClass == 0 ? classAtIndex(tag) : lookupClass,
                    isSuper || !fromSendSite ? 0 : static_cast<uvlIntptr_t>(liveStackValue(0)));
    break;
  }
  if (fromSendSite && isOopCompiledMethod(newMethod) && methodHasMachineCode(newMethod)) {
    JexMethod* jm = jexMethodOf(newMethod);
    if (jm->selector == nilObj) setSelectorOfto(jm, selector);
    if (jm->selector != selector) {
      JexMethod* recompiled = jexselector(newMethod, selector);
      if (recompiled != nullptr) jm = recompiled;
    }
    uvlIntptr_t site = static_cast<uvlIntptr_t>(liveStackValue(0));
    if (jm->selector == selector) {
      JexMethod* sender = reinterpret_cast<JexMethod*>(static_cast<uintptr_t>(mframeHomeMethod(framePointer)));
      linkSendAtintooffsetreceiver(site, sender, jm, isSuper ? jmNoCheckEntryOffset : jmEntryOffset, receiver);
    } else if (!isSuper) {
      patchToOpenPICFornumArgsreceiver(selector, numArgs, receiver);
    }
    runNewMethodFromMachineCode();
  }
  runNewMethodFromMachineCode();
}

void lookupAfterMiss(vlInt selector, vlInt receiver, vlInt lookupClass, uvlIntptr_t mnuSite) {
  messageSelector = selector;
  vlInt error = lookupOrdinaryNoMNUEtcInClass(lookupClass);
  if (error == LookupFound) {
    // As the interpreter's lookup does: a method whose primitive succeeds
    // would otherwise run interpreted at its first send from machine code.
    compileOnFirstSend(selector);
    return;
  }
  if (error == SelectorDoesNotUnderstandCode && mnuSite != 0) {
    uvlIntptr_t pic = jexMNUPICSelectorreceivermethodOperandnumArgs(selector, receiver, mnuMethodOrNilFor(receiver),
                                                                     argumentCount);
    if (pic > minJexMethodAddress()) rewriteInlineCacheAttagtarget(mnuSite, inlineCacheTagOf(receiver),
                                                                   pic + static_cast<uvlIntptr_t>(jmEntryOffset));
  }
  handleMNUInMachineCodeToclassForMessage(error, receiver, lookupClass);
}

// The failure code that an error object stored by a failed primitive stands
// for: a SmallInteger code, or an element of the primitive error table (nil,
// when nothing failed, stands for no code).
vlInt primitiveFailureCodeOfErrorObject(vlInt value) {
  if (isIntegerObject(value)) return integerValueOf(value);
  if (value == nilObj) return 0;
  vlInt table = splObj(PrimErrTableIndex);
  if (isImmediate(table) || formatOf(table) > WeakArrayFormat) return 0;
  for (vlInt i = 0; i < numSlotsOf(table); i++)
    if (fetchPointerofObject(i, table) == value) return i + 1;
  return 0;
}

}  // namespace

extern "C" {

void handleMNUInMachineCodeToclassForMessage(vlInt error, vlInt receiver, vlInt lookupClass) {
  instructionPointer = static_cast<uvlInt>(popOffLiveStack());
  createActualMessageTo(lookupClass);
  // The classes cannotInterpret: lookups start from, walked as the
  // interpreter's lookup walks them: when they come round a cycle, the nil
  // dictionary that sent the lookup there ends the chain instead.
  SuperclassWalk restarts;
  if (error == SelectorCannotInterpretCode) restarts.revisits(lkupClass);
  for (;;) {
    messageSelector = splObj(error);
    if (lookupInMethodCacheSelclassTag(messageSelector, classTagOfClass(lkupClass))) {
      applyCompileOnHitPolicy(messageSelector);
      break;
    }
    vlInt start = lkupClass;
    vlInt next = lookupMNUInClass(start);
    if (next == LookupFound) break;
    if (error == SelectorDoesNotUnderstandCode) vlError("Recursive not understood error encountered");
    if (next == SelectorCannotInterpretCode && restarts.revisits(lkupClass)) {
      next = SelectorDoesNotUnderstandCode;
      lkupClass = start;
    }
    // A cannotInterpret: that finds no method is not understood in turn,
    // with the Message as its one argument.
    error = next;
    createActualMessageTo(lkupClass);
  }
  if (isOopCompiledMethod(newMethod) && methodHasMachineCode(newMethod)) {
    pushOnLiveStack(static_cast<vlInt>(instructionPointer));
    executeJexMethodfromUnlinkedSendWithReceiver(jexMethodOf(newMethod), receiver);
  }
  interpretMethodFromMachineCode();
}

void sendForMachineCodeFrame(void) {
  vlInt receiver = liveStackValue(argumentCount);
  findNewMethodInClassTag(classTagOf(receiver));
  interpretMethodFromMachineCode();
}

void jeSendsupertonumArgs(vlInt selector, vlInt superFlag, vlInt receiver, vlInt numArgs) {
  vlInt lookupClass = 0;
  if (superFlag) lookupClass = superclassOfClass(methodClassOf(frameMethodObject(framePointer)));
  sendFromMachineCode(selector, receiver, numArgs, lookupClass, superFlag != 0);
}

// The binding's value is the class the lookup starts above.
void jeSendabovetonumArgs(vlInt selector, vlInt association, vlInt receiver, vlInt numArgs) {
  association = followMaybeForwarded(association);
  vlInt above = isImmediate(association) ? nilObj : followMaybeForwarded(fetchPointerofObject(ValueIndex, association));
  vlInt lookupClass = isImmediate(above) ? nilObj : superclassOfClass(above);
  sendFromMachineCode(selector, receiver, numArgs, lookupClass, true);
}

// A compiled conditional jump met value, neither true nor false: as in the
// interpreter, value is sent mustBeBoolean. The send returns to the machine
// code after the jump's test, which goes on after the jump bytecode (the
// answer, in ReceiverResultReg, is not used there).
void jeSendMustBeBoolean(vlInt value) {
  vlInt returnPC = popOffLiveStack();
  pushOnLiveStack(value);
  pushOnLiveStack(returnPC);
  sendFromMachineCode(splObj(SelectorMustBeBoolean), value, 0, 0, false, false);
}

void jeSendFromInLineCacheMiss(JexMethod* pic) {
  vlInt selector = pic->selector;
  vlInt numArgs = pic->numArgs;
  vlInt receiver = liveStackValue(numArgs + 1);
  for (;;) {
    vlInt tag = classTagOf(receiver);
    argumentCount = numArgs;
    if (lookupInMethodCacheSelclassTag(selector, tag)) {
      applyCompileOnHitPolicy(selector);
      break;
    }
    if (isOopForwarded(selector)) {
      selector = handleForwardedSelectorFaultFor(selector);
      continue;
    }
    if (tag == ForwarderClassIndex) {
      receiver = handleForwardedSendFaultForReceiverstackDelta(receiver, 1);
      continue;
    }
    lookupAfterMiss(selector, receiver, classAtIndex(tag), 0);
    break;
  }
  runNewMethodFromMachineCode();
}

void jeInterpretMethodFromPICreceiver(vlInt theMethod, vlInt receiver) {
  uvlIntptr_t inner = static_cast<uvlIntptr_t>(popOffLiveStack());
  JexMethod* pic = reinterpret_cast<JexMethod*>(inner - static_cast<uvlIntptr_t>(missOffset));
  if (jexEntryType(pic) == EntryOpenPIC && methodShouldBeJexed(theMethod)) jexselector(theMethod, pic->selector);
  if (methodHasMachineCode(theMethod)) executeJexMethodfromUnlinkedSendWithReceiver(jexMethodOf(theMethod), receiver);
  messageSelector = pic->selector;
  newMethod = theMethod;
  setPrimitiveFunctionOf(theMethod);
  argumentCount = pic->numArgs;
  instructionPointer = static_cast<uvlInt>(popOffLiveStack());
  interpretMethodFromMachineCode();
}

void jeInterpretForReceiverWithoutFieldsarg0arg1(vlInt receiver, vlInt arg0, vlInt arg1) {
  JexMethod* jm = methodFor(static_cast<uvlIntptr_t>(popOffLiveStack()));
  vlInt theMethod = jm->methodObject;
  vlInt header = methodHeaderOf(theMethod);
  vlInt numArgs = argumentCountOfMethodHeader(header);
  primFailCode = 0;
  if (jexRecordStackCheckOffset(static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(jm))) != 0) {
    // The frame is fresh: no bytecode of it has run. What the failed
    // primitive left in its last temporary goes back into primFailCode,
    // for the interpreted activation to store again.
    if (methodHeaderHasPrimitive(header) &&
        fetchByteofObject(startPCOfMethodHeader(header) + sizeOfCallPrimitiveBytecode(header), theMethod) ==
            longStoreBytecodeForHeader(header)) {
      primFailCode = primitiveFailureCodeOfErrorObject(liveStackValue(0));
    }
    char* fp = framePointer;
    instructionPointer = static_cast<uvlInt>(reinterpret_cast<vlInt*>(fp)[1]);
    framePointer = *reinterpret_cast<char**>(fp);
    stackPointer = fp + 8;
  } else {
    instructionPointer = static_cast<uvlInt>(popOffLiveStack());
    if (numArgs <= numRegArgs()) {
      pushOnLiveStack(receiver);
      if (numArgs >= 1) pushOnLiveStack(arg0);
      if (numArgs == 2) pushOnLiveStack(arg1);
    }
  }
  newMethod = theMethod;
  argumentCount = numArgs;
  primitiveFunctionPointer = 0;
  activateNewMethod();
  vlError("should not be reached");
}

void jeMNUFromPICMNUMethodreceiver(vlInt mnuMethod, vlInt receiver) {
  uvlIntptr_t inner = static_cast<uvlIntptr_t>(popOffLiveStack());
  JexMethod* pic = reinterpret_cast<JexMethod*>(inner - static_cast<uvlIntptr_t>(mnuOffset()));
  argumentCount = pic->numArgs;
  messageSelector = pic->selector;
  vlInt lookupClass = lookupClassOf(receiver);
  if (mnuMethod == 0) {
    lkupClass = lookupClass;
    handleMNUInMachineCodeToclassForMessage(SelectorDoesNotUnderstandCode, receiver, lookupClass);
  }
  instructionPointer = static_cast<uvlInt>(popOffLiveStack());
  createActualMessageTo(lookupClass);
  messageSelector = splObj(SelectorDoesNotUnderstand);
  if (methodHasMachineCode(mnuMethod)) {
    pushOnLiveStack(static_cast<vlInt>(instructionPointer));
    executeJexMethodfromUnlinkedSendWithReceiver(jexMethodOf(mnuMethod), receiver);
  }
  newMethod = mnuMethod;
  setPrimitiveFunctionOf(mnuMethod);
  interpretMethodFromMachineCode();
}

}  // extern "C"
