// The highest receiver field a method's bytecodes name, read from its
// bytecodes in either set through the sets' description; see
// receiver_fields.h.
#include "vm/exec/receiver_fields.h"

#include <cstdint>

#include "vm/bytecode_sets.h"
#include "vm/exec/method_header.h"

namespace {

// An extension prefix larger than this names no field any object has; the
// accumulation stops there, so that a long run of prefixes cannot wrap
// round to a small index.
constexpr uint64_t ExtensionCap = uint64_t{1} << 24;

// A field index past what a word holds names no field either: it counts as
// the largest, not as a negative word the answer would pass over.
constexpr uint64_t LargestField = 0x7FFFFFFF;

bool namesReceiverField(BytecodeKind kind) {
  return kind == BytecodeKind::PushReceiverVariable || kind == BytecodeKind::StoreReceiverVariable ||
         kind == BytecodeKind::PopStoreReceiverVariable;
}

}  // namespace

extern "C" {

vlInt maxReceiverFieldIndexInRange(vlInt method, vlInt startPC, vlInt endPC) {
  const vlInt setOffset = methodUsesAlternateBytecodeSet(method) != 0 ? AlternateSetBase : PrimarySetBase;
  vlInt highest = -1;
  // The prefixes before a field bytecode, as the interpreter accumulates
  // them; kept over bytecodes that do not consume them, which can only
  // make the answer larger. Each prefix is read as a piece of its own.
  uint64_t extA = 0;
  for (vlInt pc = startPC; pc <= endPC;) {
    DecodedBytecode piece{};
    piece.index = setOffset + fetchByteofObject(pc, method);
    const BytecodeInfo& info = bytecodeInfo(piece.index);
    const vlInt size = info.numBytes;
    if (pc + size - 1 > endPC) break;
    piece.opcodePC = pc;
    piece.length = size;
    for (vlInt i = 1; i < size; i++) piece.operand[i - 1] = static_cast<uint8_t>(fetchByteofObject(pc + i, method));
    // The operands with no prefix: a prefixed field's low byte.
    const BytecodeOperands o = operandsOf(piece);
    if (info.kind == BytecodeKind::ExtendA) {
      extA = extA >= ExtensionCap ? ExtensionCap : static_cast<uvlInt>(extendA(static_cast<vlInt>(extA), piece.operand[0]));
    } else if (namesReceiverField(o.kind)) {
      uint64_t index = static_cast<uint64_t>(o.index);
      if (info.readsExtA) {
        index = extA >= ExtensionCap ? ExtensionCap : extA * 256 + index;
        extA = 0;
      }
      const vlInt field = static_cast<vlInt>(index > LargestField ? LargestField : index);
      if (field > highest) highest = field;
    }
    pc += size;
  }
  return highest;
}

vlInt maxReceiverFieldIndexOf(vlInt method) {
  vlInt header = methodHeaderOf(method);
  return maxReceiverFieldIndexInRange(method, startPCOfMethodHeader(header), numBytesOf(method) - 1);
}

}  // extern "C"
