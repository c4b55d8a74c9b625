// Evaluating closures: old-style block closures (201-206, 221, 222) and full
// block closures (207-209), and running a non-method object found in a method
// dictionary. Each checks its arguments before touching the stack, then
// builds an interpreter frame on top of the closure and its arguments (or
// enters the block's machine code) and continues through the executive.
#include "platform/host/messages.h"
#include "vm/exec/frames.h"
#include "vm/exec/interpreter_internal.h"
#include "vm/exec/lookup.h"
#include "vm/exec/machine_code_entries.h"
#include "vm/exec/method_cache.h"
#include "vm/exec/method_header.h"
#include "vm/exec/method_verdicts.h"
#include "vm/prims/primitive_support.h"
#include "vm/prims/primitive_table.h"
#include "vm/prims/primitives.h"
#include "vm/exec/send.h"
#include "vm/exec/stack_pages.h"

extern "C" {
vlInt lastJexableInterpretedBlockMethod = 0;
vlInt lastUnjexableInterpretedBlockMethod = 0;
}

namespace {

constexpr vlInt MaxArgumentArraySize = 56;

// Whether the block's code should be compiled now (the compile policy for
// closures), recording what it decides.
void maybeCompileBlockMethod(vlInt blockMethod, bool fullBlock, vlInt numCopied) {
  if (methodHasMachineCode(blockMethod)) return;
  // Flagged as the sends flag, whether or not the VM compiles.
  if (literalCountOf(blockMethod) > maxLiteralCountForCompile) {
    maybeFlagMethodAsInterpreted(blockMethod);
    return;
  }
  if (!jexCompilerPresent) return;
  bool fromMachineCode = isMachineCodeAddress(instructionPointer);
  if (!fromMachineCode && blockMethod != lastJexableInterpretedBlockMethod) {
    lastJexableInterpretedBlockMethod = blockMethod;
    return;
  }
  if (blockMethod == lastUnjexableInterpretedBlockMethod) return;
  if (fullBlock) {
    jexFullBlockMethodnumCopied(blockMethod, numCopied);
  } else {
    jexselector(blockMethod, nilObj);
  }
  if (!methodHasMachineCode(blockMethod) && !jexCompiledCodeCompactionCalledFor) {
    lastUnjexableInterpretedBlockMethod = blockMethod;
  }
}

// Builds the block's interpreter frame above the closure and its numArgs
// arguments and continues in it (activateClosure runs the block's machine
// code instead when it has some).
void activateClosureInterpreted(vlInt closure, vlInt blockMethod, bool fullBlock, vlInt numArgs, bool mayContextSwitch);
void activateClosure(vlInt closure, vlInt blockMethod, bool fullBlock, vlInt numArgs, bool mayContextSwitch) {
  maybeCompileBlockMethod(blockMethod, fullBlock,
                          fullBlock ? numSlotsOf(closure) - FullClosureFirstCopiedValueIndex : 0);
  if (methodHasMachineCode(blockMethod)) {
    // A full block has its own entry; a block inside a method is entered
    // through its method's block dispatch.
    const JexMethod* jm =
        reinterpret_cast<const JexMethod*>(static_cast<uvlIntptr_t>(static_cast<uvlInt>(fetchPointerofObject(0, blockMethod))));
    uvlIntptr_t base = reinterpret_cast<uvlIntptr_t>(jm);
    uvlIntptr_t entry = 0;
    if (fullBlock) {
      entry = base + static_cast<uvlIntptr_t>(mayContextSwitch ? jbEntryOffset : jbNoSwitchEntryOffset);
    } else if (jm->blockEntryOffset != 0) {
      entry = base + jm->blockEntryOffset - (mayContextSwitch ? 0 : static_cast<uvlIntptr_t>(blockNoContextSwitchOffset));
    }
    if (entry != 0) executeJexBlockatclosure(entry, closure, !fullBlock);
    // A method compiled without its blocks (none did, before blocks were
    // compiled) runs them interpreted.
  }
  activateClosureInterpreted(closure, blockMethod, fullBlock, numArgs, mayContextSwitch);
}

void activateClosureInterpreted(vlInt closure, vlInt blockMethod, bool fullBlock, vlInt numArgs, bool mayContextSwitch) {
  bool callerInterpreted = !isMachineCodeAddress(instructionPointer);
  if (instructionPointer == jeReturnToInterpreterTrampoline) instructionPointer = iframeSavedIP(framePointer);
  pushOnLiveStack(static_cast<vlInt>(instructionPointer));
  pushOnLiveStack(reinterpret_cast<vlInt>(framePointer));
  framePointer = stackPointer;
  pushOnLiveStack(blockMethod);
  pushOnLiveStack(nilObj);
  pushOnLiveStack(iframeFlagsFor(numArgs, false, true));
  pushOnLiveStack(0);
  vlInt header = methodHeaderOf(blockMethod);
  vlInt firstCopied;
  if (fullBlock) {
    pushOnLiveStack(followFieldofObject(FullClosureReceiverIndex, closure));
    firstCopied = FullClosureFirstCopiedValueIndex;
  } else {
    vlInt outer = fetchPointerofObject(ClosureOuterContextIndex, closure);
    pushOnLiveStack(followFieldofObject(ReceiverIndex, outer));
    firstCopied = ClosureFirstCopiedValueIndex;
  }
  vlInt slots = numSlotsOf(closure);
  for (vlInt i = firstCopied; i < slots; i++) pushOnLiveStack(fetchPointerofObject(i, closure));
  if (fullBlock) {
    vlInt numCopied = slots - firstCopied;
    for (vlInt i = numArgs + numCopied; i < temporaryCountOfMethodHeader(header); i++) pushOnLiveStack(nilObj);
    instructionPointer = static_cast<uvlInt>(blockMethod) + BaseHeaderSize + 4 * literalCountOfMethodHeader(header) + 4 - 1;
  } else {
    vlInt startPC = integerValueOf(fetchPointerofObject(ClosureStartPCIndex, closure));
    instructionPointer = static_cast<uvlInt>(blockMethod) + static_cast<uvlInt>(startPC) + 6;
  }
  method = blockMethod;
  bytecodeSetSelector = bytecodeSetOffsetForHeader(header);
  primFailCode = 0;
  vlInt switched = 1;
  if (stackPointer < stackLimit) switched = handleStackOverflowOrEventAllowContextSwitch(mayContextSwitch ? 1 : 0);
  returnToExecutivepostContextSwitch(callerInterpreted, switched);
}

// An argument Array on the stack top replaced by its elements; answers their
// count, or -1 (nothing changed) when the top is not an acceptable Array.
vlInt spreadArgumentArray() {
  vlInt array = stackTop();
  if (isImmediate(array) || formatOf(array) != ArrayFormat) return -1;
  vlInt size = numSlotsOf(array);
  if (size > MaxArgumentArraySize) return -1;
  return size;
}

void pushElementsOfTopArray(vlInt size) {
  vlInt array = popStack();
  for (vlInt i = 0; i < size; i++) pushOnLiveStack(fetchPointerofObject(i, array));
}

// The method a closure of the given kind runs with n arguments, or 0 when the
// receiver is not such a closure. Reached through perform or an
// explicit-argument call, the receiver may be any object: only pointer slots
// may be read as a closure's fields. A full closure holds its compiled block
// where an old-style closure holds its start pc: taking one for the other
// would run arbitrary bytes.
vlInt closureMethodFor(vlInt closure, vlInt n, bool fullBlock) {
  const vlInt minimumSlots = fullBlock ? FullClosureFirstCopiedValueIndex : ClosureFirstCopiedValueIndex;
  if (isImmediate(closure) || !isPointersNonImm(closure) || numSlotsOf(closure) < minimumSlots ||
      fetchPointerofObject(ClosureNumArgsIndex, closure) != integerObjectOf(n))
    return 0;
  vlInt blockMethod;
  if (fullBlock) {
    blockMethod = fetchPointerofObject(ClosureCompiledBlockIndex, closure);
  } else {
    if (!isIntegerObject(fetchPointerofObject(ClosureStartPCIndex, closure))) return 0;
    vlInt outer = fetchPointerofObject(ClosureOuterContextIndex, closure);
    if (!isMethodContextObject(outer)) return 0;
    blockMethod = fetchPointerofObject(MethodIndex, outer);
  }
  if (!isOopCompiledMethod(blockMethod)) return 0;
  // A closure made or edited by image code must name a block of a method
  // the verifier passes, with that block's counts.
  return whyClosureCannotRun(closure, blockMethod, fullBlock) == nullptr ? blockMethod : 0;
}

// An old-style or full closure with numArgs arguments already on the stack
// above it, or with its arguments in an Array there.
void evaluateClosure(vlInt numArgs, bool arrayArgument, bool mayContextSwitch, bool fullBlock) {
  vlInt n = numArgs;
  if (arrayArgument) {
    n = spreadArgumentArray();
    if (n < 0) {
      primitiveFailFor(PrimErrGenericFailure);
      return;
    }
  }
  vlInt closure = stackValue(arrayArgument ? 1 : n);
  vlInt blockMethod = closureMethodFor(closure, n, fullBlock);
  if (blockMethod == 0) {
    primitiveFailFor(PrimErrGenericFailure);
    return;
  }
  if (arrayArgument) pushElementsOfTopArray(n);
  argumentCount = n;
  activateClosure(closure, blockMethod, fullBlock, n, mayContextSwitch);
}

}  // namespace

// A block's machine code found its receiver without a field the block names:
// its activation is undone (the frame, when it has one, is fresh) and the
// block runs interpreted, where the field bytecode fails. The closure and its
// arguments lie as the value send left them.
extern "C" void jeInterpretBlockForReceiverWithoutFields(vlInt blockInfo) {
  popOffLiveStack();  // the check's call
  const vlInt numArgs = blockInfo & 255;
  if (blockInfo & 256) {
    char* fp = framePointer;
    instructionPointer = static_cast<uvlInt>(reinterpret_cast<vlInt*>(fp)[1]);
    framePointer = *reinterpret_cast<char**>(fp);
    stackPointer = fp + 8;
  } else {
    instructionPointer = static_cast<uvlInt>(popOffLiveStack());
  }
  const vlInt closure = liveStackValue(numArgs);
  const bool fullBlock = classIndexOf(closure) == FullBlockClosureClassIndex;
  argumentCount = numArgs;
  activateClosureInterpreted(closure, closureMethodFor(closure, numArgs, fullBlock), fullBlock, numArgs, false);
  vlError("should not be reached");
}

// Closures are made by bytecodes; this number only fails.
extern "C" void primitiveClosureCopyWithCopiedValues(void) { primitiveFailFor(PrimErrGenericFailure); }

extern "C" void primitiveClosureValue(void) { evaluateClosure(argumentCount, false, true, false); }
extern "C" void primitiveClosureValueWithArgs(void) { evaluateClosure(0, true, true, false); }
extern "C" void primitiveClosureValueNoContextSwitch(void) { evaluateClosure(argumentCount, false, false, false); }
extern "C" void primitiveFullClosureValue(void) { evaluateClosure(argumentCount, false, true, true); }
extern "C" void primitiveFullClosureValueWithArgs(void) { evaluateClosure(0, true, true, true); }
extern "C" void primitiveFullClosureValueNoContextSwitch(void) { evaluateClosure(argumentCount, false, false, true); }

extern "C" void primitiveInvokeObjectAsMethod(void) {
  vlInt n = argumentCount;
  vlInt objectAsMethod = newMethod;
  vlInt arguments = allocateSmallNewSpaceSlotsformatclassIndex(n, ArrayFormat, ArrayClassIndex);
  vlInt* sp = reinterpret_cast<vlInt*>(stackPointer);
  for (vlInt i = 0; i < n; i++) storePointerUncheckedofObjectwithValue(i, arguments, sp[n - 1 - i]);
  vlInt receiver = sp[n];
  stackPointer += 4 * n;
  *reinterpret_cast<vlInt*>(stackPointer) = objectAsMethod;
  pushOnLiveStack(messageSelector);
  pushOnLiveStack(arguments);
  pushOnLiveStack(receiver);
  messageSelector = splObj(SelectorInvokeObjectAsMethod);
  argumentCount = 3;
  findNewMethodInClassTag(classTagOf(objectAsMethod));
  executeNewMethod();
  primFailCode = 0;
}
