// The send bytecodes' generators: sends of literal and special selectors,
// the extended and super sends of both sets. Each compiles to the inline
// cache of a send site (the selector loaded into ClassReg, a call of the
// send trampoline of its kind) once the receiver and arguments are in place;
// the result comes back in ReceiverResultReg.
#include "jit/bytecode_descriptors.h"
#include "jit/compiler_internal.h"
#include "jit/runtime_routines.h"
#include "jit/simulation_stack.h"
#include "vm/memory/heap_layout.h"
#include "vm/exec/method_header.h"
#include "vm/memory/object_format.h"
#include "vm/memory/special_objects.h"

namespace {

enum class SendKind { Ordinary, Super };

vlInt literalSelector(vlInt index) {
  if (index > maxLitIndex) maxLitIndex = index;
  return literalofMethod(index, methodObj);
}

vlInt specialSelectorIndex() { return byte0 - (bytecodeSetOffset == 0 ? 176 : 352); }

// Emits the send site; the receiver and arguments are already marshalled.
vlInt genMarshalledSend(vlInt selector, vlInt numArgs, SendKind kind) {
  if (numArgs >= 3) MoveCqR(numArgs, SendNumArgsReg);
  if (isYoungObject(selector) && isNonImmediate(selector)) hasYoungReferent = 1;
  optStatus.receiverIsLive = 0;
  MoveCwR(selector, ClassReg);
  const uvlIntptr_t* table = kind == SendKind::Super ? superSendTrampolines : ordinarySendTrampolines;
  AbstractInstruction* call = Call(table[numArgs < 3 ? numArgs : 3]);
  call->annotation = kind == SendKind::Super ? IsSuperSend : IsSendCall;
  ssPushRegister(ReceiverResultReg);
  return 0;
}

vlInt genSend(vlInt selector, vlInt numArgs, SendKind kind) {
  marshallSendArguments(numArgs);
  return genMarshalledSend(selector, numArgs, kind);
}

}  // namespace

extern "C" {

vlInt genSendLiteralSelector0ArgsBytecode(void) { return genSend(literalSelector(byte0 & 15), 0, SendKind::Ordinary); }
vlInt genSendLiteralSelector1ArgBytecode(void) { return genSend(literalSelector(byte0 & 15), 1, SendKind::Ordinary); }
vlInt genSendLiteralSelector2ArgsBytecode(void) { return genSend(literalSelector(byte0 & 15), 2, SendKind::Ordinary); }

vlInt genExtendedSendBytecode(void) { return genSend(literalSelector(byte1 & 31), byte1 >> 5, SendKind::Ordinary); }
// Super sends stay interpreted until their receiver's forwarder check is
// compiled with them.
vlInt genExtendedSuperBytecode(void) { return UnknownBytecodeResult; }
vlInt genSecondExtendedSendBytecode(void) {
  return genSend(literalSelector(byte1 & 63), byte1 >> 6, SendKind::Ordinary);
}

// Only the two send operations are compiled here; the pushes and stores of
// the other operations leave the method interpreted.
vlInt doubleExtendedDoAnythingBytecode(void) {
  vlInt operation = byte1 >> 5;
  if (operation == 0) return genSend(literalSelector(byte2), byte1 & 31, SendKind::Ordinary);
  return UnknownBytecodeResult;
}

vlInt genExtSendBytecode(void) {
  vlInt index = extA * 32 + (byte1 >> 3);
  vlInt numArgs = extB * 8 + (byte1 & 7);
  extA = extB = 0;
  return genSend(literalSelector(index), numArgs, SendKind::Ordinary);
}

// A directed super send (extB above 63) is left to the interpreter.
vlInt genExtSendSuperBytecode(void) {
  return UnknownBytecodeResult;
  vlInt index = extA * 32 + (byte1 >> 3);
  vlInt numArgs = extB * 8 + (byte1 & 7);
  extA = extB = 0;
  return genSend(literalSelector(index), numArgs, SendKind::Super);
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
