// The send bytecodes' generators: sends of literal and special selectors,
// the extended, super and directed super sends of both sets. Each compiles
// to the inline cache of a send site (the selector loaded into ClassReg, a
// call of the send trampoline of its kind) once the receiver and arguments
// are in place; the result comes back in ReceiverResultReg.
#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/object_representation.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "jit/variable_access_generators.h"
#include "vm/bytecode_sets.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

enum class SendKind { Ordinary, Super, DirectedSuper };

vlInt literalSelector(vlInt index) {
  if (index > cs->maxLitIndex) cs->maxLitIndex = index;
  return literalofMethod(index, cs->methodObj);
}

vlInt specialSelectorIndex() { return specialSelectorIndexOf(cs->byte0); }

// Emits the send site; the receiver and arguments are already marshalled.
// A super send's site is linked to its target's unchecked entry, which
// never looks at the receiver: the receiver is followed here if it is a
// forwarder.
vlInt genMarshalledSend(vlInt selector, vlInt numArgs, SendKind kind) {
  if (kind != SendKind::Ordinary)
    genEnsureOopInRegNotForwardedscratchRegjumpBackTo(ReceiverResultReg, Label());
  if (numArgs >= 3) MoveCqR(numArgs, SendNumArgsReg);
  if (kind == SendKind::DirectedSuper) genMoveConstantR(cs->directedSuperBinding, TempReg);
  if (isYoungObject(selector) && isNonImmediate(selector)) cs->hasYoungReferent = 1;
  cs->optStatus.receiverIsLive = 0;
  MoveCwR(selector, ClassReg);
  const uvlIntptr_t* table = kind == SendKind::Super           ? superSendTrampolines
                             : kind == SendKind::DirectedSuper ? directedSuperSendTrampolines
                                                               : ordinarySendTrampolines;
  AbstractInstruction* call = Call(table[numArgs < 3 ? numArgs : 3]);
  call->annotation = kind == SendKind::Super           ? IsSuperSend
                     : kind == SendKind::DirectedSuper ? IsDirectedSuperSend
                                                       : IsSendCall;
  ssPushRegister(ReceiverResultReg);
  return 0;
}

vlInt genSend(vlInt selector, vlInt numArgs, SendKind kind) {
  marshallSendArguments(numArgs);
  return genMarshalledSend(selector, numArgs, kind);
}

}  // namespace

extern "C" {

vlInt genSendLiteralSelector0ArgsBytecode(void) { return genSend(literalSelector(cs->byte0 & 15), 0, SendKind::Ordinary); }
vlInt genSendLiteralSelector1ArgBytecode(void) { return genSend(literalSelector(cs->byte0 & 15), 1, SendKind::Ordinary); }
vlInt genSendLiteralSelector2ArgsBytecode(void) { return genSend(literalSelector(cs->byte0 & 15), 2, SendKind::Ordinary); }

vlInt genExtendedSendBytecode(void) { return genSend(literalSelector(cs->byte1 & 31), cs->byte1 >> 5, SendKind::Ordinary); }
vlInt genExtendedSuperBytecode(void) { return genSend(literalSelector(cs->byte1 & 31), cs->byte1 >> 5, SendKind::Super); }
vlInt genSecondExtendedSendBytecode(void) {
  return genSend(literalSelector(cs->byte1 & 63), cs->byte1 >> 6, SendKind::Ordinary);
}

// Operation byte1 >> 5 on operand byte2. The descriptor is mapped, so every
// operation leaves a bytecode pc: the sends at their return address, the
// others at a marker after their code (or where it would be).
vlInt doubleExtendedDoAnythingBytecode(void) {
  vlInt result;
  switch (cs->byte1 >> 5) {
    case 0: return genSend(literalSelector(cs->byte2), cs->byte1 & 31, SendKind::Ordinary);
    case 1: return genSend(literalSelector(cs->byte2), cs->byte1 & 31, SendKind::Super);
    case 2:
      result = cs->byte2 < 3 ? genPushMaybeContextReceiverVariable(cs->byte2) : genPushReceiverVariable(cs->byte2);
      break;
    case 3:
      if (cs->byte2 > cs->maxLitIndex) cs->maxLitIndex = cs->byte2;
      ssPushConstant(literalofMethod(cs->byte2, cs->methodObj));
      result = 0;
      break;
    case 4: result = genPushLiteralVariable(cs->byte2); break;
    case 5: result = genStorePopMaybeContextReceiverVariableneedsStoreCheckneedsImmutabilityCheck(false, cs->byte2); break;
    case 6: result = genStorePopMaybeContextReceiverVariableneedsStoreCheckneedsImmutabilityCheck(true, cs->byte2); break;
    default: result = genStorePopLiteralVariableneedsStoreCheckneedsImmutabilityCheck(false, cs->byte2, true); break;
  }
  if (result == 0) genBytecodePCMarker();
  return result;
}

vlInt genExtSendBytecode(void) {
  vlInt index = cs->extA * 32 + (cs->byte1 >> 3);
  vlInt numArgs = cs->extB * 8 + (cs->byte1 & 7);
  cs->extA = cs->extB = 0;
  return genSend(literalSelector(index), numArgs, SendKind::Ordinary);
}

// An extB above 63 makes a directed super send: the binding whose value's
// superclass the lookup starts from lies on top, above the arguments; the
// push before it left it a constant (genPushLiteralVariableGivenDirectedSuper).
vlInt genExtSendSuperBytecode(void) {
  vlInt index = cs->extA * 32 + (cs->byte1 >> 3);
  bool directed = cs->extB > 63;
  vlInt numArgs = (directed ? cs->extB & 63 : cs->extB) * 8 + (cs->byte1 & 7);
  cs->extA = cs->extB = 0;
  if (!directed) return genSend(literalSelector(index), numArgs, SendKind::Super);
  const SimStackEntry* binding = ssTop();
  if (binding->kind != SimKind::Constant || binding->spilled) return UnknownBytecodeResult;
  cs->directedSuperBinding = binding->constant;
  ssPop(1);
  return genSend(literalSelector(index), numArgs, SendKind::DirectedSuper);
}

// Arithmetic and comparisons are sent too: their methods' primitives do
// what the interpreter does inline.
vlInt genSpecialSelectorSend(void) {
  vlInt i = specialSelectorIndex();
  vlInt selectors = splObj(SpecialSelectors);
  vlInt selector = fetchPointerofObject(2 * i, selectors);
  vlInt numArgs = integerValueOf(fetchPointerofObject(2 * i + 1, selectors));
  return genSend(selector, numArgs, SendKind::Ordinary);
}

vlInt genMarshalledSpecialSelectorSend(vlInt index, vlInt numArgs) {
  return genMarshalledSend(fetchPointerofObject(2 * index, splObj(SpecialSelectors)), numArgs, SendKind::Ordinary);
}

}  // extern "C"
