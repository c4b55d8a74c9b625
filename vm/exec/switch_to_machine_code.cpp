// An interpreted loop switches to machine code at one of its backward jumps:
// the activation's method, its block's home method or its full block is
// compiled, the interpreter frame becomes the machine-code frame the compiled
// code would have built, and the machine code continues at the branch.
//
// Nothing is changed until the switch is certain: every way of not switching
// (no machine code, no frame in it, no branch in its map) leaves the
// interpreter to go on with the frame as it was.
#include "vm/exec/switch_to_machine_code.h"

#include "jit/jexit.h"
#include "vm/exec/execution_registers.h"
#include "vm/exec/frames.h"
#include "vm/exec/machine_code_entries.h"
#include "vm/exec/method_header.h"
#include "vm/exec/receiver_fields.h"
#include "vm/exec/stack_pages.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

inline JexMethod* jexMethodOfMethod(vlInt theMethod) {
  return entryOfSlotZero(fetchPointerofObject(0, theMethod));
}
inline uvlInt addressOf(const void* p) { return static_cast<uvlInt>(reinterpret_cast<uvlIntptr_t>(p)); }

// What a block activation's closure says about the code it runs: a
// BlockClosure names its start pc inside the home method, a full closure
// holds its compiled block and copied values from slot 4.
struct BlockKind {
  bool usable;
  bool full;
  vlInt startPC;    // a BlockClosure's context pc (1-based)
  vlInt numCopied;  // a full closure's copied values
};

BlockKind blockKindOf(vlInt closure) {
  if (!isPointers(closure) || numSlotsOf(closure) <= ClosureStartPCIndex) return {false, false, 0, 0};
  vlInt startPC = fetchPointerofObject(ClosureStartPCIndex, closure);
  if (isIntegerObject(startPC)) return {true, false, integerValueOf(startPC), 0};
  if (numSlotsOf(closure) < FullClosureFirstCopiedValueIndex) return {false, false, 0, 0};
  return {true, true, 0, numSlotsOf(closure) - FullClosureFirstCopiedValueIndex};
}

}  // namespace

char* convertInterpreterFrameToMachineCode(char* fp, char* sp, uvlInt methodField, uvlInt mcpc) {
  // The caller resumes through the return address the machine code returns
  // to: an interpreted caller keeps its own pc in its frame and is returned to
  // through the trampoline; a page's base frame returns through the base-frame
  // routine.
  if (isBaseFrame(fp)) {
    frameReturnAddressput(fp, static_cast<uvlInt>(jeBaseFrameReturnTrampoline));
  } else if (!isMachineCodeAddress(frameReturnAddress(fp))) {
    iframeSavedIPput(frameCallerFP(fp), frameReturnAddress(fp));
    frameReturnAddressput(fp, static_cast<uvlInt>(jeReturnToInterpreterTrampoline));
  }
  frameMethodFieldput(fp, static_cast<vlInt>(methodField));
  // Receiver down to the stack top move up over the flags word and the saved
  // instruction pointer, highest word first.
  constexpr int shift = MFrameReceiverOffset - IFrameReceiverOffset;
  static_assert(shift == 2 * BytesPerWord, "a machine-code frame lacks exactly the flags and saved-pc words");
  for (char* from = fp + IFrameReceiverOffset; from >= sp; from -= BytesPerWord)
    *reinterpret_cast<vlInt*>(from + shift) = *reinterpret_cast<vlInt*>(from);
  *reinterpret_cast<vlInt*>(sp + BytesPerWord) = static_cast<vlInt>(mcpc);
  *reinterpret_cast<vlInt*>(sp) = nilObj;
  return sp;
}

extern "C" void attemptToSwitchToMachineCode(vlInt bytecodePC) {
  char* fp = framePointer;
  const bool isBlock = iframeIsBlockActivation(fp);
  BlockKind block{false, false, 0, 0};
  if (isBlock) {
    vlInt closure = frameStackedReceiver(fp);
    block = blockKindOf(closure);
    if (!block.usable) return;
    // A full block's frame runs the closure's own compiled block.
    if (block.full && fetchPointerofObject(ClosureCompiledBlockIndex, closure) != method) return;
  }
  // Machine code tests its receiver's fields only where it starts: a loop
  // whose receiver lacks a field the code names goes on interpreted.
  const vlInt highestField = maxReceiverFieldIndexOf(method);
  if (highestField >= 0 && !objectHasPointerField(frameReceiver(fp), highestField)) return;
  if (!methodHasMachineCode(method)) {
    if (block.full) {
      jexFullBlockMethodnumCopied(method, block.numCopied);
    } else {
      jexselector(method, nilObj);
    }
    // A full zone compiles nothing until the pending compaction has run; a
    // later backward jump tries again.
    if (!methodHasMachineCode(method)) return;
  }
  JexMethod* jm = jexMethodOfMethod(method);
  void* record = jm;
  vlInt startBcpc = startPCOfMethodHeader(jm->methodHeader);
  if (isBlock && !block.full) {
    startBcpc = block.startPC - 1;
    record = findMethodForStartBcpcinHomeMethod(startBcpc, jm);
    if (record == nullptr || record == jm) return;
  }
  const uvlInt recordAddress = addressOf(record);
  // Machine code without a frame cannot take the interpreter frame's place.
  if (jexRecordStackCheckOffset(recordAddress) == 0) return;
  uvlIntptr_t mcpc = mcPCForBackwardBranchstartBcpcin(bytecodePC, startBcpc, record);
  if (mcpc == 0) return;

  uvlInt methodField = recordAddress + (isBlock ? MFMethodFlagIsBlock : 0) +
                       (iframeHasContext(fp) ? MFMethodFlagHasContext : 0);
  stackPointer = convertInterpreterFrameToMachineCode(fp, stackPointer, methodField, static_cast<uvlInt>(mcpc));
  enterMachineCodeThrough(jeEnterJexCodePopReceiverReg);
}
