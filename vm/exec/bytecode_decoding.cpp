// Instruction decoding for the two bytecode sets: length and named operands
// of the instruction at a pc, read through the sets' description
// (vm/bytecode_sets.h: decodeBytecodeAt, operandsOf). What the description
// leaves to its readers stays here: which prefixes a bytecode consumes, the
// bound on what prefixes may accumulate, and the extensions that would run as
// negative counts.
#include "vm/exec/bytecode_decoding.h"

#include <cstdint>

#include "vm/bytecode_sets.h"

namespace {

using K = InstructionKind;
using BK = BytecodeKind;

DecodedInstruction make(K kind, uint8_t bytecode, vlInt length) {
  return DecodedInstruction{kind, bytecode, length, 0, 0, 0, 0, 0};
}

DecodedInstruction malformed(uint8_t bytecode, vlInt length) { return make(K::Malformed, bytecode, length); }

// The prefixes (alternate set) before the bytecode at start: which kinds were
// seen, where the walk stopped (the opcode, a prefix cut short, or end), and
// the length up to the prefix whose accumulation passes any literal, field or
// jump a method can have (0: none does). Refused there, before anyone's
// arithmetic on them could wrap.
struct Prefixes {
  bool sawA = false, sawB = false;
  vlInt stop = 0;
  vlInt pastBoundLength = 0;
};

constexpr int64_t PrefixBound = 0xFFFFFF;

Prefixes prefixesAt(const uint8_t* bytes, vlInt start, vlInt end) {
  Prefixes p;
  vlInt extA = 0, extB = 0;
  for (p.stop = start; p.stop + 1 < end; p.stop += 2) {
    const vlInt at = p.stop;
    const BytecodeKind kind = bytecodeInfo(AlternateSetBase + bytes[at]).kind;
    if (!isPrefixKind(kind)) break;
    const vlInt x = bytes[at + 1];
    vlInt& ext = kind == BK::ExtendA ? extA : extB;
    // The sets' rule, widened so that passing the bound is seen.
    const int64_t next = ext == 0 ? (kind == BK::ExtendA ? extendA(0, x) : extendB(0, x)) : int64_t{ext} * 256 + x;
    (kind == BK::ExtendA ? p.sawA : p.sawB) = true;
    if (next > PrefixBound || next < -PrefixBound) {
      p.pastBoundLength = at + 2 - start;
      return p;
    }
    ext = static_cast<vlInt>(next);
  }
  return p;
}

// Whether an alternate bytecode consumes (clears) each prefix, as the
// interpreter's code for it does: a prefix it leaves pending would reach
// whatever runs next, so such an instruction is malformed. This is not the
// description's reads-extA/extB: the no-op, the conditional jumps and the
// long stores clear both, the remote accesses of a temp vector neither.
constexpr unsigned ClearsA = 1, ClearsB = 2;
unsigned alternateClears(vlInt b, vlInt y) {
  switch (b) {
    case 95: case 234: case 235: case 238: case 239: case 240: case 241: case 243: case 244: case 250:
      return ClearsA | ClearsB;
    case 226: case 227: case 228: case 249: return ClearsA;
    case 82: case 232: case 233: case 237: return ClearsB;
    case 251: case 252: case 253: return y >= 128 ? ClearsA | ClearsB : 0;
    default: return 0;
  }
}

// The verifier's kind of a described bytecode. A bytecode its operands leave
// without meaning (a store into a literal constant, the pseudo-variable of an
// unknown extension) is plain: the interpreter stops or sends at it without
// reading anything else. Unknown is the byte that has no meaning at all.
K kindOf(BytecodeKind described, const BytecodeOperands& o) {
  switch (o.kind) {
    case BK::PushReceiverVariable: return K::PushReceiverVariable;
    case BK::PushTemporary: return K::PushTemporary;
    case BK::PushLiteralConstant: return K::PushLiteral;
    case BK::PushLiteralVariable: return K::PushLiteralVariable;
    case BK::StoreReceiverVariable:
    case BK::PopStoreReceiverVariable: return K::StoreReceiverVariable;
    case BK::StoreTemporary:
    case BK::PopStoreTemporary: return K::StoreTemporary;
    case BK::StoreLiteralVariable:
    case BK::PopStoreLiteralVariable: return K::StoreLiteralVariable;
    case BK::PushRemoteTemp:
    case BK::StoreRemoteTemp:
    case BK::PopStoreRemoteTemp: return o.ofObject ? K::RemoteInstVar : K::RemoteTemporary;
    case BK::PushNewArray: return K::PushNewArray;
    case BK::PushClosure: return K::PushClosure;
    case BK::PushFullClosure: return K::PushFullClosure;
    case BK::Send: return K::Send;
    case BK::SuperSend: return o.directed ? K::DirectedSuperSend : K::SuperSend;
    case BK::Jump: return K::Jump;
    case BK::JumpIfTrue:
    case BK::JumpIfFalse: return K::ConditionalJump;
    case BK::MethodReturn:
    case BK::BlockReturn: return K::Return;
    case BK::CallPrimitive: return K::CallPrimitive;
    // Never emitted, never run: the interpreter sends them as unknown.
    case BK::Trap:
    case BK::JumpIfNotInstanceOf: return K::Unknown;
    case BK::Unknown: return described == BK::Unknown ? K::Unknown : K::Plain;
    default: return K::Plain;
  }
}

}  // namespace

DecodedInstruction decodeInstructionAt(const uint8_t* bytes, vlInt pc, vlInt end, bool alternate) {
  if (pc < 0 || pc >= end) return malformed(0, 0);
  const Prefixes prefixes = alternate ? prefixesAt(bytes, pc, end) : Prefixes{false, false, pc, 0};
  if (prefixes.pastBoundLength != 0) return malformed(bytes[pc + prefixes.pastBoundLength - 2], prefixes.pastBoundLength);
  const DecodedBytecode b = decodeBytecodeAt(bytes, end, pc, alternate ? AlternateSetBase : PrimarySetBase);
  if (b.length == 0) return malformed(bytes[prefixes.stop < end ? prefixes.stop : pc], end - pc);
  const uint8_t opcode = bytes[b.opcodePC];
  const BytecodeOperands o = operandsOf(b);
  if (alternate) {
    const unsigned clears = alternateClears(opcode, b.operand[1]);
    if ((prefixes.sawA && !(clears & ClearsA)) || (prefixes.sawB && !(clears & ClearsB)))
      return malformed(opcode, b.length);
    // A negative argument count of a super send, or a negative closure
    // count or body size: the interpreter would run them as given.
    if (opcode == 235 && b.extB < 0) return malformed(opcode, b.length);
    if (o.kind == BK::PushClosure && (b.extA < 0 || b.extB < 0)) return malformed(opcode, b.length);
  }
  const BytecodeKind described = bytecodeInfo(b.index).kind;
  DecodedInstruction d = make(kindOf(described, o), opcode, b.length);
  switch (d.kind) {
    case K::RemoteTemporary:
    case K::RemoteInstVar:
      d.index = o.index;
      d.temp = o.tempIndex;
      break;
    case K::Send:
    case K::SuperSend:
    case K::DirectedSuperSend:
      d.index = o.index;
      d.numArgs = o.numArgs;
      break;
    case K::Jump:
    case K::ConditionalJump:
      d.target = pc + b.length + o.distance;
      break;
    case K::PushClosure:
      d.numArgs = o.numArgs;
      d.numCopied = o.numCopied;
      d.target = o.distance;
      break;
    case K::PushFullClosure:
      d.index = o.index;
      d.numCopied = o.numCopied;
      break;
    case K::PushNewArray:
      d.index = o.value;
      d.numCopied = o.popsIntoArray ? o.value : 0;
      break;
    case K::Plain:
      // A store into a literal constant keeps the index it names.
      if (described == BK::ExtendedStore || described == BK::ExtendedPopStore) d.index = o.index;
      break;
    case K::Unknown:
    case K::Return:
    case K::CallPrimitive:
    case K::Malformed:
      break;
    default:
      d.index = o.index;
      break;
  }
  return d;
}
