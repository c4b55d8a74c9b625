// Decoding one instruction of either bytecode set into its length and the
// operands that name something outside it (literals, temporaries, fields,
// jump targets, block bodies), read through the description of the sets in
// vm/bytecode_sets.h. The method verifier is its one client.
//
// An instruction of the alternate set is its extension prefixes (224, 225)
// together with the bytecode that reads them: control never lands between a
// prefix and its bytecode in code a compiler made, and the operands depend on
// the prefixes. A prefix that its bytecode does not consume decodes as
// malformed, for it would stay pending into whatever runs next.
#pragma once

#include <cstdint>

#include "vm/vltypes.h"

enum class InstructionKind : uint8_t {
  Plain,              // no operand that names anything
  Malformed,          // truncated, an unconsumed prefix, or an operand the set forbids
  Unknown,            // runs the unknown-bytecode send, one byte
  CallPrimitive,      // only as the first instruction of a method with the primitive bit
  PushReceiverVariable,
  StoreReceiverVariable,
  PushTemporary,
  StoreTemporary,
  PushLiteral,
  PushLiteralVariable,
  StoreLiteralVariable,
  Send,               // literal: the selector
  SuperSend,          // literal: the selector; reads the method-class literal too
  DirectedSuperSend,  // as SuperSend, the class from the stack
  RemoteTemporary,    // temp: the vector's temporary
  RemoteInstVar,      // temp: the object's temporary; field: the instance variable
  Jump,               // target
  ConditionalJump,    // target
  Return,
  PushClosure,        // numArgs, numCopied, block body from the next pc for bodySize bytes
  PushFullClosure,    // literal: the compiled block; numCopied
  PushNewArray,       // numCopied: the elements popped (0 for nils)
};

struct DecodedInstruction {
  InstructionKind kind;
  uint8_t bytecode;   // the bytecode after any prefixes
  vlInt length;       // bytes, prefixes included
  vlInt index;        // literal, temporary or field index, per kind
  vlInt temp;         // the temporary of a remote access
  vlInt numArgs;      // closures; sends: argument count
  vlInt numCopied;    // closures; array creation: elements popped
  vlInt target;       // jumps: target pc; closures: body size
};

// Decodes the instruction at pc of bytes[0 .. end) (pcs counted like the
// bytes), of the alternate set when alternate. Never reads at or past end.
DecodedInstruction decodeInstructionAt(const uint8_t* bytes, vlInt pc, vlInt end, bool alternate);

// Whether a decoded instruction never continues at the next one. An unknown
// bytecode's send returns to the bytecode itself.
inline bool endsFlow(const DecodedInstruction& d) {
  return d.kind == InstructionKind::Return || d.kind == InstructionKind::Jump || d.kind == InstructionKind::Unknown;
}
